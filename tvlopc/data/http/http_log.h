#pragma once
// Temporary: forwards to LogUtil once the logging facade is in the tree.
#include <QDebug>
#include <QString>
#if __has_include("utils/log_util.h")
#include "utils/log_util.h"
#define TVLO_HTTP_HAS_LOGUTIL 1
#endif

namespace HttpLog {
#ifdef TVLO_HTTP_HAS_LOGUTIL
inline void d(const QString& m) {
    LogUtil::d(m);
}
inline void w(const QString& m) {
    LogUtil::w(m);
}
inline void e(const QString& m, const QString& stack = QString()) {
    LogUtil::e(m, stack);
}
#else
inline void d(const QString& m) {
    qDebug().noquote() << m;
}
inline void w(const QString& m) {
    qWarning().noquote() << m;
}
inline void e(const QString& m, const QString& stack = QString()) {
    qWarning().noquote() << m << stack;
}
#endif
} // namespace HttpLog
