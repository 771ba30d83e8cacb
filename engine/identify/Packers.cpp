// Packers and installers: section names, the UPX header, and the installers' markers at the
// start of the overlay or in their resources.
#include <algorithm>
#include <cctype>

#include "identify/Detectors.h"
#include "pe/PackerSections.h"

namespace tessaly::identify {

namespace {

struct HeaderMark {
    std::uint64_t offset;  // in the file's first bytes
    std::string_view text;
    std::string_view packer;
};
// Texts packers write into the headers they rebuild: Crinkler its name in the DOS header right
// behind "MZ", FSG its "FSG!" where the DOS stub would be.
constexpr HeaderMark kHeaderMarks[] = {
    {2, "Crinkler", "Crinkler"},
    {0x154, "FSG!", "FSG"},
};

constexpr std::uint64_t kUpxHeaderWindow = 4096;

// Upack folds the PE header into the DOS header: its import's DLL name right behind "MZ" and
// "PE\0\0" at 0x10 (public AV signatures of Upack-packed programs quote these first bytes).
bool upackHeader(const Context& c, ByteView head) {
    return StartsWith(head, 2, "KERNEL32.DLL") && c.pe.eLfanew == 0x10;
}

// The first instructions of PESpin's loader, the same in every release PEiD's public signature
// lists name (0.1 to 1.33): a junk jump, pushad, a call to itself, then a self-patching add.
constexpr std::string_view kPeSpinEntry(
    "\xEB\x01\x68\x60\xE8\x00\x00\x00\x00\x8B\x1C\x24\x83\xC3\x12\x81\x2B\xE8\xB1\x06\x00\xFE\x4B\xFD\x82\x2C\x24", 27);

// UPX writes its pack header ("UPX!" and the packing parameters) into the PE headers, just
// behind the version of the UPX that packed the file ("3.96\0UPX!"), and names its sections
// UPX0, UPX1 (and UPX2 or .rsrc).
void detectUpx(Context& c) {
    const bool sections = c.pe.section("UPX0") && c.pe.section("UPX1");
    const ByteView head = c.pe.read(0, kUpxHeaderWindow);
    std::string version;
    const auto magic = Find(head, "UPX!");
    if (magic) {
        std::uint64_t end = *magic;
        while (end > 0 && end + 4 > *magic && head.u8At(end - 1) == 0) --end;  // at most three NULs
        std::uint64_t start = end;
        while (start > 0 && end - start < 8) {
            const auto ch = static_cast<char>(head.u8At(start - 1));
            if (!std::isdigit(static_cast<unsigned char>(ch)) && ch != '.') break;
            --start;
        }
        version = PrintableAt(head, start, end - start);
        if (version.find('.') == std::string::npos) version.clear();
    }
    if (!sections && (!magic || version.empty())) return;
    std::string evidence = sections ? "UPX0/UPX1 sections" : "";
    if (magic) evidence += std::string(evidence.empty() ? "" : ", ") + "UPX! header" + (version.empty() ? "" : " after \"" + version + "\"");
    c.add(FindingType::Packer, "UPX", version, evidence);
}

}  // namespace

// The packer whose section the entry point lies in ran last over the file: the outer layer.
void outerFirst(Context& c, std::size_t firstPacker) {
    const std::uint32_t entry = c.pe.entryPoint;
    const auto holdsEntry = [&](const Finding& f) {
        for (const pe::PackerSection& m : pe::kPackerSections)
            if (m.identifies && m.packer == f.name)
                if (const SectionRow* s = c.pe.section(m.section); s && entry >= s->virtualAddress && entry - s->virtualAddress < std::max(s->virtualSize, s->sizeOfRawData))
                    return true;
        return false;
    };
    const auto begin = c.findings.begin() + static_cast<std::ptrdiff_t>(firstPacker);
    std::stable_partition(begin, c.findings.end(), [&](const Finding& f) { return f.type == FindingType::Packer && holdsEntry(f); });
}

void DetectPackers(Context& c) {
    const std::size_t first = c.findings.size();
    detectUpx(c);
    for (const pe::PackerSection& m : pe::kPackerSections) {
        if (!m.identifies) continue;
        if (c.has(FindingType::Packer, std::string(m.packer)) || !c.pe.section(m.section)) continue;
        // A section's name is what any linker can be told to write.
        c.add(FindingType::Packer, std::string(m.packer), "", std::string(m.section) + " section", Strength::Hint);
    }
    const ByteView head = c.pe.read(0, 0x200);
    for (const HeaderMark& m : kHeaderMarks)
        if (StartsWith(head, m.offset, m.text) && !c.has(FindingType::Packer, std::string(m.packer))) {
            std::string evidence = "\"";
            evidence.append(m.text).append("\" at header offset ").append(std::to_string(m.offset));
            c.add(FindingType::Packer, std::string(m.packer), "", std::move(evidence));
        }
    if (upackHeader(c, head) && !c.has(FindingType::Packer, "Upack"))
        c.add(FindingType::Packer, "Upack", "", "\"KERNEL32.DLL\" behind \"MZ\", PE header at 0x10 inside the DOS header");
    if (StartsWith(c.pe.bytesAt(c.pe.entryPoint, kPeSpinEntry.size()), 0, kPeSpinEntry))
        c.add(FindingType::Packer, "PESpin", "", "PESpin's loader code at the entry point");
    if (c.findings.size() - first > 1) outerFirst(c, first);
}

namespace {

using pe::resource_type::kRcData;
using pe::resource_type::kManifest;

// NSIS (its exehead source, fileform.h): the first header of the data appended to the stub
// is flags, 0xDEADBEEF, "NullsoftInst"; the stub looks for it at 512-byte steps, so it opens
// the overlay or follows soon after. The stub's manifest names its version.
void detectNsis(Context& c) {
    const bool stub = c.pe.section(".ndata") != nullptr;
    if (!c.overlay && !stub) return;
    const auto isHeader = [](ByteView v, std::uint64_t at) {
        return v.tryU32(at + 4) == 0xDEADBEEFu && StartsWith(v, at + 8, "NullsoftInst");
    };
    std::optional<std::uint64_t> header;
    if (c.overlay && isHeader(c.pe.read(c.overlay->offset, 20), 0)) header = c.overlay->offset;
    // Some builds leave a little data (relocations, a resource tail) before it; only NSIS
    // stubs (with their .ndata section) are worth the longer look.
    constexpr std::uint64_t kSearch = 64 * 1024;
    if (!header && stub && c.overlay) {
        const std::uint64_t first = (c.overlay->offset + 511) / 512 * 512;
        const ByteView window = c.pe.read(first, kSearch);
        for (std::uint64_t at = 0; !header && at < window.size(); at += 512)
            if (isHeader(window, at)) header = first + at;
    }
    std::string version;
    if (const auto manifest = FindResource(c.pe, kManifest, 1, 4096)) {
        const ByteView text = *manifest;
        if (const auto at = Find(text, "Nullsoft Install System v")) {
            const std::string rest = PrintableAt(text, *at + 25, 24);
            std::size_t n = 0;
            while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) || rest[n] == '.')) ++n;
            version = rest.substr(0, n);
        }
    }
    if (!header && !stub) return;
    if (!header) {
        // The exehead stub as makensis and its distributions ship it: the installer program
        // without its script and files.
        c.add(FindingType::Installer, "NSIS", version, ".ndata section of NSIS's exehead, no NullsoftInst data: the payload is absent");
        return;
    }
    c.add(FindingType::Installer, "NSIS", version,
          *header == c.overlay->offset ? "NullsoftInst header at the start of the overlay"
                                       : "NullsoftInst header " + std::to_string(*header - c.overlay->offset) + " bytes into the overlay");
}

