// Native compilers other than Microsoft's: Rust, Delphi, Free Pascal, Visual Basic, and the
// MinGW pair GCC / Clang.
#include <algorithm>
#include <cctype>

#include "Detectors.h"

namespace tessaly::identify {

namespace {

constexpr std::uint64_t kHeadWindow = 64 * 1024;
constexpr std::uint64_t kTailWindow = 8 * 1024;

bool isHex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }
bool isSeparator(char ch) { return ch == '/' || ch == '\\'; }

// "/library/" with either separator on each side (Windows builds mix them).
bool libraryAt(const std::string& text, std::size_t at) {
    return text.size() >= at + 9 && isSeparator(text[at]) && text.compare(at + 1, 7, "library") == 0 &&
           isSeparator(text[at + 8]);
}
bool isVersionChar(char ch) { return std::isdigit(static_cast<unsigned char>(ch)) || ch == '.'; }

std::string leadingVersion(const std::string& s) {
    std::size_t n = 0;
    while (n < s.size() && isVersionChar(s[n])) ++n;
    while (n > 0 && s[n - 1] == '.') --n;
    return s.substr(0, n);
}

std::vector<const SectionFacts*> sectionsNamed(const PeFacts& pe, std::initializer_list<std::string_view> names) {
    std::vector<const SectionFacts*> out;
    for (const SectionFacts& s : pe.sections)
        if (std::find(names.begin(), names.end(), s.name) != names.end()) out.push_back(&s);
    return out;
}

}  // namespace

// Rust's standard library leaves its source paths in panic locations, early in .rdata:
// official builds remap them to "/rustc/<commit>/library/...", Debian's to
// "/usr/src/rustc-<version>/library/...".
void DetectRust(Context& c) {
    // GNU ld puts them at the very start of .rdata; Microsoft's linker and LLD further in
    // (seen up to 64 KiB into npm's Rust modules).
    const bool gnu = !c.rich && c.pe.linkerMajor == 2;
    for (const SectionFacts* s : sectionsNamed(c.pe, {".rdata", ".rodata"})) {
        const ByteView head = SectionHead(c, *s, gnu ? kHeadWindow / 4 : kHeadWindow);
        for (std::uint64_t from = 0;;) {
            const auto at = Find(head, "rustc", from);
            if (!at) break;
            from = *at + 1;
            const std::string text = PrintableAt(head, *at, 80);
            if (text.size() > 6 && isSeparator(text[5])) {
                const std::string commit = text.substr(6, 40);
                if (commit.size() == 40 && std::all_of(commit.begin(), commit.end(), isHex) &&
                    libraryAt(text, 46)) {
                    c.add(FindingType::Compiler, "Rust", "", "rustc " + commit.substr(0, 9) + " library paths in " + s->name);
                    return;
                }
            } else if (text.size() > 6 && text[5] == '-') {
                const std::string version = leadingVersion(text.substr(6));
                const std::size_t end = 6 + version.size();
                if (!version.empty() && libraryAt(text, end)) {
                    c.add(FindingType::Compiler, "Rust", version, "rustc-" + version + " library paths in " + s->name);
                    return;
                }
            }
        }
    }
}

// Delphi (Borland/Embarcadero): the CODE/DATA/BSS section names of the older compilers or
// .itext of the newer, and the DVCLAL / PACKAGEINFO RCDATA resources the runtime library adds.
void DetectDelphi(Context& c) {
    constexpr std::uint32_t kRcData = 10;
    std::vector<std::string> marks;
    if (c.pe.section("CODE") && c.pe.section("DATA") && c.pe.section("BSS")) marks.push_back("CODE/DATA/BSS sections");
    else if (c.pe.section(".itext")) marks.push_back(".itext section");
    // Section names alone are too weak; a resource or the Borland linker version must agree.
    const bool borlandLinker = c.pe.linkerMajor == 2 && c.pe.linkerMinor == 25;
    if (marks.empty() && !borlandLinker) return;  // spares other images the resource walk
    for (const char* name : {"DVCLAL", "PACKAGEINFO"})
        if (HasNamedResource(c.pe, kRcData, name)) marks.push_back(std::string(name) + " resource");
    const bool resource = !marks.empty() && marks.back().find("resource") != std::string::npos;
    if (marks.empty() || (!resource && !borlandLinker)) return;
    std::string evidence;
    for (const std::string& m : marks) evidence += (evidence.empty() ? "" : ", ") + m;
    c.add(FindingType::Compiler, "Delphi", "", evidence);
}

// Free Pascal stamps "FPC <version> [<date>] for <target>" into its programs' data.
void DetectFreePascal(Context& c) {
    for (const SectionFacts* s : sectionsNamed(c.pe, {".data", ".rdata"})) {
        const ByteView head = SectionHead(c, *s, kHeadWindow);
        for (std::uint64_t from = 0;;) {
            const auto at = Find(head, "FPC ", from);
            if (!at) break;
            from = *at + 1;
            const std::string text = PrintableAt(head, *at, 80);
            const std::string version = leadingVersion(text.substr(4));
            if (!version.empty() && text.compare(4 + version.size(), 2, " [") == 0) {
                c.add(FindingType::Compiler, "Free Pascal", version, "\"" + text.substr(0, 40) + "\" in " + s->name);
                return;
            }
        }
    }
}

// Visual Basic programs, native or p-code, run on their runtime DLL.
void DetectVisualBasic(Context& c) {
    if (c.importsDll("msvbvm60.dll")) c.add(FindingType::Compiler, "Visual Basic 6", "", "imports MSVBVM60.DLL");
    else if (c.importsDll("msvbvm50.dll")) c.add(FindingType::Compiler, "Visual Basic 5", "", "imports MSVBVM50.DLL");
}

// MinGW: GCC leaves "GCC: (<vendor>) <version>" for every object in .rdata$zzz, which the
// linker puts at the end of .rdata; the mingw-w64 runtime objects carry it even when the
// program itself was built by Clang, which is then told by LLD as its linker (linker version
// 14.0, no Rich header) and LLD's .buildid section.
void DetectMingw(Context& c) {
    std::string gccVersion, gccText;
    for (const SectionFacts* s : sectionsNamed(c.pe, {".rdata"})) {
        const ByteView tail = SectionTail(c, *s, kTailWindow);
        if (const auto at = FindLast(tail, "GCC: (")) {
            gccText = PrintableAt(tail, *at, 80);
            const auto close = gccText.find(") ");
            if (close != std::string::npos) gccVersion = leadingVersion(gccText.substr(close + 2));
            break;
        }
    }
    const bool lld = !c.rich && c.pe.linkerMajor == 14 && c.pe.linkerMinor == 0;
    const bool mingwRuntime = !gccText.empty() || c.importsDll("msvcrt.dll") || c.importsDll("ucrtbase.dll");
    if (lld && mingwRuntime && !c.has(FindingType::Compiler)) {
        c.add(FindingType::Compiler, "Clang", "",
              std::string("LLD-linked MinGW image") + (c.pe.section(".buildid") ? " with .buildid" : ""));
    }
    if (!gccText.empty())
        c.add(FindingType::Compiler, "GCC", gccVersion, "\"" + gccText.substr(0, 48) + "\" at the end of .rdata");
}

}  // namespace tessaly::identify
