// Where things are in a PE image: every offset and magic number the engine reads, named once,
// and the two places where this program's readers follow different rules on purpose.
// Layout facts from the PE/COFF format description (winnt.h names in the comments).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "io/ByteView.h"

namespace tessaly::pe {

// --- DOS header (IMAGE_DOS_HEADER), from the start of the file ---
inline constexpr std::uint16_t kDosMagic = 0x5A4D;  // e_magic "MZ"
inline constexpr std::uint64_t kDosHeaderSize = 64;
inline constexpr std::uint64_t kELfanewAt = 0x3C;  // e_lfanew: where the NT headers start

// --- NT headers (IMAGE_NT_HEADERS32), from e_lfanew ---
inline constexpr std::uint32_t kPeSignature = 0x4550;  // "PE\0\0"
// IMAGE_FILE_HEADER follows the four signature bytes.
inline constexpr std::uint64_t kMachineAt = 4;
inline constexpr std::uint64_t kNumberOfSectionsAt = 6;
inline constexpr std::uint64_t kTimeDateStampAt = 8;
inline constexpr std::uint64_t kSizeOfOptionalHeaderAt = 20;
inline constexpr std::uint64_t kCharacteristicsAt = 22;
inline constexpr std::uint16_t kDllCharacteristic = 0x2000;  // IMAGE_FILE_DLL
// IMAGE_OPTIONAL_HEADER, behind the signature and the 20-byte file header.
inline constexpr std::uint64_t kOptionalHeaderAt = 24;
// The PE32 NT headers with all sixteen data directories: 4 + 20 + 224 bytes.
inline constexpr std::uint64_t kNtHeadersSize = 248;

// Optional-header fields, from the optional header's start.
namespace optional_header {
inline constexpr std::uint64_t kMagicAt = 0;
inline constexpr std::uint16_t kPe32Magic = 0x10B;
inline constexpr std::uint16_t kPe32PlusMagic = 0x20B;
inline constexpr std::uint64_t kMajorLinkerVersionAt = 2;
inline constexpr std::uint64_t kMinorLinkerVersionAt = 3;
inline constexpr std::uint64_t kPe32PlusImageBaseAt = 24;  // 8 bytes; BaseOfData is gone
// The PE32 layout. The header reader shows these sixteen values of every image in this layout,
// PE32+ ones included (the fields from ImageBase on sit elsewhere there).
inline constexpr std::uint64_t kAddressOfEntryPointAt = 16;
inline constexpr std::uint64_t kBaseOfCodeAt = 20;
inline constexpr std::uint64_t kBaseOfDataAt = 24;
inline constexpr std::uint64_t kImageBaseAt = 28;
inline constexpr std::uint64_t kSectionAlignmentAt = 32;
inline constexpr std::uint64_t kFileAlignmentAt = 36;
inline constexpr std::uint64_t kSizeOfImageAt = 56;
inline constexpr std::uint64_t kSizeOfHeadersAt = 60;  // the same in PE32 and PE32+
inline constexpr std::uint64_t kCheckSumAt = 64;
inline constexpr std::uint64_t kSubsystemAt = 68;
inline constexpr std::uint64_t kDllCharacteristicsAt = 70;  // the same in PE32 and PE32+
// NumberOfRvaAndSizes and the data directories, by Magic.
inline constexpr std::uint64_t kPe32NumberOfRvaAndSizesAt = 92;
inline constexpr std::uint64_t kPe32DataDirectoriesAt = 96;
inline constexpr std::uint64_t kPe32PlusNumberOfRvaAndSizesAt = 108;
inline constexpr std::uint64_t kPe32PlusDataDirectoriesAt = 112;
inline constexpr std::uint64_t kExportDirectoryEntry = 0;  // IMAGE_DIRECTORY_ENTRY_EXPORT
inline constexpr std::uint64_t kDataDirectorySize = 8;     // RVA, size
}  // namespace optional_header

// --- Data directories (IMAGE_DIRECTORY_ENTRY_*): indexes into the optional header's table ---
enum DirectoryIndex : std::size_t {
    kExportDirectory = 0,
    kImportDirectory = 1,
    kResourceDirectory = 2,
    kSecurityDirectory = 4,  // the certificate table: its "RVA" is a file offset
    kBaseRelocDirectory = 5,
    kDebugDirectory = 6,
    kTlsDirectory = 9,
    kLoadConfigDirectory = 10,
    kDelayImportDirectory = 13,
    kComDescriptor = 14,
};

// From e_lfanew, for readers that hold the NT headers as one block.
constexpr std::uint64_t NtOptionalField(std::uint64_t optionalHeaderOffset) {
    return kOptionalHeaderAt + optionalHeaderOffset;
}

// Where a data directory's entry lies, from the optional header's start.
constexpr std::uint64_t DataDirectoryEntryAt(bool pe32Plus, std::size_t index) {
    return (pe32Plus ? optional_header::kPe32PlusDataDirectoriesAt : optional_header::kPe32DataDirectoriesAt) +
           optional_header::kDataDirectorySize * index;
}

// --- Load configuration (IMAGE_LOAD_CONFIG_DIRECTORY32 / 64) ---
// Offsets from Microsoft's PE format page ("The Load Configuration Structure") and winnt.h; the
// first of each pair is the PE32 layout, the second the PE32+ one (x64 and ARM64 alike).
namespace load_config {
struct Field {
    std::uint64_t pe32, pe32Plus;
    std::uint8_t pe32Width, pe32PlusWidth;  // pointer-sized fields grow to 8 bytes in PE32+
};
inline constexpr std::uint64_t kSizeAt = 0;  // the structure's own Size, 4 bytes in both
inline constexpr Field kSecurityCookie{60, 88, 4, 8};
inline constexpr Field kSEHandlerTable{64, 96, 4, 8};
inline constexpr Field kSEHandlerCount{68, 104, 4, 8};
inline constexpr Field kGuardCFCheckFunctionPointer{72, 112, 4, 8};
inline constexpr Field kGuardCFDispatchFunctionPointer{76, 120, 4, 8};
inline constexpr Field kGuardCFFunctionTable{80, 128, 4, 8};
inline constexpr Field kGuardCFFunctionCount{84, 136, 4, 8};
inline constexpr Field kGuardFlags{88, 144, 4, 4};
// More than any published revision holds (about 0x140 bytes in PE32+ today): a Size beyond it lies.
inline constexpr std::uint32_t kMaxPlausibleSize = 0x1000;
}  // namespace load_config

// --- Section header (IMAGE_SECTION_HEADER) ---
namespace section {
inline constexpr std::uint64_t kHeaderSize = 40;
inline constexpr std::uint64_t kNameSize = 8;  // zero-padded, no terminator at eight bytes
inline constexpr std::uint64_t kVirtualSizeAt = 8;
inline constexpr std::uint64_t kVirtualAddressAt = 12;
inline constexpr std::uint64_t kSizeOfRawDataAt = 16;
inline constexpr std::uint64_t kPointerToRawDataAt = 20;
inline constexpr std::uint64_t kCharacteristicsAt = 36;
}  // namespace section

// Section characteristics the readers test (IMAGE_SCN_*).
namespace section_flags {
inline constexpr std::uint32_t kCntCode = 0x00000020u;      // IMAGE_SCN_CNT_CODE
inline constexpr std::uint32_t kMemExecute = 0x20000000u;   // IMAGE_SCN_MEM_EXECUTE
}  // namespace section_flags

// --- Import descriptor (IMAGE_IMPORT_DESCRIPTOR): lookup table, stamp, forwarder chain, name, IAT ---
namespace import_descriptor {
inline constexpr std::uint64_t kSize = 20;
inline constexpr std::uint64_t kOriginalFirstThunkAt = 0, kTimeDateStampAt = 4, kForwarderChainAt = 8, kNameAt = 12,
                               kFirstThunkAt = 16;
}  // namespace import_descriptor

// --- Delay-load descriptor (IMAGE_DELAYLOAD_DESCRIPTOR) ---
namespace delay_descriptor {
inline constexpr std::uint64_t kSize = 32;
inline constexpr std::uint64_t kAttributesAt = 0, kNameAt = 4, kImportNameTableAt = 16;
inline constexpr std::uint32_t kRvaBased = 1;  // attribute bit 0: the fields hold RVAs, not addresses
}  // namespace delay_descriptor

// --- Debug directory entry (IMAGE_DEBUG_DIRECTORY) ---
namespace debug_entry {
inline constexpr std::uint64_t kSize = 28;
inline constexpr std::uint64_t kTimeDateStampAt = 4, kTypeAt = 12, kSizeOfDataAt = 16, kAddressOfRawDataAt = 20,
                               kPointerToRawDataAt = 24;
inline constexpr std::uint32_t kCodeViewType = 2;  // IMAGE_DEBUG_TYPE_CODEVIEW
}  // namespace debug_entry

// --- Certificate table entry (WIN_CERTIFICATE), in the file at the security directory's offset ---
namespace certificate {
inline constexpr std::uint64_t kHeaderSize = 8;  // dwLength, wRevision, wCertificateType
inline constexpr std::uint64_t kLengthAt = 0, kTypeAt = 6;
inline constexpr std::uint16_t kPkcsSignedData = 2;  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
inline constexpr std::uint64_t kAlignment = 8;       // entries start on eight-byte boundaries
}  // namespace certificate

// --- Resource type ids (RT_*, winuser.h) ---
namespace resource_type {
inline constexpr std::uint32_t kIcon = 3, kRcData = 10, kGroupIcon = 14, kVersion = 16, kManifest = 24;
}  // namespace resource_type

// --- Export directory (IMAGE_EXPORT_DIRECTORY) ---
namespace export_directory {
inline constexpr std::uint64_t kSize = 40;
inline constexpr std::uint64_t kBaseAt = 16;
inline constexpr std::uint64_t kNumberOfNamesAt = 24;
inline constexpr std::uint64_t kAddressOfFunctionsAt = 28;
inline constexpr std::uint64_t kAddressOfNamesAt = 32;
inline constexpr std::uint64_t kAddressOfNameOrdinalsAt = 36;
}  // namespace export_directory

// --- Where the section table starts: two rules, both kept on purpose ---
// The header reader (kind check, entry point, section list, name and flags lookups): at
// e_lfanew + 248, as if every optional header had the PE32 size, which is what the window has
// always shown; only a PE32+ image is mended to where the loader finds its table, since the
// fixed rule would land 16 bytes inside it.
constexpr std::uint64_t HeaderReaderSectionTable(std::uint32_t eLfanew, std::uint16_t magic,
                                                 std::uint16_t sizeOfOptionalHeader) {
    if (magic == optional_header::kPe32PlusMagic)
        return std::uint64_t{eLfanew} + kOptionalHeaderAt + sizeOfOptionalHeader;
    return std::uint64_t{eLfanew} + kNtHeadersSize;
}
// The export lister reads the image as the system's image-help library sees a mapping: always
// behind the optional header of the size the file header names.
constexpr std::uint64_t LoaderSectionTable(std::uint32_t eLfanew, std::uint16_t sizeOfOptionalHeader) {
    return std::uint64_t{eLfanew} + kOptionalHeaderAt + sizeOfOptionalHeader;
}

// One section header as bytes (clipped where the file ends; missing bytes read as zero).
class SectionHeader {
public:
    explicit SectionHeader(ByteView bytes) : bytes_(bytes) {}
    // The name's raw bytes up to the first zero, at most eight; allocation-free.
    std::string_view name() const {
        const auto bytes = bytes_.span();
        std::size_t length = 0;
        while (length < section::kNameSize && length < bytes.size() && bytes[length] != 0) ++length;
        return {reinterpret_cast<const char*>(bytes.data()), length};
    }
    std::uint32_t virtualSize() const { return bytes_.u32At(section::kVirtualSizeAt); }
    std::uint32_t virtualAddress() const { return bytes_.u32At(section::kVirtualAddressAt); }
    std::uint32_t sizeOfRawData() const { return bytes_.u32At(section::kSizeOfRawDataAt); }
    std::uint32_t pointerToRawData() const { return bytes_.u32At(section::kPointerToRawDataAt); }
    std::uint32_t characteristics() const { return bytes_.u32At(section::kCharacteristicsAt); }

private:
    ByteView bytes_;
};

// How a walk ends when the bytes run out before `count` headers.
enum class WalkEnd {
    AtCutHeader,  // stop before the first header the bytes do not hold in full
    ZeroFilled,   // visit all `count`; bytes past the end read as zero
};

// The one walk over a section table. table: the bytes from the table's start (to the end of the
// file, or fewer); visit(index, header) returns false to stop.
template <typename Visit>
void WalkSectionTable(ByteView table, std::uint64_t count, WalkEnd end, Visit&& visit) {
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = i * section::kHeaderSize;
        if (end == WalkEnd::AtCutHeader && !table.holds(at, section::kHeaderSize)) return;
        if (!visit(i, SectionHeader(table.sub(at, section::kHeaderSize)))) return;
    }
}

