// The fixed texts of a run, written once. The window, the CLI and the tests compare against
// these bytes exactly.
#pragma once

namespace tessaly {

inline constexpr const char* kNotPeText = "非有效的PE文件";
inline constexpr const char* kRealExtensionPrefix = "真实扩展名:";
inline constexpr const char* kEcodeText = "易语言";
inline constexpr const char* kNoInfoText = "无信息";
// Surface scan with no rule holding, and a leading-bytes key no row matches.
inline constexpr const char* kUnknownText = "未知";
// Joins the extensions of several matching leading-bytes rows.
inline constexpr const char* kExtensionSeparator = "或";
// The section whose presence makes the surface scan answer kEcodeText (ASCII case folded).
inline constexpr const char* kEcodeSectionName = ".ecode";

}  // namespace tessaly
