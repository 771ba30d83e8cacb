// tessaly-cli: the window's six texts (and optionally header values, sections, exports) for
// many files, as text, JSON lines or CSV. Machine output goes to stdout only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <getopt.h>
#include <unistd.h>

#include "Analyse.h"
#include "AnalysePrefetched.h"
#include "io/BoundedRead.h"
#include "PathSources.h"
#include "Pipeline.h"
#include "Platform.h"
#include "Report.h"
#include "UserSignatures.h"
#include "Version.h"
#ifdef TESSALY_HAVE_STORE
#include "store/Store.h"
#endif

using namespace tessaly::cli;

namespace {


struct Options {
    AnalyseOptions analyse;
    bool recursive = false;
    bool follow = false;
    bool unordered = false;
    bool nulSeparated = false;
    bool quiet = false;
    unsigned jobs = 0;  // 0: one per available core
    std::optional<std::size_t> summaryTop;
    std::vector<std::string> paths;
    UserSignatureOptions userSignatures;  // --userdb, --yara, --yara-timeout
    std::optional<IoBackend> io;          // --io, else chosen at start-up
    bool formatGiven = false;
    std::optional<std::string> db;        // --db, with --merge and --rescan
    bool merge = false;
    bool rescan = false;
};

const char* const kUsage =
    "Usage: tessaly-cli [options] PATH...\n"
    "Tells how Windows executables were built: for each file the six texts of the Tessaly\n"
    "window (文件名, 文件大小, 表层扫描, 具体信息, 入口点, 文件偏移).\n"
    "\n"
    "  PATH            a file; a directory needs -r (without it, it is answered as a\n"
    "                  missing file, as through '-'); '-' reads newline-separated paths\n"
    "                  from standard input and answers each as it arrives\n"
    "  --format F      text (default), json (one object per line) or csv\n"    "  --csv-raw       CSV cells as read; by default a cell starting with =, +, -, @, TAB\n"
    "                  or CR gets a leading ' so that spreadsheets do not run it as a formula\n"
    "  --header        also the sixteen PE header values (EPEdit ... NRSEdit)\n"
    "  --sections      also the section table rows\n"
    "  --exports       also the named exports (ordinal, address, name)\n"
    "  --identify      also name the compiler, linker, packer, installer and format that\n"
    "                  built each PE file, with version and evidence, and its overlay;\n"
    "                  the six texts stay as they are\n"
    "  --identify=display  the same, and the six texts as the window shows them with\n"
    "                  扩展识别 on (具体信息 and 表层扫描 from the identification)\n"
    "  --deep          needs --identify: scan whole sections for markers instead of the\n"
    "                  few bytes each detector reads by default (slower on large files)\n"
    "  --imports       also the imported DLLs and functions (delay-load ones marked, Winsock\n"
    "                  and OLE Automation ordinals named) and the import hash (pefile's imphash)\n"
    "  --resources     also the version resource (fixed versions, StringFileInfo pairs of\n"
    "                  each language), the manifest's requestedExecutionLevel, and every\n"
    "                  resource in 'entries': type, name or id, language, size, file offset,\n"
    "                  the type of its bytes, its entropy when the file is read whole anyway\n"
    "  --debug-info    also the debug directory: CodeView PDB path, GUID and age, other\n"
    "                  entry types by name\n"
    "  --signature     also the Authenticode signature: signers, issuer, serial, digest\n"
    "                  algorithm, signing time, nested signatures, and whether the file's\n"
    "                  digest matches the signed one; a verdict per signature: valid, or the\n"
    "                  first check that failed (file digest, messageDigest, the signer's\n"
    "                  signature, the timestamp's); checked offline, no trust is judged\n"
    "  --hashes[=LIST] also MD5, SHA-1 and SHA-256 of the whole file and the Rich header hash\n"
    "                  (reads every byte of each file); LIST picks the digests instead, a\n"
    "                  comma list of md5, sha1, sha224, sha256, sha384, sha512\n"
    "  --entropy       also the entropy of each section (raw and virtual size, flags; one the\n"
    "                  file cuts off says 'truncated') and of the overlay, with a heuristic\n"
    "                  'packed' verdict\n"
    "  --facts         all six of the above\n"
    "  --mitigations   also the exploit mitigations the image was built with, named as\n"
    "                  winchecksec names them (dynamic_base, aslr, nx, cfg, safe_seh, gs, ...)\n"
    "  --anomalies     also the anomalies the image shows ({id, evidence}; checksum_mismatch\n"
    "                  only with --hashes, --entropy or --similarity) and its imports grouped\n"
    "                  by behaviour\n"
    "  --resource-entries  the same as --resources\n"
    "  --similarity    also ssdeep and TLSH of the whole file, MD5 and SHA-256 of each\n"
    "                  section, the overlay's SHA-256 and type, and the SHA-256 of the main\n"
    "                  icon's largest image (reads every byte of each file)\n"
    "  -r, --recursive every regular file below a directory, in sorted path order;\n"
    "                  symbolic links are not followed (see -L)\n"
    "  -h, --help      this text\n"
    "  --version       the version number (as the window's title shows it)\n"
    "\n"
    "Many files:\n"
    "  -j, --jobs N    analyse N files at a time (default: one per core)\n"
    "  --unordered     write each result as soon as it is ready; by default results come\n"
    "                  in input order (a small reorder window keeps memory flat)\n"
    "  -0, --null      '-' reads NUL-separated paths (find -print0); with '-' alone, each\n"
    "                  line is one path, blanks and any bytes included; every result is\n"
    "                  written and flushed as soon as it is ready\n"
    "  -L, --follow    with -r, follow symbolic links to files and directories; a link\n"
    "                  back to a directory being walked is reported and skipped\n"
    "  --io=uring|plain  how files are read: uring hands the opens, reads and closes of\n"
    "                  many files to the kernel at once (Linux io_uring, a ring per job),\n"
    "                  plain makes one system call at a time; the answers are the same.\n"
    "                  Default: uring where the system allows it (see the last line);\n"
    "                  --sections, --exports and --yara always read plainly\n"
    "  --summary[=N]   at the end, counts by kind and the N most frequent signature names\n"
    "                  (default 10) on stderr; with --identify also the N most frequent\n"
    "                  compilers, packers and installers; with the facts options also the\n"
    "                  most frequent imphashes, Rich header hashes, PDB file names, anomalies,\n"
    "                  missing mitigations, verdicts and signers of valid signatures\n"
    "  -q, --quiet     no progress line; without it a progress line (files done, files/s,\n"
    "                  elapsed, ETA) is drawn on stderr when stderr is a terminal\n"
    "\n"
    "JSON keys: path, kind (exe, dll, not_pe, missing, unreadable), file_name, file_size,\n"
    "surface_scan, specific_info, entry_point, file_offset; header, sections, exports,\n"
    "exports_error with the options above; identification ([{type, name, version, evidence}...])\n"
    "and overlay ({offset, size, kind} or null) with --identify; imports, resources,\n"
    "debug_info, signature, hashes, entropy with their options; with any of them also\n"
    "format_version (2), size, path_bytes (non-UTF-8 paths), compile_time and\n"
    "compile_time_reason, each option's keys null when the file gives nothing (the JSON\n"
    "Schema: share/tessaly/tessaly-facts.schema.json). CSV: one more column,\n"
    "identification, with 'type:name version' entries joined by '; ', and the columns of\n"
    "the facts asked for. Section and export names read from files are 8-bit text shown\n"
    "as Latin-1.\n"
    "\n"
    "Exit status: 0 when every path was analysed, 1 when any was missing or unreadable, its\n"
    "YARA scan failed or timed out, or a directory could not be read (each reported on\n"
    "stderr; the scan goes on), 2 for a usage error.\n";

#ifdef TESSALY_HAVE_STORE
const char* const kStoreUsage =
    "Results store:\n"
    "  --db FILE       also write every record into the SQLite database FILE (created when\n"
    "                  missing; its schema is in the README); stdout stays quiet unless\n"
    "                  --format is given. A file whose size, mtime, ctime and inode are\n"
    "                  unchanged, stored with every option now asked by this version with\n"
    "                  the same --userdb/--yara files, is not read again; other records are\n"
    "                  replaced and kept as history; stored files under a walked directory\n"
    "                  that are no longer there are marked gone. Ends with 'N analysed,\n"
    "                  M unchanged, K gone' on stderr. One run at a time per FILE (FILE.lock)\n"
    "  --rescan        with --db, read every file again\n"
    "  --merge         with --db OUT, the PATHs are stores to merge into OUT: the newest\n"
    "                  analysis of a path wins, the others go to its history\n";
#else
const char* const kStoreUsage = "Results store: this build has no --db, --rescan or --merge (built without SQLite).\n";
#endif

int usageError(const std::string& message) {
    std::fprintf(stderr, "tessaly-cli: %s\nTry 'tessaly-cli --help'.\n", message.c_str());
    return 2;
}

std::optional<unsigned long> parseCount(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoul(text);
}

// Options without a one-letter form get codes past the byte range.
enum LongOnly { kFormat = 256, kHeader, kSections, kExports, kUnordered, kSummary, kIdentify, kDeep, kUserDb, kYara,
                kYaraTimeout, kIo, kImports, kResources, kDebugInfo, kSignature, kHashes, kEntropy, kFacts,
                kMitigations, kAnomalies, kSimilarity, kResourceEntries };
// The results store's, apart for the same reason.
enum StoreOption { kDb = 0x10100, kMerge, kRescan };

// Apart from LongOnly so that options added there never move it.
constexpr int kVersionOption = 0x10000;
constexpr int kCsvRawOption = 0x10001;

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {"format", required_argument, nullptr, kFormat},
    {"csv-raw", no_argument, nullptr, kCsvRawOption},
    {"header", no_argument, nullptr, kHeader},
    {"sections", no_argument, nullptr, kSections},
    {"exports", no_argument, nullptr, kExports},
    {"recursive", no_argument, nullptr, 'r'},
    {"jobs", required_argument, nullptr, 'j'},
    {"unordered", no_argument, nullptr, kUnordered},
    {"null", no_argument, nullptr, '0'},
    {"follow", no_argument, nullptr, 'L'},
    {"quiet", no_argument, nullptr, 'q'},
    {"summary", optional_argument, nullptr, kSummary},
    {"identify", optional_argument, nullptr, kIdentify},
    {"deep", no_argument, nullptr, kDeep},
    {"userdb", required_argument, nullptr, kUserDb},
    {"yara", required_argument, nullptr, kYara},
    {"yara-timeout", required_argument, nullptr, kYaraTimeout},
    {"io", required_argument, nullptr, kIo},
    {"imports", no_argument, nullptr, kImports},
    {"resources", no_argument, nullptr, kResources},
    {"debug-info", no_argument, nullptr, kDebugInfo},
    {"signature", no_argument, nullptr, kSignature},
    {"hashes", optional_argument, nullptr, kHashes},
    {"entropy", no_argument, nullptr, kEntropy},
    {"facts", no_argument, nullptr, kFacts},
    {"db", required_argument, nullptr, kDb},
    {"merge", no_argument, nullptr, kMerge},
    {"rescan", no_argument, nullptr, kRescan},
    {"mitigations", no_argument, nullptr, kMitigations},
    {"anomalies", no_argument, nullptr, kAnomalies},
    {"similarity", no_argument, nullptr, kSimilarity},
    {"resource-entries", no_argument, nullptr, kResourceEntries},
    {nullptr, 0, nullptr, 0},
};
// '-': paths come back in place (code 1), so they keep their order among the options whatever
// POSIXLY_CORRECT says; ':': a missing value is told apart from an unknown option.
constexpr const char* kShortOptions = "-:hrj:0Lq";

