#include "Report.h"

#include <string_view>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace tessaly::cli {

namespace {

std::string clockText(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

// Names from files (signers, PDB names) on one line of the terminal: bytes that are not UTF-8 read
// as Latin-1, controls as '?'.
std::string plain(const std::string& name) {
    std::string out = DisplayPath(name);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

namespace {
constexpr std::size_t kOutputBuffer = 1 << 16;
}  // namespace

Reporter::Reporter(Format format, bool progress, const std::string& csvHeader, bool identification)
    : format_(format), progress_(progress), identification_(identification) {
    if (format_ == Format::Csv) out_ = csvHeader;
    if (progress_) progressThread_ = std::thread([this] { progressLoop(); });
}

Reporter::~Reporter() { finish(std::nullopt); }

void Reporter::record(Outcome&& outcome) {
    std::lock_guard lock(mutex_);
    if (format_ == Format::Text && written_ > 0) out_ += '\n';
    out_ += outcome.output;
    if (out_.size() >= kOutputBuffer) writeOut();
    ++written_;
    if (!outcome.error.empty()) {
        clearProgress();
        std::fputs(outcome.error.c_str(), stderr);
    }
    failed_ = failed_ || outcome.failed;
    ++byKind_[outcome.kind];
    if (outcome.kind == "exe" || outcome.kind == "dll") ++bySignature_[outcome.signature];
    if (outcome.identified) {
        ++byCompiler_[outcome.compiler.empty() ? "(none)" : outcome.compiler];
        for (const std::string& name : outcome.installers) ++byInstaller_[name];
        for (const std::string& name : outcome.packers) ++byPacker_[name];
    }
    // A signer is counted only when its signature verifies: a forged or damaged one names no one.
    if (outcome.signatureVerdict) {
        ++byVerdict_[*outcome.signatureVerdict];
        if (*outcome.signatureVerdict == facts::kVerdictValid && outcome.signer) ++bySigner_[*outcome.signer];
    }
    if (outcome.anomalies) {
        auto& counts = byAnomaly_ ? *byAnomaly_ : byAnomaly_.emplace();
        for (const std::string& id : *outcome.anomalies) ++counts[id];
    }
    if (outcome.missingMitigations) {
        auto& counts = byMissingMitigation_ ? *byMissingMitigation_ : byMissingMitigation_.emplace();
        for (const std::string& name : *outcome.missingMitigations) ++counts[name];
    }
    // Files without one are not counted: the lists are of values to pivot on.
    const auto count = [](std::optional<std::map<std::string, std::uint64_t>>& byValue, const std::optional<std::string>& value) {
        if (!value) return;
        auto& counts = byValue ? *byValue : byValue.emplace();
        if (!value->empty()) ++counts[*value];
    };
    count(byImphash_, outcome.imphash);
    count(byRichHash_, outcome.richHash);
    count(byPdbName_, outcome.pdbName);
}

void Reporter::flushOutput() {
    std::lock_guard lock(mutex_);
    writeOut();
}

void Reporter::writeOut() {
    std::size_t done = 0;
    while (done < out_.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, out_.data() + done, out_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;  // the records have nowhere to go
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    out_.clear();
}

void Reporter::problem(const std::string& path, const std::string& reason, bool counted) {
    std::lock_guard lock(mutex_);
    clearProgress();
    std::fprintf(stderr, "tessaly-cli: %s: %s\n", path.c_str(), reason.c_str());
    failed_ = failed_ || counted;
}

void Reporter::setExpectedTotal(std::uint64_t total) { expectedTotal_ = total; }

void Reporter::progressLoop() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stop_; })) drawProgress();
}

void Reporter::drawProgress() {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? static_cast<double>(written_) / elapsed : 0.0;
    const std::uint64_t total = expectedTotal_;
    std::string eta = "-";
    if (total > written_ && rate > 0) eta = clockText(static_cast<double>(total - written_) / rate);
    else if (total > 0 && total <= written_) eta = "0:00";
    std::string done = std::to_string(written_);
    if (total > 0) done += "/" + std::to_string(total);
    std::fprintf(stderr, "\r%s files, %.0f files/s, elapsed %s, ETA %s\033[K", done.c_str(), rate,
                 clockText(elapsed).c_str(), eta.c_str());
    std::fflush(stderr);
    progressShown_ = true;
}

void Reporter::clearProgress() {
    if (!progressShown_) return;
    std::fputs("\r\033[K", stderr);
    progressShown_ = false;
}

void Reporter::finish(std::optional<std::size_t> summaryTop) {
    if (progressThread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        progressThread_.join();
    }
    std::lock_guard lock(mutex_);
    clearProgress();
    writeOut();
    if (!summaryTop) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "tessaly-cli: %llu %s in %.2f s (%.0f files/s)\n", static_cast<unsigned long long>(written_),
                 written_ == 1 ? "file" : "files", elapsed, elapsed > 0 ? static_cast<double>(written_) / elapsed : 0.0);
    std::fputs("by kind:\n", stderr);
    for (const char* kind : {"exe", "dll", "not_pe", "missing", "unreadable"}) {
        const auto it = byKind_.find(kind);
        // Files that could not be read are counted apart, and only when there were any.
        if (it == byKind_.end() && std::string_view(kind) == "unreadable") continue;
        std::fprintf(stderr, "  %-8s %llu\n", kind,
                     static_cast<unsigned long long>(it == byKind_.end() ? 0 : it->second));
    }
    // Every list shows its summaryTop most frequent names, the first seen of equals first.
    const auto top = [&](const char* title, const std::map<std::string, std::uint64_t>& byName) {
        std::vector<std::pair<std::string, std::uint64_t>> rows(byName.begin(), byName.end());
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (rows.size() > *summaryTop) rows.resize(*summaryTop);
        std::fprintf(stderr, "%s (top %zu of %zu):\n", title, rows.size(), byName.size());
        for (const auto& [name, count] : rows)
            std::fprintf(stderr, "  %8llu  %s\n", static_cast<unsigned long long>(count), plain(name).c_str());
    };
    top("by signature", bySignature_);
    if (!byVerdict_.empty()) {
        // Every verdict has its line, so that columns line up from run to run; offline checks only.
        std::fputs("by Authenticode verdict (offline checks, no trust judged):\n", stderr);
        for (const char* verdict : {facts::kVerdictValid, facts::kVerdictFileDigest, facts::kVerdictMessageDigest,
                                    facts::kVerdictSignerSignature, facts::kVerdictTimestamp, facts::kVerdictUnparsable,
                                    facts::kTableUnreadable, facts::kNoEmbeddedSignature}) {
            const auto it = byVerdict_.find(verdict);
            std::fprintf(stderr, "  %-28s %llu\n", verdict, static_cast<unsigned long long>(it == byVerdict_.end() ? 0 : it->second));
        }
        top("by signer of valid signatures", bySigner_);
    }
    if (byAnomaly_) top("by anomaly", *byAnomaly_);
    if (byMissingMitigation_) top("by missing mitigation", *byMissingMitigation_);
    if (byImphash_) top("by imphash", *byImphash_);
    if (byRichHash_) top("by Rich header hash", *byRichHash_);
    if (byPdbName_) top("by PDB file name", *byPdbName_);
    if (!identification_) return;
    top("by compiler", byCompiler_);
    top("by packer", byPacker_);
    top("by installer", byInstaller_);
}

}  // namespace tessaly::cli
