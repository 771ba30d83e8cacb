// Native compilers other than Microsoft's: Rust, Delphi, Free Pascal, Visual Basic, and the
// MinGW pair GCC / Clang.
#include <algorithm>
#include <cctype>

#include "identify/Detectors.h"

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

std::vector<const SectionRow*> sectionsNamed(const pe::LoaderView& pe, std::initializer_list<std::string_view> names) {
    std::vector<const SectionRow*> out;
    for (const SectionRow& s : pe.sections)
        if (std::find(names.begin(), names.end(), s.name) != names.end()) out.push_back(&s);
    return out;
}

}  // namespace

// Rust's standard library leaves its source paths in panic locations in .rdata: official
// builds remap them to "/rustc/<commit>/library/...", Debian's to
// "/usr/src/rustc-<version>/library/...". True when `view` holds one.
namespace {

bool rustPathIn(Context& c, const SectionRow& s, ByteView view) {
    for (std::uint64_t from = 0;;) {
        const auto at = Find(view, "rustc", from);
        if (!at) return false;
        from = *at + 1;
        const std::string text = PrintableAt(view, *at, 80);
        if (text.size() > 6 && isSeparator(text[5])) {
            const std::string commit = text.substr(6, 40);
            if (commit.size() == 40 && std::all_of(commit.begin(), commit.end(), isHex) && libraryAt(text, 46)) {
                const std::string release = RustReleaseOf(commit);
                c.add(FindingType::Compiler, "Rust", release,
                      "rustc " + commit.substr(0, 9) + (release.empty() ? "" : " (" + release + ")") + " library paths in " + s.name);
                return true;
            }
        } else if (text.size() > 6 && text[5] == '-') {
            const std::string version = leadingVersion(text.substr(6));
            if (!version.empty() && libraryAt(text, 6 + version.size())) {
                c.add(FindingType::Compiler, "Rust", version, "rustc-" + version + " library paths in " + s.name);
                return true;
            }
        }
    }
}

}  // namespace

// A Rust library linked by Microsoft's linker with the C runtime as a DLL brings only a few
// C objects of its own; a C or C++ program brings its sources' objects too.
bool fewMsvcObjects(const Context& c) {
    if (!c.rich) return false;
    std::uint64_t objects = 0;
    for (const RichEntry& e : c.rich->entries) {
        const auto p = LookUpRichProduct(e.productId);
        if (p && (p->role == RichRole::C || p->role == RichRole::Cpp)) objects += e.count;
    }
    return objects <= 64;
}

void DetectRust(Context& c) {
    // GNU ld puts them at the very start of .rdata. Microsoft's linker and LLD put the
    // program's own crates first, and the first standard-library path may come hundreds of
    // KiB in (seen past 100 KiB in a 20 MiB .rdata): up to 1 MiB is read, in steps, stopping
    // at the first hit. GNU ld also leaves them deep (past 300 KiB in a Rust program of the
    // GNU target) when the crates are many: the imports of Rust's standard library (WaitOnAddress
    // from the synch API set, ProcessPrng) earn a GNU image the longer look.
    const bool rustImports = c.importsDll("bcryptprimitives.dll") || c.importsDll("api-ms-win-core-synch-l1-2-0.dll");
    const bool gnu = !c.rich && c.pe.linkerMajor == 2 && !rustImports;
    // Builds that trim their source paths still carry the standard library's panic messages;
    // looked for only where the Rich header shows too few C/C++ objects for a C or C++ program.
    constexpr std::string_view kPanic = "called `Option::unwrap()` on a `None` value";
    // Without a Rich header (the GNU target) nothing counts the C objects: the standard
    // library's imports must be there, and a second message of it beside the first.
    constexpr std::string_view kSecondPanic = "called `Result::unwrap()` on an `Err` value";
    const bool panicCounts = fewMsvcObjects(c) || (!c.rich && rustImports);
    bool secondPanic = c.rich.has_value();
    const SectionRow* panicIn = nullptr;
    constexpr std::uint64_t kStep = 256 * 1024;
    constexpr std::uint64_t kOverlap = 128;  // a path cut by a step's end is read whole by the next
    for (const SectionRow* s : sectionsNamed(c.pe, {".rdata", ".rodata"})) {
        const std::uint64_t size = std::min<std::uint64_t>(SectionDataSize(*s), c.options.deep ? ~std::uint64_t{0} : gnu ? kHeadWindow / 4 : 4 * kStep);
        for (std::uint64_t start = 0; start < size; start += kStep) {
            const std::uint64_t take = std::min(start + kStep + kOverlap, size) - start;
            const ByteView part = start == 0 ? SectionHead(c, *s, take).sub(0, take)
                                             : c.pe.read(std::uint64_t{s->pointerToRawData} + start, take);
            if (rustPathIn(c, *s, part)) return;
            if (panicCounts && !panicIn && Find(part, kPanic)) panicIn = s;
            if (panicCounts && !secondPanic && Find(part, kSecondPanic)) secondPanic = true;
        }
    }
    if (panicIn && secondPanic)
        c.add(FindingType::Compiler, "Rust", "", "Rust standard library's panic messages in " + panicIn->name, Strength::Hint);
}

