// Malformed and hostile files through every engine operation and the CLI. The texts are the
// window's; that nothing is read out of bounds is shown by the ASan+UBSan build of this test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Analysis.h"
#include "DisplayTexts.h"
#include "pe/DllTool.h"
#include "HostileFixtures.h"
#include "texts/LeadingBytes.h"
#include "pe/PeHeader.h"
#include "texts/Signatures.h"
#include "texts/StubScan.h"

using namespace tessaly;
using namespace tessaly::hostile;

namespace {

class TempDir {
public:
    TempDir() {
        std::string pattern = testing::TempDir() + "tessaly-hostile-XXXXXX";
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

private:
    std::string path_;
};

const char* kNet = ".Net  (exe)";
const char* kNetDll = ".Net  (dll)";
const char* kVb = "Microsoft Visual Basic v5.0/v6.0";
const std::string kNotPe = kNotPeText;
const std::string kMzExtension = std::string(kRealExtensionPrefix) + "exe或dll";

struct Expected {
    std::string surface, specific, entry, offset;
    std::size_t sectionRows;
};

// What the window shows for each fixture. Missing header bytes read as zero, so several
// truncated images still count as PE images.
const std::map<std::string, Expected>& expectations() {
    static const std::map<std::string, Expected> table = {
        {"valid_pe32_exe", {kNet, kVb, "00001000", "00000200", 2}},
        {"valid_pe32_dll", {kNetDll, kVb, "00001000", "00000200", 2}},
        {"valid_pe32plus_dll", {kNetDll, kVb, "00001000", "00000200", 2}},

        {"cut_inside_dos_signature", {kNotPe, std::string(kRealExtensionPrefix) + kUnknownText, "", "", 0}},
        {"cut_after_dos_signature", {kNotPe, std::string(kRealExtensionPrefix) + kUnknownText, "", "", 0}},
        {"cut_inside_dos_header", {kNotPe, kMzExtension, "", "", 0}},
        {"cut_inside_elfanew", {kNotPe, kMzExtension, "", "", 0}},
        {"cut_inside_pe_signature", {kNotPe, kMzExtension, "", "", 0}},
        {"cut_after_pe_letters", {kNet, kNoInfoText, "00000000", "00000000", 0}},
        {"cut_inside_file_header", {kNet, kNoInfoText, "00000000", "00000000", 0}},
        {"cut_inside_optional_header", {kNet, kNoInfoText, "00001000", "00001000", 0}},
        {"cut_inside_data_directories", {kNet, kNoInfoText, "00001000", "00001000", 0}},
        // The second header still gives its VirtualAddress; the entry bytes are cut off.
        {"cut_inside_section_header", {kNet, kNoInfoText, "00001000", "00000200", 1}},
        {"cut_inside_export_directory", {kNetDll, kVb, "00001000", "00000200", 2}},

        {"elfanew_negative", {kNotPe, kMzExtension, "", "", 0}},
        {"elfanew_int_min", {kNotPe, kMzExtension, "", "", 0}},
        {"elfanew_past_end", {kNotPe, kMzExtension, "", "", 0}},
        {"elfanew_0x7fffffff", {kNotPe, kMzExtension, "", "", 0}},

        // Rows run on into the section data until the file ends: (0x600 - 0x178) / 40.
        {"section_count_ffff_short_file", {kNet, kVb, "00001000", "00000200", 29}},
        {"section_table_overlapping_end", {kNet, kNoInfoText, "00001000", "00000200", 2}},
        {"section_count_zero", {kNet, kNoInfoText, "00001000", "00001000", 0}},

        {"entry_before_first_section", {kNet, kNoInfoText, "00000080", "00000080", 2}},
        {"entry_beyond_every_section", {kNet, kNoInfoText, "00050000", "0004E400", 2}},
        {"entry_offset_negative", {kNet, kNoInfoText, "00001000", "80000200", 2}},

        // Size 0 puts the table on the optional header itself; 0xFFFF puts it past the end.
        {"pe32plus_optional_header_size_0", {kNetDll, kNoInfoText, "00001000", "00001200", 2}},
        {"pe32plus_optional_header_size_ffff", {kNetDll, kNoInfoText, "00001000", "00001000", 0}},

        {"export_directory_past_end", {kNetDll, kVb, "00001000", "00000200", 2}},
        {"export_directory_in_no_section", {kNetDll, kVb, "00001000", "00000200", 2}},
        {"export_function_table_in_no_section", {kNetDll, kVb, "00001000", "00000200", 2}},
        {"export_name_table_past_end", {kNetDll, kVb, "00001000", "00000200", 2}},
        {"export_name_count_huge", {kNetDll, kVb, "00001000", "00000200", 2}},
        {"export_names_looping", {kNetDll, kVb, "00001000", "00000200", 2}},
        {"export_name_points_into_name_table", {kNetDll, kVb, "00001000", "00000200", 2}},
        {"export_name_unterminated_at_end", {kNetDll, kVb, "00001000", "00000200", 2}},
        {"export_ordinal_past_function_table", {kNetDll, kVb, "00001000", "00000200", 2}},
    };
    return table;
}

TEST(HostileFiles, EveryFixtureShowsTheFixedTextsThroughEveryOperation) {
    TempDir dir;
    std::set<std::string> seen;
    for (const auto& fixture : HostileFixtures()) {
        SCOPED_TRACE(fixture.name);
        const auto it = expectations().find(fixture.name);
        ASSERT_NE(it, expectations().end()) << "fixture without expectation";
        seen.insert(fixture.name);
        const Expected& want = it->second;
        const std::string path = dir.write(fixture.name, fixture.bytes);

        const DisplayTexts t = ComposeDisplayTexts(AnalysePath(path, {}, ReadMode::PerOperation), path);
        EXPECT_EQ(t.fileName, fixture.name);
        EXPECT_EQ(t.fileSize, std::to_string(fixture.bytes.size() / 1024) + " KB");
        EXPECT_EQ(t.surfaceScan, want.surface);
        EXPECT_EQ(t.specificInfo, want.specific);
        EXPECT_EQ(t.entryPoint, want.entry);
        EXPECT_EQ(t.fileOffset, want.offset);

        const SectionTable table = ReadSectionTable(path);
        EXPECT_EQ(table.rows.size(), want.sectionRows);
        EXPECT_NE(table.status, SectionTableStatus::CannotOpen);
        EXPECT_NE(table.status, SectionTableStatus::CannotMap);
        const std::string firstName = table.rows.empty() ? ".text" : table.rows.front().name;
        EXPECT_EQ(FindSectionFlags(path, firstName).flags.has_value(), !table.rows.empty());
        EXPECT_FALSE(FindSectionByNameIn(ByteView(fixture.bytes), ".ecode"));

        // Every other reader over the same file through one open and in memory: the texts must
        // agree with the window's, and nothing may fault (the sanitizer build checks).
        AnalysisRequest everything;
        everything.sections = true;
        everything.exports = true;
        everything.identify = true;
        everything.identifyOptions.deep = true;
        const FileReport once = AnalysePath(path, everything, ReadMode::OpenOnce);
        const DisplayTexts onceTexts = ComposeDisplayTexts(once, path);
        EXPECT_EQ(onceTexts.surfaceScan, want.surface);
        EXPECT_EQ(onceTexts.specificInfo, want.specific);
        ASSERT_TRUE(once.sections);
        EXPECT_EQ(once.sections->size(), want.sectionRows);
        const FileReport memory = AnalyseFile(MemorySource(ByteView(fixture.bytes)), everything, path);
        EXPECT_EQ(ComposeDisplayTexts(memory, path).entryPoint, want.entry);
    }
    EXPECT_EQ(seen.size(), expectations().size()) << "expectation without fixture";
}

// The sound DLL cut at every byte up to the end of its section table: rows are whole headers
// the file holds, and the export directory (at 0x400) is never reached.
TEST(HostileFiles, TruncationsAtEveryByteOfTheHeadersNeverGiveMoreThanTheFileHolds) {
    const auto& full = FixtureBytes("valid_pe32_dll");
    for (std::size_t size = 0; size <= 0x1D0; ++size) {
        const ByteView file(std::span(full.data(), size));
        SCOPED_TRACE(size);
        const SectionTable table = ReadSectionTableIn(file);
        // Each row is a whole 40-byte header the file holds.
        EXPECT_LE(0x178 + table.rows.size() * 40, std::max<std::size_t>(size, 0x178));
        std::size_t rows = 0;
        try {
            ListExportsIn(file, [&](const std::string&, std::int32_t, std::uint32_t) { return ++rows, true; });
            ADD_FAILURE() << "the export directory lies past every cut";
        } catch (const ExportListError&) {
        }
        EXPECT_EQ(rows, 0u);
        const std::vector<std::uint8_t> dos(full.begin(), full.begin() + std::min<std::size_t>(size, 64));
        (void)SurfaceScanHeader(dos);
        (void)LeadingKeyFromBytes(dos);
    }
}

struct ExportCase {
    const char* fixture;
    std::vector<std::string> names;  // listed before the listing ended
    bool fails;
};

TEST(HostileFiles, ExportListingKeepsTheRowsBeforeAFailureAndReadsNothingPastTheEnd) {
    const ExportCase cases[] = {
        {"valid_pe32_dll", {"Alpha", "Beta"}, false},
        {"valid_pe32plus_dll", {"Alpha", "Beta"}, false},
        {"cut_inside_export_directory", {}, true},
        {"export_directory_past_end", {}, true},
        {"export_directory_in_no_section", {}, true},
        {"export_function_table_in_no_section", {}, true},
        {"export_name_table_past_end", {"Alpha", "Beta"}, true},
        {"export_name_count_huge", {"Alpha", "Beta"}, true},
        {"export_name_points_into_name_table", {"Alpha", "p "}, false},
        {"export_name_unterminated_at_end", {"Alpha"}, true},
        {"export_ordinal_past_function_table", {"Alpha"}, true},
        {"pe32plus_optional_header_size_0", {}, true},
        {"pe32plus_optional_header_size_ffff", {}, true},
        {"cut_inside_file_header", {}, true},
    };
    TempDir dir;
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = dir.write(c.fixture, FixtureBytes(c.fixture));
        std::vector<std::string> names;
        bool failed = false;
        try {
            ListDLLExports(path, [&](const std::string& name, std::int32_t, std::uint32_t) {
                names.push_back(name);
                return true;
            });
        } catch (const ExportListError&) {
            failed = true;
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(failed, c.fails);
    }

    // Every name entry points at one name: the listing ends where the table meets the end of
    // the file (0x100 bytes of table, 64 entries), whatever NumberOfNames claims.
    std::size_t looped = 0;
    EXPECT_THROW(ListExportsIn(ByteView(FixtureBytes("export_names_looping")),
                               [&](const std::string& name, std::int32_t ordinal, std::uint32_t address) {
                                   EXPECT_EQ(name, "Alpha");
                                   EXPECT_EQ(ordinal, 5);
                                   EXPECT_EQ(address, 0x1000u);
                                   return ++looped, true;
                               }),
                 ExportListError);
    EXPECT_EQ(looped, 64u);
}

// Tens of thousands of name entries may all point at one name that runs to the end of the
// file: 256 KB of file would hand out 4 GB of names, so the listing is bounded by the file's size.
TEST(HostileFiles, ExportNamesSharingOneLongNameStayWithinTheFilesSize) {
    constexpr std::uint32_t kSize = 256 * 1024;
    PeBuilder b = PeBuilder::Pe32(true);
    // .data grows to hold the whole tail of the file.
    b.u32(b.sectionHeader(1) + 8, kSize).u32(b.sectionHeader(1) + 16, kSize - 0x400).cut(kSize);
    const std::uint32_t names = 0x500, count = (kSize / 2 - names) / 4, longName = kSize / 2;
    b.u32(PeBuilder::kExportDirectory + 24, count).u32(PeBuilder::kExportDirectory + 32, names - 0x400 + 0x2000);
    b.u32(PeBuilder::kExportDirectory + 36, 0x1100);  // zeros in .text: every index is 0
    for (std::uint32_t i = 0; i < count; ++i) b.u32(names + 4 * i, longName - 0x400 + 0x2000);
    for (std::uint32_t at = longName; at + 1 < kSize; ++at) b.u8(at, 'A');

    std::uint64_t handedOut = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        ListExportsIn(ByteView(b.bytes), [&](const std::string& name, std::int32_t, std::uint32_t) {
            handedOut += name.size();
            return handedOut <= 64ull * kSize;
        });
    } catch (const ExportListError&) {
    }
    EXPECT_LE(handedOut, 64ull * kSize);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A sparse file of 5 GiB behind a sound image: the size text is the true size, and the
// analysis touches only the pages it needs.
TEST(HostileFiles, FiveGibSparseFileIsAnalysedQuicklyWithoutReadingItInFull) {
    TempDir dir;
    const std::string path = dir.write("sparse5g.exe", FixtureBytes("valid_pe32_dll"));
    const std::uint64_t size = 5ull << 30;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= size) GTEST_SKIP() << "no sparse files here";

    rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const DisplayTexts t = ComposeDisplayTexts(AnalysePath(path, {}, ReadMode::PerOperation), path);
    const SectionTable table = ReadSectionTable(path);
    std::size_t exports = 0;
    ListDLLExports(path, [&](const std::string&, std::int32_t, std::uint32_t) { return ++exports, true; });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    getrusage(RUSAGE_SELF, &after);

    EXPECT_EQ(t.fileSize, "5242880 KB");
    EXPECT_EQ(t.surfaceScan, kNetDll);
    EXPECT_EQ(t.specificInfo, kVb);
    EXPECT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(exports, 2u);
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    // Reading or touching 5 GiB would take over a million page faults or block reads.
    EXPECT_LT((after.ru_minflt + after.ru_majflt) - (before.ru_minflt + before.ru_majflt), 20000);
    EXPECT_LT(after.ru_inblock - before.ru_inblock, 20000);
}

TEST(HostileFiles, CliListsEveryFixtureWithAllOptionsAndExitsCleanly) {
    TempDir dir;
    for (const auto& f : HostileFixtures()) dir.write(f.name, f.bytes);
    const std::string out = dir.path() + ".out";
    const std::string command = std::string("timeout 60 '") + TESSALY_CLI +
                                "' --format json --header --sections --exports -r '" + dir.path() + "' > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_EQ(line.rfind("{\"path\":", 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
    std::remove(out.c_str());
    EXPECT_EQ(lines, HostileFixtures().size());
}

}  // namespace
