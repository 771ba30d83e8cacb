// Languages on another toolchain, bundlers, and the packers and installers named by a header,
// section or overlay mark: one table of synthetic images, each rule beside a near miss that
// quotes the same words without the structure (or with one runtime string of two).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "identify/Identify.h"
#include "DisplayTexts.h"
#include "support/PeBuilder.h"

using namespace tessaly;
using tessaly::test::PeBuilder;
using tessaly::test::Text;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Picks the toolchain marks that program() puts in: Gnu sets linker version 2.39 and adds a GCC
// text, Lld only sets linker version 14.0, and Msvc writes a Rich header with four records. Where
// a case expects nothing beyond these marks, its first compiler is GCC, Clang or MSVC.
enum class Chain { Gnu, Lld, Msvc };

// A program of that C toolchain whose .rdata holds the given texts (NUL-terminated each).
PeBuilder program(Chain chain, const std::vector<std::string>& texts) {
    auto b = PeBuilder::Linked();
    if (chain == Chain::Gnu) b.linker(2, 39);
    if (chain == Chain::Lld) b.linker(14, 0);
    if (chain == Chain::Msvc) b.rich({{0x0104, 32532, 4}, {0x0105, 32532, 2}, {0x0102, 32532, 1}, {0x0001, 0, 30}});
    b.addSection(".text");
    const int rdata = b.addSection(".rdata", 0x800);
    // The texts lie one behind the other from 0x10. In a Gnu image they have to end before 0x7C0,
    // where the GCC text overwrites whatever is there, so 0x7B0 bytes are free for them.
    std::uint32_t at = 0x10;
    for (const std::string& t : texts) {
        // The NUL is appended as a one-character string because a "\0" literal would convert to an
        // empty one, and neighbouring texts would run together.
        b.put(b.raw(rdata, at), t + std::string(1, '\0'));
        at += static_cast<std::uint32_t>(t.size()) + 1;
    }
    if (chain == Chain::Gnu) b.put(b.raw(rdata, 0x7C0), std::string("GCC: (GNU) 12-win32\0", 20));
    // The file ends exactly where .rdata does, so the bytes withOverlay() appends start right
    // behind the section.
    b.bytes.resize(b.raw(rdata, 0x800), 0);
    return b;
}

Bytes withStrings(Chain chain, std::vector<std::string> texts) { return program(chain, texts).bytes; }

// UTF-16LE of an ASCII text, with its terminating NUL character.
std::string wide(const std::string& ascii) {
    // "AB" becomes 41 00 42 00 00 00. Callers join two wide texts into one list entry: as separate
    // entries, the single NUL that midSection() adds would put the second OCaml name 29 bytes
    // after the first, at an odd offset.
    std::string out;
    for (char ch : ascii) out += ch, out += '\0';
    return out + std::string(2, '\0');
}

// A large .rdata whose texts lie mid-section, past the first and last 32 KiB a string rule
// reads by default; extra sections and imported DLLs give the image the structure a runtime
// brings.
Bytes midSection(Chain chain, const std::vector<std::string>& texts, std::vector<std::string> sections = {},
                 std::vector<std::string> dlls = {}) {
    // program() has already made .text and a small .rdata, so the image ends up with two sections
    // called .rdata. The GCC text of a Gnu image stays in the small one and the texts under test
    // go into the large one.
    auto b = program(chain, {});
    for (const std::string& name : sections) b.addSection(name);
    if (!dlls.empty()) {
        const int idata = b.addSection(".idata");
        // The list was passed by value, so the insertion leaves the caller's vector alone. Without
        // any DLLs the image gets no .idata section from here.
        dlls.insert(dlls.begin(), "KERNEL32.dll");
        b.imports(idata, dlls);
    }
    // Last: the builder's sections take one page of address space each, this one all of it.
    constexpr std::uint32_t kSize = 0x30000;
    const int rdata = b.addSection(".rdata", kSize);
    // This is 80 KiB into a section of 192 KiB: behind the first 32 KiB, which end at 0x8000, and
    // ahead of the last 32 KiB, which begin at 0x28000. Moving the texts or shrinking kSize must
    // keep them between those two.
    std::uint32_t at = 0x14000;
    for (const std::string& t : texts) {
        b.put(b.raw(rdata, at), t + std::string(1, '\0'));
        at += static_cast<std::uint32_t>(t.size()) + 1;
    }
    b.bytes.resize(b.raw(rdata, kSize), 0);
    return b.bytes;
}

// An image whose export directory names one function.
Bytes exporting(const std::string& name) {
    auto b = PeBuilder::Linked();
    b.rich({{0x0104, 32532, 4}, {0x0102, 32532, 1}});
    b.addSection(".text");
    const int edata = b.addSection(".edata");
    // Only the name side of the export directory is filled: the number of names at 24 and, at 32,
    // the RVA of a table at 0x40 whose single entry leads to the text at 0x60. No function address
    // is written.
    b.u32(b.raw(edata, 24), 1).u32(b.raw(edata, 32), b.rva(edata, 0x40));
    b.u32(b.raw(edata, 0x40), b.rva(edata, 0x60));
    b.put(b.raw(edata, 0x60), name + std::string(1, '\0'));
    b.directory(0, b.rva(edata), 40);
    b.bytes.resize(b.raw(edata, 0x200), 0);
    return b.bytes;
}

