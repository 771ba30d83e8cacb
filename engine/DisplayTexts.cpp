#include "DisplayTexts.h"

#include <algorithm>
#include <vector>

#include "base/FixedTexts.h"

namespace tessaly {

namespace {

bool isBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool isImage(const FileReport& report) { return report.kind == FileKind::Dll || report.kind == FileKind::Exe; }

std::string withVersion(const Finding& f) { return f.version.empty() ? f.name : f.name + " " + f.version; }

void applyExtendedIdentification(DisplayTexts& texts, const FileReport& report) {
    if (!isImage(report)) return;
    if (report.identification) {
        const Identification& id = *report.identification;
        const std::string summary = IdentificationSummary(id);
        if (texts.specificInfo == kNoInfoText && !summary.empty()) texts.specificInfo = summary;
        // Only a finished run's text carries the kind suffix to keep.
        const std::string suffix = std::string("  (") + KindText(*report.result.kind) + ")";
        const Finding* compiler = FirstFinding(id, FindingType::Compiler);
        const std::string& surface = texts.surfaceScan;
        if (compiler && surface.size() >= suffix.size() &&
            surface.compare(surface.size() - suffix.size(), suffix.size(), suffix) == 0)
            texts.surfaceScan = compiler->name + suffix;
    }
    // The user's own databases come last: after the built-in table and the identification.
    if (report.userdb && report.userdb->best && texts.specificInfo == kNoInfoText)
        texts.specificInfo = *report.userdb->best;  // names are UTF-8 (userdb/UserDb.h)
}

}  // namespace

std::string IdentificationSummary(const Identification& id) {
    std::vector<std::string> parts;
    for (const Finding& f : id.findings)
        if (f.type == FindingType::Packer || f.type == FindingType::Installer || f.type == FindingType::Bundler)
            parts.push_back(withVersion(f));
    if (const Finding* f = FirstFinding(id, FindingType::Compiler)) parts.push_back(withVersion(*f));
    for (const Finding& f : id.findings)
        if (f.type == FindingType::Format && f.name != ".NET assembly") parts.push_back(f.name);
    if (const Finding* f = FirstFinding(id, FindingType::Linker))
        parts.push_back(f->name + " " + FindingTypeLabel(FindingType::Linker));
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " / ") + p;
    return out;
}

DisplayTexts ComposeDisplayTexts(const FileReport& report, const std::string& path, const DisplayOptions& options) {
    const AnalysisResult& result = report.result;
    DisplayTexts t;
    t.fileName = FileNamePart(path);
    t.fileSize = SizeTextForBytes(report.size);
    t.surfaceScan = result.surfaceText;
    t.entryPoint = result.entryText;
    t.fileOffset = result.offsetText;
    const bool blank = std::all_of(result.signatureText.begin(), result.signatureText.end(), isBlankOrControl);
    t.specificInfo = blank ? std::string(kNoInfoText) : result.signatureText;
    if (options.extendedIdentification) applyExtendedIdentification(t, report);
    return t;
}

const char* FindingTypeLabel(FindingType type) {
    switch (type) {
        case FindingType::Compiler: return "编译器";
        case FindingType::Linker: return "链接器";
        case FindingType::Packer: return "压缩壳";
        case FindingType::Installer: return "安装程序";
        case FindingType::Format: return "格式";
        case FindingType::Library: return "运行库";
        case FindingType::Tool: return "开发工具";
        case FindingType::Language: return "语言";
        case FindingType::Bundler: return "打包器";
    }
    return FindingTypeName(type);
}

std::string FileNamePart(const std::string& path) {
    const auto cut = path.find_last_of("\\:/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string SizeTextForBytes(std::int64_t bytes) { return std::to_string(bytes / 1024) + " KB"; }

}  // namespace tessaly