// UTF-16LE form of an ASCII text, as version resources hold their strings.
std::string utf16(std::string_view ascii) {
    std::string out;
    for (char ch : ascii) out += ch, out += '\0';
    return out;
}

// Inno Setup's own modules before the compiler joins them to an installation's data: the
// loader SetupLdr.e32 and Setup.e32, which the installation also leaves behind as its
// uninstaller unins000.exe. Their version resource's comment says what built them, and the
// loader carries the empty RCDATA 11111 its offset table goes into.
void detectInnoModule(Context& c) {
    using pe::resource_type::kVersion;
    const auto info = FindResource(c.pe, kVersion, 1, 4096);
    if (!info) return;
    if (!Find(*info, utf16("built with Inno Setup"))) {
        // Setup.e32 of 5.5 to 6.0 (seen in 5.5.9) calls itself "Setup/Uninstall" instead, and
        // carries the form its uninstaller shows as a Delphi form resource.
        if (Find(*info, utf16("Setup/Uninstall")) && HasNamedResource(c.pe, kRcData, "TUNINSTALLPROGRESSFORM"))
            c.add(FindingType::Installer, "Inno Setup", "",
                  "version resource \"Setup/Uninstall\", RCDATA TUNINSTALLPROGRESSFORM: Setup.e32, the setup and uninstall program (unins000.exe once installed), no payload");
        return;
    }
    const bool loader = FindResource(c.pe, kRcData, 11111, 1).has_value();
    // Their version fields are left for the compiler to fill in: no version is named.
    c.add(FindingType::Installer, "Inno Setup", "",
          loader ? "version resource \"built with Inno Setup\", RCDATA 11111: the setup loader (SetupLdr) without its data, the payload is absent"
                 : "version resource \"built with Inno Setup\": Setup.e32, the setup and uninstall program (unins000.exe once installed), no payload");
}

