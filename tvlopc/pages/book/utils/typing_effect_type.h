#pragma once
// The typing effects in stored order: the stored index is the position in this list.
#include <QString>
#include <QStringList>

enum class TypingEffectType {
    off,
    confetti,
    inkRipple,
    starlight,
    bubbles,
    glyphEcho,
    aurora,
    pixelPulse,
    brushSweep,
    clockwork,
    lightning
};

namespace TypingEffectTypes {
inline constexpr int count = 11;
// Indices outside 0..10 mean off.
inline TypingEffectType fromIndex(qint64 index) {
    return index >= 0 && index < count ? static_cast<TypingEffectType>(index) : TypingEffectType::off;
}
inline int index(TypingEffectType type) {
    return static_cast<int>(type);
}
// How long one effect plays; off keeps a length too, though it never plays.
inline int animationMs(TypingEffectType type) {
    static constexpr int lengths[count] = {300, 560, 460, 460, 600, 460, 560, 340, 400, 380, 280};
    return lengths[index(type)];
}
inline QStringList displayNames() {
    return {"关闭特效", "彩纸纷飞", "墨韵涟漪", "星河流光", "心愿气泡", "字影回声",
            "极光帷幕", "像素跃动", "笔锋掠影", "机械刻度", "闪电裂隙"};
}
} // namespace TypingEffectTypes
