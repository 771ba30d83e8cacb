#include "io/ByteSource.h"

#include <algorithm>

namespace tessaly {

void ChunkCache::adopt(std::uint64_t offset, ReadBuffer&& bytes) {
    adopted_.push_back(std::move(bytes));  // a moved vector keeps its buffer
    const auto& kept = adopted_.back();
    keep(Chunk{offset, nullptr, kept.data(), kept.size()});
}

const ChunkCache::Chunk& ChunkCache::keep(Chunk&& chunk) {
    // Moving a row keeps its bytes where they are, so the views handed out stay valid.
    const auto at = std::upper_bound(chunks_.begin(), chunks_.end(), chunk.offset,
                                     [](std::uint64_t offset, const Chunk& c) { return offset < c.offset; });
    maxSize_ = std::max<std::uint64_t>(maxSize_, chunk.size);
    lastHit_ = static_cast<std::size_t>(at - chunks_.begin());
    return *chunks_.insert(at, std::move(chunk));
}

std::optional<ByteView> ChunkCache::find(std::uint64_t offset, std::uint64_t end) const {
    const auto holds = [&](const Chunk& c) { return offset >= c.offset && end <= c.offset + c.size; };
    if (lastHit_ < chunks_.size() && holds(chunks_[lastHit_]))
        return chunks_[lastHit_].bytes().sub(offset - chunks_[lastHit_].offset, end - offset);
    // Only a chunk that starts at or before offset, and less than the longest chunk before it, can hold it.
    auto it = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                               [](std::uint64_t o, const Chunk& c) { return o < c.offset; });
    while (it != chunks_.begin()) {
        --it;
        if (offset - it->offset >= maxSize_) break;
        if (holds(*it)) {
            lastHit_ = static_cast<std::size_t>(it - chunks_.begin());
            return it->bytes().sub(offset - it->offset, end - offset);
        }
    }
    return std::nullopt;
}

std::uint64_t ByteSource::stream(std::uint64_t offset, std::uint64_t count, const StreamVisit& visit) const {
    // For sources whose reads keep nothing (bytes already in memory).
    count = ClippedCount(offset, count, size());
    std::uint64_t done = 0;
    while (done < count) {
        const ByteView got = read(offset + done, std::min(kStreamPiece, count - done));
        if (got.empty()) break;
        visit(got);
        done += got.size();
    }
    return done;
}

std::optional<ByteView> OpenFileSource::tryRead(std::uint64_t offset, std::uint64_t count) const {
    return cache_.get(offset, count, file_.size(), [&](std::uint64_t at, std::span<std::uint8_t> into) {
        return file_.readInto(at, into);
    });
}

std::uint64_t OpenFileSource::stream(std::uint64_t offset, std::uint64_t count, const StreamVisit& visit) const {
    return StreamPieces(offset, count, file_.size(),
                        [&](std::uint64_t at, std::span<std::uint8_t> into) { return file_.readInto(at, into); }, visit);
}

const ByteView* OpenFileSource::whole() const {
    return whole_.get([&] { return FileView::map(file_); });
}

std::optional<ByteView> PerOperationSource::tryRead(std::uint64_t offset, std::uint64_t count) const {
    const auto file = InspectedFile::open(path_);
    if (!file) return std::nullopt;
    kept_.push_back(file->readAvailable(offset, static_cast<std::size_t>(std::min<std::uint64_t>(count, SIZE_MAX))));
    return ByteView(kept_.back());
}

std::uint64_t PerOperationSource::stream(std::uint64_t offset, std::uint64_t count, const StreamVisit& visit) const {
    // One open for the whole stretch: the run holds the file only while it streams.
    const auto file = InspectedFile::open(path_);
    if (!file) return 0;
    return StreamPieces(offset, count, std::min(size_, file->size()),
                        [&](std::uint64_t at, std::span<std::uint8_t> into) { return file->readInto(at, into); }, visit);
}

const ByteView* PerOperationSource::whole() const {
    return whole_.get([&]() -> std::optional<FileView> {
        const auto file = InspectedFile::open(path_);
        return file ? FileView::map(*file) : std::nullopt;
    });
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    const auto file = InspectedFile::open(path);
    if (!file) return std::nullopt;
    const auto bytes = file->readAvailable(0, static_cast<std::size_t>(file->size()));
    if (bytes.size() != file->size()) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace tessaly
