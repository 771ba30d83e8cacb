#include "Output.h"

#include "FactsOutput.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "io/Wtf8.h"
#include "base/HexText.h"

namespace tessaly::cli {

namespace {

// Engine names to the keys callers of the output rely on, in one place: the kinds here, the
// header values below, the six texts in writeJson's order (and CsvHeaderLine).
constexpr struct {
    FileKind kind;
    const char* key;
} kKindKeys[] = {
    {FileKind::Missing, "missing"}, {FileKind::NotPe, "not_pe"}, {FileKind::Dll, "dll"}, {FileKind::Exe, "exe"},
    {FileKind::Unreadable, "unreadable"},
};

// The six texts: JSON and CSV key, the text form's label, and whether the text is a path's
// bytes (JSON and CSV take those as DisplayPath does).
constexpr struct {
    const char* key;
    const char* label;
    std::string DisplayTexts::*text;
    bool pathBytes;
} kTextKeys[] = {
    {"file_name", "文件名", &DisplayTexts::fileName, true},
    {"file_size", "文件大小", &DisplayTexts::fileSize, false},
    {"surface_scan", "表层扫描", &DisplayTexts::surfaceScan, false},
    {"specific_info", "具体信息", &DisplayTexts::specificInfo, false},
    {"entry_point", "入口点", &DisplayTexts::entryPoint, false},
    {"file_offset", "文件偏移", &DisplayTexts::fileOffset, false},
};

// The keys of the header values in every output form: the detail dialog's control names, which
// callers of the JSON output rely on. Rows in the engine's field order.
constexpr struct {
    std::string_view field;  // PeHeaderSummary::Field::name
    const char* key;
} kHeaderKeys[] = {
    {"AddressOfEntryPoint", "EPEdit"}, {"ImageBase", "IBEdit"},         {"SizeOfImage", "SIEdit"},
    {"BaseOfCode", "BCEdit"},          {"BaseOfData", "BDEdit"},        {"SectionAlignment", "SAEdit"},
    {"FileAlignment", "FAEdit"},       {"Magic", "MagicEdit"},          {"Subsystem", "SubEdit"},
    {"NumberOfSections", "NSEdit"},    {"TimeDateStamp", "TSEdit"},     {"SizeOfHeaders", "SHEdit"},
    {"Characteristics", "CharEdit"},   {"CheckSum", "CSEdit"},          {"SizeOfOptionalHeader", "SOHEdit"},
    {"NumberOfRvaAndSizes", "NRSEdit"},
};

const char* headerKey(std::string_view field) {
    for (const auto& row : kHeaderKeys)
        if (row.field == field) return row.key;
    return "";  // every field has a row: the header test compares all sixteen keys
}

// Bytes that go into a JSON string as they are.
constexpr auto kPlainJsonByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\' && c != 0x7F;
    return plain;
}();

bool plainJsonByte(unsigned char c) { return kPlainJsonByte[c]; }

// A path's exact bytes, two lower-case digits each (Python's bytes.hex()).
std::string lowerHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// Whether eight bytes all go in as they are: none below 0x20, none '"', '\\' or 0x7F (the
// usual zero-byte tests on a word; bytes of 0x80 and above are plain).
bool plainWord(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto zeroIn = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t low = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
    return (low | zeroIn(w ^ (ones * '"')) | zeroIn(w ^ (ones * '\\')) | zeroIn(w ^ (ones * 0x7F))) == 0;
}

// Appended in place: the writers build one record per file, and a string per value would cost
// more than the analysis.
void appendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    for (std::size_t i = 0; i < utf8.size();) {
        // Runs of bytes that need no escape go in whole.
        std::size_t run = i;
        while (run + 8 <= utf8.size() && plainWord(utf8.data() + run)) run += 8;
        while (run < utf8.size() && plainJsonByte(static_cast<unsigned char>(utf8[run]))) ++run;
        out.append(utf8, i, run - i);
        if (run == utf8.size()) break;
        i = run + 1;
        const char ch = utf8[run];
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out += '"';
}

// A path or path-derived text as DisplayPath gives it, without a copy when it is UTF-8 already.
void appendJsonPath(std::string& out, const std::string& path) {
    if (IsUtf8(path)) appendJsonString(out, path);
    else appendJsonString(out, Latin1ToUtf8(path));
}

std::string jsonString(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    appendJsonString(out, utf8);
    return out;
}

std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"') out += '"';
        out.push_back(c);
    }
    return out + "\"";
}

// Spreadsheets run a cell starting with one of these as a formula (OWASP, "CSV Injection").
bool formulaLead(const std::string& s) { return !s.empty() && std::string_view("=+-@\t\r").find(s[0]) != std::string_view::npos; }

std::string csvCell(const std::string& s, bool raw) { return csvField(!raw && formulaLead(s) ? "'" + s : s); }

// Rule names cannot hold blanks or ':', so an error text cannot be taken for one.
std::string yaraRuleList(const YaraFindings& y, const char* separator) {
    if (!y.error.empty()) return "error:" + y.error;
    std::string list;
    for (std::size_t i = 0; i < y.rules.size(); ++i) list += (i ? separator : "") + y.rules[i].rule;
    return list;
}

