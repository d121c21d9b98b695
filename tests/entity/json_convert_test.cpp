/*
 * Pins down how the JSON core turns a Json value into a scalar, date, list or record, and when it
 * writes a console line about it. Scalar and list rules are tables: conv and convList render a
 * result as JSON text, and checkRows compares that text and the captured console output. The date
 * and record tests look at the typed value itself. The last tests deal with the registry of record
 * types; a type added to the process-wide one stays known to later tests.
 */
#include "console_capture.h"
#include "entity/book/book_entity.h"
#include "generated/json/json_convert.h"
#include "generated/json/json_fields.h"

#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Rendering the result as JSON text lets one string comparison check value and type together: the
// integer 15 gives 15, the text 15 keeps its quotes, and a conversion without a result gives null.
// Callers must name T, as no parameter reveals it.
template <class T> std::string conv(const Json& value) {
    return JsonUtil::dump(JsonFields::writeValue(jsonConvert().convert<T>(value)));
}

// Goes through convertListNotNull, whose refusals show as [] while a null input shows as null, so
// the tables can tell the two apart.
template <class T> std::string convList(const Json& value) {
    return JsonUtil::dump(JsonFields::writeValue(jsonConvert().convertListNotNull<T>(value)));
}

struct Row {
    const char* name;
    // Kept as a call, not a value, so that the conversion runs inside checkRows while the capture
    // is listening; std::function also lets rows with different target types share one vector.
    std::function<std::string()> run;
    const char* expected;    // compact JSON of the result; "null" for none
    const char* consoleLine; // expected start of the one console line; nullptr = no line
};

void checkRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, made before run() is called, keeps the lines of one row out
        // of the count of the next.
        ConsoleCapture console;
        EXPECT_EQ(row.run(), row.expected);
        const QStringList lines = console.lines();
        if (row.consoleLine) {
            // The count is asserted, not merely expected, because lines[0] below needs an element.
            // A failure returns from checkRows and skips the remaining rows.
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8(row.consoleLine))) << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        }
    }
}

// A record no registration function knows.
class UnregisteredEntity : public JsonRecord<UnregisteredEntity> {
public:
    // The expected console lines spell out this name, and a registry test looks it up. Registering
    // it anywhere in this test process would break the checks that count on its absence.
    static constexpr const char* typeName = "UnregisteredEntity";
    QString text;
    template <class Self, class V> static void fields(Self& s, const V& v) { v("text", s.text); }
};

// A record another subsystem adds to the registry at run time.
class LateProbeEntity : public JsonRecord<LateProbeEntity> {
public:
    static constexpr const char* typeName = "LateProbeEntity";
    qint64 count = 0;
    template <class Self, class V> static void fields(Self& s, const V& v) { v("count", s.count); }
};

// Registered while conversions run on other threads.
class ConcurrentProbeEntity : public JsonRecord<ConcurrentProbeEntity> {
public:
    static constexpr const char* typeName = "ConcurrentProbeEntity";
    template <class Self, class V> static void fields(Self&, const V&) {}
};

} // namespace

