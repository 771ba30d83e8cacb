#include "ByteSource.h"

#include <algorithm>

namespace tessaly {

ByteView FileRegionSource::read(std::uint64_t offset, std::uint64_t count) const {
    const std::uint64_t total = file_.size();
    if (offset >= total || count == 0) return {};
    const std::uint64_t end = offset + std::min(count, total - offset);
    for (const auto& chunk : chunks_) {
        if (offset >= chunk->offset && end <= chunk->offset + chunk->bytes.size())
            return ByteView(chunk->bytes).sub(offset - chunk->offset, end - offset);
    }
    // The first read takes the file's first 64 KiB: the headers and, in small images, most of
    // what the detectors look at, for one system call.
    constexpr std::uint64_t kChunk = 4096;
    constexpr std::uint64_t kFirstChunk = 64 * 1024;
    // Only a first read near the start takes the whole first chunk: one far into the file must not
    // pull in everything before it.
    const bool fromStart = chunks_.empty() && offset < kFirstChunk;
    const std::uint64_t start = fromStart ? 0 : offset / kChunk * kChunk;
    const std::uint64_t stop = std::min(total, std::max(fromStart ? kFirstChunk : 0, (end + kChunk - 1) / kChunk * kChunk));
    auto chunk = std::make_unique<Chunk>(Chunk{start, file_.readAvailable(start, static_cast<std::size_t>(stop - start))});
    const ByteView view = ByteView(chunk->bytes).sub(offset - start, end - offset);
    chunks_.push_back(std::move(chunk));
    return view;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    const auto file = InspectedFile::open(path);
    if (!file) return std::nullopt;
    const auto bytes = file->readAvailable(0, static_cast<std::size_t>(file->size()));
    if (bytes.size() != file->size()) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace tessaly
