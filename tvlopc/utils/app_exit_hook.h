#pragma once
// The orderly way out, for the floors below the program's composition (a lock dialog, the
// pages): the program binds its exit steps when the application object is created.
#include <functional>
#include <qcoro/qcorotask.h>

class AppExitHook {
public:
    // Asked when the window closes while this device holds unsynchronised changes.
    static constexpr const char* unsyncedCloseText =
        "写作时，已实时在本地保存您所输入的全部内容数据。\n\n但如需实现同一个账号下多端（电脑、手机、平板）同步协作的功能，"
        "还需将此设备的本地数据上传同步到云端，以便于您的其他设备从云端下载接收相关数据。";

    using Exit = std::function<QCoro::Task<void>()>;
    static void bind(Exit exit);
    // Runs the bound exit; nothing when none is bound.
    static QCoro::Task<void> destroyWindow();
};
