// Every service record against golden objects written from its table: the JSON of a record
// read from {} and of one read from the golden object, key by key and in order, through the
// registry and through fromJson, without a console line.
#include "console_capture.h"
#include "entity/app/launch_promotion_entity.h"
#include "entity/app/notice_records.h"
#include "entity/app/version_upgrade_entity.h"
#include "entity/circle/circle_comment_entity.h"
#include "entity/circle/circle_member_records.h"
#include "entity/circle/circle_post_entity.h"
#include "entity/invite/invite_records.h"
#include "entity/learning/learning_home_records.h"
#include "entity/learning/learning_records.h"
#include "entity/points/points_records.h"
#include "entity/room/room_entity.h"
#include "entity/room/room_records.h"
#include "entity/user/code_word_rank_entity.h"
#include "entity/user/device_entity.h"
#include "entity/user/storage_entity.h"
#include "entity/user/task_entity.h"
#include "entity/user/user_entity.h"
#include "entity/youth/youth_home_records.h"
#include "entity/youth/youth_right_records.h"
#include "entity/youth/youth_venue_records.h"
#include "service_record_golden.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Describes one record type with the type itself erased. record() packs the two ways of reading it
// into functions from Json to Json, so rows of unrelated types fit into one vector and the tests
// can loop over them without templates. The pointers own nothing: they refer to string literals
// and to the type's typeName, which have to stay valid for the rest of the run because the rows
// are static.
struct ServiceRecordCase {
    // Labels a failing row through SCOPED_TRACE. It does not select the record, since both
    // functions already have their type fixed, so it matters to the failure text alone.
    const char* typeName;
    // Is the input and the expected result of the round trip, and it supplies the keys and their
    // order for the empty reply. It must hold each key the record writes, in the order written. A
    // key left out here shows up as a key mismatch, or as an extra key when it is the last one.
    const char* golden;
    // The start values that are not null, by key; every other key of the golden object reads
    // null from {}.
    const char* nonNullDefaults;
    // Reads with jsonConvert().convert and writes the result back. An empty optional means that no
    // record came out, which the tests assert on before they look at any key.
    std::function<std::optional<Json>(const Json&)> viaRegistry;
    // Reads with the type's own static fromJson. It has no empty result, so a poor read shows up
    // as differing keys or as a captured console line.
    std::function<Json(const Json&)> viaFromJson;
};

// Builds the row for X, which needs a typeName, a static fromJson and a toJson. The default {}
// says that each key starts as null: record<UserEntity>(G_USER) expects null for id, for nick and
// even for decorationMap after reading {}. Start values such as false, 0, an empty string or []
// have to be passed in, as the decoration item does for owned, equipped and expired.
template <class X> ServiceRecordCase record(const char* golden, const char* nonNullDefaults = "{}") {
    // Fills the members by position, so the order must follow their declaration. The first three
    // are all const char*, and two of them swapped would still compile. The lambdas capture
    // nothing and carry X through the template argument, so they stay usable after this function
    // has returned.
    return ServiceRecordCase{X::typeName, golden, nonNullDefaults,
                             [](const Json& j) -> std::optional<Json> {
                                 // X is named explicitly because the argument is a plain Json from
                                 // which the compiler cannot deduce a record type. The record
                                 // lives only inside this lambda; what leaves it is the Json it
                                 // writes.
                                 std::optional<X> x = jsonConvert().convert<X>(j);
                                 // Keeps a failed conversion apart from a JSON null: failure gives
                                 // an empty optional, while a record gives an optional that holds
                                 // its written object.
                                 return x ? std::optional<Json>(x->toJson()) : std::nullopt;
                             },
                             [](const Json& j) { return X::fromJson(j).toJson(); }};
}

