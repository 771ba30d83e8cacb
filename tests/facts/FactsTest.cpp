// The facts readers over synthetic images (one table of cases per reader) and the mingw fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "facts/Facts.h"
#include "identify/Identify.h"
#include "judge/Judge.h"
#include "FactsBuilder.h"
#include "support/LoadedImage.h"
#include "FactsOutput.h"

namespace tessaly::facts {
namespace {

using test::PeBuilder;

using test::Image;

std::vector<std::string> listing(const ImportFacts& f) {
    std::vector<std::string> out;
    for (const auto& d : f.dlls) {
        std::string row = (d.delayLoad ? "delay:" : "") + d.name + ":";
        for (const auto& fn : d.functions) row += (fn.ordinal ? "#" + std::to_string(*fn.ordinal) : fn.name) + ",";
        out.push_back(row);
    }
    return out;
}

TEST(Imports, NamesOrdinalsDelayLoadAndTheImportHash) {
    const std::vector<test::ImportedDll> dlls = {
        {"KERNEL32.dll", {"GetProcAddress", "LoadLibraryA", "#7"}},
        {"WS2_32.dll", {"#1", "#999"}},
        {"oleaut32.dll", {"#2"}},
        {"msvcrt.dll", {"printf"}},
        {"user32.dll", {"MessageBoxA"}, true},
    };
    for (const bool plus : {false, true}) {
        auto b = PeBuilder::Linked();
        if (plus) b.u16(PeBuilder::kLinkedOptional, 0x20B).u16(PeBuilder::kLinkedNt + 20, 0xF0);
        const int s = b.addSection(".idata", 0x1000);
        test::AddImports(b, s, dlls, plus);
        if (plus) {
            // The section table follows the 16 bytes longer optional header; then the directories move on 16.
            const std::vector<std::uint8_t> table(b.bytes.begin() + PeBuilder::kLinkedSectionTable,
                                                  b.bytes.begin() + PeBuilder::kLinkedSectionTable + 40);
            b.put(PeBuilder::kLinkedSectionTable + 16, table);
            for (int i = 15; i >= 0; --i) {
                const std::uint64_t from = PeBuilder::kLinkedOptional + 96 + 8 * i;
                for (int k = 7; k >= 0; --k) b.u8(from + 16 + k, b.bytes[from + k]);
            }
            b.u32(PeBuilder::kLinkedOptional + 108, 16);  // NumberOfRvaAndSizes
        }
        Image img(b.bytes);
        ASSERT_EQ(img.pe.pe32Plus, plus);
        const ImportFacts f = ReadImports(img.pe);
        EXPECT_EQ(f.status, "");
        EXPECT_EQ(listing(f), (std::vector<std::string>{"KERNEL32.dll:GetProcAddress,LoadLibraryA,#7,", "WS2_32.dll:#1,#999,",
                                                         "oleaut32.dll:#2,", "msvcrt.dll:printf,",
                                                         "delay:user32.dll:MessageBoxA,"}))
            << (plus ? "PE32+" : "PE32");
        // Oracle: Python's hashlib over the string pefile's normalisation gives for this table
        // ("kernel32.getprocaddress,...,ws2_32.accept,ws2_32.ord999,oleaut32.sysallocstring,msvcrt.printf").
        EXPECT_EQ(f.imphash, "cce3d05b0d87cf32001531692be76d6a");
    }
}

// Tables many read windows long, through a file (the windows and the chunk cache) and in memory:
// the same listing, hash and status, also where the section cuts the last table short.
TEST(Imports, LongTablesReadThroughAFileAsInMemory) {
    std::vector<test::ImportedDll> dlls;
    for (int d = 0; d < 3; ++d) {
        test::ImportedDll dll{"lib" + std::to_string(d) + ".dll", {}};
        for (int i = 0; i < 1500; ++i) dll.names.push_back("Function" + std::to_string(d) + "_" + std::to_string(i));
        dlls.push_back(dll);
    }
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        auto b = PeBuilder::Linked();
        const int s = b.addSection(".idata", 0x20000);
        test::AddImports(b, s, dlls);
        if (cut) b.u32(PeBuilder::kLinkedSectionTable + 16, 0x13000);  // SizeOfRawData: inside the last DLL's names
        const Image memory(b.bytes);
        const ImportFacts inMemory = ReadImports(memory.pe);

        const std::string path = testing::TempDir() + "/long_imports.exe";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.bytes.data()), static_cast<std::streamsize>(b.bytes.size()));
        const auto file = InspectedFile::open(path);
        ASSERT_TRUE(file);
        const OpenFileSource source(*file);
        const auto view = pe::ParseLoaderView(source);
        ASSERT_TRUE(view);
        const ImportFacts throughFile = ReadImports(*view);
        std::remove(path.c_str());

