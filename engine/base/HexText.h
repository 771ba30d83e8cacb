#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

// ASCII letters only: the format's names and the tables' prefixes are ASCII, and bytes above
// 0x7F must stay as they are (no locale).
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

// Upper-case hexadecimal without prefix, zero-padded to the given number of digits.
std::string HexDigits(std::uint32_t value, int digits);
inline std::string Hex8(std::uint32_t value) { return HexDigits(value, 8); }
inline std::string Hex4(std::uint32_t value) { return HexDigits(value, 4); }

// Two upper-case digits per byte, joined without separators.
std::string BytesToHexText(const std::uint8_t* bytes, std::size_t count);

// Latin-1 bytes (names read from a file) as UTF-8: 0x80-0xFF map to the same code points.
std::string Latin1ToUtf8(const std::string& bytes);

}  // namespace tessaly
