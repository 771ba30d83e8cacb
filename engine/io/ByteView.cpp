// ByteView's out-of-line reader: the same on every platform, beside the two file backends
// (BoundedRead.cpp for POSIX, BoundedReadWin32.cpp for Windows).
#include <algorithm>

#include "io/ByteView.h"

namespace tessaly {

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
