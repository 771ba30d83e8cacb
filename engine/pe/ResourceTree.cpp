#include "pe/ResourceTree.h"

#include <algorithm>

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
    const ResourceWalk& options;
    ResourceTree& out;
    std::size_t directories = 0;

    void note(const char* why) {
        if (out.status.empty()) out.status = why;
    }

    ResourceKey keyOf(std::uint32_t raw) {
        ResourceKey key;
        if (!(raw & kHighBit)) {
            key.id = raw;
            return key;
        }
        if (options.type) return key;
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
        if (++directories > kMaxResourceDirectories) {
            note("too many resource directories");
            return false;
        }
        const ByteView header = pe.bytesAt(std::uint64_t{root} + directory, kDirectoryHeaderSize);
        if (!header.holds(0, kDirectoryHeaderSize)) {
            note("a resource directory lies past the end of the data");
            return true;
        }
        std::uint32_t count = std::uint32_t{header.u16At(12)} + header.u16At(14);
        if (count > options.maxEntriesPerDirectory) {
            note("a resource directory has too many entries");
            count = options.maxEntriesPerDirectory;
        }
        const ByteView table = pe.bytesAt(std::uint64_t{root} + directory + kDirectoryHeaderSize, kEntrySize * count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!table.holds(kEntrySize * i, kEntrySize)) {
                note("resource entries run past the end of the data");
                break;
            }
            const std::uint32_t key = table.u32At(kEntrySize * i), target = table.u32At(kEntrySize * i + 4);
            if (level == 0 && options.type && ((key & kHighBit) || key != *options.type)) continue;
            const ResourceKey k = keyOf(key);
            const std::uint32_t child = target & ~kHighBit;
            if (level == 0) {
                if (!(target & kHighBit) || child == 0) {
                    note("a resource type entry points at no directory");
                    continue;
                }
                if (!walk(child, 1, &k, nullptr)) return false;
                continue;
            }
            if (level == 1) {
                // Back at the root or at its own type directory: the only loops three levels allow.
                if (!(target & kHighBit) || child == 0 || child == directory) {
                    note("resource directories loop or skip a level");
                    continue;
                }
                if (!walk(child, 2, type, &k)) return false;
                continue;
            }
            if (target & kHighBit) {
                note("the resource tree nests deeper than three levels");
                continue;
            }
            if (out.leaves.size() >= options.maxLeaves) {
                note(options.type ? "too many resources of one type" : "too many resources");
                return false;
            }
            const ByteView entry = pe.bytesAt(std::uint64_t{root} + target, kDataEntrySize);
            if (!entry.holds(0, kDataEntrySize)) {
                note("a resource data entry lies past the end of the data");
                continue;
            }
            ResourceLeaf leaf{*type, *name, k.id.value_or(0), entry.u32At(0), entry.u32At(4), entry.u32At(8), {}};
            leaf.fileOffset = pe.offsetOf(leaf.dataRva);
            const std::uint64_t wanted = std::min<std::uint64_t>(leaf.size, options.dataCheck);
            if (ResourceData(pe, leaf, wanted).size() < wanted) note("resource data runs past the end of the file");
            out.leaves.push_back(std::move(leaf));
        }
        return true;
    }
};

}  // namespace

ResourceTree WalkResourceTree(const LoaderView& pe, const ResourceWalk& walk) {
    ResourceTree out;
    const DataDirectory dir = pe.directory(kResourceDirectory);
    if (dir.rva == 0) return out;
    Walker walker{pe, dir.rva, walk, out};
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

namespace tessaly::pe {

std::uint64_t ResourceDataHeld(const LoaderView& pe, const ResourceLeaf& leaf) {
    if (!leaf.fileOffset || *leaf.fileOffset >= pe.fileSize) return 0;
    std::uint64_t held = std::min<std::uint64_t>(leaf.size, pe.fileSize - *leaf.fileOffset);
    if (const SectionRow* s = pe.sectionOf(leaf.dataRva))
        held = std::min<std::uint64_t>(held, s->sizeOfRawData - (leaf.dataRva - s->virtualAddress));
    return held;
}

}  // namespace tessaly::pe
