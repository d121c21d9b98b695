#include "utils/app_lock_util.h"

#include "main/shell_settings.h"

AppLockType AppLockUtil::type() {
    qint64 v = ShellSettings::getInt(typeKey);
    return v == 1 ? AppLockType::digit : v == 2 ? AppLockType::gesture : AppLockType::none;
}

QCoro::Task<void> AppLockUtil::clear() {
    co_await ShellSettings::remove(typeKey);
    co_await ShellSettings::remove(QStringLiteral("digitPassword"));
    co_await ShellSettings::remove(QStringLiteral("gesturePassword"));
}
