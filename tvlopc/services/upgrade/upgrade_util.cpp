/*
 * Sends the running version and client type to the server, then turns the answer into an update
 * dialog, a toast or only a log line. checkVersionUpgrade spawns runVersionCheck, whose success
 * callback parses the data and passes it to handleReply. The dialog comes from the hook slot in
 * updateDialog, which has to be bound before a check finishes, because handleReply skips an empty
 * hook.
 */
#include "services/upgrade/upgrade_util.h"

#include "data/http/http.h"
#include "entity/app/version_upgrade_entity.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log/shell_log.h"
#include "utils/package_util.h"

namespace {
void toast(const QString& message) {
    ErrorZone::spawn(HUDUtil::showToast(message));
}
} // namespace

void UpgradeUtil::checkVersionUpgrade(bool isManual) {
    ErrorZone::spawn(runVersionCheck(isManual));
}

QCoro::Task<void> UpgradeUtil::runVersionCheck(bool isManual) {
    HttpRequestArgs args;
    args.queryParameters =
        Json{{"clientType", desktopClientType}, {"appVersion", JsonUtil::s(PackageUtil::runningVersion())}};
    args.success = [isManual](const ResponseEntity& response) {
        // No data is no record: nothing to upgrade to. Data that is not a map throws here; the
        // client then reports it as failed.
        const VersionUpgradeEntity reply =
            response.data.is_null() ? VersionUpgradeEntity() : VersionUpgradeEntity::fromJson(response.data);
        handleReply(reply, isManual);
    };
    // A failed request toasts in automatic checks too; isManual only affects replies that could be
    // read.
    args.fail = [](const ResponseEntity& response) { toast(response.message); };
    const API& api = API::getVersionUpgrade();
    QCoro::Task<ResponseEntity> exchange = Http::request(api, std::move(args));
    co_await exchange;
}

UpgradeUtil::UpdateDialogHook& UpgradeUtil::updateDialog() {
    // The static makes every call return the same slot, so a hook assigned through this reference
    // is the one handleReply finds.
    static UpdateDialogHook hook;
    return hook;
}

void UpgradeUtil::handleReply(const VersionUpgradeEntity& reply, bool isManual) {
    const QString target = reply.trimmedTargetVersion();
    const bool hasUpdate = reply.hasUpdate.value_or(false);
    ShellLog::d(QStringLiteral("targetVersion=%1, localVersion=%2, hasUpdate=%3, updateType=%4")
                    .arg(target, PackageUtil::runningVersion(),
                         hasUpdate ? QStringLiteral("true") : QStringLiteral("false"),
                         reply.updateType ? QString::number(*reply.updateType) : QStringLiteral("null")));
    // An update needs both parts: hasUpdate true with an empty target goes on to the no-update
    // branch below, as does an absent hasUpdate.
    if (hasUpdate && !target.isEmpty()) {
        if (reply.effectiveUpdateType() != 1 || isManual) {
            if (const UpdateDialogHook& show = updateDialog()) {
                show(reply);
            }
        } else {
            ShellLog::i(QStringLiteral("有新版本，但需要手动检查更新"));
        }
        return;
    }
    ShellLog::i(QStringLiteral("无需版本更新"));
    if (!isManual) {
        return;
    }
    // Status 2 replaces the up-to-date text with the server's message; an absent or empty message
    // falls back to the fixed one.
    if (reply.gateStatus.value_or(0) == 2) {
        const QString message = reply.gateMessage.value_or(QString());
        toast(message.isEmpty() ? QStringLiteral("当前版本暂不可用") : message);
    } else {
        toast(QStringLiteral("当前已是最新版本"));
    }
}
