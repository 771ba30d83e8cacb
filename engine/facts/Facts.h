// Triage facts read from a parsed PE image: imports, version resource and manifest, debug
// directory, Authenticode signature, file hashes and entropy. Each reader is a pure function of
// the image; hostile structures end a listing with what was read and a status text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "identify/Search.h"
#include "pe/ImportTable.h"

namespace tessaly::facts {


// --- imports ---
// The listing's rows, as pe/ImportTable reads them.
using pe::ImportedDll;
using pe::ImportedFunction;
struct ImportFacts {
    std::vector<ImportedDll> dlls;  // ordinary imports first, then delay-load ones
    std::string imphash;            // empty when there is no import directory
    std::string status;             // empty when the tables were read to their end
};
ImportFacts ReadImports(const pe::LoaderView& pe);
// The import hash of a listing, normalised as pefile's get_imphash() does (see Imports.cpp).
std::string ImportHash(const std::vector<ImportedDll>& dlls);
// The name a well-known DLL (Winsock, OLE Automation) exports at an ordinal, as the import hash
// names it; nullptr when the table does not know it. dll as the file spells it.
const char* OrdinalImportName(std::string_view dll, std::uint16_t ordinal);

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
ResourceFacts ReadResources(const pe::LoaderView& pe);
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
DebugFacts ReadDebugInfo(const pe::LoaderView& pe);
inline constexpr std::uint32_t kDebugTypeRepro = 16;
// Whether the debug directory holds a REPRO entry: the image's time stamps are then a hash of
// its contents, not times.
bool IsReproducibleBuild(const pe::LoaderView& pe);

// --- the file header's TimeDateStamp as a compile time ---
struct CompileTimeFacts {
    std::uint32_t stamp = 0;          // as the header holds it
    std::optional<std::string> time;  // UTC, ISO 8601; empty when the stamp is no time
    std::string reason;               // why not: "zero", "reproducible_build", "delphi_fixed_stamp"
};
// Delphi's linkers wrote this fixed stamp (1992-06-19 22:22:17 UTC) into every image.
inline constexpr std::uint32_t kDelphiFixedStamp = 0x2A425E19u;
CompileTimeFacts ReadCompileTime(const pe::LoaderView& pe);
// Seconds since 1970 as UTC, ISO 8601 ("2024-01-31T12:00:00Z").
std::string IsoTime(std::uint32_t unixSeconds);

// --- Authenticode ---
// One certificate embedded in a signature.
struct CertificateFacts {
    std::string subject, issuer, serial;  // serial in hex
    std::string notBefore, notAfter;      // UTC, ISO 8601
    std::string sha1, sha256;             // thumbprints over the DER, lower-case hex
    bool selfSigned = false;              // names itself as issuer and its own key verifies it
};
// The offline checks of one signature, in the order a verifier makes them. The verdict names the
// first check that failed; no trust store is asked, so "valid" never means "trusted".
inline constexpr const char* kVerdictValid = "valid";
inline constexpr const char* kVerdictFileDigest = "file_digest_mismatch";
inline constexpr const char* kVerdictMessageDigest = "message_digest_mismatch";
inline constexpr const char* kVerdictSignerSignature = "signer_signature_invalid";
inline constexpr const char* kVerdictTimestamp = "timestamp_invalid";
inline constexpr const char* kVerdictUnparsable = "unparsable";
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

    std::string verdict = kVerdictUnparsable;  // one of the kVerdict names
    bool messageDigestMatches = false;   // the signed content's hash == the messageDigest attribute
    bool signerSignatureValid = false;   // over the authenticated attributes, by the signer's key
    std::optional<bool> timestampValid;  // absent without a timestamp
    std::vector<CertificateFacts> certificates;  // as embedded, in the signature's order
    std::optional<bool> signerValidAtSigningTime;  // absent without a signing time or signer certificate
    std::optional<bool> signerSelfSigned;          // absent without the signer's certificate
    // Top-level entries only: bytes inside the certificate entry behind the PKCS#7 data (0-7 are
    // the table's alignment; more is data hidden where the signature does not cover it).
    std::uint64_t bytesAfterPkcs7 = 0;
};
struct SignatureFacts {
    bool present = false;              // a certificate table is named by the header
    std::vector<SignerFacts> signatures;  // one per PKCS#7 certificate entry
    std::string status;
    // The first signature's verdict; empty when the table holds no signature that parses.
    std::string verdict;
    std::uint64_t bytesAfterTable = 0;  // file bytes behind the certificate table's end
    // SHA-256 over the Authenticode ranges, signed or not (an unsigned file zero-padded to eight
    // bytes, as a signer pads it): the digest a SHA-256 signature of this file claims or would claim.
    std::string authentihash;
};
SignatureFacts ReadSignature(const pe::LoaderView& pe);
// What a file's signature comes to, as one key: the first signature's verdict, or
// "certificate_table_unreadable" when the table holds none that parses, or
// "no_embedded_signature" without a table (the file may still be signed in a catalog).
inline constexpr const char* kNoEmbeddedSignature = "no_embedded_signature";
inline constexpr const char* kTableUnreadable = "certificate_table_unreadable";
std::string SignatureVerdict(const SignatureFacts& signature);
// The words the text form and the window show for a verdict key.
const char* VerdictLabel(const std::string& verdict);

