/*
 * Forwards each message unchanged to the LogUtil function of the same name.
 */
#include "data/local/db_log.h"

#include "utils/log_util.h"

namespace DbLog {
void d(const QString& message) {
    LogUtil::d(message);
}
void i(const QString& message) {
    LogUtil::i(message);
}
void e(const QString& message) {
    LogUtil::e(message);
}
} // namespace DbLog