// Integers accept decimal, exponent and hex text with spaces around it, and drop the fraction
// toward zero: "-3.9" gives -3, not -4, and " -0x1f " gives -(16 + 15) = -31. "1e30" exceeds the
// 64-bit range and is held at its upper end. For booleans, 1 and the exact text "true" are true;
// 2, "yes" and "True" give a silent false.
TEST(JsonConvert, ScalarRules) {
    const Json obj = Json::parse(R"({"a":1})");
    // Failures are not equally loud, and the rows fix which are: "abc" or a bool asked for as an
    // integer gives a silent null, while "NaN" as an integer, or "x" or a bool as a double, also
    // writes a console line. A null input stays null in silence. A bare literal such as "42" is a
    // JSON text here, not parsed JSON.
    checkRows({
        {"int from text", [] { return conv<qint64>("42"); }, "42", nullptr},
        {"int from fraction text", [] { return conv<qint64>("12.9"); }, "12", nullptr},
        {"int truncates toward zero", [] { return conv<qint64>("-3.9"); }, "-3", nullptr},
        {"int from exponent text", [] { return conv<qint64>("1e3"); }, "1000", nullptr},
        {"int from hex text", [] { return conv<qint64>("0x1F"); }, "31", nullptr},
        {"int from signed hex with spaces", [] { return conv<qint64>(" -0x1f "); }, "-31", nullptr},
        {"int from padded text", [] { return conv<qint64>("  7 "); }, "7", nullptr},
        {"int from junk is silent", [] { return conv<qint64>("abc"); }, "null", nullptr},
        {"int from empty text is silent", [] { return conv<qint64>(""); }, "null", nullptr},
        {"int from whole double", [] { return conv<qint64>(7.0); }, "7", nullptr},
        {"int from bool is silent", [] { return conv<qint64>(true); }, "null", nullptr},
        {"int from NaN text", [] { return conv<qint64>("NaN"); }, "null", "asT<int> "},
        {"int beyond 64 bits clamps", [] { return conv<qint64>("1e30"); }, "9223372036854775807", nullptr},
        {"int keeps 64-bit values", [] { return conv<qint64>(Json(-9223372036854775807LL - 1)); },
         "-9223372036854775808", nullptr},
        {"bool from 1", [] { return conv<bool>(1); }, "true", nullptr},
        {"bool from text 0", [] { return conv<bool>("0"); }, "false", nullptr},
        {"bool from text true", [] { return conv<bool>("true"); }, "true", nullptr},
        {"bool from text True", [] { return conv<bool>("True"); }, "false", nullptr},
        {"bool from 2", [] { return conv<bool>(2); }, "false", nullptr},
        {"bool from yes", [] { return conv<bool>("yes"); }, "false", nullptr},
        {"bool unchanged", [] { return conv<bool>(true); }, "true", nullptr},
        {"String from integer", [] { return conv<QString>(15); }, R"("15")", nullptr},
        {"String from double", [] { return conv<QString>(1.5); }, R"("1.5")", nullptr},
        {"String keeps the fraction", [] { return conv<QString>(1.0); }, R"("1.0")", nullptr},
        {"String from large double", [] { return conv<QString>(1e21); }, R"("1e+21")", nullptr},
        {"String from false", [] { return conv<QString>(false); }, R"("false")", nullptr},
        {"double from junk", [] { return conv<double>("x"); }, "null", "asT<double> "},
        {"double from integer", [] { return conv<double>(3); }, "3.0", nullptr},
        {"double from text", [] { return conv<double>(" 2.5 "); }, "2.5", nullptr},
        {"double from bool", [] { return conv<double>(true); }, "null", "asT<double> "},
        {"Map unchanged", [&] { return conv<Json>(obj); }, R"({"a":1})", nullptr},
        {"Map from list", [] { return conv<Json>(Json::array({1})); }, "null", "asT<Map> "},
        {"null stays null", [] { return conv<qint64>(Json()); }, "null", nullptr},
        {"null record stays null", [] { return conv<BookEntity>(Json()); }, "null", nullptr},
        {"record from list", [] { return conv<BookEntity>(Json::array()); }, "null", "asT<BookEntity> "},
        {"unregistered record", [] { return conv<UnregisteredEntity>(Json::object()); }, "null",
         "asT<UnregisteredEntity> UnregisteredEntity unimplemented,you can try running the app again"},
    });
}

// A list converts as a whole or not at all: in [1,"x"] the good 1 is lost with the bad "x",
// leaving [] and a single console line, although junk text converted alone to an integer is
// silent. Null elements depend on the target: as text they become the word "null", as a record
// they empty the list. A null in place of the list itself gives a silent null.
TEST(JsonConvert, ListRules) {
    checkRows({
        {"texts", [] { return convList<QString>(Json::parse(R"([1,"a"])")); }, R"(["1","a"])", nullptr},
        {"a null element as text", [] { return convList<QString>(Json::parse("[null]")); }, R"(["null"])",
         nullptr},
        {"ints from texts and doubles", [] { return convList<qint64>(Json::parse(R"([1,"2",3.7])")); },
         "[1,2,3]", nullptr},
        {"one bad element empties the list", [] { return convList<qint64>(Json::parse(R"([1,"x"])")); }, "[]",
         "asT<int> "},
        {"not a list", [] { return convList<qint64>("5"); }, "[]", "asT<int> "},
        {"null", [] { return convList<qint64>(Json()); }, "null", nullptr},
        {"records", [] { return convList<UnregisteredEntity>(Json::parse("[{}]")); }, "[]",
         "asT<UnregisteredEntity> UnregisteredEntity unimplemented"},
        {"a null record", [] { return convList<BookEntity>(Json::parse("[null]")); }, "[]",
         "asT<BookEntity> "},
    });
}