// "-jobs" would read as "-j obs" and "-help" as "-h": a long option's name behind one dash is
// refused as such. Values are not told apart here: one spelled so is an error either way.
bool isLongNameWithOneDash(const char* arg) {
    if (arg[0] != '-' || arg[1] == '-' || arg[1] == '\0' || arg[2] == '\0') return false;
    for (const option& o : kLongOptions)
        if (o.name && std::strcmp(arg + 1, o.name) == 0) return true;
    return false;
}

// Reads argv into options; returns an exit status when the program should end at once.
std::optional<int> readOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (isLongNameWithOneDash(argv[i]))
            return usageError(std::string("unknown option '") + argv[i] + "' (long options take two dashes)");
    opterr = 0;
    optind = 0;  // a full reset of getopt's state
    int code = 0;
    while ((code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        const std::string value = optarg ? optarg : "";
        switch (code) {
            case 1: options.paths.push_back(value); break;
            case 'h':
                std::fputs(kUsage, stdout);
                std::fputs("\n", stdout);
                std::fputs(kUserSignatureUsage, stdout);
                std::fputs("\n", stdout);
                std::fputs(kStoreUsage, stdout);
                std::printf("\nI/O backend by default on this system: %s\n", DescribeDefaultIo().c_str());
                return 0;
            case kVersionOption:
                std::printf("tessaly-cli %s\n", tessaly::kVersionText);
                return 0;
            case kFormat:
                options.formatGiven = true;
                if (value == "text") options.analyse.format = Format::Text;
                else if (value == "json") options.analyse.format = Format::Json;
                else if (value == "csv") options.analyse.format = Format::Csv;
                else return usageError("unknown format '" + value + "'");
                break;
            case kCsvRawOption: options.analyse.csvRaw = true; break;
            case kHeader: options.analyse.header = true; break;
            case kSections: options.analyse.sections = true; break;
            case kExports: options.analyse.exports = true; break;
            case 'r': options.recursive = true; break;
            case 'j': {
                const auto n = parseCount(value);
                if (!n || *n < 1 || *n > kMaxJobs)
                    return usageError("--jobs needs a number from 1 to " + std::to_string(kMaxJobs) + ", not '" + value + "'");
                options.jobs = static_cast<unsigned>(*n);
                break;
            }
            case kIdentify:
                if (optarg && value != "display") return usageError("--identify takes only '=display', not '" + value + "'");
                options.analyse.identify = optarg ? AnalyseOptions::Identify::Display : AnalyseOptions::Identify::On;
                break;
            case kDeep: options.analyse.deep = true; break;
            case kImports: options.analyse.facts.imports = true; break;
            case kResources: options.analyse.facts.resources = options.analyse.facts.resourceEntries = true; break;
            case kDebugInfo: options.analyse.facts.debugInfo = true; break;
            case kSignature: options.analyse.facts.signature = true; break;
            case kHashes: {
                options.analyse.facts.hashes = true;
                if (!optarg) break;
                // Each digest once, in the order named; plain --hashes later does not undo a list.
                std::vector<std::string>& digests = options.analyse.facts.digests;
                digests.clear();
                std::string name;
                for (std::size_t at = 0; at <= value.size(); ++at) {
                    if (at < value.size() && value[at] != ',') {
                        name += static_cast<char>(value[at] >= 'A' && value[at] <= 'Z' ? value[at] - 'A' + 'a' : value[at]);
                        continue;
                    }
                    const bool known = std::any_of(std::begin(tessaly::facts::kDigestNames), std::end(tessaly::facts::kDigestNames),
                                                   [&](const char* n) { return name == n; });
                    if (!known)
                        return usageError("--hashes= takes a comma list of md5, sha1, sha224, sha256, sha384, sha512, not '" + value + "'");
                    if (std::find(digests.begin(), digests.end(), name) == digests.end()) digests.push_back(name);
                    name.clear();
                }
                break;
            }
            case kEntropy: options.analyse.facts.entropy = true; break;
            case kFacts: {
                // --facts names the six readers; options asked for by name beside it stay asked for.
                auto& f = options.analyse.facts;
                const auto named = f;
                f = tessaly::facts::FactsRequest::All();
                f.mitigations = named.mitigations;
                f.anomalies = named.anomalies;
                f.similarity = named.similarity;
                f.digests = named.digests;
                break;
            }
            case kMitigations: options.analyse.facts.mitigations = true; break;
            case kAnomalies: options.analyse.facts.anomalies = true; break;
            case kSimilarity: options.analyse.facts.similarity = true; break;
            case kResourceEntries: options.analyse.facts.resourceEntries = options.analyse.facts.resources = true; break;
            case kUserDb:
            case kYara:
            case kYaraTimeout: {
                const char* name = code == kUserDb ? "userdb" : code == kYara ? "yara" : "yara-timeout";
                if (const auto error = SetUserSignatureOption(options.userSignatures, name, value)) return usageError(*error);
                break;
            }
            case kIo:
                if (value == "uring") options.io = IoBackend::Uring;
                else if (value == "plain") options.io = IoBackend::Plain;
                else return usageError("--io takes 'uring' or 'plain', not '" + value + "'");
                break;
            case kUnordered: options.unordered = true; break;
#ifdef TESSALY_HAVE_STORE
            case kDb: options.db = value; break;
            case kMerge: options.merge = true; break;
            case kRescan: options.rescan = true; break;
#else
            case kDb:
            case kMerge:
            case kRescan: return usageError("this build has no results store (--db, --merge, --rescan)");
#endif
            case '0': options.nulSeparated = true; break;
            case 'L': options.follow = true; break;
            case 'q': options.quiet = true; break;
            case kSummary: {
                std::size_t top = 10;
                if (optarg) {
                    const auto n = parseCount(value);
                    if (!n) return usageError("--summary=N needs a number, not '" + value + "'");
                    top = *n;
                }
                options.summaryTop = top;
                break;
            }
            case ':': {
                for (const option& o : kLongOptions)
                    if (o.name && o.val == optopt) return usageError(std::string("--") + o.name + " needs a value");
                return usageError("an option needs a value");
            }
            default: {
                const std::string arg = argv[optind - 1];
                // An unknown letter inside a group of short options is named alone.
                const bool inGroup = optopt > 0 && optopt < 256 && arg.rfind("--", 0) != 0;
                return usageError("unknown option '" + (inGroup ? std::string("-") + static_cast<char>(optopt) : arg) + "'");
            }
        }
    }
    for (int i = optind; i < argc; ++i) options.paths.push_back(argv[i]);  // behind "--"
    if (options.analyse.deep && options.analyse.identify == AnalyseOptions::Identify::Off)
        return usageError("--deep needs --identify");
    if (const auto error = CheckUserSignatureOptions(options.userSignatures)) return usageError(*error);
    if (options.paths.empty()) return usageError("no path given");
    if ((options.merge || options.rescan) && !options.db) return usageError(options.merge ? "--merge needs --db" : "--rescan needs --db");
    return std::nullopt;
}

