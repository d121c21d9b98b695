// The common record rules as the service records meet them, and the factories and derived
// values of the account, room and community records.
#include "console_capture.h"
#include "entity/circle/circle_comment_entity.h"
#include "entity/circle/circle_member_records.h"
#include "entity/circle/circle_post_entity.h"
#include "entity/room/room_entity.h"
#include "entity/room/room_records.h"
#include "entity/service_records.h"
#include "entity/user/task_entity.h"
#include "entity/user/user_entity.h"
#include "entity/writing_records.h"
#include "service_record_golden.h"

#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

namespace {

// One value under a TaskEntity key, read and written back.
std::string taskField(const char* key, const char* valueJson) {
    // The reply holds this one key, so the rest of the record is read from absent values. A value
    // that does not convert comes back as the text null, which is what the failing rows of the
    // table expect.
    Json reply = Json::object();
    reply[key] = Json::parse(valueJson);
    return JsonUtil::dump(TaskEntity::fromJson(reply).toJson()[key]);
}

// The same round trip through a text field. Whatever the reply holds is turned into text first, so
// a number or a list comes back as a quoted JSON string, not as a number or a list.
std::string roomMessageContent(const char* valueJson) {
    Json reply = Json::object();
    reply["content"] = Json::parse(valueJson);
    return JsonUtil::dump(RoomMessageEntity::fromJson(reply).toJson()["content"]);
}

// Appends the whole unit n times, so a unit of two code units, such as an emoji, is never split.
// With n at 0 the result is empty.
QString repeated(const QString& unit, int n) {
    QString out;
    for (int k = 0; k < n; ++k) {
        out += unit;
    }
    return out;
}

} // namespace

TEST(ServiceRecordRules, ScalarFieldsConvertByTheirType) {
    struct Row {
        // The conversion is kept as a callable and runs in the loop below, after the console
        // capture exists. Called while the table is built, it would print before anything listens.
        std::function<std::string()> read;
        const char* expected;
    };
    // The count rows show that text is trimmed, may carry a sign, a hex prefix (0x1F is 16 + 15 =
    // 31) or an exponent, and loses its fraction toward zero: -3.7 gives -3, not -4. A JSON true
    // is not taken as the number 1. The flag rows accept 1 and true, as value or as text, and the
    // match is case-sensitive; other values such as 2 or "yes" give false, not null.
    const std::vector<Row> rows{
        {[] { return taskField("count", R"(" 12 ")"); }, "12"},
        {[] { return taskField("count", R"("+5")"); }, "5"},
        {[] { return taskField("count", R"("0x1F")"); }, "31"},
        {[] { return taskField("count", R"("3.7")"); }, "3"},
        {[] { return taskField("count", "3.7"); }, "3"},
        {[] { return taskField("count", R"("-3.7")"); }, "-3"},
        {[] { return taskField("count", R"("1e3")"); }, "1000"},
        {[] { return taskField("count", R"("abc")"); }, "null"},
        {[] { return taskField("count", "true"); }, "null"},
        {[] { return taskField("count", "[]"); }, "null"},
        {[] { return taskField("count", "{}"); }, "null"},
        {[] { return taskField("redDotRemind", "1"); }, "true"},
        {[] { return taskField("redDotRemind", R"("1")"); }, "true"},
        {[] { return taskField("redDotRemind", "true"); }, "true"},
        {[] { return taskField("redDotRemind", R"("true")"); }, "true"},
        {[] { return taskField("redDotRemind", R"("0")"); }, "false"},
        {[] { return taskField("redDotRemind", R"("TRUE")"); }, "false"},
        {[] { return taskField("redDotRemind", "2"); }, "false"},
        {[] { return taskField("redDotRemind", R"("yes")"); }, "false"},
        {[] { return roomMessageContent("2.0"); }, R"("2.0")"},
        {[] { return roomMessageContent("1e21"); }, R"("1e+21")"},
        {[] { return roomMessageContent(R"([1,"a"])"); }, R"("[1, a]")"},
        {[] { return roomMessageContent(R"({"k":"v"})"); }, R"("{k: v}")"},
        {[] { return roomMessageContent(R"({"k":[null,{"n":1.5}]})"); }, R"("{k: [null, {n: 1.5}]}")"},
        {[] { return roomMessageContent(R"(" a ")"); }, R"(" a ")"},
    };
    ConsoleCapture console;
    for (const Row& row : rows) {
        EXPECT_EQ(row.read(), row.expected);
    }
    // A scalar that does not convert, such as "abc" for count, becomes null without a console
    // line. Dates and nested records differ: the tests below expect one line for each failure.
    EXPECT_TRUE(console.lines().isEmpty()) << console.lines().join('\n').toStdString();
}