// Inno Setup (innoextract's notes on the setup loader): the loader's offset table is the
// RCDATA resource 11111 (older loaders: "Inno" at file offset 0x30 and the table's offset
// behind it), starting "rDlPtS"; one of its offsets leads to "Inno Setup Setup Data (x.y.z)".
void detectInno(Context& c) {
    // The loader is a Delphi program: other images are spared the resource walk.
    if (!c.has(FindingType::Compiler, "Delphi") && !(c.pe.linkerMajor == 2 && c.pe.linkerMinor == 25)) return;
    std::optional<ByteView> table = FindResource(c.pe, kRcData, 11111, 64);
    std::string where = "rDlPtS offset table in RCDATA 11111";
    if (!table || !StartsWith(*table, 0, "rDlPtS")) {
        table.reset();
        const ByteView dos = c.pe.read(0x30, 8);
        if (StartsWith(dos, 0, "Inno")) {
            const ByteView old = c.pe.read(dos.u32At(4), 64);
            if (StartsWith(old, 0, "rDlPtS")) table = old, where = "rDlPtS offset table named at 0x30";
        }
    }
    if (!table) {
        detectInnoModule(c);
        return;
    }
    static constexpr std::string_view kData = "Inno Setup Setup Data (";
    std::string version;
    for (std::uint64_t at = 12; at + 4 <= 64 && version.empty(); at += 4) {
        const std::uint32_t offset = table->u32At(at);
        const ByteView data = c.pe.read(offset, kData.size() + 24);
        if (!StartsWith(data, 0, kData)) continue;
        const std::string text = PrintableAt(data, kData.size(), 24);
        version = text.substr(0, text.find(')'));
    }
    c.add(FindingType::Installer, "Inno Setup", version, version.empty() ? where : where + ", setup data " + version);
}

}  // namespace

struct OverlayMark {
    std::string_view magic;
    std::string_view installer;
};
// What installers' stubs find at the start of the overlay: RAR's archive signature (RAR format
// notes: "Rar!\x1a\x07" of versions 4 and 5), InstallShield's "InstallShield" data header,
// Setup Factory's eight-byte E0..E7 run (as unpackers of its format read it).
constexpr OverlayMark kOverlayMarks[] = {
    {std::string_view("Rar!\x1a\x07", 6), "WinRAR SFX"},
    {"InstallShield", "InstallShield"},
    {std::string_view("\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7", 8), "Setup Factory"},
};

