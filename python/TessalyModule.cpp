// The Python module `tessaly`: tessaly-cli's JSON record of a file as a dict, for a path, for
// bytes in memory, and for many paths on the CLI's own worker pool. The dict is what json.loads
// makes of the line, built from the record the line is written from (RecordObjects.cpp);
// tests/python/test_records.py holds the two together on every option set.
#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "Analyse.h"
#include "JsonObjects.h"
#include "RecordObjects.h"
#include "AnalysePrefetched.h"
#include "Pipeline.h"
#include "Platform.h"
#include "yara/UserSignatureSet.h"
#include "UserSignatures.h"
#ifdef TESSALY_HAVE_STORE
#include "store/Store.h"
#endif

namespace py = pybind11;
using tessaly::cli::AnalyseOptions;
using tessaly::cli::Outcome;
using tessaly::cli::kMaxJobs;

namespace {

// The CLI's limit for --jobs.

[[noreturn]] void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw py::error_already_set();
}

// A path as the CLI gets it, as bytes: str is encoded as os.fsencode does, so names that were
// not decodable come back to their own bytes; os.PathLike is accepted as open() accepts it.
std::string pathBytes(py::handle path, const char* what) {
    // Most paths: an ASCII str is its own bytes in every file system encoding Python uses.
    if (PyUnicode_CheckExact(path.ptr()) && PyUnicode_IS_ASCII(path.ptr())) {
        std::string bytes(static_cast<const char*>(PyUnicode_DATA(path.ptr())),
                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(path.ptr())));
        if (bytes.find('\0') != std::string::npos)
            raise(PyExc_ValueError, (std::string(what) + ": embedded null byte").c_str());
        return bytes;
    }
    const py::object fsPath = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
    if (!fsPath) throw py::error_already_set();
    py::object encoded = fsPath;
    if (PyUnicode_Check(fsPath.ptr())) {
        encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fsPath.ptr()));
        if (!encoded) throw py::error_already_set();
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.ptr(), &data, &size) != 0) throw py::error_already_set();
    std::string bytes(data, static_cast<std::size_t>(size));
    // A command line cannot carry a NUL, and the file system would see a shorter path.
    if (bytes.find('\0') != std::string::npos)
        raise(PyExc_ValueError, (std::string(what) + ": embedded null byte").c_str());
    return bytes;
}

// identify: False, True or "display", as --identify and --identify=display.
AnalyseOptions::Identify identifyOption(py::handle identify) {
    if (PyBool_Check(identify.ptr())) return identify.ptr() == Py_True ? AnalyseOptions::Identify::On : AnalyseOptions::Identify::Off;
    if (PyUnicode_Check(identify.ptr())) {
        if (identify.cast<std::string>() == "display") return AnalyseOptions::Identify::Display;
        raise(PyExc_ValueError, ("identify takes True, False or 'display', not '" + identify.cast<std::string>() + "'").c_str());
    }
    raise(PyExc_TypeError, "identify takes True, False or 'display'");
}

// userdb: one path or an iterable of them, as --userdb given once or several times.
std::vector<std::string> userdbPaths(py::handle userdb) {
    std::vector<std::string> files;
    if (userdb.is_none()) return files;
    if (PyUnicode_Check(userdb.ptr()) || PyBytes_Check(userdb.ptr()) || PyObject_HasAttrString(userdb.ptr(), "__fspath__")) {
        files.push_back(pathBytes(userdb, "userdb"));
        return files;
    }
    for (const py::handle item : py::iter(userdb)) files.push_back(pathBytes(item, "userdb"));
    return files;
}

// The CLI's options and their rules: an option that needs another is an error, and signature
// files that cannot be used raise before any file is read (the CLI's exit status 2).
struct OptionArgs {
    bool header = false, sections = false, exports = false;
    py::object identify, userdb, yara, yaraTimeout;
    bool deep = false;
    py::object facts;
};

