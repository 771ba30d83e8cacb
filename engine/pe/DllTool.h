// Listing the named exports of a PE file.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "io/ByteSource.h"

namespace tessaly {

// name: raw 8-bit bytes from the file; return false to stop the listing.
using ExportCallback =
    std::function<bool(const std::string& name, std::int32_t ordinal, std::uint32_t address)>;

// Raised for a missing file.
class DLLToolsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when the file cannot be read as an image with exports: no export directory, an RVA
// in no section, a read that would pass the end of the file.
class ExportListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Calls callback for each named export in name-table order. Rows handed to the callback
// before a failure stay handed.
void ListDLLExports(const std::string& fileName, const ExportCallback& callback);
// Reads through the source only the pages the tables and names lie in.
void ListExportsIn(const ByteSource& source, const ExportCallback& callback);
inline void ListExportsIn(ByteView bytes, const ExportCallback& callback) { ListExportsIn(MemorySource(bytes), callback); }

}  // namespace tessaly
