// The results store (--db): every record in an SQLite database, files whose stat has not
// changed taken from it instead of being read again, earlier records kept as history.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Analyse.h"
#include "Pipeline.h"
#include "UserSignatures.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessaly::cli {

// Why the store cannot go on; status is the program's exit status (2: nothing was written,
// 1: what was committed before stays).
struct StoreError : std::runtime_error {
    StoreError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

struct StoreSettings {
    AnalyseOptions analyse;             // as asked (its format ignored)
    std::string userSignatures;         // UserSignaturesKey of the run
    bool rescan = false;
    std::optional<Format> output;       // --format given: every record on stdout
    bool streamed = false;              // paths from standard input: flush after each batch
};

struct StoreCounts {
    std::uint64_t analysed = 0, unchanged = 0, gone = 0;
};

// The options a record holds, as stored in files.options.
std::string StoreOptionsText(const AnalyseOptions& options);
// SHA-256 of each signature file the options name; empty without any. Throws StoreError
// when one cannot be read.
std::string UserSignaturesKey(const UserSignatureOptions& options);

class ResultsStore {
public:
    // Opens (or creates) file, checks and migrates its schema, takes the writer's lock and
    // starts the writer thread. report receives every outcome, in order, from that thread.
    // Throws StoreError.
    ResultsStore(const std::string& file, StoreSettings settings, std::function<void(Outcome&&)> report,
                 std::function<void()> flush = {});
    ~ResultsStore();
    ResultsStore(const ResultsStore&) = delete;
    ResultsStore& operator=(const ResultsStore&) = delete;

    // The pipeline's work around the usual one: a file whose stored record serves is not read.
    Pipeline::Work wrap(Pipeline::Work work);
    Pipeline::MakeBatchWork wrap(Pipeline::MakeBatchWork make);
    // The pipeline's sink: hands outcomes to the writer thread.
    void accept(Outcome&& outcome);
    // A directory this run walks: its stored files not seen again are marked gone at the end.
    void walkedTree(const std::string& dir);
    // Waits for the writer, marks what is gone and commits. Throws StoreError.
    StoreCounts finish();

    // tessaly-cli --db OUT --merge A.db B.db: the newest analysis of a path wins, the others
    // go to its history. Throws StoreError.
    static StoreCounts Merge(const std::string& out, const std::vector<std::string>& inputs);

private:
    struct Entry {
        std::int64_t id = 0;
        std::int64_t size = 0, mtimeNs = 0, ctimeNs = 0, inode = 0;
        bool reusable = false;     // complete, same tool and signature files, options it holds
        bool exact = false;        // made with exactly this run's options
        bool renderingFits = false;  // its stored text or CSV record is this run's
        std::string options;
        bool gone = false;
        bool seen = false;         // the writer's alone
    };
    StoreCapture::Use check(const std::string& path, StoreCapture& capture) const;
    void loadIndex();
    void writerLoop();
    void write(Outcome& outcome);
    void fillFromStore(Outcome& outcome, const Entry& entry);
    void markGone(std::int64_t id);
    void beginIfNeeded();
    void commitIfDue(bool force);

    StoreSettings settings_;
    std::string optionsText_;
    std::function<void(Outcome&&)> report_;
    std::function<void()> flush_;
    int lockFd_ = -1;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Entry> index_;  // by the path's bytes
    std::unordered_map<std::string, std::int64_t> added_;  // paths inserted by this run
    std::vector<std::string> walkedTrees_;
    StoreCounts counts_;

    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<Outcome> queue_;
    bool closing_ = false;
    std::string failure_;  // the writer's first error; it writes nothing after it
    bool inTransaction_ = false;
    std::size_t sinceCommit_ = 0;
    double lastCommit_ = 0;
    std::thread writer_;

    struct Statements;
    std::unique_ptr<Statements> st_;
};

}  // namespace tessaly::cli