bool readsStandardInput(const Options& options) {
    for (const std::string& p : options.paths)
        if (p == "-") return true;
    return false;
}

// How many files the paths name, for the ETA: trees are walked once more up front (a directory
// listing costs far less than reading the files).
std::uint64_t countInputs(const Options& options) {
    std::uint64_t total = 0;
    for (const std::string& p : options.paths) {
        if (!IsDirectoryPath(p) || !options.recursive) ++total;
        else
            WalkDirectory(p, options.follow, [&](const std::string&) { ++total; },
                          [](const std::string&, const std::string&, bool) {});
    }
    return total;
}

// Hands every file the paths name to submit, in order: '-' streams paths from standard input,
// a directory is walked with -r.
void gatherInputs(const Options& options, Pipeline& pipeline, Reporter& reporter,
                  const std::function<void(const std::string&)>& onTree = {}) {
    const auto submit = [&pipeline](const std::string& path) { pipeline.submit(path); };
    const auto onProblem = [&](const std::string& path, const std::string& reason, bool counted) {
        pipeline.flush();  // one job with batched reads: the files before it are told first
        reporter.problem(path, reason, counted);
    };
    for (const std::string& path : options.paths) {
        if (path == "-") {
            // A directory is answered as one named on the command line.
            const auto submitStreamed = [&](const std::string& streamed) {
                if (options.recursive && IsDirectoryPath(streamed)) {
                    if (onTree) onTree(streamed);
                    WalkDirectory(streamed, options.follow, submit, onProblem);
                } else {
                    submit(streamed);
                }
            };
            ReadPaths(STDIN_FILENO, options.nulSeparated ? '\0' : '\n', submitStreamed, [&] {
                pipeline.flush();
                reporter.flushOutput();
            });
        } else if (options.recursive && IsDirectoryPath(path)) {
            if (onTree) onTree(path);
            WalkDirectory(path, options.follow, submit, onProblem);
        } else {
            // Without -r a directory is answered as through '-' or the Python module: a record.
            submit(path);
        }
    }
}

