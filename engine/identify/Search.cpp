#include "identify/Search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif


namespace tessaly::identify {

namespace {

// How common a byte is in the strings and data of PE images, higher for more common: zero and
// 0xFF padding, the space, lower-case letters by English text frequency, digits, the separators
// of names and paths; capitals and other punctuation are rarer. Only a guess for where to anchor a search, never part of an answer.
constexpr std::array<std::uint8_t, 256> kCommonness = [] {
    std::array<std::uint8_t, 256> rank{};
    for (unsigned b = 0; b < 256; ++b) rank[b] = b < 0x20 || b >= 0x80 ? 35 : 20;  // 20: punctuation
    for (unsigned b = '0'; b <= '9'; ++b) rank[b] = 60;
    for (unsigned b = 'A'; b <= 'Z'; ++b) rank[b] = 30;
    constexpr std::string_view kLetters = "zqjxkvbywgpfmucdlhrsnioate";  // rarest first
    for (std::size_t i = 0; i < kLetters.size(); ++i) rank[static_cast<unsigned char>(kLetters[i])] = static_cast<std::uint8_t>(40 + 2 * i);
    // Names, paths and qualified type names are full of these.
    for (const char ch : {'.', '_', '/', '\\'}) rank[static_cast<unsigned char>(ch)] = 45;
    rank[','] = 25;
    rank[' '] = 90;
    rank[0xFF] = 95;
    rank[0x00] = 100;
    return rank;
}();

int commonness(std::uint8_t b) { return kCommonness[b]; }

// The needle's two rarest bytes (distinct places; the same place twice for a one-byte needle).
std::pair<std::size_t, std::size_t> rarestPair(std::string_view needle) {
    const auto rank = [&](std::size_t i) { return commonness(static_cast<std::uint8_t>(needle[i])); };
    std::size_t best = 0;
    for (std::size_t i = 1; i < needle.size(); ++i)
        if (rank(i) < rank(best)) best = i;
    std::size_t second = best == 0 && needle.size() > 1 ? 1 : 0;
    for (std::size_t i = 0; i < needle.size(); ++i)
        if (i != best && rank(i) < rank(second)) second = i;
    return {best, second};
}

}  // namespace

// memchr finds the needle's rarest byte, and the place is a candidate when the second rarest
// stands where it belongs too; a compare then decides. Where the rarest byte turns out common
// in this view (every 'r' of a text for "rustc"), the rest goes sixteen places a step testing
// both bytes at once (SSE2, on every x86-64). Candidates come in order either way, so the
// first that matches is the first occurrence.
std::optional<std::uint64_t> Find(ByteView hay, std::string_view needle, std::uint64_t from) {
    if (needle.empty() || from >= hay.size() || needle.size() > hay.size() - from) return std::nullopt;
    const auto [a, b] = rarestPair(needle);
    const auto* text = hay.span().data();
    const auto* want = reinterpret_cast<const std::uint8_t*>(needle.data());
    const std::size_t n = needle.size();
    const std::size_t lastStart = static_cast<std::size_t>(hay.size()) - n;  // the last place a match can start
    std::size_t at = static_cast<std::size_t>(from);
    std::size_t misses = 0;
    while (at <= lastStart) {
        const auto* hit = static_cast<const std::uint8_t*>(std::memchr(text + at + a, want[a], lastStart - at + 1));
        if (!hit) return std::nullopt;
        const std::size_t start = static_cast<std::size_t>(hit - text) - a;
        if (text[start + b] == want[b] && std::memcmp(text + start, want, n) == 0) return start;
        at = start + 1;
        // More than one stop in 64 bytes: memchr's start-up cost outweighs its speed.
        if (++misses >= 16 && (at - from) < misses * 64) break;
    }
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i wantA = _mm_set1_epi8(static_cast<char>(want[a]));
    const __m128i wantB = _mm_set1_epi8(static_cast<char>(want[b]));
    for (; at <= lastStart && lastStart - at >= 15; at += 16) {
        const __m128i hitA = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + a)), wantA);
        const __m128i hitB = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + b)), wantB);
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(hitA, hitB))); mask != 0; mask &= mask - 1) {
            const std::size_t start = at + static_cast<std::size_t>(std::countr_zero(mask));
            if (std::memcmp(text + start, want, n) == 0) return start;
        }
    }
#endif
    for (; at <= lastStart; ++at)
        if (text[at + a] == want[a] && text[at + b] == want[b] && std::memcmp(text + at, want, n) == 0) return at;
    return std::nullopt;
}

// The forward search to the end: far cheaper than a backward byte-by-byte one.
std::optional<std::uint64_t> FindLast(ByteView hay, std::string_view needle) {
    std::optional<std::uint64_t> last;
    for (auto at = Find(hay, needle); at; at = Find(hay, needle, *at + 1)) last = at;
    return last;
}

bool StartsWith(ByteView view, std::uint64_t offset, std::string_view text) {
    if (!view.holds(offset, text.size())) return false;
    const ByteView part = view.sub(offset, text.size());
    return std::memcmp(part.span().data(), text.data(), text.size()) == 0;
}

std::string PrintableAt(ByteView view, std::uint64_t offset, std::uint64_t maxLength) {
    std::string out;
    for (const std::uint8_t c : view.sub(offset, maxLength).span()) {
        if (c < 0x20 || c > 0x7E) break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Export directory (PE format documentation, ".edata Section"; pe::export_directory).
bool ExportsName(const pe::LoaderView& pe, std::string_view name) {
    const DataDirectory dir = pe.directory(kExportDirectory);
    if (dir.rva == 0 || name.empty()) return false;
    namespace exp = pe::export_directory;
    const ByteView header = pe.bytesAt(dir.rva, exp::kSize);
    if (!header.holds(0, exp::kSize)) return false;
    const std::uint32_t count = std::min<std::uint32_t>(header.u32At(exp::kNumberOfNamesAt), 1u << 20);
    const std::uint32_t table = header.u32At(exp::kAddressOfNamesAt);
    std::uint32_t low = 0, high = count;
    while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        const ByteView pointer = pe.bytesAt(std::uint64_t{table} + 4ull * mid, 4);
        if (!pointer.holds(0, 4)) return false;
        const ByteView entry = pe.bytesAt(pointer.u32At(0), name.size() + 1);
        // Compared as unsigned bytes, the name's end as a NUL: the order the linker sorted by.
        int order = 0;
        for (std::size_t i = 0; i <= name.size() && order == 0; ++i) {
            const int have = entry.holds(i, 1) ? entry.u8At(i) : 0;
            const int want = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
            order = have - want;
        }
        if (order == 0) return true;
        if (order < 0) low = mid + 1;
        else high = mid;
    }
    return false;
}

}  // namespace tessaly::identify
