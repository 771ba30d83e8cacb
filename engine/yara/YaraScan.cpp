#include "YaraScan.h"

#include <cstdio>
#include <mutex>

#include <yara.h>

namespace tessaly::yara {

namespace {

// libyara keeps global tables; they are set up once and live until the program ends, as
// scanners on other threads may still be torn down at exit.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (yr_initialize() != ERROR_SUCCESS) throw RulesError({"libyara could not be initialised"});
    });
}

const char* const kExternals[] = {"filename", "filepath", "extension"};

void collectCompilerMessage(int level, const char* file, int line, const YR_RULE*, const char* message, void* user) {
    if (level != YARA_ERROR_LEVEL_ERROR) return;
    auto* messages = static_cast<std::vector<std::string>*>(user);
    messages->push_back(std::string(file ? file : "") + ":" + std::to_string(line) + ": " + message);
}

int collectMatch(YR_SCAN_CONTEXT*, int message, void* data, void* user) {
    if (message == CALLBACK_MSG_RULE_MATCHING) {
        const auto* rule = static_cast<const YR_RULE*>(data);
        RuleMatch match{rule->identifier, {}};
        const char* tag = nullptr;
        yr_rule_tags_foreach(rule, tag) match.tags.emplace_back(tag);
        static_cast<std::vector<RuleMatch>*>(user)->push_back(std::move(match));
    }
    return CALLBACK_CONTINUE;
}

}  // namespace

std::shared_ptr<const Rules> Rules::load(const std::string& path) {
    initialiseOnce();
    YR_RULES* rules = nullptr;
    const int loaded = yr_rules_load(path.c_str(), &rules);
    if (loaded == ERROR_SUCCESS) return std::shared_ptr<const Rules>(new Rules(rules));
    if (loaded == ERROR_COULD_NOT_OPEN_FILE) throw RulesError({path + ": cannot be read"});
    if (loaded == ERROR_UNSUPPORTED_FILE_VERSION)
        throw RulesError({path + ": compiled rules of another YARA version; compile them again or give the source"});
    if (loaded != ERROR_INVALID_FILE) throw RulesError({path + ": libyara error " + std::to_string(loaded)});

    // Not compiled rules: read it as source.
    FILE* source = std::fopen(path.c_str(), "r");
    if (!source) throw RulesError({path + ": cannot be read"});
    YR_COMPILER* compiler = nullptr;
    if (yr_compiler_create(&compiler) != ERROR_SUCCESS) {
        std::fclose(source);
        throw RulesError({path + ": libyara could not create a compiler"});
    }
    std::vector<std::string> messages;
    yr_compiler_set_callback(compiler, collectCompilerMessage, &messages);
    for (const char* name : kExternals) yr_compiler_define_string_variable(compiler, name, "");
    const int errors = yr_compiler_add_file(compiler, source, nullptr, path.c_str());
    std::fclose(source);
    int got = ERROR_SUCCESS;
    if (errors == 0) got = yr_compiler_get_rules(compiler, &rules);
    yr_compiler_destroy(compiler);
    if (errors > 0) {
        if (messages.empty()) messages.push_back(path + ": does not compile");
        throw RulesError(std::move(messages));
    }
    if (got != ERROR_SUCCESS) throw RulesError({path + ": libyara error " + std::to_string(got)});
    return std::shared_ptr<const Rules>(new Rules(rules));
}

Rules::~Rules() { yr_rules_destroy(static_cast<YR_RULES*>(rules_)); }

Scanner::Scanner(std::shared_ptr<const Rules> rules) : rules_(std::move(rules)), scanner_(nullptr) {
    YR_SCANNER* scanner = nullptr;
    if (yr_scanner_create(static_cast<YR_RULES*>(rules_->rules_), &scanner) != ERROR_SUCCESS)
        throw std::runtime_error("libyara could not create a scanner");
    scanner_ = scanner;
}

Scanner::~Scanner() { yr_scanner_destroy(static_cast<YR_SCANNER*>(scanner_)); }

ScanOutcome Scanner::scan(ByteView bytes, const FileExternals& externals, int timeoutSeconds) {
    auto* scanner = static_cast<YR_SCANNER*>(scanner_);
    ScanOutcome outcome;
    // Compiled rules that do not declare a variable refuse it; that is no reason to stop.
    yr_scanner_define_string_variable(scanner, "filename", externals.filename.c_str());
    yr_scanner_define_string_variable(scanner, "filepath", externals.filepath.c_str());
    yr_scanner_define_string_variable(scanner, "extension", externals.extension.c_str());
    yr_scanner_set_callback(scanner, collectMatch, &outcome.matches);
    yr_scanner_set_timeout(scanner, timeoutSeconds);
    static const std::uint8_t kNothing = 0;
    const auto data = bytes.span();
    const int status = yr_scanner_scan_mem(scanner, data.empty() ? &kNothing : data.data(), data.size());
    if (status != ERROR_SUCCESS) {
        outcome.matches.clear();
        outcome.error = status == ERROR_SCAN_TIMEOUT ? "timeout" : "libyara error " + std::to_string(status);
    }
    return outcome;
}

}  // namespace tessaly::yara
