// The analysis steps over the three byte sources: bytes in memory, one open file (the batch
// path) and a read per region (the window's path). All three must give the same result and the
// same six texts.
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "Analysis.h"
#include "BatchAnalysis.h"

using namespace tessaly;

namespace {

bool sameHeader(const std::optional<PeHeaderSummary>& a, const std::optional<PeHeaderSummary>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    const auto fa = a->fields(), fb = b->fields();
    for (std::size_t i = 0; i < fa.size(); ++i)
        if (fa[i].text != fb[i].text) return false;
    return true;
}

void check(bool ok, const char* source, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "in-memory bytes and %s disagree: %s\n", source, what);
    std::abort();
}

void compare(const AnalysisResult& mine, const AnalysisResult& other, const char* source) {
    check(other.found && other.kind == mine.kind, source, "kind");
    check(other.surfaceText == mine.surfaceText, source, "surface scan");
    check(other.signatureText == mine.signatureText, source, "specific information");
    check(other.entryText == mine.entryText && other.offsetText == mine.offsetText, source, "entry point");
    check(sameHeader(other.header, mine.header), source, "header values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("tessaly-fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0) std::abort();

    InMemoryBytes memory(ByteView(std::span(data, size)));
    const AnalysisResult mine = AnalyseHeaderBytes(memory);
    const DisplayTexts texts = ComposeDisplayTexts(mine, path, static_cast<std::int64_t>(size));
    check(!texts.surfaceScan.empty() && !texts.specificInfo.empty(), "itself", "a fixed text is missing");

    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    compare(mine, OBThread1Execute(path), "the window's reads");
    const SingleReadAnalysis once = AnalyseFileOnce(path);
    compare(mine, once.result, "the single read");
    check(once.texts.surfaceScan == texts.surfaceScan && once.texts.specificInfo == texts.specificInfo &&
              once.texts.fileSize == texts.fileSize && once.texts.fileName == texts.fileName,
          "the single read", "display texts");
    check(FileSizeText(path) == SizeTextForBytes(static_cast<std::int64_t>(size)), "the file", "size text");
    return 0;
}
