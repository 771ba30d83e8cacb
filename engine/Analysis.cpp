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

std::optional<ByteView> PerOperationReads::read(std::uint64_t offset, std::size_t count) {
    const auto file = InspectedFile::open(path_);
    if (!file) return std::nullopt;
    kept_.push_back(file->readAvailable(offset, count));
    return ByteView(kept_.back());
}

AnalysisResult AnalyseHeaderBytes(HeaderByteSource& source) {
    AnalysisResult r;
    r.found = true;

    // Kind check. A negative e_lfanew names no NT headers.
    PeCheck check;
    const auto dos = source.read(0, kDosHeaderSize);
    std::optional<ByteView> nt;
    if (dos && ELfanew(*dos) >= 0) {
        nt = source.read(static_cast<std::uint64_t>(ELfanew(*dos)), kNtHeadersSize);
        if (nt) check = CheckPeHeaders(*dos, *nt);
    }
    r.kind = check.kind;
    if (check.kind == ImageKind::NotPe) {
        // A file that cannot be read gives the empty key, as one too short for it does.
        const auto leading = source.read(0, kLeadingKeyBytes);
        SetNotPeTexts(r, RealExtensionForKey(leading ? LeadingKeyFromBytes(leading->span()) : std::string()));
        return r;
    }
    r.header = check.header;

    // The section table lies behind the signature, so a file that cuts the signature short holds
    // no header of it and the .ecode test fails.
    const std::uint16_t count = SectionCountIn(*nt);
    const auto table = source.read(SectionTableOffsetIn(static_cast<std::uint32_t>(ELfanew(*dos)), *nt),
                                   std::size_t{count} * kSectionHeaderSize);
    if (!table) return r;
    if (SectionTableHasName(*table, count, kEcodeSectionName)) r.surfaceText = kEcodeText;

    const EntryLocation entry = LocateEntryPointInHeaders(*nt, *table);
    r.entryText = entry.entryText;
    r.offsetText = entry.offsetText;
    // An offset past 2 GiB reads as negative: the window then starts at the file's start.
    const auto offset = static_cast<std::int32_t>(entry.fileOffset);
    const auto window = source.read(offset < 0 ? 0 : static_cast<std::uint64_t>(offset), kSignatureWindowSize);
    if (window) r.signatureText = std::string(ScanSignatureWindow(window->span()));

    if (r.surfaceText.empty()) r.surfaceText = SurfaceScanHeader(dos->span());
    AppendKindSuffix(r, check.kind);
    return r;
}

AnalysisResult OBThread1Execute(const std::string& path) {
    if (!IsExistingRegularFile(path)) return {};
    PerOperationReads source(path);
    return AnalyseHeaderBytes(source);
}

FileKind KindOf(const AnalysisResult& result) {
    if (!result.found) return FileKind::Missing;
    switch (result.kind.value_or(ImageKind::NotPe)) {
        case ImageKind::Dll: return FileKind::Dll;
        case ImageKind::Exe: return FileKind::Exe;
        case ImageKind::NotPe: break;
    }
    return FileKind::NotPe;
}

FileReport ReportFor(const AnalysisResult& result, const std::string& path, std::int64_t sizeInBytes) {
    return {KindOf(result), ComposeDisplayTexts(result, path, sizeInBytes), result.header};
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
