#include "data/local/db_log.h"

#include <QDebug>

namespace DbLog {
void d(const QString& message) {
    qDebug().noquote() << message;
}
void i(const QString& message) {
    qInfo().noquote() << message;
}
void e(const QString& message) {
    qWarning().noquote() << message;
}
} // namespace DbLog
