#include "Analyse.h"

#include <filesystem>

#include "DisplayTexts.h"

namespace tessaly::cli {

namespace {

bool isImage(FileKind kind) { return kind == FileKind::Dll || kind == FileKind::Exe; }

}  // namespace

std::string PdbFileName(const std::string& pdbPath) {
    // Built on Windows or elsewhere: either separator ends a folder.
    const auto slash = pdbPath.find_last_of("\\/");
    return slash == std::string::npos ? pdbPath : pdbPath.substr(slash + 1);
}

std::string PdbFileName(const facts::DebugFacts& debug) {
    for (const auto& e : debug.entries)
        if (!e.codeViewFormat.empty()) return PdbFileName(e.pdbPath);
    return {};
}

AnalysisRequest RequestFor(const AnalyseOptions& options) {
    AnalysisRequest r;
    r.sections = options.sections;
    r.exports = options.exports;
    r.identify = options.identify != AnalyseOptions::Identify::Off;
    r.identifyOptions.deep = options.deep;
    r.signatures = options.userSignatures.get();
    r.facts = options.facts;
    return r;
}

Outcome OutcomeOf(const std::string& path, FileReport&& report, const AnalyseOptions& options) {
    Record rec;
    rec.path = path;
    const FileKind kind = report.kind;
    rec.kind = KindKey(kind);
    DisplayOptions display;
    display.extendedIdentification = options.identify == AnalyseOptions::Identify::Display;
    rec.texts = ComposeDisplayTexts(report, path, display);
    if (options.header && report.result.header) rec.header = report.result.header;
    rec.sections = std::move(report.sections);
    if (report.exports) {
        rec.exports = std::move(report.exports->rows);
        rec.exportsError = std::move(report.exports->error);
    }
    rec.identification = std::move(report.identification);
    rec.userdb = std::move(report.userdb);
    rec.yara = std::move(report.yara);
    // Every CSV row has the header's columns: a missing file's are empty.
    rec.factsRequest = options.facts;
    if (report.size >= 0 && kind != FileKind::Missing) rec.size = report.size;
    if (options.facts.any() && kind != FileKind::Missing) rec.facts = report.facts ? std::move(*report.facts) : facts::Facts{};
    rec.csvRaw = options.csvRaw;

    Outcome outcome;
    if (kind == FileKind::Missing) {
        // Still a missing file's record; the message says what to do about a directory.
        std::error_code ec;
        const bool directory = std::filesystem::is_directory(path, ec);
        outcome.error = "tessaly-cli: " + path + (directory ? ": is a directory (use -r)\n" : ": no such regular file\n");
        outcome.failed = true;
    } else {
        if (kind == FileKind::Unreadable) {
            outcome.error = "tessaly-cli: " + path + ": cannot be read\n";
            outcome.failed = true;
        }
        if (isImage(kind)) outcome.signature = rec.texts.specificInfo;
        if (rec.identification && isImage(kind)) {
            outcome.identified = true;
            if (const Finding* f = FirstFinding(*rec.identification, FindingType::Compiler)) outcome.compiler = f->name;
            for (const Finding& f : rec.identification->findings)
                if (f.type == FindingType::Installer) outcome.installers.push_back(f.name);
                else if (f.type == FindingType::Packer) outcome.packers.push_back(f.name);
        }
    }
    // A YARA scan that failed is told and the file counts as not fully analysed; its record stands.
    if (rec.yara && !rec.yara->error.empty()) {
        outcome.error += "tessaly-cli: " + path + ": YARA scan failed: " + rec.yara->error + "\n";
        outcome.failed = true;
    }
    // With --signature the summary counts images by their first signer.
    if (rec.facts && rec.facts->signature && isImage(kind)) {
        const auto& signatures = rec.facts->signature->signatures;
        outcome.signer = signatures.empty() ? std::string() : signatures.front().subject;
        outcome.signatureVerdict = facts::SignatureVerdict(*rec.facts->signature);
    }
    if (rec.facts && isImage(kind)) {
        if (rec.facts->anomalies) {
            auto& ids = outcome.anomalies.emplace();
            for (const auto& a : rec.facts->anomalies->anomalies) ids.push_back(a.id);
        }
        if (rec.facts->mitigations) {
            auto& missing = outcome.missingMitigations.emplace();
            for (const auto& m : rec.facts->mitigations->list)
                if (m.value == false) missing.push_back(m.name);
        }
        if (rec.facts->imports) outcome.imphash = rec.facts->imports->imphash;
        if (rec.facts->hashes) outcome.richHash = rec.facts->hashes->richHash;
        if (rec.facts->debugInfo) outcome.pdbName = PdbFileName(*rec.facts->debugInfo);
    }
    outcome.kind = rec.kind;
    if (options.keepRecord) {
        outcome.record = std::make_shared<const Record>(std::move(rec));
        return outcome;
    }
    AppendRecord(rec, options.format, outcome.output);
    if (options.keepJson) {
        outcome.store.emplace();
        if (options.format == Format::Json) outcome.store->json = outcome.output;
        else AppendRecord(rec, Format::Json, outcome.store->json);
        if (!outcome.store->json.empty()) outcome.store->json.pop_back();
    }
    return outcome;
}

Outcome AnalysePath(const std::string& path, const AnalyseOptions& options) {
    return OutcomeOf(path, tessaly::AnalysePath(path, RequestFor(options), ReadMode::OpenOnce), options);
}

Outcome AnalyseBuffer(std::span<const std::uint8_t> bytes, const std::string& name, const AnalyseOptions& options) {
    return OutcomeOf(name, AnalyseFile(MemorySource(ByteView(bytes)), RequestFor(options), name), options);
}

}  // namespace tessaly::cli
