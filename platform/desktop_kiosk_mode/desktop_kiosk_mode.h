#pragma once
// The locked full screen of the writing lock, as the application asks for it. The facade
// hands each call to a replaceable platform object; the window layer that carries out the
// lock installs its own. Until one is installed, a call fails: the window is never taken
// for locked when nothing locked it.
#include <QVariant>
#include <memory>
#include <qcoro/qcorotask.h>

class DesktopKioskModePlatform {
public:
    virtual ~DesktopKioskModePlatform() = default;
    // The answer of the side that locks: true when done, false while a change is under way.
    // May throw with the reason.
    virtual QCoro::Task<QVariant> enableKioskMode();
    virtual QCoro::Task<QVariant> disableKioskMode();
};

class DesktopKioskMode {
public:
    // Complete once the window is locked or restored; an answer of false (a change still
    // under way) fails the call, as does an error.
    static QCoro::Task<void> enableKioskMode();
    static QCoro::Task<void> disableKioskMode();
    static void setPlatform(std::unique_ptr<DesktopKioskModePlatform> platform);
};
