// A file's bytes read on request, for work that looks at a few places of a file (toolchain
// identification, users' signature databases) and would pay more for a mapping of all of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoundedRead.h"

namespace tessaly {

// Where work that reads a few places of a file gets its bytes: a view of a whole file in
// memory, or reads of just the regions asked for (a mapping costs more than the few reads a bounded run makes).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // The bytes [offset, offset + count) clipped to the file; valid as long as the source.
    virtual ByteView read(std::uint64_t offset, std::uint64_t count) const = 0;
};

class ViewSource final : public ByteSource {
public:
    explicit ViewSource(ByteView view) : view_(view) {}
    std::uint64_t size() const override { return view_.size(); }
    ByteView read(std::uint64_t offset, std::uint64_t count) const override { return view_.sub(offset, count); }

private:
    ByteView view_;
};

// Reads through InspectedFile in whole 4 KiB-aligned chunks and keeps them, so neighbouring
// reads (header fields, import names) cost one system call.
class FileRegionSource final : public ByteSource {
public:
    explicit FileRegionSource(const InspectedFile& file) : file_(file) {}
    std::uint64_t size() const override { return file_.size(); }
    ByteView read(std::uint64_t offset, std::uint64_t count) const override;

private:
    struct Chunk {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    const InspectedFile& file_;
    mutable std::vector<std::unique_ptr<Chunk>> chunks_;
};

// All of a small file the user names (a signature database, rules), through the same bounded
// layer; empty when it is no regular file or shrank while being read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace tessaly
