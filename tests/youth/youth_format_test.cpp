// The portal's text formatters: points, times, right statuses, opening hours and plain text
// from HTML, as tables of cases.
#include "services/youth/youth_format.h"

#include <gtest/gtest.h>

namespace {

// Passes the parser's optional on as it is, so the results fit the formatters' optional
// parameters. A text without a zone, as in the range cases, keeps its clock time; one ending in Z
// is shifted, 01:05 becoming 09:05.
std::optional<JsonDateTime> at(const char* text) {
    return JsonConvert::parseDateTime(QString::fromLatin1(text));
}

} // namespace

TEST(YouthFormatTest, PointsTimesAndStatuses) {
    // A points item without a value still has a text, with 0 in it. A free item has none at all,
    // even if a value of 30 comes along, which is why the result is optional.
    EXPECT_EQ(youthPointsCostText(QStringLiteral("points"), std::nullopt), QStringLiteral("0 积分"));
    EXPECT_EQ(youthPointsCostText(QStringLiteral("points"), 30), QStringLiteral("30 积分"));
    EXPECT_FALSE(youthPointsCostText(QStringLiteral("free"), 30).has_value());

    EXPECT_EQ(youthDateTimeText(std::nullopt), QString());
    // A UTC time reads in local time (the tests run in Asia/Shanghai).
    EXPECT_EQ(youthDateTimeText(at("2024-05-01T01:05:00Z")), QStringLiteral("2024-05-01 09:05"));
    // Each combination of missing ends has its own wording, so a lone start or end never reads as
    // half a range.
    EXPECT_EQ(youthDateRangeText(std::nullopt, std::nullopt), QStringLiteral("时间以现场安排为准"));
    EXPECT_EQ(youthDateRangeText(std::nullopt, at("2024-05-02T18:00:00")), QStringLiteral("截至 2024-05-02 18:00"));
    EXPECT_EQ(youthDateRangeText(at("2024-05-01T09:00:00"), std::nullopt), QStringLiteral("2024-05-01 09:00 起"));
    EXPECT_EQ(youthDateRangeText(at("2024-05-01T09:00:00"), at("2024-05-02T18:00:00")),
              QStringLiteral("2024-05-01 09:00 至 2024-05-02 18:00"));

    // A known status uses the portal's own wording even when the server sends a text. The server's
    // text counts only for an unknown status such as frozen, and without one the result is empty.
    EXPECT_EQ(youthRightStatusText(QStringLiteral("cancelled"), QStringLiteral("服务端文字")), QStringLiteral("已终止"));
    EXPECT_EQ(youthRightStatusText(QStringLiteral("unused"), QString()), QStringLiteral("待使用"));
    EXPECT_EQ(youthRightStatusText(QStringLiteral("frozen"), QStringLiteral("冻结")), QStringLiteral("冻结"));
    EXPECT_EQ(youthRightStatusText(QStringLiteral("frozen"), QString()), QString());
    EXPECT_EQ(youthAvailabilityTone(QStringLiteral("open")), YouthTagTone::positive);
    EXPECT_EQ(youthAvailabilityTone(QStringLiteral("paused")), YouthTagTone::warning);
    EXPECT_EQ(youthAvailabilityTone(QString()), YouthTagTone::neutral);
    EXPECT_EQ(youthRightStatusTone(QStringLiteral("rejected")), YouthTagTone::danger);
}

TEST(YouthFormatTest, OpeningHoursRunsOfEqualConsecutiveDays) {
    // dayOfWeek is pasted into the JSON without quotes, so a case decides its type: 5 gives a
    // whole number, 1.0 a real one, and a quoted 3 a string.
    auto day = [](const char* dayOfWeek, bool enabled, const char* start = "09:00", const char* end = "18:00") {
        return QStringLiteral(R"({"dayOfWeek":%1,"enabled":%2,"startTime":"%3","endTime":"%4"})")
            .arg(QString::fromLatin1(dayOfWeek), enabled ? QStringLiteral("true") : QStringLiteral("false"),
                 QString::fromLatin1(start), QString::fromLatin1(end));
    };
    // Keeps the given order. The first case lists Friday before Monday, so its result also shows
    // that the formatter sorts the days.
    auto list = [](QStringList days) { return QLatin1Char('[') + days.join(u',') + QLatin1Char(']'); };
    struct Case {
        const char* name;
        QString json;
        QString text;
    };
    // Days form one line when they follow each other with equal hours: 1 to 5 merge, while 1, 3, 5
    // and a doubled 2 do not. An entry with a blank end, or with enabled not a real boolean,
    // counts as closed. An entry with an unusable day is dropped, and if none is left the text
    // asks the reader to contact the venue. Blank input has a different text from unreadable
    // input.
    const QList<Case> cases = {
        {"weekdays and a closed Saturday", list({day("5", true), day("1", true), day("2", true), day("3", true), day("4", true),
                                                 day("6", false)}),
         QStringLiteral("周一至周五 09:00\u201318:00\n周六 不开放")},
        {"days not consecutive", list({day("1", true), day("3", true), day("5", true)}),
         QStringLiteral("周一 09:00\u201318:00\n周三 09:00\u201318:00\n周五 09:00\u201318:00")},
        {"the same day twice", list({day("2", true), day("2", true)}),
         QStringLiteral("周二 09:00\u201318:00\n周二 09:00\u201318:00")},
        {"enabled without an end time", list({day("7", true, "09:00", " ")}), QStringLiteral("周日 不开放")},
        {"day as a text", list({day("\"3\"", true)}), QStringLiteral("周三 09:00\u201318:00")},
        {"day as a real number", list({day("1.0", true)}), QStringLiteral("营业时间请联系场所确认")},
        {"enabled as a text", list({day("1", true).replace("true", "\"true\"")}), QStringLiteral("周一 不开放")},
        {"an object instead of a list", day("1", true), QStringLiteral("营业时间请联系场所确认")},
        {"days outside the week", list({day("0", true), day("8", true)}), QStringLiteral("营业时间请联系场所确认")},
        {"not JSON", QStringLiteral("周一到周五"), QStringLiteral("营业时间请联系场所确认")},
        {"blank", QStringLiteral("  "), QStringLiteral("营业时间以场所公告为准")},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure message, since the line number is the same for the
        // whole table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(youthBusinessHoursText(c.json), c.text);
    }
}

TEST(YouthFormatTest, PlainTextFromHtml) {
    struct Case {
        const char* name;
        QString html;
        QString text;
    };
    // In the entity case &amp;amp;lt; first becomes &amp;lt; and then the bracket, so the
    // ampersand is decoded before the others. The resulting b in brackets survives, which means
    // tags are removed before entities are decoded. The first case has capitals and a space inside
    // the closing tag, and both still count as line ends.
    const QList<Case> cases = {
        {"breaks and paragraph ends in capitals", QStringLiteral("一<BR/>二</P >三"), QStringLiteral("一\n二\n三")},
        {"entities in order", QStringLiteral("&amp;lt;b&amp;gt; &nbsp;&lt;"), QStringLiteral("<b>  <")},
        {"five breaks become two", QStringLiteral("甲<br><br><br><br><br>乙"), QStringLiteral("甲\n\n乙")},
        {"tags dropped, ends trimmed", QStringLiteral("  <p class=\"x\"><b>粗</b>体</p>  "), QStringLiteral("粗体")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(youthPlainTextFromHtml(c.html), c.text);
    }
}
