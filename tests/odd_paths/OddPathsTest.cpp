// Paths that are not plain files, or that stop being files between two reads: the engine and
// tessaly-cli must answer with the fixed texts and never block. Every probe runs in a child
// process under a deadline, so a hang fails the test instead of stalling the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Analysis.h"
#include "DisplayTexts.h"
#include "pe/DllTool.h"
#include "texts/LeadingBytes.h"
#include "pe/PeHeader.h"
#include "texts/Signatures.h"
#include "texts/StubScan.h"

namespace fs = std::filesystem;
using namespace tessaly;

namespace {

constexpr int kDeadlineSeconds = 10;

// Runs work in a child process and returns what it printed, or empty when it did not finish
// within the deadline or did not end normally.
std::optional<std::string> inChild(const std::function<std::string()>& work) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = work();
        const ssize_t written = write(fds[1], out.data(), out.size());
        _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    close(fds[1]);
    std::string out;
    bool timedOut = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, kDeadlineSeconds * 1000) <= 0) {
            timedOut = true;
            break;
        }
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// Every engine operation on path, in one line per operation.
std::string everyOperation(const std::string& path) {
    const DisplayTexts t = ComposeDisplayTexts(AnalysePath(path, {}, ReadMode::PerOperation), path);
    std::string out = "texts|" + t.fileName + "|" + t.fileSize + "|" + t.surfaceScan + "|" + t.specificInfo + "|" +
                      t.entryPoint + "|" + t.fileOffset + "\n";
    AnalysisRequest everything;
    everything.sections = true;
    everything.exports = true;
    everything.identify = true;
    const FileReport once = AnalysePath(path, everything, ReadMode::OpenOnce);
    out += std::string("once|") + std::to_string(static_cast<int>(once.kind)) + "|" +
           std::to_string(once.sections ? once.sections->size() : 99) + "|" +
           std::to_string(once.exports ? once.exports->rows.size() : 99) + "|" +
           std::to_string(once.identification ? once.identification->findings.size() : 99) + "\n";
    out += "sections|" + std::to_string(static_cast<int>(ReadSectionTable(path).status)) + "|" +
           std::to_string(FindSectionFlags(path, ".text").flags.has_value()) + "\n";
    std::string exports = "none";
    try {
        ListDLLExports(path, [](const std::string&, std::int32_t, std::uint32_t) { return true; });
        exports = "listed";
    } catch (const DLLToolsError&) {
        exports = "missing";
    } catch (const ExportListError&) {
        exports = "failed";
    }
    return out + "exports|" + exports + "\n";
}

// What every operation answers for a path that names no regular file.
std::string missingAnswers(const std::string& path) {
    return "texts|" + FileNamePart(path) + "|0 KB||" + kNoInfoText + "||\n" + "once|0|99|99|0\nsections|1|0\nexports|missing\n";
}

struct CliRun {
    int status = -1;
    std::string out;
};

std::optional<CliRun> runCli(const std::vector<std::string>& args) {
    int status = -1;
    const auto out = inChild([&] {
        std::vector<char*> argv{const_cast<char*>(TESSALY_CLI)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return std::string("pipe");
        const pid_t cli = fork();
        if (cli == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 2);
            execv(TESSALY_CLI, argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        int st = 0;
        waitpid(cli, &st, 0);
        return std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : 128) + "\n" + text;
    });
    if (!out) return std::nullopt;
    const auto cut = out->find('\n');
    status = std::stoi(out->substr(0, cut));
    return CliRun{status, out->substr(cut + 1)};
}

class OddPaths : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "tessaly-special-XXXXXX";
        dir_ = mkdtemp(pattern.data());
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    std::string copyOf(const std::string& fixture, const std::string& name) const {
        const std::string to = dir_ + "/" + name;
        fs::copy_file(std::string(TESSALY_FIXTURE_DIR) + "/" + fixture, to, fs::copy_options::overwrite_existing);
        return to;
    }
    std::string dir_;
};

