/*
 * Turns points log records, exchange orders and time texts into what the views print. Both
 * pointsTimeText and pointsLogMonthKey go through pointsParseTime, and pointsLogDisplayItems
 * builds its headings from the month keys. The functions keep no state and answer missing or
 * unreadable values with a fallback, not an exception.
 */
#include "services/points/points_format.h"

#include <QStringList>

std::optional<QDateTime> pointsParseTime(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        return std::nullopt;
    // Qt reads a designator as UTC or an offset, and a text without one as local time.
    if (dt.timeSpec() != Qt::LocalTime)
        return dt.toLocalTime();
    return dt;
}

QString pointsTimeText(const std::optional<QString>& text, const QString& format) {
    if (!text)
        return QStringLiteral("-");
    const std::optional<QDateTime> dt = pointsParseTime(*text);
    return dt ? dt->toString(format) : *text;
}

QString pointsLogMonthKey(const PointsLogEntity& log) {
    // The month is that of local time: at UTC+8, "2024-01-31T18:00:00Z" is 02:00 on 1 February and
    // belongs under February.
    const std::optional<QDateTime> dt = log.createdAt ? pointsParseTime(*log.createdAt) : std::nullopt;
    return dt ? dt->toString(QStringLiteral("yyyy年MM月")) : QStringLiteral("未知时间");
}

QList<PointsLogDisplayItem> pointsLogDisplayItems(const QList<PointsLogEntity>& logs) {
    QList<PointsLogDisplayItem> items;
    std::optional<QString> previous;
    for (int i = 0; i < logs.size(); ++i) {
        const QString key = pointsLogMonthKey(logs[i]);
        // Only neighbours are compared and nothing is sorted, so the input order matters: March,
        // March, February gives heading, 0, 1, heading, 2, while March, February, March gives
        // three headings.
        if (key != previous)
            items << PointsLogDisplayItem{true, key, -1};
        previous = key;
        items << PointsLogDisplayItem{false, key, i};
    }
    return items;
}

QString pointsChangeText(std::optional<qint64> changeValue) {
    const qint64 v = changeValue.value_or(0);
    return v >= 1 ? QStringLiteral("+") + QString::number(v) : QString::number(v);
}

QString pointsOrderReceiverText(const PointsExchangeOrderEntity& order) {
    QStringList parts;
    for (const std::optional<QString>& s :
         {order.receiverName, order.receiverMobile, order.receiverAddress}) {
        if (s && !s->isEmpty())
            parts << *s;
    }
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QLatin1Char(' '));
}

QString pointsOrderLogisticsText(const PointsExchangeOrderEntity& order) {
    // Trimming removes the separator left by an absent half: no company and number "123" gives
    // "123".
    return (order.logisticsCompany.value_or(QString()) + QLatin1Char(' ') +
            order.logisticsNo.value_or(QString()))
        .trimmed();
}

PointsOrderTone pointsOrderTone(std::optional<qint64> status) {
    // An absent status equals no number and ends as neutral.
    if (status == 3)
        return PointsOrderTone::failed;
    if (status == 4 || status == 5)
        return PointsOrderTone::done;
    return PointsOrderTone::neutral;
}
