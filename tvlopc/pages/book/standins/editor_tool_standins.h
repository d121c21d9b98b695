#pragma once
// Texts of the editor tools whose subsystems are not built yet; the top bar tells the writer
// which tools are unavailable.
namespace EditorToolText {
inline constexpr const char* sensitiveUnavailable = "敏感词设置暂不可用";
} // namespace EditorToolText
