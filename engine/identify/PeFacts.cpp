#include "PeFacts.h"

#include <algorithm>
#include <cstring>

namespace tessaly::identify {

namespace {

// Offsets of the PE/COFF layout (Microsoft's PE format documentation).
constexpr std::uint64_t kFileHeader = 4;        // behind "PE\0\0"
constexpr std::uint64_t kOptionalHeader = 24;
constexpr std::uint64_t kSectionHeaderSize = 40;
// The loader gives up beyond this many sections; a hostile count must not cost more.
constexpr std::uint16_t kMaxSections = 96;

}  // namespace

std::optional<PeFacts> ReadPeFacts(ByteView file) {
    if (!StartsWith(file, 0, "MZ")) return std::nullopt;
    const auto eLfanew = file.tryU32(0x3C);
    if (!eLfanew || !StartsWith(file, *eLfanew, std::string_view("PE\0\0", 4))) return std::nullopt;
    PeFacts pe;
    pe.file = file;
    pe.eLfanew = *eLfanew;
    const std::uint64_t fh = std::uint64_t{*eLfanew} + kFileHeader;
    pe.machine = file.u16At(fh);
    const std::uint16_t sectionCount = file.u16At(fh + 2);
    pe.timestamp = file.u32At(fh + 4);
    const std::uint16_t optionalSize = file.u16At(fh + 16);
    pe.characteristics = file.u16At(fh + 18);

    const std::uint64_t oh = std::uint64_t{*eLfanew} + kOptionalHeader;
    pe.pe32Plus = file.u16At(oh) == 0x20B;
    pe.linkerMajor = file.u8At(oh + 2);
    pe.linkerMinor = file.u8At(oh + 3);
    pe.entryPoint = file.u32At(oh + 16);
    pe.imageBase = pe.pe32Plus ? (std::uint64_t{file.u32At(oh + 28)} << 32 | file.u32At(oh + 24)) : file.u32At(oh + 28);
    pe.sizeOfHeaders = file.u32At(oh + 60);
    pe.subsystem = file.u16At(oh + 68);
    const std::uint32_t rvaCount = file.u32At(oh + (pe.pe32Plus ? 108 : 92));
    const std::uint64_t dirs = oh + (pe.pe32Plus ? 112 : 96);
    pe.directories.resize(16);
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(rvaCount, 16); ++i) {
        // A directory the optional header does not cover is not there.
        if ((i + 1) * 8 + (dirs - oh) > optionalSize) break;
        pe.directories[i] = {file.u32At(dirs + 8 * i), file.u32At(dirs + 8 * i + 4)};
    }

    // The loader finds the section table behind the optional header of the size the file header names.
    const std::uint64_t table = oh + optionalSize;
    for (std::uint16_t i = 0; i < std::min(sectionCount, kMaxSections); ++i) {
        const std::uint64_t at = table + kSectionHeaderSize * i;
        if (!file.holds(at, kSectionHeaderSize)) break;
        SectionFacts s;
        const ByteView name = file.sub(at, 8);
        for (const std::uint8_t c : name.span()) {
            if (c == 0) break;
            s.name.push_back(static_cast<char>(c));
        }
        s.virtualSize = file.u32At(at + 8);
        s.virtualAddress = file.u32At(at + 12);
        s.rawSize = file.u32At(at + 16);
        s.rawPointer = file.u32At(at + 20);
        s.characteristics = file.u32At(at + 36);
        pe.sections.push_back(std::move(s));
    }
    return pe;
}

const SectionFacts* PeFacts::sectionOf(std::uint64_t rva) const {
    for (const SectionFacts& s : sections) {
        const std::uint64_t span = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < span) return &s;
    }
    return nullptr;
}

std::optional<std::uint64_t> PeFacts::offsetOf(std::uint64_t rva) const {
    if (const SectionFacts* s = sectionOf(rva)) {
        const std::uint64_t delta = rva - s->virtualAddress;
        if (delta >= s->rawSize) return std::nullopt;  // in the zero-filled tail
        return std::uint64_t{s->rawPointer} + delta;
    }
    if (rva < sizeOfHeaders) return rva;
    return std::nullopt;
}