// InstallShield's launchers (ClamAV's ishield.c reads both forms). Older ones append their
// files as records of four NUL-terminated texts, name, path, version and decimal size, followed
// by that many bytes; the path ends with the name ("Disk1\data1.cab").
std::optional<std::string> installShieldFileList(const Context& c) {
    constexpr std::uint64_t kRecordHead = 1024;
    const ByteView v = c.pe.read(c.overlay->offset, kRecordHead);
    std::vector<std::string> texts;
    std::uint64_t at = 0;
    while (texts.size() < 4) {
        std::uint64_t end = at;
        while (end < v.size() && v.u8At(end) != 0) {
            const std::uint8_t ch = v.u8At(end);
            if (ch < 0x20 || ch >= 0x7f) return std::nullopt;
            ++end;
        }
        if (end == v.size() || end == at) return std::nullopt;
        texts.emplace_back(PrintableAt(v, at, end - at));
        at = end + 1;
    }
    const std::string& name = texts[0];
    const std::string& path = texts[1];
    const auto all = [](const std::string& t, std::string_view allowed) { return t.find_first_not_of(allowed) == std::string::npos; };
    if (path.size() <= name.size() || path.substr(path.size() - name.size() - 1) != "\\" + name) return std::nullopt;
    if (!all(texts[2], "0123456789.") || !all(texts[3], "0123456789") || texts[3].size() > 12) return std::nullopt;
    if (at + std::stoull(texts[3]) > c.overlay->size) return std::nullopt;
    return name;
}

// Launchers of MSI setups (2009 and later) keep a stream header after the text
// "InstallShield": a file count, then six zero dwords from its eighth byte; a debug record may
// come before it.
std::optional<std::uint64_t> installShieldStream(const Context& c) {
    constexpr std::uint64_t kSearch = 4096;
    constexpr std::string_view kMagic("InstallShield\0", 14);
    const ByteView v = c.pe.read(c.overlay->offset, kSearch + 0x20);
    std::uint64_t from = 0;
    while (const auto at = Find(v, kMagic, from)) {
        if (*at > kSearch) break;
        from = *at + 1;
        const std::uint64_t h = *at + kMagic.size();
        const auto count = v.tryU32(h);
        if (!count || *count == 0 || !v.tryU32(h + 0x1c)) continue;
        bool zeros = true;
        for (std::uint64_t i = 8; i < 0x20; i += 4) zeros = zeros && v.u32At(h + i) == 0;
        if (zeros) return count;
    }
    return std::nullopt;
}

void detectOverlayInstallers(Context& c) {
    if (!c.overlay) return;
    const ByteView head = c.pe.read(c.overlay->offset, 16);
    for (const OverlayMark& m : kOverlayMarks)
        if (StartsWith(head, 0, m.magic)) {
            c.add(FindingType::Installer, std::string(m.installer), "", "its data at the start of the overlay");
            return;
        }
    if (const auto files = installShieldStream(c)) {
        c.add(FindingType::Installer, "InstallShield", "", "InstallShield stream header in the overlay, " + std::to_string(*files) + " files");
        return;
    }
    if (const auto first = installShieldFileList(c)) {
        c.add(FindingType::Installer, "InstallShield", "", "InstallShield file records in the overlay, the first " + *first);
        return;
    }
    // Advanced Installer's SFX stub ends its appended data with "ADVINSTSFX".
    constexpr std::uint64_t kTail = 64;
    const std::uint64_t end = c.overlay->offset + c.overlay->size;
    if (end >= c.overlay->offset + kTail && Find(c.pe.read(end - kTail, kTail), "ADVINSTSFX"))
        c.add(FindingType::Installer, "Advanced Installer", "", "ADVINSTSFX at the end of the overlay");
}

void DetectInstallers(Context& c) {
    detectNsis(c);
    detectOverlayInstallers(c);
    detectInno(c);
    if (c.pe.section(".wixburn")) c.add(FindingType::Installer, "WiX Burn", "", ".wixburn section");
    // 7-Zip's archive signature (7z format documentation) right behind the SFX module.
    if (c.overlay && StartsWith(c.pe.read(c.overlay->offset, 6), 0, std::string_view("7z\xBC\xAF\x27\x1C", 6)))
        c.add(FindingType::Installer, "7-Zip SFX", "", "7z archive at the start of the overlay");
}

}  // namespace tessaly::identify
