// AnalyseFile over one open file and over the file's bytes in memory, against the per-operation
// reads the window uses and the dialogs' own reads of the section table and the exports: the
// same result, texts, section rows and export rows for fixtures, odd synthetic files, random
// mutations of them, and a directory of real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "Analysis.h"
#include "pe/DllTool.h"
#include "pe/PeHeader.h"
#include "TestSupport.h"
#include "DisplayTexts.h"

namespace fs = std::filesystem;
using namespace tessaly;
using tessaly::test::PeBuilder;
using tessaly::test::TempDir;

namespace {

void describeResult(std::ostream& out, const AnalysisResult& r, const DisplayTexts& t) {
    out << "found=" << r.found << " kind=" << (r.kind ? static_cast<int>(*r.kind) : -1) << "\n";
    if (r.header)
        for (const auto& f : r.header->fields()) out << f.name << "=" << f.text << " ";
    out << "\nsurface=" << r.surfaceText << "\nsignature=" << r.signatureText << "\nentry=" << r.entryText
        << "\noffset=" << r.offsetText << "\n";
    out << t.fileName << "|" << t.fileSize << "|" << t.surfaceScan << "|" << t.specificInfo << "|"
        << t.entryPoint << "|" << t.fileOffset << "\n";
}

void describeSections(std::ostream& out, const std::vector<SectionRow>& rows) {
    for (const auto& s : rows) {
        out << "section " << s.name;
        for (const auto& h : s.hexTexts()) out << " " << h;
        out << "\n";
    }
}

// Lists exports by one of the two roads, rows and the failure reason.
template <typename List>
void describeExports(std::ostream& out, List&& list) {
    try {
        list([&](const std::string& name, std::int32_t ordinal, std::uint32_t address) {
            out << "export " << ordinal << " " << address << " " << name << "\n";
            return true;
        });
    } catch (const std::exception& e) {
        out << "export error " << e.what() << "\n";
    }
}

std::string perOperation(const std::string& path) {
    std::ostringstream out;
    const FileReport report = AnalysePath(path, {}, ReadMode::PerOperation);
    const AnalysisResult& r = report.result;
    describeResult(out, r, ComposeDisplayTexts(report, path));
    if (r.found) {
        describeSections(out, ReadSectionTable(path).rows);
        if (r.kind != ImageKind::NotPe)
            describeExports(out, [&](const ExportCallback& cb) { ListDLLExports(path, cb); });
    }
    return out.str();
}

// One report with the section rows and exports asked for.
std::string describeReport(const FileReport& report, const std::string& path) {
    std::ostringstream out;
    describeResult(out, report.result, ComposeDisplayTexts(report, path));
    if (report.sections) describeSections(out, *report.sections);
    if (report.exports) {
        for (const auto& e : report.exports->rows) out << "export " << e.ordinal << " " << e.address << " " << e.name << "\n";
        if (!report.exports->error.empty()) out << "export error " << report.exports->error << "\n";
    }
    return out.str();
}

AnalysisRequest tablesToo() {
    AnalysisRequest request;
    request.sections = true;
    request.exports = true;
    return request;
}

std::string singleRead(const std::string& path) {
    return describeReport(AnalysePath(path, tablesToo(), ReadMode::OpenOnce), path);
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's bytes in memory, named by its path.
std::string inMemory(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readFile(path);
    return describeReport(AnalyseFile(MemorySource(ByteView(bytes)), tablesToo(), path), path);
}

// The texts alone: the road the plain CLI takes.
std::string singleReadTextsOnly(const std::string& path) {
    return describeReport(AnalysePath(path, {}, ReadMode::OpenOnce), path);
}

std::string perOperationTextsOnly(const std::string& path) {
    return describeReport(AnalysePath(path, {}, ReadMode::PerOperation), path);
}

// Bytes in memory only for what can be read as a regular file.
#define EXPECT_ALL_ROADS_AGREE(path)                                                \
    do {                                                                            \
        SCOPED_TRACE(path);                                                         \
        EXPECT_EQ(perOperation(path), singleRead(path));                            \
        EXPECT_EQ(perOperationTextsOnly(path), singleReadTextsOnly(path));          \
        if (IsExistingRegularFile(path)) {                                          \
            EXPECT_EQ(perOperation(path), inMemory(path));                          \
        }                                                                           \
    } while (0)

std::vector<std::string> fixturePaths() {
    std::vector<std::string> paths;
    for (const char* name : {"hello32.exe", "hello64.exe", "exports32.dll", "exports64.dll", "nonames32.dll",
                             "nonames64.dll"})
        paths.push_back(std::string(TESSALY_FIXTURE_DIR) + "/" + name);
    return paths;
}

// A PE32 image with two sections and the entry point in the first one.
PeBuilder twoSections() {
    PeBuilder pe(0x3000);
    pe.section(0, ".text", 0x1000, 0x1000, 0x400, 0x1000).section(1, ".data", 0x2000, 0x1000, 0x1400, 0x200);
    pe.entryPoint(0x1010).put(0x410, std::vector<std::uint8_t>{0x60, 0xE8, 0x03, 0x00, 0x00, 0x00, 0xE9, 0xEB});
    return pe;
}

}  // namespace

TEST(BatchAnalysis, AgreesOnEveryFixture) {
    for (const std::string& path : fixturePaths()) {
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_ALL_ROADS_AGREE(path);
    }
}

TEST(BatchAnalysis, AgreesOnOddFiles) {
    TempDir dir;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"empty", {}},
        {"nine", std::vector<std::uint8_t>(9, 0xD0)},
        {"ten-ole", {0xD0, 0xCF, 0x11, 0xE0, 1, 2, 3, 4, 5, 6}},
        {"short-mz", {'M', 'Z', 0, 0}},
        {"negative-lfanew", PeBuilder().u32(0x3C, 0x80000000).bytes},
        {"lfanew-past-end", PeBuilder().u32(0x3C, 0x10000).bytes},
        {"signature-cut-after-PE", PeBuilder().cut(PeBuilder::kNt + 2).bytes},
        {"signature-cut-after-PE0", PeBuilder().cut(PeBuilder::kNt + 3).bytes},
        {"nt-headers-cut", PeBuilder().characteristics(0x2102).cut(PeBuilder::kNt + 30).bytes},
        {"two-sections", twoSections().bytes},
        {"second-header-cut", twoSections().cut(PeBuilder::kNt + 248 + 60).bytes},
        {"many-sections-few-held", twoSections().sectionCount(0xFFFF).bytes},
        {"ecode-first", twoSections().put(PeBuilder::kNt + 248, std::string(".ecode\0\0", 8)).bytes},
        {"ECODE-second-dll",
         twoSections().characteristics(0x2102).put(PeBuilder::kNt + 288, std::string(".ECODE", 6)).bytes},
        // LocateEntryPoint reads a header the file cuts short as zero; the name walk stops there.
        {"ecode-in-cut-header",
         twoSections().put(PeBuilder::kNt + 288, std::string(".ecode", 6)).cut(PeBuilder::kNt + 288 + 20).bytes},
        {"entry-before-first-section", twoSections().entryPoint(0x200).bytes},
        {"entry-in-last-section", twoSections().entryPoint(0x2004).bytes},
        {"negative-file-offset", twoSections().entryPoint(0x90000000).bytes},
        {"offset-past-end", twoSections().entryPoint(0x1F000).bytes},
        {"window-cut-by-end", twoSections().entryPoint(0x1010).cut(0x420).bytes},
        {"no-sections", PeBuilder().entryPoint(0x100).bytes},
    };
    // Headers and tables beyond the first page, and regions that straddle its end.
    {
        PeBuilder far(0x6000);
        far.u32(0x3C, 0x1100).put(0x1100, std::string("PE\0\0", 4)).u16(0x1100 + 24, 0x10B);
        far.u16(0x1100 + 6, 1).put(0x1100 + 248, std::string(".ecode", 6)).u32(0x1100 + 248 + 12, 0x1000);
        far.u32(0x1100 + 248 + 20, 0x2000).u32(0x1100 + 40, 0x1000);
        files.push_back({"headers-beyond-first-page", far.bytes});
        PeBuilder straddle = twoSections();
        straddle.u32(0x3C, 4096 - 100).put(4096 - 100, std::string("PE\0\0", 4));
        straddle.u16(4096 - 100 + 6, 2).u16(4096 - 100 + 24, 0x10B).u32(4096 - 100 + 40, 0x1FF0);
        straddle.u32(4096 - 100 + 248 + 12, 0x1000).u32(4096 - 100 + 248 + 20, 0xFF0);
        files.push_back({"nt-headers-straddle-first-page", straddle.bytes});
    }
    // PE32+: the table sits behind an optional header of the size the file header names,
    // even one smaller than the 224 bytes the summary reads.
    for (const std::uint16_t soh : {0xF0, 0x10, 0x0}) {
        PeBuilder pe(0x3000);
        pe.u16(PeBuilder::kNt + 24, 0x20B).u16(PeBuilder::kNt + 20, soh).entryPoint(0x1008);
        const std::size_t table = PeBuilder::kNt + 24 + soh;
        pe.section(0, ".ecode", 0x1000, 0x1000, 0x600, 0x1000, 0x60000020, table);
        files.push_back({"pe32plus-soh-" + std::to_string(soh), pe.bytes});
    }
    for (const auto& [name, bytes] : files) EXPECT_ALL_ROADS_AGREE(dir.write(name, bytes));

    // Things that are not regular files, and paths that name nothing.
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(dir.path("two-sections"), dir.path("link-to-file"));
    fs::create_symlink(dir.path("nowhere"), dir.path("dangling-link"));
    for (const std::string& path : {fifo, dir.path("link-to-file"), dir.path("dangling-link"), dir.root().string(),
                                    dir.path("missing"), std::string(), std::string(5000, 'x')})
        EXPECT_ALL_ROADS_AGREE(path);
}