ByteView PeFacts::bytesAt(std::uint64_t rva, std::uint64_t maxCount) const {
    const auto offset = offsetOf(rva);
    if (!offset) return {};
    std::uint64_t limit = maxCount;
    if (const SectionFacts* s = sectionOf(rva)) limit = std::min<std::uint64_t>(limit, s->rawSize - (rva - s->virtualAddress));
    return file.sub(*offset, limit);
}

const SectionFacts* PeFacts::section(std::string_view name) const {
    for (const SectionFacts& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

ByteView PeFacts::rawBytes(const SectionFacts& s) const { return file.sub(s.rawPointer, s.rawSize); }

std::uint64_t PeFacts::rawEnd() const {
    std::uint64_t end = 0;
    for (const SectionFacts& s : sections)
        if (s.rawSize > 0) end = std::max(end, std::uint64_t{s.rawPointer} + s.rawSize);
    return end;
}

std::optional<std::uint64_t> Find(ByteView hay, std::string_view needle, std::uint64_t from) {
    if (needle.empty() || from >= hay.size()) return std::nullopt;
    const auto bytes = hay.span();
    const void* hit = ::memmem(bytes.data() + from, bytes.size() - from, needle.data(), needle.size());
    if (!hit) return std::nullopt;
    return static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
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

std::vector<std::string> ImportedDllNames(const PeFacts& pe, std::size_t maxCount) {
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

template <typename Visit>
void forEachEntry(ByteView root, std::uint64_t directory, Visit visit) {
    const std::uint32_t count = std::min<std::uint32_t>(
        std::uint32_t{root.u16At(directory + 12)} + root.u16At(directory + 14), kMaxEntries);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = directory + 16 + 8ull * i;
        if (!root.holds(at, 8)) return;
        if (!visit(ResourceEntry{root.u32At(at), root.u32At(at + 4)})) return;
    }
}

std::optional<std::uint32_t> subdirectory(ByteView root, std::uint64_t directory, std::uint32_t id) {
    std::optional<std::uint32_t> found;
    forEachEntry(root, directory, [&](const ResourceEntry& e) {
        if (!(e.name & kHighBit) && e.name == id && (e.target & kHighBit)) {
            found = e.target & ~kHighBit;
            return false;
        }
        return true;
    });
    return found;
}

bool nameIs(ByteView root, std::uint32_t nameOffset, std::string_view ascii) {
    const std::uint64_t at = nameOffset & ~kHighBit;
    if (root.u16At(at) != ascii.size() || !root.holds(at + 2, 2 * ascii.size())) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i)
        if (root.u16At(at + 2 + 2 * i) != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

ByteView resourceRoot(const PeFacts& pe) {
    const DataDirectory dir = pe.directory(kResourceDirectory);
    if (dir.rva == 0) return {};
    return pe.bytesAt(dir.rva, UINT32_MAX);
}

// The data of the first language entry under a name/id directory entry.
std::optional<ByteView> firstData(const PeFacts& pe, ByteView root, std::uint32_t target) {
    if (!(target & kHighBit)) return std::nullopt;
    std::optional<ByteView> data;
    forEachEntry(root, target & ~kHighBit, [&](const ResourceEntry& e) {
        if (e.target & kHighBit) return false;
        const std::uint32_t rva = root.u32At(e.target);
        const std::uint32_t size = root.u32At(e.target + 4);
        if (root.holds(e.target, 16)) data = pe.bytesAt(rva, size);
        return false;
    });
    return data;
}

}  // namespace

std::optional<ByteView> FindResource(const PeFacts& pe, std::uint32_t type, std::uint32_t id) {
    const ByteView root = resourceRoot(pe);
    const auto typeDir = subdirectory(root, 0, type);
    if (!typeDir) return std::nullopt;
    std::optional<ByteView> data;
    forEachEntry(root, *typeDir, [&](const ResourceEntry& e) {
        if ((e.name & kHighBit) || e.name != id) return true;
        data = firstData(pe, root, e.target);
        return false;
    });
    return data;
}

bool HasNamedResource(const PeFacts& pe, std::uint32_t type, std::string_view name) {
    const ByteView root = resourceRoot(pe);
    const auto typeDir = subdirectory(root, 0, type);
    if (!typeDir) return false;
    bool found = false;
    forEachEntry(root, *typeDir, [&](const ResourceEntry& e) {
        found = (e.name & kHighBit) && nameIs(root, e.name, name);
        return !found;
    });
    return found;
}

}  // namespace tessaly::identify