TEST_F(OddPaths, ThingsThatAreNotRegularFilesCountAsMissingEverywhere) {
    const std::string fifo = dir_ + "/fifo.exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dangling = dir_ + "/dangling.exe";
    fs::create_symlink(dir_ + "/nowhere.exe", dangling);
    const std::string loop = dir_ + "/loop.exe";
    fs::create_symlink(loop, loop);
    const std::string tooLong = dir_ + "/" + std::string(5000, 'x');

    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/urandom"), dangling, loop,
                                    dir_, tooLong}) {
        SCOPED_TRACE(path.substr(0, 80));
        const auto answers = inChild([&] { return everyOperation(path); });
        ASSERT_TRUE(answers) << "blocked or crashed";
        EXPECT_EQ(*answers, missingAnswers(path));

        const auto cli = runCli({"--format", "json", "--header", "--sections", "--exports", path});
        ASSERT_TRUE(cli) << "tessaly-cli blocked or crashed";
        EXPECT_EQ(cli->status, 1);
        if (path != dir_) {
            EXPECT_NE(cli->out.find("\"kind\":\"missing\""), std::string::npos) << cli->out;
        }
    }
}

TEST_F(OddPaths, ProcFileOfZeroStatedSizeIsReadAsTheBytesItGives) {
    // /proc files are regular files whose stated size is 0 but which deliver bytes.
    const auto answers = inChild([] { return everyOperation("/proc/self/status"); });
    ASSERT_TRUE(answers);
    EXPECT_EQ(*answers, std::string("texts|status|0 KB|") + kNotPeText + "|" + kRealExtensionPrefix + kUnknownText +
                            "||\nonce|" + std::to_string(static_cast<int>(FileKind::NotPe)) +
                            "|0|99|0\nsections|2|0\nexports|failed\n");
    const auto cli = runCli({"--format", "json", "--sections", "--exports", "/proc/self/status"});
    ASSERT_TRUE(cli);
    EXPECT_EQ(cli->status, 0);
    EXPECT_NE(cli->out.find("\"kind\":\"not_pe\""), std::string::npos) << cli->out;
}

TEST_F(OddPaths, OddButValidPathsGiveTheSameAnswersAsAPlainOne) {
    const std::string plain = copyOf("exports32.dll", "plain.dll");
    // 4,000 bytes in components of 200, below the system's path limit.
    std::string deep = dir_;
    while (deep.size() + 201 < 3990) deep += "/" + std::string(200, 'd');
    fs::create_directories(deep);
    const std::string longPath = copyOf("exports32.dll", deep.substr(dir_.size() + 1) + "/" +
                                                             std::string(4000 - deep.size() - 1, 'f'));
    ASSERT_EQ(longPath.size(), 4000u);
    const std::string newline = copyOf("exports32.dll", "two\nlines.dll");
    const std::string latin1 = copyOf("exports32.dll", "caf\xe9\xff.dll");

    const auto reference = inChild([&] { return everyOperation(plain); });
    ASSERT_TRUE(reference);
    for (const std::string& path : {longPath, newline, latin1}) {
        SCOPED_TRACE(path.substr(path.size() - 20));
        auto answers = inChild([&] { return everyOperation(path); });
        ASSERT_TRUE(answers);
        // Only the file-name part differs.
        std::string expected = *reference;
        expected.replace(expected.find("plain.dll"), 9, FileNamePart(path));
        EXPECT_EQ(*answers, expected);

        const auto cli = runCli({"--format", "json", "--exports", path});
        ASSERT_TRUE(cli);
        EXPECT_EQ(cli->status, 0);
        EXPECT_NE(cli->out.find("\"kind\":\"dll\""), std::string::npos);
        EXPECT_NE(cli->out.find("AlphaFunction"), std::string::npos);
        EXPECT_EQ(cli->out.find('\n'), cli->out.size() - 1) << "one JSON line, newline escaped";
    }
    EXPECT_NE(runCli({"--format", "json", newline})->out.find("two\\nlines.dll"), std::string::npos);
    EXPECT_NE(runCli({"--format", "json", latin1})->out.find("caf\xc3\xa9\xc3\xbf.dll"), std::string::npos);
}

