// A bounded view over bytes: what every reader of an inspected file works on. Knows nothing of
// files or handles, so the readers can be tested and fuzzed over bytes in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tessaly {

// How many of the count bytes from offset lie inside size bytes: none from the end on. The one
// clipping rule of every read.
constexpr std::uint64_t ClippedCount(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
    return offset >= size ? 0 : std::min(count, size - offset);
}

// A non-owning view over bytes with reads that never pass its end.
class ByteView {
public:
    ByteView() = default;
    explicit ByteView(std::span<const std::uint8_t> bytes) : data_(bytes) {}

    std::uint64_t size() const { return data_.size(); }
    bool empty() const { return data_.empty(); }
    std::span<const std::uint8_t> span() const { return data_; }

    // True when [offset, offset + count) lies inside the view.
    bool holds(std::uint64_t offset, std::uint64_t count) const {
        return offset <= data_.size() && count <= data_.size() - offset;
    }

    // Little-endian reads; bytes past the end count as zero.
    std::uint8_t u8At(std::uint64_t offset) const;
    std::uint16_t u16At(std::uint64_t offset) const;
    std::uint32_t u32At(std::uint64_t offset) const;

    // Reads that tell "not there" apart from zero: empty unless the whole value is inside.
    std::optional<std::uint16_t> tryU16(std::uint64_t offset) const;
    std::optional<std::uint32_t> tryU32(std::uint64_t offset) const;

    // The part of the view from offset, at most count bytes (clipped; empty past the end).
    ByteView sub(std::uint64_t offset, std::uint64_t count) const;

    // A zero-terminated string starting at offset, at most maxLength bytes (no terminator
    // needed at maxLength). Empty optional when the view ends before a terminator.
    std::optional<std::string> tryCString(std::uint64_t offset, std::uint64_t maxLength) const;

private:
    std::span<const std::uint8_t> data_;
};

}  // namespace tessaly
