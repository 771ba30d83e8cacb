// Writing outcomes: records to stdout, problems and the progress line and summary to stderr.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Analyse.h"

namespace tessaly::cli {

class Reporter {
public:
    // csvHeader: the first line of CSV output; identification: the summary counts compilers
    // and installers.
    Reporter(Format format, bool progress, const std::string& csvHeader = CsvHeaderLine(), bool identification = false);
    ~Reporter();

    void record(Outcome&& outcome);
    // Writes out what stdout holds: streamed input calls it whenever results may otherwise wait.
    void flushOutput();
    // A problem that is not a file's record (an unreadable directory); counted fails the run.
    void problem(const std::string& path, const std::string& reason, bool counted);
    // How many files there are in all, when known before the end (for the ETA).
    void setExpectedTotal(std::uint64_t total);

    // Stops the progress line and writes the summary with the topN signature names, if asked.
    void finish(std::optional<std::size_t> summaryTop);
    bool failed() const { return failed_; }

private:
    void progressLoop();
    void drawProgress();     // with mutex_ held
    void clearProgress();    // with mutex_ held
    void writeOut();         // with mutex_ held

    const Format format_;
    const bool progress_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

    std::mutex mutex_;
    // Whole records only: each write() ends at a record's end, so several processes writing
    // to one file (xargs -P) never split a line.
    std::string out_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool progressShown_ = false;
    std::uint64_t written_ = 0;
    std::atomic<std::uint64_t> expectedTotal_{0};
    bool failed_ = false;
    std::map<std::string, std::uint64_t> byKind_;
    std::map<std::string, std::uint64_t> bySignature_;
    const bool identification_;
    std::map<std::string, std::uint64_t> byCompiler_;
    std::map<std::string, std::uint64_t> byInstaller_;
    std::map<std::string, std::uint64_t> byPacker_;
    std::map<std::string, std::uint64_t> byVerdict_;  // with --signature: facts::SignatureVerdict keys
    std::map<std::string, std::uint64_t> bySigner_;   // signers of valid primary signatures only
    std::optional<std::map<std::string, std::uint64_t>> byAnomaly_, byMissingMitigation_;  // with the options
    std::optional<std::map<std::string, std::uint64_t>> byImphash_, byRichHash_, byPdbName_;
    std::thread progressThread_;
};

}  // namespace tessaly::cli
