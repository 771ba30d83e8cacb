// The identification detectors over arbitrary bytes, bounded and deep: every read goes
// through ByteView, and what comes out must be something the output formats can carry.
#include <cstdio>
#include <cstdlib>

#include "Identify.h"

using namespace tessaly;

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "identification broke a rule: %s\n", what);
    std::abort();
}

// Names and versions come from fixed tables or printable ASCII read from the file.
bool printableAscii(const std::string& s) {
    for (const char ch : s)
        if (ch < 0x20 || ch > 0x7E) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView file(std::span(data, size));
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

        AnalysisResult result;
        result.found = true;
        result.kind = ImageKind::Exe;
        DisplayTexts texts;
        texts.surfaceScan = ".Net  (exe)";
        texts.specificInfo = kNoInfoText;
        ApplyExtendedIdentification(texts, result, id);
        const Finding* compiler = FirstFinding(id, FindingType::Compiler);
        check(texts.surfaceScan == (compiler ? compiler->name + "  (exe)" : std::string(".Net  (exe)")), "surface text");
        check(texts.specificInfo == (id.findings.empty() ? std::string(kNoInfoText) : IdentificationSummary(id)),
              "specific text");
    }
    return 0;
}
