// The per-file record and its three output forms (text, JSON lines, CSV).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Analysis.h"
#include "DisplayTexts.h"
#include "identify/Identify.h"
#include "pe/PeHeader.h"

namespace tessaly::cli {

enum class Format { Text, Json, Csv };

// The facts' JSON layout (format_version): 2 renamed rich_hash to rich_pe_header_hash, wrote
// times as ISO 8601 and every key asked for, null when the file gives nothing.
inline constexpr int kFactsFormatVersion = 2;

struct Record {
    std::string path;
    std::string kind;  // KindKey of the file's kind
    DisplayTexts texts;
    std::optional<PeHeaderSummary> header;
    std::optional<std::vector<SectionRow>> sections;
    std::optional<std::vector<ExportRow>> exports;
    std::string exportsError;
    // With --identify: the findings and the overlay (present for every record then).
    std::optional<Identification> identification;

    // --userdb and --yara: present only when asked for.
    std::optional<UserDbFindings> userdb;
    std::optional<YaraFindings> yara;

    // The triage facts asked for (present for every file that is there).
    std::optional<facts::Facts> facts;
    facts::FactsRequest factsRequest;
    std::optional<std::int64_t> size;  // the file's size in bytes, when there is a file
    bool csvRaw = false;  // CSV cells as read, not neutralised against formulas
};

// The kind's name in every output form and the summary: exe, dll, not_pe, missing, unreadable.
const char* KindKey(FileKind kind);

// For writers of the JSON record's values other than the text (the Python module's dicts): the
// six texts with their keys, in the record's order, and whether a text is a path's bytes (shown
// as DisplayPath); a header field's key; and the keys from format_version on, each behind a comma,
// as the JSON line has them (nothing when no facts are asked for).
struct RecordText {
    const char* key;
    const std::string& text;
    bool pathBytes;
};
std::array<RecordText, 6> RecordTexts(const Record& record);
const char* HeaderJsonKey(std::string_view field);
void AppendFactsJsonTail(const Record& record, std::string& out);

// One record as its format writes it; for text without the blank line that separates files.
void AppendRecord(const Record& record, Format format, std::string& out);
const char* CsvHeaderLine();
// The header line with the columns of --identify, --userdb and --yara behind the usual ones,
// each only when asked for.
std::string CsvHeaderLine(bool identification, bool userdb, bool yara, const facts::FactsRequest& facts = {});

// Paths are bytes: valid UTF-8 stays as it is, anything else is read as Latin-1.
std::string DisplayPath(const std::string& path);

// A JSON string (quoted, controls escaped) and a CSV field (quoted when it must be), as every
// record's own keys and columns are written.
std::string JsonString(const std::string& utf8);
// JsonString appended in place, for long listings that would otherwise build a string per row.
void AppendJsonString(std::string& out, std::string_view utf8);
std::string CsvField(const std::string& text);
// The same, a cell starting with =, + , -, @, TAB or CR first given a leading ' (OWASP's advice
// against formula injection) unless raw.
std::string CsvCell(const std::string& text, bool raw);

}  // namespace tessaly::cli
