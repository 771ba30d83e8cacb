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
#include "pe/ImportTable.h"
#include "pe/PeImage.h"
#include "pe/ResourceTree.h"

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

// Whether the export directory names that function. The name table is sorted (the PE format
// documentation asks so, for the loader's binary search): a few reads, whatever its size.
bool ExportsName(const pe::LoaderView& pe, std::string_view name);

// The import and resource readers' lookups, the one reader of each (pe/ImportTable.h,
// pe/ResourceTree.h).
using pe::FindResource;
using pe::HasNamedResource;
using pe::HasNamedResourceType;
using pe::ImportedDllNames;

}  // namespace tessaly::identify
