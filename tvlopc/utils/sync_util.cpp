/*
 * Holds the one sync engine behind instance(), made on first use unless install put another in
 * place, and answers sync requests with messages: a login dialog or a toast. The automatic sync
 * interval is kept in the Hive store, not in the engine.
 */
#include "utils/sync_util.h"

#include "data/account/account.h"
#include "main/shell_log.h"
#include "utils/hive_util.h"
#include "utils/hud_util.h"
#include "widget/custom_alert_dialog.h"

namespace {
std::unique_ptr<SyncUtil>& engine() {
    static std::unique_ptr<SyncUtil> e;
    return e;
}
}  // namespace

SyncUtil& SyncUtil::instance() {
    return create();
}

SyncUtil& SyncUtil::create() {
    if (!engine()) {
        engine() = std::make_unique<SyncUtil>();
    }
    return *engine();
}

// Destroys the engine held before, so references that instance() returned earlier must not be used
// afterwards. After a null e the next instance() makes a default engine.
void SyncUtil::install(std::unique_ptr<SyncUtil> e) {
    engine() = std::move(e);
}

QCoro::Task<bool> SyncUtil::refreshExistsDirtyData() {
    co_return false;
}

QCoro::Task<void> SyncUtil::doSync(SyncTriggerSource triggerSource) {
    if (!Account::instance().isLogin()) {
        // Signed out, only a sync the user asked for opens the dialog; other triggers end
        // silently.
        if (triggerSource == SyncTriggerSource::manual) {
            CustomAlertDialog dialog;
            dialog.title = QStringLiteral("单机模式");
            dialog.content = QStringLiteral("您目前尚未登录，无法使用云同步功能，请先登录后再同步");
            dialog.cancelText = QStringLiteral("取消");
            dialog.confirmText = QStringLiteral("登录");
            dialog.onConfirm = [] { HUDUtil::showToast(QStringLiteral("登录功能暂不可用")); };
            dialog.show();
        }
        co_return;
    }
    ShellLog::w(QStringLiteral("云同步暂不可用: 同步服务尚未就绪"));
    co_await HUDUtil::showToast(QStringLiteral("云同步暂不可用"));
}

int SyncUtil::storedAutoSyncDuration() {
    // Reads as 0 until the store is initialized.
    if (!HiveUtil::isInitialized()) {
        return 0;
    }
    // Only an edited store holds another type; it reads as no automatic sync.
    const HiveValue value = HiveUtil().get(QString::fromLatin1(autoSyncDurationKey));
    return value.type() == HiveValue::Type::integer ? static_cast<int>(value.toInt()) : 0;
}

QCoro::Task<void> SyncUtil::setAutoSyncDuration(int minutes) {
    const HiveUtil hive;
    const QString key = QString::fromLatin1(autoSyncDurationKey);
    co_await hive.setInt(key, minutes);
}
