// tessaly-cli: the window's six texts (and optionally header values, sections, exports) for
// many files, as text, JSON lines or CSV. Machine output goes to stdout only.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Analysis.h"
#include "BoundedRead.h"
#include "DllTool.h"
#include "HexText.h"
#include "PeHeader.h"

namespace fs = std::filesystem;
using namespace tessaly;

namespace {

enum class Format { Text, Json, Csv };

struct Options {
    Format format = Format::Text;
    bool header = false;
    bool sections = false;
    bool exports = false;
    bool recursive = false;
    std::vector<std::string> paths;
};

struct Record {
    std::string path;
    std::string kind;  // exe, dll, not_pe, missing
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
    "  -r, --recursive every regular file below a directory, in sorted path order;\n"
    "                  symbolic links are not followed\n"
    "  -h, --help      this text\n"
    "\n"
    "JSON keys: path, kind (exe, dll, not_pe, missing), file_name, file_size, surface_scan,\n"
    "specific_info, entry_point, file_offset; header, sections, exports, exports_error\n"
    "with the options above. Names read from files are 8-bit text shown as Latin-1.\n"
    "\n"
    "Exit status: 0 when every path was analysed, 1 when any was missing or unreadable\n"
    "(each reported on stderr), 2 for a usage error.\n";

bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
        if (extra == 9 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) {
            if (extra != 0) return false;
        }
        for (std::size_t k = 1; k <= extra; ++k)
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Paths are bytes: valid UTF-8 stays as it is, anything else is read as Latin-1.
std::string displayPath(const std::string& s) { return validUtf8(s) ? s : Latin1ToUtf8(s); }

std::string jsonString(const std::string& utf8) {
    std::string out = "\"";
    for (const char ch : utf8) {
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
    return out + "\"";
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

Record analyse(const std::string& path, const Options& options, bool& failed) {
    Record rec;
    rec.path = path;
    const AnalysisResult result = OBThread1Execute(path);
    rec.texts = ComposeDisplayTexts(result, path);
    if (!result.found) {
        rec.kind = "missing";
        std::cerr << "tessaly-cli: " << path << ": no such regular file\n";
        failed = true;
        return rec;
    }
    if (!InspectedFile::open(path)) {
        std::cerr << "tessaly-cli: " << path << ": cannot be read\n";
        failed = true;
    }
    const ImageKind kind = result.kind.value_or(ImageKind::NotPe);
    rec.kind = kind == ImageKind::NotPe ? "not_pe" : KindText(kind);
    if (options.header && result.header) rec.header = result.header;
    if (options.sections) rec.sections = ReadSectionTable(path).rows;
    if (options.exports && kind != ImageKind::NotPe) {
        rec.exports.emplace();
        try {
            ListDLLExports(path, [&](const std::string& name, std::int32_t ordinal, std::uint32_t address) {
                rec.exports->push_back({ordinal, address, name});
                return true;
            });
        } catch (const std::exception& e) {
            rec.exportsError = e.what();
        }
    }
    return rec;
}

void writeText(const Record& r, std::string& out) {
    const DisplayTexts& t = r.texts;
    out += "文件名: " + t.fileName + "\n文件大小: " + t.fileSize + "\n表层扫描: " + t.surfaceScan +
           "\n具体信息: " + t.specificInfo + "\n入口点: " + t.entryPoint + "\n文件偏移: " + t.fileOffset + "\n";
    if (r.header) {
        out += "PE头部:\n";
        for (const auto& f : r.header->fields()) out += std::string("  ") + f.dialogField + ": " + f.text + "\n";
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
}

void writeJson(const Record& r, std::string& out) {
    const DisplayTexts& t = r.texts;
    out += "{\"path\":" + jsonString(displayPath(r.path)) + ",\"kind\":" + jsonString(r.kind) +
           ",\"file_name\":" + jsonString(displayPath(t.fileName)) + ",\"file_size\":" + jsonString(t.fileSize) +
           ",\"surface_scan\":" + jsonString(t.surfaceScan) + ",\"specific_info\":" + jsonString(t.specificInfo) +
           ",\"entry_point\":" + jsonString(t.entryPoint) + ",\"file_offset\":" + jsonString(t.fileOffset);
    if (r.header) {
        out += ",\"header\":{";
        bool first = true;
        for (const auto& f : r.header->fields()) {
            out += (first ? "" : ",") + jsonString(f.dialogField) + ":" + jsonString(f.text);
            first = false;
        }
        out += "}";
    }
    if (r.sections) {
        out += ",\"sections\":[";
        for (std::size_t i = 0; i < r.sections->size(); ++i) {
            const auto& s = (*r.sections)[i];
            out += (i ? ",[" : "[") + jsonString(Latin1ToUtf8(s.name));
            for (const auto& h : s.hexTexts()) out += "," + jsonString(h);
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
    out += "}\n";
}

void writeCsv(const Record& r, std::string& out) {
    const DisplayTexts& t = r.texts;
    const std::string fields[] = {displayPath(r.path), r.kind, displayPath(t.fileName), t.fileSize,
                                  t.surfaceScan, t.specificInfo, t.entryPoint, t.fileOffset};
    for (std::size_t i = 0; i < std::size(fields); ++i) out += (i ? "," : "") + csvField(fields[i]);
    out += "\n";
}

class Emitter {
public:
    explicit Emitter(Format format) : format_(format) {
        if (format_ == Format::Csv)
            std::fputs("path,kind,file_name,file_size,surface_scan,specific_info,entry_point,file_offset\n", stdout);
    }
    void emit(const Record& r, bool flush) {
        std::string out;
        if (format_ == Format::Text && count_ > 0) out += "\n";
        switch (format_) {
            case Format::Text: writeText(r, out); break;
            case Format::Json: writeJson(r, out); break;
            case Format::Csv: writeCsv(r, out); break;
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        if (flush) std::fflush(stdout);
        ++count_;
    }

private:
    Format format_;
    std::size_t count_ = 0;
};

// Regular files below dir in sorted path order; links are not followed.
std::vector<std::string> walk(const std::string& dir, bool& failed) {
    std::vector<std::string> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec) {
        std::cerr << "tessaly-cli: " << dir << ": " << ec.message() << "\n";
        failed = true;
        return files;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            std::cerr << "tessaly-cli: " << dir << ": " << ec.message() << "\n";
            failed = true;
            ec.clear();
            continue;
        }
        std::error_code sec;
        if (it->is_regular_file(sec) && !it->is_symlink(sec)) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

int usageError(const std::string& message) {
    std::cerr << "tessaly-cli: " << message << "\nTry 'tessaly-cli --help'.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
            options.paths.push_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--format" || arg.rfind("--format=", 0) == 0) {
            std::string value;
            if (arg == "--format") {
                if (++i >= argc) return usageError("--format needs a value");
                value = argv[i];
            } else {
                value = arg.substr(9);
            }
            if (value == "text") options.format = Format::Text;
            else if (value == "json") options.format = Format::Json;
            else if (value == "csv") options.format = Format::Csv;
            else return usageError("unknown format '" + value + "'");
        } else if (arg == "--header") {
            options.header = true;
        } else if (arg == "--sections") {
            options.sections = true;
        } else if (arg == "--exports") {
            options.exports = true;
        } else if (arg == "-r" || arg == "--recursive") {
            options.recursive = true;
        } else {
            return usageError("unknown option '" + arg + "'");
        }
    }
    if (options.paths.empty()) return usageError("no path given");

    bool failed = false;
    Emitter emitter(options.format);
    for (const std::string& path : options.paths) {
        if (path == "-") {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) continue;
                emitter.emit(analyse(line, options, failed), true);
            }
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            if (!options.recursive) {
                std::cerr << "tessaly-cli: " << path << ": is a directory (use -r)\n";
                failed = true;
                continue;
            }
            for (const std::string& file : walk(path, failed)) emitter.emit(analyse(file, options, failed), false);
            continue;
        }
        emitter.emit(analyse(path, options, failed), false);
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}
