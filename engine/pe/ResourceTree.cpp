#include "pe/ResourceTree.h"

#include <algorithm>

#include "io/Wtf8.h"

namespace tessaly::pe {

namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint64_t kDirectoryHeaderSize = 16;  // then 8-byte entries: named ones first
constexpr std::uint64_t kNamedCountAt = 12, kIdCountAt = 14;
constexpr std::uint64_t kEntrySize = 8;
constexpr std::uint64_t kDataEntrySize = 16;       // OffsetToData, Size, CodePage, Reserved
constexpr std::uint64_t kMaxNameUnits = 256;

// One directory entry: the high bit of key marks a name, that of target a subdirectory; both
// offsets are relative to the tree's root.
struct Entry {
    std::uint32_t key, target;
    bool named() const { return (key & kHighBit) != 0; }
    bool isDirectory() const { return (target & kHighBit) != 0; }
    std::uint32_t child() const { return target & ~kHighBit; }
};

// Reads the tree's parts at offsets from its root; notes what it finds amiss when given a status.
struct TreeReader {
    const LoaderView& pe;
    std::uint32_t root;
    std::string* status = nullptr;
    // The lookups take a header that the data cuts short for its counts as far as it holds them
    // (zero beyond), as they always have; the entries behind it may then lie in the next section.
    bool countsCutHeaders = false;

    ByteView at(std::uint64_t offset, std::uint64_t count) const { return pe.bytesAt(std::uint64_t{root} + offset, count); }

    void note(const char* why) const {
        if (status && status->empty()) *status = why;
    }

    // Visits a directory's entries in order, at most maxEntries; visit(Entry) returns false to
    // stop. False only when visit stopped.
    template <typename Visit>
    bool forEachEntry(std::uint32_t directory, std::uint32_t maxEntries, Visit&& visit) const {
        const ByteView header = at(directory, kDirectoryHeaderSize);
        if (!header.holds(0, kDirectoryHeaderSize) && !countsCutHeaders) {
            note("a resource directory lies past the end of the data");
            return true;
        }
        std::uint32_t count = std::uint32_t{header.u16At(kNamedCountAt)} + header.u16At(kIdCountAt);
        if (count > maxEntries) {
            note("a resource directory has too many entries");
            count = maxEntries;
        }
        const ByteView table = at(std::uint64_t{directory} + kDirectoryHeaderSize, kEntrySize * count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!table.holds(kEntrySize * i, kEntrySize)) {
                note("resource entries run past the end of the data");
                return true;
            }
            if (!visit(Entry{table.u32At(kEntrySize * i), table.u32At(kEntrySize * i + 4)})) return false;
        }
        return true;
    }

    // A name entry's text (UTF-16 in the file, WTF-8 here), at most kMaxNameUnits.
    std::optional<std::string> nameOf(const Entry& e) const {
        const ByteView s = at(e.key & ~kHighBit, 2 + 2 * kMaxNameUnits);
        if (!s.holds(0, 2)) {
            note("a resource name lies past the end of the data");
            return std::nullopt;
        }
        const std::uint64_t units = std::min<std::uint64_t>({s.u16At(0), kMaxNameUnits, (s.size() - 2) / 2});
        return Utf16LeToWtf8(s.span().subspan(2, 2 * units));
    }

    // A language entry's data entry: OffsetToData (an RVA), Size, CodePage.
    std::optional<ByteView> dataEntry(const Entry& e) const {
        const ByteView entry = at(e.target, kDataEntrySize);
        if (!entry.holds(0, kDataEntrySize)) {
            note("a resource data entry lies past the end of the data");
            return std::nullopt;
        }
        return entry;
    }
};

struct Walker {
    const TreeReader& tree;
    const ResourceWalk& options;
    ResourceTree& out;
    std::size_t directories = 0;

    ResourceKey keyOf(const Entry& e) const {
        ResourceKey key;
        if (!e.named()) {
            key.id = e.key;
            return key;
        }
        if (options.type) return key;
        if (auto name = tree.nameOf(e)) key.name = std::move(*name);
        return key;
    }

    // level 0: types, 1: names, 2: languages.
    bool walk(std::uint32_t directory, int level, const ResourceKey* type, const ResourceKey* name) {
        if (++directories > kMaxResourceDirectories) {
            tree.note("too many resource directories");
            return false;
        }
        return tree.forEachEntry(directory, options.maxEntriesPerDirectory, [&](const Entry& e) {
            if (level == 0 && options.type && (e.named() || e.key != *options.type)) return true;
            const ResourceKey k = keyOf(e);
            if (level == 0) {
                if (!e.isDirectory() || e.child() == 0) {
                    tree.note("a resource type entry points at no directory");
                    return true;
                }
                return walk(e.child(), 1, &k, nullptr);
            }
            if (level == 1) {
                // Back at the root or at its own type directory: the only loops three levels allow.
                if (!e.isDirectory() || e.child() == 0 || e.child() == directory) {
                    tree.note("resource directories loop or skip a level");
                    return true;
                }
                return walk(e.child(), 2, type, &k);
            }
            if (e.isDirectory()) {
                tree.note("the resource tree nests deeper than three levels");
                return true;
            }
            if (out.leaves.size() >= options.maxLeaves) {
                tree.note(options.type ? "too many resources of one type" : "too many resources");
                return false;
            }
            const auto entry = tree.dataEntry(e);
            if (!entry) return true;
            ResourceLeaf leaf{*type, *name, k.id.value_or(0), entry->u32At(0), entry->u32At(4), entry->u32At(8), {}};
            leaf.fileOffset = tree.pe.offsetOf(leaf.dataRva);
            const std::uint64_t wanted = std::min<std::uint64_t>(leaf.size, options.dataCheck);
            // Counted, not read: a resource can be megabytes, and only whether it is all there matters.
            if (tree.pe.heldAt(leaf.dataRva, wanted) < wanted) tree.note("resource data runs past the end of the file");
            out.leaves.push_back(std::move(leaf));
            return true;
        });
    }
};