// facts: True for all six readers, or a name or an iterable of names (the JSON keys).
tessaly::facts::FactsRequest factsOption(py::handle facts) {
    tessaly::facts::FactsRequest request;
    if (!facts || facts.is_none() || (PyBool_Check(facts.ptr()) && !facts.cast<bool>())) return request;
    if (PyBool_Check(facts.ptr())) return tessaly::facts::FactsRequest::All();
    // A dict would be read by its keys and a number has no names: both are refused, as are
    // items that are not str (str() of anything would otherwise pass for a name).
    const auto refuse = [](py::handle what) {
        raise(PyExc_TypeError, ("facts takes True, False, None, a key name or an iterable of key names, not " +
                                std::string(Py_TYPE(what.ptr())->tp_name)).c_str());
    };
    std::vector<std::string> names;
    if (PyUnicode_Check(facts.ptr())) names.push_back(facts.cast<std::string>());
    else {
        if (PyDict_Check(facts.ptr()) || PyBytes_Check(facts.ptr()) || !PyObject_HasAttrString(facts.ptr(), "__iter__")) refuse(facts);
        for (const py::handle item : py::iter(facts)) {
            if (!PyUnicode_Check(item.ptr())) refuse(item);
            names.push_back(item.cast<std::string>());
        }
    }
    for (const std::string& name : names) {
        if (name == "imports") request.imports = true;
        else if (name == "resources") request.resources = request.resourceEntries = true;
        else if (name == "debug_info") request.debugInfo = true;
        else if (name == "signature") request.signature = true;
        else if (name == "hashes") request.hashes = true;
        else if (name == "entropy") request.entropy = true;
        else if (name == "mitigations") request.mitigations = true;
        else if (name == "anomalies") request.anomalies = true;
        else if (name == "similarity") request.similarity = true;
        else if (name == "resource_entries") request.resourceEntries = request.resources = true;
        else raise(PyExc_ValueError, ("facts names imports, resources, debug_info, signature, hashes, entropy, mitigations, anomalies, similarity or resource_entries, not '" + name + "'").c_str());
    }
    return request;
}

AnalyseOptions analyseOptions(const OptionArgs& args) {
    AnalyseOptions options;
    options.format = tessaly::cli::Format::Json;
    options.header = args.header;
    options.sections = args.sections;
    options.exports = args.exports;
    options.identify = identifyOption(args.identify);
    options.deep = args.deep;
    options.facts = factsOption(args.facts);
    if (options.deep && options.identify == AnalyseOptions::Identify::Off) raise(PyExc_ValueError, "deep needs identify");
    tessaly::cli::UserSignatureOptions own;
    own.userdbFiles = userdbPaths(args.userdb);
    if (!args.yara.is_none()) own.yaraRules = pathBytes(args.yara, "yara");
    if (!args.yaraTimeout.is_none()) {
        const long seconds = args.yaraTimeout.cast<long>();
        if (own.yaraRules && (seconds < 1 || seconds > 3600)) raise(PyExc_ValueError, "yara_timeout must be from 1 to 3600 seconds");
        own.yaraTimeoutSeconds = static_cast<int>(seconds);
        own.yaraTimeoutGiven = true;
    }
    if (tessaly::cli::CheckUserSignatureOptions(own)) raise(PyExc_ValueError, "yara_timeout needs yara");
    if (!own.any()) return options;
    std::vector<std::string> yaraFiles;
    if (own.yaraRules) yaraFiles.push_back(*own.yaraRules);
    tessaly::UserSignatures loaded;
    {
        py::gil_scoped_release release;
        loaded = tessaly::LoadUserSignatures(own.userdbFiles, yaraFiles);
    }
    std::string unusable, told;
    for (const tessaly::SignatureProblem& p : loaded.problems)
        (p.fileUnused() ? unusable : told) += tessaly::cli::DisplayPath(p.text) + "\n";
    if (!unusable.empty()) {
        unusable.pop_back();
        raise(PyExc_ValueError, unusable.c_str());
    }
    // Skipped entries and compiler warnings do not stop a run: the CLI tells them on stderr.
    if (!told.empty()) {
        told.pop_back();
        if (PyErr_WarnEx(PyExc_UserWarning, told.c_str(), 1) != 0) throw py::error_already_set();
    }
    loaded.yaraTimeoutSeconds = own.yaraTimeoutSeconds;
    options.userSignatures = std::make_shared<const tessaly::UserSignatures>(std::move(loaded));
    return options;
}

py::object steal(PyObject* made) {
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// The CLI's line without its newline; raw bytes could only come from a reason text of the
// system, and they must not lose the record.
py::object recordLine(const Outcome& outcome) {
    const std::string& line = outcome.output;
    const std::size_t size = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    const auto text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(size), "surrogateescape"));
    if (!text) throw py::error_already_set();
    return text;
}

