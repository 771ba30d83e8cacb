// Where every reader gets an inspected file's bytes: one interface, three backends. Reads are
// clipped to the file; bytes it does not hold read as zero through ByteView, as the format rules
// of this program want.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/BoundedRead.h"
#include "io/ChunkCache.h"

namespace tessaly {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // The bytes [offset, offset + count) the file holds, clipped at its end; valid as long as the
    // source. Empty optional only when the file could not be read at all.
    virtual std::optional<ByteView> tryRead(std::uint64_t offset, std::uint64_t count) const = 0;
    ByteView read(std::uint64_t offset, std::uint64_t count) const { return tryRead(offset, count).value_or(ByteView()); }
    // Fixed-size fields at a file offset, read as ByteView reads them: zero past the end, or
    // empty (the try forms) unless the whole field is there. Only the pages they touch are read.
    std::uint16_t u16At(std::uint64_t offset) const { return read(offset, 2).u16At(0); }
    std::uint32_t u32At(std::uint64_t offset) const { return read(offset, 4).u32At(0); }
    std::optional<std::uint16_t> tryU16(std::uint64_t offset) const { return read(offset, 2).tryU16(0); }
    std::optional<std::uint32_t> tryU32(std::uint64_t offset) const { return read(offset, 4).tryU32(0); }
    bool holds(std::uint64_t offset, std::uint64_t count) const { return read(offset, count).size() == count; }
    // The bytes [offset, offset + count), clipped at the end, handed to visit in pieces that are
    // not kept: readers of the whole file (digests, entropy) need a piece's memory, not the
    // file's. Returns the bytes delivered (fewer where the file could not be read).
    using StreamVisit = std::function<void(ByteView)>;
    virtual std::uint64_t stream(std::uint64_t offset, std::uint64_t count, const StreamVisit& visit) const;
    // All of the file as one view, for work that scans it whole (YARA rules, the export
    // lister); nullptr when it cannot be had (an empty file cannot be mapped).
    virtual const ByteView* whole() const { return nullptr; }
};

// A whole-file view made on first use and kept as long as its source.
class LazyMapping {
public:
    template <typename Map>
    const ByteView* get(Map&& map) const {
        if (!tried_) {
            tried_ = true;
            mapping_ = map();
            if (mapping_) view_ = mapping_->bytes();
        }
        return view_ ? &*view_ : nullptr;
    }

private:
    mutable bool tried_ = false;
    mutable std::optional<FileView> mapping_;
    mutable std::optional<ByteView> view_;  // what whole() hands out a pointer to
};

// Bytes already in memory (a buffer handed to the Python module, the fuzzers).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(ByteView view) : view_(view) {}
    std::uint64_t size() const override { return view_.size(); }
    std::optional<ByteView> tryRead(std::uint64_t offset, std::uint64_t count) const override {
        return view_.sub(offset, count);
    }
    const ByteView* whole() const override { return &view_; }

private:
    ByteView view_;
};

// One open file, read in 4 KiB-aligned chunks that are kept, so neighbouring reads (header fields,
// the entry window, import names) cost one system call. Reading ahead does not pay: copying
// 64 KiB of the start for identification or databases cost more than the reads it saved.
class OpenFileSource final : public ByteSource {
public:
    explicit OpenFileSource(const InspectedFile& file) : file_(file) {}
    std::uint64_t size() const override { return file_.size(); }
    std::optional<ByteView> tryRead(std::uint64_t offset, std::uint64_t count) const override;
    std::uint64_t stream(std::uint64_t offset, std::uint64_t count, const StreamVisit& visit) const override;
    const ByteView* whole() const override;

private:
    const InspectedFile& file_;
    mutable ChunkCache cache_;
    LazyMapping whole_;
};

// Opens the file anew for each read and closes it before returning: the window's run never
// holds the file open while it works. A read fails (empty optional) when the open does.
class PerOperationSource final : public ByteSource {
public:
    // size: the file's size when the run began.
    PerOperationSource(std::string path, std::uint64_t size) : path_(std::move(path)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::optional<ByteView> tryRead(std::uint64_t offset, std::uint64_t count) const override;
    std::uint64_t stream(std::uint64_t offset, std::uint64_t count, const StreamVisit& visit) const override;
    // Mapped on first use, with the file held open only while the mapping is made.
    const ByteView* whole() const override;

private:
    std::string path_;
    std::uint64_t size_;
    mutable std::vector<std::vector<std::uint8_t>> kept_;
    LazyMapping whole_;
};

// All of a small file the user names (a signature database, rules), through the same bounded
// layer; empty when it is no regular file or shrank while being read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace tessaly
