#include "Analysis.h"

#include <algorithm>

#include "LeadingBytes.h"
#include "Signatures.h"
#include "StubScan.h"

namespace tessaly {

void SetNotPeTexts(AnalysisResult& r, const std::string& realExtension) {
    r.surfaceText = kNotPeText;
    r.signatureText = kRealExtensionPrefix + realExtension;
}

void AppendKindSuffix(AnalysisResult& r, ImageKind kind) { r.surfaceText += std::string("  (") + KindText(kind) + ")"; }

AnalysisResult OBThread1Execute(const std::string& path) {
    AnalysisResult r;
    if (!IsExistingRegularFile(path)) return r;
    r.found = true;
    const PeCheck check = CheckPeImage(path);
    r.kind = check.kind;
    if (check.kind == ImageKind::NotPe) {
        SetNotPeTexts(r, GetRealExtension(path));
        return r;
    }
    r.header = check.header;
    if (check.hasEcodeSection) r.surfaceText = kEcodeText;
    const auto entry = LocateEntryPoint(path);
    if (!entry) return r;  // a failed step ends the run with what it found so far
    r.entryText = entry->entryText;
    r.offsetText = entry->offsetText;
    r.signatureText = ScanEntrySignature(path, static_cast<std::int32_t>(entry->fileOffset));
    if (r.surfaceText.empty()) r.surfaceText = SurfaceScan(path);
    AppendKindSuffix(r, check.kind);
    return r;
}

namespace {
bool isBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }
}  // namespace

std::string FileNamePart(const std::string& path) {
    const auto cut = path.find_last_of("\\:/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string SizeTextForBytes(std::int64_t bytes) { return std::to_string(bytes / 1024) + " KB"; }

std::string FileSizeText(const std::string& path) {
    // Relative paths resolve against the current directory, as the system call does anyway.
    const auto size = RegularFileSize(path);
    return SizeTextForBytes(size ? static_cast<std::int64_t>(*size) : -1);
}

DisplayTexts ComposeDisplayTexts(const AnalysisResult& result, const std::string& path) {
    const auto size = RegularFileSize(path);
    return ComposeDisplayTexts(result, path, size ? static_cast<std::int64_t>(*size) : -1);
}

DisplayTexts ComposeDisplayTexts(const AnalysisResult& result, const std::string& path, std::int64_t sizeInBytes) {
    DisplayTexts t;
    t.fileName = FileNamePart(path);
    t.fileSize = SizeTextForBytes(sizeInBytes);
    t.surfaceScan = result.surfaceText;
    t.entryPoint = result.entryText;
    t.fileOffset = result.offsetText;
    const bool blank = std::all_of(result.signatureText.begin(), result.signatureText.end(), isBlankOrControl);
    t.specificInfo = blank ? std::string(kNoInfoText) : result.signatureText;
    return t;
}

}  // namespace tessaly
