// The factories, start values and derived values of the learning, points, invitation, notice
// and youth-portal records: what their readers rely on beyond the golden objects.
#include "console_capture.h"
#include "entity/app/notice_records.h"
#include "entity/invite/invite_records.h"
#include "entity/learning/learning_home_records.h"
#include "entity/youth/youth_home_records.h"
#include "entity/youth/youth_right_records.h"
#include "entity/youth/youth_venue_records.h"
#include "service_record_golden.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Builds a reply with a single key whose value is given as JSON text, so a row can supply a list,
// a string or null alike: portalReply("options", R"(["A"])") yields {"options":["A"]}. The result
// is a plain object that a test may extend with further keys before reading it. Text that is not
// valid JSON throws here, before any factory runs.
Json portalReply(const char* key, const char* valueJson) {
    Json reply = Json::object();
    reply[key] = Json::parse(valueJson);
    return reply;
}

} // namespace

TEST(InvitationRecords, RewardStagesAndInviterFromSparseReplies) {
    ConsoleCapture console;
    // A missing key and an explicit null have to end in the same state, so both replies run
    // through identical checks.
    for (const char* reply : {R"({})", R"({"rewardStages":null,"inviter":null})"}) {
        SCOPED_TRACE(reply);
        const InviteHomeEntity home = InviteHomeEntity::fromJson(Json::parse(reply));
        EXPECT_TRUE(home.rewardStages.isEmpty());
        EXPECT_FALSE(home.inviter);
        // Writing does not mirror the reply: a null stage list comes back as an empty array, while
        // an absent inviter is written as null.
        const Json written = home.toJson();
        EXPECT_EQ(JsonUtil::dump(written["rewardStages"]), "[]");
        EXPECT_TRUE(written["inviter"].is_null());
    }
    // Falling back to the start values is silent. The check sits after the loop, so it covers both
    // replies.
    EXPECT_TRUE(console.lines().isEmpty());
    // A stage that does not convert fails the page, as every strict list does.
    EXPECT_THROW(InviteHomeEntity::fromJson(Json::parse(R"({"rewardStages":[null]})")), JsonConvertError);

    // The inviter goes through the invitee's own factory: its decorations are read.
    const InviteHomeEntity home = InviteHomeEntity::fromJson(Json::parse(R"({"inviter":)" G_INVITE_USER "}"));
    // The fatal assertions stop the test before the lines below dereference an absent inviter or
    // frame.
    ASSERT_TRUE(home.inviter);
    ASSERT_TRUE(home.inviter->avatarFrame());
    EXPECT_EQ(home.inviter->avatarFrame()->itemCode, "gold_frame");

    // Each text is spliced into the reply unquoted, so "frame" keeps its own quotes and arrives as
    // a JSON string. An array, a string and null are all treated as no map at all, rather than
    // failing the user.
    for (const char* map : {R"([1])", R"("frame")", R"(null)"}) {
        SCOPED_TRACE(map);
        const InviteUserEntity user =
            InviteUserEntity::fromJson(Json::parse(std::string(R"({"userId":9,"decorationMap":)") + map + "}"));
        EXPECT_FALSE(user.decorationMap);
        EXPECT_FALSE(user.avatarFrame());
        // The rejected value is not carried along: [1] goes in and null comes out.
        EXPECT_TRUE(user.toJson()["decorationMap"].is_null());
    }
}

