// Every service record against golden objects written from its table: the JSON of a record
// read from {} and of one read from the golden object, key by key and in order, through the
// registry and through fromJson, without a console line.
#include "console_capture.h"
#include "entity/app/launch_promotion_entity.h"
#include "entity/app/version_upgrade_entity.h"
#include "entity/circle/circle_comment_entity.h"
#include "entity/circle/circle_member_records.h"
#include "entity/circle/circle_post_entity.h"
#include "entity/learning/learning_records.h"
#include "entity/room/room_entity.h"
#include "entity/room/room_records.h"
#include "entity/user/code_word_rank_entity.h"
#include "entity/user/device_entity.h"
#include "entity/user/storage_entity.h"
#include "entity/user/task_entity.h"
#include "entity/user/user_entity.h"
#include "service_record_golden.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

struct ServiceRecordCase {
    const char* typeName;
    const char* golden;
    // The start values that are not null, by key; every other key of the golden object reads
    // null from {}.
    const char* nonNullDefaults;
    std::function<std::optional<Json>(const Json&)> viaRegistry;
    std::function<Json(const Json&)> viaFromJson;
};

template <class X> ServiceRecordCase record(const char* golden, const char* nonNullDefaults = "{}") {
    return ServiceRecordCase{X::typeName, golden, nonNullDefaults,
                             [](const Json& j) -> std::optional<Json> {
                                 std::optional<X> x = jsonConvert().convert<X>(j);
                                 return x ? std::optional<Json>(x->toJson()) : std::nullopt;
                             },
                             [](const Json& j) { return X::fromJson(j).toJson(); }};
}