// A worker's answer; internal failures (memory) travel as a message, as the CLI's worker does.
Outcome analyseGuarded(const std::string& path, const AnalyseOptions& options) {
    try {
        return tessaly::cli::AnalysePath(path, options);
    } catch (const std::exception& e) {
        Outcome failed;
        failed.failed = true;
        failed.error = tessaly::cli::DisplayPath(path) + ": " + e.what();
        return failed;
    }
}

// The record as a dict (the CLI's line decoded as JSON: strings are UTF-8, paths that are not
// shown as Latin-1, as the CLI writes them), or as the line itself.
// Made from the record itself when the engine kept it (keepRecord): writing the line and reading
// it back cost more than the analysis of most files. Lines (the results store's) are read here
// too, as json.loads would read them.
py::object record(const Outcome& outcome, bool asJson) {
    if (outcome.record && !asJson) return steal(tessaly::python::RecordToPython(*outcome.record));
    if (outcome.output.empty()) throw std::runtime_error(outcome.error);
    if (asJson) return recordLine(outcome);
    std::string_view line(outcome.output);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return steal(tessaly::python::DecodeJson(line));
}

// The batched backend's work for a pipeline, when this system has it. A failure inside a batch
// (memory) becomes each of its files' failure, as analyseGuarded makes it for one file, and the
// next batch starts on a new ring: the old one may still hold files.
tessaly::cli::Pipeline::MakeBatchWork guardedBatchWork(const AnalyseOptions& options, unsigned jobs) {
    if (tessaly::cli::ChooseIoBackend(std::nullopt, options).backend != tessaly::cli::IoBackend::Uring) return {};
    tessaly::cli::Pipeline::MakeBatchWork make = tessaly::cli::PrefetchedBatchWork(options, jobs);
    if (!make) return {};
    return [make]() -> tessaly::cli::Pipeline::BatchWork {
        auto inner = std::make_shared<tessaly::cli::Pipeline::BatchWork>(make());
        return [make, inner](const std::vector<std::string>& paths) {
            try {
                return (*inner)(paths);
            } catch (const std::exception& e) {
                *inner = make();
                std::vector<Outcome> failed(paths.size());
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    failed[i].failed = true;
                    failed[i].error = tessaly::cli::DisplayPath(paths[i]) + ": " + e.what();
                }
                return failed;
            }
        };
    };
}

// glibc hands the free top of its heap back to the kernel once it exceeds the trim threshold,
// 128 KiB in a process that has not yet freed a large block, and the files of one batch take
// about that much: with one job every batch then gave its pages back and faulted them in again
// (a quarter of a scan's time). The threshold follows the largest mmapped block freed so far
// (twice its size), so one such block, freed once, keeps the pages; unlike mallopt it leaves
// glibc's adjusting on for the rest of the process.
void keepHeapPagesBetweenBatches() {
#ifdef __GLIBC__
    static const bool done = [] {
        void* block = std::malloc(std::size_t{1} << 20);  // above the first mmap threshold
        asm volatile("" : : "r"(block) : "memory");         // the pair is not to be optimised away
        std::free(block);
        return true;
    }();
    static_cast<void>(done);
#endif
}

// scan()'s iterator: paths are pulled from the input as the workers need them, and the records
// come back in input order through the CLI's pipeline.
class Scan {
public:
    // store: with db=, the results store records go through (and come from, for files it
    // holds unchanged).
    Scan(py::iterator source, unsigned jobs, AnalyseOptions options, bool asJson, std::shared_ptr<void> store = {})
        : source_(std::move(source)), jobs_(jobs), asJson_(asJson),
          // Enough queued to keep every worker busy while Python takes the records.
          keepBusy_(jobs > 1 ? std::size_t{64} * jobs : 1), limit_(std::size_t{256} * jobs), store_(std::move(store)),
          batchWork_(guardedBatchWork(options, jobs)), pipeline_(makePipeline(options)) {
        keepHeapPagesBetweenBatches();
    }

    ~Scan() { stop(); }