TEST(ServiceRecordRules, DateTimesKeepTheirZoneAndMicroseconds) {
    ConsoleCapture console;
    auto local = jsonConvert().convert<JsonDateTime>("2024-01-05 10:20:30");
    ASSERT_TRUE(local);
    // A text without a zone is read as local time, so the instant it names depends on the machine.
    // That is why the expected value is built without a zone too.
    EXPECT_EQ(local->dateTime.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(local->dateTime, QDateTime(QDate(2024, 1, 5), QTime(10, 20, 30)));
    // The written form uses T as separator and three fraction digits even when they are zero.
    // Local times carry no zone suffix, while the UTC value further down ends in Z.
    EXPECT_EQ(JsonFields::writeValue(*local), "2024-01-05T10:20:30.000");

    auto utc = jsonConvert().convert<JsonDateTime>("2024-01-05T10:20:30Z");
    ASSERT_TRUE(utc);
    EXPECT_EQ(utc->dateTime, QDateTime(QDate(2024, 1, 5), QTime(10, 20, 30), QTimeZone::utc()));
    EXPECT_EQ(JsonFields::writeValue(*utc), "2024-01-05T10:20:30.000Z");

    // These texts must come back unchanged. Six digits are written when there are microseconds
    // below the millisecond, three otherwise, so .120 stays .120. QDateTime resolves to
    // milliseconds, so the .000001 case passes only if the record keeps the remainder beside its
    // dateTime.
    for (const char* text :
         {"2024-01-05T10:20:30.123456Z", "2024-01-05T10:20:30.000001", "2024-01-05T10:20:30.120Z"}) {
        auto parsed = jsonConvert().convert<JsonDateTime>(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(JsonFields::writeValue(*parsed), text);
    }
    // An offset is the same instant in UTC.
    EXPECT_EQ(JsonFields::writeValue(*jsonConvert().convert<JsonDateTime>("2024-01-05T10:20:30.5+08:00")),
              "2024-01-05T02:20:30.500Z");
    // Checked before the failing text is tried, so that the single line counted afterwards can
    // come from that text alone.
    EXPECT_TRUE(console.lines().isEmpty());

    // A date in another layout gives no value and exactly one line. The line names the type
    // DateTime, not JsonDateTime, so changing the logged name breaks this check.
    EXPECT_FALSE(jsonConvert().convert<JsonDateTime>("01/05/2024"));
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines()[0].startsWith("asT<DateTime> "));
}

TEST(ServiceRecordRules, ListsAreStrictAndNestedRecordsFallBackToNull) {
    ConsoleCapture console;
    // A bad element of a list of records fails the reader, called directly ...
    for (const char* list : {R"([null])", R"(["x"])", R"([{}, 5])", R"({})"}) {
        SCOPED_TRACE(list);
        // The list is spliced into a reply that is otherwise valid, so the exception can come from
        // imageList alone. The last case, an object in place of the list, fails in the same way as
        // a bad element.
        const Json reply = Json::parse(std::string(R"({"id":1,"imageList":)") + list + "}");
        EXPECT_THROW(CirclePostEntity::fromJson(reply), JsonConvertError);
    }
    // ... and through a record that nests it: the whole reply converts to null.
    EXPECT_FALSE(
        jsonConvert().convert<CircleCheckInRankEntity>(Json::parse(R"({"list":[{"user":{}}, null]})")));
    // Lists of plain values are strict too: the readable 1 does not save a list whose second
    // element is "x". The next two checks mark the limits: an empty list is fine, and a number in
    // a list of texts is converted, not refused.
    EXPECT_THROW(CirclePollEntity::fromJson(Json::parse(R"({"myOptionIds":[1,"x"]})")), JsonConvertError);
    EXPECT_EQ(CirclePostEntity::fromJson(Json::parse(R"({"imageList":[]})")).imageList.size(), 0);
    EXPECT_EQ(CircleCheckInStatusEntity::fromJson(Json::parse(R"({"missedDates":[20240501]})")).missedDates,
              QList<QString>{"20240501"});

    // A nested record given as a text keeps its default with one line; the rest is read.
    console.clear();
    // The user is a text where an object is expected. Unlike a bad list element, this does not
    // throw: the field stays empty, and id and the gold given as text are still read.
    const CircleSupporterEntity supporter =
        CircleSupporterEntity::fromJson(Json::parse(R"({"id":3,"user":"青山","gold":"5"})"));
    EXPECT_FALSE(supporter.user);
    EXPECT_EQ(supporter.id, 3);
    EXPECT_EQ(supporter.gold, 5);
    // The capture was cleared just before, so this line belongs to the supporter record. It names
    // the nested type that failed, not the record that holds it.
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines()[0].startsWith("asT<CircleAuthorEntity> "));

    // Only the join preview's notices are tolerant.
    console.clear();
    // Writes the notices back as JSON text, which lets the checks tell null from an empty list.
    auto notices = [](const char* value) {
        Json reply = Json::object();
        reply["notices"] = Json::parse(value);
        return JsonUtil::dump(RoomJoinPreviewEntity::fromJson(reply).toJson()["notices"]);
    };
    // A null element is kept as the text "null", where the strict lists above would throw.
    EXPECT_EQ(notices("[1,null]"), R"(["1","null"])");
    EXPECT_EQ(notices("null"), "null");
    EXPECT_TRUE(console.lines().isEmpty());
    // An object in place of the list gives an empty list and one console line, while a null value
    // stays null and prints nothing.
    EXPECT_EQ(notices("{}"), "[]");
    EXPECT_EQ(console.lines().size(), 1);
}

