// tessaly-cli: the window's six texts (and optionally header values, sections, exports) for
// many files, as text, JSON lines or CSV. Machine output goes to stdout only.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Analyse.h"
#include "PathSources.h"
#include "Pipeline.h"
#include "Platform.h"
#include "Report.h"
#include "UserSignatures.h"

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
};

const char* const kUsage =
    "Usage: tessaly-cli [options] PATH...\n"
    "Tells how Windows executables were built: for each file the six texts of the Tessaly\n"
    "window (文件名, 文件大小, 表层扫描, 具体信息, 入口点, 文件偏移).\n"
    "\n"
    "  PATH            a file; a directory needs -r; '-' reads newline-separated paths\n"
    "                  from standard input and answers each as it arrives\n"
    "  --format F      text (default), json (one object per line) or csv\n"
    "  --header        also the sixteen PE header values (EPEdit ... NRSEdit)\n"
    "  --sections      also the section table rows\n"
    "  --exports       also the named exports (ordinal, address, name)\n"
    "  --identify      also name the compiler, linker, packer, installer and format that\n"
    "                  built each PE file, with version and evidence, and its overlay;\n"
    "                  the six texts stay as they are\n"
    "  --identify=display  the same, and the six texts as the window shows them with\n"
    "                  扩展识别 on (具体信息 and 表层扫描 from the identification)\n"
    "  --deep          with --identify, scan whole sections for markers instead of the\n"
    "                  few bytes each detector reads by default (slower on large files)\n"
    "  -r, --recursive every regular file below a directory, in sorted path order;\n"
    "                  symbolic links are not followed (see -L)\n"
    "  -h, --help      this text\n"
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
    "  --summary[=N]   at the end, counts by kind and the N most frequent signature names\n"
    "                  (default 10) on stderr; with --identify also by compiler and installer\n"
    "  -q, --quiet     no progress line; without it a progress line (files done, files/s,\n"
    "                  elapsed, ETA) is drawn on stderr when stderr is a terminal\n"
    "\n"
    "JSON keys: path, kind (exe, dll, not_pe, missing), file_name, file_size, surface_scan,\n"
    "specific_info, entry_point, file_offset; header, sections, exports, exports_error\n"
    "with the options above; identification ([{type, name, version, evidence}...]) and\n"
    "overlay ({offset, size} or null) with --identify. CSV: one more column,\n"
    "identification, with 'type:name version' entries joined by '; '. Names read from\n"
    "files are 8-bit text shown as Latin-1.\n"
    "\n"
    "Exit status: 0 when every path was analysed, 1 when any was missing or unreadable, or a\n"
    "directory could not be read (each reported on stderr; the scan goes on), 2 for a usage\n"
    "error.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "tessaly-cli: %s\nTry 'tessaly-cli --help'.\n", message.c_str());
    return 2;
}

std::optional<unsigned long> parseCount(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoul(text);
}

// Parses argv; returns an exit status when the program should end at once.
std::optional<int> parseArguments(int argc, char** argv, Options& options) {
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option with a value: "--name V", "--name=V" or, for a short name, "-nV".
        auto value = [&](const char* longName, const char* shortName) -> std::optional<std::string> {
            const std::string l = longName;
            if (arg == l || (shortName && arg == shortName)) {
                if (i + 1 >= argc) return std::nullopt;
                return std::string(argv[++i]);
            }
            if (arg.rfind(l + "=", 0) == 0) return arg.substr(l.size() + 1);
            return arg.substr(2);  // "-jN"
        };
        if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
            options.paths.push_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            std::fputs(kUserSignatureUsage, stdout);
            return 0;
        } else if (arg == "--format" || arg.rfind("--format=", 0) == 0) {
            const auto v = value("--format", nullptr);
            if (!v) return usageError("--format needs a value");
            if (*v == "text") options.analyse.format = Format::Text;
            else if (*v == "json") options.analyse.format = Format::Json;
            else if (*v == "csv") options.analyse.format = Format::Csv;
            else return usageError("unknown format '" + *v + "'");
        } else if (arg == "--header") {
            options.analyse.header = true;
        } else if (arg == "--sections") {
            options.analyse.sections = true;
        } else if (arg == "--exports") {
            options.analyse.exports = true;
        } else if (arg == "--identify") {
            options.analyse.identify = AnalyseOptions::Identify::On;
        } else if (arg.rfind("--identify=", 0) == 0) {
            if (arg.substr(11) != "display") return usageError("--identify takes only '=display', not '" + arg.substr(11) + "'");
            options.analyse.identify = AnalyseOptions::Identify::Display;
        } else if (arg == "--deep") {
            options.analyse.deep = true;
        } else if (arg == "-r" || arg == "--recursive") {
            options.recursive = true;
        } else if (arg == "--jobs" || arg.rfind("--jobs=", 0) == 0 || arg.rfind("-j", 0) == 0) {
            const auto v = value("--jobs", "-j");
            if (!v) return usageError("--jobs needs a value");
            const auto n = parseCount(*v);
            if (!n || *n < 1 || *n > 1024) return usageError("--jobs needs a number from 1 to 1024, not '" + *v + "'");
            options.jobs = static_cast<unsigned>(*n);
        } else if (arg == "--unordered") {
            options.unordered = true;
        } else if (arg == "-0" || arg == "--null") {
            options.nulSeparated = true;
        } else if (arg == "-L" || arg == "--follow") {
            options.follow = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--summary" || arg.rfind("--summary=", 0) == 0) {
            std::size_t top = 10;
            if (arg != "--summary") {
                const auto n = parseCount(arg.substr(10));
                if (!n) return usageError("--summary=N needs a number, not '" + arg.substr(10) + "'");
                top = *n;
            }
            options.summaryTop = top;
        } else if (arg.rfind("--", 0) == 0 && IsUserSignatureOption(arg.substr(2, arg.find('=') - 2))) {
            // --- own signatures: --userdb FILE, --yara RULES, --yara-timeout S (also --name=V) ---
            const std::string name = arg.substr(2, arg.find('=') - 2);
            const auto v = value(("--" + name).c_str(), nullptr);
            if (!v) return usageError("--" + name + " needs a value");
            if (const auto error = SetUserSignatureOption(options.userSignatures, name, *v)) return usageError(*error);
            // --- end own signatures ---
        } else {
            return usageError("unknown option '" + arg + "'");
        }
    }
    if (options.paths.empty()) return usageError("no path given");
    return std::nullopt;
}

