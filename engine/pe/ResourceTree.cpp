#include "pe/ResourceTree.h"

#include <algorithm>
#include <set>

#include "io/Wtf8.h"

namespace tessaly::pe {

namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint64_t kDirectoryHeaderSize = 16;  // then 8-byte entries: named ones first
constexpr std::uint64_t kEntrySize = 8;
constexpr std::uint64_t kDataEntrySize = 16;       // OffsetToData, Size, CodePage, Reserved
constexpr std::uint64_t kMaxNameUnits = 256;

struct Walker {
    const LoaderView& pe;
    std::uint32_t root;
    ResourceTree& out;
    std::set<std::uint32_t> entered;

    void note(const char* why) {
        if (out.status.empty()) out.status = why;
    }

    ResourceKey keyOf(std::uint32_t raw) {
        ResourceKey key;
        if (!(raw & kHighBit)) {
            key.id = raw;
            return key;
        }
        const ByteView s = pe.bytesAt(std::uint64_t{root} + (raw & ~kHighBit), 2 + 2 * kMaxNameUnits);
        if (!s.holds(0, 2)) {
            note("a resource name lies past the end of the data");
            return key;
        }
        const std::uint64_t units = std::min<std::uint64_t>(s.u16At(0), kMaxNameUnits);
        std::u16string text;
        for (std::uint64_t i = 0; i < units && s.holds(2 + 2 * i, 2); ++i) text.push_back(static_cast<char16_t>(s.u16At(2 + 2 * i)));
        key.name = Utf16ToWtf8(text);
        return key;
    }

    // level 0: types, 1: names, 2: languages.
    bool walk(std::uint32_t directory, int level, const ResourceKey* type, const ResourceKey* name) {
        if (!entered.insert(directory).second) {
            note("resource directories loop");
            return true;
        }
        if (entered.size() > kMaxResourceDirectories) {
            note("too many resource directories");
            return false;
        }
        const ByteView header = pe.bytesAt(std::uint64_t{root} + directory, kDirectoryHeaderSize);
        if (!header.holds(0, kDirectoryHeaderSize)) {
            note("a resource directory lies past the end of the data");
            return true;
        }
        std::uint32_t count = std::uint32_t{header.u16At(12)} + header.u16At(14);
        if (count > kMaxResourceEntriesPerDirectory) {
            note("a resource directory has too many entries");
            count = kMaxResourceEntriesPerDirectory;
        }
        const ByteView table = pe.bytesAt(std::uint64_t{root} + directory + kDirectoryHeaderSize, kEntrySize * count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!table.holds(kEntrySize * i, kEntrySize)) {
                note("resource entries run past the end of the data");
                break;
            }
            const std::uint32_t key = table.u32At(kEntrySize * i), target = table.u32At(kEntrySize * i + 4);
            const ResourceKey k = keyOf(key);
            if (level < 2) {
                if (!(target & kHighBit)) {
                    note("a resource entry skips a level");
                    continue;
                }
                const bool goOn = level == 0 ? walk(target & ~kHighBit, 1, &k, nullptr) : walk(target & ~kHighBit, 2, type, &k);
                if (!goOn) return false;
                continue;
            }
            if (target & kHighBit) {
                note("the resource tree nests deeper than three levels");
                continue;
            }
            if (out.leaves.size() >= kMaxResourceLeaves) {
                note("too many resources");
                return false;
            }
            const ByteView entry = pe.bytesAt(std::uint64_t{root} + target, kDataEntrySize);
            if (!entry.holds(0, kDataEntrySize)) {
                note("a resource data entry lies past the end of the data");
                continue;
            }
            ResourceLeaf leaf{*type, *name, k.id.value_or(0), entry.u32At(0), entry.u32At(4), entry.u32At(8), {}};
            leaf.fileOffset = pe.offsetOf(leaf.dataRva);
            if (!leaf.fileOffset || ResourceData(pe, leaf, leaf.size).size() < leaf.size)
                note("resource data runs past the end of the file");
            out.leaves.push_back(std::move(leaf));
        }
        return true;
    }
};

}  // namespace

ResourceTree WalkResourceTree(const LoaderView& pe) {
    ResourceTree out;
    const DataDirectory dir = pe.directory(kResourceDirectory);
    if (dir.rva == 0) return out;
    Walker walker{pe, dir.rva, out, {}};
    walker.walk(0, 0, nullptr, nullptr);
    return out;
}

const char* ResourceTypeName(std::uint32_t id) {
    // RT_* values from winuser.h; 13, 15, 18 and 20 are unused.
    static const char* const names[] = {"", "CURSOR", "BITMAP", "ICON", "MENU", "DIALOG", "STRING", "FONTDIR", "FONT",
                                        "ACCELERATOR", "RCDATA", "MESSAGETABLE", "GROUP_CURSOR", "", "GROUP_ICON", "",
                                        "VERSION", "DLGINCLUDE", "", "PLUGPLAY", "", "VXD", "ANICURSOR", "ANIICON",
                                        "HTML", "MANIFEST"};
    return id < std::size(names) ? names[id] : "";
}

ByteView ResourceData(const LoaderView& pe, const ResourceLeaf& leaf, std::uint64_t maxCount) {
    return pe.bytesAt(leaf.dataRva, std::min<std::uint64_t>(leaf.size, maxCount));
}

}  // namespace tessaly::pe
