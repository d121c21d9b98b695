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
    static constexpr const char* saveFailedText = "有内容未能保存，窗口暂不关闭，以免丢失。请检查磁盘空间和文件权限后再关闭。";
    static constexpr const char* stepFailedText = "退出前的准备未能完成，窗口暂不关闭。请稍后再关闭。";

    // Runs every step in order. Only leaving the writing lock may fail and let the exit go on:
    // any other failure is logged, shown, and passed to the caller with the window left open,
    // so that what could not be saved is still there to save.
    static QCoro::Task<void> destroyWindow();
    static QCoro::Task<void> destroyWindow(ExitSteps& steps);

    static constexpr const char* failureAlertTag = "appExitFailed";

private:
    static void showFailure(const QString& text, const QString& reason);
};
