#include "pages/memo/utils/memo_date_group_util.h"

#include "platform/clock/clock.h"

#include <QDateTime>

qint64 MemoDateGroupUtil::dayCount(qint64 epochMs, qint64 nowMs) {
    const QDateTime then = QDateTime::fromMSecsSinceEpoch(epochMs);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    const QDateTime thenMidnight = then.date().startOfDay();
    const QDateTime nowMidnight = now.date().startOfDay();
    // Truncated toward zero: a 23-hour span across a clock change counts as no day.
    return thenMidnight.msecsTo(nowMidnight) / 86'400'000;
}

QString MemoDateGroupUtil::listTimeLabel(qint64 epochMs) {
    if (epochMs < 1) {
        return QStringLiteral("未知时间");
    }
    const qint64 nowMs = Clock::instance().nowMs();
    const qint64 days = dayCount(epochMs, nowMs);
    const QDateTime then = QDateTime::fromMSecsSinceEpoch(epochMs);
    if (days < 1) {
        return then.toString(QStringLiteral("HH:mm"));
    }
    if (days == 1) {
        return QStringLiteral("昨天");
    }
    if (days <= 7) {
        static const char* const names[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
        return QString::fromUtf8(names[then.date().dayOfWeek() - 1]);
    }
    const QDate date = then.date();
    if (date.year() == QDateTime::fromMSecsSinceEpoch(nowMs).date().year()) {
        return QStringLiteral("%1月%2日").arg(date.month()).arg(date.day());
    }
    return QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day());
}
