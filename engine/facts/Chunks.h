// Long stretches of a file, streamed through its ByteSource: the pieces are not kept, so the
// whole-file readers need a piece's memory however large the file is.
#pragma once

#include <functional>
#include <vector>

#include "identify/Search.h"

namespace tessaly::facts {

// Calls visit on each piece of [offset, offset + count); returns how many bytes were delivered
// (less than count when the file is shorter).
template <typename Visit>
std::uint64_t ForEachChunk(const pe::LoaderView& pe, std::uint64_t offset, std::uint64_t count, Visit visit) {
    return pe.source->stream(offset, count, [&](ByteView piece) { visit(piece); });
}

// A reader of whole-file bytes (digests, entropy, the checksum): it is handed every piece of one
// pass over the file, in order, and keeps what it needs of them.
class PassReader {
public:
    virtual ~PassReader() = default;
    // piece holds the file's bytes [at, at + piece.size()).
    virtual void take(std::uint64_t at, ByteView piece) = 0;
};

// The part of piece (the file's bytes from at) inside [begin, end); empty when they do not meet.
inline ByteView Overlap(std::uint64_t at, ByteView piece, std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t from = std::max(begin, at), to = std::min(end, at + piece.size());
    return from < to ? piece.sub(from - at, to - from) : ByteView();
}

// One pass over the whole file feeding every reader, so a file is read once however many want
// it; progress is told the bytes read so far. Returns the bytes delivered (fewer than the file's
// size when it ended early or could not be read).
inline std::uint64_t StreamOnce(const pe::LoaderView& pe, const std::vector<PassReader*>& readers,
                                const std::function<void(std::uint64_t)>& progress = {}) {
    std::uint64_t at = 0;
    return ForEachChunk(pe, 0, pe.fileSize, [&](ByteView piece) {
        for (PassReader* r : readers) r->take(at, piece);
        at += piece.size();
        if (progress) progress(at);
    });
}

// Shannon entropy of several stretches of the file, gathered in a pass.
class RangeEntropies final : public PassReader {
public:
    // Returns the stretch's index for entropy().
    std::size_t add(std::uint64_t offset, std::uint64_t count);
    void take(std::uint64_t at, ByteView piece) override;
    double entropy(std::size_t index) const;
    // The stretch's bytes the file held (fewer than asked where the file ends first).
    std::uint64_t held(std::size_t index) const { return ranges_.at(index).total; }
    bool empty() const { return ranges_.empty(); }

private:
    struct Range {
        std::uint64_t begin, end;
        std::uint64_t total = 0;
        std::vector<std::uint64_t> counts = std::vector<std::uint64_t>(256);
    };
    std::vector<Range> ranges_;
};

}  // namespace tessaly::facts
