// The identification detectors over arbitrary bytes, bounded and deep: every read goes
// through ByteView, and what comes out must be something the output formats can carry.
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "Analysis.h"
#include "DisplayTexts.h"

using namespace tessaly;

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "identification broke a rule: %s\n", what);
    std::abort();
}

// Names and versions come from fixed tables or printable ASCII read from the file.
bool sameFindings(const Identification& a, const Identification& b) {
    if (a.findings.size() != b.findings.size() || a.overlay.has_value() != b.overlay.has_value()) return false;
    for (std::size_t i = 0; i < a.findings.size(); ++i) {
        const Finding &x = a.findings[i], &y = b.findings[i];
        if (x.type != y.type || x.name != y.name || x.version != y.version || x.evidence != y.evidence) return false;
    }
    return !a.overlay || (a.overlay->offset == b.overlay->offset && a.overlay->size == b.overlay->size);
}

bool printableAscii(const std::string& s) {
    for (const char ch : s)
        if (ch < 0x20 || ch > 0x7E) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("tessaly-fuzz-identify", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0) std::abort();
    const ByteView file(std::span(data, size));

    // The file path reads regions through a chunk cache; it must see what the view sees.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    AnalysisRequest request;
    request.identify = true;
    const FileReport report = AnalysePath(path, request, ReadMode::OpenOnce);
    if (report.kind == FileKind::Dll || report.kind == FileKind::Exe)
        check(sameFindings(*report.identification, IdentifyImage(file)), "file reads and the in-memory view agree");

    for (const bool deep : {false, true}) {
        const Identification id = IdentifyImage(file, IdentifyOptions{deep});
        int lastType = -1;
        for (const Finding& f : id.findings) {
            check(!f.name.empty() && f.name != "unknown", "a finding needs a known name");
            check(printableAscii(f.name) && printableAscii(f.version), "name and version are printable ASCII");
            check(!f.evidence.empty(), "every finding says what it rests on");
            check(static_cast<int>(f.type) >= lastType, "findings come in type order");
            lastType = static_cast<int>(f.type);
        }
        if (id.overlay) check(id.overlay->size > 0 && id.overlay->offset + id.overlay->size == size, "overlay ends the file");
        if (id.rich) check(id.rich->entries.size() < 0x4000 / 8, "Rich entries fit the searched range");

        FileReport shown;
        shown.kind = FileKind::Exe;
        shown.result.found = true;
        shown.result.kind = ImageKind::Exe;
        shown.result.surfaceText = ".Net  (exe)";
        shown.identification = id;
        DisplayOptions display;
        display.extendedIdentification = true;
        const DisplayTexts texts = ComposeDisplayTexts(shown, "file", display);
        const Finding* compiler = FirstFinding(id, FindingType::Compiler);
        check(texts.surfaceScan == (compiler ? compiler->name + "  (exe)" : std::string(".Net  (exe)")), "surface text");
        check(texts.specificInfo == (id.findings.empty() ? std::string(kNoInfoText) : IdentificationSummary(id)),
              "specific text");
    }
    return 0;
}