// The run and the dialogs call the operations one after another, each opening the file anew;
// the file may vanish or shrink in between.
TEST_F(OddPaths, FileDeletedOrTruncatedBetweenOperationsGivesFixedAnswers) {
    for (const char* change : {"delete", "truncate to 0", "truncate to 100", "replace by a directory"}) {
        SCOPED_TRACE(change);
        const std::string path = copyOf("exports32.dll", "changing.dll");
        const auto answers = inChild([&] {
            const FileReport before = AnalysePath(path, {}, ReadMode::PerOperation);
            const std::string change_ = change;
            if (change_ == "delete") fs::remove(path);
            if (change_ == "truncate to 0") fs::resize_file(path, 0);
            if (change_ == "truncate to 100") fs::resize_file(path, 100);
            if (change_ == "replace by a directory") fs::remove(path), fs::create_directory(path);
            const FileReport after = AnalysePath(path, {}, ReadMode::PerOperation);
            std::string out = std::string(KindText(*before.result.kind)) + "|" + std::to_string(static_cast<int>(after.kind)) +
                              "|" + after.result.offsetText + "|" + after.result.surfaceText + "|" +
                              std::to_string(static_cast<int>(ReadSectionTable(path).status)) + "|";
            try {
                ListDLLExports(path, [](const std::string&, std::int32_t, std::uint32_t) { return true; });
                out += "listed";
            } catch (const DLLToolsError&) {
                out += "missing";
            } catch (const ExportListError&) {
                out += "failed";
            }
            return out + "|" + ComposeDisplayTexts(after, path).fileSize;
        });
        ASSERT_TRUE(answers);
        const std::string change_ = change;
        const std::string missing = std::to_string(static_cast<int>(FileKind::Missing));
        const std::string notPe = std::to_string(static_cast<int>(FileKind::NotPe));
        if (change_ == "delete" || change_ == "replace by a directory") {
            EXPECT_EQ(*answers, "dll|" + missing + "|||1|missing|0 KB");
        } else if (change_ == "truncate to 0") {
            EXPECT_EQ(*answers, "dll|" + notPe + "||" + kNotPeText + "|2|failed|0 KB");
        } else {
            // The DOS header stays but the NT headers are gone.
            EXPECT_EQ(*answers, "dll|" + notPe + "||" + kNotPeText + "|3|failed|0 KB");
        }
    }
}

// Another program truncates the file while an operation has it mapped: the pages past the new
// end must read as zeros rather than end the process with SIGBUS.
TEST_F(OddPaths, FileTruncatedWhileMappedDoesNotKillTheProcess) {
    const std::string path = dir_ + "/shrinking.dll";
    const auto survived = inChild([&] {
        const off_t size = 8 << 20, nt = size - 4096;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // NT headers and two section headers on the last page, far from the first one.
        auto grow = [&] {
            if (ftruncate(fd, size) != 0) _exit(4);
            unsigned char dos[64] = {'M', 'Z'};
            std::memcpy(dos + 60, &nt, 4);
            unsigned char nth[400] = {'P', 'E', 0, 0};
            nth[6] = 2, nth[24] = 0x0B, nth[25] = 0x01, nth[116] = 16;
            if (pwrite(fd, dos, sizeof dos, 0) < 0 || pwrite(fd, nth, sizeof nth, nt) < 0) _exit(4);
        };
        grow();
        std::atomic<bool> stop{false};
        std::thread shrinker([&] {
            while (!stop) {
                if (ftruncate(fd, 4096) != 0) _exit(4);
                grow();
            }
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::size_t rounds = 0;
        for (; std::chrono::steady_clock::now() < until; ++rounds) {
            (void)ReadSectionTable(path);
            (void)FindSectionFlags(path, ".ecode");
            try {
                ListDLLExports(path, [](const std::string&, std::int32_t, std::uint32_t) { return true; });
            } catch (const std::exception&) {
            }
        }
        stop = true;
        shrinker.join();
        return std::to_string(rounds);
    });
    ASSERT_TRUE(survived) << "the process died while its mapped file shrank";
    EXPECT_GT(std::stoul(*survived), 100u);
}

}  // namespace
