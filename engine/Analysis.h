// One analysis run's execute step, and the texts its finish step shows.
#pragma once

#include <optional>
#include <string>

#include "PeHeader.h"

namespace tessaly {

struct AnalysisResult {
    bool found = false;
    std::optional<ImageKind> kind;
    std::optional<PeHeaderSummary> header;
    std::string surfaceText;
    std::string signatureText;
    std::string entryText;
    std::string offsetText;
};

// The worker's step: reads the file named by path and builds a fresh result.
AnalysisResult OBThread1Execute(const std::string& path);

// Steps of the execute step that the single-read path shares: the texts of a file that is not
// a PE image, from its real-extension text; and the kind that ends a PE image's surface text.
void SetNotPeTexts(AnalysisResult& result, const std::string& realExtension);
void AppendKindSuffix(AnalysisResult& result, ImageKind kind);

// The six texts the main window shows for a result; the window and the CLI both use this.
struct DisplayTexts {
    std::string fileName;      // Edt_Filename
    std::string fileSize;      // Edt_Filesize
    std::string surfaceScan;   // Edt_Nor
    std::string specificInfo;  // Edt_Jt
    std::string entryPoint;    // Edt_Enter
    std::string fileOffset;    // Edt_Py
};
DisplayTexts ComposeDisplayTexts(const AnalysisResult& result, const std::string& path);
// The same with the file's size already known (-1: no file), for callers that have it.
DisplayTexts ComposeDisplayTexts(const AnalysisResult& result, const std::string& path, std::int64_t sizeInBytes);

// Everything after the last '\', ':' or '/'.
std::string FileNamePart(const std::string& path);
// Size in whole KB (truncated) followed by " KB"; a missing file shows "0 KB".
std::string FileSizeText(const std::string& path);
std::string SizeTextForBytes(std::int64_t bytes);

// Fixed texts of a run.
inline constexpr const char* kNotPeText = "非有效的PE文件";
inline constexpr const char* kRealExtensionPrefix = "真实扩展名:";
inline constexpr const char* kEcodeText = "易语言";
inline constexpr const char* kNoInfoText = "无信息";
inline constexpr const char* kUnknownText = "未知";

}  // namespace tessaly
