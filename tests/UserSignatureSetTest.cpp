// Loading the user's signature files once: what makes a file unusable, what is only told, and
// that a file is read once whatever its kind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "TestSupport.h"
#include "Analysis.h"
#include "yara/UserSignatureSet.h"

using namespace tessaly;
using Kind = SignatureProblem::Kind;
namespace fs = std::filesystem;

namespace {

class UserSignatureSet : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tessaly-sigset-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

std::vector<Kind> kinds(const std::vector<SignatureProblem>& problems) {
    std::vector<Kind> out;
    for (const auto& p : problems) out.push_back(p.kind);
    return out;
}

// What one analysis of target gives with the loaded signatures.
FileReport Scan(const std::string& target, const UserSignatures& signatures) {
    AnalysisRequest request;
    request.signatures = &signatures;
    return AnalysePath(target, request, ReadMode::OpenOnce);
}
std::vector<std::string> RuleNames(const FileReport& report) {
    std::vector<std::string> names;
    for (const YaraRuleMatch& m : report.yara.value().rules) names.push_back(m.rule);
    return names;
}

// An image whose entry point bytes are 55 8B EC.
std::string image() {
    test::PeBuilder pe(0x800);
    pe.section(0, ".text", 0x1000, 0x400, 0x400, 0x400).entryPoint(0x1000);
    pe.put(0x400, std::vector<std::uint8_t>{0x55, 0x8B, 0xEC});
    return std::string(pe.bytes.begin(), pe.bytes.end());
}

}  // namespace

TEST_F(UserSignatureSet, DatabasesThatGiveNothingAreOneProblemEach) {
    std::string executable = image();
    for (int i = 0; i < 2000; ++i) executable += "junk line\n";
    struct Case {
        const char* what;
        std::string file;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"missing", path("none.txt"), Kind::Unreadable, path("none.txt") + ": cannot be read"},
        {"a directory", dir_.string(), Kind::Directory, dir_.string() + ": is a directory"},
        {"empty", write("empty.txt", ""), Kind::NoEntries,
         path("empty.txt") + ": no signature entries (not a PEiD-format database?)"},
        {"an executable", write("a.exe", executable), Kind::NoEntries,
         path("a.exe") + ": no signature entries (not a PEiD-format database?)"},
        {"only comments", write("c.txt", "; nothing\n\n"), Kind::NoEntries,
         path("c.txt") + ": no signature entries (not a PEiD-format database?)"},
    };
    const std::string good = write("good.txt", "[Good]\nsignature = 55 8B EC\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UserSignatures loaded = LoadUserSignatures({c.file, good}, {});
        ASSERT_EQ(loaded.problems.size(), 1u);
        EXPECT_EQ(loaded.problems[0].kind, c.kind);
        EXPECT_EQ(loaded.problems[0].text, c.text);
        EXPECT_TRUE(loaded.anyFileUnused());
        // The usable database still loads: the window scans with it.
        ASSERT_TRUE(loaded.userdb);
        EXPECT_EQ(loaded.userdb->entries().size(), 1u);
        EXPECT_EQ(kinds(CheckUserDatabase(c.file)), std::vector<Kind>{c.kind});
    }
    EXPECT_TRUE(CheckUserDatabase(good).empty());
}

TEST_F(UserSignatureSet, DiagnosticsOfOneDatabaseAreCapped) {
    std::string text = "[Good]\nsignature = 90\n";
    for (int i = 0; i < 25; ++i) text += "[Bad" + std::to_string(i) + "]\nsignature = 5\n";
    const std::string db = write("bad.txt", text);
    const std::string other = write("other.txt", "[X]\nsignature = 9\n[Y]\nsignature = 91\n");
    const UserSignatures loaded = LoadUserSignatures({db, other}, {});
    ASSERT_EQ(loaded.problems.size(), kMaxDiagnosticsPerDatabase + 2);
    EXPECT_EQ(loaded.problems[kMaxDiagnosticsPerDatabase].text, db + ": … and 5 more");
    EXPECT_EQ(loaded.problems[kMaxDiagnosticsPerDatabase].kind, Kind::MoreDiagnostics);
    EXPECT_EQ(loaded.problems[kMaxDiagnosticsPerDatabase].count, 5u);
    EXPECT_EQ(loaded.problems.back().text, other + ":2: odd number of digits in '9'; entry 'X' skipped");
    EXPECT_FALSE(loaded.anyFileUnused());
    EXPECT_EQ(loaded.userdb->entries().size(), 2u);
}

