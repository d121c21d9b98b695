#pragma once
// The texts of the points log, the exchange orders and the times every points, invitation and
// notice view shows.
#include "entity/points/points_records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// An ISO-8601 date and time. A text with a zone designator (Z or an offset) is brought to
// local time, so the writer reads the clock of their own zone; one without is taken as written.
std::optional<QDateTime> pointsParseTime(const QString& text);
// The parsed time in the format; a text that does not parse as received; "-" when absent.
QString pointsTimeText(const std::optional<QString>& text, const QString& format);

// One entry of the points log's list: a month heading or a record.
struct PointsLogDisplayItem {
    bool heading = false;
    QString month;   // the heading's key
    int record = -1; // the record's index in the log
};
// "yyyy年MM月" of createdAt, or "未知时间".
QString pointsLogMonthKey(const PointsLogEntity& log);
// A heading before every record whose month differs from the previous record's.
QList<PointsLogDisplayItem> pointsLogDisplayItems(const QList<PointsLogEntity>& logs);
// "+5" for a gain, "0" and "-30" as they are.
QString pointsChangeText(std::optional<qint64> changeValue);

// The receiver's name, contact and address joined with a space; "-" when all are empty.
QString pointsOrderReceiverText(const PointsExchangeOrderEntity& order);
// The company and the number, trimmed; empty when both are.
QString pointsOrderLogisticsText(const PointsExchangeOrderEntity& order);
enum class PointsOrderTone { failed, done, neutral };
PointsOrderTone pointsOrderTone(std::optional<qint64> status);