// Delphi (Borland/Embarcadero): the CODE/DATA/BSS section names of the older compilers or
// .itext of the newer, and the DVCLAL / PACKAGEINFO RCDATA resources the runtime library adds.
void DetectDelphi(Context& c) {
    using pe::resource_type::kRcData;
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

// Free Pascal stamps "FPC <version>[<suffix>] [<date>] for <target>" into the .fpc section of
// the main program or library, and both its internal linker's script and the GNU ld script it
// writes (compiler/systems/t_win.pas) put .fpc* last in .data: the end of .data holds it
// whatever the program's size. Its internal linker writes the compiler's version into the
// linker fields (compiler/ogcoff.pas: major = version, minor = release * 10 + patch).
namespace {

std::optional<std::pair<std::string, std::string>> fpcStamp(ByteView view) {
    for (std::uint64_t from = 0;;) {
        const auto at = Find(view, "FPC ", from);
        if (!at) return std::nullopt;
        from = *at + 1;
        const std::string text = PrintableAt(view, *at, 96);
        const std::string version = leadingVersion(text.substr(4));
        if (version.find('.') == std::string::npos) continue;
        // Distribution builds add a suffix ("3.2.2+dfsg-20") before the date.
        const auto date = text.find(" [", 4 + version.size());
        if (date == std::string::npos || date > 4 + version.size() + 24 || text.find("] for ", date) == std::string::npos) continue;
        return std::pair{version, text};
    }
}

// "3.2.2" from the fields 3.22 of Free Pascal's internal linker.
std::string fpcLinkerVersion(const pe::LoaderView& pe) {
    if (pe.linkerMajor < 2 || pe.linkerMajor > 9 || pe.linkerMinor > 99) return {};
    return std::to_string(pe.linkerMajor) + "." + std::to_string(pe.linkerMinor / 10) + "." + std::to_string(pe.linkerMinor % 10);
}

}  // namespace

void DetectFreePascal(Context& c) {
    for (const SectionRow* s : sectionsNamed(c.pe, {".data", "DATA", ".rdata"})) {
        for (const ByteView part : {SectionTail(c, *s, kTailWindow), SectionHead(c, *s, kTailWindow)}) {
            if (const auto stamp = fpcStamp(part)) {
                const std::string& text = stamp->second;
                c.add(FindingType::Compiler, "Free Pascal", stamp->first,
                      "\"" + text.substr(0, 64) + "\" in " + s->name);
                if (!c.rich && fpcLinkerVersion(c.pe) == stamp->first)
                    c.add(FindingType::Linker, "Free Pascal", stamp->first,
                          "linker version " + std::to_string(c.pe.linkerMajor) + "." + std::to_string(c.pe.linkerMinor) +
                              " of Free Pascal's internal linker");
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
    for (const SectionRow* s : sectionsNamed(c.pe, {".rdata"})) {
        const ByteView tail = SectionTail(c, *s, kTailWindow);
        if (const auto at = FindLast(tail, "GCC: (")) {
            gccText = PrintableAt(tail, *at, 80);
            const auto close = gccText.find(") ");
            if (close != std::string::npos) gccVersion = leadingVersion(gccText.substr(close + 2));
            break;
        }
    }
    const bool lld = !c.rich && c.pe.linkerMajor == 14 && c.pe.linkerMinor == 0;
    // LLVM-MinGW links the UCRT through its api-ms-win-crt-* forwarders and its C++ programs
    // to libc++ / libunwind; its own runtime objects carry no GCC idents.
    std::string runtime;
    if (!gccText.empty()) runtime = "GCC runtime objects";
    else if (c.importsDll("msvcrt.dll")) runtime = "imports msvcrt.dll";
    else if (c.importsDll("ucrtbase.dll")) runtime = "imports ucrtbase.dll";
    else if (c.importsDllPrefix("api-ms-win-crt-")) runtime = "imports the UCRT (api-ms-win-crt-*)";
    else if (c.importsDll("libc++.dll") || c.importsDll("libunwind.dll")) runtime = "imports libc++";
    if (lld && !runtime.empty() && !c.has(FindingType::Compiler)) {
        c.add(FindingType::Compiler, "Clang", "",
              "LLD-linked image, " + runtime + (c.pe.section(".buildid") ? ", .buildid section" : ""));
    }
    if (!gccText.empty())
        c.add(FindingType::Compiler, "GCC", gccVersion, "\"" + gccText.substr(0, 48) + "\" at the end of .rdata");
}

}  // namespace tessaly::identify
