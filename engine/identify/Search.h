// What the detectors share: the image's loader view (pe/PeImage.h) and bounded searching.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/ByteView.h"
#include "io/ByteSource.h"
#include "pe/PeImage.h"

namespace tessaly::identify {

// Where the detectors get their bytes (engine/ByteSource.h).
using tessaly::ByteSource;

// The detectors read the loader's view of the image, parsed once with the rest of it.
using pe::DataDirectory;
using pe::kExportDirectory;
using pe::kImportDirectory;
using pe::kResourceDirectory;
using pe::kSecurityDirectory;
using pe::kComDescriptor;

// --- bounded searching over views ---
std::optional<std::uint64_t> Find(ByteView hay, std::string_view needle, std::uint64_t from = 0);
// The last occurrence, or empty.
std::optional<std::uint64_t> FindLast(ByteView hay, std::string_view needle);
bool StartsWith(ByteView view, std::uint64_t offset, std::string_view text);
// Printable ASCII bytes from offset, at most maxLength, stopping at the first other byte.
std::string PrintableAt(ByteView view, std::uint64_t offset, std::uint64_t maxLength);

// The names of the DLLs the import directory names, lower-cased, at most maxCount.
std::vector<std::string> ImportedDllNames(const pe::LoaderView& pe, std::size_t maxCount = 256);

// Whether the export directory names that function. The name table is sorted (the PE format
// documentation asks so, for the loader's binary search): a few reads, whatever its size.
bool ExportsName(const pe::LoaderView& pe, std::string_view name);

// At most maxCount bytes of a resource's data, by type and id.
std::optional<ByteView> FindResource(const pe::LoaderView& pe, std::uint32_t type, std::uint32_t id, std::uint64_t maxCount);
// Whether the resource directory of that type id holds an entry with that (ASCII) name.
bool HasNamedResource(const pe::LoaderView& pe, std::uint32_t type, std::string_view name);
// At most maxCount bytes of the data of the resource of that type id and (ASCII) name.
std::optional<ByteView> FindNamedResource(const pe::LoaderView& pe, std::uint32_t type, std::string_view name, std::uint64_t maxCount);
// Whether the resource directory holds a type named so (py2exe's "PYTHONSCRIPT").
bool HasNamedResourceType(const pe::LoaderView& pe, std::string_view name);

}  // namespace tessaly::identify
