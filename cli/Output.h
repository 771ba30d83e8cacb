// The per-file record and its three output forms (text, JSON lines, CSV).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Analysis.h"
#include "PeHeader.h"

namespace tessaly::cli {

enum class Format { Text, Json, Csv };

struct Record {
    std::string path;
    std::string kind;  // KindKey of the file's kind
    DisplayTexts texts;
    std::optional<PeHeaderSummary> header;
    std::optional<std::vector<SectionRow>> sections;
    struct ExportRow {
        std::int32_t ordinal;
        std::uint32_t address;
        std::string name;
    };
    std::optional<std::vector<ExportRow>> exports;
    std::string exportsError;
};

// The kind's name in every output form and the summary: exe, dll, not_pe, missing.
const char* KindKey(FileKind kind);

// One record as its format writes it; for text without the blank line that separates files.
void AppendRecord(const Record& record, Format format, std::string& out);
const char* CsvHeaderLine();

// Paths are bytes: valid UTF-8 stays as it is, anything else is read as Latin-1.
std::string DisplayPath(const std::string& path);

}  // namespace tessaly::cli
