#include "UserSignatureRun.h"

#include "BoundedRead.h"
#include "ByteSource.h"
#include "YaraScan.h"
#include "userdb/UserDb.h"

namespace tessaly {

UserSignatureFindings RunUserSignatures(const std::string& path, const std::vector<std::string>& userdbFiles,
                                        const std::vector<std::string>& yaraFiles) {
    UserSignatureFindings findings;
    const auto file = InspectedFile::open(path);
    if (!file) {
        findings.problems.push_back(path + ": cannot be read");
        return findings;
    }
    const auto mapped = FileView::map(*file);  // none for an empty file
    const ByteView whole = mapped ? mapped->bytes() : ByteView();

    std::vector<userdb::Entry> entries;
    for (const std::string& db : userdbFiles) {
        const auto text = ReadWholeFile(db);
        if (!text) {
            findings.problems.push_back(db + ": cannot be read");
            continue;
        }
        userdb::ParseResult parsed = userdb::ParseDatabase(*text, db);
        for (const auto& d : parsed.diagnostics) findings.problems.push_back(userdb::FormatDiagnostic(d));
        for (auto& e : parsed.entries) entries.push_back(std::move(e));
    }
    if (!entries.empty()) {
        const userdb::Matcher matcher(std::move(entries));
        const userdb::Matches m = matcher.scanFile(whole);
        for (const std::size_t i : m.entries) findings.userdbMatches.push_back(matcher.entries()[i].name);
        if (m.best) findings.userdbBest = matcher.entries()[*m.best].name;
    }

    for (const std::string& rulesFile : yaraFiles) {
        try {
            yara::Scanner scanner(yara::Rules::load(rulesFile));
            const auto outcome = scanner.scan(whole, yara::ExternalsFor(path), yara::kDefaultTimeoutSeconds);
            if (!outcome.error.empty()) findings.problems.push_back(rulesFile + ": scan failed: " + outcome.error);
            for (const auto& m : outcome.matches) {
                std::string shown = m.rule;
                for (std::size_t t = 0; t < m.tags.size(); ++t) shown += (t ? " " : " [") + m.tags[t];
                findings.yaraRules.push_back(m.tags.empty() ? shown : shown + "]");
            }
        } catch (const yara::RulesError& e) {
            for (const auto& message : e.messages()) findings.problems.push_back(message);
        } catch (const std::exception& e) {
            findings.problems.push_back(rulesFile + ": " + e.what());
        }
    }
    return findings;
}

}  // namespace tessaly