const std::vector<ServiceRecordCase>& serviceCases() {
    static const std::
        vector<ServiceRecordCase>
            rows{
                record<DecorationItemEntity>(G_DECO, R"({"owned":false,"equipped":false,"expired":false})"),
                record<UserEntity>(G_USER),
                record<DeviceEntity>(
                    R"({"id":3,"userId":7,"name":"MacBook","uuid":"u-1","status":"1","platform":"3","lastLoginAt":"2024-05-01 07:00:00","createdAt":"2024-01-01 00:00:00","updatedAt":"2024-05-01 07:00:00"})"),
                // An unset counter reads 0.
                record<StorageEntity>(R"({"usedSP":10,"totalSP":100,"expungedSP":2})",
                                      R"({"usedSP":0,"totalSP":0,"expungedSP":0})"),
                record<TaskEntity>(
                    R"({"taskName":"发帖","taskCode":"post_daily","triggerCode":"circle_post","taskType":"1","jumpTarget":"circlePost","jumpParams":"{\"tab\":1}","awardGold":5,"currentCount":1,"count":3,"redDotRemind":true})"),
                record<CodeWordRankEntity>(
                    R"({"userId":7,"avatar":"avatar/7.png","avatarAvailable":false,"gender":"1","nick":"林远","wordCount":23000,"vipActive":true,"vipIcon":"vip/1.png","decorationMap":)" G_DECO_MAP
                    "}"),
                record<VersionUpgradeEntity>(
                    R"({"id":1,"clientType":3,"version":"3.1.0","downloadUrl":"https://example.invalid/d","upgradeType":2,"upgradePoint":"p","hasUpdate":true,"targetVersion":"3.2.0","updateType":3,"updateMessage":"修复","currentVersionStatus":1,"gateStatus":2,"gateMessage":"停用","createdAt":"2024-05-01 00:00:00","updatedAt":"2024-05-02 00:00:00"})"),
                record<LaunchPromotionEntity>(
                    R"({"id":1,"title":"开屏","promotionType":"image","imageUrl":"https://example.invalid/l.png","jumpType":"internal","linkUrl":"https://example.invalid","jumpTarget":"pointsMall","jumpParams":"{}","autoCloseSeconds":5,"showFrequency":2,"showIntervalHours":24,"visibleClients":"3","startAt":"2024-05-01 00:00:00","endAt":"2024-06-01 00:00:00","status":"1","priority":9,"createdAt":"2024-04-01 00:00:00","updatedAt":"2024-04-02 00:00:00"})"),
                record<LearningArticleSummaryEntity>(
                    R"({"id":1,"sectionId":2,"sectionName":"写作","channelId":3,"channelName":"技巧","bookId":4,"bookTitle":"大纲","title":"开篇","summary":"摘要","unlockGold":5,"locked":true,"unlocked":false,"favorited":true,"viewCount":6,"favoriteCount":7,"publishedAt":"2024-05-01"})"),
                record<LearningArticleDetailEntity>(
                    R"({"id":1,"sectionId":2,"sectionName":"写作","channelId":3,"channelName":"技巧","bookId":4,"bookTitle":"大纲","title":"开篇","summary":"摘要","unlockGold":5,"locked":true,"unlocked":false,"favorited":true,"viewCount":6,"favoriteCount":7,"publishedAt":"2024-05-01","contentHtml":"<p>正文</p>","canRead":true})"),
                record<LearningBookSummaryEntity>(R"({"id":4,"sectionId":2,"sectionName":"写作","channelId":3,"channelName":"技巧","title":"大纲","summary":"摘要","coverUrl":"https://example.invalid/c.png","articleCount":10,"lockedArticleCount":4,"unlockedArticleCount":1,"remainingUnlockGold":30,"favorited":false,"viewCount":6,"favoriteCount":7,"publishedAt":"2024-05-01"})"),
                record<LearningFavoriteEntity>(
                    R"({"id":9,"targetType":"book","targetId":4,"title":"大纲","summary":"摘要","coverUrl":"https://example.invalid/c.png","sectionId":2,"sectionName":"写作","channelId":3,"channelName":"技巧","unlockGold":5,"locked":false,"remainingUnlockGold":30,"createdAt":"2024-05-02"})"),
                record<RoomEntity>(G_ROOM),
                record<RoomUserEntity>(G_ROOM_USER),
                record<RoomChallengeProgressEntity>(G_PROGRESS),
                record<RoomJoinPreviewEntity>(
                    R"({"roomId":1001,"roomName":"晨写","mode":"1","status":"2","target":3000,"currentUserCount":2,"maxUserCount":5,"leadingWordCount":800,"serverTimeEpochMillis":1714521600000,"startedAtEpochMillis":1714520000000,"endsAtEpochMillis":1714606400000,"alreadyJoined":true,"canJoin":true,"unavailableReason":"满员","notices":["须知一","须知二"]})"),
                record<RoomInvitationEntity>(
                    R"({"inviteToken":"tok","inviteNo":"n1","roomId":1001,"inviterUserId":9,"inviterNick":"青山","inviterAvatar":"avatar/9.png","inviterAvatarAvailable":false,"roomName":"晨写","roomRemark":"一起写","roomMode":"2","roomTarget":60,"currentUserCount":2,"maxUserCount":5,"passwordProtected":true,"expiresAt":"2024-05-01 08:30:00","expiresAtEpochMillis":1714523400000,"inviterDecorationMap":)" G_DECO_MAP
                    "}"),
                record<RoomInvitationFriendEntity>(R"({"user":)" G_AUTHOR R"(,"availability":"IN_ROOM"})"),
                record<RoomMemberProfileEntity>(
                    R"({"user":)" G_AUTHOR
                    R"(,"roomStatus":"2","roomUserStatus":"3","owner":true,"canKick":true})"),
                record<RoomMessageEntity>(R"({"content":"加油","fromUser":)" G_USER
                                          R"(,"type":"1","time":"2024-05-01 08:01:00"})"),
                record<RoomPkRecordEntity>(
                    R"({"id":151,"userId":7,"participate":"参与","progress":"3000字","roomMode":"1","status":"1","createdAt":"2024-05-01 09:00:00","updatedAt":"2024-05-01 09:10:00"})"),
                record<RoomEntryNoticeEntity>(
                    R"({"eventId":"e1","roomId":1001,"occurredAtEpochMillis":1714521600000,"fromUser":)" G_USER
                    "}"),
                record<CircleAuthorEntity>(G_AUTHOR),
                record<CircleUserProfileEntity>(
                    R"({"user":)" G_AUTHOR
                    R"(,"followingCount":1,"followerCount":2,"friendCount":3,"badgeCount":4,"postCount":5,"commentCount":6,"favoriteCount":7,"likedPostCount":8,"receivedLikeCount":9,"receivedFavoriteCount":10,"receivedCommentSupportCount":11,"receivedInteractionCount":12,"joinedDays":13,"self":true,"followed":true,"blocked":true})"),
                record<CircleMessageEntity>(
                    R"({"id":161,"messageType":2,"actionType":"post_like","title":"点赞","content":"赞了你","actor":)" G_AUTHOR
                    R"(,"relatedType":"post","relatedId":51,"read":true,"createdAt":"2024-05-02 16:00:00"})"),
                record<CircleCheckInStatusEntity>(
                    R"({"checkedIn":true,"rewarded":true,"awardGold":2,"currentGold":50,"taskName":"签到","message":"已签到","totalDays":30,"continuousDays":7,"maxContinuousDays":12,"rankNo":4,"makeupCostGold":10,"makeupLimitDays":3,"missedDates":["2024-05-01"],"recentRecords":[{"date":"2024-05-02","type":"1"}]})",
                    R"({"missedDates":[],"recentRecords":[]})"),
                record<CircleCheckInRankEntity>(R"({"rankType":"total","list":[)" G_RANK_ITEM
                                                R"(],"myRank":)" G_RANK_ITEM "}",
                                                R"({"list":[]})"),
                record<CircleCheckInRankItemEntity>(G_RANK_ITEM),
                record<CircleCheckInRecordEntity>(R"({"date":"2024-05-02","type":"1"})"),
                record<CirclePostEntity>(G_POST, R"({"imageList":[],"supporterList":[]})"),
                record<CirclePostImageEntity>(G_POST_IMAGE),
                record<CirclePostFirstCommentEntity>(G_FIRST_COMMENT),
                record<CirclePollEntity>(G_POLL, R"({"myOptionIds":[],"optionList":[]})"),
                record<CirclePollOptionEntity>(G_OPTION),
                record<CircleRedPacketEntity>(G_RED_PACKET),
                record<CircleTopicEntity>(G_TOPIC),
                record<CircleSupporterEntity>(G_SUPPORTER),
                record<CircleCommentEntity>(G_COMMENT, R"({"images":[],"replies":[]})"),
                record<CircleCommentRichContentEntity>(G_RICH, R"({"parts":[]})"),
                record<CircleCommentPartEntity>(G_PART_MENTION),
                record<CircleCommentImageEntity>(G_COMMENT_IMAGE),
            };
    return rows;
}

// Key by key and in order, so that a failure names the first key that differs.
void expectSameObject(const Json& actual, const Json& expected) {
    ASSERT_TRUE(actual.is_object());
    auto a = actual.begin();
    for (auto e = expected.begin(); e != expected.end(); ++e, ++a) {
        ASSERT_NE(a, actual.end()) << "missing key " << e.key();
        ASSERT_EQ(a.key(), e.key());
        EXPECT_EQ(JsonUtil::dump(a.value()), JsonUtil::dump(e.value())) << "key " << e.key();
    }
    EXPECT_EQ(a, actual.end()) << "extra key " << a.key();
}

Json fromEmptyExpected(const ServiceRecordCase& c) {
    const Json defaults = Json::parse(c.nonNullDefaults);
    Json out = Json::object();
    const Json golden = Json::parse(c.golden);
    for (auto it = golden.begin(); it != golden.end(); ++it) {
        auto d = defaults.find(it.key());
        out[it.key()] = d == defaults.end() ? Json() : *d;
    }
    return out;
}

} // namespace

TEST(ServiceRecordJson, GoldenObjectsWriteBackKeyByKey) {
    ConsoleCapture console;
    for (const ServiceRecordCase& c : serviceCases()) {
        SCOPED_TRACE(c.typeName);
        const Json golden = Json::parse(c.golden);
        std::optional<Json> viaRegistry = c.viaRegistry(golden);
        ASSERT_TRUE(viaRegistry);
        expectSameObject(*viaRegistry, golden);
        expectSameObject(c.viaFromJson(golden), golden);
        // The written text reads back into the same record.
        expectSameObject(c.viaFromJson(JsonUtil::parse(JsonUtil::dump(*viaRegistry))), golden);
    }
    EXPECT_TRUE(console.lines().isEmpty()) << console.lines().join('\n').toStdString();
}

TEST(ServiceRecordJson, EmptyRepliesGiveTheTablesStartValues) {
    ConsoleCapture console;
    for (const ServiceRecordCase& c : serviceCases()) {
        SCOPED_TRACE(c.typeName);
        const Json expected = fromEmptyExpected(c);
        expectSameObject(c.viaFromJson(Json::object()), expected);
        std::optional<Json> viaRegistry = c.viaRegistry(Json::object());
        ASSERT_TRUE(viaRegistry);
        expectSameObject(*viaRegistry, expected);
        // Null under every key reads like a missing key.
        Json nulls = Json::object();
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            nulls[it.key()] = nullptr;
        }
        expectSameObject(c.viaFromJson(nulls), expected);
    }
    EXPECT_TRUE(console.lines().isEmpty()) << console.lines().join('\n').toStdString();
}
