#pragma once
// Relative time labels of the server's time texts: "刚刚", "5分钟前", "昨天 23:00", "3天前",
// "06-01", "2023-06-01". A zoned time is shown in local time; a text that does not parse
// comes back as it was.
#include <QDateTime>
#include <QString>
#include <optional>

class CircleTimeUtil {
public:
    static QString format(const std::optional<QString>& time);

    // Local time, microseconds since the epoch; none for an empty or unparsable text.
    static std::optional<qint64> _parse(const std::optional<QString>& time);
    static QString _two(int value);
    static bool _isSameDay(const QDateTime& a, const QDateTime& b);
};
