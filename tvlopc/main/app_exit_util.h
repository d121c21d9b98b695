#pragma once
// The one orderly way out: everything that must reach the disk or be released goes first,
// then the main window is destroyed, which ends the process.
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
    // Asked when the window closes while this device holds unsynchronised changes.
    static constexpr const char* unsyncedCloseText =
        "写作时，已实时在本地保存您所输入的全部内容数据。\n\n但如需实现同一个账号下多端（电脑、手机、平板）同步协作的功能，"
        "还需将此设备的本地数据上传同步到云端，以便于您的其他设备从云端下载接收相关数据。";

    // Runs every step in order; a failing step is logged and the exit goes on, so a broken
    // service never traps the writer in a window that cannot be closed.
    static QCoro::Task<void> destroyWindow();
    static QCoro::Task<void> destroyWindow(ExitSteps& steps);
};