#ifdef TESSALY_HAVE_STORE
int storeError(const StoreError& e) {
    std::fprintf(stderr, "tessaly-cli: %s\n", e.what());
    return e.status;
}

// --db: the run as without it, records going through the store's writer thread on their way
// to the reporter.
int runWithStore(Options& options, const IoChoice& io) {
    if (options.merge) {
        try {
            const StoreCounts counts = ResultsStore::Merge(*options.db, options.paths);
            std::fprintf(stderr, "tessaly-cli: %llu records taken, %llu older or already held\n",
                         static_cast<unsigned long long>(counts.analysed), static_cast<unsigned long long>(counts.unchanged));
            return 0;
        } catch (const StoreError& e) {
            return storeError(e);
        }
    }
    const bool readsStdin = readsStandardInput(options);
    const bool progress = !options.quiet && StderrIsTerminal();
    const bool identify = options.analyse.identify != AnalyseOptions::Identify::Off;
    const auto& own = options.analyse.userSignatures;
    StoreSettings settings;
    settings.analyse = options.analyse;
    settings.rescan = options.rescan;
    settings.streamed = readsStdin;
    if (options.formatGiven) settings.output = options.analyse.format;
    // Quiet stdout: the JSON the store keeps is the only form made.
    else options.analyse.format = Format::Json;
    options.analyse.keepJson = true;
    Reporter reporter(options.analyse.format, progress,
                      CsvHeaderLine(identify, own && own->userdb, own && !own->yara.empty(), options.analyse.facts), identify);
    if (progress && !readsStdin) reporter.setExpectedTotal(countInputs(options));
    std::optional<ResultsStore> store;
    try {
        settings.userSignatures = UserSignaturesKey(options.userSignatures);
        store.emplace(*options.db, settings, [&reporter](Outcome&& outcome) { reporter.record(std::move(outcome)); },
                      [&reporter] { reporter.flushOutput(); });
    } catch (const StoreError& e) {
        return storeError(e);
    }
    const unsigned jobs = options.jobs ? options.jobs : AvailableCores();
    const AnalyseOptions analyseOptions = options.analyse;
    Pipeline pipeline(
        jobs, !options.unordered, std::size_t{256} * jobs,
        store->wrap([&analyseOptions](const std::string& path) { return AnalysePath(path, analyseOptions); }),
        [&store](Outcome&& outcome) { store->accept(std::move(outcome)); }, Pipeline::AfterBatch(),
        store->wrap(io.backend == IoBackend::Uring ? PrefetchedBatchWork(analyseOptions, jobs) : Pipeline::MakeBatchWork()));
    gatherInputs(options, pipeline, reporter, [&store](const std::string& dir) { store->walkedTree(dir); });
    pipeline.finish();
    StoreCounts counts;
    int status = 0;
    try {
        counts = store->finish();
    } catch (const StoreError& e) {
        status = storeError(e);
    }
    store.reset();
    reporter.finish(options.summaryTop);
    if (status) return status;
    std::fprintf(stderr, "%llu analysed, %llu unchanged, %llu gone\n", static_cast<unsigned long long>(counts.analysed),
                 static_cast<unsigned long long>(counts.unchanged), static_cast<unsigned long long>(counts.gone));
    return reporter.failed() ? 1 : 0;
}
#endif

}  // namespace

