#include "identify/Search.h"

#include <algorithm>
#include <cstring>


namespace tessaly::identify {

std::optional<std::uint64_t> Find(ByteView hay, std::string_view needle, std::uint64_t from) {
    if (needle.empty() || from >= hay.size()) return std::nullopt;
    const auto bytes = hay.span();
    // string_view's search (memchr for the first byte, then a compare) is also there on Windows,
    // where the C library has no memmem.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t hit = text.find(needle, static_cast<std::size_t>(from));
    if (hit == std::string_view::npos) return std::nullopt;
    return hit;
}

std::optional<std::uint64_t> FindLast(ByteView hay, std::string_view needle) {
    const auto bytes = hay.span();
    const auto* n = reinterpret_cast<const std::uint8_t*>(needle.data());
    const auto it = std::find_end(bytes.begin(), bytes.end(), n, n + needle.size());
    if (needle.empty() || it == bytes.end()) return std::nullopt;
    return static_cast<std::uint64_t>(it - bytes.begin());
}

bool StartsWith(ByteView view, std::uint64_t offset, std::string_view text) {
    if (!view.holds(offset, text.size())) return false;
    const ByteView part = view.sub(offset, text.size());
    return std::memcmp(part.span().data(), text.data(), text.size()) == 0;
}

std::string PrintableAt(ByteView view, std::uint64_t offset, std::uint64_t maxLength) {
    std::string out;
    for (const std::uint8_t c : view.sub(offset, maxLength).span()) {
        if (c < 0x20 || c > 0x7E) break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::vector<std::string> ImportedDllNames(const pe::LoaderView& pe, std::size_t maxCount) {
    std::vector<std::string> names;
    const DataDirectory dir = pe.directory(kImportDirectory);
    if (dir.rva == 0) return names;
    // Descriptors of 20 bytes, ended by an all-zero one.
    const ByteView table = pe.bytesAt(dir.rva, 20 * (maxCount + 1));
    for (std::uint64_t at = 0; names.size() < maxCount && table.holds(at, 20); at += 20) {
        const std::uint32_t nameRva = table.u32At(at + 12);
        if (nameRva == 0 && table.u32At(at) == 0 && table.u32At(at + 16) == 0) break;
        std::string name = PrintableAt(pe.bytesAt(nameRva, 256), 0, 256);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

// Export directory (PE format documentation, ".edata Section"): the count of name pointers at
// 24 and the RVA of their table at 32.
bool ExportsName(const pe::LoaderView& pe, std::string_view name) {
    const DataDirectory dir = pe.directory(kExportDirectory);
    if (dir.rva == 0 || name.empty()) return false;
    const ByteView header = pe.bytesAt(dir.rva, 40);
    if (!header.holds(0, 40)) return false;
    const std::uint32_t count = std::min<std::uint32_t>(header.u32At(24), 1u << 20);
    const std::uint32_t table = header.u32At(32);
    std::uint32_t low = 0, high = count;
    while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        const ByteView pointer = pe.bytesAt(std::uint64_t{table} + 4ull * mid, 4);
        if (!pointer.holds(0, 4)) return false;
        const ByteView entry = pe.bytesAt(pointer.u32At(0), name.size() + 1);
        // Compared as unsigned bytes, the name's end as a NUL: the order the linker sorted by.
        int order = 0;
        for (std::size_t i = 0; i <= name.size() && order == 0; ++i) {
            const int have = entry.holds(i, 1) ? entry.u8At(i) : 0;
            const int want = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
            order = have - want;
        }
        if (order == 0) return true;
        if (order < 0) low = mid + 1;
        else high = mid;
    }
    return false;
}

namespace {

// Resource directories (PE format documentation, ".rsrc Section"): 16-byte header with the
// named and id entry counts at 12 and 14, then 8-byte entries; offsets are relative to the
// root, their high bit marks a subdirectory (in the second dword) or a name (in the first).
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kMaxEntries = 512;

struct ResourceEntry {
    std::uint32_t name;
    std::uint32_t target;
};

// The tree, read where it is walked: offsets relative to the root's RVA.
struct ResourceTree {
    const pe::LoaderView& pe;
    std::uint64_t rootRva;

    ByteView at(std::uint64_t offset, std::uint64_t count) const { return pe.bytesAt(rootRva + offset, count); }

    template <typename Visit>
    void forEachEntry(std::uint64_t directory, Visit visit) const {
        const ByteView header = at(directory, 16);
        const std::uint32_t count = std::min<std::uint32_t>(std::uint32_t{header.u16At(12)} + header.u16At(14), kMaxEntries);
        const ByteView entries = at(directory + 16, 8ull * count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!entries.holds(8ull * i, 8)) return;
            if (!visit(ResourceEntry{entries.u32At(8ull * i), entries.u32At(8ull * i + 4)})) return;
        }
    }

    std::optional<std::uint32_t> subdirectory(std::uint64_t directory, std::uint32_t id) const {
        std::optional<std::uint32_t> found;
        forEachEntry(directory, [&](const ResourceEntry& e) {
            if (!(e.name & kHighBit) && e.name == id && (e.target & kHighBit)) {
                found = e.target & ~kHighBit;
                return false;
            }
            return true;
        });
        return found;
    }

    bool nameIs(std::uint32_t nameOffset, std::string_view ascii) const {
        const ByteView name = at(nameOffset & ~kHighBit, 2 + 2 * ascii.size());
        if (name.u16At(0) != ascii.size() || !name.holds(2, 2 * ascii.size())) return false;
        for (std::size_t i = 0; i < ascii.size(); ++i)
            if (name.u16At(2 + 2 * i) != static_cast<unsigned char>(ascii[i])) return false;
        return true;
    }

    // The data of the first language entry under a name/id directory entry.
    std::optional<ByteView> firstData(std::uint32_t target, std::uint64_t maxCount) const {
        if (!(target & kHighBit)) return std::nullopt;
        std::optional<ByteView> data;
        forEachEntry(target & ~kHighBit, [&](const ResourceEntry& e) {
            if (e.target & kHighBit) return false;
            const ByteView entry = at(e.target, 16);
            if (entry.holds(0, 16)) data = pe.bytesAt(entry.u32At(0), std::min<std::uint64_t>(entry.u32At(4), maxCount));
            return false;
        });
        return data;
    }
};

std::optional<ResourceTree> resourceTree(const pe::LoaderView& pe) {
    const DataDirectory dir = pe.directory(kResourceDirectory);
    if (dir.rva == 0) return std::nullopt;
    return ResourceTree{pe, dir.rva};
}

}  // namespace

std::optional<ByteView> FindResource(const pe::LoaderView& pe, std::uint32_t type, std::uint32_t id, std::uint64_t maxCount) {
    const auto tree = resourceTree(pe);
    if (!tree) return std::nullopt;
    const auto typeDir = tree->subdirectory(0, type);
    if (!typeDir) return std::nullopt;
    std::optional<ByteView> data;
    tree->forEachEntry(*typeDir, [&](const ResourceEntry& e) {
        if ((e.name & kHighBit) || e.name != id) return true;
        data = tree->firstData(e.target, maxCount);
        return false;
    });
    return data;
}

bool HasNamedResource(const pe::LoaderView& pe, std::uint32_t type, std::string_view name) {
    const auto tree = resourceTree(pe);
    if (!tree) return false;
    const auto typeDir = tree->subdirectory(0, type);
    if (!typeDir) return false;
    bool found = false;
    tree->forEachEntry(*typeDir, [&](const ResourceEntry& e) {
        found = (e.name & kHighBit) && tree->nameIs(e.name, name);
        return !found;
    });
    return found;
}

std::optional<ByteView> FindNamedResource(const pe::LoaderView& pe, std::uint32_t type, std::string_view name, std::uint64_t maxCount) {
    const auto tree = resourceTree(pe);
    if (!tree) return std::nullopt;
    const auto typeDir = tree->subdirectory(0, type);
    if (!typeDir) return std::nullopt;
    std::optional<ByteView> data;
    tree->forEachEntry(*typeDir, [&](const ResourceEntry& e) {
        if (!(e.name & kHighBit) || !tree->nameIs(e.name, name)) return true;
        data = tree->firstData(e.target, maxCount);
        return false;
    });
    return data;
}

bool HasNamedResourceType(const pe::LoaderView& pe, std::string_view name) {
    const auto tree = resourceTree(pe);
    if (!tree) return false;
    bool found = false;
    tree->forEachEntry(0, [&](const ResourceEntry& e) {
        found = (e.name & kHighBit) && tree->nameIs(e.name, name);
        return !found;
    });
    return found;
}

}  // namespace tessaly::identify
