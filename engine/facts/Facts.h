// Triage facts read from a parsed PE image: imports, version resource and manifest, debug
// directory, Authenticode signature, file hashes and entropy. Each reader is a pure function of
// the image; hostile structures end a listing with what was read and a status text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "identify/PeFacts.h"

namespace tessaly::facts {

using identify::PeFacts;

// --- imports ---
struct ImportedFunction {
    std::string name;                     // empty when imported by ordinal only
    std::optional<std::uint16_t> ordinal;  // set when imported by ordinal
    std::uint16_t hint = 0;
};
struct ImportedDll {
    std::string name;  // as the file spells it
    bool delayLoad = false;
    std::vector<ImportedFunction> functions;
};
struct ImportFacts {
    std::vector<ImportedDll> dlls;  // ordinary imports first, then delay-load ones
    std::string imphash;            // empty when there is no import directory
    std::string status;             // empty when the tables were read to their end
};
ImportFacts ReadImports(const PeFacts& pe);
// The import hash of a listing, normalised as pefile's get_imphash() does (see Imports.cpp).
std::string ImportHash(const std::vector<ImportedDll>& dlls);

// --- version resource and manifest ---
struct VersionStrings {
    std::string language;  // the StringTable's key: language and code page, 8 hex digits
    std::vector<std::pair<std::string, std::string>> pairs;  // UTF-8 (WTF-8 for lone surrogates)
};
struct ResourceFacts {
    std::string fileVersion;     // "a.b.c.d" from VS_FIXEDFILEINFO; empty without one
    std::string productVersion;
    std::vector<VersionStrings> strings;
    std::string executionLevel;  // the manifest's requestedExecutionLevel, empty without one
    std::string status;
};
ResourceFacts ReadResources(const PeFacts& pe);
// One VS_VERSIONINFO block, adding its string tables to out (and its fixed versions when out
// has none yet); ReadResources calls it for each language's version resource.
void ParseVersionInfo(ByteView block, ResourceFacts& out);

// --- debug directory ---
struct DebugEntry {
    std::uint32_t type = 0;
    std::string typeName;  // "CODEVIEW", "POGO", "REPRO", ... or "TYPE<n>"
    std::uint32_t timestamp = 0;
    std::uint32_t size = 0;
    // CodeView only:
    std::string codeViewFormat;  // "RSDS" or "NB10"
    std::string pdbPath;         // bytes as stored
    std::string guid;            // RSDS: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; NB10: 8 hex digits
    std::uint32_t age = 0;
};
struct DebugFacts {
    std::vector<DebugEntry> entries;
    std::string status;
};
DebugFacts ReadDebugInfo(const PeFacts& pe);

// --- Authenticode ---
struct SignerFacts {
    std::string subject, issuer, serial;  // serial in hex
    std::string digestAlgorithm;          // of the signed file digest: "sha256", ...
    std::string signingTime;              // UTC, ISO 8601; empty without a timestamp
    std::string timeSource;               // "countersignature", "rfc3161" or empty
    std::string signedDigest;             // hex, as the signature states it
    std::string fileDigest;               // hex, computed over the file with the same algorithm
    bool digestMatches = false;
    std::vector<SignerFacts> nested;  // signatures nested in this one's unsigned attributes
    std::string error;                // why this signature could not be read
};
struct SignatureFacts {
    bool present = false;              // a certificate table is named by the header
    std::vector<SignerFacts> signatures;  // one per PKCS#7 certificate entry
    std::string status;
};
SignatureFacts ReadSignature(const PeFacts& pe);

// --- hashes ---
struct HashFacts {
    std::string md5, sha1, sha256;  // of the whole file, lower-case hex
    std::string richHash;           // MD5 of the decoded Rich header, empty without one
    std::string status;
};
HashFacts ReadHashes(const PeFacts& pe);

// --- entropy ---
struct SectionEntropy {
    std::string name;
    std::uint32_t rawSize = 0;
    double entropy = 0;  // bits per byte over the raw data the file holds
    bool executable = false;
};
struct EntropyFacts {
    std::vector<SectionEntropy> sections;
    std::optional<double> overlay;  // entropy of the bytes behind the last section, if any
    std::uint64_t overlayOffset = 0, overlaySize = 0;
    bool packed = false;
    std::string evidence;  // why packed: always starts "heuristic:"
};
EntropyFacts ReadEntropy(const PeFacts& pe);
double ShannonEntropy(ByteView bytes);
// The same over [offset, offset + count) of the file, read in chunks.
double ShannonEntropyAt(const PeFacts& pe, std::uint64_t offset, std::uint64_t count);

// --- exploit mitigations (engine/judge/Mitigations.cpp) ---
// Named and defined as winchecksec names them; null where a mitigation does not apply to the
// image (high_entropy_va on PE32, safe_seh off x86) or was not judged (authenticode).
struct Mitigation {
    const char* name;  // snake case: "dynamic_base", "aslr", ...
    std::optional<bool> value;
};
struct MitigationFacts {
    std::vector<Mitigation> list;  // always the same names in the same order
    std::string loadConfig;        // the load configuration's status: "absent", "read", "short", ...
};

// --- anomalies (engine/judge/Anomalies.cpp) ---
struct Anomaly {
    std::string id;        // one of the rule table's ids
    std::string evidence;  // what in the file shows it; file bytes appear as Latin-1 bytes
};
// Imported functions that belong to one behaviour of the import-group table.
struct ImportGroup {
    std::string behaviour;  // "injection", "anti_debugging", "networking", "crypto", "persistence"
    std::vector<std::string> functions;
};
struct AnomalyFacts {
    std::vector<Anomaly> anomalies;      // in rule-table order
    std::vector<ImportGroup> importGroups;  // groups with at least one imported function
    bool checksumJudged = false;         // the whole file was read, so checksum_mismatch was judged
};

// --- every resource (engine/judge/ResourceEntries.cpp) ---
struct ResourceEntry {
    std::string type;   // the standard name of a type id ("ICON", "VERSION", ...), else its id or name
    std::optional<std::uint32_t> id;  // the entry's id, or
    std::string name;                 // its name (WTF-8)
    std::uint32_t language = 0;
    std::uint32_t size = 0;
    std::optional<std::uint64_t> fileOffset;  // where its data starts, when the file holds it
    std::string dataType;                     // DetectDataType of its bytes
    std::optional<double> entropy;            // when the file is read whole anyway
};
struct ResourceEntryFacts {
    std::vector<ResourceEntry> entries;
    std::string status;
};

// --- similarity hashes (engine/judge/Similarity.cpp), from one pass over the file ---
struct SectionDigests {
    std::string name;
    std::string md5, sha256;  // of the raw data the file holds
};
struct SimilarityFacts {
    std::string ssdeep;                // "blocksize:digest:digest"
    std::optional<std::string> tlsh;   // "T1" + 70 hex digits
    std::string tlshReason;            // why tlsh is null
    std::vector<SectionDigests> sections;
    std::optional<std::string> overlaySha256;  // of the bytes behind the last section
    std::string overlayType;                   // DetectDataType of them: "PE", "ZIP", ...
    std::optional<std::string> iconSha256;     // the main icon group's largest image
    std::string status;
};

// --- all of them ---
struct FactsRequest {
    bool imports = false, resources = false, debugInfo = false, signature = false, hashes = false, entropy = false;
    // Opt-in beyond --facts: asked for by name only.
    bool mitigations = false, anomalies = false, similarity = false, resourceEntries = false;
    static FactsRequest All() { return {true, true, true, true, true, true}; }
    bool any() const { return imports || resources || debugInfo || signature || hashes || entropy || mitigations || anomalies || similarity ||
                                 resourceEntries; }
    // Whether some reader asked for reads every byte, so whole-file rules cost nothing more.
    bool readsWholeFile() const { return hashes || entropy || similarity; }
};
struct Facts {
    std::optional<ImportFacts> imports;
    std::optional<ResourceFacts> resources;
    std::optional<DebugFacts> debugInfo;
    std::optional<SignatureFacts> signature;
    std::optional<HashFacts> hashes;
    std::optional<EntropyFacts> entropy;
    std::optional<MitigationFacts> mitigations;
    std::optional<AnomalyFacts> anomalies;
    std::optional<SimilarityFacts> similarity;
    std::optional<ResourceEntryFacts> resourceEntries;
};
// The readers asked for, each present in the answer exactly when requested.
Facts ReadFacts(const PeFacts& pe, const FactsRequest& request);

// Whether this build has OpenSSL (hashes and signatures read "unavailable" without it).
bool HaveCrypto();

}  // namespace tessaly::facts
