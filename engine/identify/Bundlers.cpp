// Programs that carry another program or script and start it: a Python freezer's archive, an
// interpreter with its script as a resource, a Java launcher with its jar behind it. Each is
// named with the language of what it carries.
#include <algorithm>

#include "identify/Detectors.h"

namespace tessaly::identify {

namespace {

using pe::resource_type::kRcData;

// The end of the data a program appended: the file's end, or where the Authenticode table
// begins when signing put it behind the data.
std::uint64_t appendedEnd(const Context& c) {
    const DataDirectory cert = c.pe.directory(kSecurityDirectory);
    if (c.overlay && cert.rva > c.overlay->offset && cert.rva < c.pe.fileSize) return cert.rva;
    return c.pe.fileSize;
}

// PyInstaller (its bootloader's pyi_archive.h): the archive ends with a cookie, "MEI\014\013\012
// \013\016", the archive's length, the table of contents' offset and length, the Python
// version as a big-endian number (312 for 3.12) and the name of the Python DLL (64 bytes).
void pyInstaller(Context& c) {
    static constexpr std::string_view kCookie("MEI\x0c\x0b\x0a\x0b\x0e", 8);
    constexpr std::uint64_t kCookieSize = 24 + 64;
    constexpr std::uint64_t kWindow = 4096;  // the cookie ends the archive; a little padding may follow
    if (!c.overlay) return;
    const std::uint64_t end = appendedEnd(c);
    const std::uint64_t start = std::max(c.overlay->offset, end > kWindow ? end - kWindow : 0);
    if (start >= end) return;
    const ByteView tail = c.pe.read(start, end - start);
    const auto at = FindLast(tail, kCookie);
    if (!at) return;
    const ByteView cookie = tail.sub(*at, kCookieSize);
    std::string python;
    if (cookie.holds(0, kCookieSize)) {
        const std::uint32_t v = cookie.u8At(20) << 24 | cookie.u8At(21) << 16 | cookie.u8At(22) << 8 | cookie.u8At(23);
        if (v >= 20 && v < 100) python = std::to_string(v / 10) + "." + std::to_string(v % 10);
        else if (v >= 300 && v < 400) python = std::to_string(v / 100) + "." + std::to_string(v % 100);
    }
    const std::string lib = cookie.holds(0, kCookieSize) ? PrintableAt(cookie, 24, 64) : "";
    c.add(FindingType::Bundler, "PyInstaller", "", "MEI cookie at the end of the overlay" + (lib.empty() ? "" : ", " + lib));
    c.addFirst(FindingType::Language, "Python", python, "carried by PyInstaller" + (python.empty() ? "" : std::string(", cookie names ") + python));
}

// py2exe (its run.c and the setup that writes the stub): the byte-compiled script is a
// resource of the named type PYTHONSCRIPT.
void py2exe(Context& c) {
    if (!HasNamedResourceType(c.pe, "PYTHONSCRIPT")) return;
    c.add(FindingType::Bundler, "py2exe", "", "PYTHONSCRIPT resource");
    c.addFirst(FindingType::Language, "Python", "", "carried by py2exe");
}

// Nuitka's onefile bootstrap (OnefileBootstrap.c) reads its payload from the overlay or, on
// Windows, from RCDATA 27: "KA" then 'X' (plain) or 'Y' (zstd).
void nuitka(Context& c) {
    const auto payload = [](ByteView v) { return StartsWith(v, 0, "KAX") || StartsWith(v, 0, "KAY"); };
    std::string where;
    if (c.overlay && payload(c.pe.read(c.overlay->offset, 3))) where = "KA payload at the start of the overlay";
    else if (const auto res = FindResource(c.pe, kRcData, 27, 3); res && payload(*res)) where = "KA payload in RCDATA 27";
    if (where.empty()) return;
    c.add(FindingType::Bundler, "Nuitka onefile", "", where, Strength::Hint);
    c.addFirst(FindingType::Language, "Python", "", "carried by Nuitka", Strength::Hint);
}

// AutoIt v3 (as Aut2Exe writes it): the compiled script, "AU3!" behind a 16-byte tag, is the
// RCDATA named SCRIPT; the first releases appended it to the interpreter instead. The
// interpreter's ">>>AUTOIT SCRIPT<<<" alone only says an AutoIt interpreter is there.
// AutoHotkey's Ahk2Exe keeps the script as RCDATA ">AUTOHOTKEY SCRIPT<" (">AHK WITH ICON<" when
// it changed the icon).
void scriptInterpreters(Context& c) {
    if (const auto script = FindResource(c.pe, kRcData, "SCRIPT", 64); script && Find(script->sub(0, 32), "AU3!")) {
        c.add(FindingType::Bundler, "AutoIt", "", "AU3! script in RCDATA SCRIPT");
        c.addFirst(FindingType::Language, "AutoIt", "", "carried by AutoIt");
        return;
    }
    if (c.overlay && Find(c.pe.read(c.overlay->offset, 32), "AU3!")) {
        const SectionRow* rdata = c.pe.section(".rdata");
        const bool interpreter = rdata && Find(SectionHead(c, *rdata, 256 * 1024), ">>>AUTOIT SCRIPT<<<");
        c.add(FindingType::Bundler, "AutoIt", "", std::string("AU3! script at the start of the overlay") + (interpreter ? ", \">>>AUTOIT SCRIPT<<<\"" : ""));
        c.addFirst(FindingType::Language, "AutoIt", "", "carried by AutoIt");
        return;
    }
    for (const char* name : {">AUTOHOTKEY SCRIPT<", ">AHK WITH ICON<"})
        if (HasNamedResource(c.pe, kRcData, name)) {
            c.add(FindingType::Bundler, "AutoHotkey", "", std::string("RCDATA ") + name);
            c.addFirst(FindingType::Language, "AutoHotkey", "", "carried by AutoHotkey");
            return;
        }
}

// Launch4j's launcher (its head sources) runs the jar appended to it and names itself in its
// messages; the jar is a zip from the overlay's first byte.
void launch4j(Context& c) {
    if (!c.overlay || !StartsWith(c.pe.read(c.overlay->offset, 4), 0, "PK\x03\x04")) return;
    for (const SectionRow& s : c.pe.sections) {
        if (s.name != ".rdata" && s.name != ".data") continue;
        if (!Find(SectionHead(c, s, 64 * 1024), "Launch4j")) continue;
        c.add(FindingType::Bundler, "Launch4j", "", "jar at the start of the overlay, \"Launch4j\" in " + s.name, Strength::Hint);
        c.addFirst(FindingType::Language, "Java", "", "carried by Launch4j", Strength::Hint);
        return;
    }
}

// Node.js single executable applications (Node's SEA documentation, postject): the app's blob
// is injected as the RCDATA resource NODE_SEA_BLOB. Every node.exe quotes that name and its
// fuse sentinel; only the resource says a blob is there.
void nodeSea(Context& c) {
    if (!HasNamedResource(c.pe, kRcData, "NODE_SEA_BLOB")) return;
    c.add(FindingType::Bundler, "Node.js SEA", "", "RCDATA NODE_SEA_BLOB");
    c.addFirst(FindingType::Language, "JavaScript", "", "carried by Node.js SEA");
}

}  // namespace

void DetectBundlers(Context& c) {
    // Every bundler here is a native stub: assemblies are spared the resource walks.
    if (c.has(FindingType::Compiler, ".NET")) return;
    pyInstaller(c);
    if (!c.has(FindingType::Bundler)) py2exe(c);
    if (!c.has(FindingType::Bundler)) nuitka(c);
    if (!c.has(FindingType::Bundler)) scriptInterpreters(c);
    if (!c.has(FindingType::Bundler)) launch4j(c);
    if (!c.has(FindingType::Bundler)) nodeSea(c);
    // .NET's single-file bundle (DetectDotNetHost names its format): the host carries the app.
    if (!c.has(FindingType::Bundler) && c.has(FindingType::Format, ".NET single-file bundle")) {
        c.add(FindingType::Bundler, ".NET single-file", "", "bundle marker of .NET's apphost with a bundle header offset");
        c.addFirst(FindingType::Language, ".NET", "", "carried by the .NET single-file host");
    }
}

}  // namespace tessaly::identify
