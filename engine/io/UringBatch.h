// Batched file access for corpus scans: the open, the size check, the first read and the close
// of many files go to the kernel together through an io_uring ring (one per worker), and the
// analysis of a file that is ready runs while the next ones load. Where no ring can be made the
// same steps run one system call at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/BoundedRead.h"
#include "io/ByteSource.h"

namespace tessaly::io {

// What the plain path (InspectedFile::open, then RegularFileSize when that fails) makes of a path.
enum class FileState {
    Missing,     // no regular file there (nothing, a directory, a FIFO, a device...)
    Unreadable,  // a regular file that could not be opened
    Open,        // a regular file, open for reading
};

// A region to read in the same round as the first chunk, chosen from it (the entry window).
struct Region {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
};
using ReadAhead = std::function<std::optional<Region>(ByteView firstChunk, std::uint64_t size)>;

// Bytes read at offset: count asked for, bytes what the file delivered (fewer when it shrank).
struct Chunk {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    ReadBuffer bytes;
};

// One path after the batch's first round: its state, its size (for Unreadable the path's size)
// and, when Open, its descriptor and the chunks read so far. Closed by whoever made it.
class PrefetchedFile {
public:
    PrefetchedFile() = default;
    PrefetchedFile(const PrefetchedFile&) = delete;
    PrefetchedFile& operator=(const PrefetchedFile&) = delete;
    PrefetchedFile(PrefetchedFile&&) = default;
    PrefetchedFile& operator=(PrefetchedFile&&) = default;

    FileState state() const { return state_; }
    std::uint64_t size() const { return size_; }
    int fd() const { return fd_; }
    const std::vector<Chunk>& chunks() const { return chunks_; }

private:
    friend class Prefetcher;
    friend class PrefetchedSource;
    FileState state_ = FileState::Missing;
    std::uint64_t size_ = 0;
    int fd_ = -1;
    std::vector<Chunk> chunks_;
};

// A prefetched open file as a ByteSource: the chunks the first round read move into its cache,
// and other reads take the pages around them with pread, as OpenFileSource does. Bytes past the
// file's size are not there; bytes the file no longer delivers are cut off.
class PrefetchedSource final : public ByteSource {
public:
    explicit PrefetchedSource(PrefetchedFile& file);
    std::uint64_t size() const override { return file_.size_; }
    std::optional<ByteView> tryRead(std::uint64_t offset, std::uint64_t count) const override;
    std::uint64_t stream(std::uint64_t offset, std::uint64_t count, const StreamVisit& visit) const override;

private:
    PrefetchedFile& file_;
    mutable ChunkCache cache_;
};

struct PrefetchOptions {
    // Bytes read from offset 0 up front. Larger reads in the ring lose: a read that reaches a
    // page marked for read-ahead cannot finish inline and goes to the kernel's worker threads.
    std::uint64_t firstChunk = 4096;
    ReadAhead readAhead;                    // optional
    unsigned window = 32;                   // files in flight at once
    unsigned ringEntries = 64;              // submission queue size (rounded up by the kernel)
    // For tests: the nth submission to the kernel (1-based, 0 for none) is treated as failed,
    // the way a refused io_uring_enter would be.
    unsigned failSubmission = 0;
};

// One worker's file access. Not for use by two threads at once, nor again after onFile threw
// (the files behind it may still be loading).
class Prefetcher {
public:
    virtual ~Prefetcher() = default;
    // Calls onFile once per path, in input order; a file is closed once onFile returns.
    // Files after the current one are being opened and read meanwhile.
    virtual void run(std::span<const std::string> paths, const std::function<void(PrefetchedFile&)>& onFile) = 0;
    // "uring", or "plain" once a ring failed and the rest goes one call at a time.
    virtual const char* backend() const = 0;

protected:
    static void setOpen(PrefetchedFile& f, int fd, std::uint64_t size);
    static void setClosed(PrefetchedFile& f, FileState state, std::uint64_t size);
    static std::vector<Chunk>& chunksOf(PrefetchedFile& f) { return f.chunks_; }
    static void forgetFd(PrefetchedFile& f) { f.fd_ = -1; }
};

// One system call at a time, with the plain path's steps and classification.
std::unique_ptr<Prefetcher> MakePlainPrefetcher(PrefetchOptions options);

// An io_uring ring; nullptr (and why) when the system gives none.
std::unique_ptr<Prefetcher> MakeUringPrefetcher(PrefetchOptions options, std::string* whyNot = nullptr);

// Whether this process can use io_uring for what the prefetcher does (opening, statx, reading,
// closing); if not, why. Cheap enough for start-up: one small ring made and dropped.
bool UringUsable(std::string* whyNot = nullptr);

}  // namespace tessaly::io
