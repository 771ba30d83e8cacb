// The triage facts (engine/facts) in the three output forms, appended to a record's output:
// JSON members, text lines, CSV columns, each only for the readers that were asked for.
#pragma once

#include <string>

#include "facts/Facts.h"

namespace tessaly::cli {

// ,"compile_time":...,"imports":{...},"resources":{...},... for the readers asked for, each null
// when the file gave nothing for it. Call before the record's closing brace.
void AppendFactsJson(const facts::Facts& facts, const facts::FactsRequest& request, std::string& out);
// The text form's words for a reader's fixed status or error text, and for the packed
// heuristic's evidence; texts it does not know stay as they are.
std::string StatusWords(const std::string& status);
std::string EvidenceWords(const std::string& evidence);
// Lines under the labels 导入, 版本信息, 调试信息, 数字签名, 哈希, 熵.
void AppendFactsText(const facts::Facts& facts, std::string& out);
// The column names behind the usual ones (each starting with ','), for the readers asked for.
std::string FactsCsvHeader(const facts::FactsRequest& request);
// The values of those columns for one record, each starting with ','. A reader that was asked
// for but has no answer writes empty fields.
// Cells are neutralised against formulas unless raw (see CsvCell).
void AppendFactsCsv(const facts::Facts& facts, const facts::FactsRequest& request, std::string& out, bool raw = false);

}  // namespace tessaly::cli
