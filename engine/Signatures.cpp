#include "Signatures.h"

#include <array>

#include "BoundedRead.h"
#include "HexText.h"

namespace tessaly {

namespace {

constexpr SignatureEntry kSignatures[] = {
#include "SignatureData.inc"
};
static_assert(std::size(kSignatures) == 169, "the signature table has 169 rows");

constexpr bool hasWildcard(std::string_view pattern) { return pattern.find(':') != std::string_view::npos; }

// A pattern with a wildcard can only match at the start of the window text (each ':' meets a
// ':' written over the digit it stands for), so it is a masked compare there. A pattern without
// one is a plain substring search at any nibble position.
bool matches(const SignatureEntry& entry, std::string_view windowText) {
    const std::string_view pattern = entry.pattern;
    if (!hasWildcard(pattern)) return windowText.find(pattern) != std::string_view::npos;
    if (pattern.size() > windowText.size()) return false;
    for (std::size_t k = 0; k < pattern.size(); ++k)
        if (pattern[k] != ':' && pattern[k] != windowText[k]) return false;
    return true;
}

}  // namespace

std::span<const SignatureEntry> SignatureTable() { return kSignatures; }

std::string_view ScanSignatureWindow(std::span<const std::uint8_t> window) {
    if (window.size() > kSignatureWindowSize) window = window.first(kSignatureWindowSize);
    const std::string text = BytesToHexText(window.data(), window.size());
    for (const SignatureEntry& entry : kSignatures)
        if (matches(entry, text)) return entry.name;
    return {};
}

std::string ScanEntrySignature(const std::string& path, std::int32_t offset) {
    try {
        const auto file = InspectedFile::open(path);
        if (!file) return {};
        // A negative offset cannot be moved to: the read starts where the fresh file stands.
        const std::uint64_t start = offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
        const auto window = file->readAvailable(start, kSignatureWindowSize);
        return std::string(ScanSignatureWindow(window));
    } catch (...) {
        return {};
    }
}

}  // namespace tessaly
