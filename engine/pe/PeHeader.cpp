#include "pe/PeHeader.h"

#include "io/BoundedRead.h"
#include "base/HexText.h"

namespace tessaly {

namespace {

namespace opt = pe::optional_header;

// The section table of a mapped file, by the header reader's rule; empty when the DOS or PE
// signature is missing.
struct SectionHeaders {
    ByteView headers;  // from the table's start to the end of the file
    std::uint16_t count = 0;
};
std::optional<SectionHeaders> sectionHeadersOf(ByteView file) {
    if (file.u16At(0) != pe::kDosMagic) return std::nullopt;
    const std::uint32_t eLfanew = file.u32At(pe::kELfanewAt);
    if (file.tryU32(eLfanew) != pe::kPeSignature) return std::nullopt;
    const std::uint64_t table = pe::HeaderReaderSectionTable(
        eLfanew, file.u16At(eLfanew + pe::NtOptionalField(opt::kMagicAt)), file.u16At(eLfanew + pe::kSizeOfOptionalHeaderAt));
    return SectionHeaders{file.sub(table, UINT64_MAX), file.u16At(eLfanew + pe::kNumberOfSectionsAt)};
}

// Visits the headers in table order, stopping at the first one the file does not hold in full.
template <typename Visit>
SectionTableStatus forEachSectionHeader(ByteView file, Visit&& visit) {
    const auto table = sectionHeadersOf(file);
    if (!table) return SectionTableStatus::NotPe;
    pe::WalkSectionTable(table->headers, table->count, pe::WalkEnd::AtCutHeader,
                         [&](std::uint64_t, pe::SectionHeader header) { return visit(header); });
    return SectionTableStatus::Ok;
}

}  // namespace

SectionRow SectionRowOf(const pe::SectionHeader& header) {
    SectionRow row;
    row.name = std::string(header.name());
    row.virtualSize = header.virtualSize();
    row.virtualAddress = header.virtualAddress();
    row.sizeOfRawData = header.sizeOfRawData();
    row.pointerToRawData = header.pointerToRawData();
    row.characteristics = header.characteristics();
    return row;
}

const char* KindText(ImageKind kind) {
    switch (kind) {
        case ImageKind::Dll: return "dll";
        case ImageKind::Exe: return "exe";
        case ImageKind::NotPe: break;
    }
    return "";
}

std::array<PeHeaderSummary::Field, 16> PeHeaderSummary::fields() const {
    return {{{"AddressOfEntryPoint", Hex8(addressOfEntryPoint)},
             {"ImageBase", Hex8(imageBase)},
             {"SizeOfImage", Hex8(sizeOfImage)},
             {"BaseOfCode", Hex8(baseOfCode)},
             {"BaseOfData", Hex8(baseOfData)},
             {"SectionAlignment", Hex8(sectionAlignment)},
             {"FileAlignment", Hex8(fileAlignment)},
             {"Magic", Hex4(magic)},
             {"Subsystem", Hex4(subsystem)},
             {"NumberOfSections", Hex4(numberOfSections)},
             {"TimeDateStamp", Hex8(timeDateStamp)},
             {"SizeOfHeaders", Hex8(sizeOfHeaders)},
             {"Characteristics", Hex4(characteristics)},
             {"CheckSum", Hex8(checkSum)},
             {"SizeOfOptionalHeader", Hex4(sizeOfOptionalHeader)},
             {"NumberOfRvaAndSizes", Hex8(numberOfRvaAndSizes)}}};
}

std::array<std::string, 5> SectionRow::hexTexts() const {
    return {Hex8(virtualAddress), Hex8(virtualSize), Hex8(pointerToRawData), Hex8(sizeOfRawData),
            Hex8(characteristics)};
}

std::uint64_t SectionTableOffset(std::uint32_t eLfanew, std::uint16_t magic, std::uint16_t sizeOfOptionalHeader) {
    return pe::HeaderReaderSectionTable(eLfanew, magic, sizeOfOptionalHeader);
}

std::int32_t ELfanew(ByteView dosHeader) { return static_cast<std::int32_t>(dosHeader.u32At(pe::kELfanewAt)); }

PeCheck CheckPeHeaders(ByteView dosHeader, ByteView ntHeaders) {
    PeCheck check;
    if (dosHeader.u16At(0) != pe::kDosMagic || ELfanew(dosHeader) < 0) return check;
    if (ntHeaders.u32At(0) != pe::kPeSignature) return check;
    const auto optional = [&](std::uint64_t at) { return pe::NtOptionalField(at); };
    PeHeaderSummary s;
    s.numberOfSections = ntHeaders.u16At(pe::kNumberOfSectionsAt);
    s.timeDateStamp = ntHeaders.u32At(pe::kTimeDateStampAt);
    s.sizeOfOptionalHeader = ntHeaders.u16At(pe::kSizeOfOptionalHeaderAt);
    s.characteristics = ntHeaders.u16At(pe::kCharacteristicsAt);
    s.magic = ntHeaders.u16At(optional(opt::kMagicAt));
    s.addressOfEntryPoint = ntHeaders.u32At(optional(opt::kAddressOfEntryPointAt));
    s.baseOfCode = ntHeaders.u32At(optional(opt::kBaseOfCodeAt));
    s.baseOfData = ntHeaders.u32At(optional(opt::kBaseOfDataAt));
    s.imageBase = ntHeaders.u32At(optional(opt::kImageBaseAt));
    s.sectionAlignment = ntHeaders.u32At(optional(opt::kSectionAlignmentAt));
    s.fileAlignment = ntHeaders.u32At(optional(opt::kFileAlignmentAt));
    s.sizeOfImage = ntHeaders.u32At(optional(opt::kSizeOfImageAt));
    s.sizeOfHeaders = ntHeaders.u32At(optional(opt::kSizeOfHeadersAt));
    s.checkSum = ntHeaders.u32At(optional(opt::kCheckSumAt));
    s.subsystem = ntHeaders.u16At(optional(opt::kSubsystemAt));
    s.numberOfRvaAndSizes = ntHeaders.u32At(optional(opt::kPe32NumberOfRvaAndSizesAt));
    check.kind = (s.characteristics & pe::kDllCharacteristic) == pe::kDllCharacteristic ? ImageKind::Dll : ImageKind::Exe;
    check.header = s;
    return check;
}

std::uint64_t SectionTableOffsetIn(std::uint32_t eLfanew, ByteView ntHeaders) {
    return pe::HeaderReaderSectionTable(eLfanew, ntHeaders.u16At(pe::NtOptionalField(opt::kMagicAt)),
                                        ntHeaders.u16At(pe::kSizeOfOptionalHeaderAt));
}

std::uint16_t SectionCountIn(ByteView ntHeaders) { return ntHeaders.u16At(pe::kNumberOfSectionsAt); }

EntryLocation LocateEntryPointInHeaders(ByteView ntHeaders, ByteView sectionTable) {
    EntryLocation loc;
    loc.entryPoint = ntHeaders.u32At(pe::NtOptionalField(opt::kAddressOfEntryPointAt));
    const auto holder = pe::FindEntryHolder(sectionTable, SectionCountIn(ntHeaders), loc.entryPoint);
    // No section holds it: the headers map one to one.
    loc.fileOffset = holder ? loc.entryPoint - holder->header.virtualAddress() + holder->header.pointerToRawData()
                            : loc.entryPoint;
    if (holder) loc.section = holder->row;
    loc.entryText = Hex8(loc.entryPoint);
    loc.offsetText = Hex8(loc.fileOffset);
    return loc;
}

bool SectionTableHasName(ByteView sectionTable, std::uint16_t count, const std::string& name) {
    const std::string wanted = AsciiUpper(name);
    if (wanted.size() > pe::section::kNameSize) return false;
    bool found = false;
    pe::WalkSectionTable(sectionTable, count, pe::WalkEnd::AtCutHeader, [&](std::uint64_t, pe::SectionHeader header) {
        const std::string_view candidate = header.name();
        if (candidate.size() != wanted.size()) return true;
        found = true;
        for (std::size_t k = 0; k < candidate.size() && found; ++k) found = AsciiUpper(candidate[k]) == wanted[k];
        return !found;
    });
    return found;
}

bool FindSectionByNameIn(ByteView file, const std::string& name) {
    const auto table = sectionHeadersOf(file);
    return table && SectionTableHasName(table->headers, table->count, name);
}

SectionTable ReadSectionTableIn(ByteView file) {
    SectionTable table;
    table.status = forEachSectionHeader(file, [&](const pe::SectionHeader& header) {
        table.rows.push_back(SectionRowOf(header));
        return true;
    });
    return table;
}

SectionFlagsLookup FindSectionFlagsIn(ByteView file, const std::string& name) {
    SectionFlagsLookup lookup;
    lookup.status = forEachSectionHeader(file, [&](const pe::SectionHeader& header) {
        if (header.name() == name) lookup.flags = header.characteristics();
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
