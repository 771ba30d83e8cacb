// Windows names are UTF-16 that need not be well formed (an unpaired surrogate is a legal
// name). Inside the program every path is a byte string, so Windows names travel as WTF-8:
// UTF-8 that also encodes a lone surrogate as its three-byte form. The conversion is lossless
// both ways, so a name read from a directory opens again. Platform-free so both directions
// are tested on every build.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessaly {

// UTF-16 code units (possibly ill-formed) to WTF-8.
std::string Utf16ToWtf8(const std::u16string& units);
// The same for units as a file holds them, little-endian, two bytes each (an odd last byte is
// no unit): names and version strings read straight from the bytes, without a copy of the units.
std::string Utf16LeToWtf8(std::span<const std::uint8_t> bytes);

// Whether bytes are WTF-8: well-formed UTF-8 plus three-byte forms of lone surrogates (a pair
// encoded as two such forms is not: it must be the four-byte form).
bool IsWtf8(const std::string& bytes);

// Whether bytes are well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF (what JSON output and users' database names may hold as they are).
bool IsUtf8(std::string_view bytes);

// WTF-8 back to UTF-16. Bytes that are not WTF-8 (a Latin-1 name typed into a list of paths)
// are read as Latin-1 as a whole, which is how such a name is shown.
std::u16string Wtf8ToUtf16(const std::string& bytes);

}  // namespace tessaly