TEST(BatchAnalysis, AgreesOnRandomMutations) {
    TempDir dir;
    std::vector<std::vector<std::uint8_t>> seeds = {twoSections().bytes};
    for (const std::string& path : fixturePaths()) seeds.push_back(readFile(path));
    std::mt19937 rng(20240611);
    int n = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes = seeds[rng() % seeds.size()];
        const ByteView view(bytes);
        const std::uint32_t nt = view.u32At(0x3C) % static_cast<std::uint32_t>(bytes.size());
        // Mutate where the readers look: e_lfanew, the NT headers, the section table.
        for (int k = 0, edits = 1 + static_cast<int>(rng() % 6); k < edits; ++k) {
            std::size_t at;
            switch (rng() % 4) {
                case 0: at = 0x3C + rng() % 4; break;
                case 1: at = nt + rng() % 248; break;
                case 2: at = nt + 248 + rng() % 400; break;
                default: at = rng() % bytes.size(); break;
            }
            if (at < bytes.size()) bytes[at] = static_cast<std::uint8_t>(rng());
        }
        if (rng() % 3 == 0) bytes.resize(rng() % (bytes.size() + 1));
        const std::string path = dir.write("m" + std::to_string(round), bytes);
        EXPECT_ALL_ROADS_AGREE(path);
        fs::remove(path);
        ++n;
    }
    EXPECT_EQ(n, 300);
}

