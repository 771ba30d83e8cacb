#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// Upper-case hexadecimal without prefix, zero-padded to the given number of digits.
std::string HexDigits(std::uint32_t value, int digits);
inline std::string Hex8(std::uint32_t value) { return HexDigits(value, 8); }
inline std::string Hex4(std::uint32_t value) { return HexDigits(value, 4); }

// Two upper-case digits per byte, joined without separators.
std::string BytesToHexText(const std::uint8_t* bytes, std::size_t count);

// Latin-1 bytes (names read from a file) as UTF-8: 0x80-0xFF map to the same code points.
std::string Latin1ToUtf8(const std::string& bytes);

}  // namespace tessaly
