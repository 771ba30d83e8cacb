// Whole-file analysis over an in-memory file, built from the engine's byte-span functions, and
// checked against the engine's own run over the same bytes as a file: both must give the six
// texts of the window alike.
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "Analysis.h"
#include "LeadingBytes.h"
#include "PeHeader.h"
#include "Signatures.h"
#include "StubScan.h"

using namespace tessaly;

namespace {

// Bytes [offset, offset + count) of the file, zero-filled past its end.
std::vector<std::uint8_t> zeroFilled(ByteView file, std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> out(count, 0);
    const ByteView part = file.sub(offset, count);
    std::copy(part.span().begin(), part.span().end(), out.begin());
    return out;
}

AnalysisResult analyseBytes(ByteView file) {
    AnalysisResult r;
    r.found = true;
    const auto dos = zeroFilled(file, 0, kDosHeaderSize);
    const std::int32_t eLfanew = ELfanew(ByteView(dos));
    std::vector<std::uint8_t> nt(kNtHeadersSize, 0);
    PeCheck check;
    if (eLfanew >= 0) {
        nt = zeroFilled(file, static_cast<std::uint64_t>(eLfanew), kNtHeadersSize);
        check = CheckPeHeaders(ByteView(dos), ByteView(nt));
    }
    r.kind = check.kind;
    if (check.kind == ImageKind::NotPe) {
        SetNotPeTexts(r, RealExtensionForKey(LeadingKeyFromBytes(file.span())));
        return r;
    }
    r.header = check.header;
    if (FindSectionByNameIn(file, ".ecode")) r.surfaceText = kEcodeText;
    const ByteView ntView(nt);
    const std::uint64_t table =
        SectionTableOffset(static_cast<std::uint32_t>(eLfanew), ntView.u16At(24), ntView.u16At(20));
    const EntryLocation entry =
        LocateEntryPointInHeaders(ntView, file.sub(table, std::uint64_t{ntView.u16At(6)} * kSectionHeaderSize));
    r.entryText = entry.entryText;
    r.offsetText = entry.offsetText;
    const auto offset = static_cast<std::int32_t>(entry.fileOffset);
    r.signatureText = std::string(
        ScanSignatureWindow(file.sub(offset < 0 ? 0 : static_cast<std::uint64_t>(offset), kSignatureWindowSize).span()));
    if (r.surfaceText.empty()) r.surfaceText = SurfaceScanHeader(dos);
    AppendKindSuffix(r, check.kind);
    return r;
}

bool sameHeader(const std::optional<PeHeaderSummary>& a, const std::optional<PeHeaderSummary>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    const auto fa = a->fields(), fb = b->fields();
    for (std::size_t i = 0; i < fa.size(); ++i)
        if (fa[i].text != fb[i].text) return false;
    return true;
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "in-memory analysis and the file run disagree: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("tessaly-fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0) std::abort();

    const ByteView file(std::span(data, size));
    const AnalysisResult mine = analyseBytes(file);
    const DisplayTexts texts = ComposeDisplayTexts(mine, "dir/name.exe");
    check(!texts.surfaceScan.empty() && !texts.specificInfo.empty(), "a fixed text is missing");

    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    const AnalysisResult engine = OBThread1Execute(path);
    check(engine.found && engine.kind == mine.kind, "kind");
    check(engine.surfaceText == mine.surfaceText, "surface scan");
    check(engine.signatureText == mine.signatureText, "specific information");
    check(engine.entryText == mine.entryText && engine.offsetText == mine.offsetText, "entry point");
    check(sameHeader(engine.header, mine.header), "header values");
    check(FileSizeText(path) == SizeTextForBytes(static_cast<std::int64_t>(size)), "size text");
    return 0;
}