TEST(BatchAnalysis, AgreesOnADirectoryOfRealFiles) {
    std::vector<std::string> roots;
    if (const char* env = std::getenv("TESSALY_REAL_FILES_DIR")) roots.push_back(env);
    for (const char* candidate : {"/var/tmp/tessaly-corpus/files", "/usr/lib/x86_64-linux-gnu/wine",
                                  "/usr/lib/i386-linux-gnu/wine", "/usr/share/nsis", "/usr/lib/mono"})
        roots.push_back(candidate);
    std::string root;
    for (const std::string& r : roots)
        if (fs::is_directory(r)) { root = r; break; }
    if (root.empty())
        GTEST_SKIP() << "no directory of real files (set TESSALY_REAL_FILES_DIR, or run bench/make_corpus.sh)";
    std::size_t count = 0, pe = 0, mismatches = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string path = it->path().string();
        const std::string a = perOperation(path);
        const std::string b = singleRead(path);
        EXPECT_EQ(a, b) << path;
        EXPECT_EQ(a, inMemory(path)) << path;
        if (a != b && ++mismatches == 5) break;  // a few reports are enough
        pe += a.find("kind=0") == std::string::npos;
        if (++count == 4000) break;
    }
    std::printf("compared %zu real files (%zu PE images) under %s\n", count, pe, root.c_str());
    EXPECT_GT(count, 0u);
}