Bytes withSections(Chain chain, std::initializer_list<const char*> names) {
    auto b = program(chain, {});
    // The list needs at least one name. With none, last would stay 0 and the resize below would
    // cut the file at the first section.
    int last = 0;
    for (const char* n : names) last = b.addSection(n);
    b.bytes.resize(b.raw(last, 0x200), 0);
    return b.bytes;
}

Bytes importing(const std::string& dll) {
    auto b = program(Chain::Lld, {});
    const int idata = b.addSection(".idata");
    // KERNEL32.dll goes first, so the DLL under test is the second import and has to be found by
    // looking beyond the first descriptor.
    b.imports(idata, {"KERNEL32.dll", dll});
    b.bytes.resize(b.raw(idata, 0x200), 0);
    return b.bytes;
}

// The program with bytes appended past its last section.
Bytes withOverlay(PeBuilder b, const std::string& overlay) {
    // The builder is a copy, so the caller's image is unchanged. The first character of the
    // overlay matters, because several cases differ only in whether a signature stands at the very
    // start.
    b.bytes.insert(b.bytes.end(), overlay.begin(), overlay.end());
    return b.bytes;
}

// PyInstaller's cookie for Python 3.12, as the last bytes of the file.
std::string pyInstallerArchive() {
    // The explicit lengths keep the zero bytes, which would otherwise end the literals early. The
    // cookie is 8 + 12 + 4 + 64 = 88 bytes, with the DLL name padded to 64, and the 256 filler
    // bytes ahead of it keep it away from the overlay's start.
    std::string cookie("MEI\x0c\x0b\x0a\x0b\x0e", 8);
    cookie += std::string("\x00\x00\x10\x00\x00\x00\x0f\x00\x00\x00\x01\x00", 12);
    cookie += std::string("\x00\x00\x01\x38", 4);  // 312, big-endian
    cookie += "python312.dll" + std::string(64 - 13, '\0');
    return std::string(0x100, 'z') + cookie;
}

Bytes withResource(std::vector<PeBuilder::Resource> list) {
    // The resource tree must fit in 0x400 bytes, because the resize at the end drops whatever lies
    // beyond.
    auto b = program(Chain::Msvc, {});
    const int rsrc = b.addSection(".rsrc", 0x400);
    b.resources(rsrc, std::move(list));
    b.bytes.resize(b.raw(rsrc, 0x400), 0);
    return b.bytes;
}

// py2exe's stub: a resource of the named type PYTHONSCRIPT (or, as a near miss, an RCDATA entry
// of that name). The writer knows only type ids, so the tree is laid out here: root with one
// entry, its name, then the id and language levels and the data entry.
Bytes pythonScriptResource(bool namedType) {
    // Both variants share one layout and one name string at 0x100. The flag only decides which
    // level refers to that string: the type level for the real stub, or the level below it for the
    // near miss.
    auto b = program(Chain::Msvc, {});
    const int rsrc = b.addSection(".rsrc", 0x400);
    const std::uint64_t at = b.raw(rsrc);
    const std::uint32_t high = 0x80000000u;
    const std::string name = "PYTHONSCRIPT";
    // root: one entry, named or RCDATA (10) by id
    b.u16(at + 12, namedType ? 1 : 0).u16(at + 14, namedType ? 0 : 1);
    // The high bit marks a value as an offset from the start of the section, to a name string in
    // the first word or to a subdirectory in the second. Without it the first word is a plain id
    // and the second leads to a data entry.
    b.u32(at + 16, namedType ? (high | 0x100) : 10).u32(at + 20, high | 0x18);
    // level 2 at 0x18: id 1 (or the name, under RCDATA)
    b.u16(at + 0x18 + 12, namedType ? 0 : 1).u16(at + 0x18 + 14, namedType ? 1 : 0);
    b.u32(at + 0x18 + 16, namedType ? 1 : (high | 0x100)).u32(at + 0x18 + 20, high | 0x30);
    // language level at 0x30: one id entry to the data entry at 0x48
    b.u16(at + 0x30 + 14, 1).u32(at + 0x30 + 16, 0x409).u32(at + 0x30 + 20, 0x48);
    // The data entry takes an RVA, not an offset from the section start like the levels above it.
    // It describes the 16 bytes written at 0x200.
    b.u32(at + 0x48, b.rva(rsrc, 0x200)).u32(at + 0x48 + 4, 16);
    // A resource name is stored as a character count followed by UTF-16 text, with no NUL. Here 12
    // characters fill 0x102 up to 0x11A.
    b.u16(at + 0x100, static_cast<std::uint16_t>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i) b.u16(at + 0x102 + 2 * i, static_cast<std::uint8_t>(name[i]));
    b.put(at + 0x200, std::string(16, '\x12'));
    b.directory(2, b.rva(rsrc), 0x400);
    b.bytes.resize(b.raw(rsrc, 0x400), 0);
    return b.bytes;
}

// Sections a packer names, the entry point in the one given.
Bytes packed(std::initializer_list<const char*> names, const char* entrySection) {
    // This starts from the bare builder and not from program(), so the image holds only the listed
    // sections, with no .rdata or GCC text put in beside them. The linker version 2.39 is set by
    // hand to match.
    auto b = PeBuilder::Linked();
    b.linker(2, 39);
    int last = 0;
    for (const char* n : names) {
        last = b.addSection(n);
        // Wrapping n in a string compares the characters and not the pointers. If a name is
        // repeated the last match sets the entry point, and if none matches it stays as the
        // builder left it.
        if (std::string(n) == entrySection) b.entryPoint(b.rva(last, 0x10));
    }
    b.bytes.resize(b.raw(last, 0x200), 0);
    return b.bytes;
}

