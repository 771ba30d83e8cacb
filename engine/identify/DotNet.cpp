// .NET: the CLR header (data directory 14) and the metadata root it points at (ECMA-335
// II.24.2.1: "BSJB", major, minor, reserved, length, then the runtime version string).
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "identify/Detectors.h"

namespace tessaly::identify {

namespace {
constexpr std::uint32_t kClrHeaderSize = 72;
constexpr std::uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"
constexpr std::uint32_t kMaxVersionLength = 255;           // ECMA-335 caps it there
constexpr std::uint32_t kIlOnly = 1;
constexpr std::uint32_t kReadyToRun = 0x00525452;           // "RTR\0"
constexpr std::uint64_t kMaxMetadata = 4 * 1024 * 1024;

struct Framework {
    std::string_view prefix;  // TargetFrameworkAttribute's value, as compilers write it
    std::string_view name;
};
// The moniker names of the three families (System.Runtime.Versioning.FrameworkName); .NET
// Core from 5.0 on is named ".NET".
constexpr Framework kFrameworks[] = {
    {".NETFramework,Version=v", ".NET Framework"},
    {".NETCoreApp,Version=v", ".NET Core"},
    {".NETStandard,Version=v", ".NET Standard"},
};

// The assembly's TargetFrameworkAttribute: its value lies in the #Blob heap (ECMA-335 II.24.2.2:
// after the version string, flags, the stream count and per stream offset, size and a
// NUL-terminated name padded to 4 bytes). Where in the heap depends on the compiler (seen
// 0x1EFC into a 0x1FF0-byte heap): its first and last kBlobWindow bytes are searched, all of
// it with --deep, so a framework's large metadata is not read whole for one string.
constexpr std::uint64_t kBlobWindow = 8 * 1024;
constexpr std::uint32_t kMaxStreams = 16;

void targetFramework(Context& c, std::uint32_t rva, std::uint32_t size) {
    const ByteView root = c.pe.bytesAt(rva, 16 + kMaxVersionLength + 4 + kMaxStreams * 44);
    const std::uint32_t versionLength = root.u32At(12);
    if (root.tryU32(0) != kMetadataSignature || versionLength > kMaxVersionLength) return;
    std::uint64_t at = 16 + versionLength + 2;
    const std::uint16_t streams = root.u16At(at);
    at += 2;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> blob;
    for (std::uint16_t i = 0; i < std::min<std::uint32_t>(streams, kMaxStreams) && root.holds(at, 8); ++i) {
        const std::uint32_t offset = root.u32At(at), length = root.u32At(at + 4);
        const std::string name = PrintableAt(root, at + 8, 32);
        if (name == "#Blob") blob = std::pair{offset, length};
        at += 8 + (name.size() + 4) / 4 * 4;
    }
    if (!blob || blob->first >= size) return;
    const std::uint64_t heapSize = std::min<std::uint64_t>(blob->second, size - blob->first);
    const std::uint64_t start = std::uint64_t{rva} + blob->first;
    std::vector<ByteView> parts;
    if (c.options.deep || heapSize <= 2 * kBlobWindow) {
        parts.push_back(c.pe.bytesAt(start, std::min(heapSize, kMaxMetadata)));
    } else {
        parts.push_back(c.pe.bytesAt(start, kBlobWindow));
        parts.push_back(c.pe.bytesAt(start + heapSize - kBlobWindow, kBlobWindow));
    }
    for (const ByteView heap : parts) {
        // The monikers share their tail: one search for it finds the first of each.
        constexpr std::string_view kTail = ",Version=v";
        std::optional<std::uint64_t> first[std::size(kFrameworks)];
        for (auto at = Find(heap, kTail); at; at = Find(heap, kTail, *at + 1)) {
            bool all = true;
            for (std::size_t i = 0; i < std::size(kFrameworks); ++i) {
                const std::uint64_t head = kFrameworks[i].prefix.size() - kTail.size();
                if (!first[i] && *at >= head && StartsWith(heap, *at - head, kFrameworks[i].prefix)) first[i] = *at - head;
                all = all && first[i];
            }
            if (all) break;
        }
        for (std::size_t i = 0; i < std::size(kFrameworks); ++i) {
            const Framework& f = kFrameworks[i];
            const auto hit = first[i];
            if (!hit) continue;
            std::string version = PrintableAt(heap, *hit + f.prefix.size(), 16);
            version = version.substr(0, version.find_first_not_of("0123456789."));
            if (version.empty()) continue;
            std::string name(f.name);
            if (name == ".NET Core" && std::atoi(version.c_str()) >= 5) name = ".NET";
            c.add(FindingType::Library, name, version, "TargetFrameworkAttribute " + PrintableAt(heap, *hit, 48));
            return;
        }
    }
}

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
    // Native code beside the IL: only C++/CLI's compiler makes such images.
    if (!(flags & kIlOnly) && c.rich) c.add(FindingType::Format, "mixed-mode C++/CLI", "", "CLR header without the IL-only flag, Rich header");
    // ReadyToRun (crossgen): the managed native header (CLR header offset 64) points at "RTR".
    if (const std::uint32_t nativeHeader = clr.u32At(64); nativeHeader != 0 && c.pe.bytesAt(nativeHeader, 4).tryU32(0) == kReadyToRun)
        c.add(FindingType::Format, "ReadyToRun", "", "managed native header with the RTR signature");
    targetFramework(c, clr.u32At(8), clr.u32At(12));
}

// .NET's native launcher (apphost) and single-file bundles: the host keeps a placeholder in its
// data, 8 bytes for the bundle header's offset and then a 32-byte signature (the SHA-256 of
// ".net core bundle", dotnet/runtime src/native/corehost/apphost/bundle_marker.c); publishing
// a single file writes the offset, a plain apphost keeps zero.
void DetectDotNetHost(Context& c) {
    static constexpr std::uint8_t kSignature[32] = {
        0x8b, 0x12, 0x02, 0xb9, 0x6a, 0x61, 0x20, 0x38, 0x72, 0x7b, 0x93, 0x02, 0x14, 0xd7, 0xa0, 0x32,
        0x13, 0xf5, 0xb9, 0xe6, 0xef, 0xae, 0x33, 0x18, 0xee, 0x3b, 0x2d, 0xce, 0x24, 0xb3, 0x6a, 0xae};
    // The framework-dependent host's .data is a few KiB; the self-contained single-file host
    // (the runtime linked in) has ~40 KiB, the marker near its end.
    constexpr std::uint64_t kDataWindow = 16 * 1024;
    // The host is Microsoft's C++; other images are spared the read.
    if (!c.rich || c.pe.directory(kComDescriptor).rva != 0) return;
    const SectionRow* data = c.pe.section(".data");
    if (!data) return;
    const std::string_view signature(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    ByteView head = SectionHead(c, *data, kDataWindow);
    auto at = Find(head, signature);
    if (!at && SectionDataSize(*data) > kDataWindow) {
        head = SectionTail(c, *data, kDataWindow);
        at = Find(head, signature);
    }
    if (!at || *at < 8) return;
    const std::uint64_t offset = std::uint64_t{head.u32At(*at - 4)} << 32 | head.u32At(*at - 8);
    if (offset == 0) c.add(FindingType::Format, ".NET apphost", "", "bundle marker in .data with no bundle: launches an app's DLL");
    else c.add(FindingType::Format, ".NET single-file bundle", "", "bundle marker in .data, bundle header at " + std::to_string(offset));
}

}  // namespace tessaly::identify
