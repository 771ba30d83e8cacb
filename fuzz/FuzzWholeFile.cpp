// AnalyseFile over the three byte sources: bytes in memory, one open file (the batch path) and
// a read per region (the window's path). All three must give the same report and the same six
// texts, with every part asked for.
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "Analysis.h"
#include "DisplayTexts.h"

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

bool sameFindings(const std::optional<Identification>& a, const std::optional<Identification>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->findings.size() != b->findings.size()) return false;
    for (std::size_t i = 0; i < a->findings.size(); ++i) {
        const Finding &x = a->findings[i], &y = b->findings[i];
        if (x.type != y.type || x.name != y.name || x.version != y.version || x.evidence != y.evidence) return false;
    }
    return a->overlay.has_value() == b->overlay.has_value();
}

void check(bool ok, const char* source, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "in-memory bytes and %s disagree: %s\n", source, what);
    std::abort();
}

void compare(const FileReport& mine, const FileReport& other, const char* source) {
    check(other.kind == mine.kind && other.result.kind == mine.result.kind, source, "kind");
    check(other.result.surfaceText == mine.result.surfaceText, source, "surface scan");
    check(other.result.signatureText == mine.result.signatureText, source, "specific information");
    check(other.result.entryText == mine.result.entryText && other.result.offsetText == mine.result.offsetText, source,
          "entry point");
    check(sameHeader(other.result.header, mine.result.header), source, "header values");
    check(other.sections.has_value() == mine.sections.has_value() &&
              (!mine.sections || other.sections->size() == mine.sections->size()),
          source, "section rows");
    check(other.exports.has_value() == mine.exports.has_value() &&
              (!mine.exports || (other.exports->rows.size() == mine.exports->rows.size() &&
                                 other.exports->error == mine.exports->error)),
          source, "exports");
    check(sameFindings(other.identification, mine.identification), source, "identification");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("tessaly-fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0) std::abort();

    AnalysisRequest request;
    request.sections = true;
    request.exports = true;
    request.identify = true;
    const FileReport mine = AnalyseFile(MemorySource(ByteView(std::span(data, size))), request, path);
    const DisplayTexts texts = ComposeDisplayTexts(mine, path);
    check(!texts.surfaceScan.empty() && !texts.specificInfo.empty(), "itself", "a fixed text is missing");
    check(texts.fileSize == SizeTextForBytes(static_cast<std::int64_t>(size)), "itself", "size text");
    for (const bool extended : {false, true}) {
        DisplayOptions display;
        display.extendedIdentification = extended;
        check(!ComposeDisplayTexts(mine, path, display).specificInfo.empty(), "itself", "extended texts");
    }

    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    compare(mine, AnalysePath(path, request, ReadMode::PerOperation), "the window's reads");
    const FileReport once = AnalysePath(path, request, ReadMode::OpenOnce);
    compare(mine, once, "the single open");
    check(ComposeDisplayTexts(once, path).fileSize == texts.fileSize, "the single open", "size text");
    return 0;
}