bool isDirectory(const std::string& path) { return IsDirectoryPath(path); }

}  // namespace

int tessaly::cli::CliMain(int argc, char** argv) {
    Options options;
    if (const auto status = parseArguments(argc, argv, options)) return *status;

    bool readsStdin = false;
    for (const std::string& p : options.paths) readsStdin = readsStdin || p == "-";
    const bool progress = !options.quiet && StderrIsTerminal();
    // --- own signatures: read and compiled once, before any file ---
    if (options.userSignatures.any()) {
        std::optional<LoadFailure> failure;
        options.analyse.userSignatures = LoadUserSignatures(options.userSignatures, failure);
        if (failure) return usageError(failure->message);
    }
    const auto& own = options.analyse.userSignatures;
    // --- end own signatures ---
    const bool identify = options.analyse.identify != AnalyseOptions::Identify::Off;
    Reporter reporter(options.analyse.format, progress,
                      CsvHeaderLine(identify, own && own->userdb, own && own->yara), identify);

    // The ETA needs the number of files; with a progress line on a terminal the trees are
    // counted first (a directory listing costs far less than reading the files).
    if (progress && !readsStdin) {
        std::uint64_t total = 0;
        for (const std::string& p : options.paths) {
            if (!isDirectory(p)) ++total;
            else if (options.recursive)
                WalkDirectory(p, options.follow, [&](const std::string&) { ++total; },
                              [](const std::string&, const std::string&, bool) {});
        }
        reporter.setExpectedTotal(total);
    }

    const unsigned jobs = options.jobs ? options.jobs : AvailableCores();
    const AnalyseOptions analyseOptions = options.analyse;
    Pipeline pipeline(
        jobs, !options.unordered, std::size_t{256} * jobs,
        [&analyseOptions](const std::string& path) {
            try {
                return AnalysePath(path, analyseOptions);
            } catch (const std::exception& e) {
                Outcome failed;
                failed.error = "tessaly-cli: " + path + ": " + e.what() + "\n";
                failed.failed = true;
                failed.kind = "missing";
                return failed;
            }
        },
        [&reporter](Outcome&& outcome) { reporter.record(std::move(outcome)); },
        // Streamed input: every result leaves as soon as its batch is done, never waiting
        // in a buffer for more input.
        readsStdin ? Pipeline::AfterBatch([&reporter] { reporter.flushOutput(); }) : Pipeline::AfterBatch());

    const auto submit = [&pipeline](const std::string& path) { pipeline.submit(path); };
    const auto onProblem = [&reporter](const std::string& path, const std::string& reason, bool counted) {
        reporter.problem(path, reason, counted);
    };
    for (const std::string& path : options.paths) {
        if (path == "-") {
            ReadPaths(STDIN_FILENO, options.nulSeparated ? '\0' : '\n', submit, [&] {
                pipeline.flush();
                reporter.flushOutput();
            });
        } else if (isDirectory(path)) {
            if (options.recursive) WalkDirectory(path, options.follow, submit, onProblem);
            else onProblem(path, "is a directory (use -r)", true);
        } else {
            submit(path);
        }
    }
    pipeline.finish();
    reporter.finish(options.summaryTop);
    return reporter.failed() ? 1 : 0;
}
