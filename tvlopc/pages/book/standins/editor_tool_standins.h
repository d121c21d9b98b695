#pragma once
// The editor tools whose subsystems are not built yet: the reference panel and smart
// correction. Each is registered by the editor page like the real controller and tells the
// writer that its tool is unavailable.
#include <QObject>
#include <QString>

class EditorReferenceLogic : public QObject {
    Q_OBJECT
public:
    void onClose() {}
};

class TextSmartCorrectionLogic : public QObject {
    Q_OBJECT
public:
    void onClose() { _closed = true; }
    void switchTextSmartCorrectionPanel();
    // Nothing to hide yet; the smart-correction sidebar panel closes when it is open.
    void closeTextSmartCorrectionPanel();
    int closeCount() const { return _closeCount; }

private:
    bool _closed = false;
    int _closeCount = 0;
};

namespace EditorToolText {
inline constexpr const char* correctionUnavailable = "智能纠错暂不可用";
inline constexpr const char* sensitiveUnavailable = "敏感词设置暂不可用";
inline constexpr const char* randomNameUnavailable = "随机取名暂不可用";
inline constexpr const char* historyUnavailable = "章节历史暂不可用";
} // namespace EditorToolText
