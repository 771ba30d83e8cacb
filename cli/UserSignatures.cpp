#include "UserSignatures.h"

#include <algorithm>
#include <cstdio>

#include "io/ByteSource.h"
#include "base/HexText.h"
#include "Output.h"
#include "yara/UserSignatureSet.h"

namespace tessaly::cli {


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
    "                  digits (the first of equals). Names are shown as the file holds them\n"
    "                  when they are UTF-8 (a byte order mark at the start is skipped),\n"
    "                  else as Latin-1. Malformed entries are named on stderr (file:line,\n"
    "                  at most 20 a file, then how many more) and skipped; a file that\n"
    "                  cannot be read or gives no entry at all is a usage error. A file\n"
    "                  given twice is read once.\n"
    "  --yara RULES    YARA rules, source or compiled (yarac), compiled once; external\n"
    "                  string variables: filename (the name part of the path), filepath\n"
    "                  (the path as given), extension (the name's last dot and what follows,\n"
    "                  lower-cased, e.g. \".exe\"; empty without one). RULES must be a\n"
    "                  regular file: a pipe (/dev/stdin) or device is refused with exit\n"
    "                  status 2, as reading it could wait forever. Rules that do not\n"
    "                  compile are named on stderr (file:line: message), exit status 2;\n"
    "                  compiler warnings are written there too.\n"
    "  --yara-timeout S  seconds a file may take in the YARA scan (default 10, 1 to 3600);\n"
    "                  needs --yara. A file that takes longer is reported with yara_error\n"
    "                  \"timeout\"; a file whose scan failed or timed out is named on\n"
    "                  stderr and counts as not fully analysed (exit status 1).\n"
    "  JSON adds \"userdb\": {\"best\": NAME or null, \"matches\": [NAME...]} and \"yara\":\n"
    "  [{\"rule\": NAME, \"tags\": [...]}...] (and \"yara_error\" when the scan failed); CSV adds\n"
    "  the columns userdb (the best name) and yara (rule names, or error:REASON); text adds\n"
    "  the lines 用户签名 and YARA (无 when nothing matched).\n";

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
        options.yaraTimeoutGiven = true;
    } else {
        return "unknown option '--" + std::string(name) + "'";
    }
    return std::nullopt;
}

std::optional<std::string> CheckUserSignatureOptions(const UserSignatureOptions& options) {
    if (options.yaraTimeoutGiven && !options.yaraRules) return "--yara-timeout needs --yara";
    return std::nullopt;
}

std::shared_ptr<const UserSignatures> LoadUserSignatures(const UserSignatureOptions& options,
                                                         std::optional<LoadFailure>& failure) {
    std::vector<std::string> yaraFiles;
    if (options.yaraRules) yaraFiles.push_back(*options.yaraRules);
    tessaly::UserSignatures loaded = tessaly::LoadUserSignatures(options.userdbFiles, yaraFiles);
    std::vector<std::string> failures;
    for (const SignatureProblem& p : loaded.problems) {
        switch (p.kind) {
            case SignatureProblem::Kind::Unreadable:  // only databases: rules tell their own errors
            case SignatureProblem::Kind::Directory:
                failures.push_back("--userdb: cannot read '" + DisplayPath(p.file) + "'");
                break;
            case SignatureProblem::Kind::NoEntries:
                failures.push_back("--userdb: '" + DisplayPath(p.file) +
                                   "' holds no signature entries (not a PEiD-format database?)");
                break;
            case SignatureProblem::Kind::RulesError:
                std::fprintf(stderr, "tessaly-cli: %s\n", DisplayPath(p.text).c_str());
                if (failures.empty() || failures.back().rfind("--yara:", 0) != 0)
                    failures.push_back("--yara: the rules in '" + DisplayPath(p.file) + "' cannot be used");
                break;
            case SignatureProblem::Kind::Skipped:
            case SignatureProblem::Kind::MoreDiagnostics:
            case SignatureProblem::Kind::Warning:
                std::fprintf(stderr, "tessaly-cli: %s\n", DisplayPath(p.text).c_str());
                break;
        }
    }
    if (!failures.empty()) {
        // The last is the usage error; any before it are named too.
        for (std::size_t i = 0; i + 1 < failures.size(); ++i) std::fprintf(stderr, "tessaly-cli: %s\n", failures[i].c_str());
        failure = LoadFailure{failures.back()};
        return nullptr;
    }
    loaded.yaraTimeoutSeconds = options.yaraTimeoutSeconds;
    if (!options.userdbFiles.empty() && !loaded.userdb)
        loaded.userdb = std::make_shared<const userdb::Matcher>(std::vector<userdb::Entry>());
    return std::make_shared<const tessaly::UserSignatures>(std::move(loaded));
}

}  // namespace tessaly::cli
