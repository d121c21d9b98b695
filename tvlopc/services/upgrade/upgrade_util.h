#pragma once
// The version check: asks the server whether a newer version exists and shows the update
// dialog, or tells a writer who asked that there is none. The automatic check (shortly after
// the main page starts) offers only updates the server pushes (update type other than 1).
#include <functional>
#include <qcoro/qcorotask.h>

class VersionUpgradeEntity;

class UpgradeUtil {
public:
    static constexpr int desktopClientType = 3;

    // Runs one check in the background; the outcome is the update dialog or a toast.
    static void checkVersionUpgrade(bool isManual = false);
    // The same check, finishing once its outcome is shown.
    static QCoro::Task<void> runVersionCheck(bool isManual);
    // What the check does with a reply it could read.
    static void handleReply(const VersionUpgradeEntity& reply, bool isManual);

    // Shows the update dialog for a reply; the dialog is a widget, bound by the program when
    // the application object is created.
    using UpdateDialogHook = std::function<void(const VersionUpgradeEntity& reply)>;
    static UpdateDialogHook& updateDialog();
};