Bytes headerText(std::uint64_t at, const std::string& text) {
    auto b = program(Chain::Gnu, {});
    // The text replaces header bytes in place and gets no NUL. The cases use offset 2, directly
    // behind "MZ", and 0x154.
    b.put(at, text);
    return b.bytes;
}

// Upack's folded header: the NT headers moved to 0x10, the import's DLL name behind "MZ".
Bytes dosHeaderText(const std::string& text, bool folded) {
    auto b = program(Chain::Gnu, {});
    if (folded) {
        // The span covers 4 bytes of signature, 20 of file header and 224 of optional header, then
        // two section headers, which are the two sections program() makes. A third section there
        // would need another 40 bytes here.
        const std::size_t span = 248 + 40 * 2;
        // memmove is used because it allows source and destination to overlap.
        std::memmove(b.bytes.data() + 0x10, b.bytes.data() + PeBuilder::kLinkedNt, span);
        // This has to come after the move, which writes over 0x3C. With the headers at 0x10, that
        // offset is 44 bytes into them, or 20 into the optional header.
        b.u32(0x3C, 0x10);  // e_lfanew, the optional header's BaseOfCode now
    }
    // In the folded image only the 14 bytes from 2 to 0x10 are free, and KERNEL32.DLL takes 12 of
    // them. A text longer than 14 would overwrite the PE signature.
    b.put(2, text);
    return b.bytes;
}

// PESpin's loader (or only its first, common instructions) at the entry point.
Bytes entryCode(const std::string& code) {
    auto b = program(Chain::Gnu, {});
    const int stub = b.addSection(".text", 0x200);
    // The entry point and the code must use the same offset into the section. This is a second
    // .text, and the first, made by program(), stays as it was.
    b.entryPoint(b.rva(stub, 0x10)).put(b.raw(stub, 0x10), code);
    b.bytes.resize(b.raw(stub, 0x200), 0);
    return b.bytes;
}
// The length is given because the bytes include zeros, and a plain literal would stop after five.
// The near miss cuts this string to its first 12 bytes, so changes at the front affect both cases.
const std::string kPeSpinEntry("\xEB\x01\x68\x60\xE8\x00\x00\x00\x00\x8B\x1C\x24\x83\xC3\x12\x81\x2B\xE8\xB1\x06\x00\xFE\x4B\xFD\x82\x2C\x24\x7D\xDE", 29);

// InstallShield's older launchers: records of name, path, version and size, then the bytes.
std::string installShieldRecord(const std::string& name, const std::string& path, const std::string& size, std::size_t bytes) {
    // The size is passed as text, apart from the number of data bytes, so that a case can make the
    // two disagree. Name, path, version and size each end with a NUL and the data follows at once.
    return name + '\0' + path + '\0' + "0.0.0.0" + '\0' + size + '\0' + std::string(bytes, 'd');
}
// Its MSI launchers: a debug record, then "InstallShield", the file count and zeros.
std::string installShieldStream(const std::string& behind) {
    // The part up to and including the NUL after "InstallShield" is the same for every caller, 41
    // bytes in all. Only what stands behind it tells the launcher from a text that merely contains
    // the product name.
    return "NB10" + std::string(12, '\0') + "setupW.pdb" + '\0' + "InstallShield" + '\0' + behind + std::string(64, 'f');
}
// The header is 32 bytes, 8 given and 24 zero. Without the explicit length the literal would end
// after its first byte.
const std::string kStreamHeader = std::string("\x04\0\0\0\x01\0\0\0", 8) + std::string(24, '\0');

// A DLL that exports C runtime functions, with a version resource saying what it is; no Rich header.
Bytes runtimeDll(const std::string& description, const std::string& dllName = "MSVCR120.dll") {
    auto b = PeBuilder::Linked();
    // 0x2102 is the usual 0x0102 of a 32-bit executable image with the DLL flag 0x2000 added.
    b.linker(14, 29).characteristics(0x2102);
    b.addSection(".text");
    const int edata = b.addSection(".edata");
    // The names stand in ascending byte order, as the PE format wants for its name table: "_C"
    // sorts before "__", and both before "m". Keep that order when adding one.
    const std::vector<std::string> names = {"_CxxThrowException", "__CxxFrameHandler3", "memcpy"};
    b.u32(b.raw(edata, 24), static_cast<std::uint32_t>(names.size())).u32(b.raw(edata, 32), b.rva(edata, 0x40));
    // The field at 12 is the DLL's own name, which the near miss with mylib.dll changes. The
    // string starts at 0x1C0, so it has 0x40 bytes before the section's 0x200 are used up.
    b.u32(b.raw(edata, 12), b.rva(edata, 0x1C0)).put(b.raw(edata, 0x1C0), dllName + std::string(1, '\0'));
    // The three strings start at 0x80, 0x93 and 0xA6, behind the table at 0x40. They must stay
    // below the DLL name at 0x1C0.
    std::uint32_t at = 0x80;
    for (std::size_t i = 0; i < names.size(); ++i) {
        b.u32(b.raw(edata, 0x40 + 4 * static_cast<std::uint32_t>(i)), b.rva(edata, at));
        b.put(b.raw(edata, at), names[i] + std::string(1, '\0'));
        at += static_cast<std::uint32_t>(names[i].size()) + 1;
    }
    b.directory(0, b.rva(edata), 40);
    const int rsrc = b.addSection(".rsrc", 0x400);
    std::vector<std::uint8_t> version;
    // Each character becomes a UTF-16 unit by adding a zero byte. The cast goes through an
    // unsigned type, so \xae turns into AE 00, the registered sign. The result is only this text
    // and not a full version structure.
    for (char ch : "FileDescription " + description) version.push_back(static_cast<std::uint8_t>(ch)), version.push_back(0);
    b.resources(rsrc, {{16, std::nullopt, 1, version}});
    b.bytes.resize(b.raw(rsrc, 0x400), 0);
    return b.bytes;
}

