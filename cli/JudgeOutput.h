// Mitigations and anomalies (engine/judge) in the three output forms, each only when asked for;
// FactsOutput appends them behind the other facts.
#pragma once

#include <string>

#include "facts/Facts.h"

namespace tessaly::cli {

// ,"mitigations":{...},"load_config":{...}; ,"anomalies":[...],"import_groups":{...};
// ,"similarity":{...}.
// Each key asked for is there, null when the file gave nothing for it.
void AppendJudgeJson(const facts::Facts& facts, const facts::FactsRequest& request, std::string& out);
// ,"entries":[...],"entries_status":"..." inside the resources object.
void AppendResourceEntriesJson(const facts::ResourceEntryFacts& entries, std::string& out);
// Lines under 安全特性, 异常, 导入行为 and 相似性.
void AppendJudgeText(const facts::Facts& facts, std::string& out);
// One column per mitigation; anomalies and import_groups as '; '-joined lists.
std::string JudgeCsvHeader(const facts::FactsRequest& request);
void AppendJudgeCsv(const facts::Facts& facts, const facts::FactsRequest& request, std::string& out);

}  // namespace tessaly::cli
