#include "yara/UserSignatureSet.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

#include "io/ByteSource.h"
#include "yara/YaraScan.h"

namespace tessaly {

namespace {

using Kind = SignatureProblem::Kind;

// Files already read, by identity where the system gives one, else by the path as given.
class SeenFiles {
public:
    bool firstTime(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_ino != 0) {  // Windows gives no inode number
            const std::pair<std::uint64_t, std::uint64_t> id{static_cast<std::uint64_t>(st.st_dev),
                                                             static_cast<std::uint64_t>(st.st_ino)};
            if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return false;
            ids_.push_back(id);
            return true;
        }
        if (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) return false;
        paths_.push_back(path);
        return true;
    }

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids_;
    std::vector<std::string> paths_;
};

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One database: its entries, or the problems that say why it gave none.
std::vector<userdb::Entry> readDatabase(const std::string& file, std::vector<SignatureProblem>& problems) {
    const auto text = ReadWholeFile(file);
    if (!text) {
        if (isDirectory(file)) problems.push_back({Kind::Directory, file, file + ": is a directory"});
        else problems.push_back({Kind::Unreadable, file, file + ": cannot be read"});
        return {};
    }
    userdb::ParseResult parsed = userdb::ParseDatabase(*text, file);
    if (parsed.entries.empty()) {
        // Every line of an executable is a diagnostic; one line tells what is wrong.
        problems.push_back({Kind::NoEntries, file,
                            file + ": no signature entries (not a PEiD-format database?)"});
        return {};
    }
    const std::size_t shown = std::min(parsed.diagnostics.size(), kMaxDiagnosticsPerDatabase);
    for (std::size_t i = 0; i < shown; ++i)
        problems.push_back({Kind::Skipped, file, userdb::FormatDiagnostic(parsed.diagnostics[i])});
    if (parsed.diagnostics.size() > shown)
        problems.push_back({Kind::MoreDiagnostics, file,
                            file + ": … and " + std::to_string(parsed.diagnostics.size() - shown) + " more",
                            parsed.diagnostics.size() - shown});
    return std::move(parsed.entries);
}

std::shared_ptr<const yara::Rules> readRules(const std::string& file, std::vector<SignatureProblem>& problems) {
    std::vector<std::string> warnings;
    std::shared_ptr<const yara::Rules> rules;
    try {
        rules = yara::Rules::load(file, &warnings);
    } catch (const yara::RulesError& e) {
        for (const std::string& m : e.messages()) problems.push_back({Kind::RulesError, file, m});
    } catch (const std::exception& e) {
        problems.push_back({Kind::RulesError, file, file + ": " + e.what()});
    }
    for (std::string& w : warnings) problems.push_back({Kind::Warning, file, std::move(w)});
    return rules;
}

}  // namespace

UserSignatures LoadUserSignatures(const std::vector<std::string>& userdbFiles,
                                  const std::vector<std::string>& yaraFiles) {
    UserSignatures loaded;
    SeenFiles seenDatabases;
    std::vector<userdb::Entry> entries;
    for (const std::string& file : userdbFiles) {
        if (!seenDatabases.firstTime(file)) continue;
        for (userdb::Entry& e : readDatabase(file, loaded.problems)) entries.push_back(std::move(e));
    }
    if (!entries.empty()) loaded.userdb = std::make_shared<const userdb::Matcher>(std::move(entries));
    SeenFiles seenRules;
    for (const std::string& file : yaraFiles) {
        if (!seenRules.firstTime(file)) continue;
        if (auto rules = readRules(file, loaded.problems)) loaded.yara.push_back({file, std::move(rules)});
    }
    return loaded;
}

std::vector<SignatureProblem> CheckUserDatabase(const std::string& file) {
    std::vector<SignatureProblem> problems;
    readDatabase(file, problems);
    return problems;
}

std::vector<SignatureProblem> CheckYaraRules(const std::string& file) {
    std::vector<SignatureProblem> problems;
    readRules(file, problems);
    return problems;
}

}  // namespace tessaly
