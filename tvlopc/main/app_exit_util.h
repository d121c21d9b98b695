#pragma once
// The one orderly way out: everything that must reach the disk or be released goes first,
// then the main window is destroyed, which ends the process.
#include "utils/app_exit_hook.h"

#include <QString>
#include <qcoro/qcorotask.h>

class ExitSteps {
public:
    virtual ~ExitSteps() = default;
    virtual QCoro::Task<void> flushPendingSaves();
    virtual QCoro::Task<void> releaseWritingLock();  // only when the editor is open
    virtual QCoro::Task<void> stopSounds();
    virtual QCoro::Task<void> unregisterHotKeys();
    virtual QCoro::Task<void> flushLogs();
    virtual void destroy();
};

class AppExitUtil {
public:
    static constexpr const char* unsyncedCloseText = AppExitHook::unsyncedCloseText;

    // Runs every step in order; a failing step is logged and the exit goes on, so a broken
    // service never traps the writer in a window that cannot be closed.
    static QCoro::Task<void> destroyWindow();
    static QCoro::Task<void> destroyWindow(ExitSteps& steps);
};