// One expected finding. The type is compared with what FindingTypeName() returns, and a case that
// gives no strength demands Marker, so a weaker finding has to be listed as Hint explicitly.
struct Want {
    std::string type, name;
    Strength strength = Strength::Marker;
};

// build is a plain function pointer, so the lambdas in the table cannot capture anything. Each
// image is made only when its test runs, not when the table is set up.
struct Case {
    const char* name;
    Bytes (*build)();
    std::string firstCompiler;     // the summary's compiler; "" for none
    std::vector<Want> present;     // findings that must be there
    std::vector<std::string> absent;  // "type:name" that must not
};

std::string findingsText(const Identification& id) {
    std::ostringstream out;
    for (const Finding& f : id.findings)
        out << FindingTypeName(f.type) << ":" << f.name << " " << f.version << " (" << f.evidence << ", " << StrengthName(f.strength) << "); ";
    return out.str();
}

const Finding* findingNamed(const Identification& id, const std::string& type, const std::string& name) {
    // Returns the first match. The pointer leads into id.findings, so id has to outlive its use.
    for (const Finding& f : id.findings)
        if (FindingTypeName(f.type) == type && f.name == name) return &f;
    return nullptr;
}

// To add a rule, give it a case that shows the mark and a near miss that lacks part of it. An
// empty present list has a meaning of its own: the test then also refuses every packer, installer
// and bundler finding. A near miss that lists something in present loses that check.
const Case kCases[] = {
    // Languages: the language's compiler first, the C toolchain kept second.
    {"OCamlOnGcc", [] { return withStrings(Chain::Gnu, {"OCAMLRUNPARAM", "CAMLRUNPARAM"}); }, "OCaml",
     {{"compiler", "OCaml", Strength::Hint}, {"compiler", "GCC"}, {"language", "OCaml", Strength::Hint}}, {}},
    {"MentionsOCaml", [] { return withStrings(Chain::Gnu, {"Written in OCaml", "OCAMLRUNPARAM"}); }, "GCC", {}, {"compiler:OCaml", "language:OCaml"}},
    // GHC's runtime prints its first pair as a literal (the others through a format string) and
    // reads its options from the GHCRTS variable.
    {"HaskellGhc", [] { return withStrings(Chain::Gnu, {" [(\"GHC RTS\", \"YES\")", "GHCRTS"}); }, "GHC",
     {{"language", "Haskell", Strength::Hint}}, {}},
    {"MentionsHaskell", [] { return withStrings(Chain::Gnu, {"Haskell (GHC RTS)", "(\"GHC RTS\", "}); }, "GCC", {}, {"compiler:GHC"}},
    // Runtime strings mid-section in a large program: found when the image's structure points
    // at the runtime (flexlink's section, GHC's debug help import, LLD), not otherwise.
    {"OCamlThroughFlexlink", [] { return midSection(Chain::Gnu, {wide("OCAMLRUNPARAM") + wide("CAMLRUNPARAM")}, {".exptbl"}); },
     "OCaml", {{"compiler", "OCaml"}, {"compiler", "GCC"}, {"language", "OCaml"}}, {}},
    {"OCamlWideStringsWithoutFlexlink", [] { return midSection(Chain::Gnu, {wide("OCAMLRUNPARAM") + wide("CAMLRUNPARAM")}); },
     "GCC", {}, {"compiler:OCaml"}},
    {"FlexlinkSectionInACProgram", [] { return midSection(Chain::Gnu, {"OCAMLRUNPARAM is not read here"}, {".exptbl"}); },
     "GCC", {}, {"compiler:OCaml", "language:OCaml"}},
    {"GhcBehindDbghelp", [] { return midSection(Chain::Gnu, {" [(\"GHC RTS\", \"YES\")", "GHCRTS"}, {}, {"dbghelp.dll"}); },
     "GHC", {{"compiler", "GHC", Strength::Hint}, {"language", "Haskell", Strength::Hint}}, {}},
    {"DbghelpUserQuotingGhcrts", [] { return midSection(Chain::Gnu, {"GHCRTS", "set GHCRTS=-N"}, {}, {"dbghelp.dll"}); },
     "GCC", {}, {"compiler:GHC"}},
    {"ZigReleaseOnLld", [] { return midSection(Chain::Lld, {"aborting due to recursive panic\n"}); }, "Zig",
     {{"compiler", "Zig", Strength::Hint}, {"language", "Zig", Strength::Hint}, {"compiler", "Clang"}}, {}},
    {"OlderZigReleaseOnLld", [] { return midSection(Chain::Lld, {"Panicked during a panic. Aborting.\n"}); }, "Zig",
     {{"language", "Zig", Strength::Hint}}, {}},
    {"RecursivePanicTextOnGnuLd", [] { return withStrings(Chain::Gnu, {"aborting due to recursive panic\n"}); }, "GCC", {},
     {"compiler:Zig", "language:Zig"}},
    {"ZigOnLld", [] { return withStrings(Chain::Lld, {"reached unreachable code", "attempt to use null value"}); }, "Zig",
     {{"language", "Zig", Strength::Hint}, {"compiler", "Clang"}}, {}},
    {"CProgramWithAnAssertText", [] { return withStrings(Chain::Lld, {"reached unreachable code", "zig"}); }, "Clang", {}, {"compiler:Zig"}},
    {"NimOnGcc", [] { return withStrings(Chain::Gnu, {"fatal.nim", "SIGSEGV: Illegal storage access. (Attempt to read from nil?)"}); },
     "Nim", {{"language", "Nim", Strength::Hint}}, {}},
    {"MentionsNim", [] { return withStrings(Chain::Gnu, {"nimMain", "fatal.nim"}); }, "GCC", {}, {"compiler:Nim"}},
    {"DOnGccIsGdc", [] { return withStrings(Chain::Gnu, {"core.exception.AssertError", "object.Throwable"}); }, "GDC",
     {{"language", "D", Strength::Hint}}, {}},
    {"DWithLdcModules", [] { return withStrings(Chain::Lld, {"core.exception.AssertError", "object.Throwable", "ldc.attributes"}); },
     "LDC", {{"language", "D", Strength::Hint}}, {}},
    {"DOnMicrosoftLinkerIsDmd", [] { return withStrings(Chain::Msvc, {"core.exception.AssertError", "object.Throwable"}); },
     "DMD", {{"compiler", "MSVC"}}, {}},
    {"Crystal", [] { return withStrings(Chain::Msvc, {"CRYSTAL_LOAD_DEBUG_INFO", "Crystal::System"}); }, "Crystal",
     {{"language", "Crystal", Strength::Hint}}, {}},
    {"V", [] { return withStrings(Chain::Gnu, {"V panic: ", "v hash: "}); }, "V", {{"language", "V", Strength::Hint}}, {}},
    {"GraalVmStrings", [] { return withStrings(Chain::Msvc, {"com.oracle.svm.core.JavaMainWrapper", "org.graalvm.nativeimage"}); },
     "GraalVM Native Image", {{"language", "Java", Strength::Hint}}, {}},
    {"MentionsGraalVm", [] { return withStrings(Chain::Msvc, {"GraalVM", "org.graalvm.polyglot"}); }, "MSVC", {}, {"language:Java"}},
    {"GraalVmLibraryExports", [] { return exporting("graal_create_isolate"); }, "GraalVM Native Image", {{"language", "Java"}}, {}},
    {"NativeAotExport", [] { return exporting("DotNetRuntimeDebugHeader"); }, ".NET NativeAOT",
     {{"compiler", ".NET NativeAOT"}, {"compiler", "MSVC"}, {"language", ".NET"}}, {}},
    {"OtherExport", [] { return exporting("DotNetRuntimeInfo"); }, "MSVC", {}, {"compiler:.NET NativeAOT"}},
    {"NativeAotSections", [] { return withSections(Chain::Msvc, {".managed", "hydrated"}); }, ".NET NativeAOT",
     {{"language", ".NET", Strength::Hint}}, {}},
    {"ManagedSectionAlone", [] { return withSections(Chain::Msvc, {".managed"}); }, "MSVC", {}, {"compiler:.NET NativeAOT"}},
    {"SwiftSections", [] { return withSections(Chain::Lld, {".sw5prt", ".sw5tymd"}); }, "Swift", {{"language", "Swift", Strength::Hint}}, {}},
    {"SwiftRuntimeImport", [] { return importing("swiftCore.dll"); }, "Swift", {{"language", "Swift"}}, {}},
    {"MentionsSwift", [] { return withStrings(Chain::Lld, {"swiftCore.dll", ".sw5prt"}); }, "Clang", {}, {"compiler:Swift"}},

    // Rust's GNU target with its source paths trimmed: two of the standard library's panic
    // messages; one alone is what a C program may quote.
    {"RustGnuTrimmedPaths", [] {
         // Both messages are in the image, and Rust comes first although the GCC text is there
         // too. The compiler finding is only a Hint, while the language is expected as a Marker.
         auto b = program(Chain::Gnu, {"called `Option::unwrap()` on a `None` value", "called `Result::unwrap()` on an `Err` value"});
         const int idata = b.addSection(".idata");
         b.imports(idata, {"KERNEL32.dll", "bcryptprimitives.dll"});
         b.bytes.resize(b.raw(idata, 0x200), 0);
         return b.bytes;
     }, "Rust", {{"compiler", "Rust", Strength::Hint}, {"language", "Rust"}}, {}},
    {"CQuotingOnePanicMessage", [] {
         // The image differs from the previous case by the one missing message. The imports are
         // the same, so they cannot be enough on their own.
         auto b = program(Chain::Gnu, {"called `Option::unwrap()` on a `None` value"});
         const int idata = b.addSection(".idata");
         b.imports(idata, {"KERNEL32.dll", "bcryptprimitives.dll"});
         b.bytes.resize(b.raw(idata, 0x200), 0);
         return b.bytes;
     }, "GCC", {}, {"compiler:Rust"}},

    // A C runtime DLL whose Rich header was removed.
    {"MsvcRuntimeDllWithoutRichHeader", [] { return runtimeDll("Microsoft\xae C Runtime Library"); }, "MSVC",
     {{"compiler", "MSVC", Strength::Hint}, {"linker", "Microsoft", Strength::Hint}}, {}},
    {"OtherDllExportingTheSameNames", [] { return runtimeDll("Wine C++ runtime"); }, "", {}, {"compiler:MSVC"}},
    {"RuntimeDescriptionOnAnotherDll", [] { return runtimeDll("Microsoft\xae C Runtime Library", "mylib.dll"); }, "", {}, {"compiler:MSVC"}},

    // Bundlers, with the language of what they carry.
    {"PyInstaller", [] { return withOverlay(program(Chain::Msvc, {}), pyInstallerArchive()); }, "MSVC",
     {{"bundler", "PyInstaller"}, {"language", "Python"}}, {}},
    {"PyInstallerBootloaderWithoutArchive", [] { return withStrings(Chain::Msvc, {std::string("MEI\x0c\x0b\x0a\x0b\x0e", 8)}); }, "MSVC",
     {}, {"bundler:PyInstaller", "language:Python"}},
    {"Py2exe", [] { return pythonScriptResource(true); }, "MSVC", {{"bundler", "py2exe"}, {"language", "Python"}}, {}},
    {"RcdataNamedPythonScript", [] { return pythonScriptResource(false); }, "MSVC", {}, {"bundler:py2exe"}},
    {"CompiledAutoIt", [] {
         // Sixteen filler bytes stand ahead of the AU3!EA06 text, so the mark is not at the start
         // of the data. The next case keeps the resource name and changes only the content.
         return withResource({{10, std::string("SCRIPT"), 0, Text(std::string(16, '\xa3') + "AU3!EA06")}});
     }, "MSVC", {{"bundler", "AutoIt"}, {"language", "AutoIt"}}, {}},
    {"ScriptResourceWithoutAu3", [] { return withResource({{10, std::string("SCRIPT"), 0, Text("print('AU3')")}}); }, "MSVC", {},
     {"bundler:AutoIt"}},
    {"CompiledAutoHotkey", [] { return withResource({{10, std::string(">AUTOHOTKEY SCRIPT<"), 0, Text("MsgBox hi")}}); }, "MSVC",
     {{"bundler", "AutoHotkey"}, {"language", "AutoHotkey"}}, {}},
    {"AutoHotkeyInterpreterAlone", [] { return withStrings(Chain::Msvc, {">AUTOHOTKEY SCRIPT<"}); }, "MSVC", {}, {"bundler:AutoHotkey"}},
    {"NuitkaOnefile", [] { return withOverlay(program(Chain::Msvc, {}), "KAY" + std::string(64, 'x')); }, "MSVC",
     {{"bundler", "Nuitka onefile", Strength::Hint}, {"language", "Python", Strength::Hint}}, {}},
    {"OverlayStartingKa", [] { return withOverlay(program(Chain::Msvc, {}), "KAZOO" + std::string(64, 'x')); }, "MSVC", {},
     {"bundler:Nuitka onefile"}},
    {"Launch4j", [] { return withOverlay(program(Chain::Gnu, {"Launch4j"}), "PK\x03\x04" + std::string(64, 'j')); }, "GCC",
     {{"bundler", "Launch4j", Strength::Hint}, {"language", "Java", Strength::Hint}}, {}},
    {"NodeSea", [] { return withResource({{10, std::string("NODE_SEA_BLOB"), 0, Text("sea blob")}}); }, "MSVC",
     {{"bundler", "Node.js SEA"}, {"language", "JavaScript"}}, {}},
    {"NodeWithoutBlob", [] { return withStrings(Chain::Msvc, {"NODE_SEA_BLOB", "NODE_SEA_FUSE_fce680ab2cc467b6e072b8b5df1996b2:0"}); },
     "MSVC", {}, {"bundler:Node.js SEA"}},
    {"MentionsLaunch4jWithoutJar", [] { return withStrings(Chain::Gnu, {"Launch4j"}); }, "GCC", {}, {"bundler:Launch4j"}},

    // Packers: layered packing names the outer layer (the entry point's section) first.
    {"WWPack32", [] { return packed({".text", ".WWP32"}, ".WWP32"); }, "GCC", {{"packer", "WWPack32", Strength::Hint}}, {}},
    {"KkrunchySection", [] { return packed({"kkrunchy"}, "kkrunchy"); }, "GCC", {{"packer", "kkrunchy", Strength::Hint}}, {}},
    {"MewSection", [] { return packed({"MEW", ".data"}, ".data"); }, "GCC", {{"packer", "MEW", Strength::Hint}}, {}},
    {"SectionNamedMewsli", [] { return packed({".text", "MEWSLI"}, ".text"); }, "GCC", {}, {"packer:MEW"}},
    {"PECompact", [] { return packed({".text", "PEC2TO"}, ".text"); }, "GCC", {{"packer", "PECompact", Strength::Hint}}, {}},
    {"ASProtect", [] { return packed({".text", ".aspr"}, ".aspr"); }, "GCC", {{"packer", "ASProtect", Strength::Hint}}, {}},
    {"Crinkler", [] { return headerText(2, "Crinkler"); }, "GCC", {{"packer", "Crinkler"}}, {}},
    {"MentionsCrinkler", [] { return withStrings(Chain::Gnu, {"Crinkler"}); }, "GCC", {}, {"packer:Crinkler"}},
    {"Fsg", [] { return headerText(0x154, "FSG!"); }, "GCC", {{"packer", "FSG"}}, {}},
    {"UpackFoldedHeader", [] { return dosHeaderText("KERNEL32.DLL", true); }, "GCC", {{"packer", "Upack"}}, {}},
    {"DllNameInAnUnfoldedDosHeader", [] { return dosHeaderText("KERNEL32.DLL", false); }, "GCC", {}, {"packer:Upack"}},
    {"PESpinLoader", [] { return entryCode(kPeSpinEntry); }, "GCC", {{"packer", "PESpin"}}, {}},
    {"PESpinsCommonFirstInstructions", [] { return entryCode(kPeSpinEntry.substr(0, 12)); }, "GCC", {}, {"packer:PESpin"}},

    // Installers by the data at the start (or end) of the overlay.
    {"WinRarSfx", [] { return withOverlay(program(Chain::Msvc, {}), std::string("Rar!\x1a\x07\x01\x00", 8) + std::string(32, 'r')); },
     "MSVC", {{"installer", "WinRAR SFX"}}, {}},
    {"RarSignatureInsideOverlay", [] { return withOverlay(program(Chain::Msvc, {}), "data" + std::string("Rar!\x1a\x07\x00", 7)); },
     "MSVC", {}, {"installer:WinRAR SFX"}},
    {"InstallShield", [] { return withOverlay(program(Chain::Msvc, {}), "InstallShield" + std::string(64, '\0')); }, "MSVC",
     {{"installer", "InstallShield"}}, {}},
    {"InstallShieldFileRecords", [] {
         // Both sizes agree with the data behind them. The first record has 37 bytes of text
         // fields and 16 of data, so the second begins at offset 53.
         return withOverlay(program(Chain::Msvc, {}), installShieldRecord("data1.cab", "Disk1\\data1.cab", "16", 16) +
                                                      installShieldRecord("setup.ini", "Disk1\\setup.ini", "4", 4));
     }, "MSVC", {{"installer", "InstallShield"}}, {}},
    {"RecordsWhosePathIsNotTheName", [] {
         // The size is right and only the last part of the path differs from the name, so this
         // case rests on that comparison alone.
         return withOverlay(program(Chain::Msvc, {}), installShieldRecord("data1.cab", "Disk1\\other.cab", "16", 16));
     }, "MSVC", {}, {"installer:InstallShield"}},
    {"RecordLongerThanTheOverlay", [] {
         // Name and path agree, but the size field claims 9999999 bytes where 16 follow.
         return withOverlay(program(Chain::Msvc, {}), installShieldRecord("data1.cab", "Disk1\\data1.cab", "9999999", 16));
     }, "MSVC", {}, {"installer:InstallShield"}},
    {"InstallShieldStream", [] { return withOverlay(program(Chain::Msvc, {}), installShieldStream(kStreamHeader)); }, "MSVC",
     {{"installer", "InstallShield"}}, {}},
    {"InstallShieldNamedInOverlayText", [] {
         // The bytes ahead are the same as in the stream case, and a sentence takes the place of
         // the count and the zeros.
         return withOverlay(program(Chain::Msvc, {}), installShieldStream(" is a registered trademark of its owner. All rights reserved."));
     }, "MSVC", {}, {"installer:InstallShield"}},
    {"SetupFactory", [] { return withOverlay(program(Chain::Msvc, {}), std::string("\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7", 8) + std::string(64, 's')); },
     "MSVC", {{"installer", "Setup Factory"}}, {}},
    {"AdvancedInstaller", [] { return withOverlay(program(Chain::Msvc, {}), std::string(256, 'a') + "ADVINSTSFX" + std::string(6, '\0')); },
     "MSVC", {{"installer", "Advanced Installer"}}, {}},
};

