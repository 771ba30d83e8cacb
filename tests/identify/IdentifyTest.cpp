// Identification over real fixtures built from Debian's toolchains and over synthetic images
// of the families that cannot be built here, one table each: fixture -> expected findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "io/BoundedRead.h"
#include "Analysis.h"
#include "identify/Identify.h"
#include "identify/Search.h"
#include "DisplayTexts.h"
#include "support/PeBuilder.h"

using namespace tessaly;
using tessaly::test::PeBuilder;
using tessaly::test::Text;

namespace {

// The identification AnalyseFile gives for a file on disk.
Identification identifyPath(const std::string& path, IdentifyOptions options = {}) {
    AnalysisRequest request;
    request.identify = true;
    request.identifyOptions = options;
    return AnalysePath(path, request, ReadMode::OpenOnce).identification.value_or(Identification{});
}

// The leading "1.2.3" of a tool's version text ("go1.19.8" -> "1.19.8", "v3.08-3" -> "3.08").
std::string leadingVersion(std::string text) {
    const auto start = text.find_first_of("0123456789");
    if (start == std::string::npos) return {};
    text = text.substr(start);
    return text.substr(0, text.find_first_not_of("0123456789."));
}

struct Expected {
    Expected(std::string c, std::string cv, std::string l, std::string t = "", std::string n = "", std::string v = "",
             bool o = false)
        : compiler(std::move(c)), compilerVersion(std::move(cv)), linker(std::move(l)), extraType(std::move(t)),
          extraName(std::move(n)), extraVersion(std::move(v)), overlay(o) {}
    std::string compiler, compilerVersion;  // version: "" = none expected, "*" = any non-empty
    std::string linker;
    std::string extraType, extraName, extraVersion;  // one more finding (packer, installer, format)
    bool overlay = false;
};

std::string findingsText(const Identification& id) {
    std::ostringstream out;
    for (const Finding& f : id.findings)
        out << FindingTypeName(f.type) << ":" << f.name << " " << f.version << " (" << f.evidence << "); ";
    return out.str();
}

void expectFindings(const Identification& id, const Expected& e) {
    SCOPED_TRACE(findingsText(id));
    const Finding* compiler = FirstFinding(id, FindingType::Compiler);
    if (e.compiler.empty()) {
        EXPECT_EQ(compiler, nullptr);
    } else {
        ASSERT_NE(compiler, nullptr);
        EXPECT_EQ(compiler->name, e.compiler);
        if (e.compilerVersion == "*") {
            EXPECT_FALSE(compiler->version.empty());
        } else {
            EXPECT_EQ(compiler->version, e.compilerVersion);
        }
        EXPECT_FALSE(compiler->evidence.empty());
    }
    const Finding* linker = FirstFinding(id, FindingType::Linker);
    EXPECT_EQ(linker ? linker->name : "", e.linker);
    if (!e.extraType.empty()) {
        bool found = false;
        for (const Finding& f : id.findings)
            if (FindingTypeName(f.type) == e.extraType && f.name == e.extraName) {
                found = true;
                if (e.extraVersion == "*") {
                    EXPECT_FALSE(f.version.empty());
                } else {
                    EXPECT_EQ(f.version, e.extraVersion);
                }
            }
        EXPECT_TRUE(found) << e.extraType << ":" << e.extraName;
    }
    // Nothing that is not there: no packer or installer unless expected.
    for (const Finding& f : id.findings) {
        if (f.type == FindingType::Packer || f.type == FindingType::Installer) {
            EXPECT_EQ(f.name, e.extraName) << "unexpected " << FindingTypeName(f.type);
        }
        EXPECT_NE(f.name, "unknown");
    }
    EXPECT_EQ(id.overlay.has_value(), e.overlay);
}

// --- real fixtures ---

struct RealCase {
    const char* file;  // in the identification fixture directory, or "../hello64.exe" style
    const char* tool;  // what builds it, for the skip message
    Expected expected;
};

bool built(const std::string& name) {
    std::stringstream list(IDENTIFY_BUILT);
    for (std::string item; std::getline(list, item, ',');)
        if (item == name) return true;
    return false;
}

const std::string kGcc = leadingVersion(GCC_VERSION);
const std::string kGo = leadingVersion(GO_VERSION);
const std::string kNsis = leadingVersion(NSIS_VERSION);
const std::string kFpc = leadingVersion(FPC_VERSION);

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.file; }

