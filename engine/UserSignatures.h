// Users' own signatures (PEiD-format databases, YARA rules) as one value: read and compiled once
// (yara/UserSignatureSet.h loads it), then shared read-only by every analysis of the window, its
// details dialog, the command line and the Python module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "userdb/UserDb.h"

namespace tessaly {

namespace yara {
class Rules;
}

// What went wrong with one of the user's files while it was read, typed so that each front end
// words it its own way.
struct SignatureProblem {
    enum class Kind {
        Unreadable,       // the file could not be read, or is no regular file
        Directory,        // the name is a directory
        NoEntries,        // a database that gave no entry at all (not a PEiD database, or empty)
        RulesError,       // rules that do not compile or load: one problem per compiler message
        Skipped,          // a malformed database entry, skipped; the rest of the file is used
        MoreDiagnostics,  // count further skipped entries not listed one by one
        Warning,          // a compiler warning; the rules are used
    };
    Kind kind;
    std::string file;
    std::string text;  // one line in English: "file:line: message" or "file: message"
    std::uint64_t count = 0;  // MoreDiagnostics only
    // Whether the file named is left out of the scan.
    bool fileUnused() const {
        return kind == Kind::Unreadable || kind == Kind::Directory || kind == Kind::NoEntries || kind == Kind::RulesError;
    }
};

struct LoadedRules {
    std::string file;
    std::shared_ptr<const yara::Rules> rules;
};

struct UserSignatures {
    // Every entry of the usable databases, in the order of the files; null when none was given
    // or none gave an entry.
    std::shared_ptr<const userdb::Matcher> userdb;
    std::vector<LoadedRules> yara;  // the rule files that loaded, in order
    std::vector<SignatureProblem> problems;
    int yaraTimeoutSeconds = 10;  // per rule file and scanned file

    bool empty() const { return !userdb && yara.empty(); }
    bool anyFileUnused() const {
        for (const SignatureProblem& p : problems)
            if (p.fileUnused()) return true;
        return false;
    }
    // The databases alone, sharing their matcher: the main window's run applies no YARA rules.
    UserSignatures databasesOnly() const {
        UserSignatures only;
        only.userdb = userdb;
        only.yaraTimeoutSeconds = yaraTimeoutSeconds;
        return only;
    }
};

}  // namespace tessaly
