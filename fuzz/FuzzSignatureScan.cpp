// The signature scan against a literal rendering of its rule: per row, a copy of the window
// text with ':' written at the pattern's wildcard positions, then a substring search.
#include <cstdio>
#include <cstdlib>

#include "base/HexText.h"
#include "texts/Signatures.h"

using namespace tessaly;

namespace {
std::string_view literalScan(std::span<const std::uint8_t> window) {
    const std::string text = BytesToHexText(window.data(), window.size());
    for (const SignatureEntry& entry : SignatureTable()) {
        std::string copy = text;
        for (std::size_t k = 0; k < entry.pattern.size() && k < copy.size(); ++k)
            if (entry.pattern[k] == ':') copy[k] = ':';
        if (copy.find(entry.pattern) != std::string::npos) return entry.name;
    }
    return {};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> window(data, std::min(size, kSignatureWindowSize));
    const std::string_view fast = ScanSignatureWindow(std::span(data, size));
    const std::string_view literal = literalScan(window);
    if (fast != literal) {
        std::fprintf(stderr, "scan gives '%.*s', the rule gives '%.*s'\n", int(fast.size()), fast.data(),
                     int(literal.size()), literal.data());
        std::abort();
    }
    return 0;
}
