// --userdb, --yara and --yara-timeout: the user's own signature files, loaded once before the
// workers start and applied to each file inside its single read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/BoundedRead.h"
#include "io/ByteSource.h"
#include "userdb/UserDb.h"
#include "Analysis.h"
#include "yara/YaraScan.h"

namespace tessaly::cli {


struct UserSignatureOptions {
    std::vector<std::string> userdbFiles;
    std::optional<std::string> yaraRules;
    int yaraTimeoutSeconds = yara::kDefaultTimeoutSeconds;
    bool yaraTimeoutGiven = false;
    bool any() const { return !userdbFiles.empty() || yaraRules; }
};

// name is the option without its dashes (userdb, yara, yara-timeout). Stores the option's value; the text of a usage error otherwise.
std::optional<std::string> SetUserSignatureOption(UserSignatureOptions& options, std::string_view name,
                                                  const std::string& value);

// Options given without the option they modify; the text of the usage error.
std::optional<std::string> CheckUserSignatureOptions(const UserSignatureOptions& options);

// Reads and compiles the files once (LoadUserSignatures of the engine). Diagnostics for malformed
// userdb entries and YARA compiler warnings go to stderr; a file that cannot be read, a
// database that gives no entry, or YARA rules that do not compile end the program (status 2),
// so the error text is returned for the caller to report.
struct LoadFailure {
    std::string message;  // for the usage-error line; YARA compile errors are already on stderr
};
std::shared_ptr<const UserSignatures> LoadUserSignatures(const UserSignatureOptions& options,
                                                         std::optional<LoadFailure>& failure);

// Lines for --help.
extern const char* const kUserSignatureUsage;

}  // namespace tessaly::cli
