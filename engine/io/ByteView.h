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

    // Little-endian reads; bytes past the end count as zero. Inline: every header reader calls
    // them per field, and a call each costs more than the read.
    std::uint8_t u8At(std::uint64_t offset) const { return offset < data_.size() ? data_[offset] : 0; }
    std::uint16_t u16At(std::uint64_t offset) const {
        if (holds(offset, 2)) return static_cast<std::uint16_t>(data_[offset] | data_[offset + 1] << 8);
        return u8At(offset);
    }
    std::uint32_t u32At(std::uint64_t offset) const {
        if (holds(offset, 4))
            return static_cast<std::uint32_t>(data_[offset]) | static_cast<std::uint32_t>(data_[offset + 1]) << 8 |
                   static_cast<std::uint32_t>(data_[offset + 2]) << 16 |
                   static_cast<std::uint32_t>(data_[offset + 3]) << 24;
        if (offset >= data_.size()) return 0;  // also keeps offset + 1 from wrapping
        return static_cast<std::uint32_t>(u16At(offset)) | static_cast<std::uint32_t>(u16At(offset + 2)) << 16;
    }

    // Reads that tell "not there" apart from zero: empty unless the whole value is inside.
    std::optional<std::uint16_t> tryU16(std::uint64_t offset) const {
        if (!holds(offset, 2)) return std::nullopt;
        return u16At(offset);
    }
    std::optional<std::uint32_t> tryU32(std::uint64_t offset) const {
        if (!holds(offset, 4)) return std::nullopt;
        return u32At(offset);
    }

    // The part of the view from offset, at most count bytes (clipped; empty past the end).
    ByteView sub(std::uint64_t offset, std::uint64_t count) const {
        const std::uint64_t clipped = ClippedCount(offset, count, data_.size());
        if (clipped == 0) return ByteView();
        return ByteView(data_.subspan(offset, clipped));
    }

    // A zero-terminated string starting at offset, at most maxLength bytes (no terminator
    // needed at maxLength). Empty optional when the view ends before a terminator.
    std::optional<std::string> tryCString(std::uint64_t offset, std::uint64_t maxLength) const;

private:
    std::span<const std::uint8_t> data_;
};

}  // namespace tessaly