class RealFixture : public testing::TestWithParam<RealCase> {};

TEST_P(RealFixture, NamesItsToolchain) {
    const RealCase& c = GetParam();
    const std::string name = c.file;
    std::string path;
    if (name.rfind("mingw:", 0) == 0) {
        path = std::string(TESSALY_FIXTURE_DIR) + "/" + name.substr(6);
    } else {
        if (!built(name)) GTEST_SKIP() << c.tool << " is not installed";
        path = std::string(IDENTIFY_FIXTURE_DIR) + "/" + name;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const Identification id = identifyPath(path);
    expectFindings(id, c.expected);
    // Reading regions from the file and looking at all of it in memory agree.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(findingsText(IdentifyImage(ByteView(bytes))), findingsText(id));
    // --deep may find more, never something else first.
    const Identification deep = identifyPath(path, IdentifyOptions{true});
    EXPECT_EQ(IdentificationSummary(deep), IdentificationSummary(id));
}

const RealCase kRealCases[] = {
    {"mingw:hello32.exe", "mingw-w64", {"GCC", kGcc, "GNU"}},
    {"mingw:hello64.exe", "mingw-w64", {"GCC", kGcc, "GNU"}},
    {"mingw:exports64.dll", "mingw-w64", {"GCC", kGcc, "GNU"}},
    {"gcc-cpp64.exe", "mingw-w64 g++", {"GCC", kGcc, "GNU"}},
    {"clang32.exe", "clang-14 and lld", {"Clang", "", "LLD", "", "", "", true}},
    {"clang64.exe", "clang-14 and lld", {"Clang", "", "LLD", "", "", "", true}},
    {"go-386.exe", "golang-go", {"Go", kGo, "Go"}},
    {"go-386-stripped.exe", "golang-go", {"Go", kGo, "Go"}},
    {"go-amd64.exe", "golang-go", {"Go", kGo, "Go"}},
    {"go-amd64-stripped.exe", "golang-go", {"Go", kGo, "Go"}},
    {"rust64.exe", "rustc and libstd-rust-dev-windows", {"Rust", "*", "GNU"}},
    {"nim64.exe", "nim", {"Nim", "", "GNU", "language", "Nim", ""}},
    {"cs.exe", "mono-mcs", {".NET", "4.0.30319", "", "format", ".NET assembly", ""}},
    {"cs.dll", "mono-mcs", {".NET", "4.0.30319", "", "format", ".NET assembly", ""}},
    {"nsis.exe", "nsis", {"GCC", kGcc, "GNU", "installer", "NSIS", kNsis, true}},
    {"fortran64.exe", "gfortran-mingw-w64", {"GCC", kGcc, "GNU", "language", "Fortran", ""}},
    {"ada64.exe", "gnat-mingw-w64", {"GCC", kGcc, "GNU", "language", "Ada", ""}},
    {"llvm-x86_64.dll", "clang-14 and lld", {"Clang", "", "LLD", "", "", "", true}},
    {"llvm-i686.dll", "clang-14 and lld", {"Clang", "", "LLD", "", "", "", true}},
    {"fpc64.exe", "fpc and fpc-source", {"Free Pascal", kFpc, "Free Pascal", "language", "Pascal", "", true}},
    {"fpc64.dll", "fpc and fpc-source", {"Free Pascal", kFpc, "Free Pascal", "language", "Pascal", "", true}},
    {"fpc32.exe", "a win32 Free Pascal compiler", {"Free Pascal", kFpc, "Free Pascal", "language", "Pascal", "", true}},
    {"fpc32.dll", "a win32 Free Pascal compiler", {"Free Pascal", kFpc, "Free Pascal", "language", "Pascal", "", true}},
};

INSTANTIATE_TEST_SUITE_P(Toolchains, RealFixture, testing::ValuesIn(kRealCases), [](const auto& info) {
    std::string n = info.param.file;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// A Go program whose build info was removed (the blob's magic overwritten, as tools that strip
// it do) still has the runtime's version string.
TEST(RealFixtureVersions, GoVersionFromTheRuntimeWithoutBuildInfo) {
    for (const char* name : {"go-amd64-stripped.exe", "go-386.exe"}) {
        if (!built(name)) GTEST_SKIP() << "golang-go is not installed";
        std::ifstream in(std::string(IDENTIFY_FIXTURE_DIR) + "/" + name, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::vector<std::uint8_t> magic = Text("\xff Go buildinf:");
        const auto at = std::search(bytes.begin(), bytes.end(), magic.begin(), magic.end());
        ASSERT_NE(at, bytes.end()) << name;
        std::fill(at, at + static_cast<std::ptrdiff_t>(magic.size()), 0);
        const Identification id = IdentifyImage(ByteView(bytes));
        const Finding* go = FirstFinding(id, FindingType::Compiler);
        ASSERT_NE(go, nullptr) << name;
        EXPECT_EQ(go->name, "Go");
        EXPECT_EQ(go->version, kGo) << name << ": " << go->evidence;
    }
}

TEST(RealFixtureVersions, RustVersionIsTheCompilersWhenTheFileNamesOne) {
    if (!built("rust64.exe")) GTEST_SKIP() << "rustc is not installed";
    const Identification id = identifyPath(std::string(IDENTIFY_FIXTURE_DIR) + "/rust64.exe");
    const Finding* rust = FirstFinding(id, FindingType::Compiler);
    ASSERT_NE(rust, nullptr);
    // Debian's rustc leaves "rustc-<version>" paths, official builds a commit hash only.
    if (!rust->version.empty()) {
        EXPECT_EQ(rust->version, leadingVersion(RUSTC_VERSION));
    }
}

// --- synthetic images of families not built here ---

struct SyntheticCase {
    const char* name;
    std::vector<std::uint8_t> (*build)();
    Expected expected;
};

// Visual Studio 2022 17.6 (toolset 14.36, build 32532): C++ and C objects, MASM, the linker,
// CVTRES and imports, as its Rich header lists them.
std::vector<PeBuilder::Tool> msvcTools() {
    return {{0x0105, 32532, 40}, {0x0104, 32532, 12}, {0x0103, 32532, 3}, {0x0101, 32532, 5},
            {0x0001, 0, 120},    {0x00FF, 32532, 1},  {0x0102, 32532, 1}, {0x0105, 30795, 2}, {0x0104, 29395, 4}};
}

std::vector<std::uint8_t> msvcImage() {
    auto b = PeBuilder::Linked();
    b.rich(msvcTools());
    b.addSection(".text");
    b.addSection(".rdata");
    return b.bytes;
}

// The static runtime's objects (built by Microsoft with an older build) outnumber the program's.
std::vector<std::uint8_t> msvcStaticRuntimeImage() {
    auto b = PeBuilder::Linked();
    b.rich({{0x0104, 33145, 120}, {0x0105, 33145, 60}, {0x0105, 36248, 3}, {0x0102, 36248, 1}, {0x0001, 0, 80}});
    b.addSection(".text");
    return b.bytes;
}

std::vector<std::uint8_t> msvcRustImage() {
    auto b = PeBuilder::Linked();
    b.rich(msvcTools());
    b.addSection(".text");
    const int rdata = b.addSection(".rdata", 0x400);
    b.put(b.raw(rdata, 0x40), "/rustc/90c541806f23a127002de5b4038be731ba1458ca/library\\core\\src\\fmt\\mod.rs");
    return b.bytes;
}

// The first standard-library path far into a large .rdata, as Microsoft's linker leaves it
// behind the program's own crates.
std::vector<std::uint8_t> msvcRustDeepImage() {
    auto b = PeBuilder::Linked();
    b.rich(msvcTools());
    b.addSection(".text");
    const int rdata = b.addSection(".rdata", 0x60000);
    b.put(b.raw(rdata, 0x3FFF0), "/rustc/0123456789abcdef0123456789abcdef01234567/library/std/src/rt.rs");
    return b.bytes;
}

// Rust's GNU target with many crates: GNU ld leaves the first standard-library path deep in
// .rdata; the standard library's imports (ProcessPrng, WaitOnAddress) earn the longer look.
std::vector<std::uint8_t> gnuRustDeepImage() {
    auto b = PeBuilder::Linked();
    b.linker(2, 39);
    b.addSection(".text");
    b.imports(b.addSection(".idata"), {"KERNEL32.dll", "bcryptprimitives.dll", "api-ms-win-core-synch-l1-2-0.dll"});
    // Last: the writer gives each section one page of addresses, and this one needs more.
    const int rdata = b.addSection(".rdata", 0x60000);
    b.put(b.raw(rdata, 0x52000), "/rustc/254b59607d4417e9dffbc307138ae5c86d3b5b28/library/std/src/rt.rs");
    return b.bytes;
}

// A Rust library linked by Microsoft's linker from trimmed paths: only the standard library's
// panic messages are left, and the Rich header shows a few C objects of the runtime's stubs.
std::vector<std::uint8_t> msvcRustPanicImage(std::uint32_t cppObjects) {
    auto b = PeBuilder::Linked();
    b.rich({{0x0104, 35229, 3}, {0x0105, 35229, cppObjects}, {0x0102, 35229, 1}, {0x0001, 0, 40}});
    b.addSection(".text");
    const int rdata = b.addSection(".rdata", 0x40000);
    b.put(b.raw(rdata, 0x31000), "called `Option::unwrap()` on a `None` value");
    return b.bytes;
}

// NSIS's exehead as makensis ships it: its .ndata section, no data behind it.
std::vector<std::uint8_t> nsisStubImage() {
    auto b = PeBuilder::Linked();
    b.linker(2, 40);
    for (const char* s : {".text", ".rdata", ".data", ".ndata"}) b.addSection(s);
    return b.bytes;
}

// Inno Setup's Setup.e32 / SetupLdr.e32: a Delphi program whose version resource says what
// built it; the loader has its empty RCDATA 11111.
std::vector<std::uint8_t> innoModuleImage(bool loader) {
    auto b = PeBuilder::Linked();
    b.linker(2, 25);
    for (const char* s : {".text", ".itext", ".data", ".idata"}) b.addSection(s);
    const int rsrc = b.addSection(".rsrc", 0x400);
    std::vector<std::uint8_t> version;
    for (char ch : std::string("Comments: This installation was built with Inno Setup.")) version.push_back(ch), version.push_back(0);
    std::vector<PeBuilder::Resource> list = {{10, std::string("DVCLAL"), 0, std::vector<std::uint8_t>(16, 1)},
                                                {16, std::nullopt, 1, version}};
    if (loader) list.push_back({10, std::nullopt, 11111, std::vector<std::uint8_t>(4, 0)});
    b.resources(rsrc, list);
    return b.bytes;
}

// A Go program without build info or build ID: the linker's marks and the runtime's string.
std::vector<std::uint8_t> goRuntimeVersionImage() {
    auto b = PeBuilder::Linked();
    b.linker(3, 0);
    b.addSection(".text");
    const int rdata = b.addSection(".rdata", 0x400);
    b.put(b.raw(rdata, 0x10), std::string("bits_go1.13.go\0\0\0\0go1.22.5\0\x01\x02", 30));
    b.addSection(".data");
    b.addSection(".symtab");
    return b.bytes;
}

// .NET's apphost with a single-file bundle: the marker in .data, the header's offset before it.
std::vector<std::uint8_t> dotNetBundleImage() {
    auto b = PeBuilder::Linked();
    b.rich(msvcTools());
    b.addSection(".text");
    const int data = b.addSection(".data");
    b.u32(b.raw(data, 0x40), 0x123400);
    b.put(b.raw(data, 0x48), std::vector<std::uint8_t>{0x8b, 0x12, 0x02, 0xb9, 0x6a, 0x61, 0x20, 0x38, 0x72, 0x7b, 0x93,
                                                      0x02, 0x14, 0xd7, 0xa0, 0x32, 0x13, 0xf5, 0xb9, 0xe6, 0xef, 0xae,
                                                      0x33, 0x18, 0xee, 0x3b, 0x2d, 0xce, 0x24, 0xb3, 0x6a, 0xae});
    return b.bytes;
}

std::vector<std::uint8_t> vb6Image() {
    auto b = PeBuilder::Linked();
    b.linker(6, 0);
    b.rich({{0x0009, 8783, 3}, {0x000D, 8783, 1}, {0x0004, 8447, 1}});  // VB 6.0 native objects, LINK 6.00
    b.addSection(".text");
    const int idata = b.addSection(".idata");
    b.imports(idata, {"MSVBVM60.DLL"});
    return b.bytes;
}

std::vector<std::uint8_t> delphiImage() {
    auto b = PeBuilder::Linked();
    b.linker(2, 25);
    for (const char* s : {"CODE", "DATA", "BSS", ".idata", ".tls"}) b.addSection(s);
    const int rsrc = b.addSection(".rsrc", 0x400);
    b.resources(rsrc, {{10, std::string("DVCLAL"), 0, std::vector<std::uint8_t>(16, 0xA5)},
                       {10, std::string("PACKAGEINFO"), 0, Text("\x00\x00\x00\x00")}});
    return b.bytes;
}

std::vector<std::uint8_t> newerDelphiImage() {
    auto b = PeBuilder::Linked();
    b.linker(2, 25);
    for (const char* s : {".text", ".itext", ".data", ".bss", ".idata"}) b.addSection(s);
    const int rsrc = b.addSection(".rsrc", 0x400);
    b.resources(rsrc, {{10, std::string("PACKAGEINFO"), 0, Text("info")}});
    return b.bytes;
}

std::vector<std::uint8_t> freePascalImage() {
    auto b = PeBuilder::Linked();
    b.linker(2, 40);
    b.addSection(".text");
    const int data = b.addSection(".data");
    b.put(b.raw(data, 0x20), std::string("FPC 3.2.2 [2021/05/16] for x86_64 - Win64\0", 42));
    return b.bytes;
}

std::vector<std::uint8_t> upxImage() {
    auto b = PeBuilder::Linked();
    b.linker(2, 40);
    b.put(0x3D0, std::string("3.96\0UPX!\x0d\x09\x08\x08", 13));
    b.addSection("UPX0");
    b.addSection("UPX1");
    b.addSection(".rsrc");
    return b.bytes;
}

std::vector<std::uint8_t> mpressImage() {
    auto b = PeBuilder::Linked();
    b.rich(msvcTools());
    b.addSection(".MPRESS1");
    b.addSection(".MPRESS2");
    return b.bytes;
}

std::vector<std::uint8_t> efiImage() {
    auto b = PeBuilder::Linked();
    b.linker(2, 40);
    b.subsystem(10);
    b.addSection(".text");
    return b.bytes;
}

std::vector<std::uint8_t> innoImage() {
    auto b = PeBuilder::Linked();
    b.linker(2, 25);
    for (const char* s : {"CODE", "DATA", "BSS", ".idata"}) b.addSection(s);
    const int rsrc = b.addSection(".rsrc", 0x400);
    const std::uint32_t setupData = 0x1000;  // in the overlay
    std::vector<std::uint8_t> table = Text(std::string("rDlPtS02\x87\x65\x56\x78", 12));
    for (std::uint32_t v : {1u, 0x1100u, 0x1000u, 0x40u, 0x12345678u, setupData, 0x1200u}) {
        for (int k = 0; k < 4; ++k) table.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    b.resources(rsrc, {{10, std::nullopt, 11111, table}, {10, std::string("DVCLAL"), 0, std::vector<std::uint8_t>(16, 1)}});
    b.put(setupData, "Inno Setup Setup Data (5.5.7) (u)");
    return b.bytes;
}

const SyntheticCase kSyntheticCases[] = {
    {"MsvcRichHeader", msvcImage, {"MSVC", "14.36.32532", "Microsoft"}},
    {"MsvcStaticRuntimeOutnumbersTheProgram", msvcStaticRuntimeImage, {"MSVC", "14.36.36248", "Microsoft"}},
    {"RustLinkedByMicrosoft", msvcRustImage, {"Rust", "1.70.0", "Microsoft"}},
    {"RustPathsDeepInRdata", msvcRustDeepImage, {"Rust", "", "Microsoft", "language", "Rust", ""}},
    {"RustGnuTargetPathsDeepInRdata", gnuRustDeepImage, {"Rust", "1.93.0", "GNU"}},
    {"RustKnownOnlyByPanicMessages", [] { return msvcRustPanicImage(0); }, {"Rust", "", "Microsoft"}},
    // A C++ program may quote the message; its many objects keep it MSVC.
    {"CxxProgramQuotingRustsPanicMessage", [] { return msvcRustPanicImage(400); }, {"MSVC", "14.36.35229", "Microsoft"}},
    {"NsisStubWithoutData", nsisStubImage, {"GCC", "", "GNU", "installer", "NSIS", ""}},
    {"InnoSetupProgram", [] { return innoModuleImage(false); }, {"Delphi", "", "Borland", "installer", "Inno Setup", ""}},
    {"InnoSetupLoader", [] { return innoModuleImage(true); }, {"Delphi", "", "Borland", "installer", "Inno Setup", ""}},
    {"GoRuntimeVersion", goRuntimeVersionImage, {"Go", "1.22.5", "Go"}},
    {"DotNetSingleFileBundle", dotNetBundleImage, {"MSVC", "14.36.32532", "Microsoft", "format", ".NET single-file bundle", ""}},
    {"MsvcTool", msvcImage, {"MSVC", "14.36.32532", "Microsoft", "tool", "Visual Studio 2022", "17.6"}},
    {"MsvcLanguage", msvcImage, {"MSVC", "14.36.32532", "Microsoft", "language", "C++", ""}},
    {"VisualBasic6", vb6Image, {"Visual Basic 6", "", "Microsoft"}},
    {"DelphiSectionsAndResources", delphiImage, {"Delphi", "", "Borland"}},
    {"DelphiItextAndPackageInfo", newerDelphiImage, {"Delphi", "", "Borland"}},
    {"FreePascal", freePascalImage, {"Free Pascal", "3.2.2", "GNU"}},
    {"Upx", upxImage, {"GCC", "", "GNU", "packer", "UPX", "3.96"}},
    {"Mpress", mpressImage, {"MSVC", "14.36.32532", "Microsoft", "packer", "MPRESS", ""}},
    {"EfiApplication", efiImage, {"GCC", "", "GNU", "format", "EFI application", ""}},
    {"InnoSetup", innoImage, {"Delphi", "", "Borland", "installer", "Inno Setup", "5.5.7", true}},
};

void PrintTo(const SyntheticCase& c, std::ostream* os) { *os << c.name; }

class Synthetic : public testing::TestWithParam<SyntheticCase> {};

TEST_P(Synthetic, NamesItsToolchain) {
    const auto bytes = GetParam().build();
    expectFindings(IdentifyImage(ByteView(bytes)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Families, Synthetic, testing::ValuesIn(kSyntheticCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RichHeader, DecodesEveryEntryAndChecksTheChecksum) {
    auto bytes = msvcImage();
    const Identification id = IdentifyImage(ByteView(bytes));
    ASSERT_TRUE(id.rich.has_value());
    EXPECT_TRUE(id.rich->checksumValid);
    const auto tools = msvcTools();
    ASSERT_EQ(id.rich->entries.size(), tools.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(id.rich->entries[i].productId, tools[i].productId);
        EXPECT_EQ(id.rich->entries[i].build, tools[i].build);
        EXPECT_EQ(id.rich->entries[i].count, tools[i].count);
    }
    EXPECT_EQ(RichProductName(0x0102), "LINK 14.00");
    EXPECT_EQ(RichProductName(0x0105), "C++ 14.00");
    EXPECT_EQ(RichProductName(0x0083), "C 9.00");
    EXPECT_EQ(RichProductName(0x0001), "Import");
    EXPECT_EQ(RichProductName(0x7FFF), "");

    // A byte of the DOS stub changed after the key was computed: decoded, but flagged.
    bytes[0x50] ^= 1;
    const Identification spoilt = IdentifyImage(ByteView(bytes));
    ASSERT_TRUE(spoilt.rich.has_value());
    EXPECT_FALSE(spoilt.rich->checksumValid);
    EXPECT_NE(FirstFinding(spoilt, FindingType::Compiler)->evidence.find("checksum"), std::string::npos);
}

TEST(Summary, ShowsWhatWrapsTheProgramFirstThenCompilerAndLinker) {
    const auto upx = upxImage();
    EXPECT_EQ(IdentificationSummary(IdentifyImage(ByteView(upx))), "UPX 3.96 / GCC / GNU 链接器");
    const auto msvc = msvcImage();
    EXPECT_EQ(IdentificationSummary(IdentifyImage(ByteView(msvc))), "MSVC 14.36.32532 / Microsoft 链接器");
    EXPECT_EQ(IdentificationSummary(Identification{}), "");
}

TEST(ExtendedTexts, ReplaceOnlyWhatTheWindowOptionChanges) {
    Identification go;
    go.findings = {{FindingType::Compiler, "Go", "1.19.8", "e"}, {FindingType::Linker, "Go", "", "e"}};
    struct Case {
        const char* what;
        std::string surface, signature;
        const Identification& id;
        std::optional<std::string> userdbBest;
        std::string wantSurface, wantSpecific;
    };
    const Identification none;
    const Case cases[] = {
        {"table matched nothing", ".Net  (exe)", "", go, {}, "Go  (exe)", "Go 1.19.8 / Go 链接器"},
        {"table matched", ".Net  (exe)", "UPX 0.89.6 - 1.02", go, "Mine", "Go  (exe)", "UPX 0.89.6 - 1.02"},
        {"nothing identified", ".Net  (exe)", "", none, {}, ".Net  (exe)", kNoInfoText},
        {"nothing identified, a user signature", ".Net  (exe)", "", none, "My packer \xe4\xb8\x80", ".Net  (exe)",
         "My packer \xe4\xb8\x80"},
        {"identified before the user signature", ".Net  (exe)", "", go, "Mine", "Go  (exe)", "Go 1.19.8 / Go 链接器"},
        {"run ended before the suffix", "", "", go, {}, "", "Go 1.19.8 / Go 链接器"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileReport report;
        report.kind = FileKind::Exe;
        report.result.found = true;
        report.result.kind = ImageKind::Exe;
        report.result.surfaceText = c.surface;
        report.result.signatureText = c.signature;
        report.identification = c.id;
        if (c.userdbBest) report.userdb = UserDbFindings{c.userdbBest, {*c.userdbBest}};
        DisplayOptions extended;
        extended.extendedIdentification = true;
        const DisplayTexts t = ComposeDisplayTexts(report, "f", extended);
        EXPECT_EQ(t.surfaceScan, c.wantSurface);
        EXPECT_EQ(t.specificInfo, c.wantSpecific);
        // Off, the option changes nothing.
        const DisplayTexts plain = ComposeDisplayTexts(report, "f");
        EXPECT_EQ(plain.surfaceScan, c.surface);
        EXPECT_EQ(plain.specificInfo, c.signature.empty() ? std::string(kNoInfoText) : c.signature);
    }
    FileReport notPe;
    notPe.kind = FileKind::NotPe;
    notPe.result.found = true;
    notPe.result.kind = ImageKind::NotPe;
    notPe.result.surfaceText = kNotPeText;
    notPe.identification = go;
    notPe.userdb = UserDbFindings{"Mine", {"Mine"}};
    DisplayOptions extended;
    extended.extendedIdentification = true;
    const DisplayTexts t = ComposeDisplayTexts(notPe, "f", extended);
    EXPECT_EQ(t.surfaceScan, kNotPeText);
    EXPECT_EQ(t.specificInfo, kNoInfoText);
}

}  // namespace

// The detectors' search picks its anchor bytes by how common they look and takes sixteen places
// a step once the anchor proves common: whatever it picks, it must answer as a plain search
// does, first and last occurrence alike, for every start, at the view's end and across steps.
TEST(IdentifySearch, FindAndFindLastAnswerAsAPlainSearch) {
    // Few letters, so that anchors are common and matches overlap; lengths around the steps.
    std::string text;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 700; ++i) {
        seed = seed * 1103515245u + 12345u;
        text.push_back("rustc/-aab\0"[(seed >> 16) % 11]);
    }
    text += "rustc";  // a match that ends the view
    const std::string_view needles[] = {"rustc", "r", "aab", "baa", "rustc/", std::string_view("c\0r", 3), "x", "rustc-rustc-rustc-rustc-x"};
    for (const std::size_t length : {0u, 1u, 4u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 705u}) {
        const std::string_view hay = std::string_view(text).substr(text.size() - length);
        const ByteView view(std::span(reinterpret_cast<const std::uint8_t*>(hay.data()), hay.size()));
        for (const std::string_view needle : needles) {
            for (std::size_t from = 0; from <= hay.size() + 1; ++from) {
                const std::size_t want = from >= hay.size() ? std::string_view::npos : hay.find(needle, from);
                const auto got = identify::Find(view, needle, from);
                ASSERT_EQ(got.value_or(std::string_view::npos), want) << "length " << length << " needle " << needle << " from " << from;
            }
            const std::size_t last = hay.rfind(needle);
            EXPECT_EQ(identify::FindLast(view, needle).value_or(std::string_view::npos), last) << "length " << length << " needle " << needle;
        }
    }
}
