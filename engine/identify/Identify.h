// Naming the toolchain that built a PE image: compiler, linker, packer, installer and format,
// each with the version the file records and the evidence it rests on. Every detector reads a
// few fixed places of the file (headers, the Rich header, data directories, the start or end
// of named sections, the first bytes of the overlay); IdentifyOptions::deep lets some of them
// scan whole sections instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/ByteView.h"
#include "io/ByteSource.h"
#include "pe/PeImage.h"

namespace tessaly {

// Bundler (a program that carries another program or script) comes last so that the order
// of every other type stays as it was.
enum class FindingType { Compiler, Linker, Packer, Installer, Format, Library, Tool, Language, Bundler };

// "compiler", "linker", "packer", "installer", "format", "library", "tool", "language", "bundler"
const char* FindingTypeName(FindingType t);

// How far a finding can be trusted: a marker is a structure the toolchain always writes (a
// header, a section or export it needs); a hint is a string or layout that could be imitated.
enum class Strength { Marker, Hint };
// "marker", "hint"
const char* StrengthName(Strength s);

struct Finding {
    FindingType type;
    std::string name;
    std::string version;   // empty when the file does not record one
    std::string evidence;  // short, e.g. "Go build ID at the start of .text"
    Strength strength = Strength::Marker;
};

struct RichEntry {
    std::uint16_t productId;
    std::uint16_t build;
    std::uint32_t count;
};

struct RichHeader {
    std::uint32_t key;
    std::vector<RichEntry> entries;
    bool checksumValid;
};

// What the bytes past the last section are: most often not a payload at all.
enum class OverlayKind {
    AppendedData,           // nothing the headers account for
    SymbolTable,            // the COFF symbol and string table the file header points at
    CertificateTable,       // exactly the Authenticode table of the security directory
    DataAfterCertificate,   // the certificate table, then more bytes behind it
};
// "appended data", "symbol table", "certificate table", "appended data after a certificate"
const char* OverlayKindName(OverlayKind kind);

struct Overlay {
    std::uint64_t offset;
    std::uint64_t size;
    OverlayKind kind = OverlayKind::AppendedData;
};

struct Identification {
    std::vector<Finding> findings;   // first Compiler finding = the one that compiled the program's own code
    std::optional<Overlay> overlay;  // data past the last section's raw end, when there is any
    std::optional<RichHeader> rich;  // decoded Rich header, when present
};

struct IdentifyOptions {
    bool deep = false;  // scan whole sections for marker strings instead of their first bytes
};

// Over an image's loader view, parsed once with the rest of it (AnalyseFile's way).
Identification Identify(const pe::LoaderView& image, const IdentifyOptions& options = {});
// The same over any source of a file's bytes; empty for a file that is no PE image.
Identification IdentifySource(const ByteSource& source, const IdentifyOptions& options = {});
// Over a whole file's bytes in memory.
Identification IdentifyImage(const ByteView& file, const IdentifyOptions& options = {});

// --- parts the dialog and the tests use ---
// Name of a Rich header product id ("Utc1900_CPP", "Linker1400" ...); empty when unknown.
std::string RichProductName(std::uint16_t productId);
// The first Finding of that type, or nullptr.
const Finding* FirstFinding(const Identification& id, FindingType type);

}  // namespace tessaly
