// The user's signature files (PEiD-format databases, YARA rules) read and compiled once into
// the one value (UserSignatures) that any number of scans share. Loading never stops at a bad file: it reports
// every problem, and the caller decides (the command line refuses to run, the window lists
// them and scans with what did load).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UserSignatures.h"

namespace tessaly {

// Past this many diagnostics of one database, one line says how many more there were: a file
// that is not a database at all must not bury the one diagnostic that matters.
constexpr std::size_t kMaxDiagnosticsPerDatabase = 20;

// A file named twice (the same path, or another name of the same file) is read once, so its
// matches are not reported twice.
UserSignatures LoadUserSignatures(const std::vector<std::string>& userdbFiles,
                                    const std::vector<std::string>& yaraFiles);

// What one database or rule file would give, for checking a file as the user adds it: its
// problems; empty when it loads cleanly.
std::vector<SignatureProblem> CheckUserDatabase(const std::string& file);
std::vector<SignatureProblem> CheckYaraRules(const std::string& file);

}  // namespace tessaly
