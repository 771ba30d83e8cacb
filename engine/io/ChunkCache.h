// The pages of one open file that were read, kept so that every view handed out stays valid as
// long as its source; both file backends keep their reads here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "io/ByteView.h"

namespace tessaly {

// A vector whose growth leaves the new bytes as they are: buffers a read fills at once, where
// zeroing 4 KiB a file first costs more than the rest of the bookkeeping.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) {}
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) ::new (static_cast<void*>(p)) U;
        else ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using ReadBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

class ChunkCache {
public:
    static constexpr std::uint64_t kPage = 4096;

    // The bytes [offset, offset + count) clipped at size: from a kept chunk that holds them all,
    // or else the whole pages around them, read with readInto(offset, span) -> delivered and
    // kept. A chunk counts only as far as the file delivered it (a file that shrank is read again).
    template <typename ReadInto>
    ByteView get(std::uint64_t offset, std::uint64_t count, std::uint64_t size, ReadInto&& readInto) {
        const std::uint64_t clipped = ClippedCount(offset, count, size);
        if (clipped == 0) return ByteView();
        const std::uint64_t end = offset + clipped;
        if (const auto kept = find(offset, end)) return *kept;
        const std::uint64_t start = offset / kPage * kPage;
        const std::uint64_t stop = std::min(size, (end + kPage - 1) / kPage * kPage);
        const auto length = static_cast<std::size_t>(stop - start);
        // Not zeroed: only the delivered bytes are ever seen.
        Chunk chunk{start, std::unique_ptr<std::uint8_t[]>(new std::uint8_t[length]), nullptr, 0};
        chunk.data = chunk.storage.get();
        chunk.size = readInto(start, std::span<std::uint8_t>(chunk.storage.get(), length));
        return keep(std::move(chunk)).bytes().sub(offset - start, end - offset);
    }

    // Bytes read elsewhere (the batched backend's first round), kept like the others.
    void adopt(std::uint64_t offset, ReadBuffer&& bytes);

private:
    struct Chunk {
        std::uint64_t offset;
        std::unique_ptr<std::uint8_t[]> storage;  // null for an adopted chunk
        const std::uint8_t* data;
        std::size_t size;  // the bytes the file delivered
        ByteView bytes() const { return ByteView({data, size}); }
    };
    std::optional<ByteView> find(std::uint64_t offset, std::uint64_t end) const;
    const Chunk& keep(Chunk&& chunk);

    // By offset, so a lookup looks only at the chunks that start at most maxSize_ before it: a
    // file with a chunk for each of a thousand resources is looked up as fast as one with two.
    std::vector<Chunk> chunks_;
    std::uint64_t maxSize_ = 0;
    // Readers walk a table or a tree in one region, so the chunk that served the last read
    // most often serves the next one; it is tried first.
    mutable std::size_t lastHit_ = 0;
    std::vector<ReadBuffer> adopted_;  // their Chunk rows point into these
};

// Hands [offset, offset + count) clipped at size to visit in pieces read into one buffer that is
// reused, so a reader of the whole file needs a piece's memory, not the file's.
// readInto(offset, span) -> delivered; stops early where the file delivers less. Returns the
// bytes delivered.
inline constexpr std::uint64_t kStreamPiece = 1 << 20;
template <typename ReadInto, typename Visit>
std::uint64_t StreamPieces(std::uint64_t offset, std::uint64_t count, std::uint64_t size, ReadInto&& readInto,
                           Visit&& visit) {
    count = ClippedCount(offset, count, size);
    if (count == 0) return 0;
    const auto piece = static_cast<std::size_t>(std::min(count, kStreamPiece));
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[piece]);
    std::uint64_t done = 0;
    while (done < count) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, count - done));
        const std::size_t got = readInto(offset + done, std::span<std::uint8_t>(buffer.get(), want));
        if (got == 0) break;
        visit(ByteView({buffer.get(), got}));
        done += got;
        if (got < want) break;
    }
    return done;
}

}  // namespace tessaly
