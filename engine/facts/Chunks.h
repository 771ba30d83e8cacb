// Long stretches of a file, streamed through its ByteSource: the pieces are not kept, so the
// whole-file readers need a piece's memory however large the file is.
#pragma once

#include "identify/Search.h"

namespace tessaly::facts {

// Calls visit on each piece of [offset, offset + count); returns how many bytes were delivered
// (less than count when the file is shorter).
template <typename Visit>
std::uint64_t ForEachChunk(const pe::LoaderView& pe, std::uint64_t offset, std::uint64_t count, Visit visit) {
    return pe.source->stream(offset, count, [&](ByteView piece) { visit(piece); });
}

}  // namespace tessaly::facts
