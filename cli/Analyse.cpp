#include "Analyse.h"

#include "texts/DisplayTexts.h"

namespace tessaly::cli {

namespace {

bool isImage(FileKind kind) { return kind == FileKind::Dll || kind == FileKind::Exe; }

}  // namespace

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
    if (options.facts.any() && kind != FileKind::Missing) {
        rec.factsRequest = options.facts;
        rec.facts = report.facts ? std::move(*report.facts) : facts::Facts{};
    }

    Outcome outcome;
    if (kind == FileKind::Missing) {
        outcome.error = "tessaly-cli: " + path + ": no such regular file\n";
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
    }
    outcome.kind = rec.kind;
    AppendRecord(rec, options.format, outcome.output);
    return outcome;
}

Outcome AnalysePath(const std::string& path, const AnalyseOptions& options) {
    return OutcomeOf(path, tessaly::AnalysePath(path, RequestFor(options), ReadMode::OpenOnce), options);
}

Outcome AnalyseBuffer(std::span<const std::uint8_t> bytes, const std::string& name, const AnalyseOptions& options) {
    return OutcomeOf(name, AnalyseFile(MemorySource(ByteView(bytes)), RequestFor(options), name), options);
}

}  // namespace tessaly::cli