    py::object next() {
        if (!pipeline_) throw py::stop_iteration();
        // The GIL is let go inside; a second thread must not feed the pipeline meanwhile.
        if (busy_) raise(PyExc_ValueError, "scan is already running in another thread");
        busy_ = true;
        struct Done {
            bool& busy;
            ~Done() { busy = false; }
        } done{busy_};
        if (!failure_) {
            try {
                topUp();
            } catch (...) {
                // A bad item or a failing input ends the scan as an exception ends a generator,
                // but only after the records of every path read before it.
                failure_ = std::current_exception();
                source_ = py::iterator();
                // The paths submitted before it may still wait in the pipeline's batch.
                py::gil_scoped_release release;
                pipeline_->flush();
            }
        }
        if (failure_ && inFlight_ == 0) {
            const std::exception_ptr failure = std::exchange(failure_, nullptr);
            stop();
            std::rethrow_exception(failure);
        }
        Outcome outcome;
        // A record that is ready is taken without letting the GIL go (with one job every record
        // of a batch is). Taking mutex_ with the GIL held is safe: no thread that holds mutex_
        // waits for the GIL.
        if (!takeReady(outcome)) {
            py::gil_scoped_release release;
            std::unique_lock lock(mutex_);
            if (done_.empty() && inFlight_ == 0) {
                lock.unlock();
                pipeline_->finish();
            } else {
                ready_.wait(lock, [&] { return !done_.empty(); });
                outcome = std::move(done_.front());
                done_.pop_front();
            }
        }
        if (inFlight_ == 0) {
            stop();
            if (!storeFailure_.empty()) raise(PyExc_OSError, std::exchange(storeFailure_, {}).c_str());
            throw py::stop_iteration();
        }
        --inFlight_;
        return record(outcome, asJson_);
    }

    void close() {
        if (busy_) raise(PyExc_ValueError, "scan is running in another thread");
        failure_ = nullptr;
        stop();
    }

    // With db=: the store's writer thread hands each record here.
    void take(Outcome&& outcome) {
        std::lock_guard lock(mutex_);
        done_.push_back(std::move(outcome));
        ready_.notify_one();
    }

private:
    std::unique_ptr<tessaly::cli::Pipeline> makePipeline(const AnalyseOptions& options) {
        tessaly::cli::Pipeline::Work work = [options](const std::string& path) { return analyseGuarded(path, options); };
        tessaly::cli::Pipeline::Sink sink = [this](Outcome&& outcome) { take(std::move(outcome)); };
#ifdef TESSALY_HAVE_STORE
        if (store_) {
            auto* store = static_cast<tessaly::cli::ResultsStore*>(store_.get());
            work = store->wrap(std::move(work));
            sink = [store](Outcome&& outcome) { store->accept(std::move(outcome)); };
        }
#endif
        tessaly::cli::Pipeline::MakeBatchWork batch = batchWork_;
#ifdef TESSALY_HAVE_STORE
        if (store_) batch = static_cast<tessaly::cli::ResultsStore*>(store_.get())->wrap(std::move(batch));
#endif
        return std::make_unique<tessaly::cli::Pipeline>(jobs_, true, limit_, std::move(work), std::move(sink),
                                                        tessaly::cli::Pipeline::AfterBatch(), std::move(batch));
    }

    // Waits for the files under way, then drops what is left; with db=, commits.
    void stop() {
        if (!pipeline_) return;
        {
            py::gil_scoped_release release;
            pipeline_->finish();
            pipeline_.reset();
#ifdef TESSALY_HAVE_STORE
            if (store_) {
                try {
                    static_cast<tessaly::cli::ResultsStore*>(store_.get())->finish();
                } catch (const tessaly::cli::StoreError& e) {
                    storeFailure_ = e.what();
                }
                store_.reset();
            }
#endif
        }
        done_.clear();
        inFlight_ = 0;
        source_ = py::iterator();
    }

    bool takeReady(Outcome& outcome) {
        std::lock_guard lock(mutex_);
        if (done_.empty()) return false;
        outcome = std::move(done_.front());
        done_.pop_front();
        return true;
    }

    bool resultWaiting() {
        std::lock_guard lock(mutex_);
        return !done_.empty();
    }

