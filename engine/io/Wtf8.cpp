#include "io/Wtf8.h"

#include <cstring>

namespace tessaly {

namespace {

bool highSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool lowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void appendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one WTF-8 sequence at i; 0xFFFFFFFF when the bytes there are not one.
constexpr char32_t kBad = 0xFFFFFFFF;
char32_t decodeAt(const std::string& s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte, as in well-formed UTF-8
    if (c < 0x80) extra = 0, value = c;
    else if (c >= 0xC2 && c <= 0xDF) extra = 1, value = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, value = c & 0x0F, low = c == 0xE0 ? 0xA0 : 0x80;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, value = c & 0x07, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    else return kBad;
    if (extra > s.size() - i - 1) return kBad;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return kBad;
        value = (value << 6) | (next & 0x3F);
    }
    i += extra + 1;
    return value;
}

// Full decode; false when bytes are not WTF-8.
bool decodeWtf8(const std::string& s, std::u16string& out) {
    out.clear();
    bool lastWasHigh = false;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = decodeAt(s, i);
        if (c == kBad) return false;
        // An encoded high surrogate followed by an encoded low one would decode to a pair that
        // UTF-16 cannot tell from the four-byte form: WTF-8 forbids it.
        if (lastWasHigh && lowSurrogate(c)) return false;
        lastWasHigh = highSurrogate(c);
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return true;
}

}  // namespace

std::string Utf16ToWtf8(const std::u16string& units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (highSurrogate(u) && i + 1 < units.size() && lowSurrogate(units[i + 1])) {
            appendUtf8(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
            ++i;
        } else {
            appendUtf8(u, out);  // a lone surrogate gets its own three-byte form
        }
    }
    return out;
}

std::string Utf16LeToWtf8(std::span<const std::uint8_t> bytes) {
    const std::size_t count = bytes.size() / 2;
    const auto unit = [&](std::size_t i) -> char32_t { return bytes[2 * i] | char32_t{bytes[2 * i + 1]} << 8; };
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t u = unit(i);
        if (highSurrogate(u) && i + 1 < count && lowSurrogate(unit(i + 1))) {
            appendUtf8(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00), out);
            ++i;
        } else {
            appendUtf8(u, out);  // a lone surrogate gets its own three-byte form
        }
    }
    return out;
}

bool IsWtf8(const std::string& bytes) {
    std::u16string ignored;
    return decodeWtf8(bytes, ignored);
}

std::u16string Wtf8ToUtf16(const std::string& bytes) {
    std::u16string out;
    if (decodeWtf8(bytes, out)) return out;
    out.assign(bytes.begin(), bytes.end());
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
    return out;
}

bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Names are mostly ASCII: eight bytes at a time until one is not.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range: rules out overlong forms and surrogates
        if (c < 0x80) extra = 0;
        else if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        else return false;
        if (extra > s.size() - i - 1) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace tessaly
