#pragma once
// Date and time texts and calendar helpers. Local time zone unless stated. Patterns know the
// letters yyyy, MM, dd, HH (00 to 23), mm, ss and SSS; every other character is copied.
// Day arithmetic goes through QDate, so daylight-saving days never shift a date.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

class TimeUtil {
public:
    static inline const QString defaultFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

    // Whole milliseconds since the Unix epoch (from Clock, so tests can pin it).
    static qint64 currentMilliseconds();
    // The local date and time of epoch milliseconds in the pattern. Throws std::out_of_range
    // for a value outside ±8.64e15 ms (about ±273,000 years).
    static QString format(qint64 epochMs, const QString& pattern = defaultFormat);
    // Formats a QDateTime as it stands (its own time spec).
    static QString format(const QDateTime& dateTime, const QString& pattern = defaultFormat);
    static QString currentFormattedTime(const QString& pattern = defaultFormat);
    // "yyyy-MM-dd HH:mm".
    static QString dateTimeStr(qint64 epochMs);
    // "h:mm:ss" with unpadded hours: 3725 → "1:02:05"; a negative value gets a leading "-".
    static QString secondsToFormattedString(qint64 seconds);
    // Epoch milliseconds of an ISO-8601 style text: "2024-05-01", "2024-05-01 08:30",
    // "2024-05-01 08:30:00", "2024-05-01T08:30:00.123Z", "...+08:00". Without a zone the text
    // is local time. Throws std::invalid_argument for anything else.
    static qint64 getFormattedTimeMilliseconds(const QString& text);

    // True when both are given and fall on the same year, month and day.
    static bool isSameDay(const std::optional<QDate>& a, const std::optional<QDate>& b);
    // Compares the dates as each value shows them (its own time spec).
    static bool isSameDay(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b);

    // Every day of the date's month, the 1st to the last.
    static QList<QDate> daysInMonth(QDate date);
    // Monday to Sunday of the date's week.
    static QList<QDate> daysInWeek(QDate date);
};
