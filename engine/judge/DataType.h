// What a stretch of the file holds, from its leading bytes: an embedded PE, common archive and
// image formats, else the engine's leading-byte rules (texts/LeadingBytes).
#pragma once

#include <cstdint>
#include <string>

#include "facts/Facts.h"

namespace tessaly::judge {

// Whether the bytes at offset start a PE image: "MZ", and an e_lfanew below limit that points
// at "PE\0\0" the file holds.
bool PeAt(const pe::LoaderView& pe, std::uint64_t offset, std::uint64_t limit);

// "PE", "ZIP", "CAB", "7z", "RAR", "PNG", "ICO", "MSI", else the extensions the leading-byte
// rules name ("unknown" when none does). size bounds what is looked at.
std::string DetectDataType(const pe::LoaderView& pe, std::uint64_t offset, std::uint64_t size);

}  // namespace tessaly::judge
