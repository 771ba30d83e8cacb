// Long stretches of a file, read through its ByteSource a bounded chunk at a time.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "identify/PeFacts.h"

namespace tessaly::facts {

inline constexpr std::uint64_t kChunkSize = 1 << 20;

// Calls visit on each chunk of [offset, offset + count); returns how many bytes were delivered
// (less than count when the file is shorter).
template <typename Visit>
std::uint64_t ForEachChunk(const identify::PeFacts& pe, std::uint64_t offset, std::uint64_t count, Visit visit) {
    std::uint64_t done = 0;
    while (done < count) {
        const ByteView chunk = pe.read(offset + done, std::min(kChunkSize, count - done));
        if (chunk.empty()) break;
        visit(chunk);
        done += chunk.size();
    }
    return done;
}

// The same for whole-file passes, through one buffer the source keeps nothing of: memory stays
// flat whatever the file's size. The views handed to visit last until it returns.
template <typename Visit>
std::uint64_t StreamChunks(const identify::PeFacts& pe, std::uint64_t offset, std::uint64_t count, Visit visit) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(kChunkSize, count)));
    std::uint64_t done = 0;
    while (done < count) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - done));
        const auto got = pe.source->readTransient(offset + done, std::span<std::uint8_t>(buffer.data(), want));
        if (!got || *got == 0) break;
        visit(ByteView(std::span<const std::uint8_t>(buffer.data(), *got)));
        done += *got;
    }
    return done;
}

}  // namespace tessaly::facts