std::string findingText(const Finding& f) {
    return std::string(FindingTypeName(f.type)) + ":" + f.name + (f.version.empty() ? "" : " " + f.version);
}

// The window's words for what an overlay is (识别详情 shows the same).
const char* overlayKindText(OverlayKind kind) {
    switch (kind) {
        case OverlayKind::AppendedData: return "附加数据";
        case OverlayKind::SymbolTable: return "COFF 符号表";
        case OverlayKind::CertificateTable: return "证书表";
        case OverlayKind::DataAfterCertificate: return "证书后的附加数据";
    }
    return "";
}

void writeText(const Record& r, std::string& out) {
    for (const auto& row : kTextKeys) out += std::string(row.label) + ": " + r.texts.*row.text + "\n";
    if (r.header) {
        out += "PE头部:\n";
        for (const auto& f : r.header->fields()) out += std::string("  ") + headerKey(f.name) + ": " + f.text + "\n";
    }
    if (r.sections) {
        out += "区段:\n";
        for (const auto& s : *r.sections) {
            out += "  " + Latin1ToUtf8(s.name);
            for (const auto& h : s.hexTexts()) out += " " + h;
            out += "\n";
        }
    }
    if (r.exports) {
        out += "输出表:\n";
        for (const auto& e : *r.exports)
            out += "  " + std::to_string(e.ordinal) + " " + Hex8(e.address) + " " + Latin1ToUtf8(e.name) + "\n";
        if (!r.exportsError.empty()) out += "  (" + r.exportsError + ")\n";
    }
    if (r.identification) {
        out += "识别:\n";
        // The window's words for the types; CSV and JSON keep their keys.
        for (const Finding& f : r.identification->findings)
            out += "  " + std::string(FindingTypeLabel(f.type)) + ": " + f.name + (f.version.empty() ? "" : " " + f.version) +
                   " (" + f.evidence + ")\n";
        const auto& overlay = r.identification->overlay;
        out += overlay ? "附加数据: 偏移 " + std::to_string(overlay->offset) + ", 大小 " + std::to_string(overlay->size) + ", " +
                             overlayKindText(overlay->kind) + "\n"
                       : std::string("附加数据: 无\n");
    }
    // A line with nothing to show says so, as 附加数据 does.
    if (r.userdb) out += "用户签名: " + r.userdb->best.value_or("无") + "\n";
    if (r.yara) {
        const std::string rules = yaraRuleList(*r.yara, ", ");
        out += "YARA: " + (rules.empty() ? std::string("无") : rules) + "\n";
    }
    if (r.facts) AppendFactsText(*r.facts, out);
}

void writeJson(const Record& r, std::string& out) {
    out += "{\"path\":";
    appendJsonPath(out, r.path);
    out += ",\"kind\":";
    appendJsonString(out, r.kind);
    for (const auto& row : kTextKeys) {
        const std::string& text = r.texts.*row.text;
        out.append(",\"").append(row.key).append("\":");
        if (row.pathBytes) appendJsonPath(out, text);
        else appendJsonString(out, text);
    }
    if (r.header) {
        out += ",\"header\":{";
        bool first = true;
        for (const auto& f : r.header->fields()) {
            if (!first) out += ',';
            appendJsonString(out, headerKey(f.name));
            out += ':';
            appendJsonString(out, f.text);
            first = false;
        }
        out += "}";
    }
    if (r.sections) {
        out += ",\"sections\":[";
        for (std::size_t i = 0; i < r.sections->size(); ++i) {
            const auto& s = (*r.sections)[i];
            out += i ? ",[" : "[";
            appendJsonString(out, Latin1ToUtf8(s.name));
            for (const auto& h : s.hexTexts()) {
                out += ',';
                appendJsonString(out, h);
            }
            out += "]";
        }
        out += "]";
    }
    if (r.exports) {
        out += ",\"exports\":[";
        for (std::size_t i = 0; i < r.exports->size(); ++i) {
            const auto& e = (*r.exports)[i];
            out += (i ? ",[" : "[") + std::to_string(e.ordinal) + "," + jsonString(Hex8(e.address)) + "," +
                   jsonString(Latin1ToUtf8(e.name)) + "]";
        }
        out += "]";
        if (!r.exportsError.empty()) out += ",\"exports_error\":" + jsonString(r.exportsError);
    }
    if (r.identification) {
        out += ",\"identification\":[";
        const auto& findings = r.identification->findings;
        for (std::size_t i = 0; i < findings.size(); ++i) {
            const Finding& f = findings[i];
            out += std::string(i ? "," : "") + "{\"type\":" + jsonString(FindingTypeName(f.type)) +
                   ",\"name\":" + jsonString(f.name) + ",\"version\":" + jsonString(f.version) +
                   ",\"evidence\":" + jsonString(Latin1ToUtf8(f.evidence)) +
                   ",\"strength\":" + jsonString(StrengthName(f.strength)) + "}";
        }
        const auto& overlay = r.identification->overlay;
        out += "],\"overlay\":" + (overlay ? "{\"offset\":" + std::to_string(overlay->offset) +
                                                 ",\"size\":" + std::to_string(overlay->size) +
                                                 ",\"kind\":" + jsonString(OverlayKindName(overlay->kind)) + "}"
                                           : std::string("null"));
    }
    if (r.userdb) {
        out += ",\"userdb\":{\"best\":" + (r.userdb->best ? jsonString(*r.userdb->best) : "null") +
               ",\"matches\":[";
        for (std::size_t i = 0; i < r.userdb->matches.size(); ++i)
            out.append(i ? "," : "").append(jsonString(r.userdb->matches[i]));
        out += "]}";
    }
    if (r.yara) {
        out += ",\"yara\":[";
        for (std::size_t i = 0; i < r.yara->rules.size(); ++i) {
            const auto& m = r.yara->rules[i];
            out += (i ? ",{\"rule\":" : "{\"rule\":") + jsonString(m.rule) + ",\"tags\":[";
            for (std::size_t t = 0; t < m.tags.size(); ++t) out.append(t ? "," : "").append(jsonString(m.tags[t]));
            out += "]}";
        }
        out += "]";
        if (!r.yara->error.empty()) out += ",\"yara_error\":" + jsonString(r.yara->error);
    }
    AppendFactsJsonTail(r, out);
    out += "}\n";
}

