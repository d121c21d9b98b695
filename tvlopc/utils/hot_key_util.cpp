/*
 * Completes both tasks at once and reports zero registered keys.
 */
#include "utils/hot_key_util.h"

QCoro::Task<void> HotKeyUtil::registerGlobalHotKey() {
    co_return;
}
QCoro::Task<void> HotKeyUtil::unregisterAll() {
    co_return;
}
int HotKeyUtil::registeredCount() {
    return 0;
}
