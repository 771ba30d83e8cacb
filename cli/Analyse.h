// One file from path to formatted output: what a worker thread does.
#pragma once

#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "Output.h"
#include "UserSignatures.h"

namespace tessaly::cli {

struct AnalyseOptions {
    Format format = Format::Text;
    bool header = false;
    bool sections = false;
    bool exports = false;
    std::shared_ptr<const UserSignatures> userSignatures;  // --userdb / --yara, else null
    // --identify: findings and overlay added; Display also turns the six texts into the
    // window's with 扩展识别 on.
    enum class Identify { Off, On, Display } identify = Identify::Off;
    bool deep = false;
    facts::FactsRequest facts;  // --imports, --resources, --debug-info, --signature, --hashes, --entropy
    bool csvRaw = false;        // --csv-raw: CSV cells are not neutralised against formulas
    bool keepJson = false;      // the results store (--db): the record as JSON too, in Outcome::store
    // The record itself in Outcome::record instead of its text in Outcome::output, for front
    // ends that make their own objects of it (the Python module's dicts). Not with keepJson.
    bool keepRecord = false;
};

// With the results store (--db): what the writer needs beside the output.
struct StoreCapture {
    std::string path;
    std::string json;  // the record as JSON, without its newline
    bool stamped = false;  // the file's stat before it was read:
    std::int64_t size = 0, mtimeNs = 0, ctimeNs = 0, device = 0, inode = 0;
    enum class Use { Analysed, Stored, OutputOnly } use = Use::Analysed;  // Stored: not read at all
};

// What one file gives: the formatted record and what the summary counts.
struct Outcome {
    std::string output;   // the record in its format
    std::string error;    // a line for stderr, or empty
    bool failed = false;  // missing, unreadable, or its YARA scan failed
    std::string kind;     // exe, dll, not_pe, missing
    std::string signature;  // the specific-information text of a PE image, else empty
    bool identified = false;              // --identify ran on a PE image
    std::string compiler;                 // its first compiler's name, or empty
    std::vector<std::string> installers;  // its installers' names
    std::optional<std::string> signer;    // with --signature: the first signer's subject, empty when unsigned
    std::optional<std::string> signatureVerdict;  // with --signature: facts::SignatureVerdict of an image
    std::vector<std::string> packers;     // its packers' names
    std::optional<StoreCapture> store;    // with --db
    // With --anomalies / --mitigations on a PE image: its anomaly ids, the mitigations it lacks.
    std::optional<std::vector<std::string>> anomalies, missingMitigations;
    // With --imports, --hashes, --debug-info on a PE image: its imphash, Rich header hash and
    // CodeView PDB file name (without folders), each empty when it has none.
    std::optional<std::string> imphash, richHash, pdbName;
    std::shared_ptr<const Record> record;  // with keepRecord
};

// A PDB path's last component, and that of the first CodeView entry (empty without one).
std::string PdbFileName(const std::string& pdbPath);
std::string PdbFileName(const facts::DebugFacts& debug);

// The engine's request for these options, and the outcome of the report it gave for path.
AnalysisRequest RequestFor(const AnalyseOptions& options);
Outcome OutcomeOf(const std::string& path, FileReport&& report, const AnalyseOptions& options);

// Touches no shared state: safe to call from any number of threads at once.
Outcome AnalysePath(const std::string& path, const AnalyseOptions& options);
// The same for a file's bytes already in memory; name stands for its path.
Outcome AnalyseBuffer(std::span<const std::uint8_t> bytes, const std::string& name, const AnalyseOptions& options);

}  // namespace tessaly::cli
