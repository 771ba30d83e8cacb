#include "PeHeader.h"

#include <algorithm>

#include "HexText.h"

namespace tessaly {

namespace {

constexpr std::uint16_t kDosMagic = 0x5A4D;     // "MZ"
constexpr std::uint32_t kPeSignature = 0x4550;  // "PE\0\0"
constexpr std::uint16_t kDllBit = 0x2000;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string sectionName(ByteView header) {
    std::string name;
    for (std::uint64_t i = 0; i < 8; ++i) {
        const std::uint8_t c = header.u8At(i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    return name;
}

struct SectionHeaders {
    ByteView headers;  // from the table's start to the end of the file
    std::uint16_t count = 0;
};

// The section table of a mapped file; empty when the DOS or PE signature is missing.
std::optional<SectionHeaders> sectionHeadersOf(ByteView file) {
    if (file.u16At(0) != kDosMagic) return std::nullopt;
    const std::uint32_t eLfanew = file.u32At(0x3C);
    if (file.tryU32(eLfanew) != kPeSignature) return std::nullopt;
    const std::uint64_t table =
        SectionTableOffset(eLfanew, file.u16At(eLfanew + 24), file.u16At(eLfanew + 20));
    return SectionHeaders{file.sub(table, UINT64_MAX), file.u16At(eLfanew + 6)};
}

// Visits the headers in table order, stopping at the first one the file does not hold in full.
template <typename Visit>
SectionTableStatus forEachSectionHeader(ByteView file, Visit&& visit) {
    const auto table = sectionHeadersOf(file);
    if (!table) return SectionTableStatus::NotPe;
    for (std::uint64_t i = 0; i < table->count; ++i) {
        const std::uint64_t at = i * kSectionHeaderSize;
        if (!table->headers.holds(at, kSectionHeaderSize)) break;
        if (!visit(table->headers.sub(at, kSectionHeaderSize))) break;
    }
    return SectionTableStatus::Ok;
}

SectionRow sectionRow(ByteView header) {
    SectionRow row;
    row.name = sectionName(header);
    row.virtualSize = header.u32At(8);
    row.virtualAddress = header.u32At(12);
    row.sizeOfRawData = header.u32At(16);
    row.pointerToRawData = header.u32At(20);
    row.characteristics = header.u32At(36);
    return row;
}

}  // namespace

const char* KindText(ImageKind kind) {
    switch (kind) {
        case ImageKind::Dll: return "dll";
        case ImageKind::Exe: return "exe";
        case ImageKind::NotPe: break;
    }
    return "";
}

std::array<PeHeaderSummary::Field, 16> PeHeaderSummary::fields() const {
    return {{{"EPEdit", Hex8(addressOfEntryPoint)},
             {"IBEdit", Hex8(imageBase)},
             {"SIEdit", Hex8(sizeOfImage)},
             {"BCEdit", Hex8(baseOfCode)},
             {"BDEdit", Hex8(baseOfData)},
             {"SAEdit", Hex8(sectionAlignment)},
             {"FAEdit", Hex8(fileAlignment)},
             {"MagicEdit", Hex4(magic)},
             {"SubEdit", Hex4(subsystem)},
             {"NSEdit", Hex4(numberOfSections)},
             {"TSEdit", Hex8(timeDateStamp)},
             {"SHEdit", Hex8(sizeOfHeaders)},
             {"CharEdit", Hex4(characteristics)},
             {"CSEdit", Hex8(checkSum)},
             {"SOHEdit", Hex4(sizeOfOptionalHeader)},
             {"NRSEdit", Hex8(numberOfRvaAndSizes)}}};
}

std::array<std::string, 5> SectionRow::hexTexts() const {
    return {Hex8(virtualAddress), Hex8(virtualSize), Hex8(pointerToRawData), Hex8(sizeOfRawData),
            Hex8(characteristics)};
}

std::uint64_t SectionTableOffset(std::uint32_t eLfanew, std::uint16_t magic,
                                 std::uint16_t sizeOfOptionalHeader) {
    if (magic == kPe32PlusMagic) return std::uint64_t{eLfanew} + 24 + sizeOfOptionalHeader;
    return std::uint64_t{eLfanew} + kNtHeadersSize;
}

std::int32_t ELfanew(ByteView dosHeader) { return static_cast<std::int32_t>(dosHeader.u32At(60)); }

PeCheck CheckPeHeaders(ByteView dosHeader, ByteView ntHeaders) {
    PeCheck check;
    if (dosHeader.u16At(0) != kDosMagic || ELfanew(dosHeader) < 0) return check;
    if (ntHeaders.u32At(0) != kPeSignature) return check;
    PeHeaderSummary s;
    s.numberOfSections = ntHeaders.u16At(6);
    s.timeDateStamp = ntHeaders.u32At(8);
    s.sizeOfOptionalHeader = ntHeaders.u16At(20);
    s.characteristics = ntHeaders.u16At(22);
    s.magic = ntHeaders.u16At(24);
    s.addressOfEntryPoint = ntHeaders.u32At(40);
    s.baseOfCode = ntHeaders.u32At(44);
    s.baseOfData = ntHeaders.u32At(48);
    s.imageBase = ntHeaders.u32At(52);
    s.sectionAlignment = ntHeaders.u32At(56);
    s.fileAlignment = ntHeaders.u32At(60);
    s.sizeOfImage = ntHeaders.u32At(80);
    s.sizeOfHeaders = ntHeaders.u32At(84);
    s.checkSum = ntHeaders.u32At(88);
    s.subsystem = ntHeaders.u16At(92);
    s.numberOfRvaAndSizes = ntHeaders.u32At(116);
    check.kind = (s.characteristics & kDllBit) == kDllBit ? ImageKind::Dll : ImageKind::Exe;
    check.header = s;
    return check;
}

EntryLocation LocateEntryPointInHeaders(ByteView ntHeaders, ByteView sectionTable) {
    EntryLocation loc;
    loc.entryPoint = ntHeaders.u32At(40);
    const std::uint16_t count = ntHeaders.u16At(6);
    // Section starts only, in table order: the first section starting above the entry point
    // ends the scan and the one before it holds it.
    std::optional<std::uint64_t> holder;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t va = sectionTable.u32At(i * kSectionHeaderSize + 12);
        if (static_cast<std::int32_t>(va - loc.entryPoint) > 0) break;
        holder = i;
    }
    if (holder) {
        const std::uint64_t at = *holder * kSectionHeaderSize;
        loc.fileOffset = loc.entryPoint - sectionTable.u32At(at + 12) + sectionTable.u32At(at + 20);
        loc.section = static_cast<std::uint16_t>(*holder);
    } else {
        // No section holds it: the headers map one to one.
        loc.fileOffset = loc.entryPoint;
    }
    loc.entryText = Hex8(loc.entryPoint);
    loc.offsetText = Hex8(loc.fileOffset);
    return loc;
}

PeCheck CheckPeImage(const std::string& path) {
    PeCheck check;
    {
        const auto file = InspectedFile::open(path);
        if (!file) return check;
        const auto dos = file->readAt(0, kDosHeaderSize);
        const std::int32_t eLfanew = ELfanew(ByteView(dos));
        if (eLfanew < 0) return check;
        const auto nt = file->readAt(static_cast<std::uint64_t>(eLfanew), kNtHeadersSize);
        check = CheckPeHeaders(ByteView(dos), ByteView(nt));
    }
    if (check.kind != ImageKind::NotPe) check.hasEcodeSection = FindSectionByName(path, ".ecode");
    return check;
}

std::optional<EntryLocation> LocateEntryPoint(const std::string& path) {
    const auto file = InspectedFile::open(path);
    if (!file) return std::nullopt;
    const auto dos = file->readAt(0, kDosHeaderSize);
    const std::int32_t eLfanew = ELfanew(ByteView(dos));
    if (eLfanew < 0) return std::nullopt;
    const auto nt = file->readAt(static_cast<std::uint64_t>(eLfanew), kNtHeadersSize);
    const ByteView ntView(nt);
    const std::uint64_t table = SectionTableOffset(static_cast<std::uint32_t>(eLfanew), ntView.u16At(24),
                                                   ntView.u16At(20));
    // Headers the file does not hold read as zero; only what it holds is fetched.
    const auto sections = file->readAvailable(table, std::size_t{ntView.u16At(6)} * kSectionHeaderSize);
    return LocateEntryPointInHeaders(ntView, ByteView(sections));
}

bool SectionTableHasName(ByteView sectionTable, std::uint16_t count, const std::string& name) {
    const std::string wanted = upperAscii(name);
    if (wanted.size() > 8) return false;  // a section name holds at most eight bytes
    const auto bytes = sectionTable.span();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * kSectionHeaderSize;
        if (!sectionTable.holds(at, kSectionHeaderSize)) break;
        // The name runs to the first zero byte, at most eight bytes; compared without allocating.
        std::size_t length = 0;
        while (length < 8 && bytes[at + length] != 0) ++length;
        if (length != wanted.size()) continue;
        bool equal = true;
        for (std::size_t k = 0; k < length && equal; ++k) {
            char c = static_cast<char>(bytes[at + k]);
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            equal = c == wanted[k];
        }
        if (equal) return true;
    }
    return false;
}

bool FindSectionByNameIn(ByteView file, const std::string& name) {
    const auto table = sectionHeadersOf(file);
    return table && SectionTableHasName(table->headers, table->count, name);
}

SectionTable ReadSectionTableIn(ByteView file) {
    SectionTable table;
    table.status = forEachSectionHeader(file, [&](ByteView header) {
        table.rows.push_back(sectionRow(header));
        return true;
    });
    return table;
}

SectionFlagsLookup FindSectionFlagsIn(ByteView file, const std::string& name) {
    SectionFlagsLookup lookup;
    lookup.status = forEachSectionHeader(file, [&](ByteView header) {
        if (sectionName(header) == name) lookup.flags = header.u32At(36);
        return true;
    });
    return lookup;
}

namespace {
// Opens and maps path, then runs work on its bytes; the mapping and the file are released on
// every path out.
template <typename Result, typename Work>
Result withMappedFile(const std::string& path, Result cannotOpen, Result cannotMap, Work&& work) {
    const auto file = InspectedFile::open(path);
    if (!file) return cannotOpen;
    const auto view = FileView::map(*file);
    if (!view) return cannotMap;
    return work(view->bytes());
}
}  // namespace

bool FindSectionByName(const std::string& path, const std::string& name) {
    return withMappedFile(path, false, false, [&](ByteView bytes) { return FindSectionByNameIn(bytes, name); });
}

SectionTable ReadSectionTable(const std::string& path) {
    return withMappedFile(path, SectionTable{SectionTableStatus::CannotOpen, {}},
                          SectionTable{SectionTableStatus::CannotMap, {}},
                          [](ByteView bytes) { return ReadSectionTableIn(bytes); });
}

SectionFlagsLookup FindSectionFlags(const std::string& path, const std::string& name) {
    return withMappedFile(path, SectionFlagsLookup{SectionTableStatus::CannotOpen, {}},
                          SectionFlagsLookup{SectionTableStatus::CannotMap, {}},
                          [&](ByteView bytes) { return FindSectionFlagsIn(bytes, name); });
}

}  // namespace tessaly
