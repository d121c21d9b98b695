#pragma once
// The editor tools whose subsystems are not built yet: the reference panel. It is registered
// by the editor page like the real controller; the top bar tells the writer which tools are
// unavailable.
#include <QObject>
#include <QString>

class EditorReferenceLogic : public QObject {
    Q_OBJECT
public:
    void onClose() {}
};

namespace EditorToolText {
inline constexpr const char* sensitiveUnavailable = "敏感词设置暂不可用";
} // namespace EditorToolText