// --- hashes ---
struct HashFacts {
    std::string md5, sha1, sha256;  // of the whole file, lower-case hex, where asked for
    // Every digest asked for, in the order asked: {"sha256", hex}.
    std::vector<std::pair<std::string, std::string>> digests;
    std::string richHash;           // MD5 of the decoded Rich header, empty without one
    std::string status;
};
// The digests --hashes picks from, and those it gives without a list.
inline constexpr const char* kDigestNames[] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
inline constexpr const char* kDefaultDigests[] = {"md5", "sha1", "sha256"};
// digests: names from kDigestNames; empty for kDefaultDigests.
HashFacts ReadHashes(const pe::LoaderView& pe, const std::vector<std::string>& digests = {});

// --- entropy ---
struct SectionEntropy {
    std::string name;
    std::uint32_t rawSize = 0;
    double entropy = 0;  // bits per byte over the raw data the file holds
    bool executable = false;
    std::uint32_t virtualSize = 0;
    std::uint32_t characteristics = 0;
    std::uint64_t bytesHeld = 0;  // of rawSize, what the file holds (less when it ends early)
};
struct EntropyFacts {
    std::vector<SectionEntropy> sections;
    std::optional<double> overlay;  // entropy of the bytes behind the last section, if any
    std::uint64_t overlayOffset = 0, overlaySize = 0;
    bool packed = false;
    std::string evidence;  // why packed: always starts "heuristic:"
};
EntropyFacts ReadEntropy(const pe::LoaderView& pe);
double ShannonEntropy(ByteView bytes);
// The same over [offset, offset + count) of the file, read in chunks.
double ShannonEntropyAt(const pe::LoaderView& pe, std::uint64_t offset, std::uint64_t count);
// An executable section's raw data at or above this many bits per byte reads as packed code:
// compiled code sits well below it (typically 5.5-6.8).
inline constexpr double kPackedEntropy = 7.2;
// The entropy along the whole file in about `points` equal windows (each at least 256 bytes, the
// last may be shorter), streamed in one pass: the picture 识别详情 draws.
std::vector<double> EntropyCurve(const ByteSource& source, std::size_t points);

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
struct Facts;
// Each part of the facts as ReadAll finishes it, and how far its one pass over the file has got;
// called on the reading thread.
enum class FactsPart { Imports, Resources, DebugInfo, Signature, Hashes, Entropy, EntropyCurve, Mitigations, Anomalies,
                       Similarity, ResourceEntries };
class FactsObserver {
public:
    virtual ~FactsObserver() = default;
    // facts holds part complete, and the parts finished before it.
    virtual void partRead(const Facts& facts, FactsPart part) = 0;
    // done of total bytes of the whole-file pass read.
    virtual void streamed(std::uint64_t done, std::uint64_t total) = 0;
};
struct FactsRequest {
    bool imports = false, resources = false, debugInfo = false, signature = false, hashes = false, entropy = false;
    // Opt-in beyond --facts: asked for by name only.
    bool mitigations = false, anomalies = false, similarity = false, resourceEntries = false;
    std::vector<std::string> digests;  // --hashes=LIST; empty: kDefaultDigests
    // The entropy along the file in about this many windows (EntropyCurve); none when 0.
    std::size_t entropyCurvePoints = 0;
    FactsObserver* observer = nullptr;  // told of each part as it is read
    // The six readers; the resources' entries come with the version resource.
    static FactsRequest All() {
        FactsRequest r;
        r.imports = r.resources = r.debugInfo = r.signature = r.hashes = r.entropy = r.resourceEntries = true;
        return r;
    }
    bool any() const { return imports || resources || debugInfo || signature || hashes || entropy || mitigations || anomalies || similarity ||
                                 resourceEntries || entropyCurvePoints > 0; }
    // Whether some reader asked for reads every byte, so whole-file rules cost nothing more.
    bool readsWholeFile() const { return hashes || entropy || similarity || entropyCurvePoints > 0; }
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
    std::optional<CompileTimeFacts> compileTime;  // of an image, whenever any reader was asked for
    std::optional<std::vector<double>> entropyCurve;
};
// Whether this build has OpenSSL (hashes and signatures read "unavailable" without it).
bool HaveCrypto();

}  // namespace tessaly::facts
