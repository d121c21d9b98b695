/*
 * Turns a time text into a short label relative to the current clock. The text is parsed to
 * microseconds since the epoch, and format then tries its labels from the most recent to the
 * oldest, so each step relies on the earlier ones having been ruled out. Text that cannot be
 * parsed is shown as it came.
 */
#include "services/community/circle_time_util.h"

#include "platform/clock/clock.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {

// ISO-8601 date, or date and time separated by "T" or a blank, with optional seconds,
// fraction and zone ("Z", ±hh, ±hhmm, ±hh:mm).
std::optional<qint64> parseCircleIsoTime(const QString& text) {
    // A zone is accepted only after a time, and a fraction only after seconds; a bare date leaves
    // those groups empty.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s?(Z|z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    // The pattern checks digit counts only, so month 13 or hour 24 is rejected by the validity
    // test below. Absent time groups convert to 0, making a bare date midnight.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    const QString fraction = m.captured(7);
    // Padding with zeros before cutting to six digits scales the fraction: "5" becomes 500000
    // microseconds, and digits after the sixth are dropped.
    const qint64 micros = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("000000")).left(6).toLongLong();
    const QString zone = m.captured(8);
    QDateTime at;
    if (zone.isEmpty()) {
        at = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) {
        at = QDateTime(date, time, Qt::UTC);
    } else {
        // "+05:30" and "+0530" both leave "0530", giving 5 * 3600 + 30 * 60 = 19800 seconds; "-08"
        // gives -28800.
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        at = QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
    }
    if (!at.isValid()) {
        return std::nullopt;
    }
    // The date-time holds whole seconds only, so the fraction is added here.
    return at.toMSecsSinceEpoch() * 1000 + micros;
}

} // namespace

std::optional<qint64> CircleTimeUtil::_parse(const std::optional<QString>& time) {
    const QString text = time.value_or(QString()).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (const auto parsed = parseCircleIsoTime(text)) {
        return parsed;
    }
    QString again = text;
    const qsizetype blank = again.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        return std::nullopt;
    }
    again[blank] = QLatin1Char('T');
    return parseCircleIsoTime(again);
}

QString CircleTimeUtil::_two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

bool CircleTimeUtil::_isSameDay(const QDateTime& a, const QDateTime& b) { return a.date() == b.date(); }

QString CircleTimeUtil::format(const std::optional<QString>& time) {
    const std::optional<qint64> parsedUs = _parse(time);
    if (!parsedUs) {
        return time.value_or(QString());
    }
    const qint64 nowUs = Clock::instance().nowUs();
    // Every calendar field is read in local time, zoned texts included.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowUs / 1000, Qt::LocalTime);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(*parsedUs / 1000, Qt::LocalTime);
    const qint64 d = nowUs - *parsedUs;
    // A time ahead of the clock makes d negative and also gets this label.
    if (d / 1'000'000 < 60) {
        return QStringLiteral("刚刚");
    }
    const qint64 minutes = d / 60'000'000;
    if (minutes < 60) {
        return QString::number(minutes) + QStringLiteral("分钟前");
    }
    const qint64 hours = d / 3'600'000'000LL;
    // The same-day test matters after midnight: at 01:30, a post from 23:00 is two hours old but
    // falls through to the yesterday label.
    if (hours < 24 && _isSameDay(now, at)) {
        return QString::number(hours) + QStringLiteral("小时前");
    }
    if (_isSameDay(now.addSecs(-86400), at)) {
        return QStringLiteral("昨天 ") + _two(at.time().hour()) + QLatin1Char(':') + _two(at.time().minute());
    }
    // Counts full 24-hour spans, so 6 days 23 hours is still 6, and from 7 days on the date is
    // shown.
    const qint64 days = d / 86'400'000'000LL;
    if (days >= 1 && days <= 6) {
        return QString::number(days) + QStringLiteral("天前");
    }
    // The year is added only when it differs from the current local year, as in "03-07" against
    // "2023-03-07".
    const QDate date = at.date();
    const QString monthDay = _two(date.month()) + QLatin1Char('-') + _two(date.day());
    if (date.year() == now.date().year()) {
        return monthDay;
    }
    return QString::number(date.year()) + QLatin1Char('-') + monthDay;
}
