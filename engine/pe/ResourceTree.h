// The one walk over the resource tree (PE format documentation, ".rsrc Section": a type
// directory, a name directory under each type, a language directory under each name, then
// 16-byte data entries). Loop-safe: a directory is entered once, the tree has three levels, and
// the walk stops after kMaxResourceLeaves leaves or kMaxResourceDirectories directories, saying so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/PeImage.h"

namespace tessaly::pe {

inline constexpr std::size_t kMaxResourceLeaves = 4096;
inline constexpr std::size_t kMaxResourceDirectories = 4096;
inline constexpr std::uint32_t kMaxResourceEntriesPerDirectory = 1024;

// An entry's key: an id, or a name (UTF-16 in the file, WTF-8 here).
struct ResourceKey {
    std::optional<std::uint32_t> id;
    std::string name;  // when !id
};

struct ResourceLeaf {
    ResourceKey type, name;
    std::uint32_t language = 0;
    std::uint32_t dataRva = 0;  // OffsetToData: an RVA, not relative to the tree
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
    std::optional<std::uint64_t> fileOffset;  // where the data starts, when the file holds it
};

struct ResourceTree {
    std::vector<ResourceLeaf> leaves;  // in tree order
    std::string status;                // empty when the whole tree was walked
};

ResourceTree WalkResourceTree(const LoaderView& pe);

// The name of a standard type id (RT_*, winuser.h): "ICON", "VERSION", ...; empty for others.
const char* ResourceTypeName(std::uint32_t id);

// At most maxCount bytes of a leaf's data, clipped where the section's raw data ends.
ByteView ResourceData(const LoaderView& pe, const ResourceLeaf& leaf, std::uint64_t maxCount);

}  // namespace tessaly::pe