std::optional<TreeReader> lookupTree(const LoaderView& pe) {
    const DataDirectory dir = pe.directory(kResourceDirectory);
    if (dir.rva == 0) return std::nullopt;
    return TreeReader{pe, dir.rva, nullptr, true};
}

bool nameIs(const TreeReader& tree, const Entry& e, std::string_view ascii) {
    return e.named() && tree.nameOf(e) == ascii;
}

// The first entry match(tree, entry) takes in the first directory of that type id.
template <typename Match>
std::optional<Entry> findEntry(const TreeReader& tree, std::uint32_t type, Match&& match) {
    std::optional<std::uint32_t> typeDirectory;
    tree.forEachEntry(0, kMaxLookupEntriesPerDirectory, [&](const Entry& e) {
        if (e.named() || e.key != type || !e.isDirectory()) return true;
        typeDirectory = e.child();
        return false;
    });
    if (!typeDirectory) return std::nullopt;
    std::optional<Entry> found;
    tree.forEachEntry(*typeDirectory, kMaxLookupEntriesPerDirectory, [&](const Entry& e) {
        if (match(tree, e)) found = e;
        return !found;
    });
    return found;
}

// The data of that entry's first language, when that is a data entry the tree holds.
template <typename Match>
std::optional<ByteView> findData(const LoaderView& pe, std::uint32_t type, std::uint64_t maxCount, Match&& match) {
    const auto tree = lookupTree(pe);
    if (!tree) return std::nullopt;
    const auto entry = findEntry(*tree, type, match);
    if (!entry || !entry->isDirectory()) return std::nullopt;
    std::optional<ByteView> data;
    tree->forEachEntry(entry->child(), kMaxLookupEntriesPerDirectory, [&](const Entry& language) {
        if (language.isDirectory()) return false;
        if (const auto d = tree->dataEntry(language)) data = pe.bytesAt(d->u32At(0), std::min<std::uint64_t>(d->u32At(4), maxCount));
        return false;
    });
    return data;
}

}  // namespace

ResourceTree WalkResourceTree(const LoaderView& pe, const ResourceWalk& walk) {
    ResourceTree out;
    const DataDirectory dir = pe.directory(kResourceDirectory);
    if (dir.rva == 0) return out;
    const TreeReader tree{pe, dir.rva, &out.status};
    Walker walker{tree, walk, out};
    walker.walk(0, 0, nullptr, nullptr);
    return out;
}

std::optional<ByteView> FindResource(const LoaderView& pe, std::uint32_t type, std::uint32_t id, std::uint64_t maxCount) {
    return findData(pe, type, maxCount, [&](const TreeReader&, const Entry& e) { return !e.named() && e.key == id; });
}

std::optional<ByteView> FindResource(const LoaderView& pe, std::uint32_t type, std::string_view name, std::uint64_t maxCount) {
    return findData(pe, type, maxCount, [&](const TreeReader& tree, const Entry& e) { return nameIs(tree, e, name); });
}

bool HasNamedResource(const LoaderView& pe, std::uint32_t type, std::string_view name) {
    const auto tree = lookupTree(pe);
    return tree && findEntry(*tree, type, [&](const TreeReader&, const Entry& e) { return nameIs(*tree, e, name); });
}

bool HasNamedResourceType(const LoaderView& pe, std::string_view name) {
    const auto tree = lookupTree(pe);
    if (!tree) return false;
    bool found = false;
    tree->forEachEntry(0, kMaxLookupEntriesPerDirectory, [&](const Entry& e) {
        found = nameIs(*tree, e, name);
        return !found;
    });
    return found;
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

std::uint64_t ResourceDataHeld(const LoaderView& pe, const ResourceLeaf& leaf) {
    if (!leaf.fileOffset || *leaf.fileOffset >= pe.fileSize) return 0;
    std::uint64_t held = std::min<std::uint64_t>(leaf.size, pe.fileSize - *leaf.fileOffset);
    if (const SectionRow* s = pe.sectionOf(leaf.dataRva))
        held = std::min<std::uint64_t>(held, s->sizeOfRawData - (leaf.dataRva - s->virtualAddress));
    return held;
}

}  // namespace tessaly::pe
