// The user's signature files applied to one file, for the window: everything is read and
// compiled for the call, so it suits one file at a time on a worker thread (the command line
// compiles once for many files instead).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

struct UserSignatureFindings {
    std::vector<std::string> userdbMatches;  // entry names (8-bit text) in database order
    std::optional<std::string> userdbBest;   // the entry with the most known digits
    std::vector<std::string> yaraRules;      // "rule" or "rule [tag tag]", rules of each file in order
    // Files that could not be read or compiled, malformed entries, failed scans: one line each.
    std::vector<std::string> problems;
};

// Touches no shared state but libyara's, which is safe from any thread.
UserSignatureFindings RunUserSignatures(const std::string& path, const std::vector<std::string>& userdbFiles,
                                        const std::vector<std::string>& yaraFiles);

}  // namespace tessaly