// --- From an RVA to a file offset: two rules, both kept on purpose ---
// The entry-point locator looks at section starts only, in table order: the first section that
// starts above rva ends the scan and the one before it holds rva (sizes play no part, so an
// entry point past a section's raw data still maps into it). No holder: headers map 1:1.
// Walks all `count` headers, zero-filled.
struct EntryHolder {
    std::uint16_t row;
    SectionHeader header;
};
inline std::optional<EntryHolder> FindEntryHolder(ByteView table, std::uint16_t count, std::uint32_t rva) {
    std::optional<EntryHolder> holder;
    WalkSectionTable(table, count, WalkEnd::ZeroFilled, [&](std::uint64_t row, SectionHeader header) {
        // A signed difference: a start more than 2 GiB above rva counts as below it.
        if (static_cast<std::int32_t>(header.virtualAddress() - rva) > 0) return false;
        holder = EntryHolder{static_cast<std::uint16_t>(row), header};
        return true;
    });
    return holder;
}
inline std::uint32_t EntryRvaToOffset(ByteView table, std::uint16_t count, std::uint32_t rva) {
    const auto holder = FindEntryHolder(table, count, rva);
    if (!holder) return rva;
    return rva - holder->header.virtualAddress() + holder->header.pointerToRawData();
}
// The export lister asks that a section's raw data cover rva: the first section in table order
// with VirtualAddress <= rva < VirtualAddress + SizeOfRawData. Stops at the first header the
// file does not hold in full; empty when no section covers rva.
inline std::optional<std::uint64_t> CoveredRvaToOffset(ByteView table, std::uint16_t count, std::uint32_t rva) {
    std::optional<std::uint64_t> offset;
    WalkSectionTable(table, count, WalkEnd::AtCutHeader, [&](std::uint64_t, SectionHeader header) {
        const std::uint32_t va = header.virtualAddress();
        if (va <= rva && std::uint64_t{rva} < std::uint64_t{va} + header.sizeOfRawData()) {
            offset = std::uint64_t{rva} - va + header.pointerToRawData();
            return false;
        }
        return true;
    });
    return offset;
}

}  // namespace tessaly::pe
