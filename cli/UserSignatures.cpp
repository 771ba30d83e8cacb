#include "UserSignatures.h"

#include <cstdio>

#include "ByteSource.h"
#include "HexText.h"
#include "Output.h"

namespace tessaly::cli {

namespace {

// Each worker thread keeps one scanner for the rules of the run.
yara::Scanner& threadScanner(const std::shared_ptr<const yara::Rules>& rules) {
    thread_local std::unique_ptr<yara::Scanner> scanner;
    if (!scanner || scanner->rules() != rules.get()) scanner = std::make_unique<yara::Scanner>(rules);
    return *scanner;
}

}  // namespace

const char* const kUserSignatureUsage =
    "Your own signatures (applied in the same single read of each file):\n"
    "  --userdb FILE   a PEiD-format signature file ([Name], signature = 55 8B EC ?? 5?,\n"
    "                  ep_only = true|false); may be given several times, entries keep\n"
    "                  the order of the files. ep_only = true entries match at the entry\n"
    "                  point's file offset (the rule of 具体信息). ep_only = false entries\n"
    "                  match there too, and anywhere in the first 4 KiB of the raw data of\n"
    "                  the section holding the entry point: unpacking stubs and their\n"
    "                  marker bytes sit at a section's start, and one page per file keeps\n"
    "                  the scan of many files cheap. Reported: every matching entry in\n"
    "                  database order, and the best one, the entry with the most known\n"
    "                  digits (the first of equals). Malformed entries are named on\n"
    "                  stderr (file:line) and skipped; a file that cannot be read is a\n"
    "                  usage error.\n"
    "  --yara RULES    YARA rules, source or compiled (yarac), compiled once; external\n"
    "                  string variables: filename (the name part of the path), filepath\n"
    "                  (the path as given), extension (the name's last dot and what follows,\n"
    "                  lower-cased, e.g. \".exe\"; empty without one). Rules that do not\n"
    "                  compile are named on stderr (file:line: message), exit status 2.\n"
    "  --yara-timeout S  seconds a file may take in the YARA scan (default 10, 1 to 3600);\n"
    "                  a file that takes longer is reported with yara_error \"timeout\"\n"
    "  JSON adds \"userdb\": {\"best\": NAME or null, \"matches\": [NAME...]} and \"yara\":\n"
    "  [{\"rule\": NAME, \"tags\": [...]}...] (and \"yara_error\" when the scan failed); CSV adds\n"
    "  the columns userdb (the best name) and yara (rule names, or error:REASON); text adds\n"
    "  the lines 用户签名 and YARA.\n";

std::optional<std::string> SetUserSignatureOption(UserSignatureOptions& options, std::string_view name,
                                                  const std::string& value) {
    if (name == "userdb") {
        options.userdbFiles.push_back(value);
    } else if (name == "yara") {
        if (options.yaraRules) return "--yara may be given once";
        options.yaraRules = value;
    } else if (name == "yara-timeout") {
        if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(value) < 1 || std::stoi(value) > 3600)
            return "--yara-timeout needs a number of seconds from 1 to 3600, not '" + value + "'";
        options.yaraTimeoutSeconds = std::stoi(value);
    } else {
        return "unknown option '--" + std::string(name) + "'";
    }
    return std::nullopt;
}

std::shared_ptr<const UserSignatures> LoadUserSignatures(const UserSignatureOptions& options,
                                                         std::optional<LoadFailure>& failure) {
    auto loaded = std::make_shared<UserSignatures>();
    loaded->yaraTimeoutSeconds = options.yaraTimeoutSeconds;
    if (!options.userdbFiles.empty()) {
        std::vector<userdb::Entry> entries;
        for (const std::string& file : options.userdbFiles) {
            const auto text = ReadWholeFile(file);
            if (!text) {
                failure = LoadFailure{"--userdb: cannot read '" + DisplayPath(file) + "'"};
                return nullptr;
            }
            userdb::ParseResult parsed = userdb::ParseDatabase(*text, DisplayPath(file));
            for (const auto& d : parsed.diagnostics)
                std::fprintf(stderr, "tessaly-cli: %s\n", userdb::FormatDiagnostic(d).c_str());
            for (auto& e : parsed.entries) entries.push_back(std::move(e));
        }
        loaded->userdb = std::make_shared<const userdb::Matcher>(std::move(entries));
    }
    if (options.yaraRules) {
        try {
            loaded->yara = yara::Rules::load(*options.yaraRules);
        } catch (const yara::RulesError& e) {
            for (const auto& m : e.messages()) std::fprintf(stderr, "tessaly-cli: %s\n", DisplayPath(m).c_str());
            failure = LoadFailure{"--yara: the rules in '" + DisplayPath(*options.yaraRules) + "' cannot be used"};
            return nullptr;
        }
    }
    return loaded;
}

void SetEmptyUserSignatureFindings(const UserSignatures& signatures, Record& record) {
    if (signatures.userdb) record.userdb.emplace();
    if (signatures.yara) record.yara.emplace();
}

void ApplyUserDb(const UserSignatures& signatures, const userdb::ReadAt& read, Record& record) {
    if (!signatures.userdb) return;
    record.userdb.emplace();
    const userdb::Matches m = signatures.userdb->scanFile(read);
    const auto& entries = signatures.userdb->entries();
    for (const std::size_t i : m.entries) record.userdb->matches.push_back(entries[i].name);
    if (m.best) record.userdb->best = entries[*m.best].name;
}

void ApplyYara(const UserSignatures& signatures, const ByteView* whole, const std::string& path, Record& record) {
    if (!signatures.yara) return;
    record.yara.emplace();
    // Only an empty file cannot be mapped and still be read whole; any other would be scanned short.
    if (!whole && RegularFileSize(path).value_or(1) != 0) {
        record.yara->error = "cannot be read";
        return;
    }
    const yara::ScanOutcome outcome = threadScanner(signatures.yara)
                                          .scan(whole ? *whole : ByteView(), yara::ExternalsFor(path),
                                                signatures.yaraTimeoutSeconds);
    for (const auto& m : outcome.matches) record.yara->rules.push_back({m.rule, m.tags});
    record.yara->error = outcome.error;
}

}  // namespace tessaly::cli
