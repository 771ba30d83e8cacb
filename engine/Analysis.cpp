#include "Analysis.h"

#include "pe/DllTool.h"
#include "texts/LeadingBytes.h"
#include "texts/Signatures.h"
#include "texts/StubScan.h"
#include "yara/YaraScan.h"
#include "pe/PeImage.h"
#include "judge/Judge.h"

namespace tessaly {

namespace {

bool isImage(FileKind kind) { return kind == FileKind::Dll || kind == FileKind::Exe; }

FileKind kindOf(ImageKind kind) {
    switch (kind) {
        case ImageKind::Dll: return FileKind::Dll;
        case ImageKind::Exe: return FileKind::Exe;
        case ImageKind::NotPe: break;
    }
    return FileKind::NotPe;
}

void setNotPeTexts(AnalysisResult& r, const std::string& realExtension) {
    r.surfaceText = kNotPeText;
    r.signatureText = kRealExtensionPrefix + realExtension;
}

// The six-text steps in their order over the parsed image: the kind check (leading bytes for a
// file that is no PE image), the .ecode test, the entry point, the entry window's signature,
// the surface scan, the kind suffix. A region the source cannot read ends them with what was
// found so far, except the entry window, whose loss only empties the signature.
AnalysisResult sixTextSteps(const ByteSource& source, const pe::PeImage& image) {
    AnalysisResult r;
    r.found = true;
    r.kind = image.check.kind;
    if (!image.isImage()) {
        // A file that cannot be read gives the empty key, as one too short for it does.
        const auto leading = source.tryRead(0, kLeadingKeyBytes);
        setNotPeTexts(r, RealExtensionForKey(leading ? LeadingKeyFromBytes(leading->span()) : std::string()));
        return r;
    }
    r.header = image.check.header;
    if (!image.entry) return r;
    if (image.check.hasEcodeSection) r.surfaceText = kEcodeText;
    r.entryText = image.entry->location.entryText;
    r.offsetText = image.entry->location.offsetText;
    if (const auto window = source.tryRead(image.entry->windowOffset, kSignatureWindowSize))
        r.signatureText = std::string(ScanSignatureWindow(window->span()));
    if (r.surfaceText.empty()) r.surfaceText = SurfaceScanHeader(image.dosHeader->span());
    r.surfaceText += std::string("  (") + KindText(image.check.kind) + ")";
    return r;
}

ExportListing listExports(const ByteSource& source) {
    ExportListing listing;
    try {
        ListExportsIn(source, [&](const std::string& name, std::int32_t ordinal, std::uint32_t address) {
            listing.rows.push_back({ordinal, address, name});
            return true;
        });
    } catch (const ExportListError& e) {
        listing.error = e.what();
    }
    return listing;
}

// Each thread keeps one scanner for the rules it was last given.
yara::Scanner& threadScanner(const std::shared_ptr<const yara::Rules>& rules) {
    thread_local std::unique_ptr<yara::Scanner> scanner;
    if (!scanner || scanner->rules() != rules.get()) scanner = std::make_unique<yara::Scanner>(rules);
    return *scanner;
}

YaraFindings scanYara(const UserSignatures& set, const ByteSource& source, const std::string& path) {
    YaraFindings findings;
    const auto fail = [&](const std::string& file, std::string error) {
        if (findings.error.empty()) findings.error = error;
        findings.failures.push_back({file, std::move(error)});
    };
    const ByteView* whole = source.whole();
    for (const LoadedRules& r : set.yara) {
        // Only an empty file cannot be mapped and still be read whole; any other would be scanned short.
        if (!whole && source.size() != 0) {
            fail(r.file, "cannot be read");
            continue;
        }
        const yara::ScanOutcome outcome =
            threadScanner(r.rules).scan(whole ? *whole : ByteView(), yara::ExternalsFor(path), set.yaraTimeoutSeconds);
        for (const auto& m : outcome.matches) findings.rules.push_back({m.rule, m.tags, r.file});
        if (!outcome.error.empty()) fail(r.file, outcome.error);
    }
    return findings;
}

UserDbFindings scanUserDb(const userdb::Matcher& matcher, const ByteSource& source, const pe::PeImage& image) {
    UserDbFindings findings;
    const auto target = userdb::ScanTargetOf(image);
    if (!target) return findings;
    const userdb::Matches m = matcher.scanAt(source, *target);
    for (const std::size_t i : m.entries) findings.matches.push_back(matcher.entries()[i].name);
    if (m.best) findings.best = matcher.entries()[*m.best].name;
    return findings;
}

// The triage readers over the image's loader view; a file without one only has its hashes and
// its entropy curve.
facts::Facts readFacts(const ByteSource& source, const pe::PeImage& image, const facts::FactsRequest& request) {
    if (image.isImage() && image.loader) return judge::ReadAll(*image.loader, request);
    facts::FactsRequest whole;
    whole.hashes = request.hashes;
    whole.digests = request.digests;
    whole.entropyCurvePoints = request.entropyCurvePoints;
    whole.observer = request.observer;
    if (!whole.any()) return {};
    pe::LoaderView bare;
    bare.source = &source;
    bare.fileSize = source.size();
    bare.directories.resize(16);
    facts::Facts out = judge::ReadAll(bare, whole);
    out.compileTime.reset();  // a file without an image has no header time
    return out;
}

// The parts a request asks for, present and empty until a step fills them.
FileReport emptyReport(const AnalysisRequest& request) {
    FileReport report;
    if (request.identify) report.identification.emplace();
    if (request.signatures && request.signatures->userdb) report.userdb.emplace();
    if (request.signatures && !request.signatures->yara.empty()) report.yara.emplace();
    return report;
}

}  // namespace

FileReport AnalyseFile(const ByteSource& source, const AnalysisRequest& request, const std::string& path) {
    FileReport report = emptyReport(request);
    report.size = static_cast<std::int64_t>(source.size());
    const UserSignatures* signatures = request.signatures;
    const pe::PeImage image = pe::ParsePeImage(source, request.identify || request.facts.any(), request.sections);
    report.result = sixTextSteps(source, image);
    report.kind = image.dosHeader ? kindOf(image.check.kind) : FileKind::Unreadable;

    if (report.kind == FileKind::Unreadable) {
        if (request.sections) report.sections.emplace();
        if (report.yara) {
            report.yara->error = "cannot be read";
            for (const LoadedRules& r : signatures->yara) report.yara->failures.push_back({r.file, "cannot be read"});
        }
        return report;
    }
    if (request.sections) report.sections = image.sections;
    if (request.exports && isImage(report.kind)) report.exports = listExports(source);
    if (request.identify && isImage(report.kind) && image.loader)
        report.identification = Identify(*image.loader, request.identifyOptions);
    if (signatures && signatures->userdb) report.userdb = scanUserDb(*signatures->userdb, source, image);
    if (signatures && !signatures->yara.empty()) report.yara = scanYara(*signatures, source, path);
    if (request.facts.any()) report.facts = readFacts(source, image, request.facts);
    return report;
}

FileReport MissingFileReport(const AnalysisRequest& request) { return emptyReport(request); }

FileReport UnreadableFileReport(std::uint64_t size, const AnalysisRequest& request, const std::string& path) {
    // Every read fails.
    struct Unreadable final : ByteSource {
        std::uint64_t bytes;
        explicit Unreadable(std::uint64_t n) : bytes(n) {}
        std::uint64_t size() const override { return bytes; }
        std::optional<ByteView> tryRead(std::uint64_t, std::uint64_t) const override { return std::nullopt; }
    };
    return AnalyseFile(Unreadable(size), request, path);
}

FileReport AnalysePath(const std::string& path, const AnalysisRequest& request, ReadMode mode) {
    if (mode == ReadMode::PerOperation) {
        const auto size = RegularFileSize(path);
        if (!size) return MissingFileReport(request);
        return AnalyseFile(PerOperationSource(path, *size), request, path);
    }
    const auto file = InspectedFile::open(path);
    if (!file) {
        // Either no regular file, or one that is there but cannot be opened.
        const auto size = RegularFileSize(path);
        return size ? UnreadableFileReport(*size, request, path) : MissingFileReport(request);
    }
    return AnalyseFile(OpenFileSource(*file), request, path);
}

}  // namespace tessaly
