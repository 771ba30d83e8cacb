// The one walk over the resource tree (PE format documentation, ".rsrc Section": a type
// directory, a name directory under each type, a language directory under each name, then
// 16-byte data entries). Loop-safe: the tree has exactly three levels (a directory where a data
// entry belongs, or a name level that points back at its type, ends that branch), and the walk
// stops after a number of leaves or kMaxResourceDirectories directories, saying so. The same
// reading of directories, names and data entries serves the detectors' lookups below.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/PeImage.h"

namespace tessaly::pe {

// Far above what real files hold (Windows' shell32 has some 3000 resources, one directory of
// more than 1024 entries), far below what a hostile count would cost.
inline constexpr std::size_t kMaxResourceLeaves = 16384;
inline constexpr std::size_t kMaxResourceDirectories = 16384;
inline constexpr std::uint32_t kMaxResourceEntriesPerDirectory = 16384;
// The lookups below look at fewer entries of a directory: they run on every identified file,
// and this bound is the one identification has always had.
inline constexpr std::uint32_t kMaxLookupEntriesPerDirectory = 512;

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

struct ResourceWalk {
    std::optional<std::uint32_t> type;     // walk only the types of this id (names are then not read)
    std::size_t maxLeaves = kMaxResourceLeaves;
    std::uint32_t maxEntriesPerDirectory = kMaxResourceEntriesPerDirectory;
    // Data running past the end of the file is noted when fewer than this many of its bytes
    // (or of its size, if smaller) are there.
    std::uint64_t dataCheck = std::numeric_limits<std::uint64_t>::max();
};
ResourceTree WalkResourceTree(const LoaderView& pe, const ResourceWalk& walk = {});

// The name of a standard type id (RT_*, winuser.h): "ICON", "VERSION", ...; empty for others.
const char* ResourceTypeName(std::uint32_t id);

// How many of a leaf's bytes the file holds from its fileOffset on (within its section's raw data).
std::uint64_t ResourceDataHeld(const LoaderView& pe, const ResourceLeaf& leaf);

// At most maxCount bytes of a leaf's data, clipped where the section's raw data ends.
ByteView ResourceData(const LoaderView& pe, const ResourceLeaf& leaf, std::uint64_t maxCount);

// --- lookups, as identification makes them ---
// Each takes the first type entry of that id that is a directory, the first entry under it
// with that id or (ASCII) name, and that entry's first language; a branch that is not where
// the format puts it ends the lookup with nothing. No status: a hostile tree answers "none".

// At most maxCount bytes of a resource's data.
std::optional<ByteView> FindResource(const LoaderView& pe, std::uint32_t type, std::uint32_t id, std::uint64_t maxCount);
std::optional<ByteView> FindResource(const LoaderView& pe, std::uint32_t type, std::string_view name, std::uint64_t maxCount);
// Whether the directory of that type id holds an entry of that name.
bool HasNamedResource(const LoaderView& pe, std::uint32_t type, std::string_view name);
// Whether the tree holds a type of that name (py2exe's "PYTHONSCRIPT").
bool HasNamedResourceType(const LoaderView& pe, std::string_view name);

}  // namespace tessaly::pe
