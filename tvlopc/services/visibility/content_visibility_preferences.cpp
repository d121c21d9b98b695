// The per-account switches that show hidden books and memo notes, and the change notice the
// lists reload on.
#include "data/account/account.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/hive/hive_util.h"

QString ContentVisibilityPreferences::key(bool memo) {
    const Account& account = Account::instance();
    const qint64 userId = account.isLogin() ? account.userId() : 0;
    return QStringLiteral("contentVisibility.%1.%2").arg(userId).arg(memo ? QStringLiteral("memo") : QStringLiteral("books"));
}

QCoro::Task<void> ContentVisibilityPreferences::setShowHidden(bool value, bool memo) {
    const QString stored = key(memo);
    const HiveUtil hive;
    QCoro::Task<void> write = hive.setBool(stored, value);
    co_await write;
    notify();
}

void ContentVisibilityPreferences::notify(bool displayChanged) {
    eventBus().fire(ContentVisibilityChangedEvent(displayChanged));
}
