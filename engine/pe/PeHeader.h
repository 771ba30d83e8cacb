// Reading the headers of a PE image: the kind check, the sixteen summary values, the entry
// point's file offset and the section table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/ByteView.h"
#include "base/FixedTexts.h"
#include "pe/PeLayout.h"

namespace tessaly {

enum class ImageKind { NotPe, Dll, Exe };

// "dll" / "exe"; empty for NotPe.
const char* KindText(ImageKind kind);

// The sixteen header values of the details dialog, in dialog order.
struct PeHeaderSummary {
    std::uint32_t addressOfEntryPoint = 0;
    std::uint32_t imageBase = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t baseOfCode = 0;
    std::uint32_t baseOfData = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint16_t magic = 0;
    std::uint16_t subsystem = 0;
    std::uint16_t numberOfSections = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint16_t characteristics = 0;
    std::uint32_t checkSum = 0;
    std::uint16_t sizeOfOptionalHeader = 0;
    std::uint32_t numberOfRvaAndSizes = 0;

    struct Field {
        const char* name;  // the format's field name: "AddressOfEntryPoint" ... "NumberOfRvaAndSizes"
        std::string text;  // 8 or 4 upper-case hex digits
    };
    // The sixteen (field name, text) pairs in dialog order; front ends map the names to their
    // own keys and controls.
    std::array<Field, 16> fields() const;
};

struct PeCheck {
    ImageKind kind = ImageKind::NotPe;
    std::optional<PeHeaderSummary> header;  // present for Dll and Exe
    bool hasEcodeSection = false;
};

struct EntryLocation {
    std::uint32_t entryPoint = 0;
    std::uint32_t fileOffset = 0;
    std::string entryText;   // 8 hex digits
    std::string offsetText;  // 8 hex digits
    std::optional<std::uint16_t> section;  // the section table row holding the entry point
};

// One row of the section table as the section list shows it. name holds the raw 8-bit bytes.
struct SectionRow {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t characteristics = 0;

    // The five hexadecimal column texts after the name: VA, VS, raw pointer, raw size, flags.
    std::array<std::string, 5> hexTexts() const;
};

enum class SectionTableStatus { Ok, CannotOpen, CannotMap, NotPe };

struct SectionTable {
    SectionTableStatus status = SectionTableStatus::Ok;
    std::vector<SectionRow> rows;  // rows read before any stop
};

struct SectionFlagsLookup {
    SectionTableStatus status = SectionTableStatus::Ok;
    std::optional<std::uint32_t> flags;  // characteristics of the last equal name
};

// Where the header reader finds the section table (pe::HeaderReaderSectionTable).
std::uint64_t SectionTableOffset(std::uint32_t eLfanew, std::uint16_t magic,
                                 std::uint16_t sizeOfOptionalHeader);

// One header's row.
SectionRow SectionRowOf(const pe::SectionHeader& header);

// --- the dialogs' reads over a path: each opens the file itself and releases it before returning ---
SectionTable ReadSectionTable(const std::string& path);
SectionFlagsLookup FindSectionFlags(const std::string& path, const std::string& name);

// --- the same work over bytes ---
// dosHeader: the first 64 bytes; ntHeaders: 248 bytes read at e_lfanew (both zero-filled).
// Does not look at sections: hasEcodeSection stays false.
PeCheck CheckPeHeaders(ByteView dosHeader, ByteView ntHeaders);
// ntHeaders as above; sectionTable: the bytes read at the section table (zero past the end).
EntryLocation LocateEntryPointInHeaders(ByteView ntHeaders, ByteView sectionTable);
bool FindSectionByNameIn(ByteView file, const std::string& name);
// Whether the headers of a section table (its bytes up to the end of the file) name a section
// `name`, ASCII case folded, visiting at most `count` headers and stopping at the first one the
// bytes do not hold in full.
bool SectionTableHasName(ByteView sectionTable, std::uint16_t count, const std::string& name);
SectionTable ReadSectionTableIn(ByteView file);
SectionFlagsLookup FindSectionFlagsIn(ByteView file, const std::string& name);

// The header reader's section table offset and section count, from the NT headers read at
// e_lfanew.
std::uint64_t SectionTableOffsetIn(std::uint32_t eLfanew, ByteView ntHeaders);
std::uint16_t SectionCountIn(ByteView ntHeaders);

// e_lfanew read as a signed value: a negative one names no NT headers.
std::int32_t ELfanew(ByteView dosHeader);

constexpr std::size_t kDosHeaderSize = pe::kDosHeaderSize;
constexpr std::size_t kNtHeadersSize = pe::kNtHeadersSize;
constexpr std::size_t kSectionHeaderSize = pe::section::kHeaderSize;

}  // namespace tessaly
