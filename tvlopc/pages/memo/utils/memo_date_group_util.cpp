/*
 * Turns epoch milliseconds into labels by comparing local calendar dates rather than elapsed
 * hours. Both label functions answer times below 1 first, take the present from Clock, and then
 * test the nearest range before the wider ones, so each later branch relies on the earlier ones
 * having failed.
 */
#include "pages/memo/utils/memo_date_group_util.h"

#include "platform/clock/clock.h"

#include <QDateTime>

qint64 MemoDateGroupUtil::dayCount(qint64 epochMs, qint64 nowMs) {
    // 23:50 yesterday against 00:10 today gives 1, although only 20 minutes lie between them.
    return QDateTime::fromMSecsSinceEpoch(epochMs).date().daysTo(QDateTime::fromMSecsSinceEpoch(nowMs).date());
}

QString MemoDateGroupUtil::label(qint64 epochMs) {
    if (epochMs < 1) {
        return QStringLiteral("未知日期");
    }
    return labelOfDate(QDateTime::fromMSecsSinceEpoch(epochMs).date(),
                       QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs()).date());
}

QString MemoDateGroupUtil::labelOfDate(const QDate& date, const QDate& today) {
    const qint64 days = date.daysTo(today);
    if (days < 1) {
        return QStringLiteral("今天");
    }
    if (days == 1) {
        return QStringLiteral("昨天");
    }
    if (days <= 7) {
        return QStringLiteral("过去7天");
    }
    if (days <= 30) {
        return QStringLiteral("过去30天");
    }
    // Reached from 31 days back on. In March, a note from early February is "2月", while one from
    // last December also carries its year, so equal months of two years never share a label.
    if (date.year() == today.year()) {
        return QStringLiteral("%1月").arg(date.month());
    }
    return QStringLiteral("%1年%2月").arg(date.year()).arg(date.month());
}

QString MemoDateGroupUtil::listTimeLabel(qint64 epochMs) {
    if (epochMs < 1) {
        return QStringLiteral("未知时间");
    }
    // One reading serves both the day count and the year test, so the two agree even when midnight
    // passes meanwhile.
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
        // Qt numbers weekdays from 1 for Monday to 7 for Sunday, hence the minus 1. A note exactly
        // 7 days old shows today's own weekday name.
        return QString::fromUtf8(names[then.date().dayOfWeek() - 1]);
    }
    const QDate date = then.date();
    if (date.year() == QDateTime::fromMSecsSinceEpoch(nowMs).date().year()) {
        return QStringLiteral("%1月%2日").arg(date.month()).arg(date.day());
    }
    return QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day());
}