// GoogleTest finds this overload through the namespace of Case, so it must stay beside the type.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Families : public testing::TestWithParam<Case> {};

TEST_P(Families, NamesWhatTheMarksShowAndNothingElse) {
    const Case& c = GetParam();
    // One run for each table row: build the image, identify it, then check the first compiler, the
    // findings that must be there and those that must not. The trace adds the full list of
    // findings to any failure message.
    const Bytes bytes = c.build();
    const Identification id = IdentifyImage(ByteView(bytes));
    SCOPED_TRACE(findingsText(id));
    const Finding* compiler = FirstFinding(id, FindingType::Compiler);
    // A missing compiler finding is read as an empty name, which is how the table writes "none".
    // The two runtime DLL near misses depend on this.
    EXPECT_EQ(compiler ? compiler->name : "", c.firstCompiler);
    for (const Want& w : c.present) {
        const Finding* f = findingNamed(id, w.type, w.name);
        // The assertion ends the test here when the finding is missing, because the next lines
        // dereference the pointer.
        ASSERT_NE(f, nullptr) << w.type << ":" << w.name;
        EXPECT_EQ(f->strength, w.strength) << w.type << ":" << w.name;
        EXPECT_FALSE(f->evidence.empty());
    }
    for (const std::string& a : c.absent) {
        // The text is split at the first colon, so "compiler:.NET NativeAOT" gives the type
        // "compiler" and the name ".NET NativeAOT". Each entry needs its colon, since one without
        // it would be compared whole with both fields.
        const auto colon = a.find(':');
        EXPECT_EQ(findingNamed(id, a.substr(0, colon), a.substr(colon + 1)), nullptr) << a;
    }
    // A near miss names no packer, installer or bundler at all.
    if (c.present.empty()) {
        for (const Finding& f : id.findings) {
            EXPECT_TRUE(f.type != FindingType::Packer && f.type != FindingType::Installer && f.type != FindingType::Bundler)
                << FindingTypeName(f.type) << ":" << f.name;
        }
    }
}

