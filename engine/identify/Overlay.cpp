// What the bytes past the last section are. Two regions the headers account for usually fill
// them: the COFF symbol table (PE format documentation: PointerToSymbolTable and
// NumberOfSymbols in the file header, 18-byte records, then a string table whose first dword
// is its own size), which unstripped MinGW and Go images keep, and the Authenticode
// certificate table, whose directory entry holds a file offset (entries are 8-byte aligned).
#include "identify/Detectors.h"

namespace tessaly::identify {

namespace {

constexpr std::uint64_t kSymbolSize = 18;
constexpr std::uint64_t kAlign = 8;
constexpr std::uint64_t kMaxPadding = 512;  // linkers pad the file to its alignment with zeros

// Whether [from, end) is nothing but padding.
bool padding(const pe::LoaderView& pe, std::uint64_t from, std::uint64_t end) {
    if (end - from >= kMaxPadding) return false;
    const ByteView rest = pe.read(from, end - from);
    if (rest.size() != end - from) return false;
    for (std::uint64_t i = 0; i < rest.size(); ++i)
        if (rest.u8At(i) != 0) return false;
    return true;
}

// The end of the symbol and string tables when they start at `at`, else empty.
std::optional<std::uint64_t> symbolTableEnd(const pe::LoaderView& pe, std::uint64_t at) {
    const ByteView header = pe.read(std::uint64_t{pe.eLfanew} + 12, 8);
    const std::uint64_t pointer = header.u32At(0);
    const std::uint64_t count = header.u32At(4);
    if (pointer == 0 || pointer != at) return std::nullopt;
    const std::uint64_t strings = pointer + count * kSymbolSize;
    if (strings > pe.fileSize) return std::nullopt;
    const auto stringSize = pe.read(strings, 4).tryU32(0);
    // A table without strings may end the file without the size dword.
    if (!stringSize) return strings == pe.fileSize ? std::optional<std::uint64_t>(strings) : std::nullopt;
    const std::uint64_t end = strings + std::max<std::uint64_t>(*stringSize, 4);
    if (end > pe.fileSize) return std::nullopt;
    return end;
}

}  // namespace

void ClassifyOverlay(const pe::LoaderView& pe, Overlay& overlay) {
    std::uint64_t at = overlay.offset;
    const std::uint64_t end = overlay.offset + overlay.size;
    bool symbols = false;
    if (const auto e = symbolTableEnd(pe, at)) {
        symbols = true;
        at = *e;
    }
    const DataDirectory cert = pe.directory(kSecurityDirectory);
    const std::uint64_t certEnd = std::uint64_t{cert.rva} + cert.size;
    // The table starts at the next 8-byte boundary when padding is needed.
    const bool certHere = cert.rva != 0 && cert.size != 0 && cert.rva >= at && cert.rva - at < kAlign && certEnd <= end;
    if (certHere) {
        const std::uint64_t rest = end - certEnd;
        overlay.kind = rest < kAlign || padding(pe, certEnd, end) ? OverlayKind::CertificateTable : OverlayKind::DataAfterCertificate;
        return;
    }
    if (symbols && padding(pe, at, end)) overlay.kind = OverlayKind::SymbolTable;
    else overlay.kind = OverlayKind::AppendedData;
}

}  // namespace tessaly::identify