TEST(ServiceRecordRules, ToStringOfANestedRecordCarriesItsCustomKeys) {
    // An empty reply is enough to build the record, and each field without a value is written as
    // null, not left out. The comparison is on text, so the order of the keys counts as well as
    // their names.
    const UserEntity empty = UserEntity::fromJson(Json::object());
    EXPECT_EQ(
        empty.toString().toStdString(),
        R"({"id":null,"mobile":null,"mobileCountryCode":null,"nick":null,"avatar":null,"avatarAvailable":null,"birthday":null,"gender":null,"provinceCity":null,"bio":null,"status":null,"communityRole":null,"gold":null,"createdAt":null,"openApple":null,"openQQ":null,"openWB":null,"openWX":null,"decorationMap":null})");
    // G_USER is a string literal joined to its neighbours when compiled. The check looks for
    // decorationMap in the outer record's text, so it fails if nested records are written without
    // the keys their own toJson adds.
    const RoomMessageEntity message = RoomMessageEntity::fromJson(Json::parse(R"({"fromUser":)" G_USER "}"));
    EXPECT_TRUE(message.toString().contains(QStringLiteral(R"("decorationMap":{"badge":)")));
    // Unknown keys are neither kept nor written.
    EXPECT_FALSE(RoomMessageEntity::fromJson(Json::parse(R"({"extra":1})")).toJson().contains("extra"));
}

