#pragma once
// The app lock's pattern, drawn on the connect-the-dots view. Set-up mode takes the pattern
// twice and stores it; verification mode checks each pattern, five times at most before the
// application ends. Feedback comes as toasts only.
#include <functional>

class OverlayEntry;

class GesturePasswordDialog {
public:
    static constexpr int minimumPoints = 5;

    bool verificationMode = false;
    std::function<void()> onVerified; // after a correct pattern, once the dialog has closed
    std::function<void()> onSet;      // after the pattern was stored, once the dialog has closed

    // Opens the dialog over the current page and returns at once (none without a window).
    OverlayEntry* show() const;
};
