/*
 * Converts between epoch milliseconds, QDateTime values and text, and lists the days of a month or
 * week. The formatting calls end in the QDateTime overload of format, which walks the pattern once
 * from left to right. Parsing goes the other way: a regular expression checks the shape, QDate and
 * QTime check the ranges, and the zone suffix decides how the result becomes epoch time. Values
 * that cannot be formatted or parsed raise an exception, while the calendar helpers answer an
 * invalid date with an empty list.
 */
#include "utils/time_util.h"

#include "platform/clock/clock.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <stdexcept>

namespace {

// Equals 100,000,000 days of 86,400,000 ms on either side of the epoch; both end points are
// accepted.
constexpr qint64 kMaxEpochMs = 8'640'000'000'000'000;

// The sign is written before padding and does not count towards the width: -5 at width 4 gives
// "-0005". Longer numbers are not cut, so a five-digit year keeps its digits.
void appendPadded(QString& out, qint64 value, int width) {
    if (value < 0) {
        out.append(QLatin1Char('-'));
        value = -value;
    }
    out.append(QString::number(value).rightJustified(width, QLatin1Char('0')));
}

bool tokenAt(const QString& pattern, qsizetype i, QLatin1String token) {
    return QStringView(pattern).sliced(i).startsWith(token);
}

}  // namespace

qint64 TimeUtil::currentMilliseconds() { return Clock::instance().nowMs(); }

QString TimeUtil::format(qint64 epochMs, const QString& pattern) {
    if (epochMs > kMaxEpochMs || epochMs < -kMaxEpochMs) {
        throw std::out_of_range("时间超出可表示的范围");
    }
    return format(QDateTime::fromMSecsSinceEpoch(epochMs, Qt::LocalTime), pattern);
}

QString TimeUtil::format(const QDateTime& dateTime, const QString& pattern) {
    if (!dateTime.isValid()) {
        throw std::out_of_range("时间超出可表示的范围");
    }
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    QString out;
    out.reserve(pattern.size() + 8);
    for (qsizetype i = 0; i < pattern.size();) {
        // Matching is case-sensitive, which separates MM (month) from mm (minute). Tokens are
        // taken greedily and there is no escape, so "MMM" in May gives "05M".
        if (tokenAt(pattern, i, QLatin1String("yyyy"))) {
            appendPadded(out, d.year(), 4);
            i += 4;
        } else if (tokenAt(pattern, i, QLatin1String("SSS"))) {
            appendPadded(out, t.msec(), 3);
            i += 3;
        } else if (tokenAt(pattern, i, QLatin1String("MM"))) {
            appendPadded(out, d.month(), 2);
            i += 2;
        } else if (tokenAt(pattern, i, QLatin1String("dd"))) {
            appendPadded(out, d.day(), 2);
            i += 2;
        } else if (tokenAt(pattern, i, QLatin1String("HH"))) {
            appendPadded(out, t.hour(), 2);
            i += 2;
        } else if (tokenAt(pattern, i, QLatin1String("mm"))) {
            appendPadded(out, t.minute(), 2);
            i += 2;
        } else if (tokenAt(pattern, i, QLatin1String("ss"))) {
            appendPadded(out, t.second(), 2);
            i += 2;
        } else {
            out.append(pattern.at(i));
            ++i;
        }
    }
    return out;
}

QString TimeUtil::currentFormattedTime(const QString& pattern) { return format(currentMilliseconds(), pattern); }

QString TimeUtil::dateTimeStr(qint64 epochMs) { return format(epochMs, QStringLiteral("yyyy-MM-dd HH:mm")); }

QString TimeUtil::secondsToFormattedString(qint64 seconds) {
    QString out;
    // The sign is removed first because % keeps the sign of its left operand. For 3725 the hours
    // are 1 and the rest is 125, which splits into 2 minutes and 5 seconds.
    if (seconds < 0) {
        out.append(QLatin1Char('-'));
        seconds = -seconds;
    }
    const qint64 hours = seconds / 3600;
    const qint64 rest = seconds % 3600;
    out.append(QString::number(hours));
    out.append(QLatin1Char(':'));
    appendPadded(out, rest / 60, 2);
    out.append(QLatin1Char(':'));
    appendPadded(out, rest % 60, 2);
    return out;
}

qint64 TimeUtil::getFormattedTimeMilliseconds(const QString& text) {
    // Groups 1 to 3 are the date, 4 and 5 hour and minute, 6 seconds, 7 the fraction and 8 the
    // zone. A time needs at least hour and minute, and a zone may follow a bare date.
    static const QRegularExpression re(QStringLiteral(
        "^\\s*([+-]?\\d{4,6})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?)?"
        "\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?\\s*$"));
    const auto m = re.match(text);
    const auto fail = [&text] {
        // Only the first 64 characters are quoted, which bounds the message for long input.
        return std::invalid_argument(QStringLiteral("不是有效的时间：%1").arg(text.left(64)).toStdString());
    };
    if (!m.hasMatch()) {
        throw fail();
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int msec = 0;
    if (m.hasCaptured(7)) {
        // The fraction is padded or cut to three digits, never rounded: "5" means 500 ms and
        // "123987" means 123 ms.
        msec = m.captured(7).leftJustified(3, QLatin1Char('0')).left(3).toInt();
    }
    const QTime time(m.hasCaptured(4) ? m.captured(4).toInt() : 0, m.hasCaptured(5) ? m.captured(5).toInt() : 0,
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, msec);
    // The expression checks digit counts only, so 30 February, month 13 and hour 24 are rejected
    // here.
    if (!date.isValid() || !time.isValid()) {
        throw fail();
    }
    QDateTime result;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        result = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) {
        result = QDateTime(date, time, Qt::UTC);
    } else {
        QString digits = zone.mid(1);
        // Without the colon "+05:30" and "+0530" both read as "0530"; "+08" has no minutes and
        // gets 0.
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
        if (hours > 23 || minutes > 59) {
            throw fail();
        }
        // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800
        // seconds.
        const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        result = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!result.isValid()) {
        throw fail();
    }
    return result.toMSecsSinceEpoch();
}

bool TimeUtil::isSameDay(const std::optional<QDate>& a, const std::optional<QDate>& b) {
    // Two null dates compare equal, so validity is tested first. Checking a is enough, since an
    // equal b is then valid too.
    return a && b && a->isValid() && *a == *b;
}

bool TimeUtil::isSameDay(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
    return a && b && a->isValid() && b->isValid() && a->date() == b->date();
}

QList<QDate> TimeUtil::daysInMonth(QDate date) {
    QList<QDate> days;
    if (!date.isValid()) {
        return days;
    }
    const QDate first(date.year(), date.month(), 1);
    // Counting to the first of the next month handles month lengths and leap years: February 2024
    // gives 29.
    const qint64 count = first.daysTo(first.addMonths(1));
    days.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        days.append(first.addDays(i));
    }
    return days;
}

QList<QDate> TimeUtil::daysInWeek(QDate date) {
    QList<QDate> days;
    if (!date.isValid()) {
        return days;
    }
    // dayOfWeek runs from 1 (Monday) to 7 (Sunday), so the step back is 0 to 6 days. Wednesday 1
    // May 2024 steps back 2 to 29 April; a week may cross a month or year.
    const QDate monday = date.addDays(-((date.dayOfWeek() + 6) % 7));
    days.reserve(7);
    for (int i = 0; i < 7; ++i) {
        days.append(monday.addDays(i));
    }
    return days;
}