        EXPECT_EQ(listing(throughFile), listing(inMemory));
        EXPECT_EQ(throughFile.imphash, inMemory.imphash);
        EXPECT_EQ(throughFile.status, inMemory.status);
        std::size_t functions = 0;
        for (const auto& d : inMemory.dlls) functions += d.functions.size();
        if (cut) {
            EXPECT_FALSE(inMemory.status.empty());
            EXPECT_LT(functions, 4500u);
        } else {
            EXPECT_EQ(inMemory.status, "");
            EXPECT_EQ(functions, 4500u);
        }
    }
}

TEST(Imports, NoImportDirectoryHasNoHash) {
    auto b = PeBuilder::Linked();
    b.addSection(".text");
    Image img(b.bytes);
    const ImportFacts f = ReadImports(img.pe);
    EXPECT_TRUE(f.dlls.empty());
    EXPECT_EQ(f.imphash, "");
}

TEST(Imports, TheDetectorsNamesOnlyWalkReadsTheSameDescriptors) {
    auto b = PeBuilder::Linked();
    test::AddImports(b, b.addSection(".idata", 0x1000),
                     {{"KERNEL32.dll", {"GetProcAddress"}}, {"WS2_32.dll", {"#1"}}, {"user32.dll", {"MessageBoxA"}, true}});
    const Image img(b.bytes);
    // Lower-cased, ordinary imports only, no functions read.
    EXPECT_EQ(pe::ImportedDllNames(img.pe), (std::vector<std::string>{"kernel32.dll", "ws2_32.dll"}));
    EXPECT_EQ(pe::ImportedDllNames(img.pe, 1), (std::vector<std::string>{"kernel32.dll"}));
    const pe::ImportTable table = pe::ReadImportTable(img.pe);
    ASSERT_EQ(table.dlls.size(), 3u);
    EXPECT_EQ(table.dlls[0].name, "KERNEL32.dll");
    EXPECT_TRUE(table.status.empty()) << table.status;
}

// Build a version resource in a .rsrc section and read it through the resource tree.
Image withVersion(const test::VersionNode& root, const std::string& manifest = {}) {
    auto b = PeBuilder::Linked();
    const int s = b.addSection(".rsrc", 0x2000);
    std::vector<PeBuilder::Resource> list = {{16, std::nullopt, 1, test::EncodeVersion(root)}};
    if (!manifest.empty()) list.push_back({24, std::nullopt, 1, test::Text(manifest)});
    b.resources(s, list);
    return Image(b.bytes);
}

test::VersionNode sampleVersion() {
    using test::VersionString;
    test::VersionNode table{"040904b0", {}, 0, 1,
                            {VersionString("CompanyName", "Tessaly Test Co."), VersionString("FileDescription", "A \"quoted\" tool"),
                             VersionString("OriginalFilename", "tool.exe"), VersionString("Comments", "")}};
    test::VersionNode german{"040704b0", {}, 0, 1, {VersionString("ProductName", "Werkzeug")}};
    test::VersionNode info{"StringFileInfo", {}, 0, 1, {table, german}};
    test::VersionNode vars{"VarFileInfo", {}, 0, 1, {{"Translation", {0x09, 0x04, 0xB0, 0x04}, 4, 0, {}, 0}}};
    return {"VS_VERSION_INFO", test::FixedFileInfo(0x00010002, 0x00030004, 0x00050006, 0x00070008), 52, 0, {info, vars}};
}

