#include "io/ByteSource.h"

#include <algorithm>

namespace tessaly {

std::optional<ByteView> OpenFileSource::tryRead(std::uint64_t offset, std::uint64_t count) const {
    const std::uint64_t total = file_.size();
    if (offset >= total || count == 0) return ByteView();
    const std::uint64_t end = offset + std::min(count, total - offset);
    for (const auto& chunk : chunks_) {
        if (offset >= chunk->offset && end <= chunk->offset + chunk->size)
            return chunk->bytes().sub(offset - chunk->offset, end - offset);
    }
    const std::uint64_t start = offset / kChunk * kChunk;
    const std::uint64_t stop = std::min(total, (end + kChunk - 1) / kChunk * kChunk);
    const auto length = static_cast<std::size_t>(stop - start);
    auto chunk = std::make_unique<Chunk>(Chunk{start, std::unique_ptr<std::uint8_t[]>(new std::uint8_t[length]), 0});
    chunk->size = file_.readInto(start, {chunk->storage.get(), length});
    // A file that shrank since it was opened holds fewer bytes than asked: clip to them.
    const ByteView view = chunk->bytes().sub(offset - start, end - offset);
    chunks_.push_back(std::move(chunk));
    return view;
}

std::optional<std::size_t> ByteSource::readTransient(std::uint64_t offset, std::span<std::uint8_t> into) const {
    const auto view = tryRead(offset, into.size());
    if (!view) return std::nullopt;
    std::copy(view->span().begin(), view->span().end(), into.begin());
    return view->size();
}

std::optional<std::size_t> OpenFileSource::readTransient(std::uint64_t offset, std::span<std::uint8_t> into) const {
    if (offset >= file_.size()) return 0;
    return file_.readInto(offset, into.first(static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), file_.size() - offset))));
}

std::optional<std::size_t> PerOperationSource::readTransient(std::uint64_t offset, std::span<std::uint8_t> into) const {
    const auto file = InspectedFile::open(path_);
    if (!file) return std::nullopt;
    if (offset >= file->size()) return 0;
    return file->readInto(offset, into.first(static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), file->size() - offset))));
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
