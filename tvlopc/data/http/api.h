#pragma once
// One descriptor per server endpoint. Callers never write a URL or a method themselves: they
// hand a descriptor to Http::request, which reads the full URL, the method, the content type,
// whether the body is gzip-compressed and whether the request is signed.
//
// Fixed endpoints are made on first use and shared; endpoints with an identifier in their path
// make a new descriptor per call. Every identifier is percent-encoded as one path segment, so
// an id from the server that holds "/", "?", "#" or ".." cannot change where the request goes.
#include <QString>
#include <QStringList>
#include <optional>

// One path segment taken from a caller: an integer is written in decimal, a text as it stands
// (both are encoded when the path is built).
class PathId {
public:
    PathId(int v) : _text(QString::number(v)) {}
    PathId(qint64 v) : _text(QString::number(v)) {}
    PathId(const QString& v) : _text(v) {}
    PathId(const char* v) : _text(QString::fromUtf8(v)) {}
    const QString& text() const { return _text; }

private:
    QString _text;
};

class API {
public:
    static constexpr const char* jsonContentType = "application/json;charset=UTF-8";

    // Full URL: the API base address followed by the path.
    QString url;
    // "get", "post", "put" or "delete"; sent in upper case.
    QString method;
    QString contentType = QString::fromLatin1(jsonContentType);
    // "gzip" for the large sync pushes, else none.
    std::optional<QString> contentEncoding;
    bool sign = false;

    bool operator==(const API& other) const = default;

    // Writes one identifier as a path segment: UTF-8, every byte but the unreserved
    // characters as %XX, and a segment of only dots with its dots encoded too.
    static QString encodePathSegment(const QString& segment);

    // The proofreading client's actions under /app/correction/v2/: each element is one path
    // segment ("tasks", a task id, "result"); ids need no encoding by the caller.
    static API correctionV2(const QStringList& actionSegments, const QString& method);
    // The read-aloud subsystem's actions under /app/speech/, made the same way.
    static API speech(const QStringList& actionSegments, const QString& method, bool sign);

    // Built from a path (beginning with "/app/") and the parts of a descriptor (tests, and
    // the builders below).
    static API make(const QString& path, const char* method, bool sign, bool gzip = false);

    // /app/auth and /app/sms: sign-in, password and SMS codes
    static const API& authBindMobile();
    static const API& authMobileLogin();
    static const API& authPwdLogin();
    static const API& authResetPwd();
    static const API& authThirdLogin();
    static const API& smsSend();
    static const API& smsVerify();

    // /app/user: the user record, QQ and WeChat binding, mobile number, rank list
    static const API& userBindThird();
    static const API& getUserInfo();
    static const API& updateUserInfo();
    static const API& mobileChangeMethods();
    static const API& mobileChangeVerify();
    static const API& getCodeWordRank();
    static const API& resetMobile();
    static const API& userUnbindThird();

    // /app/device: the devices of the account
    static const API& checkDevice();
    static const API& deleteDevice();
    static const API& getDeviceList();
    static const API& updateDevice();

    // /app/sync: cloud sync (pull, push, state, summary, storage)
    static const API& clearFragment();
    static const API& pullBook();
    static const API& pullChapter();
    static const API& pullChapterById();
    static const API& pullCharacter();
    static const API& pullCharacterGroup();
    static const API& pullCharacterRelation();
    static const API& pullCodeWordPlan();
    static const API& pullContentVisibility();
    static const API& pullForeshadow();
    static const API& pullGroup();
    static const API& pullMemoAsset();
    static const API& pullMemoGroup();
    static const API& pullMemoNote();
    static const API& pullMindMap();
    static const API& pullStatistic();
    static const API& pullTrash();
    static const API& pullVolume();
    static const API& pushBook();
    static const API& pushCharacter();
    static const API& pushCharacterGroup();
    static const API& pushCharacterRelation();
    static const API& pushCodeWordPlan();
    static const API& pushContentVisibility();
    static const API& pushForeshadow();
    static const API& pushGroup();
    static const API& pushMemoAsset();
    static const API& pushMemoGroup();
    static const API& pushMemoNote();
    static const API& pushMindMap();
    static const API& pushReduceChapter();
    static const API& pushStatistic();
    static const API& pushUpdateChapter();
    static const API& pushVolume();
    static const API& getSyncState();
    static const API& getStorage();
    static const API& getSyncSummary();

    // /app/qny: object-storage upload tokens and resources
    static const API& confirmQnyResource();
    static const API& deleteQnyResource();
    static const API& getQnyResourceToken();