// The case name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and wants each name once, so the names in the table must follow that.
INSTANTIATE_TEST_SUITE_P(Identify, Families, testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

TEST(LayeredPacking, TheLayerHoldingTheEntryPointComesFirst) {
    // The UPX sections come first in the section table, but the entry point lies in yC. Listing
    // packers in table order would therefore fail this test.
    const Bytes bytes = packed({"UPX0", "UPX1", "yC"}, "yC");
    const Identification id = IdentifyImage(ByteView(bytes));
    SCOPED_TRACE(findingsText(id));
    std::vector<std::string> packers;
    for (const Finding& f : id.findings)
        if (f.type == FindingType::Packer) packers.push_back(f.name);
    // Comparing the whole list also checks that the two UPX sections give a single finding.
    EXPECT_EQ(packers, (std::vector<std::string>{"yoda's Crypter", "UPX"}));
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the summary open.
    EXPECT_EQ(IdentificationSummary(id).rfind("yoda's Crypter / UPX / ", 0), 0u) << IdentificationSummary(id);
}

// Inno Setup 5.5's Setup.e32: a Delphi program whose version resource says "Setup/Uninstall"
// and which carries its uninstall form; the description alone is any program's.
Bytes innoSetupModule(bool form) {
    auto b = PeBuilder::Linked();
    // Linker 2.25 and the four section names, together with the DVCLAL resource added below, give
    // the Delphi look. Both variants have all of it.
    b.linker(2, 25);
    for (const char* s : {".text", ".itext", ".data", ".idata"}) b.addSection(s);
    const int rsrc = b.addSection(".rsrc", 0x400);
    std::vector<std::uint8_t> version;
    for (char ch : std::string("FileDescription Setup/Uninstall")) version.push_back(static_cast<std::uint8_t>(ch)), version.push_back(0);
    std::vector<PeBuilder::Resource> list = {{10, std::string("DVCLAL"), 0, std::vector<std::uint8_t>(16, 1)},
                                             {16, std::nullopt, 1, version}};
    // The form resource is the only difference between the two images. Its data is just the four
    // letters with which a Delphi binary form begins.
    if (form) list.push_back({10, std::string("TUNINSTALLPROGRESSFORM"), 0, Text("TPF0")});
    b.resources(rsrc, list);
    b.bytes.resize(b.raw(rsrc, 0x400), 0);
    return b.bytes;
}

TEST(InnoSetup, OlderSetupModuleByItsDescriptionAndUninstallForm) {
    for (const bool form : {true, false}) {
        const Bytes bytes = innoSetupModule(form);
        const Identification id = IdentifyImage(ByteView(bytes));
        SCOPED_TRACE(findingsText(id));
        // One comparison covers both directions: Inno Setup has to be found with the form and must
        // not be found without it.
        EXPECT_EQ(findingNamed(id, "installer", "Inno Setup") != nullptr, form);
    }
}

// Go's older linkers left no .rdata: the runtime's version string follows the code in .text.
TEST(GoVersion, FromTheEndOfTextWithoutRdata) {
    auto b = PeBuilder::Linked();
    b.linker(3, 0);
    // The section takes one whole page, with the build ID near its start and the version string at
    // 0xF00, only 0x100 bytes before its end.
    const int text = b.addSection(".text", 0x1000);
    b.put(b.raw(text, 0x10), "\xff Go build ID: \"abc/def\"\n");
    // The string has a NUL on either side, so nine bytes are passed for the seven characters of
    // go1.4.2.
    b.put(b.raw(text, 0xF00), std::string("\0go1.4.2\0", 9));
    for (const char* s : {".data", ".symtab"}) b.addSection(s);
    // Index 2 is .symtab, the third section added after .text and .data. Adding another section
    // means changing this number as well.
    b.bytes.resize(b.raw(2, 0x200), 0);
    const Identification id = IdentifyImage(ByteView(b.bytes));
    SCOPED_TRACE(findingsText(id));
    const Finding* go = FirstFinding(id, FindingType::Compiler);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->name, "Go");
    // The version is expected without the "go" in front of it.
    EXPECT_EQ(go->version, "1.4.2");
}

