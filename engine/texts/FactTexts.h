// The words the window shows for the facts' fixed keys and sentences, in one table: statuses
// ("the file ended early while it was read"), reasons, verdicts, anomaly ids and their evidence,
// mitigation names, import behaviours, load-configuration states. The facts themselves (and the
// CLI's JSON and CSV) keep their English keys; only what a person reads is put into Chinese.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::texts {

enum class FactText {
    Status,      // a reader's status, a signer's reason, a digest's missing reason
    Verdict,     // a signature verdict key
    Anomaly,     // an anomaly id: what the rule looks for
    Evidence,    // an anomaly's or the packed heuristic's evidence
    Mitigation,  // a mitigation's name
    Behaviour,   // an import group's behaviour
    LoadConfig,  // the load configuration's status
    DataType,    // DetectDataType's words that are not a format name
};

// The Chinese for a key, or for a sentence by a row whose {} stand for values read from the file
// (offsets, names): those values go into the Chinese as they are. Empty when no row holds: the
// caller then shows the text as it was read.
std::optional<std::string> ChineseFactText(FactText kind, std::string_view english);

// A key's words (no {} rows), as a lasting C string; null when no row has the key.
const char* FactKeyText(FactText kind, std::string_view key);

// The same as ChineseFactText, falling back to the English.
std::string FactTextOr(FactText kind, std::string_view english);

}  // namespace tessaly::texts
