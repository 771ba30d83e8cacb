// The PE facts every detector shares, parsed once: file and optional header fields, data
// directories and the section table, with RVA-to-offset and section lookups over them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BoundedRead.h"
#include "ByteSource.h"

namespace tessaly::identify {

// Where the detectors get their bytes (engine/ByteSource.h).
using tessaly::ByteSource;
using tessaly::FileRegionSource;
using tessaly::ViewSource;

struct SectionFacts {
    std::string name;  // raw bytes up to the first NUL
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawPointer = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t characteristics = 0;
};

struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

// Indexes into PeFacts::directories.
enum DirectoryIndex : std::size_t {
    kExportDirectory = 0,
    kImportDirectory = 1,
    kResourceDirectory = 2,
    kSecurityDirectory = 4,
    kComDescriptor = 14,
};

struct PeFacts {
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
    std::vector<SectionFacts> sections;      // headers the file holds in full

    // File offset of an RVA inside a section's raw data or the headers; empty elsewhere.
    std::optional<std::uint64_t> offsetOf(std::uint64_t rva) const;
    // The bytes from an RVA up to the end of the raw data that holds it (at most maxCount).
    ByteView bytesAt(std::uint64_t rva, std::uint64_t maxCount) const;
    // First section of that exact name, or nullptr.
    const SectionFacts* section(std::string_view name) const;
    // The section whose virtual range holds the RVA, or nullptr.
    const SectionFacts* sectionOf(std::uint64_t rva) const;
    // A section's raw bytes as the file holds them.
    ByteView rawBytes(const SectionFacts& s) const;
    // The end of the last section's raw data (0 when no section has any).
    std::uint64_t rawEnd() const;
    DataDirectory directory(std::size_t index) const { return directories[index]; }
    // Bytes at a file offset, clipped to the file.
    ByteView read(std::uint64_t offset, std::uint64_t count) const { return source->read(offset, count); }
};

// Empty unless the bytes start with "MZ" and e_lfanew points at "PE\0\0".
std::optional<PeFacts> ReadPeFacts(const ByteSource& source);

// --- bounded searching over views ---
std::optional<std::uint64_t> Find(ByteView hay, std::string_view needle, std::uint64_t from = 0);
// The last occurrence, or empty.
std::optional<std::uint64_t> FindLast(ByteView hay, std::string_view needle);
bool StartsWith(ByteView view, std::uint64_t offset, std::string_view text);
// Printable ASCII bytes from offset, at most maxLength, stopping at the first other byte.
std::string PrintableAt(ByteView view, std::uint64_t offset, std::uint64_t maxLength);

// The names of the DLLs the import directory names, lower-cased, at most maxCount.
std::vector<std::string> ImportedDllNames(const PeFacts& pe, std::size_t maxCount = 256);

// At most maxCount bytes of a resource's data, by type and id.
std::optional<ByteView> FindResource(const PeFacts& pe, std::uint32_t type, std::uint32_t id, std::uint64_t maxCount);
// Whether the resource directory of that type id holds an entry with that (ASCII) name.
bool HasNamedResource(const PeFacts& pe, std::uint32_t type, std::string_view name);

}  // namespace tessaly::identify
