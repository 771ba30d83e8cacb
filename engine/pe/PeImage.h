// A PE image parsed once from a ByteSource, in the two views this program's readers take of it:
// the header reader's (the kind check, the sixteen header values, the section list, the entry
// point, as the window has always shown them) and the loader's (data directories and sections
// as the system loader finds them, for identification, users' signatures and the triage
// readers). Both views keep views into the source, so the image lives no longer than it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/ByteSource.h"
#include "pe/PeHeader.h"
#include "pe/PeLayout.h"

namespace tessaly::pe {

struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

// The loader's view: fields by the optional header's Magic, the section table behind the
// optional header of the size the file header names, at most kMaxLoaderSections headers.
struct LoaderView {
    const ByteSource* source = nullptr;
    std::uint64_t fileSize = 0;
    std::uint32_t eLfanew = 0;
    std::uint16_t machine = 0;
    bool pe32Plus = false;
    std::uint16_t characteristics = 0;
    std::uint32_t timestamp = 0;
    std::uint8_t linkerMajor = 0;
    std::uint8_t linkerMinor = 0;
    std::uint32_t entryPoint = 0;
    std::uint64_t imageBase = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint16_t subsystem = 0;
    std::vector<DataDirectory> directories;  // always 16, zero where the header has none
    std::vector<SectionRow> sections;        // headers the file holds in full

    // File offset of an RVA inside a section's raw data or the headers; empty elsewhere.
    std::optional<std::uint64_t> offsetOf(std::uint64_t rva) const;
    // The bytes from an RVA up to the end of the raw data that holds it (at most maxCount).
    ByteView bytesAt(std::uint64_t rva, std::uint64_t maxCount) const;
    // How many bytes bytesAt would give, without reading them.
    std::uint64_t heldAt(std::uint64_t rva, std::uint64_t maxCount) const;
    // First section of that exact name, or nullptr.
    const SectionRow* section(std::string_view name) const;
    // The section whose virtual range holds the RVA, or nullptr.
    const SectionRow* sectionOf(std::uint64_t rva) const;
    // A section's raw bytes as the file holds them.
    ByteView rawBytes(const SectionRow& s) const;
    // The end of the last section's raw data (0 when no section has any): where an overlay starts.
    std::uint64_t rawEnd() const;
    DataDirectory directory(std::size_t index) const { return directories[index]; }
    // Bytes at a file offset, clipped to the file.
    ByteView read(std::uint64_t offset, std::uint64_t count) const { return source->read(offset, count); }
};

// A table at an RVA whose end is found only by reading it (import descriptors, thunks): read a
// window at a time as far as its reader goes, since reading it as bytesAt(rva, its cap) would
// read to the end of its section, often hundreds of kilobytes for a few entries. Reads the same
// bytes bytesAt(rva, maxCount) would hold.
class TableReader {
public:
    TableReader(const LoaderView& pe, std::uint64_t rva, std::uint64_t maxCount);
    // The count bytes at offset from the table's start; empty unless all of them are held.
    std::optional<ByteView> at(std::uint64_t offset, std::uint64_t count);

private:
    const LoaderView& pe_;
    std::uint64_t start_ = 0, held_ = 0;  // the table's file offset and how much of it the file holds
    std::uint64_t windowAt_ = 0, span_ = 0;
    ByteView window_;
};

// The loader gives up beyond this many sections; a hostile count must not cost more.
inline constexpr std::uint16_t kMaxLoaderSections = 96;

// Empty unless the bytes start with "MZ" and e_lfanew (unsigned) points at a whole "PE\0\0".
std::optional<LoaderView> ParseLoaderView(const ByteSource& source);

// Where the entry point lies by the header reader's rule, and the section that holds it.
struct EntryPoint {
    EntryLocation location;            // RVA, file offset, their texts, the holder's row
    std::uint64_t windowOffset = 0;    // where the signature window is read: the offset taken as signed, 0 when negative
    std::uint64_t holderStart = 0;     // the holder's PointerToRawData (0 without a holder)
    std::uint64_t holderSize = 0;      // its SizeOfRawData (0 without a holder)
};

struct PeImage {
    // --- the header reader's view ---
    std::optional<ByteView> dosHeader;  // the first 64 bytes as the file holds them; empty when unreadable
    std::int32_t eLfanew = -1;          // read as signed: a negative one names no NT headers
    std::optional<ByteView> ntHeaders;  // 248 bytes at e_lfanew as the file holds them
    PeCheck check;                      // kind and the sixteen values; hasEcodeSection is set here
    std::uint16_t sectionCount = 0;
    // The section table's bytes where the header reader finds it (clipped); empty when the
    // source failed to read it.
    std::optional<ByteView> sectionTable;
    std::vector<SectionRow> sections;   // the rows the file holds in full, in table order, when asked for
    std::optional<EntryPoint> entry;    // set once the section table was read
    // --- the loader's view, when asked for and the image has one ---
    std::optional<LoaderView> loader;

    bool isImage() const { return check.kind != ImageKind::NotPe; }
};

// Parses the header reader's view, stopping where the source fails; the loader's view too
// when withLoaderView (its reads fall into what the first has read). The section rows are
// texts made for display, the dearest part of the parse: only withSectionRows.
PeImage ParsePeImage(const ByteSource& source, bool withLoaderView, bool withSectionRows = true);

}  // namespace tessaly::pe