TEST_F(UserSignatureSet, AFileNamedTwiceIsReadOnce) {
    const std::string db = write("db.txt", "[Frame]\nsignature = 55 8B EC\n");
    fs::create_symlink(db, path("link.txt"));
    const std::string rules = write("r.yar", "rule mz { condition: uint16(0) == 0x5A4D }\n");
    const UserSignatures loaded =
        LoadUserSignatures({db, path("link.txt"), path("./db.txt")}, {rules, rules});
    EXPECT_TRUE(loaded.problems.empty());
    EXPECT_EQ(loaded.userdb->entries().size(), 1u);
    ASSERT_EQ(loaded.yara.size(), 1u);
    const std::string target = write("t.exe", image());
    const FileReport found = Scan(target, loaded);
    EXPECT_EQ(found.userdb.value().matches, std::vector<std::string>{"Frame"});
    EXPECT_EQ(RuleNames(found), std::vector<std::string>{"mz"});
    EXPECT_TRUE(found.yara->failures.empty());
}

TEST_F(UserSignatureSet, RulesAreReadOnceFromARegularFile) {
    const std::string source = write("r.yar", "rule mz { condition: uint16(0) == 0x5A4D }\n");
    const std::string compiled = path("r.yarc");
    ASSERT_EQ(std::system(("yarac '" + source + "' '" + compiled + "' 2>/dev/null").c_str()), 0);
    std::string corrupt;
    {
        std::ifstream in(compiled, std::ios::binary);
        corrupt.assign(std::istreambuf_iterator<char>(in), {});
    }
    corrupt.resize(corrupt.size() / 2);
    const std::string target = write("t.exe", image());
    for (const std::string& rules : {source, compiled}) {
        SCOPED_TRACE(rules);
        const UserSignatures loaded = LoadUserSignatures({}, {rules});
        EXPECT_TRUE(loaded.problems.empty());
        EXPECT_EQ(RuleNames(Scan(target, loaded)), std::vector<std::string>{"mz"});
    }
    // A FIFO without a writer would block an open or a read: it is refused at once.
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    struct Case {
        std::string file;
        std::string text;
    };
    const Case cases[] = {
        {fifo, fifo + ": not a regular file (rules are read from regular files only, not pipes or devices)"},
        {"/dev/null", "/dev/null: not a regular file (rules are read from regular files only, not pipes or devices)"},
        {write("bad.yarc", corrupt), path("bad.yarc") + ": corrupt compiled rules"},
        {path("none.yar"), path("none.yar") + ": cannot be read"},
        {write("syntax.yar", "rule { }\n"), path("syntax.yar") + ":1: syntax error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto problems = CheckYaraRules(c.file);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].kind, Kind::RulesError);
        EXPECT_EQ(problems[0].text, c.text);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(UserSignatureSet, CompilerWarningsAreToldAndTheRulesUsed) {
    // A string of one byte slows every scan: libyara warns and compiles it.
    const std::string rules = write("slow.yar", "rule slow { strings: $a = { 4D } condition: $a }\n");
    const UserSignatures loaded = LoadUserSignatures({}, {rules});
    ASSERT_EQ(loaded.yara.size(), 1u);
    ASSERT_FALSE(loaded.problems.empty());
    EXPECT_EQ(loaded.problems[0].kind, Kind::Warning);
    EXPECT_EQ(loaded.problems[0].text.rfind(rules + ":1: ", 0), 0u) << loaded.problems[0].text;
    EXPECT_FALSE(loaded.anyFileUnused());
}
