// The views and the exit that the floors below the widgets reach through hooks: the HUD's
// toast and loading views, the alert box, the update dialog and the orderly exit. They are
// bound as soon as the application object exists, in the program and in every executable
// that links the library alike, so that nothing shows before its view is known.
#include "entity/app/version_upgrade_entity.h"
#include "main/app_exit_util.h"
#include "services/upgrade/upgrade_util.h"
#include "utils/alert_util.h"
#include "utils/app_exit_hook.h"
#include "utils/hud_util.h"
#include "widget/app_hud.h"
#include "widget/custom_alert_dialog.h"
#include "widget/update_version_dialog.h"

#include <QCoreApplication>

namespace {
void bindLowerFloorHooks() {
    HUDUtil::setViews([](const QString& message) -> QWidget* { return new AppHudToast(message); },
                      [](const QString& message) -> QWidget* { return new AppHudLoading(message); });
    AlertUtil::setPresenter([](const AlertRequest& request) { CustomAlertDialog(request).show(); });
    UpgradeUtil::updateDialog() = [](const VersionUpgradeEntity& reply) { UpdateVersionDialog(reply).show(); };
    AppExitHook::bind([] { return AppExitUtil::destroyWindow(); });
}
}  // namespace

Q_COREAPP_STARTUP_FUNCTION(bindLowerFloorHooks)
