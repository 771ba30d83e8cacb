// ByteView's readers: the same on every platform, beside the two file backends
// (BoundedRead.cpp for POSIX, BoundedReadWin32.cpp for Windows).
#include <algorithm>

#include "io/ByteView.h"

namespace tessaly {

std::uint8_t ByteView::u8At(std::uint64_t offset) const {
    return offset < data_.size() ? data_[offset] : 0;
}

std::uint16_t ByteView::u16At(std::uint64_t offset) const {
    if (offset >= data_.size()) return 0;  // also keeps offset + 1 from wrapping
    return static_cast<std::uint16_t>(u8At(offset) | (u8At(offset + 1) << 8));
}

std::uint32_t ByteView::u32At(std::uint64_t offset) const {
    if (offset >= data_.size()) return 0;
    return static_cast<std::uint32_t>(u16At(offset)) | (static_cast<std::uint32_t>(u16At(offset + 2)) << 16);
}

std::optional<std::uint16_t> ByteView::tryU16(std::uint64_t offset) const {
    if (!holds(offset, 2)) return std::nullopt;
    return u16At(offset);
}

std::optional<std::uint32_t> ByteView::tryU32(std::uint64_t offset) const {
    if (!holds(offset, 4)) return std::nullopt;
    return u32At(offset);
}

ByteView ByteView::sub(std::uint64_t offset, std::uint64_t count) const {
    const std::uint64_t clipped = ClippedCount(offset, count, data_.size());
    if (clipped == 0) return ByteView();
    return ByteView(data_.subspan(offset, clipped));
}

std::optional<std::string> ByteView::tryCString(std::uint64_t offset, std::uint64_t maxLength) const {
    if (offset > data_.size()) return std::nullopt;
    const std::uint64_t available = data_.size() - offset;
    const std::uint64_t limit = std::min(available, maxLength);
    const auto* begin = data_.data() + offset;
    const auto* zero = std::find(begin, begin + limit, std::uint8_t{0});
    if (zero == begin + limit && limit < maxLength) return std::nullopt;  // ran into the end
    return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(zero - begin));
}

}  // namespace tessaly