// The two getters are independent, and neither rules the other out. Claimed needs the exact status
// "claimed"; available needs either the status "available" or a true canClaim. The first row
// satisfies both, so code that shows a claim action from isAvailable() alone would also offer it
// for a stage already claimed. In the last row the capital letter misses the status and the string
// "yes" does not count as true.
TEST(InvitationRecords, ClaimedAndAvailableAreReadApart) {
    struct Row {
        const char* reply;
        bool claimed;
        bool available;
    };
    const std::vector<Row> rows{
        {R"({"claimStatus":"claimed","canClaim":true})", true, true},
        {R"({"claimStatus":"claimed","canClaim":false})", true, false},
        {R"({"claimStatus":"available"})", false, true},
        {R"({"claimStatus":"progress","canClaim":true})", false, true},
        {R"({"canClaim":null})", false, false},
        {R"({"claimStatus":"Claimed","canClaim":"yes"})", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        const InviteRewardStageEntity stage = InviteRewardStageEntity::fromJson(Json::parse(row.reply));
        EXPECT_EQ(stage.isClaimed(), row.claimed);
        EXPECT_EQ(stage.isAvailable(), row.available);
    }
}

TEST(LearningAndNoticeRecords, MissingListsStayAbsentAndEmptyOnesStayEmpty) {
    ConsoleCapture console;
    // Comparing the whole text pins the key order as well, and shows that absent values are
    // printed as null instead of being left out.
    EXPECT_EQ(LearningHomeEntity::fromJson(Json::object()).toString(),
              R"({"banners":null,"sections":null,"latestSections":null,"favoriteCount":null})");
    const LearningHomeEntity home = LearningHomeEntity::fromJson(Json::parse(R"({"banners":[],"sections":[{}]})"));
    // An empty list in the reply is present but has no elements, which readers can tell apart from
    // a list that was never sent.
    ASSERT_TRUE(home.banners);
    EXPECT_TRUE(home.banners->isEmpty());
    EXPECT_EQ(JsonUtil::dump(home.toJson()["banners"]), "[]");
    ASSERT_TRUE(home.sections);
    // The same rule holds one level down: the section {} exists, but its channels are absent, not
    // empty.
    EXPECT_FALSE(home.sections->front().channels);
    EXPECT_FALSE(home.latestSections);
    // A reply that already carries the new fields leaves the old ones of a summary untouched.
    const LearningArticleSummaryEntity article = LearningArticleSummaryEntity::fromJson(Json::parse(G_LEARNING_ARTICLE));
    EXPECT_EQ(article.bookId, 4);
    EXPECT_EQ(article.title, "开篇");
    EXPECT_FALSE(LearningUnlockResultEntity::fromJson(Json::parse(R"({"unlocked":true})")).message);

    EXPECT_EQ(PopupEntity::fromJson(Json::object()).toString(),
              R"({"content":null,"createdAt":null,"endAt":null,"id":null,"startAt":null,"status":null,"title":null,"updatedAt":null,"url":null})");
    // The field is text, so the number 2 is accepted and becomes "2".
    EXPECT_EQ(FaqEntity::fromJson(Json::parse(R"({"faqType":2})")).faqType, "2");
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST(YouthRecords, RouteParamsComeFromTheRepliesOwnValue) {
    struct Row {
        const char* value; // under routeParamsJson; nullptr: the key is missing
        const char* params;
        const char* field;
    };
    // Parameters result only from an object, given directly or as text that parses to one.
    // Everything else gives {}, even valid JSON such as the text [1] or 12. The text field is kept
    // separately and unaltered, including outer spaces, so "   " stays three spaces while its
    // parameters are {}.
    const std::vector<Row> rows{
        {R"("{\"rightId\":12}")", R"({"rightId":12})", R"({"rightId":12})"},
        {R"("  {\"venueId\":\"3\",\"from\":\"push\"} ")", R"({"venueId":"3","from":"push"})",
         R"(  {"venueId":"3","from":"push"} )"},
        // An object is taken whole; the text field holds its text form.
        {R"({"rightId":12})", R"({"rightId":12})", "{rightId: 12}"},
        {nullptr, "{}", ""},
        {"null", "{}", ""},
        {R"("")", "{}", ""},
        {R"("   ")", "{}", "   "},
        {R"("[1]")", "{}", "[1]"},
        {R"([1])", "{}", "[1]"},
        {R"("12")", "{}", "12"},
        {"12", "{}", "12"},
        {R"("x")", "{}", "x"},
        {R"("{\"rightId\":")", "{}", R"({"rightId":)"},
    };
    ConsoleCapture console;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(missing)");
        Json reply = Json::parse(R"({"id":71,"routeName":"youth_home_right_detail"})");
        // A null pointer leaves the key out, whereas the row "null" adds the key with a JSON null.
        // Both must read as empty text and {}.
        if (row.value) {
            reply["routeParamsJson"] = Json::parse(row.value);
        }
        // Through the registry, as a paged list converts its elements.
        std::optional<YouthNotificationEntity> notification = jsonConvert().convert<YouthNotificationEntity>(reply);
        ASSERT_TRUE(notification);
        EXPECT_EQ(JsonUtil::dump(notification->routeParams), row.params);
        EXPECT_EQ(notification->routeParamsJson, QString::fromUtf8(row.field));

        const Json written = notification->toJson();
        // The parameters are derived from routeParamsJson, so only the text is written.
        EXPECT_FALSE(written.contains("routeParams"));
        EXPECT_TRUE(written["readAt"].is_null());
        // Read back from its own output, the parameters come from the kept text.
        const YouthNotificationEntity again = YouthNotificationEntity::fromJson(written);
        // An object row does not survive the round trip. Its text form is {rightId: 12}, whose
        // unquoted key is not valid JSON, so reading it again gives {}. Rows that held a string
        // parse the same text twice and get equal parameters.
        if (row.value && Json::parse(row.value).is_object()) {
            EXPECT_EQ(JsonUtil::dump(again.routeParams), "{}");
        } else {
            EXPECT_EQ(again.routeParams, notification->routeParams);
        }
    }
    // Text that cannot be parsed, such as the cut-off {"rightId":, is dropped without a console
    // line.
    EXPECT_TRUE(console.lines().isEmpty()) << console.lines().join('\n').toStdString();
}

TEST(YouthRecords, BlankEntriesAreDroppedByEveryFactoryThatOwnsAList) {
    const char* tags = R"(["A",""," "," B ","\t\u3000"])";
    // Blank entries are dropped but the others are not trimmed: " B " keeps its spaces.
    const QList<QString> kept{"A", " B "};
    // The read is deferred to the loop, so a mismatch is reported under the name of its factory.
    struct Row {
        const char* name;
        std::function<QList<QString>()> read;
    };
    const std::vector<Row> rows{
        {"venue summary", [&] { return YouthVenueSummaryEntity::fromJson(portalReply("facilityTags", tags)).facilityTags; }},
        {"venue in a search result",
         [&] {
             // Here the venue is converted as a list element of another record, so the dropping
             // must also happen on that path.
             const std::string reply = std::string(R"({"venues":[{"facilityTags":)") + tags + "}]}";
             return YouthSearchResultEntity::fromJson(Json::parse(reply)).venues.front().facilityTags;
         }},
        {"venue detail tags", [&] { return YouthVenueDetailEntity::fromJson(portalReply("facilityTags", tags)).facilityTags; }},
        {"venue detail album",
         [&] { return YouthVenueDetailEntity::fromJson(portalReply("albumResourceKeys", tags)).albumResourceKeys; }},
        {"venue detail custom tags", [&] { return YouthVenueDetailEntity::fromJson(portalReply("customTags", tags)).customTags; }},
        {"content detail album",
         [&] {
             // The registry returns an optional. A failed conversion becomes an empty list, which
             // differs from the expected one and fails this row without dereferencing nothing.
             auto content = jsonConvert().convert<YouthContentDetailEntity>(portalReply("albumResourceKeys", tags));
             return content ? content->albumResourceKeys : QList<QString>();
         }},
        {"activity field options", [&] { return YouthActivityFieldEntity::fromJson(portalReply("options", tags)).options; }},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.read(), kept) << row.name;
    }

    // A number in a tag list arrives as its text; a null entry fails the reader before any
    // entry is dropped; a list of blanks leaves nothing.
    EXPECT_EQ(YouthVenueSummaryEntity::fromJson(portalReply("facilityTags", R"([5,"A"])")).facilityTags,
              QList<QString>({"5", "A"}));
    EXPECT_THROW(YouthVenueSummaryEntity::fromJson(portalReply("facilityTags", R"(["A",null])")), JsonConvertError);
    EXPECT_TRUE(YouthVenueDetailEntity::fromJson(portalReply("albumResourceKeys", R"([""," "])")).albumResourceKeys.isEmpty());
}

// Display tags are the facility tags followed by the custom ones, keeping the first occurrence of
// each: A, B, A with B, C gives A, B, C. Duplicates are matched exactly, so "b" stays beside "B"
// and " A" beside "A".
TEST(YouthRecords, DerivedValues) {
    struct TagRow {
        const char* facility;
        const char* custom;
        QStringList expected;
    };
    const std::vector<TagRow> tagRows{
        {R"(["A","B","A"])", R"(["B","C"])", {"A", "B", "C"}},
        {R"(["A","B","A"])", R"(["b"])", {"A", "B", "b"}},
        {R"([" A","A"])", R"([])", {" A", "A"}},
        {R"([])", R"(["C","C"])", {"C"}},
    };
    for (const TagRow& row : tagRows) {
        Json reply = portalReply("facilityTags", row.facility);
        reply["customTags"] = Json::parse(row.custom);
        const YouthVenueDetailEntity venue = YouthVenueDetailEntity::fromJson(reply);
        EXPECT_EQ(venue.displayTags(), row.expected) << row.facility << " + " << row.custom;
        // The record's own lists stay as read.
        EXPECT_EQ(venue.facilityTags.size(), Json::parse(row.facility).size());
    }

    // Both getters compare the whole value exactly: a capital letter or a leading space is enough
    // to make isActivity() false, and a missing key gives false for both.
    struct ContentRow {
        const char* reply;
        bool activity;
        bool free;
    };
    const std::vector<ContentRow> contentRows{
        {R"({"contentType":"activity","acquisitionType":"free"})", true, true},
        {R"({"contentType":"Activity","acquisitionType":"points"})", false, false},
        {R"({"contentType":" activity","acquisitionType":""})", false, false},
        {R"({})", false, false},
    };
    for (const ContentRow& row : contentRows) {
        const YouthContentDetailEntity content = YouthContentDetailEntity::fromJson(Json::parse(row.reply));
        EXPECT_EQ(content.isActivity(), row.activity) << row.reply;
        EXPECT_EQ(content.isFree(), row.free) << row.reply;
    }

    // Emptiness is judged by the lists, not by the totals: a venueTotal of 3 with no venues is
    // still empty, while one activity without any fields is enough to make the result non-empty.
    const YouthSearchResultEntity none = YouthSearchResultEntity::fromJson(
        Json::parse(R"({"venueTotal":3,"serviceTotal":1,"venues":[],"services":[]})"));
    EXPECT_TRUE(none.isEmpty());
    // The reply has no paging keys, so these are the start values.
    EXPECT_EQ(none.page, 1);
    EXPECT_EQ(none.pageSize, 8);
    EXPECT_FALSE(YouthSearchResultEntity::fromJson(Json::parse(R"({"activities":[{}]})")).isEmpty());
}

TEST(YouthRecords, TheCredentialPrintsWithoutItsSecrets) {
    const Json reply = Json::parse(
        R"({"rightId":51,"businessNo":"R051","qrPayload":"qr-secret","backupCode":"AB12CD34","issuedAt":"2024-05-01T08:00:00.123456Z"})");
    const YouthCredentialEntity credential = YouthCredentialEntity::fromJson(reply);
    EXPECT_EQ(credential.toString(),
              R"({"rightId":51,"businessNo":"R051","credential":"[REDACTED]","issuedAt":"2024-05-01T08:00:00.123456Z"})");
    // toJson() returns the full reply including qrPayload and backupCode; only the printed form
    // replaces the two with a single marker.
    EXPECT_EQ(credential.toJson(), reply);

    const YouthCredentialEntity unissued =
        YouthCredentialEntity::fromJson(Json::parse(R"({"qrPayload":"qr-secret","backupCode":"AB12CD34"})"));
    const QString printed = unissued.toString();
    EXPECT_EQ(printed, R"({"rightId":0,"businessNo":"","credential":"[REDACTED]","issuedAt":null})");
    // These two checks hold the secrets out of the text whatever its layout becomes.
    EXPECT_FALSE(printed.contains("qr-secret"));
    EXPECT_FALSE(printed.contains("AB12CD34"));
}

TEST(YouthRecords, BadValuesLeaveTheirFieldsAtTheStartValues) {
    ConsoleCapture console;
    // Integers that do not parse say nothing; a date that does not parse says one line.
    const YouthSearchResultEntity search =
        YouthSearchResultEntity::fromJson(Json::parse(R"({"page":"abc","pageSize":[],"hasMore":"yes"})"));
    EXPECT_EQ(search.page, 1);
    EXPECT_EQ(search.pageSize, 8);
    EXPECT_FALSE(search.hasMore);
    const YouthContentDetailEntity content = YouthContentDetailEntity::fromJson(
        Json::parse(R"({"perUserLimit":"x","nonTransferable":null,"pointsValue":"","userPoints":null})"));
    EXPECT_EQ(content.perUserLimit, 1);
    // Null does not turn this flag off; it stays at its start value of true.
    EXPECT_TRUE(content.nonTransferable);
    // An empty string leaves the points absent, which differs from a price of 0.
    EXPECT_FALSE(content.pointsValue);
    EXPECT_FALSE(content.userPoints);
    // This has to come before the date below is read, because that read adds the one line counted
    // afterwards.
    EXPECT_TRUE(console.lines().isEmpty());

    const YouthRightItemEntity right =
        YouthRightItemEntity::fromJson(Json::parse(R"({"rightId":5,"createdAt":"05/01/2024","status":"used"})"));
    EXPECT_FALSE(right.createdAt);
    // The bad date costs only its own field; its neighbours on either side are still read.
    EXPECT_EQ(right.rightId, 5);
    EXPECT_EQ(right.status, "used");
    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines()[0].startsWith("asT<DateTime> "));

    // A nested region that is not an object fails its list, and so the catalogue reached
    // through the registry.
    EXPECT_FALSE(jsonConvert().convert<YouthRegionCatalogEntity>(Json::parse(R"({"provinces":["浙江"]})")));
}
