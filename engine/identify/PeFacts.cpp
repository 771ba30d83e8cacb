#include "PeFacts.h"

#include <algorithm>
#include <cstring>

#include "PeLayout.h"

namespace tessaly::identify {

namespace {

// The loader gives up beyond this many sections; a hostile count must not cost more.
constexpr std::uint16_t kMaxSections = 96;

}  // namespace

std::optional<PeFacts> ReadPeFacts(const ByteSource& source) {
    namespace opt = pe::optional_header;
    const ByteView dos = source.read(0, pe::kDosHeaderSize);
    if (dos.u16At(0) != pe::kDosMagic) return std::nullopt;
    const auto eLfanew = dos.tryU32(pe::kELfanewAt);
    if (!eLfanew) return std::nullopt;
    const ByteView fileHeader = source.read(*eLfanew, pe::kOptionalHeaderAt);
    if (!fileHeader.holds(0, 4) || fileHeader.u32At(0) != pe::kPeSignature) return std::nullopt;
    PeFacts pe;
    pe.source = &source;
    pe.fileSize = source.size();
    pe.eLfanew = *eLfanew;
    pe.machine = fileHeader.u16At(pe::kMachineAt);
    const std::uint16_t sectionCount = std::min(fileHeader.u16At(pe::kNumberOfSectionsAt), kMaxSections);
    pe.timestamp = fileHeader.u32At(pe::kTimeDateStampAt);
    const std::uint16_t optionalSize = fileHeader.u16At(pe::kSizeOfOptionalHeaderAt);
    pe.characteristics = fileHeader.u16At(pe::kCharacteristicsAt);

    // The headers from "PE\0\0" to the end of the section table, offsets relative to e_lfanew.
    const ByteView nt =
        source.read(*eLfanew, pe::kOptionalHeaderAt + optionalSize + pe::section::kHeaderSize * sectionCount);
    // Not clipped to SizeOfOptionalHeader: a field a short optional header leaves out reads what
    // follows it (zero past the read), as the detectors always have.
    const ByteView optional = nt.sub(pe::kOptionalHeaderAt, nt.size());
    pe.pe32Plus = optional.u16At(opt::kMagicAt) == opt::kPe32PlusMagic;
    pe.linkerMajor = optional.u8At(opt::kMajorLinkerVersionAt);
    pe.linkerMinor = optional.u8At(opt::kMinorLinkerVersionAt);
    pe.entryPoint = optional.u32At(opt::kAddressOfEntryPointAt);
    pe.imageBase = pe.pe32Plus ? (std::uint64_t{optional.u32At(opt::kPe32PlusImageBaseAt + 4)} << 32 |
                                  optional.u32At(opt::kPe32PlusImageBaseAt))
                               : optional.u32At(opt::kImageBaseAt);
    pe.sizeOfHeaders = optional.u32At(opt::kSizeOfHeadersAt);
    pe.subsystem = optional.u16At(opt::kSubsystemAt);
    const std::uint32_t rvaCount =
        optional.u32At(pe.pe32Plus ? opt::kPe32PlusNumberOfRvaAndSizesAt : opt::kPe32NumberOfRvaAndSizesAt);
    const std::uint64_t dirs = pe.pe32Plus ? opt::kPe32PlusDataDirectoriesAt : opt::kPe32DataDirectoriesAt;
    pe.directories.resize(16);
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(rvaCount, 16); ++i) {
        const std::uint64_t at = dirs + opt::kDataDirectorySize * i;
        // A directory the optional header does not cover is not there.
        if (at + opt::kDataDirectorySize > optionalSize) break;
        pe.directories[i] = {optional.u32At(at), optional.u32At(at + 4)};
    }

    // The loader finds the section table behind the optional header of the size the file header names.
    const ByteView table = nt.sub(pe::LoaderSectionTable(0, optionalSize), nt.size());
    pe::WalkSectionTable(table, sectionCount, pe::WalkEnd::AtCutHeader, [&](std::uint64_t, pe::SectionHeader header) {
        pe.sections.push_back({std::string(header.name()), header.virtualAddress(), header.virtualSize(),
                               header.pointerToRawData(), header.sizeOfRawData(), header.characteristics()});
        return true;
    });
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
    return read(*offset, limit);
}

const SectionFacts* PeFacts::section(std::string_view name) const {
    for (const SectionFacts& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

ByteView PeFacts::rawBytes(const SectionFacts& s) const { return read(s.rawPointer, s.rawSize); }

std::uint64_t PeFacts::rawEnd() const {
    std::uint64_t end = 0;
    for (const SectionFacts& s : sections)
        if (s.rawSize > 0) end = std::max(end, std::uint64_t{s.rawPointer} + s.rawSize);
    return end;
}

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

// The tree, read where it is walked: offsets relative to the root's RVA.
struct ResourceTree {
    const PeFacts& pe;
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

std::optional<ResourceTree> resourceTree(const PeFacts& pe) {
    const DataDirectory dir = pe.directory(kResourceDirectory);
    if (dir.rva == 0) return std::nullopt;
    return ResourceTree{pe, dir.rva};
}

}  // namespace

std::optional<ByteView> FindResource(const PeFacts& pe, std::uint32_t type, std::uint32_t id, std::uint64_t maxCount) {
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

bool HasNamedResource(const PeFacts& pe, std::uint32_t type, std::string_view name) {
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

}  // namespace tessaly::identify
