#include "identify/Search.h"

#include <algorithm>
#include <cstring>


namespace tessaly::identify {

std::optional<std::uint64_t> Find(ByteView hay, std::string_view needle, std::uint64_t from) {
    if (needle.empty() || from >= hay.size()) return std::nullopt;
    const auto bytes = hay.span();
    // string_view's search (memchr for the first byte, then a compare) is also there on Windows,
    // where the C library has no memmem.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t hit = text.find(needle, static_cast<std::size_t>(from));
    if (hit == std::string_view::npos) return std::nullopt;
    return hit;
}

std::optional<std::uint64_t> FindLast(ByteView hay, std::string_view needle) {
    const auto bytes = hay.span();
    const auto* n = reinterpret_cast<const std::uint8_t*>(needle.data());
    const auto it = std::find_end(bytes.begin(), bytes.end(), n, n + needle.size());
    if (needle.empty() || it == bytes.end()) return std::nullopt;
    return static_cast<std::uint64_t>(it - bytes.begin());
}

bool StartsWith(ByteView view, std::uint64_t offset, std::string_view text) {
    if (!view.holds(offset, text.size())) return false;
    const ByteView part = view.sub(offset, text.size());
    return std::memcmp(part.span().data(), text.data(), text.size()) == 0;
}

std::string PrintableAt(ByteView view, std::uint64_t offset, std::uint64_t maxLength) {
    std::string out;
    for (const std::uint8_t c : view.sub(offset, maxLength).span()) {
        if (c < 0x20 || c > 0x7E) break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Export directory (PE format documentation, ".edata Section"; pe::export_directory).
bool ExportsName(const pe::LoaderView& pe, std::string_view name) {
    const DataDirectory dir = pe.directory(kExportDirectory);
    if (dir.rva == 0 || name.empty()) return false;
    namespace exp = pe::export_directory;
    const ByteView header = pe.bytesAt(dir.rva, exp::kSize);
    if (!header.holds(0, exp::kSize)) return false;
    const std::uint32_t count = std::min<std::uint32_t>(header.u32At(exp::kNumberOfNamesAt), 1u << 20);
    const std::uint32_t table = header.u32At(exp::kAddressOfNamesAt);
    std::uint32_t low = 0, high = count;
    while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        const ByteView pointer = pe.bytesAt(std::uint64_t{table} + 4ull * mid, 4);
        if (!pointer.holds(0, 4)) return false;
        const ByteView entry = pe.bytesAt(pointer.u32At(0), name.size() + 1);
        // Compared as unsigned bytes, the name's end as a NUL: the order the linker sorted by.
        int order = 0;
        for (std::size_t i = 0; i <= name.size() && order == 0; ++i) {
            const int have = entry.holds(i, 1) ? entry.u8At(i) : 0;
            const int want = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
            order = have - want;
        }
        if (order == 0) return true;
        if (order < 0) low = mid + 1;
        else high = mid;
    }
    return false;
}

}  // namespace tessaly::identify
