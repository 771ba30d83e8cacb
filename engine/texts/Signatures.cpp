#include "texts/Signatures.h"

#include <array>
#include <bitset>
#include <vector>

#include "io/ByteView.h"

namespace tessaly {

namespace {

constexpr SignatureEntry kSignatures[] = {
#include "SignatureData.inc"
};
static_assert(std::size(kSignatures) == 169, "the signature table has 169 rows");

constexpr std::uint8_t kAnyDigit = 0xFF;

// The table compiled for scanning, with the answers of the written algorithm (copy the window
// text, write ':' at the pattern's wildcard positions, substring search): a pattern with a
// wildcard can only match at the window's first digit, so it is a masked compare there; a
// pattern without one matches at any digit position, so all of them are found in one pass over
// the window's digits, indexed by their first two. The lowest matching row wins.
class CompiledTable {
public:
    CompiledTable() {
        for (std::size_t row = 0; row < std::size(kSignatures); ++row) {
            const std::string_view pattern = kSignatures[row].pattern;
            Pattern p{row, {}};
            for (const char c : pattern) p.digits.push_back(c == ':' ? kAnyDigit : digitValue(c));
            if (pattern.find(':') != std::string_view::npos) {
                anchored_.push_back(maskedOf(p));
                continue;
            }
            if (p.digits.size() < 4) shortPatterns_ = true;
            else firstFour_[key4(p.digits.data())] = true;
            startsAny_[p.digits[0] << 4 | p.digits[1]] = true;
            byFirstTwoDigits_[p.digits[0] << 4 | p.digits[1]].push_back(std::move(p));
        }
    }

    std::string_view scan(std::span<const std::uint8_t> window) const {
        std::uint8_t text[2 * kSignatureWindowSize];
        const std::size_t length = 2 * window.size();
        for (std::size_t i = 0; i < window.size(); ++i) {
            text[2 * i] = window[i] >> 4;
            text[2 * i + 1] = window[i] & 0xF;
        }
        std::size_t best = SIZE_MAX;
        for (const Masked& p : anchored_) {
            if (p.row >= best) break;
            if (p.digitCount <= length && p.matches(window.data())) best = p.row;
        }
        const auto tryAt = [&](std::size_t k) {
            if (!shortPatterns_ && (k + 4 > length || !firstFour_[key4(text + k)])) return;
            for (const Pattern& p : byFirstTwoDigits_[text[k] << 4 | text[k + 1]])
                if (p.row < best && p.digits.size() <= length - k && matchesAt(p, text, k)) best = p.row;
        };
        // Most digit positions start no pattern: their first two digits, read straight from the
        // bytes (a byte, or the low half of one and the high half of the next), say so at once.
        for (std::size_t j = 0; j < window.size(); ++j) {
            const std::uint8_t b = window[j];
            if (startsAny_[b]) tryAt(2 * j);
            if (j + 1 < window.size() && startsAny_[static_cast<std::uint8_t>(b << 4 | window[j + 1] >> 4)])
                tryAt(2 * j + 1);
        }
        return best == SIZE_MAX ? std::string_view() : kSignatures[best].name;
    }

private:
    struct Pattern {
        std::size_t row;
        std::vector<std::uint8_t> digits;  // kAnyDigit for ':'
    };
    // A pattern with wildcards, as bytes to compare under a mask, its first fixed byte first:
    // most windows differ there.
    struct Masked {
        std::size_t row;
        std::size_t digitCount;
        std::size_t firstFixed;
        std::vector<std::uint8_t> value, mask;
        bool matches(const std::uint8_t* bytes) const {
            if ((bytes[firstFixed] ^ value[firstFixed]) & mask[firstFixed]) return false;
            for (std::size_t i = 0; i < value.size(); ++i)
                if ((bytes[i] ^ value[i]) & mask[i]) return false;
            return true;
        }
    };
    static Masked maskedOf(const Pattern& p) {
        Masked m{p.row, p.digits.size(), 0, std::vector<std::uint8_t>((p.digits.size() + 1) / 2),
                 std::vector<std::uint8_t>((p.digits.size() + 1) / 2)};
        for (std::size_t i = 0; i < p.digits.size(); ++i) {
            if (p.digits[i] == kAnyDigit) continue;
            const int shift = i % 2 ? 0 : 4;
            m.value[i / 2] |= static_cast<std::uint8_t>(p.digits[i] << shift);
            m.mask[i / 2] |= static_cast<std::uint8_t>(0xF << shift);
        }
        while (m.firstFixed + 1 < m.mask.size() && m.mask[m.firstFixed] == 0) ++m.firstFixed;
        return m;
    }
    static std::size_t key4(const std::uint8_t* d) {
        return static_cast<std::size_t>(d[0]) << 12 | static_cast<std::size_t>(d[1]) << 8 | d[2] << 4 | d[3];
    }
    static std::uint8_t digitValue(char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); }
    static bool matchesAt(const Pattern& p, const std::uint8_t* text, std::size_t k) {
        for (std::size_t i = 0; i < p.digits.size(); ++i)
            if (p.digits[i] != kAnyDigit && p.digits[i] != text[k + i]) return false;
        return true;
    }
    std::vector<Masked> anchored_;  // in table order
    std::vector<Pattern> byFirstTwoDigits_[256];
    std::array<bool, 256> startsAny_{};  // a bucket is not empty
    std::bitset<1 << 16> firstFour_;     // of the patterns without a wildcard
    bool shortPatterns_ = false;      // one of under four digits: the bitset cannot rule a position out
};

// Built before the first scan and only read afterwards, by any thread.
const CompiledTable& compiledTable() {
    static const CompiledTable table;
    return table;
}

}  // namespace

std::span<const SignatureEntry> SignatureTable() { return kSignatures; }

std::string_view ScanSignatureWindow(std::span<const std::uint8_t> window) {
    if (window.size() > kSignatureWindowSize) window = window.first(kSignatureWindowSize);
    return compiledTable().scan(window);
}

}  // namespace tessaly
