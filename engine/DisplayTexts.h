// Every rule that turns a file's report into the six texts the window shows (and the CLI
// prints): the fixed rules, 扩展识别's, and the best user-signature's. The window and the CLI both
// call ComposeDisplayTexts, so the two cannot disagree.
#pragma once

#include <cstdint>
#include <string>

#include "Analysis.h"

namespace tessaly {

struct DisplayTexts {
    std::string fileName;      // 文件名: the path after its last separator
    std::string fileSize;      // 文件大小: whole KB
    std::string surfaceScan;   // 表层扫描
    std::string specificInfo;  // 具体信息: the signature name or "无信息"
    std::string entryPoint;    // 入口点
    std::string fileOffset;    // 文件偏移
};

struct DisplayOptions {
    // 扩展识别: for a PE image, 具体信息 becomes the identification's summary when the entry-point
    // table matched nothing, then the best user signature when that is still "无信息"; 表层扫描
    // becomes the first compiler's name with the kind suffix when a compiler was found.
    bool extendedIdentification = false;
};

DisplayTexts ComposeDisplayTexts(const FileReport& report, const std::string& path, const DisplayOptions& options = {});

// One line for 具体信息 with 扩展识别 on, e.g. "UPX 3.96 / MSVC 19.29 / Microsoft 链接器": packers,
// protectors, installers and bundlers first (what the analyst looks for), the compiler, the linker last;
// empty when nothing was found.
std::string IdentificationSummary(const Identification& id);

// The window's word for a finding's type (编译器, 链接器 ...), which the CLI's text form prints too.
const char* FindingTypeLabel(FindingType type);

// Everything after the last '\', ':' or '/'.
std::string FileNamePart(const std::string& path);
// Size in whole KB (truncated) followed by " KB"; no file (-1) shows "0 KB".
std::string SizeTextForBytes(std::int64_t bytes);

}  // namespace tessaly
