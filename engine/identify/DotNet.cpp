// .NET: the CLR header (data directory 14) and the metadata root it points at (ECMA-335
// II.24.2.1: "BSJB", major, minor, reserved, length, then the runtime version string).
#include "Detectors.h"

namespace tessaly::identify {

namespace {
constexpr std::uint32_t kClrHeaderSize = 72;
constexpr std::uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"
constexpr std::uint32_t kMaxVersionLength = 255;           // ECMA-335 caps it there
constexpr std::uint32_t kIlOnly = 1;
}  // namespace

void DetectDotNet(Context& c) {
    const DataDirectory dir = c.pe.directory(kComDescriptor);
    if (dir.rva == 0) return;
    const ByteView clr = c.pe.bytesAt(dir.rva, kClrHeaderSize);
    if (!clr.holds(0, kClrHeaderSize) || clr.u32At(0) < kClrHeaderSize) return;
    const std::string runtime = std::to_string(clr.u16At(4)) + "." + std::to_string(clr.u16At(6));
    const std::uint32_t flags = clr.u32At(16);

    std::string version;
    const ByteView root = c.pe.bytesAt(clr.u32At(8), 16 + kMaxVersionLength);
    if (root.tryU32(0) == kMetadataSignature) {
        const std::uint32_t length = root.u32At(12);
        if (length <= kMaxVersionLength) version = PrintableAt(root, 16, length);
    }
    const std::string shown = version.empty() ? "no readable metadata" : "metadata " + version;
    if (!version.empty() && version[0] == 'v') version.erase(0, 1);
    c.add(FindingType::Compiler, ".NET", version, "CLR header, " + shown);
    c.add(FindingType::Format, ".NET assembly", "",
          "CLR header " + runtime + ((flags & kIlOnly) ? ", IL only" : ", mixed native code"));
}

}  // namespace tessaly::identify