// A new record needs one row: its golden text in written key order and, where they exist, its
// start values that are not null. The second text is looked up by key, so its order is free but
// its spelling is not. A misspelt key leaves null as the expected value, and the row fails if the
// record starts with something else. Lists need care, as they start differently from record to
// record: rewardStages of the invite home is given as [], while banners of the learning home is
// not given and so must be null.
const std::vector<ServiceRecordCase>& serviceCases() {
    // Built on the first call and kept until the program ends, so both tests walk the same rows. A
    // golden value proves that a key is read only if it differs from the start value. The search
    // result therefore has page 2 against a start of 1 and pageSize 20 against 8, and the region
    // catalog has CHN against CN. nonTransferable starts as true, so its golden value is false;
    // with true there, a record that ignored the key would still pass the round trip.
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
                record<LearningArticleSummaryEntity>(G_LEARNING_ARTICLE),
                record<LearningArticleDetailEntity>(
                    R"({"id":1,"sectionId":2,"sectionName":"写作","channelId":3,"channelName":"技巧","bookId":4,"bookTitle":"大纲","title":"开篇","summary":"摘要","unlockGold":5,"locked":true,"unlocked":false,"favorited":true,"viewCount":6,"favoriteCount":7,"publishedAt":"2024-05-01","contentHtml":"<p>正文</p>","canRead":true})"),
                record<LearningBookSummaryEntity>(R"({"id":4,"sectionId":2,"sectionName":"写作","channelId":3,"channelName":"技巧","title":"大纲","summary":"摘要","coverUrl":"https://example.invalid/c.png","articleCount":10,"lockedArticleCount":4,"unlockedArticleCount":1,"remainingUnlockGold":30,"favorited":false,"viewCount":6,"favoriteCount":7,"publishedAt":"2024-05-01"})"),
                record<LearningFavoriteEntity>(
                    R"({"id":9,"targetType":"book","targetId":4,"title":"大纲","summary":"摘要","coverUrl":"https://example.invalid/c.png","sectionId":2,"sectionName":"写作","channelId":3,"channelName":"技巧","unlockGold":5,"locked":false,"remainingUnlockGold":30,"createdAt":"2024-05-02"})"),
                record<LearningBannerEntity>(G_LEARNING_BANNER),
                record<LearningChannelEntity>(G_LEARNING_CHANNEL),
                record<LearningSectionEntity>(G_LEARNING_SECTION),
                record<LearningSectionArticlesEntity>(G_LEARNING_BLOCK),
                record<LearningHomeEntity>(R"({"banners":[)" G_LEARNING_BANNER R"(],"sections":[)" G_LEARNING_SECTION
                                           R"(],"latestSections":[)" G_LEARNING_BLOCK R"(],"favoriteCount":3})"),
                record<LearningSearchResultEntity>(
                    R"({"id":7,"targetType":"book","targetId":4,"sectionId":2,"sectionName":"写作","channelId":3,"channelName":"技巧","bookId":4,"bookTitle":"大纲","title":"大纲","summary":"摘要","coverUrl":"https://example.invalid/c.png","unlockGold":5,"locked":true,"unlocked":true,"favorited":false,"articleCount":10,"lockedArticleCount":4,"unlockedArticleCount":1,"remainingUnlockGold":30,"viewCount":6,"favoriteCount":7,"publishedAt":"2024-05-01"})"),
                record<LearningUnlockResultEntity>(
                    R"({"unlocked":true,"costGold":5,"unlockedArticleCount":2,"currentGold":95,"message":"解锁成功"})"),
                record<PointsLogEntity>(
                    R"({"id":1,"userId":7,"changeValue":-20,"reason":"兑换头像框","createdAt":"2024-05-01 08:00:00"})"),
                record<PointsGoodsEntity>(
                    R"({"id":2,"goodsCode":"frame_gold","goodsName":"金色头像框","goodsCategory":"virtual","virtualType":"avatar_frame","deliveryType":"decoration","targetItemId":11,"validityDays":30,"priceGold":200,"effectValue":1,"effectConfig":"{\"speed\":2}","description":"限时装饰","badge":"新","iconUrl":"https://example.invalid/g.png","stock":99,"limitPerUser":1,"canExchange":true,"disabledReason":"积分不足"})"),
                record<PointsExchangeResultEntity>(
                    R"({"orderNo":"P001","gold":80,"costGold":200,"goodsCode":"frame_gold","goodsName":"金色头像框","goodsCategory":"virtual","virtualType":"avatar_frame","deliveryType":"decoration","effectValue":1,"orderStatus":4,"message":"兑换成功"})"),
                record<PointsExchangeOrderEntity>(
                    R"({"orderNo":"P002","goodsName":"笔记本","goodsCategory":"physical","virtualType":"none","deliveryType":"physical","priceGold":500,"status":3,"statusText":"失败","receiverName":"林远","receiverMobile":"13800000000","receiverAddress":"杭州文三路1号","logisticsCompany":"顺丰","logisticsNo":"SF001","processRemark":"缺货","failReason":"库存不足","createdAt":"2024-05-01","shippedAt":"2024-05-02","completedAt":"2024-05-03"})"),
                record<InviteUserEntity>(G_INVITE_USER),
                record<InviteRewardStageEntity>(G_INVITE_STAGE),
                record<InviteHomeEntity>(
                    R"({"inviteCode":"AB12","inviteUrl":"https://example.invalid/i/AB12","invitedCount":2,"canBindInviteCode":true,"inviter":)" G_INVITE_USER
                    R"(,"rewardStages":[)" G_INVITE_STAGE "]}",
                    R"({"rewardStages":[]})"),
                record<NoticeEntity>(
                    R"({"id":5,"title":"征文","url":"https://example.invalid/n","imgUrl":"https://example.invalid/n.png","endAt":"2024-06-01 00:00:00","createdAt":"2024-05-01 08:00:00","updatedAt":"2024-05-02 08:00:00"})"),
                record<FaqEntity>(
                    R"({"id":6,"title":"如何备份","content":"在设置里打开云备份","faqType":"3","sort":2,"createdAt":"2024-05-01","updatedAt":"2024-05-02"})"),
                record<PopupEntity>(
                    R"({"content":"公告","createdAt":"2024-05-01","endAt":"2024-06-01","id":8,"startAt":"2024-05-02","status":"1","title":"维护","updatedAt":"2024-05-03","url":"https://example.invalid/p"})"),
                record<YouthHomeEntity>(
                    R"({"title":"杭州青年之家","slogan":"青春同行","banners":[)" G_Y_BANNER R"(],"venueTypes":[)" G_Y_VTYPE R"(],"contentTabs":[)" G_Y_TAB R"(]})",
                    R"({"title":"青年之家","slogan":"凝聚青年 服务青年","banners":[],"venueTypes":[],"contentTabs":[]})"),
                record<YouthHomeBannerEntity>(
                    G_Y_BANNER,
                    R"({"recommendationId":0,"contentId":0,"contentType":"","title":"","imageResourceKey":"","venueId":0,"venueName":""})"),
                record<YouthContentTabEntity>(
                    G_Y_TAB,
                    R"({"contentType":"","title":""})"),
                record<YouthVenueTypeEntity>(
                    G_Y_VTYPE,
                    R"({"id":0,"typeCode":"","typeName":"","appIconSvg":"","sort":0})"),
                record<YouthRegionCatalogEntity>(
                    R"({"nationalCode":"CHN","nationalName":"中国","provinces":[)" G_Y_PROVINCE R"(]})",
                    R"({"nationalCode":"CN","nationalName":"全国","provinces":[]})"),
                record<YouthProvinceEntity>(
                    G_Y_PROVINCE,
                    R"({"provinceCode":"","provinceName":"","cities":[]})"),
                record<YouthCityEntity>(
                    G_Y_CITY,
                    R"({"cityCode":"","cityName":"","districts":[]})"),
                record<YouthDistrictEntity>(
                    G_Y_DISTRICT,
                    R"({"districtCode":"","districtName":""})"),
                record<YouthNotificationEntity>(
                    R"({"id":71,"notificationType":"right","businessType":"right","businessId":51,"title":"权益到账","content":"咖啡券已到账","routeName":"youth_home_right_detail","routeParamsJson":"{\"rightId\":51}","readAt":"2024-05-01T08:00:00.000Z","createdAt":"2024-05-02T09:30:00.123456Z"})",
                    R"({"id":0,"notificationType":"","businessType":"","title":"","content":"","routeName":"","routeParamsJson":""})"),
                record<YouthVenueSummaryEntity>(
                    G_Y_VS,
                    R"({"id":0,"venueNo":"","venueName":"","operatorId":0,"operatorName":"","official":false,"venueTypeId":0,"venueTypeName":"","cityCode":"","cityName":"","districtCode":"","districtName":"","address":"","coverResourceKey":"","summary":"","facilityTags":[],"serviceCount":0,"voucherCount":0,"activityCount":0,"businessStatus":"","businessStatusText":"","followed":false,"canAcquire":false,"unavailableReason":""})"),
                record<YouthVenueDetailEntity>(
                    R"({"id":11,"venueNo":"V011","venueName":"青年书屋","operatorId":21,"operatorName":"团市委","official":true,"venueTypeId":31,"venueTypeName":"阅读空间","cityCode":"330100","cityName":"杭州","districtCode":"330106","districtName":"西湖区","address":"文三路1号","coverResourceKey":"youth/v11.png","summary":"安静的书屋","facilityTags":["WiFi"," 空调 "],"serviceCount":2,"voucherCount":3,"activityCount":4,"businessStatus":"open","businessStatusText":"营业中","followed":true,"canAcquire":true,"unavailableReason":"暂停","notice":"闭馆通知","contactPhone":"0571-88880000","businessHoursJson":"[{\"dayOfWeek\":1,\"enabled\":true,\"startTime\":\"09:00\",\"endTime\":\"18:00\"}]","albumResourceKeys":["youth/a1.png"],"customTags":["安静"],"detailHtml":"<p>介绍</p>","services":[)" G_Y_CS R"(],"vouchers":[)" G_Y_CS R"(],"activities":[)" G_Y_CS R"(]})",
                    R"({"id":0,"venueNo":"","venueName":"","operatorId":0,"operatorName":"","official":false,"venueTypeId":0,"venueTypeName":"","cityCode":"","cityName":"","districtCode":"","districtName":"","address":"","coverResourceKey":"","summary":"","facilityTags":[],"serviceCount":0,"voucherCount":0,"activityCount":0,"businessStatus":"","businessStatusText":"","followed":false,"canAcquire":false,"unavailableReason":"","notice":"","contactPhone":"","businessHoursJson":"","albumResourceKeys":[],"customTags":[],"detailHtml":"","services":[],"vouchers":[],"activities":[]})"),
                record<YouthContentSummaryEntity>(
                    G_Y_CS,
                    R"({"id":0,"contentNo":"","contentType":"","contentTypeText":"","title":"","coverResourceKey":"","operatorId":0,"operatorName":"","official":false,"venueId":0,"venueName":"","venueTypeName":"","cityName":"","districtName":"","address":"","acquisitionType":"","totalQuota":0,"occupiedQuota":0,"remainingQuota":0,"recommended":false,"effectiveStatus":"","effectiveStatusText":"","canAcquire":false,"unavailableReason":""})"),
                record<YouthContentDetailEntity>(
                    R"({"id":41,"contentNo":"C041","contentType":"activity","contentTypeText":"活动","title":"读书会","coverResourceKey":"youth/c41.png","operatorId":21,"operatorName":"团市委","official":true,"venueId":11,"venueName":"青年书屋","venueTypeName":"阅读空间","cityName":"杭州","districtName":"西湖区","address":"文三路1号","acquisitionType":"points","pointsValue":20,"totalQuota":30,"occupiedQuota":10,"remainingQuota":20,"recommended":true,"recommendationSort":2,"effectiveStatus":"available","effectiveStatusText":"可报名","canAcquire":true,"unavailableReason":"积分不足","availableStartAt":"2024-05-01T08:00:00.000Z","availableEndAt":"2024-05-02T09:30:00.123456Z","signupStartAt":"2024-05-03T10:00:00.000","signupEndAt":"2024-05-01T08:00:00.000Z","eventStartAt":"2024-05-02T09:30:00.123456Z","eventEndAt":"2024-05-03T10:00:00.000","albumResourceKeys":["youth/a2.png"],"perUserLimit":3,"applicablePeople":2,"exchangeContent":"一次入场","usageScope":"本场馆","notice":"请准时","detailHtml":"<p>详情</p>","eventLocation":"二楼","registrationReviewRequired":true,"publisherLabel":"主办方","nonTransferable":false,"userAcquiredCount":1,"userPoints":80})",
                    R"({"id":0,"contentNo":"","contentType":"","contentTypeText":"","title":"","coverResourceKey":"","operatorId":0,"operatorName":"","official":false,"venueId":0,"venueName":"","venueTypeName":"","cityName":"","districtName":"","address":"","acquisitionType":"","totalQuota":0,"occupiedQuota":0,"remainingQuota":0,"recommended":false,"effectiveStatus":"","effectiveStatusText":"","canAcquire":false,"unavailableReason":"","albumResourceKeys":[],"perUserLimit":1,"exchangeContent":"","usageScope":"","notice":"","detailHtml":"","eventLocation":"","registrationReviewRequired":false,"publisherLabel":"","nonTransferable":true,"userAcquiredCount":0})"),
                record<YouthSearchResultEntity>(
                    R"({"keyword":"读书","page":2,"pageSize":20,"hasMore":true,"venueTotal":1,"serviceTotal":2,"voucherTotal":3,"activityTotal":4,"venues":[)" G_Y_VS R"(],"services":[)" G_Y_CS R"(],"vouchers":[)" G_Y_CS R"(],"activities":[)" G_Y_CS R"(]})",
                    R"({"keyword":"","page":1,"pageSize":8,"hasMore":false,"venueTotal":0,"serviceTotal":0,"voucherTotal":0,"activityTotal":0,"venues":[],"services":[],"vouchers":[],"activities":[]})"),
                record<YouthRightItemEntity>(
                    R"({"rightId":51,"registrationId":61,"businessNo":"R051","contentType":"voucher","contentTypeText":"兑换券","contentId":41,"contentTitle":"咖啡券","venueId":11,"venueName":"青年书屋","operatorName":"团市委","acquisitionType":"free","pointsCost":10,"status":"unused","statusText":"待使用","reason":"无","pointsRefunded":true,"currentStartAt":"2024-05-01T08:00:00.000Z","currentEndAt":"2024-05-02T09:30:00.123456Z","submittedAt":"2024-05-03T10:00:00.000","usedAt":"2024-05-01T08:00:00.000Z","createdAt":"2024-05-02T09:30:00.123456Z"})",
                    R"({"businessNo":"","contentType":"","contentTypeText":"","contentId":0,"contentTitle":"","venueId":0,"venueName":"","operatorName":"","acquisitionType":"","pointsCost":0,"status":"","statusText":"","reason":"","pointsRefunded":false})"),
                record<YouthRightDetailEntity>(
                    R"({"rightId":51,"registrationId":61,"businessNo":"R051","contentType":"voucher","contentTypeText":"兑换券","contentId":41,"contentTitle":"咖啡券","venueId":11,"venueName":"青年书屋","operatorName":"团市委","acquisitionType":"free","pointsCost":10,"status":"unused","statusText":"待使用","reason":"无","pointsRefunded":true,"currentStartAt":"2024-05-01T08:00:00.000Z","currentEndAt":"2024-05-02T09:30:00.123456Z","submittedAt":"2024-05-03T10:00:00.000","usedAt":"2024-05-01T08:00:00.000Z","createdAt":"2024-05-02T09:30:00.123456Z","notice":"限本人","benefit":"一杯咖啡","boundAccount":"138****0000","venueAddress":"文三路1号","credentialAvailable":true,"unavailableReason":"已使用","nonTransferable":false})",
                    R"({"businessNo":"","contentType":"","contentTypeText":"","contentId":0,"contentTitle":"","venueId":0,"venueName":"","operatorName":"","acquisitionType":"","pointsCost":0,"status":"","statusText":"","reason":"","pointsRefunded":false,"notice":"","benefit":"","boundAccount":"","venueAddress":"","credentialAvailable":false,"unavailableReason":"","nonTransferable":true})"),
                record<YouthCredentialEntity>(
                    R"({"rightId":51,"businessNo":"R051","qrPayload":"qr-secret","backupCode":"AB12CD34","issuedAt":"2024-05-01T08:00:00.000Z"})",
                    R"({"rightId":0,"businessNo":"","qrPayload":"","backupCode":""})"),
                record<YouthClaimResultEntity>(
                    R"({"rightId":51,"businessNo":"R051","contentType":"voucher","pointsCost":10,"pointsBalance":70,"status":"unused","duplicateRequest":true})",
                    R"({"rightId":0,"businessNo":"","contentType":"","pointsCost":0,"status":"","duplicateRequest":false})"),
                record<YouthRegistrationResultEntity>(
                    R"({"registrationId":61,"registrationNo":"G061","status":"approved","statusText":"报名成功","rightId":51,"businessNo":"R051","pointsCost":20,"pointsBalance":60,"reviewReason":"资料不全","quotaRestored":true,"pointsRefunded":true,"submittedAt":"2024-05-01T08:00:00.000Z","reviewedAt":"2024-05-02T09:30:00.123456Z","duplicateRequest":true})",
                    R"({"registrationId":0,"registrationNo":"","status":"","statusText":"","businessNo":"","pointsCost":0,"reviewReason":"","quotaRestored":false,"pointsRefunded":false,"duplicateRequest":false})"),
                record<YouthActivityFieldEntity>(
                    R"({"fieldId":"f1","label":"姓名","fieldType":"radio","required":true,"options":["甲","乙"],"minLength":2,"maxLength":20,"sort":1})",
                    R"({"fieldId":"","label":"","fieldType":"","required":false,"options":[],"sort":0})"),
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
    // The vector is static, so the reference and the rows behind it stay valid after the return.
    // Keys missing from a second text are checked as strictly as those in it: the claim result
    // lists pointsCost as 0 but leaves out pointsBalance, so an empty reply must give 0 for the
    // first and null for the second.
    return rows;
}

// Key by key and in order, so that a failure names the first key that differs.
void expectSameObject(const Json& actual, const Json& expected) {
    // Guards the walk below, because key() on a nlohmann iterator throws for anything but an
    // object. An ASSERT returns from this void function only. The caller goes on with its next
    // check and the next row, so one run can report several broken records.
    ASSERT_TRUE(actual.is_object());
    // Declared outside the loop because its final position is still needed: whatever it points at
    // after the loop is a key that the expected object lacks.
    auto a = actual.begin();
    // Moves both iterators in step, which makes position part of the comparison. With expected
    // keys id, name, sort and actual keys id, sort, the second step pairs name with sort and fails
    // there, although sort exists in both.
    for (auto e = expected.begin(); e != expected.end(); ++e, ++a) {
        // Must come before the key comparison, since an end iterator has no key to read. It fires
        // when the actual object runs out first, so the missing keys are at its tail. A key
        // missing further up appears as unequal keys on the next line instead.
        ASSERT_NE(a, actual.end()) << "missing key " << e.key();
        // Stops the walk at the first unequal key. After one missing or extra key the later pairs
        // are shifted, and going on would bury the cause under failures that merely follow from
        // it.
        ASSERT_EQ(a.key(), e.key());
        // Compares written text, so 1 and "1" differ, and a nested object or list is compared
        // whole, including its inner key order: a decoration map must come back as badge, then
        // avatar_frame. EXPECT keeps the walk going, so several wrong values in one record are
        // each reported. A difference deep inside a nested record is reported under the outer key,
        // with both texts in the message.
        EXPECT_EQ(JsonUtil::dump(a.value()), JsonUtil::dump(e.value())) << "key " << e.key();
    }
    // Catches keys left over after the expected ones are used up and names the first of them. The
    // message is built only on failure, so a.key() is not called when the iterator stands at the
    // end.
    EXPECT_EQ(a, actual.end()) << "extra key " << a.key();
}

// Works out what a record read from {} must write. The golden object gives the keys and their
// order, the second text gives the values, and null fills the gaps. For the decoration item, id is
// not among the start values and becomes null, while owned is found there and becomes false
// instead of the golden true.
Json fromEmptyExpected(const ServiceRecordCase& c) {
    // Json::parse throws on malformed text, so a typing error in a row fails the test and cannot
    // pass as an empty set of start values.
    const Json defaults = Json::parse(c.nonNullDefaults);
    // A default-constructed Json is null, so the object is asked for explicitly and the result is
    // an object from the start.
    Json out = Json::object();
    const Json golden = Json::parse(c.golden);
    // Walks the golden object and not the start values, because those lack the keys that read null
    // and may list the rest in another order. The golden values themselves are not used.
    for (auto it = golden.begin(); it != golden.end(); ++it) {
        auto d = defaults.find(it.key());
        // Json() is the JSON null. The key is written even then, because the record is expected to
        // write it too and a skipped key would break the walk in step.
        out[it.key()] = d == defaults.end() ? Json() : *d;
    }
    return out;
}

} // namespace

// Sends each golden object through three paths and expects it back unchanged: the registry,
// fromJson, and fromJson again on the text written from the registry's result. The last path adds
// a real dump and parse, so it also covers values that hold up in memory but not as text.
TEST(ServiceRecordJson, GoldenObjectsWriteBackKeyByKey) {
    // Stands before the loop so that it is in place for all the conversions of this test; its
    // lines are checked once, after the last row.
    ConsoleCapture console;
    // Taken by reference, which avoids copying the two std::function members for each row.
    for (const ServiceRecordCase& c : serviceCases()) {
        // The comparison is shared by the rows, so the source position of a failure does not say
        // which record broke. The trace adds the type name to each failure until the end of this
        // pass of the loop.
        SCOPED_TRACE(c.typeName);
        const Json golden = Json::parse(c.golden);
        // The result is kept in a variable because it is used twice: for the comparison and as the
        // source of the text that is read back.
        std::optional<Json> viaRegistry = c.viaRegistry(golden);
        // Needed before the optional is dereferenced below. Unlike a failure inside
        // expectSameObject, this ASSERT sits in the test body, so it ends the whole test and the
        // remaining rows are not run.
        ASSERT_TRUE(viaRegistry);
        expectSameObject(*viaRegistry, golden);
        // Repeats the check without the registry. If this one passes and the one before it fails,
        // the fault lies in the registry path and not in the record's own reading or writing.
        expectSameObject(c.viaFromJson(golden), golden);
        // The written text reads back into the same record.
        expectSameObject(c.viaFromJson(JsonUtil::parse(JsonUtil::dump(*viaRegistry))), golden);
    }
    // Makes silence part of the contract: a conversion that gives the right keys but prints a line
    // still fails. It runs outside the trace scope, so no type name is attached, and the captured
    // lines are joined into the message to show where to look.
    EXPECT_TRUE(console.lines().isEmpty()) << console.lines().join('\n').toStdString();
}

// Checks the start values in three ways: {} through fromJson, {} through the registry, and an
// object with null under each key through fromJson. All three must give the same object, so a
// reply that omits a key and one that sends null are interchangeable for these records.
TEST(ServiceRecordJson, EmptyRepliesGiveTheTablesStartValues) {
    // A capture of its own, separate from the other test, so each test judges just the lines from
    // its own conversions.
    ConsoleCapture console;
    for (const ServiceRecordCase& c : serviceCases()) {
        SCOPED_TRACE(c.typeName);
        // Computed once per row and used for all three comparisons, and it also supplies the keys
        // for the object of nulls.
        const Json expected = fromEmptyExpected(c);
        // The record must write its full set of keys even though it read none. For storage that
        // means usedSP, totalSP and expungedSP, each 0.
        expectSameObject(c.viaFromJson(Json::object()), expected);
        // An empty object has to count as a valid reply. The registry must return a record filled
        // with start values, not an empty optional.
        std::optional<Json> viaRegistry = c.viaRegistry(Json::object());
        // Ends the test if the registry refused the empty object, since the next line dereferences
        // the result.
        ASSERT_TRUE(viaRegistry);
        expectSameObject(*viaRegistry, expected);
        // Null under every key reads like a missing key.
        Json nulls = Json::object();
        // Takes the keys from the expected object, which has those of the golden text, so keys
        // that start as null and keys with a real start value are both covered.
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // Assigning nullptr stores a JSON null under the key; the key itself is present, which
            // is what sets this input apart from {}.
            nulls[it.key()] = nullptr;
        }
        // Null must not overwrite a start value. For the search result, a null page has to read as
        // 1, a null pageSize as 8 and a null venues list as [], just as if the keys were absent.
        expectSameObject(c.viaFromJson(nulls), expected);
    }
    // Missing and null keys are ordinary input here, so reading them must not print a warning
    // either.
    EXPECT_TRUE(console.lines().isEmpty()) << console.lines().join('\n').toStdString();
}