TEST(DecorationItems, MapsKeepObjectSlotsInTheirOrder) {
    ConsoleCapture console;
    // Keeps two results apart: no map at all, returned as nullopt, and a map without slots,
    // returned as an empty list.
    auto keys = [](const char* value) -> std::optional<QStringList> {
        auto map = DecorationItemEntity::parseMap(Json::parse(value));
        return map ? std::optional<QStringList>(map->keys()) : std::nullopt;
    };
    // Badge comes first because the reply has it first; sorted keys would put avatar_frame ahead.
    // The slot with an empty object is kept.
    EXPECT_EQ(keys(R"({"badge":{},"avatar_frame":{"itemCode":"f"}})"),
              QStringList({"badge", "avatar_frame"}));
    // Slots whose value is a text or a list are dropped one by one, and the valid slot beside them
    // survives. An input that is not an object, as in the checks further down, gives no map.
    EXPECT_EQ(keys(R"({"avatar_frame":{},"badge":"x","danmaku_bubble":[]})"), QStringList({"avatar_frame"}));
    EXPECT_EQ(keys("{}"), QStringList());
    EXPECT_EQ(keys("[]"), std::nullopt);
    EXPECT_EQ(keys("null"), std::nullopt);
    EXPECT_EQ(keys(R"("x")"), std::nullopt);

    // The accessors read from the parsed map. The badge slot held a text and was dropped, so
    // badge() finds nothing although the reply had the key.
    const CircleAuthorEntity author = CircleAuthorEntity::fromJson(
        Json::parse(R"({"decorationMap":{"avatar_frame":{"id":1},"badge":"x"}})"));
    EXPECT_EQ(author.avatarFrame()->id, 1);
    EXPECT_FALSE(author.badge());
    // A list in place of the map leaves the author without one, and the accessor has to cope with
    // that and return nothing.
    EXPECT_FALSE(CircleAuthorEntity::fromJson(Json::parse(R"({"decorationMap":[1]})")).avatarFrame());

    const DecorationItemEntity owned =
        DecorationItemEntity::fromJson(Json::parse(R"({"owned":1,"equipped":null})"));
    EXPECT_TRUE(owned.owned);
    EXPECT_FALSE(owned.equipped);
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST(DecorationItems, DisplayUrlAndConfigMap) {
    auto item = [](const char* json) { return DecorationItemEntity::fromJson(Json::parse(json)); };
    // The addresses are tried in the order resource, preview, icon. One made up of blanks counts
    // as absent, so the preview wins here, and the chosen address is returned trimmed.
    EXPECT_EQ(item(R"({"resourceUrl":"  ","previewUrl":" https://x/p.png ","iconUrl":"https://x/i.png"})")
                  .displayUrl(),
              "https://x/p.png");
    EXPECT_EQ(item(R"({"resourceUrl":"\u3000https://x/r.png\u00a0"})").displayUrl(), "https://x/r.png");
    EXPECT_EQ(item(R"({"iconUrl":" https://x/i.png"})").displayUrl(), "https://x/i.png");
    // With nothing usable the result is an empty text, so callers test for emptiness, not for
    // null.
    EXPECT_EQ(item(R"({"previewUrl":" "})").displayUrl(), "");

    ConsoleCapture console;
    // Broken JSON, blank text and valid JSON that is not an object all give an empty map and print
    // nothing. The last text decodes to a string that itself contains {}; it is decoded once and
    // not a second time.
    for (const char* config : {"[1]", "{bad", "   ", "", "12", "\"{}\""}) {
        Json reply = Json::object();
        reply["configJson"] = config;
        EXPECT_EQ(DecorationItemEntity::fromJson(reply).configMap(), Json::object()) << config;
    }
    EXPECT_EQ(item("{}").configMap(), Json::object());
    DecorationItemEntity bubble = item(R"({"configJson":"{\"speed\":2,\"color\":\"#fff\"}"})");
    Json config = bubble.configMap();
    EXPECT_EQ(JsonUtil::dump(config), R"({"speed":2,"color":"#fff"})");
    config["speed"] = 9; // a new map on every read
    EXPECT_EQ(bubble.configMap()["speed"], 2);
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST(RoomRecords, FromResponseData) {
    // Builds a reply with the two parts the factory demands, room and roomUserList. The extra text
    // goes before the closing brace, so it must be empty or start with a comma.
    auto response = [](const std::string& extra) {
        return Json::parse(R"({"room":)" G_ROOM R"(,"roomUserList":[)" G_ROOM_USER "]" + extra + "}");
    };
    // The values come in mixed forms on purpose: the level as text, the level's name as a number,
    // and a ranking id as padded hex, where " 0x10 " must read as 16.
    const RoomEntity room = RoomEntity::fromResponseData(response(
        R"(,"ownerOrganizerLevel":"3","ownerOrganizerLevelName":5,"challengeProgressList":[)" G_PROGRESS
        R"(],"rankingUserIds":[12,7," 0x10 "],"settlementRuleVersion":"2")"));
    EXPECT_EQ(room.id, 1001);
    ASSERT_EQ(room.roomUserList.size(), 1);
    EXPECT_EQ(room.roomUserList[0].avatarFrame()->id, 11);
    EXPECT_EQ(room.ownerOrganizerLevel, 3);
    EXPECT_EQ(room.ownerOrganizerLevelName, "5");
    ASSERT_EQ(room.challengeProgressList.size(), 1);
    EXPECT_EQ(room.rankingUserIds, (QList<qint64>{12, 7, 16}));
    EXPECT_EQ(room.settlementRuleVersion, 2);
    Json roomKeys = Json::parse(G_ROOM);
    // The name is taken from the top level of the reply, where it is the number 5, and is held as
    // text. The expected object therefore needs "5" in place of whatever the room itself carried.
    roomKeys["ownerOrganizerLevelName"] = "5";
    EXPECT_EQ(room.toJson(), roomKeys); // the eighteen keys only
    EXPECT_TRUE(room.isChallengeMode());
    // Progress is looked up by user id: user 7 has the entry with id 31. An absent id and an id
    // without an entry both give nothing.
    EXPECT_EQ(room.challengeProgressFor(7)->id, 31);
    EXPECT_FALSE(room.challengeProgressFor(std::nullopt));
    EXPECT_FALSE(room.challengeProgressFor(8));

    // The room's own organiser level is replaced by the top level's, absent included.
    const RoomEntity bare = RoomEntity::fromResponseData(response(""));
    EXPECT_EQ(bare.ownerOrganizerLevel, std::nullopt);
    EXPECT_EQ(bare.ownerOrganizerLevelName, std::nullopt);
    EXPECT_TRUE(bare.challengeProgressList.isEmpty());
    EXPECT_EQ(bare.rankingUserIds, std::nullopt);
    // An absent rule version means 1. One that is present but unreadable gives null instead, as
    // the table below shows, so the two cases must not be merged.
    EXPECT_EQ(bare.settlementRuleVersion, 1);

    struct Row {
        const char* extra;
        std::optional<qint64> level;
        std::optional<qint64> version;
    };
    // These two fields are stricter than the count field of the first test, which cuts 3.7 to 3.
    // Here 3.0, 2.0 and "3.5" all give null, so a number with a fraction part is refused even when
    // that part is zero. An unreadable value does not fail the reply.
    for (const Row& row :
         {Row{R"(,"ownerOrganizerLevel":3,"settlementRuleVersion":2)", 3, 2},
          Row{R"(,"ownerOrganizerLevel":3.0,"settlementRuleVersion":"x")", std::nullopt, std::nullopt},
          Row{R"(,"ownerOrganizerLevel":"3.5","settlementRuleVersion":2.0)", std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(row.extra);
        const RoomEntity r = RoomEntity::fromResponseData(response(row.extra));
        EXPECT_EQ(r.ownerOrganizerLevel, row.level);
        EXPECT_EQ(r.settlementRuleVersion, row.version);
    }

    ConsoleCapture console;
    // The reply fails as a whole when the user list is absent, is not a list or holds something
    // other than an object, or when the room is not an object.
    for (const char* bad :
         {R"({"room":)" G_ROOM "}", R"({"room":)" G_ROOM R"(,"roomUserList":{}})",
          R"({"room":"x","roomUserList":[]})", R"({"room":)" G_ROOM R"(,"roomUserList":[1]})"}) {
        EXPECT_THROW(RoomEntity::fromResponseData(Json::parse(bad)), JsonConvertError) << bad;
    }
    // These parts may be absent, as the bare reply shows, but when present they must be well
    // formed. Fractions are refused among the ranking ids too.
    for (const char* extra :
         {R"(,"rankingUserIds":[1.5])", R"(,"rankingUserIds":[null])", R"(,"rankingUserIds":5)",
          R"(,"challengeProgressList":[5])", R"(,"challengeProgressList":{})"}) {
        EXPECT_THROW(RoomEntity::fromResponseData(response(extra)), JsonConvertError) << extra;
    }
    // The factory reports these failures by exception alone, so a caller that swallows the
    // exception leaves no trace on the console.
    EXPECT_TRUE(console.lines().isEmpty());

    RoomChallengeProgressEntity p;
    // The status is a text and is set directly, without a reply. Of the values tried, "3" alone
    // means finished; the higher "4" does not, so the test is not "at least 3".
    for (const char* status : {"4", "1", ""}) {
        p.status = QString::fromLatin1(status);
        EXPECT_FALSE(p.isFinished()) << status;
    }
    p.status = QStringLiteral("3");
    EXPECT_TRUE(p.isFinished());
}

TEST(RoomRecords, TaskRedDotAndInvitationExpiry) {
    struct RedDot {
        const char* json;
        bool shown;
    };
    // With the flag on, 0 of 1 and 2 of 3 show the dot, while 1 of 1 does not. A missing
    // currentCount is not read as 0, since the dot shows even when count is 0, but with both
    // missing it stays hidden. The counts are compared after conversion, so "3" and " 3" are
    // equal.
    for (const RedDot& row :
         {RedDot{R"({"redDotRemind":true,"currentCount":0,"count":1})", true},
          RedDot{R"({"redDotRemind":true,"currentCount":1,"count":1})", false},
          RedDot{R"({"redDotRemind":true,"count":1})", true},
          RedDot{R"({"redDotRemind":true,"count":0})", true}, RedDot{R"({"redDotRemind":true})", false},
          RedDot{R"({"currentCount":0,"count":1})", false},
          RedDot{R"({"redDotRemind":true,"currentCount":"3","count":" 3"})", false},
          RedDot{R"({"redDotRemind":"1","currentCount":"2","count":"3"})", true}}) {
        EXPECT_EQ(TaskEntity::fromJson(Json::parse(row.json)).shouldShowRedDot(), row.shown) << row.json;
    }

    ConsoleCapture console;
    auto expiry = [](const char* json) {
        return RoomInvitationEntity::fromJson(Json::parse(json)).expiration();
    };
    // Milliseconds of 0 count as absent, so the text decides. Otherwise the milliseconds win and
    // the text is not needed, as the next check shows with a junk text.
    EXPECT_EQ(expiry(R"({"expiresAtEpochMillis":0,"expiresAt":"2024-05-01T08:30:00Z"})"),
              QDateTime(QDate(2024, 5, 1), QTime(8, 30), QTimeZone::utc()));
    EXPECT_EQ(expiry(R"({"expiresAtEpochMillis":1714523400000,"expiresAt":"junk"})"),
              QDateTime::fromMSecsSinceEpoch(1714523400000));
    EXPECT_EQ(expiry(R"({"expiresAtEpochMillis":1714523400000})")->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(expiry(R"({"expiresAt":"2024-05-01 08:30:00"})"), QDateTime(QDate(2024, 5, 1), QTime(8, 30)));
    EXPECT_FALSE(expiry("{}"));
    EXPECT_FALSE(expiry(R"({"expiresAt":"明天"})"));
    // One millisecond more than 100,000,000 days (86,400,000 ms each) from the epoch. QDateTime
    // could represent it, so the empty result has to come from the record's own range check.
    EXPECT_FALSE(expiry(R"({"expiresAtEpochMillis":8640000000000001})"));
    // The unreadable texts above print nothing, unlike a date that goes through jsonConvert(),
    // which leaves one line.
    EXPECT_TRUE(console.lines().isEmpty());

    // Status 2 asks for confirmation unless the user has already joined, and status 1 does not
    // ask. Both status and mode arrive as text here and must be converted before they are
    // compared.
    const RoomJoinPreviewEntity running =
        RoomJoinPreviewEntity::fromJson(Json::parse(R"({"status":"2","mode":"1"})"));
    EXPECT_TRUE(running.requiresConfirmation());
    EXPECT_TRUE(running.isWordRace());
    EXPECT_FALSE(RoomJoinPreviewEntity::fromJson(Json::parse(R"({"status":"2","alreadyJoined":true})"))
                     .requiresConfirmation());
    EXPECT_FALSE(
        RoomJoinPreviewEntity::fromJson(Json::parse(R"({"status":"1","mode":"2"})")).requiresConfirmation());
}

TEST(CircleRecords, VisibleContentOfALockedPost) {
    struct Row {
        QString content;
        std::optional<qint64> percent;
        QString expected;
    };
    const QString hundred = repeated(QStringLiteral("字"), 100);
    const QString emoji = repeated(QStringLiteral("😀"), 10);
    // Without a percentage a quarter is shown, and the share is rounded up: 101 characters give
    // 25.25, so 26. Percentages are held between 5 and 50, which is why 0 shows 5 characters and
    // 80 shows 50. For "abc", 50 % is 1.5, so 2. A quarter of "a" rounds up to all of it, and then
    // no ellipsis is added.
    const std::vector<Row> rows{
        {hundred, std::nullopt, repeated(QStringLiteral("字"), 25) + QChar(0x2026)},
        {hundred + QStringLiteral("字"), std::nullopt, repeated(QStringLiteral("字"), 26) + QChar(0x2026)},
        {hundred, 0, repeated(QStringLiteral("字"), 5) + QChar(0x2026)},
        {hundred, 80, repeated(QStringLiteral("字"), 50) + QChar(0x2026)},
        {QStringLiteral("abc"), 50, QStringLiteral("ab") + QChar(0x2026)},
        {QStringLiteral("a"), std::nullopt, QStringLiteral("a")},
        // The blanks before the cut go; U+3000 and U+00A0 count as blanks.
        {QStringLiteral("ab \u3000\u00a0") + repeated(QStringLiteral("x"), 15), std::nullopt,
         QStringLiteral("ab") + QChar(0x2026)},
        // Ten astral characters: 25 % is three whole ones.
        {emoji, std::nullopt, repeated(QStringLiteral("😀"), 3) + QChar(0x2026)},
    };
    for (const Row& row : rows) {
        CirclePostEntity post;
        post.content = row.content;
        post.pointsUnlock = true;
        post.previewPercent = row.percent;
        EXPECT_EQ(post.visibleContent(), row.expected) << row.content.toStdString();
        // The lock is judged by the flags, not by the text shown: the post "a" is displayed whole
        // and still does not count as readable in full.
        EXPECT_FALSE(post.isFullContentReadable());
    }

    // Without pointsUnlock the text is shown whole. Once the lock is set, canReadFull lifts it
    // again, so both flags have to be looked at.
    CirclePostEntity open;
    open.content = hundred;
    EXPECT_EQ(open.visibleContent(), hundred);
    open.pointsUnlock = true;
    open.canReadFull = true;
    EXPECT_EQ(open.visibleContent(), hundred);
    EXPECT_TRUE(open.isFullContentReadable());
    // A locked post without content gives an empty text, with no lone ellipsis.
    open.content.reset();
    open.canReadFull = false;
    EXPECT_EQ(open.visibleContent(), "");
}

TEST(CircleRecords, TheCommentFactoryChecksRichContentAndPictures) {
    auto partsOf = [](int n, const char* part) {
        std::string parts;
        for (int k = 0; k < n; ++k) {
            parts += (k ? "," : "") + std::string(part);
        }
        return parts;
    };
    // Tells whether the rich content survived. The plain content is checked on each call, because
    // refused rich content must cost the comment that one field and nothing else.
    auto accepted = [](const std::string& rich) {
        Json reply = Json::parse(R"({"id":1,"content":"c"})");
        reply["richContent"] = Json::parse(rich);
        const CircleCommentEntity comment = CircleCommentEntity::fromJson(reply);
        // A reply is checked by the same factory, through the registry.
        Json parent = Json::parse(R"({"id":2})");
        parent["replies"] = Json::array({reply});
        const CircleCommentEntity viaParent = CircleCommentEntity::fromJson(parent);
        EXPECT_EQ(viaParent.replies.size(), 1);
        // value(0) returns a default comment when the list is empty. The size check above does not
        // stop the lambda, so indexing with [0] could run past the end.
        EXPECT_EQ(viaParent.replies.value(0).richContent.has_value(), comment.richContent.has_value());
        EXPECT_EQ(comment.content, "c");
        return comment.richContent.has_value();
    };
    const char* text = R"({"type":"text","text":""})";
    EXPECT_TRUE(accepted(R"({"version":1,"parts":[]})"));
    // The version may be a text, and 2000 parts is the highest number accepted; 2001 refuses the
    // whole content instead of cutting it. The parts here have an empty text, which is allowed,
    // while a text part without the key is refused below.
    EXPECT_TRUE(accepted(R"({"version":"1","parts":[)" + partsOf(2000, text) + "]}"));
    EXPECT_TRUE(accepted(
        R"({"version":1,"parts":[{"type":"emoji","code":"p/e"},{"type":"mention","userId":9,"text":"@a"}]})"));
    EXPECT_FALSE(accepted(R"({"version":1,"parts":[)" + partsOf(2001, text) + "]}"));
    EXPECT_FALSE(accepted(R"({"version":2,"parts":[]})"));
    EXPECT_FALSE(accepted(R"({"version":1})"));
    EXPECT_FALSE(accepted(R"({"version":1,"parts":{}})"));
    EXPECT_FALSE(accepted(R"({"parts":[]})"));
    // One bad part refuses all the rich content. A mention needs a user id other than 0 and a
    // text, and type names are case-sensitive.
    EXPECT_FALSE(accepted(R"({"version":1,"parts":[{"type":"mention","userId":0,"text":"@a"}]})"));
    EXPECT_FALSE(accepted(R"({"version":1,"parts":[{"type":"mention","userId":9}]})"));
    EXPECT_FALSE(accepted(R"({"version":1,"parts":[{"type":"image","text":"x"}]})"));
    EXPECT_FALSE(accepted(R"({"version":1,"parts":[{"type":"Text","text":"x"}]})"));
    EXPECT_FALSE(accepted(R"({"version":1,"parts":[{"type":"text"}]})"));
    EXPECT_FALSE(accepted(R"({"version":1,"parts":["s"]})"));
    // The same content as an encoded text is refused: the factory expects an object and does not
    // decode a string.
    EXPECT_FALSE(accepted(R"("{\"version\":1,\"parts\":[]}")"));

    auto images = [](const std::string& list) {
        Json reply = Json::object();
        reply["images"] = Json::parse(list);
        return CircleCommentEntity::fromJson(reply).images;
    };
    std::string twelve;
    for (int k = 1; k <= 12; ++k) {
        twelve += (k > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(k) + "}";
    }
    const QList<CircleCommentImageEntity> first = images("[" + twelve + "]");
    ASSERT_EQ(first.size(), 9);
    EXPECT_EQ(first.front().id, 1);
    EXPECT_EQ(first.back().id, 9);
    // Shows the order of the steps. The list is first cut to nine entries, here "s" and the ids 1
    // to 8, and then the text is dropped, leaving eight. Dropping first would leave nine.
    EXPECT_EQ(images(R"(["s",)" + twelve + "]").size(), 8);
    // An image with an unreadable id is still an object, so it stays in the list. A value that is
    // not a list gives no images and does not throw.
    EXPECT_EQ(images(R"([{"id":"x"},{"id":2}])").size(), 2);
    EXPECT_TRUE(images(R"({"id":1})").isEmpty());
}

TEST(ServiceRecordRegistry, ServiceRecordsFollowTheWritingRecordsInTheirListsOrder) {
    const QStringList order{"CircleAuthorEntity",
                            "CircleCheckInStatusEntity",
                            "CircleCheckInRankEntity",
                            "CircleCheckInRankItemEntity",
                            "CircleCheckInRecordEntity",
                            "CircleCommentPartEntity",
                            "CircleCommentRichContentEntity",
                            "CircleCommentImageEntity",
                            "CircleCommentEntity",
                            "CircleMessageEntity",
                            "CirclePollEntity",
                            "CirclePollOptionEntity",
                            "CirclePostEntity",
                            "CirclePostFirstCommentEntity",
                            "CirclePostImageEntity",
                            "CircleRedPacketEntity",
                            "CircleSupporterEntity",
                            "CircleTopicEntity",
                            "CircleUserProfileEntity",
                            "DecorationItemEntity",
                            "FaqEntity",
                            "InviteHomeEntity",
                            "InviteRewardStageEntity",
                            "InviteUserEntity",
                            "LaunchPromotionEntity",
                            "LearningArticleDetailEntity",
                            "LearningArticleSummaryEntity",
                            "LearningBannerEntity",
                            "LearningBookSummaryEntity",
                            "LearningChannelEntity",
                            "LearningFavoriteEntity",
                            "LearningHomeEntity",
                            "LearningSearchResultEntity",
                            "LearningSectionArticlesEntity",
                            "LearningSectionEntity",
                            "LearningUnlockResultEntity",
                            "NoticeEntity",
                            "PointsExchangeOrderEntity",
                            "PointsExchangeResultEntity",
                            "PointsGoodsEntity",
                            "PointsLogEntity",
                            "PopupEntity",
                            "CodeWordRankEntity",
                            "RoomEntity",
                            "RoomChallengeProgressEntity",
                            "RoomJoinPreviewEntity",
                            "RoomInvitationEntity",
                            "RoomInvitationFriendEntity",
                            "RoomMemberProfileEntity",
                            "RoomMessageEntity",
                            "RoomEntryNoticeEntity",
                            "RoomPkRecordEntity",
                            "RoomUserEntity",
                            "TaskEntity",
                            "DeviceEntity",
                            "StorageEntity",
                            "UserEntity",
                            "VersionUpgradeEntity",
                            "YouthActivityFieldEntity",
                            "YouthCityEntity",
                            "YouthClaimResultEntity",
                            "YouthContentDetailEntity",
                            "YouthContentSummaryEntity",
                            "YouthContentTabEntity",
                            "YouthCredentialEntity",
                            "YouthDistrictEntity",
                            "YouthHomeBannerEntity",
                            "YouthHomeEntity",
                            "YouthNotificationEntity",
                            "YouthProvinceEntity",
                            "YouthRegionCatalogEntity",
                            "YouthRegistrationResultEntity",
                            "YouthRightDetailEntity",
                            "YouthRightItemEntity",
                            "YouthSearchResultEntity",
                            "YouthVenueDetailEntity",
                            "YouthVenueSummaryEntity",
                            "YouthVenueTypeEntity"};
    // Guards the list itself: a name added or lost by accident stops the test here, before the
    // comparison with the registry. A new service record needs its name above and this count
    // raised.
    ASSERT_EQ(order.size(), 78);

    const QStringList all = JsonConvertClassCollection().typeNames();
    qsizetype first = 0;
    // Finds where the service records begin by skipping names that are not in the list. The bound
    // keeps the loop inside the registry when none of them is registered.
    while (first < all.size() && !order.contains(all[first])) {
        ++first;
    }
    EXPECT_TRUE(all.mid(0, first).contains("BookEntity"));
    EXPECT_TRUE(all.mid(0, first).contains("SpeechCatalogEntity"));
    // Every name of the list is registered, in its order, and nothing follows it.
    EXPECT_EQ(all.mid(first), order);

    // Nested records run their custom factories: a comment inside a message's reply, an
    // author's decorations inside a post.
    const Json reply = Json::parse(
        R"({"replies":[{"richContent":{"version":2,"parts":[]},"images":[{},{},{},{},{},{},{},{},{},{}]}]})");
    // Goes through the registry, not the static factory. The reply nested in the comment has
    // version 2, so its rich content is refused, and ten images, of which nine are kept; both show
    // that the custom factory ran for it.
    auto comment = jsonConvert().convert<CircleCommentEntity>(reply);
    ASSERT_TRUE(comment);
    EXPECT_FALSE(comment->replies[0].richContent);
    EXPECT_EQ(comment->replies[0].images.size(), 9);
    auto post = jsonConvert().convert<CirclePostEntity>(Json::parse(R"({"author":)" G_AUTHOR "}"));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->author->decorationMap->keys(), QStringList({"badge", "avatar_frame"}));
}