    // Pulls paths while the workers have less than keepBusy_ queued, or until a record waits
    // (a slow input does not hold back records that are ready), never more than limit_.
    void topUp() {
        // One job with the batched backend: a batch of paths read together, on this thread, once
        // the records before are taken.
        const bool oneJobBatches = jobs_ == 1 && batchWork_;
        if (oneJobBatches) {
            if (!resultWaiting()) topUpBatch();
            return;
        }
        std::size_t pulled = 0;
        bool submitted = false;
        while (source_ && inFlight_ < limit_ && (inFlight_ < keepBusy_ || !resultWaiting())) {
            PyObject* item = PyIter_Next(source_.ptr());
            if (!item) {
                if (PyErr_Occurred()) throw py::error_already_set();
                source_ = py::iterator();
                break;
            }
            std::string path = pathBytes(py::reinterpret_steal<py::object>(item), "path");
            {
                py::gil_scoped_release release;  // one job analyses right here
                pipeline_->submit(std::move(path));
            }
            ++inFlight_;
            ++pulled;
            submitted = true;
            if (jobs_ == 1) break;
        }
        if (submitted && jobs_ > 1) {
            py::gil_scoped_release release;
            pipeline_->flush();
        }
    }

    // The paths of a batch are pulled first and handed on with one release of the GIL; those
    // pulled before the input fails still go.
    void topUpBatch() {
        std::vector<std::string> batch;
        batch.reserve(kOneJobBatch);
        const auto submit = [&] {
            if (batch.empty()) return;
            py::gil_scoped_release release;  // the batch is analysed right here
            for (std::string& path : batch) pipeline_->submit(std::move(path));
            pipeline_->flush();
        };
        try {
            while (source_ && batch.size() < kOneJobBatch) {
                PyObject* item = PyIter_Next(source_.ptr());
                if (!item) {
                    if (PyErr_Occurred()) throw py::error_already_set();
                    source_ = py::iterator();
                    break;
                }
                batch.push_back(pathBytes(py::reinterpret_steal<py::object>(item), "path"));
                ++inFlight_;
            }
        } catch (...) {
            submit();
            throw;
        }
        submit();
    }

    py::iterator source_;
    const unsigned jobs_;
    const bool asJson_;
    bool busy_ = false;  // inside next()
    static constexpr std::size_t kOneJobBatch = 32;
    const std::size_t keepBusy_;
    const std::size_t limit_;
    std::size_t inFlight_ = 0;  // submitted and not yet handed to Python
    std::exception_ptr failure_;  // what the input raised, due once the records before it are out
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Outcome> done_;
    std::shared_ptr<void> store_;  // a ResultsStore, before the pipeline that feeds it
    std::string storeFailure_;     // raised when the records are out
    tessaly::cli::Pipeline::MakeBatchWork batchWork_;     // empty: one file at a time
    std::unique_ptr<tessaly::cli::Pipeline> pipeline_;  // last: its workers use the members above
};

}  // namespace

// The options every function takes, as tessaly-cli's.
#define OPTIONS_DOC \
    "header, sections, exports: as --header, --sections, --exports.\n" \
    "identify: True adds the keys identification ([{type, name, version, evidence}...]) and\n" \
    "overlay ({offset, size, kind} or None), as --identify; 'display' also gives the six texts as\n" \
    "the window shows them with 扩展识别 on, as --identify=display.\n" \
    "deep: as --deep; needs identify.\n" \
    "userdb: a PEiD-format database, or an iterable of them (--userdb): adds the key userdb\n" \
    "({best, matches}). yara: a YARA rules file (--yara): adds yara ([{rule, tags}...]) and\n" \
    "yara_error when the scan failed. yara_timeout: seconds a file may take (1 to 3600,\n" \
    "default 10); needs yara. Files that cannot be used raise ValueError before any file is\n" \
    "read; skipped entries and compiler warnings are a UserWarning.\n" \
    "facts: True for all the triage facts (--facts), or a name or an iterable of names (str)\n" \
    "of imports, resources, debug_info, signature, hashes, entropy, mitigations, anomalies,\n" \
    "similarity: adds those keys, as the options of the same names (True does not include\n" \
    "the last three; resource_entries is taken as resources). A dict, a number or bytes\n" \
    "raise TypeError. The keys are those of packaging/tessaly-facts.schema.json (format_version 2)."