TEST(Resources, VersionInfoAndManifestLevel) {
    const Image img = withVersion(sampleVersion(),
                                  "<assembly><trustInfo><security><requestedPrivileges>\n"
                                  "<requestedExecutionLevel uiAccess='false' level='requireAdministrator'/>"
                                  "</requestedPrivileges></security></trustInfo></assembly>");
    const ResourceFacts r = ReadResources(img.pe);
    EXPECT_EQ(r.status, "");
    EXPECT_EQ(r.fileVersion, "1.2.3.4");
    EXPECT_EQ(r.productVersion, "5.6.7.8");
    ASSERT_EQ(r.strings.size(), 2u);
    EXPECT_EQ(r.strings[0].language, "040904b0");
    EXPECT_EQ(r.strings[0].pairs, (std::vector<std::pair<std::string, std::string>>{
                                      {"CompanyName", "Tessaly Test Co."}, {"FileDescription", "A \"quoted\" tool"},
                                      {"OriginalFilename", "tool.exe"}, {"Comments", ""}}));
    EXPECT_EQ(r.strings[1].language, "040704b0");
    EXPECT_EQ(r.executionLevel, "requireAdministrator");
}

TEST(Resources, ManifestLevelForms) {
    const struct {
        const char* manifest;
        const char* level;
    } cases[] = {
        {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>", "asInvoker"},
        {"<requestedExecutionLevel  level = 'highestAvailable' />", "highestAvailable"},
        {"<requestedExecutionLevel uiAccessLevel=\"x\"/>", ""},  // another attribute ending in "level"
        {"<requestedPrivileges/>", ""},
    };
    for (const auto& c : cases) {
        const Image img = withVersion(sampleVersion(), c.manifest);
        EXPECT_EQ(ReadResources(img.pe).executionLevel, c.level) << c.manifest;
    }
}

TEST(DebugInfo, CodeViewAndOtherEntryTypes) {
    auto b = PeBuilder::Linked();
    const int s = b.addSection(".rdata", 0x400);
    // Three entries: RSDS CodeView, POGO, REPRO; then an NB10 in a second table below.
    std::vector<std::uint8_t> rsds = test::Text("RSDS");
    for (std::uint8_t i = 0; i < 16; ++i) rsds.push_back(static_cast<std::uint8_t>(0x10 + i));
    rsds.insert(rsds.end(), {3, 0, 0, 0});
    const auto path = test::Text("C:\\build\\out\\tool.pdb");
    rsds.insert(rsds.end(), path.begin(), path.end());
    rsds.push_back(0);
    b.put(b.raw(s, 0x100), rsds);
    auto entry = [&](int i, std::uint32_t type, std::uint32_t size, std::uint32_t rawOffset) {
        const std::uint64_t at = b.raw(s, 28 * static_cast<std::uint32_t>(i));
        b.u32(at + 4, 0x5F000000).u32(at + 12, type).u32(at + 16, size).u32(at + 20, b.rva(s, rawOffset)).u32(at + 24, static_cast<std::uint32_t>(b.raw(s, rawOffset)));
    };
    entry(0, 2, static_cast<std::uint32_t>(rsds.size()), 0x100);
    entry(1, 13, 16, 0x200);
    entry(2, 16, 0, 0);
    entry(3, 99, 0, 0);
    b.directory(6, b.rva(s), 28 * 4);
    Image img(b.bytes);
    const DebugFacts d = ReadDebugInfo(img.pe);
    EXPECT_EQ(d.status, "");
    ASSERT_EQ(d.entries.size(), 4u);
    EXPECT_EQ(d.entries[0].typeName, "CODEVIEW");
    EXPECT_EQ(d.entries[0].codeViewFormat, "RSDS");
    // GUID fields: Data1..3 little-endian, Data4 as bytes.
    EXPECT_EQ(d.entries[0].guid, "{13121110-1514-1716-1819-1A1B1C1D1E1F}");
    EXPECT_EQ(d.entries[0].age, 3u);
    EXPECT_EQ(d.entries[0].pdbPath, "C:\\build\\out\\tool.pdb");
    EXPECT_EQ(d.entries[1].typeName, "POGO");
    EXPECT_EQ(d.entries[2].typeName, "REPRO");
    EXPECT_EQ(d.entries[3].typeName, "TYPE99");
}

// The header's stamp is a time only when nothing says otherwise: a REPRO entry makes every stamp a
// content hash, Delphi's linkers wrote one fixed value, and zero is no time at all.
TEST(CompileTime, StampIsATimeUnlessReproducibleDelphiOrZero) {
    const struct {
        std::uint32_t stamp;
        std::uint32_t debugType;  // of the one debug entry; 0: no debug directory
        const char* time;         // nullptr: no time
        const char* reason;
    } cases[] = {
        {0x5F000000, 0, "2020-07-04T04:05:20Z", ""},
        {0x5F000000, 2, "2020-07-04T04:05:20Z", ""},
        {0x5F000000, 16, nullptr, "reproducible_build"},
        {0x2A425E19, 0, nullptr, "delphi_fixed_stamp"},
        {0, 0, nullptr, "zero"},
        {0xFFFFFFFF, 0, "2106-02-07T06:28:15Z", ""},
    };
    for (const auto& c : cases) {
        auto b = PeBuilder::Linked();
        b.u32(PeBuilder::kLinkedNt + 8, c.stamp);
        const int s = b.addSection(".rdata", 0x200);
        if (c.debugType) {
            b.u32(b.raw(s, 0) + 4, c.stamp).u32(b.raw(s, 0) + 12, c.debugType);
            b.directory(6, b.rva(s), 28);
        }
        Image img(b.bytes);
        const CompileTimeFacts t = ReadCompileTime(img.pe);
        EXPECT_EQ(t.stamp, c.stamp);
        EXPECT_EQ(t.time.value_or("none"), c.time ? c.time : "none") << c.stamp << " " << c.debugType;
        EXPECT_EQ(t.reason, c.reason) << c.stamp << " " << c.debugType;
    }
    // Leap days and the end of a leap year, checked against Python's datetime.utcfromtimestamp.
    EXPECT_EQ(IsoTime(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(IsoTime(1483228799), "2016-12-31T23:59:59Z");
    EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00Z");
}

TEST(Hashes, RichHashIsTheMd5OfTheDecodedHeader) {
    auto b = PeBuilder::Linked();
    b.rich({{0x0104, 30729, 5}, {0x0093, 30729, 12}});
    b.addSection(".text");
    Image img(b.bytes);
    const HashFacts h = ReadHashes(img.pe);
    // Oracle: hashlib.md5 of the plain text "DanS", 12 zero bytes, then the (id<<16|build, count) pairs.
    EXPECT_EQ(h.richHash, "a6be9acdf2e22974889b7c72407260ad");
    auto plain = PeBuilder::Linked();
    plain.addSection(".text");
    Image none(plain.bytes);
    EXPECT_EQ(ReadHashes(none.pe).richHash, "");
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

TEST(Hashes, WholeFileDigestsAgreeWithCoreutils) {
    for (const char* name : {"hello32.exe", "exports64.dll"}) {
        const std::string path = std::string(TESSALY_FIXTURE_DIR) + "/" + name;
        std::ifstream in(path, std::ios::binary);
        Image img(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
        const HashFacts h = ReadHashes(img.pe);
        EXPECT_EQ(h.md5, run("md5sum '" + path + "'").substr(0, 32)) << name;
        EXPECT_EQ(h.sha1, run("sha1sum '" + path + "'").substr(0, 40)) << name;
        EXPECT_EQ(h.sha256, run("sha256sum '" + path + "'").substr(0, 64)) << name;
    }
}

TEST(Entropy, SectionsOverlayAndThePackedHeuristic) {
    std::vector<std::uint8_t> uniform(0x800);
    for (std::size_t i = 0; i < uniform.size(); ++i) uniform[i] = static_cast<std::uint8_t>(i);
    const struct {
        const char* name;
        std::uint32_t characteristics;
        bool uniformBytes;
        bool packed;
        const char* evidence;
    } cases[] = {
        {".text", 0x60000020, true, true, "heuristic: executable section .text has entropy 8.00 (>= 7.20)"},
        {".rsrc", 0x40000040, true, false, ""},  // compressed data outside code is ordinary
        {".text", 0x60000020, false, false, ""},
        {"UPX1", 0x40000040, false, true, "heuristic: section name UPX1 (UPX)"},
    };
    for (const auto& c : cases) {
        auto b = PeBuilder::Linked();
        const int s = b.addSection(c.name, 0x800);
        b.u32(PeBuilder::kLinkedSectionTable + 36, c.characteristics);
        if (c.uniformBytes) b.put(b.raw(s), uniform);
        b.put(b.bytes.size(), std::vector<std::uint8_t>(64, 0xAB));  // overlay of one byte value
        Image img(b.bytes);
        const EntropyFacts e = ReadEntropy(img.pe);
        ASSERT_EQ(e.sections.size(), 1u);
        EXPECT_DOUBLE_EQ(e.sections[0].entropy, c.uniformBytes ? 8.0 : 0.0);
        ASSERT_TRUE(e.overlay);
        EXPECT_EQ(e.overlaySize, 64u);
        EXPECT_DOUBLE_EQ(*e.overlay, 0.0);
        EXPECT_EQ(e.packed, c.packed) << c.name;
        EXPECT_EQ(e.evidence, c.evidence);
    }
}

// The one packer-section table: each reader keeps its own rows, order and names.
TEST(PackerSections, EntropyAndIdentificationKeepTheirRowsOrderAndNames) {
    const struct {
        std::vector<std::string> sections;
        const char* evidence;  // the entropy reader's; empty: not packed
        std::vector<std::string> packers;  // identification's, in order
    } cases[] = {
        {{".themida", ".nsp0"}, "heuristic: section name .nsp0 (NsPack)", {"Themida", "NsPack"}},
        {{".enigma1"}, "heuristic: section name .enigma1 (Enigma)", {"Enigma Protector"}},
        {{".adata"}, "heuristic: section name .adata (ASPack)", {}},
        {{"UPX1"}, "heuristic: section name UPX1 (UPX)", {}},
        {{".winlice", "PEC2MO"}, "", {"WinLicense", "PECompact"}},
    };
    for (const auto& c : cases) {
        auto b = PeBuilder::Linked();
        for (const std::string& name : c.sections) b.addSection(name);
        const Image img(b.bytes);
        const EntropyFacts e = ReadEntropy(img.pe);
        EXPECT_EQ(e.evidence, c.evidence) << c.sections[0];
        EXPECT_EQ(e.packed, *c.evidence != 0);
        std::vector<std::string> packers;
        for (const Finding& f : Identify(img.pe).findings)
            if (f.type == FindingType::Packer) packers.push_back(f.name);
        EXPECT_EQ(packers, c.packers) << c.sections[0];
    }
}

TEST(Facts, OnlyTheRequestedReadersAnswer) {
    std::ifstream in(std::string(TESSALY_FIXTURE_DIR) + "/hello64.exe", std::ios::binary);
    Image img(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
    FactsRequest request;
    request.imports = request.entropy = true;
    const Facts f = judge::ReadAll(img.pe, request);
    EXPECT_TRUE(f.imports && f.entropy);
    EXPECT_FALSE(f.resources || f.debugInfo || f.signature || f.hashes);
    // A mingw program imports the C runtime and KERNEL32 by name.
    bool kernel32 = false;
    for (const auto& d : f.imports->dlls) kernel32 |= d.name == "KERNEL32.dll" && !d.functions.empty();
    EXPECT_TRUE(kernel32);
    EXPECT_EQ(f.imports->imphash.size(), 32u);

    std::string json;
    cli::AppendFactsJson(f, request, json);
    EXPECT_EQ(json.rfind(",\"compile_time\":", 0), 0u);
    EXPECT_NE(json.find(",\"imports\":{\"dlls\":["), std::string::npos);
    EXPECT_NE(json.find(",\"entropy\":{\"sections\":["), std::string::npos);
    EXPECT_EQ(json.find("\"hashes\""), std::string::npos);
    std::string text;
    cli::AppendFactsText(f, text);
    EXPECT_EQ(text.rfind("导入: ", 0), 0u);
    EXPECT_NE(text.find("\n熵:\n"), std::string::npos);
    std::string csv;
    cli::AppendFactsCsv(f, request, csv);
    const std::string header = cli::FactsCsvHeader(request);
    EXPECT_EQ(header, ",import_dlls,import_functions,imphash,max_section_entropy,overlay_entropy,packed");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), ','), std::count(header.begin(), header.end(), ','));
}

TEST(Output, FileTextIsEscapedInJsonAndFlattenedInText) {
    Facts f;
    f.imports = ImportFacts{{{"evil\"\n\x01.dll", false, {{"a\tb", std::nullopt, 0}}}}, "", ""};
    FactsRequest request;
    request.imports = true;
    std::string json;
    cli::AppendFactsJson(f, request, json);
    EXPECT_NE(json.find("\"evil\\\"\\n\\u0001.dll\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"a\\tb\""), std::string::npos);
    std::string text;
    cli::AppendFactsText(f, text);
    EXPECT_NE(text.find("  evil\"??.dll: a?b\n"), std::string::npos) << text;
}

// The text form says its fixed words in Chinese, as its labels; the file's own names inside
// evidence stay as they are, and JSON keeps the English texts programs match on.
TEST(Output, TextFormWordsAreChineseAndFileNamesStay) {
    const struct {
        const char* english;
        const char* text;
    } cases[] = {
        {"too many imported functions", "(导入函数过多)"},
        {"a DLL name lies past the end of the data", "(DLL 名称位于数据末尾之后)"},
        {"something a later reader says", "(something a later reader says)"},
    };
    for (const auto& c : cases) {
        Facts f;
        f.imports = ImportFacts{{}, "", c.english};
        std::string text, json;
        cli::AppendFactsText(f, text);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        FactsRequest request;
        request.imports = true;
        cli::AppendFactsJson(f, request, json);
        EXPECT_NE(json.find(std::string("\"status\":\"") + c.english + "\""), std::string::npos) << json;
    }
    EXPECT_EQ(cli::EvidenceWords("heuristic: section name UPX1 (UPX)"), "启发式: 区段名 UPX1 (UPX)");
    EXPECT_EQ(cli::EvidenceWords("heuristic: executable section .t has entropy x has entropy 8.00 (>= 7.20)"),
              "启发式: 可执行区段 .t has entropy x 的熵为 8.00 (>= 7.20)");
    EXPECT_EQ(cli::EvidenceWords("heuristic: executable section"), "heuristic: executable section");
}

// File text in CSV: a cell that a spreadsheet would run as a formula gets a leading quote unless
// raw; bidi controls are replaced where other controls are, in CSV and in text.
TEST(Output, CsvCellsAreNeutralisedAndBidiControlsReplaced) {
    const struct {
        const char* company;
        const char* cell;     // as the CSV writes it by default
        const char* rawCell;  // with --csv-raw
    } cases[] = {
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"", "\"=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1", "+1"},
        {"-2+3", "'-2+3", "-2+3"},
        {"@SUM(A1)", "'@SUM(A1)", "@SUM(A1)"},
        {"\tx", "?x", "?x"},  // controls are flattened to '?' in these columns first
        {"Acme = Co", "Acme = Co", "Acme = Co"},
        {"\xE2\x80\xAE" "exe.txt", "?exe.txt", "?exe.txt"},         // U+202E RIGHT-TO-LEFT OVERRIDE
        {"a\xE2\x81\xA6" "b\xE2\x81\xA9" "c", "a?b?c", "a?b?c"},    // U+2066 ... U+2069 isolates
        {"\xE2\x80\x94 dash", "\xE2\x80\x94 dash", "\xE2\x80\x94 dash"},  // U+2014 stays
    };
    FactsRequest request;
    request.resources = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.company);
        Facts f;
        f.resources = ResourceFacts{};
        f.resources->strings.push_back({"040904b0", {{"CompanyName", c.company}}});
        for (const bool raw : {false, true}) {
            std::string csv;
            cli::AppendFactsCsv(f, request, csv, raw);
            EXPECT_EQ(csv, std::string(",,,") + (raw ? c.rawCell : c.cell) + ",,,") << raw;
        }
        std::string text;
        cli::AppendFactsText(f, text);
        EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos);
        EXPECT_EQ(text.find("\xE2\x81\xA6"), std::string::npos);
    }
}

}  // namespace
}  // namespace tessaly::facts

namespace tessaly::facts {
namespace {

// The curve 识别详情 draws: equal windows of at least 256 bytes, the last one shorter.
TEST(Entropy, CurveAlongTheFile) {
    std::vector<std::uint8_t> bytes(512, 0);
    for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    bytes.resize(bytes.size() + 100, 7);
    const MemorySource source{ByteView(bytes)};
    const std::vector<double> curve = EntropyCurve(source, 4);  // 1,124 bytes: four windows of 281
    ASSERT_EQ(curve.size(), 4u);
    EXPECT_EQ(curve[0], 0.0);
    EXPECT_GT(curve[1], 0.0);  // zeros, then the start of the ramp
    EXPECT_GT(curve[2], 7.5);
    EXPECT_EQ(EntropyCurve(source, 100).size(), 5u);  // never under 256 bytes a point: 4 full, 1 short
    EXPECT_TRUE(EntropyCurve(MemorySource(ByteView()), 4).empty());
}

}  // namespace
}  // namespace tessaly::facts
