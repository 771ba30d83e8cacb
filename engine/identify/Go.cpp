// Go: the build info blob and the build ID. Facts from Go's own sources (src/debug/buildinfo
// and cmd/link): the linker puts "\xff Go buildinf:" 16-byte aligned at the start of the data
// section, then the pointer size and a flags byte; with flag 2 (Go 1.18 on) the version and
// the module info follow at offset 32 as uvarint-prefixed strings, before that two pointers to
// Go string headers. The build ID "\xff Go build ID: \"...\"" lies at the start of the text section.
#include <algorithm>
#include <cctype>

#include "identify/Detectors.h"

namespace tessaly::identify {

namespace {

constexpr std::string_view kBuildInfoMagic = "\xff Go buildinf:";
constexpr std::string_view kBuildIdMagic = "\xff Go build ID: \"";
constexpr std::uint64_t kBuildInfoWindow = 64 * 1024;  // where Go's own reader looks
constexpr std::uint64_t kBuildIdWindow = 4096;
constexpr std::uint64_t kMaxVersion = 64;
constexpr std::uint64_t kMaxModInfo = 64 * 1024;

std::optional<std::uint64_t> uvarint(ByteView v, std::uint64_t& at) {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        const auto b = v.sub(at, 1);
        if (b.empty()) return std::nullopt;
        const std::uint8_t byte = b.u8At(0);
        ++at;
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

// A string of exactly length bytes at offset, or empty when the view does not hold it.
std::optional<std::string> exactString(ByteView v, std::uint64_t offset, std::uint64_t length) {
    if (!v.holds(offset, length)) return std::nullopt;
    const auto bytes = v.sub(offset, length).span();
    return std::string(bytes.begin(), bytes.end());
}

std::uint64_t pointerAt(ByteView v, std::uint64_t at, unsigned size) {
    return size == 8 ? (std::uint64_t{v.u32At(at + 4)} << 32 | v.u32At(at)) : v.u32At(at);
}

// A Go string header (data pointer, length) at a virtual address, read through the sections.
std::optional<std::string> goString(const pe::LoaderView& pe, std::uint64_t va, unsigned ptrSize, std::uint64_t maxLength) {
    if (va < pe.imageBase) return std::nullopt;
    const ByteView header = pe.bytesAt(va - pe.imageBase, 2 * ptrSize);
    if (!header.holds(0, 2 * ptrSize)) return std::nullopt;
    const std::uint64_t data = pointerAt(header, 0, ptrSize);
    const std::uint64_t length = pointerAt(header, ptrSize, ptrSize);
    if (length > maxLength || data < pe.imageBase) return std::nullopt;
    return exactString(pe.bytesAt(data - pe.imageBase, length), 0, length);
}

struct BuildInfo {
    std::string version;
    std::string modInfo;
};

std::optional<BuildInfo> readBuildInfo(const pe::LoaderView& pe, ByteView blob) {
    const unsigned ptrSize = blob.u8At(14);
    const std::uint8_t flags = blob.u8At(15);
    BuildInfo info;
    if (flags & 2) {
        std::uint64_t at = 32;
        const auto vLen = uvarint(blob, at);
        if (!vLen || *vLen > kMaxVersion) return std::nullopt;
        auto version = exactString(blob, at, *vLen);
        if (!version) return std::nullopt;
        info.version = *version;
        at += *vLen;
        if (const auto mLen = uvarint(blob, at); mLen && *mLen <= kMaxModInfo)
            info.modInfo = exactString(blob, at, *mLen).value_or("");
    } else {
        if (ptrSize != 4 && ptrSize != 8) return std::nullopt;
        auto version = goString(pe, pointerAt(blob, 16, ptrSize), ptrSize, kMaxVersion);
        if (!version) return std::nullopt;
        info.version = *version;
        info.modInfo = goString(pe, pointerAt(blob, 16 + ptrSize, ptrSize), ptrSize, kMaxModInfo).value_or("");
    }
    if (info.version.rfind("go", 0) != 0 && info.version.rfind("devel", 0) != 0) return std::nullopt;
    if (!std::all_of(info.version.begin(), info.version.end(), [](char ch) { return ch > 0x20 && ch < 0x7F; }))
        return std::nullopt;
    return info;
}

// The main package path: the "path\t..." line of the module info.
std::string modulePath(const std::string& modInfo) {
    const auto at = modInfo.find("path\t");
    if (at == std::string::npos) return {};
    const auto end = modInfo.find('\n', at);
    std::string path = modInfo.substr(at + 5, (end == std::string::npos ? modInfo.size() : end) - at - 5);
    const auto bad = std::find_if(path.begin(), path.end(), [](char ch) { return ch < 0x20 || ch > 0x7E; });
    path.erase(bad, path.end());
    return path.substr(0, 128);
}

// The runtime's version string (runtime.buildVersion, "go1.26.5"), which the linker writes
// among the string data of .rdata even when the build info is gone. Go strings are not
// NUL-terminated, so the text is taken only with a boundary on each side: not part of a
// name such as "bits_go1.13.go". The first one counts: the region is read in steps that stop
// there, not whole (a large program's .rdata is many MiB, the string mostly in its first part).
std::string runtimeVersionIn(const Context& c, std::uint64_t offset, std::uint64_t count) {
    const auto word = [](std::uint8_t ch) { return std::isalnum(ch) || ch == '_' || ch == '.' || ch == '/' || ch == '-'; };
    constexpr std::uint64_t kStep = 256 * 1024;
    constexpr std::uint64_t kAfter = 16;  // a hit's version text (12 bytes from its "1.") lies within
    std::uint64_t total = count;          // cut where the file ends
    for (std::uint64_t start = 0; start < total; start += kStep) {
        const std::uint64_t from = start == 0 ? 0 : start - 1;  // the byte before a hit is looked at too
        const std::uint64_t ask = std::min(total - from, start - from + kStep + kAfter);
        const ByteView part = c.pe.read(offset + from, ask);
        if (part.size() < ask) total = from + part.size();
        const std::uint64_t stop = std::min(start + kStep, total);  // the next step looks past this
        for (std::uint64_t look = start - from;;) {
            const auto at = Find(part, "go1.", look);
            if (!at || from + *at >= stop) break;
            look = *at + 1;
            if (from + *at > 0 && word(part.u8At(*at - 1))) continue;
            std::string text = PrintableAt(part, *at + 2, 12);
            const auto end = text.find_first_not_of("0123456789.");
            const std::uint8_t after = end == std::string::npos ? 0 : static_cast<std::uint8_t>(text[end]);
            text = text.substr(0, end);
            // A version that runs into the region's end may go on past it.
            if (from + *at + 2 + text.size() >= total) continue;
            if (text.size() < 3 || text.back() == '.' || (after != 0 && word(after))) continue;
            if (std::count(text.begin(), text.end(), '.') > 2) continue;
            return text;
        }
    }
    return {};
}

// Go's older linkers wrote no .rdata: the read-only data, the version string among it,
// followed the code in .text. Its last kOldTextTail bytes are read (all of it with --deep).
constexpr std::uint64_t kOldTextTail = 2 * 1024 * 1024;

std::string runtimeVersion(const Context& c) {
    if (const SectionRow* rdata = c.pe.section(".rdata")) return runtimeVersionIn(c, rdata->pointerToRawData, rdata->sizeOfRawData);
    if (const SectionRow* text = c.pe.section(".text")) {
        const std::uint64_t size = SectionDataSize(*text);
        const std::uint64_t take = c.options.deep ? size : std::min(kOldTextTail, size);
        return runtimeVersionIn(c, std::uint64_t{text->pointerToRawData} + size - take, take);
    }
    return {};
}

}  // namespace

void DetectGo(Context& c) {
    // 386 images put a few bytes of code before the build ID.
    bool buildId = false;
    if (const SectionRow* text = c.pe.section(".text")) buildId = Find(SectionHead(c, *text, kBuildIdWindow), kBuildIdMagic).has_value();
    // The build info is looked for only where Go's linker or its build ID says Go built the
    // image: other images need not pay for reading their data section.
    const bool goLinker = c.pe.linkerMajor == 3 && c.pe.linkerMinor == 0 && c.pe.section(".symtab");
    std::optional<BuildInfo> info;
    for (const SectionRow& s : c.pe.sections) {
        if (s.name != ".data" || !(buildId || goLinker || c.options.deep)) continue;
        const ByteView data = SectionHead(c, s, kBuildInfoWindow);
        for (std::uint64_t from = 0; !info;) {
            const auto at = Find(data, kBuildInfoMagic, from);
            if (!at) break;
            if (*at % 16 == 0) info = readBuildInfo(c.pe, data.sub(*at, 32 + 2 * 10 + kMaxVersion + kMaxModInfo));
            from = *at + 1;
        }
    }
    // Builds with -buildid= and without build info still carry the Go linker's marks: its
    // version fields 3.0 and the .symtab section it always writes.
    if (!info && !buildId) {
        if (!goLinker) return;
        const std::string version = runtimeVersion(c);
        c.add(FindingType::Compiler, "Go", version,
              version.empty() ? "Go linker's version 3.0 and .symtab section"
                              : "Go linker's version 3.0 and .symtab section, runtime go" + version + " in .rdata");
        return;
    }

    std::string version, evidence;
    if (info) {
        version = info->version.rfind("go", 0) == 0 ? info->version.substr(2) : info->version;
        const std::string path = modulePath(info->modInfo);
        evidence = "Go build info " + info->version + (path.empty() ? "" : ", path " + path);
        if (buildId) evidence += "; build ID near the start of .text";
    } else {
        version = runtimeVersion(c);
        evidence = "Go build ID near the start of .text" + (version.empty() ? "" : ", runtime go" + version + " in .rdata");
    }
    c.add(FindingType::Compiler, "Go", version, evidence);
}

}  // namespace tessaly::identify
