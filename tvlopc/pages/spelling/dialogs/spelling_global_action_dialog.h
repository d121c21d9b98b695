#pragma once
// The quick actions of the floating room entry ("拼字快捷操作", overlay
// "spellingGlobalActionDialog"): enter the room while the live room is closed, see the ranking
// while the race runs, send a quick message.
#include <QString>
#include <QWidget>
#include <functional>

class MouseHover;

class SpellingGlobalActionDialog {
public:
    static inline const QString tag = QStringLiteral("spellingGlobalActionDialog");
    static constexpr int maxWidth = 320;

    // Opens the dialog while the joined room is active on this device (one at a time);
    // otherwise the entry is brought up to date instead.
    static void show();
    static void dismiss();

    // One row: 50 high, the icon in #0099FF, the label, a chevron; a click runs the action.
    static MouseHover* _actionItemWidget(const QString& icon, std::function<void()> action,
                                         const QString& label);
};