    // /app/circle: community (posts, comments, members, messages, check-in, topics, management)
    static const API& getCircleBlockedUsers();
    static const API& circleCheckIn();
    static const API& makeupCircleCheckIn();
    static const API& getCircleCheckInRank();
    static const API& getCircleCheckInStatus();
    static const API& createCircleComment();
    static const API& getCircleCommentConfig();
    static const API& reactCircleComment();
    static const API& createCircleCommentUploadSession();
    static API abandonCircleCommentUploadSession(const PathId& sessionId);
    static API deleteCircleComment(const PathId& commentId);
    static const API& getCircleFriends();
    static API deleteCircleManageComment(const PathId& commentId);
    static const API& markCircleManagePost();
    static const API& muteCircleUser();
    static const API& deleteCircleManagePost();
    static const API& updateCircleManagePostFeedVisibility();
    static API getCircleManagePostDetail(const PathId& postId);
    static API getCircleManagePostComments(const PathId& postId);
    static const API& updateCircleManagePostStatus();
    static const API& getCircleMessageList();
    static const API& readAllCircleMessage();
    static const API& getCircleMessageUnreadCounts();
    static API readCircleMessage(const PathId& messageId);
    static const API& getCircleAnnouncementList();
    static const API& updateCirclePostCommentStatus();
    static const API& deleteCirclePost();
    static const API& createCirclePostDraft();
    static API abandonCirclePostDraft(const PathId& draftId);
    static const API& getCirclePostList();
    static const API& submitCirclePost();
    static const API& getCircleTopList();
    static const API& voteCirclePost();
    static API getCirclePostDetail(const PathId& postId);
    static API getCirclePostComments(const PathId& postId);
    static API submitCirclePostEdit(const PathId& postId);
    static API toggleCirclePostFavorite(const PathId& postId);
    static API toggleCirclePostLike(const PathId& postId);
    static API getCirclePostLikes(const PathId& postId);
    static API recordCirclePostShare(const PathId& postId);
    static API supportCirclePost(const PathId& postId);
    static API getCirclePostSupporters(const PathId& postId);
    static API unlockCirclePost(const PathId& postId);
    static const API& submitCircleReport();
    static const API& getCircleTopicRank();
    static const API& searchCircleTopic();
    static API getCircleTopicDetail(const PathId& topicId);
    static const API& searchCircleUser();
    static API getCircleUserBadges(const PathId& userId);
    static API toggleCircleUserBlock(const PathId& userId);
    static API getCircleUserComments(const PathId& userId);
    static API getCircleUserFavorites(const PathId& userId);
    static API toggleCircleUserFollow(const PathId& userId);
    static API getCircleUserFollowers(const PathId& userId);
    static API getCircleUserFollowing(const PathId& userId);
    static API getCircleUserFriends(const PathId& userId);
    static API getCircleUserLiked(const PathId& userId);
    static API getCircleUserPosts(const PathId& userId);
    static API getCircleUserProfile(const PathId& userId);

    // /app/room: writing rooms
    static const API& getActiveRoomV2();
    static const API& previewChallengeRoom();
    static const API& createRoom();
    static const API& exitRoom();
    static const API& getRoomHistory();
    static const API& getRoomInfo();
    static const API& acceptRoomInvitation();
    static const API& declineRoomInvitation();
    static const API& getRoomInvitationFriends();
    static const API& joinRoom();
    static const API& previewRoomJoin();
    static const API& roomKickOut();
    static const API& getRoomList();
    static const API& getRoomMemberProfile();
    static const API& getRoomMessages();
    static const API& getRoomOrganizerInfo();
    static const API& roomUserPrepare();
    static const API& getRandomRoomInfo();
    static const API& submitRoomReport();
    static const API& roomStartPk();
    static const API& updateRoom();
    static const API& urgingRoomOwner();
    static const API& openRoomWordCountSession();

    // /app/learning: learning centre
    static const API& getLearningArticleList();
    static API getLearningArticle(const PathId& id);
    static API unlockLearningArticle(const PathId& id);
    static const API& getLearningBookList();
    static API getLearningBook(const PathId& id);
    static API getLearningBookArticles(const PathId& id);
    static API unlockLearningBook(const PathId& id);
    static const API& toggleLearningFavorite();
    static const API& getLearningFavoriteList();
    static const API& getLearningHome();
    static const API& searchLearning();
    static API getLearningSectionBookPreview(const PathId& sectionKey);

    // /app/youth-home: youth portal
    static API getYouthActivityForm(const PathId& id);
    static API registerYouthActivity(const PathId& id);
    static const API& getYouthContentList();
    static API getYouthContent(const PathId& id);
    static API claimYouthContent(const PathId& id);
    static const API& getYouthFollowList();
    static const API& getYouthHome();
    static const API& getYouthNotificationList();
    static const API& readAllYouthNotifications();
    static API readYouthNotification(const PathId& id);
    static const API& getYouthRegions();
    static API getYouthRegistration(const PathId& id);
    static const API& getYouthRightList();
    static API getYouthRight(const PathId& id);
    static API getYouthCredential(const PathId& id);
    static const API& searchYouthHome();
    static const API& getYouthVenueList();
    static API getYouthVenue(const PathId& id);
    static API followYouthVenue(const PathId& id);
    static API unfollowYouthVenue(const PathId& id);

    // points, invitations, decorations, tasks, notices, questions and gift codes
    static const API& equipDecoration();
    static const API& getMyDecorations();
    static const API& getFaqList();
    static const API& exchangeGiftCode();
    static const API& getGoldLogList();
    static const API& bindInviteCode();
    static const API& getInviteHome();
    static const API& getInviteeList();
    static const API& claimInviteReward();
    static const API& getNoticeList();
    static const API& exchangePointsGoods();
    static const API& getPointsMallHome();
    static const API& getPointsExchangeOrderList();
    static const API& getTaskList();

    // editor backgrounds, custom sensitive words and proofreading
    static const API& confirmEditorBackground();
    static const API& deleteEditorBackground();
    static const API& getEditorBackgroundList();
    static const API& selectEditorBackground();
    static const API& getEditorBackgroundUploadToken();
    static const API& clearEditorSensitiveWord();
    static const API& deleteEditorSensitiveWord();
    static const API& importEditorSensitiveWord();
    static const API& getEditorSensitiveWordList();

    // client error reports, version upgrade and launch promotion
    static const API& reportClientErrorBatch();
    static const API& getCurrentLaunchPromotion();
    static const API& getVersionUpgrade();

private:
    static QString seg(const PathId& id) { return encodePathSegment(id.text()); }
};