TEST(Summary, NamesTheBundlerFirstAndTheLanguagesCompiler) {
    const Bytes ocaml = withStrings(Chain::Gnu, {"OCAMLRUNPARAM", "CAMLRUNPARAM"});
    // The whole summary is compared here. GCC is missing from it on purpose, although the same
    // image in the table must also yield a GCC finding: the summary names the language's compiler
    // and then the linker.
    EXPECT_EQ(IdentificationSummary(IdentifyImage(ByteView(ocaml))), "OCaml / GNU 链接器");
    const Bytes py = withOverlay(program(Chain::Msvc, {}), pyInstallerArchive());
    const Identification id = IdentifyImage(ByteView(py));
    EXPECT_EQ(IdentificationSummary(id).rfind("PyInstaller / MSVC", 0), 0u) << IdentificationSummary(id);
    const Finding* python = FirstFinding(id, FindingType::Language);
    ASSERT_NE(python, nullptr);
    EXPECT_EQ(python->name, "Python");
    // This comes from the number 312 in the cookie, shown as major and minor version.
    EXPECT_EQ(python->version, "3.12");
    // Labels are display text in Chinese, unlike the English type names the table uses, so
    // changing one does not affect the cases above.
    EXPECT_STREQ(FindingTypeLabel(FindingType::Bundler), "打包器");
}

}  // namespace
