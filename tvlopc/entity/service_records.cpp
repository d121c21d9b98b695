/*
 * Registers the record types of the online services with the type registry passed in, one add call
 * per class. The registry is the only state touched, and the calls run straight through with no
 * condition. The includes bring in the classes that add<> is given as template arguments, so a new
 * record needs both its header and a line here. Voice-package records are handled by
 * registerSpeechRecords instead.
 */
#include "entity/service_records.h"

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
#include "entity/user/decoration_item_entity.h"
#include "entity/user/device_entity.h"
#include "entity/user/storage_entity.h"
#include "entity/user/task_entity.h"
#include "entity/user/user_entity.h"
#include "entity/youth/youth_home_records.h"
#include "entity/youth/youth_right_records.h"
#include "entity/youth/youth_venue_records.h"
#include "generated/json/json_convert_class_collection.h"

// Adds to the caller's registry in place. The order of the lines is the order of registration, so
// inserting or moving a line shifts each type after it.
void registerServiceRecords(JsonConvertClassCollection& registry) {
    // Ahead of the room records that embed it: RoomInvitationFriendEntity and
    // RoomMemberProfileEntity hold a CircleAuthorEntity in their fields.
    registry.add<CircleAuthorEntity>();
    registry.add<CircleCheckInStatusEntity>();
    registry.add<CircleCheckInRankEntity>();
    registry.add<CircleCheckInRankItemEntity>();
    registry.add<CircleCheckInRecordEntity>();
    registry.add<CircleCommentPartEntity>();
    registry.add<CircleCommentRichContentEntity>();
    registry.add<CircleCommentImageEntity>();
    registry.add<CircleCommentEntity>();
    registry.add<CircleMessageEntity>();
    registry.add<CirclePollEntity>();
    registry.add<CirclePollOptionEntity>();
    registry.add<CirclePostEntity>();
    registry.add<CirclePostFirstCommentEntity>();
    registry.add<CirclePostImageEntity>();
    registry.add<CircleRedPacketEntity>();
    registry.add<CircleSupporterEntity>();
    registry.add<CircleTopicEntity>();
    registry.add<CircleUserProfileEntity>();
    // Value type of the decoration maps in RoomUserEntity, RoomInvitationEntity and
    // CodeWordRankEntity. Those maps are read by DecorationItemEntity::readMap and are not part of
    // the fields() lists.
    registry.add<DecorationItemEntity>();
    registry.add<FaqEntity>();
    registry.add<InviteHomeEntity>();
    registry.add<InviteRewardStageEntity>();
    registry.add<InviteUserEntity>();
    registry.add<LaunchPromotionEntity>();
    registry.add<LearningArticleDetailEntity>();
    registry.add<LearningArticleSummaryEntity>();
    registry.add<LearningBannerEntity>();
    registry.add<LearningBookSummaryEntity>();
    registry.add<LearningChannelEntity>();
    registry.add<LearningFavoriteEntity>();
    registry.add<LearningHomeEntity>();
    registry.add<LearningSearchResultEntity>();
    registry.add<LearningSectionArticlesEntity>();
    registry.add<LearningSectionEntity>();
    registry.add<LearningUnlockResultEntity>();
    registry.add<NoticeEntity>();
    registry.add<PointsExchangeOrderEntity>();
    registry.add<PointsExchangeResultEntity>();
    registry.add<PointsGoodsEntity>();
    registry.add<PointsLogEntity>();
    registry.add<PopupEntity>();
    registry.add<CodeWordRankEntity>();
    // The next ten lines cover the record classes of room_entity.h and room_records.h; a class
    // added to either header needs its line here too.
    registry.add<RoomEntity>();
    registry.add<RoomChallengeProgressEntity>();
    registry.add<RoomJoinPreviewEntity>();
    registry.add<RoomInvitationEntity>();
    registry.add<RoomInvitationFriendEntity>();
    registry.add<RoomMemberProfileEntity>();
    // Embeds a UserEntity, which is added only further down, as does RoomEntryNoticeEntity; a
    // nested type is therefore not always registered before its holder.
    registry.add<RoomMessageEntity>();
    registry.add<RoomEntryNoticeEntity>();
    registry.add<RoomPkRecordEntity>();
    registry.add<RoomUserEntity>();
    registry.add<TaskEntity>();
    registry.add<DeviceEntity>();
    registry.add<StorageEntity>();
    // Used by RoomMessageEntity and RoomEntryNoticeEntity above; moving it up to them would change
    // the fixed order.
    registry.add<UserEntity>();
    registry.add<VersionUpgradeEntity>();
    registry.add<YouthActivityFieldEntity>();
    registry.add<YouthCityEntity>();
    registry.add<YouthClaimResultEntity>();
    registry.add<YouthContentDetailEntity>();
    registry.add<YouthContentSummaryEntity>();
    registry.add<YouthContentTabEntity>();
    registry.add<YouthCredentialEntity>();
    registry.add<YouthDistrictEntity>();
    registry.add<YouthHomeBannerEntity>();
    registry.add<YouthHomeEntity>();
    registry.add<YouthNotificationEntity>();
    registry.add<YouthProvinceEntity>();
    registry.add<YouthRegionCatalogEntity>();
    registry.add<YouthRegistrationResultEntity>();
    registry.add<YouthRightDetailEntity>();
    registry.add<YouthRightItemEntity>();
    registry.add<YouthSearchResultEntity>();
    registry.add<YouthVenueDetailEntity>();
    registry.add<YouthVenueSummaryEntity>();
    registry.add<YouthVenueTypeEntity>();
}
