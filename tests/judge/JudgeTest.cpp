// The load configuration reader, the mitigations and the anomaly rules over small images: each
// rule with a fixture that shows it and one that must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "FactsBuilder.h"
#include "support/LoadedImage.h"
#include "JudgeOutput.h"
#include "facts/Facts.h"
#include "judge/Judge.h"
#include "pe/LoadConfig.h"
#include "pe/ResourceTree.h"

namespace tessaly::judge {
namespace {

using test::PeBuilder;

using test::Image;

// The small two-section image (.text at VA 0x1000 / raw 0x200, .data at VA 0x2000 / raw 0x400,
// writable), with the helpers its PE32 and PE32+ layouts need.
struct Fixture {
    bool plus;
    PeBuilder b;
    explicit Fixture(bool pe32Plus = false) : plus(pe32Plus), b(pe32Plus ? PeBuilder::Pe32Plus() : PeBuilder::Pe32()) {}
    std::uint64_t opt() const { return b.optionalHeader(); }
    Fixture& dir(int index, std::uint32_t rva, std::uint32_t size) {
        const std::uint64_t at = opt() + (plus ? 112 : 96) + 8ull * static_cast<unsigned>(index);
        b.u32(at, rva).u32(at + 4, size);
        return *this;
    }
    Fixture& fileCharacteristics(std::uint16_t v) {
        b.characteristics(v);
        return *this;
    }
    Fixture& dllCharacteristics(std::uint16_t v) {
        b.u16(opt() + 70, v);
        return *this;
    }
    Fixture& imageBase(std::uint64_t base) {
        if (plus) b.u32(opt() + 24, static_cast<std::uint32_t>(base)).u32(opt() + 28, static_cast<std::uint32_t>(base >> 32));
        else b.u32(opt() + 28, static_cast<std::uint32_t>(base));
        return *this;
    }
    Fixture& pointer(std::uint64_t at, std::uint64_t v) {
        b.u32(at, static_cast<std::uint32_t>(v));
        if (plus) b.u32(at + 4, static_cast<std::uint32_t>(v >> 32));
        return *this;
    }
    // A load configuration in .data (VA 0x2100, raw 0x500) of that Size, cookie, SEH table and
    // count, and guard flags, at the layout's offsets.
    Fixture& loadConfig(std::uint32_t size, std::uint64_t cookie, std::uint64_t sehTable, std::uint64_t sehCount,
                        std::uint32_t guardFlags = 0) {
        constexpr std::uint64_t at = 0x500;
        b.u32(at, size);
        pointer(at + (plus ? 88 : 60), cookie).pointer(at + (plus ? 96 : 64), sehTable).pointer(at + (plus ? 104 : 68), sehCount);
        b.u32(at + (plus ? 144 : 88), guardFlags);
        return dir(10, 0x2100, plus ? 0x100 : 0x5C);
    }
    Image image() const { return Image(b.bytes); }
};

TEST(LoadConfig, FieldsAreReadOnlyWhereSizeAndTheFileCoverThem) {
    struct Case {
        const char* what;
        bool plus;
        std::uint32_t size;
        std::uint32_t cutTo;  // file size, 0: as built
        pe::LoadConfigStatus status;
        std::optional<std::uint64_t> cookie, sehTable, sehCount;
        std::optional<std::uint32_t> guardFlags;
    };
    using S = pe::LoadConfigStatus;
    const Case cases[] = {
        {"PE32, the 0x5C-byte revision", false, 0x5C, 0, S::Read, 0xAAAA, 0xBBBB, 3, 0x10500},
        {"PE32+, 8-byte pointers", true, 0x94, 0, S::Read, 0x1400000AAAAull, 0x1400000BBBBull, 3, 0x10500},
        {"PE32 Size stops before the SEH table", false, 0x40, 0, S::Read, 0xAAAA, std::nullopt, std::nullopt, std::nullopt},
        {"PE32+ Size stops inside the cookie", true, 0x5C, 0, S::Read, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"the file ends inside the structure", false, 0x5C, 0x542, S::Short, 0xAAAA, std::nullopt, std::nullopt, std::nullopt},
        {"Size beyond any revision", false, 0xFFFFFFF0u, 0, S::Lying, 0xAAAA, 0xBBBB, 3, 0x10500},
        {"Size below its own field", false, 2, 0, S::Lying, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.plus);
        f.loadConfig(c.size, c.plus ? 0x1400000AAAAull : 0xAAAA, c.plus ? 0x1400000BBBBull : 0xBBBB, 3, 0x10500);
        if (c.cutTo) f.b.cut(c.cutTo);
        const Image img = f.image();
        const pe::LoadConfig lc = pe::ReadLoadConfig(img.pe);
        EXPECT_EQ(lc.status, c.status);
        EXPECT_EQ(lc.securityCookie, c.cookie);
        EXPECT_EQ(lc.seHandlerTable, c.sehTable);
        EXPECT_EQ(lc.seHandlerCount, c.sehCount);
        EXPECT_EQ(lc.guardFlags, c.guardFlags);
    }
}

TEST(LoadConfig, AbsentAndPastTheEnd) {
    EXPECT_EQ(pe::ReadLoadConfig(Fixture().image().pe).status, pe::LoadConfigStatus::Absent);
    Fixture f;
    f.dir(10, 0x9000, 0x40);  // in no section and past the headers
    EXPECT_EQ(pe::ReadLoadConfig(f.image().pe).status, pe::LoadConfigStatus::PastEnd);
}

std::map<std::string, std::optional<bool>> mitigationsOf(const Fixture& f, const facts::SignatureFacts* signature = nullptr) {
    const Image img = f.image();
    std::map<std::string, std::optional<bool>> out;
    for (const auto& m : ReadMitigations(img.pe, signature).list) out[m.name] = m.value;
    return out;
}

TEST(Mitigations, WinchecksecDefinitions) {
    using M = std::map<std::string, std::optional<bool>>;
    struct Case {
        const char* what;
        Fixture fixture;
        M expected;  // only the names that case is about
    };
    auto x86 = [] { return Fixture(false); };
    auto x64 = [] { return Fixture(true); };
    Case cases[] = {
        {"a bare x86 image: nothing on, SEH and isolation on by default", x86(),
         {{"dynamic_base", false}, {"aslr", false}, {"high_entropy_va", std::nullopt}, {"nx", false}, {"seh", true},
          {"isolation", true}, {"safe_seh", false}, {"gs", false}, {"cfg", false}, {"rfg", false}, {"cet", false},
          {"dotnet", false}, {"authenticode", std::nullopt}}},
        {"x86 flags and a load configuration with SEH table and cookie",
         std::move(x86().dllCharacteristics(0x4000 | 0x0100 | 0x0080 | 0x0040).loadConfig(0x5C, 0xAAAA, 0xBBBB, 3)),
         {{"dynamic_base", true}, {"aslr", true}, {"nx", true}, {"force_integrity", true}, {"cfg", true},
          {"safe_seh", true}, {"gs", true}, {"high_entropy_va", std::nullopt}}},
        {"an SEH table without handlers is no SafeSEH", std::move(x86().loadConfig(0x5C, 0, 0xBBBB, 0)),
         {{"safe_seh", false}, {"gs", false}}},
        {"a Size that stops before the SEH table hides it", std::move(x86().loadConfig(0x40, 0xAAAA, 0xBBBB, 3)),
         {{"safe_seh", false}, {"gs", true}}},
        {"relocations stripped: dynamic base without ASLR",
         std::move(x86().dllCharacteristics(0x0040).fileCharacteristics(0x0103)), {{"dynamic_base", true}, {"aslr", false}}},
        {"NO_SEH and NO_ISOLATION", std::move(x86().dllCharacteristics(0x0400 | 0x0200)), {{"seh", false}, {"isolation", false}}},
        {"x64: high entropy needs ASLR; SafeSEH does not apply", std::move(x64().dllCharacteristics(0x0020)),
         {{"high_entropy_va", false}, {"safe_seh", std::nullopt}}},
        {"x64 with dynamic base and high entropy", std::move(x64().dllCharacteristics(0x0060)), {{"high_entropy_va", true}}},
        {"return flow guard instrumented and enabled", std::move(x64().loadConfig(0x94, 0, 0, 0, 0x00020000 | 0x00040000)),
         {{"rfg", true}}},
        {"return flow guard instrumented only", std::move(x64().loadConfig(0x94, 0, 0, 0, 0x00020000)), {{"rfg", false}}},
        {".NET: ASLR without dynamic base", std::move(x86().dir(14, 0x2000, 0x48)), {{"dotnet", true}, {"aslr", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const M got = mitigationsOf(c.fixture);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(got.at(name), value) << name;
    }
}

TEST(Mitigations, CetComesFromTheExtendedDllCharacteristicsDebugEntry) {
    for (const std::uint32_t exFlags : {0u, 1u}) {
        Fixture f(true);
        // One 28-byte debug entry in .data (raw 0x400) of type 20 whose data (raw 0x480) holds the flags.
        f.b.u32(0x400 + 12, 20).u32(0x400 + 16, 4).u32(0x400 + 20, 0x2080).u32(0x400 + 24, 0x480).u32(0x480, exFlags);
        f.dir(6, 0x2000, 28);
        EXPECT_EQ(mitigationsOf(f).at("cet"), exFlags == 1);
    }
}

// authenticode is the signature verdict being valid, and unjudged (null) without the signature.
TEST(Mitigations, AuthenticodeIsAValidVerdict) {
    EXPECT_EQ(mitigationsOf(Fixture()).at("authenticode"), std::nullopt);
    facts::SignatureFacts none;  // no certificate table
    EXPECT_EQ(mitigationsOf(Fixture(), &none).at("authenticode"), false);
    for (const char* verdict : {facts::kVerdictValid, "file_digest_mismatch", "signer_signature_invalid"}) {
        facts::SignatureFacts signature;
        signature.present = true;
        signature.verdict = verdict;
        facts::SignerFacts signer;
        signer.verdict = verdict;
        signature.signatures.push_back(signer);
        EXPECT_EQ(mitigationsOf(Fixture(), &signature).at("authenticode"), std::string(verdict) == facts::kVerdictValid)
            << verdict;
    }
}

std::set<std::string> idsOf(const facts::AnomalyFacts& a) {
    std::set<std::string> ids;
    for (const auto& x : a.anomalies) {
        EXPECT_FALSE(x.evidence.empty()) << x.id;
        ids.insert(x.id);
    }
    return ids;
}

// pefile's generate_checksum(): dwords summed with end-around carry, folded to 16 bits, plus
// the length; the CheckSum dword left out. Restated here as the oracle.
std::uint32_t referenceChecksum(const std::vector<std::uint8_t>& bytes, std::uint64_t checksumAt) {
    std::vector<std::uint8_t> padded = bytes;
    padded.resize((bytes.size() + 3) / 4 * 4, 0);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < padded.size(); i += 4) {
        if (i == checksumAt) continue;
        const std::uint64_t d = padded[i] | padded[i + 1] << 8 | padded[i + 2] << 16 | std::uint64_t{padded[i + 3]} << 24;
        sum = (sum & 0xFFFFFFFFull) + d + (sum >> 32);
        if (sum > 0xFFFFFFFFull) sum = (sum & 0xFFFFFFFFull) + (sum >> 32);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = sum + (sum >> 16);
    return static_cast<std::uint32_t>((sum & 0xFFFF) + bytes.size());
}

TEST(Anomalies, ChecksumAgreesWithTheReferenceAcrossOddLengthsAndTinyReads) {
    // A source that hands out at most seven bytes per read splits words across chunks.
    struct Dribble final : ByteSource {
        const ByteSource& inner;
        explicit Dribble(const ByteSource& s) : inner(s) {}
        std::uint64_t size() const override { return inner.size(); }
        std::optional<ByteView> tryRead(std::uint64_t offset, std::uint64_t count) const override {
            return inner.tryRead(offset, std::min<std::uint64_t>(count, 7));
        }
    };
    for (const std::size_t extra : {0u, 1u, 3u, 0x1235u}) {
        Fixture f;
        for (std::size_t i = 0; i < extra; ++i) f.b.bytes.push_back(static_cast<std::uint8_t>(0xF1 + i * 37));
        f.b.u32(f.opt() + 64, 0x12345678);
        Image img = f.image();
        const std::uint32_t expected = referenceChecksum(img.bytes, f.opt() + 64);
        EXPECT_EQ(ComputeChecksum(img.pe), expected) << extra;
        const Dribble dribble(img.source);
        img.pe.source = &dribble;
        EXPECT_EQ(ComputeChecksum(img.pe), expected) << extra << " in tiny reads";
    }
}

// A second PE image to embed: the bare builder's headers.
std::vector<std::uint8_t> embeddedPe() { return PeBuilder(0x200).bytes; }

TEST(Anomalies, EachRuleShowsOnItsFixtureAndOnlyThere) {
    using Ids = std::set<std::string>;
    struct Case {
        const char* what;
        std::function<void(Fixture&)> build;
        bool wholeFile;
        Ids expected;
    };
    const Case cases[] = {
        {"the plain fixture", [](Fixture&) {}, true, {}},
        {"entry point past every section", [](Fixture& f) { f.b.entryPoint(0x9000); }, false, {"entry_outside_sections"}},
        {"entry point in the headers", [](Fixture& f) { f.b.entryPoint(0x10); }, false, {"entry_outside_sections"}},
        {"entry point in writable .data", [](Fixture& f) { f.b.entryPoint(0x2010); }, false, {"entry_in_writable_section"}},
        {"writable and executable .text holding the entry",
         [](Fixture& f) { f.b.u32(f.b.sectionHeader(0) + 36, 0xE0000020); }, false, {"wx_section", "entry_in_writable_section"}},
        {"executable .data, entry elsewhere", [](Fixture& f) { f.b.u32(f.b.sectionHeader(1) + 36, 0xE0000040); }, false, {"wx_section"}},
        {"a wrong checksum, file read whole", [](Fixture& f) { f.b.u32(f.opt() + 64, 0x1234); }, true, {"checksum_mismatch"}},
        {"a wrong checksum, not judged", [](Fixture& f) { f.b.u32(f.opt() + 64, 0x1234); }, false, {}},
        {"the right checksum",
         [](Fixture& f) { f.b.u32(f.opt() + 64, referenceChecksum(f.b.bytes, f.opt() + 64)); }, true, {}},
        {"a TLS callback",
         [](Fixture& f) {
             f.imageBase(0x400000).dir(9, 0x2000, 24);
             f.b.u32(0x400 + 12, 0x402040).u32(0x440, 0x401000);
         },
         false, {"tls_callbacks"}},
        {"a TLS directory whose callback array is empty",
         [](Fixture& f) {
             f.imageBase(0x400000).dir(9, 0x2000, 24);
             f.b.u32(0x400 + 12, 0x402040).u32(0x440, 0);
         },
         false, {}},
        {"a PE appended behind the sections", [](Fixture& f) { f.b.put(0x600, embeddedPe()); }, false, {"pe_in_overlay"}},
        {"MZ behind the sections without PE at e_lfanew",
         [](Fixture& f) { f.b.put(0x600, embeddedPe()).u32(0x600 + 0x3C, 0x100); }, false, {}},
        {"a PE inside the certificate table is no overlay",
         [](Fixture& f) { f.b.put(0x608, embeddedPe()); f.dir(4, 0x600, 0x208); }, false, {}},
        {"a PE behind the certificate table",
         [](Fixture& f) { f.b.put(0x600, std::vector<std::uint8_t>(8, 0)).put(0x608, embeddedPe()); f.dir(4, 0x600, 8); },
         false, {"pe_in_overlay"}},
        {"a large section with no raw data",
         [](Fixture& f) { f.b.section(2, ".bss", 0x3000, 0x10000, 0, 0, 0xC0000080); }, false, {"raw_size_zero_virtual_large"}},
        {"a smaller section with no raw data",
         [](Fixture& f) { f.b.section(2, ".bss", 0x3000, 0xFFFF, 0, 0, 0xC0000080); }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.build(f);
        const Image img = f.image();
        const auto a = ReadAnomalies(img.pe, c.wholeFile);
        EXPECT_EQ(idsOf(a), c.expected);
        EXPECT_EQ(a.checksumJudged, c.wholeFile);
    }
}

TEST(Anomalies, PeInResource) {
    for (const bool pe : {true, false}) {
        auto b = PeBuilder::Linked();
        const int s = b.addSection(".rsrc", 0x1000);
        std::vector<std::uint8_t> data = embeddedPe();
        if (!pe) data[0x80] = 'X';  // MZ, but no PE signature where e_lfanew points
        b.resources(s, {{10, std::nullopt, 101, data}, {16, std::nullopt, 1, {1, 2, 3}}});
        const Image img(b.bytes);
        EXPECT_EQ(idsOf(ReadAnomalies(img.pe, false)).count("pe_in_resource"), pe ? 1u : 0u);
    }
}

TEST(Anomalies, LoaderOnlyImportsAndImportGroups) {
    struct Case {
        const char* what;
        std::vector<test::ImportedDll> imports;
        bool loaderOnly;
        std::vector<std::string> groups;
    };
    const Case cases[] = {
        {"a packer's stub imports", {{"KERNEL32.DLL", {"LoadLibraryA", "GetProcAddress", "VirtualProtect", "ExitProcess"}}}, true, {}},
        {"one more DLL", {{"KERNEL32.DLL", {"LoadLibraryA", "GetProcAddress"}}, {"USER32.dll", {"MessageBoxA"}}}, false, {}},
        {"nine loader functions",
         {{"kernel32.dll",
           {"LoadLibraryA", "LoadLibraryW", "LoadLibraryExA", "GetProcAddress", "GetModuleHandleA", "GetModuleHandleW",
            "VirtualAlloc", "VirtualFree", "ExitProcess"}}},
         false, {}},
        {"by ordinal", {{"kernel32.dll", {"#5"}}}, false, {}},
        {"behaviours in table order",
         {{"ws2_32.dll", {"connect"}}, {"kernel32.dll", {"IsDebuggerPresent", "WriteProcessMemory", "VirtualAllocEx"}},
          {"advapi32.dll", {"RegSetValueExW", "CryptEncrypt"}}},
         false, {"injection", "anti_debugging", "networking", "crypto", "persistence"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = PeBuilder::Linked();
        test::AddImports(b, b.addSection(".idata", 0x1000), c.imports);
        const Image img(b.bytes);
        const auto a = ReadAnomalies(img.pe, false);
        EXPECT_EQ(idsOf(a).count("loader_only_imports"), c.loaderOnly ? 1u : 0u);
        std::vector<std::string> groups;
        for (const auto& g : a.importGroups) groups.push_back(g.behaviour);
        EXPECT_EQ(groups, c.groups);
    }
}

// Each group lists its functions once, in import order, A/W variants under their base name.
TEST(Anomalies, ImportGroupsListEachFunctionOnceInImportOrder) {
    auto b = PeBuilder::Linked();
    test::AddImports(b, b.addSection(".idata", 0x1000),
                     {{"kernel32.dll", {"WriteProcessMemory", "OutputDebugStringW", "CreateRemoteThreadEx", "OutputDebugStringA", "Sleep"}},
                      {"user32.dll", {"SetWindowsHookExW", "WriteProcessMemory", "sendA"}}});
    const Image img(b.bytes);
    std::vector<std::string> groups;
    for (const auto& g : ReadAnomalies(img.pe, false).importGroups) {
        std::string row = g.behaviour + ":";
        for (const auto& f : g.functions) row += f + ",";
        groups.push_back(row);
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"injection:WriteProcessMemory,CreateRemoteThreadEx,SetWindowsHookExW,",
                                                 "anti_debugging:OutputDebugStringW,OutputDebugStringA,", "networking:sendA,"}));
}

TEST(ResourceTree, LoopsAndDeepTreesEndWithAStatus) {
    auto b = PeBuilder::Linked();
    const int s = b.addSection(".rsrc", 0x1000);
    b.resources(s, {{3, std::nullopt, 1, {1, 2, 3, 4}}, {3, std::string("APP"), 0, {5}}});
    {
        const Image img(b.bytes);
        const pe::ResourceTree tree = pe::WalkResourceTree(img.pe);
        ASSERT_EQ(tree.leaves.size(), 2u);
        EXPECT_EQ(tree.leaves[0].name.name, "APP");
        EXPECT_EQ(tree.leaves[1].name.id, 1u);
        EXPECT_EQ(tree.leaves[1].size, 4u);
        EXPECT_EQ(std::string(pe::ResourceTypeName(*tree.leaves[1].type.id)), "ICON");
        EXPECT_TRUE(tree.status.empty()) << tree.status;
    }
    // The type directory's first entry pointed back at the root.
    b.u32(b.raw(s, 16 + 8 * 1 + 16 + 4), 0x80000000u);
    const Image img(b.bytes);
    const pe::ResourceTree tree = pe::WalkResourceTree(img.pe);
    EXPECT_FALSE(tree.status.empty());
}

// Identification's lookups read the tree the walk reads, taking the first match.
TEST(ResourceTree, LookupsFindWhatTheWalkFinds) {
    auto b = PeBuilder::Linked();
    const int s = b.addSection(".rsrc", 0x1000);
    b.resources(s, {{3, std::nullopt, 1, {1, 2, 3, 4}}, {3, std::string("APP"), 0, {5}}});
    const auto bytesOf = [](const std::optional<ByteView>& v) {
        return v ? std::vector<std::uint8_t>(v->span().begin(), v->span().end()) : std::vector<std::uint8_t>{0xEE};
    };
    {
        const Image img(b.bytes);
        EXPECT_EQ(bytesOf(pe::FindResource(img.pe, 3, 1, 64)), (std::vector<std::uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(bytesOf(pe::FindResource(img.pe, 3, 1, 2)), (std::vector<std::uint8_t>{1, 2}));
        EXPECT_EQ(bytesOf(pe::FindResource(img.pe, 3, "APP", 64)), (std::vector<std::uint8_t>{5}));
        EXPECT_FALSE(pe::FindResource(img.pe, 3, 2, 64));
        EXPECT_FALSE(pe::FindResource(img.pe, 4, 1, 64));
        EXPECT_TRUE(pe::HasNamedResource(img.pe, 3, "APP"));
        EXPECT_FALSE(pe::HasNamedResource(img.pe, 3, "APPX"));
        EXPECT_FALSE(pe::HasNamedResourceType(img.pe, "APP"));
    }
    // Id 1's first language entry made a directory: the walk notes it and goes on, the lookup
    // finds nothing (its language directory starts at 112, the entry's target at +20).
    b.u32(b.raw(s, 112 + 20), 0x80000000u | 136);
    const Image img(b.bytes);
    EXPECT_FALSE(pe::FindResource(img.pe, 3, 1, 64));
    EXPECT_TRUE(pe::FindResource(img.pe, 3, "APP", 64));
    const pe::ResourceTree tree = pe::WalkResourceTree(img.pe);
    EXPECT_EQ(tree.leaves.size(), 1u);
    EXPECT_EQ(tree.status, "the resource tree nests deeper than three levels");
}

TEST(JudgeOutput, CsvColumnsOnlyWhenAskedAndAsWideAsTheHeader) {
    facts::FactsRequest none;
    EXPECT_EQ(cli::JudgeCsvHeader(none), "");
    facts::FactsRequest both;
    both.mitigations = both.anomalies = true;
    const std::string header = cli::JudgeCsvHeader(both);
    std::string row;
    cli::AppendJudgeCsv(facts::Facts{}, both, row);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), std::count(row.begin(), row.end(), ','));
    const Image img = Fixture().image();
    facts::Facts f;
    f.mitigations = ReadMitigations(img.pe, nullptr);
    f.anomalies = ReadAnomalies(img.pe, false);
    row.clear();
    cli::AppendJudgeCsv(f, both, row);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), std::count(row.begin(), row.end(), ','));
    EXPECT_NE(row.find("true"), std::string::npos);
}

}  // namespace
}  // namespace tessaly::judge