void writeCsv(const Record& r, std::string& out) {
    const auto cell = [&](const std::string& s) { return csvCell(s, r.csvRaw); };
    out.append(cell(DisplayPath(r.path))).append(",").append(cell(r.kind));
    for (const auto& row : kTextKeys) {
        const std::string& text = r.texts.*row.text;
        out.append(",").append(cell(row.pathBytes ? DisplayPath(text) : text));
    }
    if (r.identification) {
        std::string joined;
        for (const Finding& f : r.identification->findings) joined += (joined.empty() ? "" : "; ") + findingText(f);
        out += "," + cell(Latin1ToUtf8(joined));
    }
    if (r.userdb) out.append(",").append(cell(r.userdb->best.value_or("")));
    if (r.yara) out.append(",").append(cell(yaraRuleList(*r.yara, " ")));
    if (r.factsRequest.any()) AppendFactsCsv(r.facts.value_or(facts::Facts{}), r.factsRequest, out, r.csvRaw);
    out += "\n";
}

}  // namespace

std::array<RecordText, 6> RecordTexts(const Record& record) {
    const auto at = [&](std::size_t i) {
        return RecordText{kTextKeys[i].key, record.texts.*kTextKeys[i].text, kTextKeys[i].pathBytes};
    };
    static_assert(std::size(kTextKeys) == 6);
    return {at(0), at(1), at(2), at(3), at(4), at(5)};
}

const char* HeaderJsonKey(std::string_view field) { return headerKey(field); }

void AppendFactsJsonTail(const Record& r, std::string& out) {
    // The facts' keys are a schema of their own (packaging/tessaly-facts.schema.json); its version
    // and the keys programs need beside the window's texts ride along only when they are asked for.
    if (!r.factsRequest.any()) return;
    out += ",\"format_version\":" + std::to_string(kFactsFormatVersion) +
           ",\"size\":" + (r.size ? std::to_string(*r.size) : std::string("null"));
    if (!IsUtf8(r.path)) out += ",\"path_bytes\":" + jsonString(lowerHex(r.path));
    AppendFactsJson(r.facts.value_or(facts::Facts{}), r.factsRequest, out);
}

const char* KindKey(FileKind kind) {
    for (const auto& row : kKindKeys)
        if (row.kind == kind) return row.key;
    return "";
}

// Well-formed UTF-8 only: overlong forms, surrogates and code points past U+10FFFF would make
// the JSON output invalid, so such paths are read as Latin-1 like any other non-UTF-8 bytes.
std::string DisplayPath(const std::string& path) { return IsUtf8(path) ? path : Latin1ToUtf8(path); }

std::string JsonString(const std::string& utf8) { return jsonString(utf8); }
void AppendJsonString(std::string& out, std::string_view utf8) { appendJsonString(out, utf8); }
std::string CsvField(const std::string& text) { return csvField(text); }
std::string CsvCell(const std::string& text, bool raw) { return csvCell(text, raw); }

const char* CsvHeaderLine() {
    static const std::string line = [] {
        std::string keys = "path,kind";
        for (const auto& row : kTextKeys) keys += std::string(",") + row.key;
        return keys + "\n";
    }();
    return line.c_str();
}

std::string CsvHeaderLine(bool identification, bool userdb, bool yara, const facts::FactsRequest& facts) {
    std::string line = CsvHeaderLine();
    line.pop_back();
    if (identification) line += ",identification";
    if (userdb) line += ",userdb";
    if (yara) line += ",yara";
    if (facts.any()) line += FactsCsvHeader(facts);
    return line + "\n";
}

void AppendRecord(const Record& record, Format format, std::string& out) {
    switch (format) {
        case Format::Text: writeText(record, out); break;
        case Format::Json: writeJson(record, out); break;
        case Format::Csv: writeCsv(record, out); break;
    }
}

}  // namespace tessaly::cli