int tessaly::cli::CliMain(int argc, char** argv) {
    Options options;
    if (const auto status = readOptions(argc, argv, options)) return *status;
    // Databases and rules are read and compiled once, before any file.
#ifdef TESSALY_HAVE_STORE
    if (options.merge) return runWithStore(options, IoChoice{});
#endif
    if (options.userSignatures.any()) {
        std::optional<LoadFailure> failure;
        options.analyse.userSignatures = LoadUserSignatures(options.userSignatures, failure);
        if (failure) return usageError(failure->message);
    }
    const auto& own = options.analyse.userSignatures;
    const IoChoice io = ChooseIoBackend(options.io, options.analyse);
    if (options.io == IoBackend::Uring && io.backend != IoBackend::Uring) return usageError("--io=uring: " + io.why);

#ifdef TESSALY_HAVE_STORE
    if (options.db) return runWithStore(options, io);
#endif
    const bool readsStdin = readsStandardInput(options);
    const bool progress = !options.quiet && StderrIsTerminal();
    const bool identify = options.analyse.identify != AnalyseOptions::Identify::Off;
    Reporter reporter(options.analyse.format, progress,
                      CsvHeaderLine(identify, own && own->userdb, own && !own->yara.empty(), options.analyse.facts), identify);
    if (progress && !readsStdin) reporter.setExpectedTotal(countInputs(options));

    const unsigned jobs = options.jobs ? options.jobs : AvailableCores();
    const AnalyseOptions analyseOptions = options.analyse;
    Pipeline pipeline(
        jobs, !options.unordered, std::size_t{256} * jobs,
        // A file's problems are in its outcome; anything AnalysePath throws (memory running
        // out) ends the program rather than pass for a missing file.
        [&analyseOptions](const std::string& path) { return AnalysePath(path, analyseOptions); },
        [&reporter](Outcome&& outcome) { reporter.record(std::move(outcome)); },
        // Streamed input: every result leaves as soon as its batch is done, never waiting
        // in a buffer for more input.
        readsStdin ? Pipeline::AfterBatch([&reporter] { reporter.flushOutput(); }) : Pipeline::AfterBatch(),
        io.backend == IoBackend::Uring ? PrefetchedBatchWork(analyseOptions, jobs) : Pipeline::MakeBatchWork());

    gatherInputs(options, pipeline, reporter);
    pipeline.finish();
    reporter.finish(options.summaryTop);
    return reporter.failed() ? 1 : 0;
}
