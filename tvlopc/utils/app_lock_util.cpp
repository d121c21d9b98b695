#include "utils/app_lock_util.h"

#include "utils/hive_util.h"

AppLockType AppLockUtil::type() {
    qint64 v = HiveUtil().getInt(typeKey);
    return v == 1 ? AppLockType::digit : v == 2 ? AppLockType::gesture : AppLockType::none;
}

QCoro::Task<void> AppLockUtil::clear() {
    co_await HiveUtil().remove(typeKey);
    co_await HiveUtil().remove(QStringLiteral("digitPassword"));
    co_await HiveUtil().remove(QStringLiteral("gesturePassword"));
}
