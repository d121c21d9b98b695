/*
 * Turns portal values into display text and tag tones, without keeping any state between calls
 * beyond constant tables and patterns. Unknown or missing input leads to a fallback text, an empty
 * result or the neutral tone, not to an error. The date range builds on the single date text and
 * takes its emptiness as "no date". Opening hours are the longest path: parse the JSON, keep the
 * usable days, sort them, then merge neighbours with equal hours.
 */
#include "services/youth/youth_format.h"

#include "services/youth/youth_values.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

std::optional<QString> youthPointsCostText(const QString& acquisitionType, std::optional<qint64> points) {
    if (acquisitionType != QLatin1String("points")) return std::nullopt;
    return QString::number(points.value_or(0)) + QStringLiteral(" 积分");
}

QString youthDateTimeText(const std::optional<JsonDateTime>& time) {
    // A present but invalid time is treated like an absent one, so youthDateRangeText handles both
    // as an open side.
    if (!time || !time->dateTime.isValid()) return QString();
    return time->dateTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString youthDateRangeText(const std::optional<JsonDateTime>& start, const std::optional<JsonDateTime>& end) {
    const QString from = youthDateTimeText(start);
    const QString to = youthDateTimeText(end);
    if (from.isEmpty() && to.isEmpty()) return QStringLiteral("时间以现场安排为准");
    if (from.isEmpty()) return QStringLiteral("截至 ") + to;
    if (to.isEmpty()) return from + QStringLiteral(" 起");
    return from + QStringLiteral(" 至 ") + to;
}

QString youthRightStatusText(const QString& status, const QString& statusText) {
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("unused"), QStringLiteral("待使用")},   {QStringLiteral("pending"), QStringLiteral("审核中")},
        {QStringLiteral("used"), QStringLiteral("已使用")},     {QStringLiteral("rejected"), QStringLiteral("未通过")},
        {QStringLiteral("expired"), QStringLiteral("已过期")},  {QStringLiteral("voided"), QStringLiteral("已失效")},
        {QStringLiteral("cancelled"), QStringLiteral("已终止")},
    };
    for (const auto& [code, text] : table) {
        if (code == status) return text;
    }
    return statusText;
}

YouthTagTone youthRightStatusTone(const QString& status) {
    if (status == QLatin1String("unused")) return YouthTagTone::positive;
    if (status == QLatin1String("pending")) return YouthTagTone::warning;
    if (status == QLatin1String("rejected") || status == QLatin1String("cancelled")) return YouthTagTone::danger;
    return YouthTagTone::neutral;
}

// Codes outside both groups, the empty one included, stay neutral.
YouthTagTone youthAvailabilityTone(const QString& code) {
    if (code == QLatin1String("available") || code == QLatin1String("open")) return YouthTagTone::positive;
    if (code == QLatin1String("not_started") || code == QLatin1String("suspended") || code == QLatin1String("paused")) {
        return YouthTagTone::warning;
    }
    return YouthTagTone::neutral;
}

namespace {

struct _YouthBusinessDay {
    int day = 0;
    QString name;
    QString hours;
};

} // namespace

QString youthBusinessHoursText(const QString& json) {
    const QString fallback = QStringLiteral("营业时间请联系场所确认");
    // Blank input and unusable input get different texts: this one when nothing was given, the
    // fallback when the JSON cannot be read, is no list or holds no valid day.
    if (json.trimmed().isEmpty()) return QStringLiteral("营业时间以场所公告为准");
    const std::optional<Json> decoded = JsonUtil::tryParse(json);
    if (!decoded || !decoded->is_array()) return fallback;
    static const QStringList names = {QStringLiteral("周一"), QStringLiteral("周二"), QStringLiteral("周三"),
                                      QStringLiteral("周四"), QStringLiteral("周五"), QStringLiteral("周六"),
                                      QStringLiteral("周日")};
    QList<_YouthBusinessDay> days;
    for (const Json& e : *decoded) {
        if (!e.is_object()) continue;
        auto field = [&](const char* key) { return e.contains(key) ? e.at(key) : Json(); };
        // The day must read as an integer text: 1.0 is a real number, not a day.
        bool ok = false;
        const int day = YouthValues::text(field("dayOfWeek")).toInt(&ok);
        // Days outside 1 to 7 are skipped, which also keeps the index day - 1 inside names.
        if (!ok || day < 1 || day > 7) continue;
        const Json enabled = field("enabled");
        // Only a JSON true opens the day; 1 or "true" counts as closed.
        const bool open = enabled.is_boolean() && enabled.get<bool>();
        const QString start = YouthValues::text(field("startTime")).trimmed();
        const QString end = YouthValues::text(field("endTime")).trimmed();
        // An open day that lacks either time is shown as closed too, so it can merge with closed
        // neighbours.
        const QString hours = open && !start.isEmpty() && !end.isEmpty() ? start + QChar(0x2013) + end
                                                                         : QStringLiteral("不开放");
        days.append({day, names[day - 1], hours});
    }
    if (days.isEmpty()) return fallback;
    // The merging below compares neighbours only and so needs the days in order. Entries for the
    // same day keep their order from the input.
    std::stable_sort(days.begin(), days.end(), [](const auto& a, const auto& b) { return a.day < b.day; });
    QStringList lines;
    int first = 0;
    // Runs one step past the last entry so that the final run is closed as well. With days 1 to 5
    // at equal hours and 6 and 7 closed, i = 5 writes 周一至周五 and sets first to 5, and i = 7 writes
    // 周六至周日. A repeated day does not join, because its number is not one higher.
    for (int i = 1; i <= days.size(); ++i) {
        const bool joins = i < days.size() && days[i].day == days[i - 1].day + 1 && days[i].hours == days[i - 1].hours;
        if (joins) continue;
        const _YouthBusinessDay& a = days[first];
        const _YouthBusinessDay& b = days[i - 1];
        const QString label = a.day == b.day ? a.name : a.name + QStringLiteral("至") + b.name;
        lines.append(label + u' ' + a.hours);
        first = i;
    }
    return lines.join(u'\n');
}

QString youthPlainTextFromHtml(const QString& html) {
    static const QRegularExpression br(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pEnd(QStringLiteral("</p\\s*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression breaks(QStringLiteral("\n{3,}"));
    QString text = html;
    // Line and paragraph ends must be replaced before the general tag pattern, which would delete
    // them without leaving a break.
    text.replace(br, QStringLiteral("\n"));
    text.replace(pEnd, QStringLiteral("\n"));
    // Tags go before the entities are decoded, so an escaped "&lt;b&gt;" survives as the visible
    // text "<b>".
    text.replace(tag, QString());
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    // Three or more breaks in a row shrink to two, leaving at most one blank line:
    // "a<br><br><br>b" becomes a and b with one empty line between them.
    text.replace(breaks, QStringLiteral("\n\n"));
    return text.trimmed();
}
