#pragma once
// The local database's log lines pass through here, so that they can move to the logging
// facade in one place.
#include <QString>

namespace DbLog {
void d(const QString& message);
void i(const QString& message);
void e(const QString& message);
} // namespace DbLog
