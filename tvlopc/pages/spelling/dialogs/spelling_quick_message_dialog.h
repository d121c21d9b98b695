#pragma once
// The quick-message dialog of the joined room (overlay "spellingQuickMessageDialog"). Its
// content comes with the live room; here are its opener's hook and its close.
#include "platform/overlay/overlay_manager.h"

#include <functional>

class SpellingQuickMessageDialog {
public:
    static inline const QString tag = QStringLiteral("spellingQuickMessageDialog");

    // What opens the dialog; nothing until the live room binds it.
    static std::function<void()>& opener() {
        static std::function<void()> open;
        return open;
    }
    static void show() {
        if (opener()) {
            opener()();
        }
    }
    static void dismiss() { OverlayManager::instance().close(tag); }
};