PYBIND11_MODULE(tessaly, m) {
    m.doc() =
        "Tells how Windows executables were built: for each file the record that\n"
        "`tessaly-cli --format json` writes, as a dict (path, kind, file_name, file_size,\n"
        "surface_scan, specific_info, entry_point, file_offset; header, sections, exports,\n"
        "exports_error, identification, overlay, userdb, yara, yara_error on request), or with\n"
        "as_json=True as that line. A missing or unreadable\n"
        "file is a record, not an error;\n"
        "exceptions are for wrong arguments only. Files are read with the GIL released.";
    m.attr("__version__") = TESSALY_VERSION;

    m.def(
        "analyse",
        [](py::handle path, bool header, bool sections, bool exports, py::object identify, bool deep,
           py::object userdb, py::object yara, py::object yaraTimeout, py::object facts, bool asJson) {
            AnalyseOptions options =
                analyseOptions({header, sections, exports, identify, userdb, yara, yaraTimeout, deep, facts});
            options.keepRecord = !asJson;
            const std::string bytes = pathBytes(path, "path");
            Outcome outcome;
            {
                py::gil_scoped_release release;
                outcome = analyseGuarded(bytes, options);
            }
            return record(outcome, asJson);
        },
        py::arg("path"), py::kw_only(), py::arg("header") = false, py::arg("sections") = false,
        py::arg("exports") = false, py::arg("identify") = false, py::arg("deep") = false,
        py::arg("userdb") = py::none(), py::arg("yara") = py::none(), py::arg("yara_timeout") = py::none(),
        py::arg("facts") = py::none(), py::arg("as_json") = false,
        "analyse(path, *, header=False, sections=False, exports=False, identify=False, deep=False,\n"
        "        userdb=None, yara=None, yara_timeout=None, facts=None, as_json=False) -> dict\n\n"
        "The record of one file, equal to its `tessaly-cli --format json` line with the same\n"
        "options; with as_json=True that line itself (str, no newline). path is str, bytes or\n"
        "os.PathLike.\n\n" OPTIONS_DOC);

    m.def(
        "analyse_bytes",
        [](py::handle data, py::handle name, bool header, bool sections, bool exports, py::object identify,
           bool deep, py::object userdb, py::object yara, py::object yaraTimeout, py::object facts, bool asJson) {
            AnalyseOptions options =
                analyseOptions({header, sections, exports, identify, userdb, yara, yaraTimeout, deep, facts});
            options.keepRecord = !asJson;
            const std::string nameBytes = pathBytes(name, "name");
            Py_buffer view;
            // A simple buffer is contiguous, and holding it keeps a bytearray from being resized.
            if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
            const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> held(&view, PyBuffer_Release);
            Outcome outcome;
            {
                py::gil_scoped_release release;
                const std::span bytes(static_cast<const std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len));
                outcome = tessaly::cli::AnalyseBuffer(bytes, nameBytes, options);
            }
            return record(outcome, asJson);
        },
        py::arg("data"), py::arg("name") = "", py::kw_only(), py::arg("header") = false,
        py::arg("sections") = false, py::arg("exports") = false, py::arg("identify") = false,
        py::arg("deep") = false, py::arg("userdb") = py::none(), py::arg("yara") = py::none(),
        py::arg("yara_timeout") = py::none(), py::arg("facts") = py::none(), py::arg("as_json") = false,
        "analyse_bytes(data, name='', *, header=False, sections=False, exports=False, identify=False,\n"
        "              deep=False, userdb=None, yara=None, yara_timeout=None, facts=None, as_json=False) -> dict\n\n"
        "The record of a file whose bytes are in memory (any object with the buffer protocol:\n"
        "bytes, bytearray, memoryview, array.array, mmap, a contiguous NumPy array), by the same\n"
        "steps as analyse(): file_size is len(data), path is name and file_name its last part.\n\n" OPTIONS_DOC);

    m.def(
        "_decode_json",
        [](py::bytes text) {
            const std::string_view view(PyBytes_AS_STRING(text.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr())));
            return steal(tessaly::python::DecodeJson(view));
        },
        py::arg("text"),
        "For the tests: the module's JSON reader, which reads records from the results store and\n"
        "the facts; the same as json.loads of the text decoded with surrogateescape, first value only.");

    py::class_<Scan> scanClass(m, "Scan", "The iterator scan() returns; close() stops it early.");
    scanClass.def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Scan::next)
        .def("close", &Scan::close, "Waits for the files under way and ends the scan.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Scan& self, py::args) { self.close(); });
    // for loops and next() call the type's slot: straight to Scan::next rather than through the
    // __next__ method's lookup and pybind11's dispatch, which cost about a tenth of a small
    // record. Set after the methods, whose setting would put the generic slot back.
    auto* scanType = reinterpret_cast<PyTypeObject*>(scanClass.ptr());
    scanType->tp_iternext = [](PyObject* self) -> PyObject* {
        try {
            return py::cast<Scan&>(py::handle(self)).next().release().ptr();
        } catch (const py::stop_iteration&) {
            return nullptr;  // the end, without an exception set
        } catch (...) {
            py::detail::translate_exception(std::current_exception());  // as pybind11 would
            return nullptr;
        }
    };
    PyType_Modified(scanType);

    m.def(
        "scan",
        [](py::handle paths, long jobs, bool header, bool sections, bool exports, py::object identify, bool deep,
           py::object userdb, py::object yara, py::object yaraTimeout, py::object facts, bool asJson, py::object db,
           bool rescan) {
            if (PyUnicode_Check(paths.ptr()) || PyBytes_Check(paths.ptr()))
                raise(PyExc_TypeError, "scan() takes an iterable of paths; for one path use analyse()");
            if (jobs < 0 || jobs > static_cast<long>(kMaxJobs))
                raise(PyExc_ValueError, ("jobs must be from 1 to " + std::to_string(kMaxJobs) + ", or 0 for one per core").c_str());
            // Signature files are read and compiled once for the whole scan.
            AnalyseOptions options =
                analyseOptions({header, sections, exports, identify, userdb, yara, yaraTimeout, deep, facts});
            const unsigned n = jobs ? static_cast<unsigned>(jobs) : tessaly::cli::AvailableCores();
            std::shared_ptr<void> store;
            if (!db.is_none()) {
#ifdef TESSALY_HAVE_STORE
                // The store tessaly-cli --db writes, by the same code; a record is the JSON line either way.
                tessaly::cli::StoreSettings settings;
                settings.analyse = options;
                settings.rescan = rescan;
                settings.output = tessaly::cli::Format::Json;
                tessaly::cli::UserSignatureOptions own;
                own.userdbFiles = userdbPaths(userdb);
                if (!yara.is_none()) own.yaraRules = pathBytes(yara, "yara");
                if (!yaraTimeout.is_none()) own.yaraTimeoutSeconds = static_cast<int>(yaraTimeout.cast<long>());
                options.keepJson = true;
                const std::string file = pathBytes(db, "db");
                // The scan is made after the store that reports to it; no record comes before it is.
                const auto target = std::make_shared<Scan*>(nullptr);
                try {
                    settings.userSignatures = tessaly::cli::UserSignaturesKey(own);
                    py::gil_scoped_release release;
                    store = std::make_shared<tessaly::cli::ResultsStore>(
                        file, settings, [target](Outcome&& outcome) { (*target)->take(std::move(outcome)); });
                } catch (const tessaly::cli::StoreError& e) {
                    raise(PyExc_OSError, e.what());
                }
                auto result = std::make_unique<Scan>(py::iter(paths), n, options, asJson, std::move(store));
                *target = result.get();
                return result;
#else
                raise(PyExc_OSError, "this build has no results store (db=)");
#endif
            }
            static_cast<void>(rescan);
            options.keepRecord = !asJson;
            return std::make_unique<Scan>(py::iter(paths), n, options, asJson);
        },
        py::arg("paths"), py::arg("jobs") = 0, py::kw_only(), py::arg("header") = false,
        py::arg("sections") = false, py::arg("exports") = false, py::arg("identify") = false,
        py::arg("deep") = false, py::arg("userdb") = py::none(), py::arg("yara") = py::none(),
        py::arg("yara_timeout") = py::none(), py::arg("facts") = py::none(), py::arg("as_json") = false,
        py::arg("db") = py::none(), py::arg("rescan") = false,
        "scan(paths, jobs=0, *, header=False, sections=False, exports=False, identify=False, deep=False,\n"
        "     userdb=None, yara=None, yara_timeout=None, facts=None, as_json=False, db=None, rescan=False) -> Scan\n\n"
        "Records of many files, in the order of paths (any iterable, read as the workers need\n"
        "more), analysed by `jobs` threads (0: one per core) as `tessaly-cli --jobs` does. When\n"
        "paths raises, the records of the paths read before it come first, then the exception.\n"
        "db: a path: every record also goes into that SQLite results store, as with\n"
        "`tessaly-cli --db` (files it holds unchanged are not read again, their records come from\n"
        "it; rescan=True reads every file). A store that cannot be used (in use by another\n"
        "scan, not SQLite, read-only, of a newer schema) raises OSError at once; one that fails\n"
        "while writing (a full disk) raises OSError after the last record.\n\n" OPTIONS_DOC);
}