// Comparing milliseconds since the epoch keeps the zone a QDateTime is expressed in out of the
// check. An offset in the text fixes the instant: 08:30:00.123 at +08:00 is 00:30:00.123 UTC.
TEST(JsonConvert, DateTimeRule) {
    ConsoleCapture console;
    auto d = jsonConvert().convert<QDateTime>("2024-03-05T08:30:00Z");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->toMSecsSinceEpoch(),
              QDateTime(QDate(2024, 3, 5), QTime(8, 30), QTimeZone::utc()).toMSecsSinceEpoch());
    d = jsonConvert().convert<QDateTime>("2024-03-05 08:30:00.123+08:00");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->toMSecsSinceEpoch(),
              QDateTime(QDate(2024, 3, 5), QTime(0, 30, 0, 123), QTimeZone::utc()).toMSecsSinceEpoch());
    d = jsonConvert().convert<QDateTime>("2024-03-05"); // local midnight (Asia/Shanghai in tests)
    ASSERT_TRUE(d);
    // Midnight on 5 March at UTC+8 is 16:00 UTC on 4 March, so this holds only where the local
    // zone has that offset.
    EXPECT_EQ(d->toMSecsSinceEpoch(),
              QDateTime(QDate(2024, 3, 4), QTime(16, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    // Must come before the two refusals below, which each add a line to the same capture.
    EXPECT_TRUE(console.lines().isEmpty());
    // 2024 is a leap year, but February still ends on the 29th, so the 30th is refused, not rolled
    // over to 1 March.
    EXPECT_FALSE(jsonConvert().convert<QDateTime>("2024-02-30"));
    EXPECT_FALSE(jsonConvert().convert<QDateTime>("tomorrow"));
    ASSERT_EQ(console.lines().size(), 2);
    EXPECT_TRUE(console.lines()[1].startsWith("asT<DateTime> "));
}

// A record's fields get the same lenient treatment as single values: sort arrives as the text "2"
// and ends up as the number 2, with no console line.
TEST(JsonConvert, RecordsGoThroughTheRegistry) {
    ConsoleCapture console;
    auto book = jsonConvert().convert<BookEntity>(Json::parse(R"({"id":"b1","name":"长夜","sort":"2"})"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->id.value(), "b1");
    EXPECT_EQ(book->name.value(), QString::fromUtf8("长夜"));
    EXPECT_EQ(book->sort, 2);
    EXPECT_TRUE(console.lines().isEmpty());

    // Records are encoded by the JSON writer directly, alone or in lists.
    Json direct = *book;
    EXPECT_EQ(direct["name"], "长夜");
    QList<BookEntity> books{*book, *book};
    EXPECT_EQ(JsonFields::writeValue(books).size(), 2u);
}

// Follows a type through registration in order: refused while unknown, added, then accepted. No
// earlier test may add LateProbeEntity, or the first conversion here would succeed.
TEST(JsonConvert, OtherSubsystemsExtendTheRegistry) {
    JsonConvertClassCollection& registry = jsonConvert().registry();
    EXPECT_TRUE(registry.containsKey("BookEntity"));
    EXPECT_FALSE(registry.containsKey("UnregisteredEntity"));
    EXPECT_EQ(registry["UnregisteredEntity"], nullptr);

    ConsoleCapture console;
    EXPECT_FALSE(jsonConvert().convert<LateProbeEntity>(Json::parse(R"({"count":3})")));
    registry.add<LateProbeEntity>();
    auto probe = jsonConvert().convert<LateProbeEntity>(Json::parse(R"({"count":"4"})"));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->count, 4);
    // The single line comes from the refusal before add; the second conversion, which turns the
    // text "4" into a number, must be silent.
    EXPECT_EQ(console.lines().size(), 1);
}

// A new record type has to be entered in this list as well, at its sorted place. The comparison is
// exact, so a missing, extra or repeated name fails.
TEST(JsonConvert, TheProcessRegistryHoldsEveryRecord) {
    // A fresh registry registers them in its constructor, as the process-wide one did.
    JsonConvertClassCollection fresh;
    // Taken from the fresh registry, not the process-wide one, because other tests add probe types
    // at run time and an exact comparison would then depend on test order.
    QStringList names = fresh.typeNames();
    names.sort();
    // Kept in the order of QStringList::sort, which compares character by character with capitals
    // before small letters: RoomEntity precedes RoomEntryNoticeEntity because i sorts before r.
    QStringList expected{"BookCharacterEntity",
                         "BookCharacterGroupEntity",
                         "BookCharacterRelationEntity",
                         "BookEntity",
                         "BookForeshadowEntity",
                         "BookMindMapEntity",
                         "ChapterEntity",
                         "CircleAuthorEntity",
                         "CircleCheckInRankEntity",
                         "CircleCheckInRankItemEntity",
                         "CircleCheckInRecordEntity",
                         "CircleCheckInStatusEntity",
                         "CircleCommentEntity",
                         "CircleCommentImageEntity",
                         "CircleCommentPartEntity",
                         "CircleCommentRichContentEntity",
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
                         "CodeWordPlanEntity",
                         "CodeWordRankEntity",
                         "ContentVisibilityEntity",
                         "CorrectedFragmentEntity",
                         "CorrectionEditEntity",
                         "CorrectionPendingEntity",
                         "CorrectionQuoteEntity",
                         "CorrectionResultEntity",
                         "CorrectionTaskEntity",
                         "CorrectionTierEntity",
                         "DecorationItemEntity",
                         "DeviceEntity",
                         "DynamicFontEntity",
                         "EditorBackgroundItemEntity",
                         "EditorBackgroundListEntity",
                         "EditorSensitiveWordImportResultEntity",
                         "EditorSensitiveWordItemEntity",
                         "EditorSensitiveWordListEntity",
                         "FaqEntity",
                         "GroupEntity",
                         "HistoryEntity",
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
                         "MemoAssetEntity",
                         "MemoGroupEntity",
                         "MemoNoteEntity",
                         "NoticeEntity",
                         "PointsExchangeOrderEntity",
                         "PointsExchangeResultEntity",
                         "PointsGoodsEntity",
                         "PointsLogEntity",
                         "PopupEntity",
                         "RandomNameEntity",
                         "RoomChallengeProgressEntity",
                         "RoomEntity",
                         "RoomEntryNoticeEntity",
                         "RoomInvitationEntity",
                         "RoomInvitationFriendEntity",
                         "RoomJoinPreviewEntity",
                         "RoomMemberProfileEntity",
                         "RoomMessageEntity",
                         "RoomPkRecordEntity",
                         "RoomUserEntity",
                         "SpeechCatalogEntity",
                         "SpeechDownloadEntity",
                         "SpeechPackageEntity",
                         "SpeechVoiceEntity",
                         "StatisticEntity",
                         "StorageEntity",
                         "TaskEntity",
                         "TrashEntity",
                         "UserEntity",
                         "VersionUpgradeEntity",
                         "VolumeEntity",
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
    EXPECT_EQ(names, expected);
    for (const QString& name : expected) {
        EXPECT_TRUE(JsonConvertClassCollection::instance().containsKey(name)) << name.toStdString();
    }
}

// Four workers convert the same input 500 times each while this thread adds a new type to the
// registry.
TEST(JsonConvert, ConversionsRunOnSeveralThreadsAtOnce) {
    const Json row = Json::parse(R"({"id":"b1","name":"长夜","sort":"3","volumeCount":2})");
    const std::string expected = JsonUtil::dump(BookEntity::fromJson(row).toJson());
    QList<QFuture<bool>> workers;
    for (int w = 0; w < 4; ++w) {
        // Captures row and expected by reference; this holds because the loop at the end waits for
        // each worker before these locals go out of scope.
        workers.append(QtConcurrent::run([&] {
            bool same = true;
            for (int i = 0; i < 500; ++i) {
                auto book = jsonConvert().convert<BookEntity>(row);
                // Tests book before dereferencing it. One mismatch keeps same false for good, yet
                // the remaining conversions still run.
                same = same && book && JsonUtil::dump(book->toJson()) == expected;
            }
            return same;
        }));
    }
    // Another subsystem registering meanwhile does not disturb them.
    jsonConvert().registry().add<ConcurrentProbeEntity>();
    // result() blocks until its worker is done. EXPECT carries on after a failure, whereas ASSERT
    // would leave the loop while later workers may still be using the locals.
    for (auto& w : workers) {
        EXPECT_TRUE(w.result());
    }
}
