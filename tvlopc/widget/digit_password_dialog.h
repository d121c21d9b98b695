#pragma once
// The app lock's six-digit code from the keyboard. Set-up mode asks twice and stores the code;
// verification mode checks one entry at a time, five times at most before the application
// ends. The digits are never shown, only a dot per digit typed.
#include <functional>

class OverlayEntry;

class DigitPasswordDialog {
public:
    bool verificationMode = false;
    std::function<void()> onVerified; // after a correct entry, once the dialog has closed
    std::function<void()> onSet;      // after the code was stored, once the dialog has closed

    // Opens the dialog over the current page and returns at once (none without a window).
    OverlayEntry* show() const;
};
