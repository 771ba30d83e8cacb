#include "Analyse.h"

#include "BatchAnalysis.h"
#include "DllTool.h"

namespace tessaly::cli {

namespace {

void listExports(Record& rec, const ByteView* whole, const std::string& path) {
    rec.exports.emplace();
    const ExportCallback collect = [&](const std::string& name, std::int32_t ordinal, std::uint32_t address) {
        rec.exports->push_back({ordinal, address, name});
        return true;
    };
    try {
        // A file that cannot be mapped takes the per-operation road, which names the reason.
        if (whole) ListExportsIn(*whole, collect);
        else ListDLLExports(path, collect);
    } catch (const DLLToolsError& e) {
        rec.exportsError = e.what();
    } catch (const ExportListError& e) {
        rec.exportsError = e.what();
    }
}

bool isImage(FileKind kind) { return kind == FileKind::Dll || kind == FileKind::Exe; }

}  // namespace

Outcome AnalysePath(const std::string& path, const AnalyseOptions& options) {
    Record rec;
    rec.path = path;
    WholeFileVisitor visit;
    if (options.sections || options.exports) {
        visit = [&](const ByteView* whole, const AnalysisResult& result) {
            if (options.sections) rec.sections = whole ? ReadSectionTableIn(*whole).rows : ReadSectionTable(path).rows;
            if (options.exports && isImage(KindOf(result))) listExports(rec, whole, path);
        };
    }
    const SingleReadAnalysis analysis = AnalyseFileOnce(path, visit);
    const AnalysisResult& result = analysis.result;
    rec.texts = analysis.texts;
    const FileKind kind = KindOf(result);
    rec.kind = KindKey(kind);

    Outcome outcome;
    if (kind == FileKind::Missing) {
        outcome.error = "tessaly-cli: " + path + ": no such regular file\n";
        outcome.failed = true;
    } else {
        if (!analysis.opened) {
            outcome.error = "tessaly-cli: " + path + ": cannot be read\n";
            outcome.failed = true;
            if (options.sections) rec.sections.emplace();
        }
        if (isImage(kind)) outcome.signature = rec.texts.specificInfo;
        if (options.header && result.header) rec.header = result.header;
    }
    outcome.kind = rec.kind;
    AppendRecord(rec, options.format, outcome.output);
    return outcome;
}

}  // namespace tessaly::cli
