// What a file yields, from one source of its bytes: AnalyseFile runs every step a front end asks
// for over one parsed image, and every front end (the window's worker, the CLI, the Python
// module, the fuzzers) calls it.
// Failures: none is thrown for a file. A missing file is FileKind::Missing, one that cannot be
// read is FileKind::Unreadable (shown as no PE image with an unknown real type), a region that
// cannot be read ends the steps with what they found, a listing that fails part-way keeps its
// rows and says why; only std::bad_alloc escapes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/ByteSource.h"
#include "pe/PeHeader.h"
#include "facts/Facts.h"
#include "identify/Identify.h"
#include "userdb/UserDb.h"
#include "UserSignatures.h"

namespace tessaly {

// The six-text steps' answers: the kind check, the surface scan, the entry-point signature and
// the entry point's texts.
struct AnalysisResult {
    bool found = false;                     // a regular file is there
    std::optional<ImageKind> kind;          // set when found
    std::optional<PeHeaderSummary> header;  // Dll and Exe
    std::string surfaceText;                // surface scan (compiler family, "易语言", kind suffix)
    std::string signatureText;              // entry-point signature name, before the "无信息" rule
    std::string entryText;                  // entry point RVA, 8 hex digits
    std::string offsetText;                 // the entry point's file offset, 8 hex digits
};

// What a path turned out to be, one value for every case the front ends tell apart.
enum class FileKind { Missing, Unreadable, NotPe, Dll, Exe };

struct ExportRow {
    std::int32_t ordinal;
    std::uint32_t address;
    std::string name;  // raw 8-bit bytes
};
struct ExportListing {
    std::vector<ExportRow> rows;  // read before any stop
    std::string error;            // why the listing stopped; empty when it ran to the end
};

struct UserDbFindings {
    std::optional<std::string> best;  // the entry with the most known digits; names are UTF-8
    std::vector<std::string> matches;  // entry names in database order
};
struct YaraRuleMatch {
    std::string rule;
    std::vector<std::string> tags;
    std::string file;  // the rules file it is from
};
// A rules file whose scan of this file failed.
struct YaraFailure {
    std::string file;
    std::string error;  // YaraScan's words: "timeout", "cannot be read", ...
};
struct YaraFindings {
    std::vector<YaraRuleMatch> rules;  // each rules file's matches, files in order
    std::string error;  // the first failure's words; empty when every scan was done
    std::vector<YaraFailure> failures;
};

struct AnalysisRequest {
    bool sections = false;
    bool exports = false;   // for a Dll or Exe
    bool identify = false;  // for a Dll or Exe
    IdentifyOptions identifyOptions;
    const UserSignatures* signatures = nullptr;  // applied when set: databases, then rule files
    facts::FactsRequest facts;  // the triage readers: imports, resources, debug info, signature, hashes, entropy
};

struct FileReport {
    FileKind kind = FileKind::Missing;
    std::int64_t size = -1;  // -1 when there is no file
    AnalysisResult result;
    std::optional<std::vector<SectionRow>> sections;  // asked for: empty rows for a file without any
    std::optional<ExportListing> exports;             // asked for and a Dll or Exe
    std::optional<Identification> identification;     // asked for: empty findings for a non-PE file
    std::optional<UserDbFindings> userdb;              // with databases
    std::optional<YaraFindings> yara;                  // with rules
    std::optional<facts::Facts> facts;                 // asked for and the file could be read
};

// Every step over a file that exists; path names it for YARA's external variables.
FileReport AnalyseFile(const ByteSource& source, const AnalysisRequest& request, const std::string& path);

// The report of a path that names no regular file, and of a regular file of that size that cannot
// be opened (for front ends that open files their own way).
FileReport MissingFileReport(const AnalysisRequest& request);
FileReport UnreadableFileReport(std::uint64_t size, const AnalysisRequest& request, const std::string& path);

// How a path's bytes are read.
enum class ReadMode {
    PerOperation,  // each read opens the file anew: the file is never held open while steps run
    OpenOnce,      // one open file, its regions kept in a small cache
};

// A path from the file system: a missing one (no regular file) gives FileKind::Missing, one
// that cannot be opened FileKind::Unreadable, else AnalyseFile over it.
FileReport AnalysePath(const std::string& path, const AnalysisRequest& request, ReadMode mode);

}  // namespace tessaly
