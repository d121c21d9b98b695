#pragma once
// The app lock's stored state (off, six-digit code, pattern) as start-up reads it.
#include <qcoro/qcorotask.h>

enum class AppLockType { none = 0, digit = 1, gesture = 2 };

class AppLockUtil {
public:
    static constexpr const char* typeKey = "appLockType";
    static AppLockType type();
    static bool isEnabled() { return type() != AppLockType::none; }
    // Switches the lock off: removes its type and both stored sequences.
    static QCoro::Task<void> clear();
};
