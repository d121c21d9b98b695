#pragma once
// The app-lock row's control in the general settings tab: a check box that shows whether a
// lock is on, the lock's kind, and a dropdown that sets a code or a pattern or switches the
// lock off.
#include <QWidget>
#include <functional>

class MouseHover;

class AppLockControl {
public:
    static constexpr int dropdownWidth = 140;

    // The control; rebuild redraws the tab after a change.
    static MouseHover* build(std::function<void()> rebuild);
    // Installs the control in the general tab's app-lock row.
    static void install();
    // The dropdown's entries: the two kinds, and "关闭应用锁" while a lock is on.
    static QStringList entries();
};
