/*
 * Describes the server's endpoints as API values, each holding a URL, a method, a sign flag and
 * possibly a content encoding; nothing is sent from here. Every value is put together by
 * API::make(). Endpoints with a constant path are defined through the FIXED macro and built once,
 * on first use, while those with an id in the path are built anew on each call. correctionV2() and
 * speech() let the caller supply the path segments and the method. The deployment configuration
 * must therefore be in place before the first fixed endpoint is used.
 */
#include "data/http/api.h"

#include "config/deployment_config.h"
#include "extension/text_ext.h"

namespace {

QString apiBaseUrl() {
    // Works on a copy, so the configured value stays as it is. The trailing slashes go because the
    // paths in this table begin with one; a base ending in two slashes would otherwise produce
    // three in a row. An empty base ends the loop at once.
    QString base = DeploymentConfig::instance().apiBaseUrl;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

} // namespace

// Escapes the UTF-8 bytes of one segment. Letters, digits, hyphen, underscore, tilde and normally
// the dot are kept and all else becomes %XX, so a/b turns into a%2Fb and cannot open another path
// level. Pass raw text only: encoding twice would turn %2F into %252F.
QString API::encodePathSegment(const QString& segment) {
    const QByteArray bytes = TextExt::toUtf8(segment);
    // "." and ".." are path operators to every URL resolver and server; written as %2E they
    // are plain names.
    const bool onlyDots = !bytes.isEmpty() && bytes.count('.') == bytes.size();
    // The second argument forces dots to be escaped, and only for a segment made of nothing else:
    // two dots become %2E%2E, while v1.2 stays as it is. An empty segment is kept out of this case
    // by the isEmpty() test, since zero dots would equal zero bytes. Percent-encoded output is
    // plain ASCII, so fromLatin1() loses nothing.
    return QString::fromLatin1(bytes.toPercentEncoding(QByteArray(), onlyDots ? QByteArray(".") : QByteArray()));
}

// The path is appended as given, with no encoding, so callers must have encoded the variable
// parts. It has to begin with a slash, because apiBaseUrl() has removed the one at the end of the
// base.
API API::make(const QString& path, const char* method, bool sign, bool gzip) {
    API api;
    api.url = apiBaseUrl() + path;
    api.method = QString::fromLatin1(method);
    api.sign = sign;
    // Without gzip the field keeps whatever default the API type gives it.
    if (gzip) {
        api.contentEncoding = QStringLiteral("gzip");
    }
    return api;
}

namespace {
// Each segment is encoded before joining, so the only real slashes are the ones added here: the
// segments tasks and a/b give tasks/a%2Fb. An empty list gives an empty string, and an empty
// segment leaves two slashes side by side.
QString joinSegments(const QStringList& segments) {
    QStringList encoded;
    encoded.reserve(segments.size());
    for (const QString& s : segments) {
        encoded.append(API::encodePathSegment(s));
    }
    return encoded.join(QLatin1Char('/'));
}
} // namespace

API API::correctionV2(const QStringList& actionSegments, const QString& method) {
    // make() takes the method as a C string but here it arrives as a QString, so "get" is merely a
    // starting value that the next statement replaces. These requests carry a false sign flag
    // whatever the method.
    API api = make(QStringLiteral("/app/correction/v2/") + joinSegments(actionSegments), "get", false);
    // Lower case matches the spelling in the rest of the table, so POST and post from a caller
    // give the same value.
    api.method = method.toLower();
    return api;
}

API API::speech(const QStringList& actionSegments, const QString& method, bool sign) {
    // Built like correctionV2(), except that the caller also decides on signing. The segments must
    // come in raw, since joinSegments() encodes them.
    API api = make(QStringLiteral("/app/speech/") + joinSegments(actionSegments), "get", sign);
    api.method = method.toLower();
    return api;
}

// Defines one accessor for a constant path. The trailing arguments go straight to make(): first
// the sign flag, then optionally gzip, as for pushUpdateChapter. QStringLiteral needs a literal,
// so a path with an id cannot be written this way. The static value is built on the first call and
// kept, which means a later change of the base address does not reach an entry already used.
// Callers share one const object and must copy it to alter a field. Two entries may have the same
// path and differ by method, as getUserInfo and updateUserInfo do.
#define FIXED(name, path, method, ...)                                                                       \
    const API& API::name() {                                                                                 \
        static const API api = make(QStringLiteral(path), method, __VA_ARGS__);                              \
        return api;                                                                                          \
    }

// /app/auth and /app/sms: sign-in, password and SMS codes
FIXED(authBindMobile, "/app/auth/bindMobile", "post", true)
FIXED(authMobileLogin, "/app/auth/mobileLogin", "post", true)
FIXED(authPwdLogin, "/app/auth/pwdLogin", "post", true)
FIXED(authResetPwd, "/app/auth/resetPwd", "post", true)
FIXED(authThirdLogin, "/app/auth/thirdLogin", "post", true)
FIXED(smsSend, "/app/sms/send", "post", true)
FIXED(smsVerify, "/app/sms/verify", "post", true)

// /app/user: the user record, QQ and WeChat binding, mobile number, rank list
FIXED(userBindThird, "/app/user/bindThird", "post", true)
FIXED(getUserInfo, "/app/user/info", "get", false)
FIXED(updateUserInfo, "/app/user/info", "post", true)
FIXED(mobileChangeMethods, "/app/user/mobile-change/methods", "get", false)
FIXED(mobileChangeVerify, "/app/user/mobile-change/verify", "post", true)
FIXED(getCodeWordRank, "/app/user/rank", "get", false)
FIXED(resetMobile, "/app/user/resetMobile", "post", true)
FIXED(userUnbindThird, "/app/user/unbindThird", "post", true)

// /app/device: the devices of the account
FIXED(checkDevice, "/app/device/check", "post", true)
FIXED(deleteDevice, "/app/device/delete", "post", true)
FIXED(getDeviceList, "/app/device/list", "get", false)
FIXED(updateDevice, "/app/device/update", "post", true)

// /app/sync: cloud sync (pull, push, state, summary, storage)
FIXED(clearFragment, "/app/sync/clearFragment", "post", false)
FIXED(pullBook, "/app/sync/pull/book", "get", false)
FIXED(pullChapter, "/app/sync/pull/chapter", "get", false)
FIXED(pullChapterById, "/app/sync/pull/chapterById", "get", false)
FIXED(pullCharacter, "/app/sync/pull/character", "get", false)
FIXED(pullCharacterGroup, "/app/sync/pull/characterGroup", "get", false)
FIXED(pullCharacterRelation, "/app/sync/pull/characterRelation", "get", false)
FIXED(pullCodeWordPlan, "/app/sync/pull/codeWordPlan", "get", false)
FIXED(pullContentVisibility, "/app/sync/pull/contentVisibility", "get", false)
FIXED(pullForeshadow, "/app/sync/pull/foreshadow", "get", false)
FIXED(pullGroup, "/app/sync/pull/group", "get", false)
FIXED(pullMemoAsset, "/app/sync/pull/memoAsset", "get", false)
FIXED(pullMemoGroup, "/app/sync/pull/memoGroup", "get", false)
FIXED(pullMemoNote, "/app/sync/pull/memoNote", "get", false)
FIXED(pullMindMap, "/app/sync/pull/mindMap", "get", false)
FIXED(pullStatistic, "/app/sync/pull/statistic", "get", false)
FIXED(pullTrash, "/app/sync/pull/trash", "get", false)
FIXED(pullVolume, "/app/sync/pull/volume", "get", false)
FIXED(pushBook, "/app/sync/push/book", "post", false)
FIXED(pushCharacter, "/app/sync/push/character", "post", false)
FIXED(pushCharacterGroup, "/app/sync/push/characterGroup", "post", false)
FIXED(pushCharacterRelation, "/app/sync/push/characterRelation", "post", false)
FIXED(pushCodeWordPlan, "/app/sync/push/codeWordPlan", "post", false)
FIXED(pushContentVisibility, "/app/sync/push/contentVisibility", "post", false)
FIXED(pushForeshadow, "/app/sync/push/foreshadow", "post", false)
FIXED(pushGroup, "/app/sync/push/group", "post", false)
FIXED(pushMemoAsset, "/app/sync/push/memoAsset", "post", false)
FIXED(pushMemoGroup, "/app/sync/push/memoGroup", "post", false)
FIXED(pushMemoNote, "/app/sync/push/memoNote", "post", false, true)
FIXED(pushMindMap, "/app/sync/push/mindMap", "post", false, true)
FIXED(pushReduceChapter, "/app/sync/push/reduceChapter", "post", false, true)
FIXED(pushStatistic, "/app/sync/push/statistic", "post", false)
FIXED(pushUpdateChapter, "/app/sync/push/updateChapter", "post", false, true)
FIXED(pushVolume, "/app/sync/push/volume", "post", false)
FIXED(getSyncState, "/app/sync/state", "get", false)
FIXED(getStorage, "/app/sync/storage", "get", false)
FIXED(getSyncSummary, "/app/sync/summary", "get", false)

// /app/qny: object-storage upload tokens and resources
FIXED(confirmQnyResource, "/app/qny/resource/confirm", "post", false)
FIXED(deleteQnyResource, "/app/qny/resource/delete", "post", true)
FIXED(getQnyResourceToken, "/app/qny/resourceToken", "get", false)

// /app/circle: community (posts, comments, members, messages, check-in, topics, management)
FIXED(getCircleBlockedUsers, "/app/circle/blocks", "get", true)
FIXED(circleCheckIn, "/app/circle/check-in", "post", true)
FIXED(makeupCircleCheckIn, "/app/circle/check-in/makeup", "post", true)
FIXED(getCircleCheckInRank, "/app/circle/check-in/rank", "get", false)
FIXED(getCircleCheckInStatus, "/app/circle/check-in/status", "get", false)
FIXED(createCircleComment, "/app/circle/comment", "post", true)
FIXED(getCircleCommentConfig, "/app/circle/comment/config", "get", false)
FIXED(reactCircleComment, "/app/circle/comment/reaction", "post", true)
FIXED(createCircleCommentUploadSession, "/app/circle/comment/upload-session", "post", true)
API API::abandonCircleCommentUploadSession(const PathId& sessionId) {
    // A path with an id cannot be cached like the fixed ones, so the value is built and returned
    // by value on each call, reading the base address again each time. The path is that of
    // createCircleCommentUploadSession() with the id added.
    return make(QStringLiteral("/app/circle/comment/upload-session/") + seg(sessionId), "delete", true);
}
API API::deleteCircleComment(const PathId& commentId) {
    // Same path as createCircleComment() plus the id, with delete in place of post.
    return make(QStringLiteral("/app/circle/comment/") + seg(commentId), "delete", true);
}
// The sign flag does not follow from the method: this get is signed, while the check-in rank, also
// a get, is not. Look it up for each endpoint.
FIXED(getCircleFriends, "/app/circle/friends", "get", true)
API API::deleteCircleManageComment(const PathId& commentId) {
    // Differs from deleteCircleComment() only by the manage part of the path; the two are separate
    // endpoints.
    return make(QStringLiteral("/app/circle/manage/comment/") + seg(commentId), "delete", true);
}
// The entries under /circle/manage/ are all signed, the two reads included, whereas the post
// detail and comments outside it are not.
FIXED(markCircleManagePost, "/app/circle/manage/mark", "post", true)
FIXED(muteCircleUser, "/app/circle/manage/mute", "post", true)
FIXED(deleteCircleManagePost, "/app/circle/manage/post/delete", "post", true)
FIXED(updateCircleManagePostFeedVisibility, "/app/circle/manage/post/feed-visibility", "post", true)
API API::getCircleManagePostDetail(const PathId& postId) {
    // The id takes the place where fixed entries have delete or feed-visibility, so id 42 gives a
    // path ending in /manage/post/42. Those entries are posts and this one is a get.
    return make(QStringLiteral("/app/circle/manage/post/") + seg(postId), "get", true);
}
API API::getCircleManagePostComments(const PathId& postId) {
    // The id stands in the middle, so the suffix brings its own leading slash: id 42 ends in
    // /42/comments.
    return make(QStringLiteral("/app/circle/manage/post/") + seg(postId) + QStringLiteral("/comments"), "get",
                true);
}
FIXED(updateCircleManagePostStatus, "/app/circle/manage/status", "post", true)
FIXED(getCircleMessageList, "/app/circle/message/list", "get", true)
FIXED(readAllCircleMessage, "/app/circle/message/read-all", "post", true)
FIXED(getCircleMessageUnreadCounts, "/app/circle/message/unread-counts", "get", true)
API API::readCircleMessage(const PathId& messageId) {
    // The single-message form has the id as a segment of its own before /read; the fixed read-all
    // entry takes no id.
    return make(QStringLiteral("/app/circle/message/") + seg(messageId) + QStringLiteral("/read"), "post",
                true);
}
FIXED(getCircleAnnouncementList, "/app/circle/post/announcements", "get", false)
FIXED(updateCirclePostCommentStatus, "/app/circle/post/comment-status", "post", true)
FIXED(deleteCirclePost, "/app/circle/post/delete", "post", true)
FIXED(createCirclePostDraft, "/app/circle/post/draft", "post", true)
API API::abandonCirclePostDraft(const PathId& draftId) {
    // Counterpart of createCirclePostDraft(): the same path with the id added, and delete instead
    // of post.
    return make(QStringLiteral("/app/circle/post/draft/") + seg(draftId), "delete", true);
}
// A list fetched by post and left unsigned, so post does not by itself mean a change. The paths
// ending in /list in the learning and youth sections follow the same pattern.
FIXED(getCirclePostList, "/app/circle/post/list", "post", false)
FIXED(submitCirclePost, "/app/circle/post/submit", "post", true)
FIXED(getCircleTopList, "/app/circle/post/tops", "get", false)
FIXED(voteCirclePost, "/app/circle/post/vote", "post", true)
API API::getCirclePostDetail(const PathId& postId) {
    // Ids share this level with fixed names such as tops and announcements, which are unsigned
    // gets as well. Only the text of the last segment tells these endpoints apart, so a new fixed
    // name here must not look like an id.
    return make(QStringLiteral("/app/circle/post/") + seg(postId), "get", false);
}
API API::getCirclePostComments(const PathId& postId) {
    // Counterpart of getCircleManagePostComments() without the manage part, and unsigned.
    return make(QStringLiteral("/app/circle/post/") + seg(postId) + QStringLiteral("/comments"), "get",
                false);
}
API API::submitCirclePostEdit(const PathId& postId) {
    // Edits go out by post; put occurs only among the youth entries.
    return make(QStringLiteral("/app/circle/post/") + seg(postId) + QStringLiteral("/edit"), "post", true);
}
API API::toggleCirclePostFavorite(const PathId& postId) {
    // Neither path nor method says whether the favourite is being set or removed, unlike
    // followYouthVenue() and unfollowYouthVenue(), which have a method each.
    return make(QStringLiteral("/app/circle/post/") + seg(postId) + QStringLiteral("/favorite"), "post",
                true);
}
API API::toggleCirclePostLike(const PathId& postId) {
    return make(QStringLiteral("/app/circle/post/") + seg(postId) + QStringLiteral("/like"), "post", true);
}
API API::getCirclePostLikes(const PathId& postId) {
    // One letter separates this path from the one in toggleCirclePostLike(): likes is an unsigned
    // get, like is a signed post.
    return make(QStringLiteral("/app/circle/post/") + seg(postId) + QStringLiteral("/likes"), "get", false);
}
API API::recordCirclePostShare(const PathId& postId) {
    return make(QStringLiteral("/app/circle/post/") + seg(postId) + QStringLiteral("/share"), "post", true);
}
API API::supportCirclePost(const PathId& postId) {
    return make(QStringLiteral("/app/circle/post/") + seg(postId) + QStringLiteral("/support"), "post", true);
}
API API::getCirclePostSupporters(const PathId& postId) {
    // The same kind of pair as like and likes: /support is a signed post, /supporters an unsigned
    // get.
    return make(QStringLiteral("/app/circle/post/") + seg(postId) + QStringLiteral("/supporters"), "get",
                false);
}
API API::unlockCirclePost(const PathId& postId) {
    return make(QStringLiteral("/app/circle/post/") + seg(postId) + QStringLiteral("/unlock"), "post", true);
}
FIXED(submitCircleReport, "/app/circle/report", "post", true)
FIXED(getCircleTopicRank, "/app/circle/topic/rank", "get", false)
FIXED(searchCircleTopic, "/app/circle/topic/search", "get", false)
API API::getCircleTopicDetail(const PathId& topicId) {
    // rank and search stand at the same level as the id and are unsigned gets too, so here again
    // only the segment text distinguishes them.
    return make(QStringLiteral("/app/circle/topic/") + seg(topicId), "get", false);
}
FIXED(searchCircleUser, "/app/circle/user/search", "get", false)
API API::getCircleUserBadges(const PathId& userId) {
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/badges"), "get", false);
}
API API::toggleCircleUserBlock(const PathId& userId) {
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/block"), "post", true);
}
API API::getCircleUserComments(const PathId& userId) {
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/comments"), "get",
                false);
}
API API::getCircleUserFavorites(const PathId& userId) {
    // Read by post, as are the liked and posts entries of a user, while comments, followers and
    // following use get. The method has to be taken from each entry, not from its neighbours.
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/favorites"), "post",
                false);
}
API API::toggleCircleUserFollow(const PathId& userId) {
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/follow"), "post", true);
}
API API::getCircleUserFollowers(const PathId& userId) {
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/followers"), "get",
                false);
}
API API::getCircleUserFollowing(const PathId& userId) {
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/following"), "get",
                false);
}
API API::getCircleUserFriends(const PathId& userId) {
    // The one read under /circle/user/ that is signed, in line with getCircleFriends().
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/friends"), "get", true);
}
API API::getCircleUserLiked(const PathId& userId) {
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/liked"), "post", false);
}
API API::getCircleUserPosts(const PathId& userId) {
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/posts"), "post", false);
}
API API::getCircleUserProfile(const PathId& userId) {
    return make(QStringLiteral("/app/circle/user/") + seg(userId) + QStringLiteral("/profile"), "get", false);
}

// /app/room: writing rooms
FIXED(getActiveRoomV2, "/app/room/activeRoom/v2", "get", false)
FIXED(previewChallengeRoom, "/app/room/challenge/preview", "post", true)
FIXED(createRoom, "/app/room/create", "post", true)
FIXED(exitRoom, "/app/room/exit", "post", true)
FIXED(getRoomHistory, "/app/room/history", "post", true)
FIXED(getRoomInfo, "/app/room/info", "post", true)
FIXED(acceptRoomInvitation, "/app/room/invitation/accept", "post", true)
FIXED(declineRoomInvitation, "/app/room/invitation/decline", "post", true)
FIXED(getRoomInvitationFriends, "/app/room/invitation/friends", "get", true)
FIXED(joinRoom, "/app/room/join", "post", true)
FIXED(previewRoomJoin, "/app/room/join-preview", "post", true)
FIXED(roomKickOut, "/app/room/kickOut", "post", true)
FIXED(getRoomList, "/app/room/list", "post", true)
FIXED(getRoomMemberProfile, "/app/room/member/profile", "post", true)
FIXED(getRoomMessages, "/app/room/messages", "post", true)
FIXED(getRoomOrganizerInfo, "/app/room/organizer/info", "get", false)
FIXED(roomUserPrepare, "/app/room/prepare", "post", true)
FIXED(getRandomRoomInfo, "/app/room/random", "post", true)
FIXED(submitRoomReport, "/app/room/report", "post", true)
FIXED(roomStartPk, "/app/room/start", "post", true)
FIXED(updateRoom, "/app/room/update", "post", true)
FIXED(urgingRoomOwner, "/app/room/urging", "post", true)
FIXED(openRoomWordCountSession, "/app/room/word-count/session", "post", true)

// /app/learning: learning centre
FIXED(getLearningArticleList, "/app/learning/articles/list", "post", false)
API API::getLearningArticle(const PathId& id) {
    // An id added to the articles path gives an unsigned get; the same path continued with /unlock
    // is a signed post.
    return make(QStringLiteral("/app/learning/articles/") + seg(id), "get", false);
}
API API::unlockLearningArticle(const PathId& id) {
    return make(QStringLiteral("/app/learning/articles/") + seg(id) + QStringLiteral("/unlock"), "post",
                true);
}
FIXED(getLearningBookList, "/app/learning/books/list", "post", false)
API API::getLearningBook(const PathId& id) {
    return make(QStringLiteral("/app/learning/books/") + seg(id), "get", false);
}
API API::getLearningBookArticles(const PathId& id) {
    // The articles of a book come by post, like the learning lists, although the book itself is a
    // get.
    return make(QStringLiteral("/app/learning/books/") + seg(id) + QStringLiteral("/articles"), "post",
                false);
}
API API::unlockLearningBook(const PathId& id) {
    return make(QStringLiteral("/app/learning/books/") + seg(id) + QStringLiteral("/unlock"), "post", true);
}
FIXED(toggleLearningFavorite, "/app/learning/favorite/toggle", "post", true)
FIXED(getLearningFavoriteList, "/app/learning/favorites/list", "post", false)
FIXED(getLearningHome, "/app/learning/home", "get", false)
FIXED(searchLearning, "/app/learning/search", "post", false)
API API::getLearningSectionBookPreview(const PathId& sectionKey) {
    // The variable part is a section key, yet it takes the same PathId and seg() route as the ids.
    // The suffix holds two segments in one literal; make() does not encode, so its inner slash
    // remains a separator.
    return make(QStringLiteral("/app/learning/sections/") + seg(sectionKey) +
                    QStringLiteral("/books/preview"),
                "get", false);
}

// /app/youth-home: youth portal
API API::getYouthActivityForm(const PathId& id) {
    return make(QStringLiteral("/app/youth-home/activities/") + seg(id) + QStringLiteral("/form"), "get",
                false);
}
API API::registerYouthActivity(const PathId& id) {
    // The id in this path belongs to an activity. getYouthRegistration() puts its id under
    // /registrations/ at the top level of the youth paths, so the two are not interchangeable.
    return make(QStringLiteral("/app/youth-home/activities/") + seg(id) + QStringLiteral("/registrations"),
                "post", true);
}
FIXED(getYouthContentList, "/app/youth-home/contents/list", "post", false)
API API::getYouthContent(const PathId& id) {
    return make(QStringLiteral("/app/youth-home/contents/") + seg(id), "get", false);
}
API API::claimYouthContent(const PathId& id) {
    // Unlike reading the content, which is an unsigned get on the same path without /claim, this
    // is signed.
    return make(QStringLiteral("/app/youth-home/contents/") + seg(id) + QStringLiteral("/claim"), "post",
                true);
}
FIXED(getYouthFollowList, "/app/youth-home/follows/list", "post", false)
FIXED(getYouthHome, "/app/youth-home/home", "get", false)
FIXED(getYouthNotificationList, "/app/youth-home/notifications/list", "post", false)
FIXED(readAllYouthNotifications, "/app/youth-home/notifications/read-all", "put", true)
API API::readYouthNotification(const PathId& id) {
    // Uses put, where the circle counterpart readCircleMessage() uses post; the fixed read-all
    // entry of this section is a put too.
    return make(QStringLiteral("/app/youth-home/notifications/") + seg(id) + QStringLiteral("/read"), "put",
                true);
}
FIXED(getYouthRegions, "/app/youth-home/regions", "get", false)
API API::getYouthRegistration(const PathId& id) {
    return make(QStringLiteral("/app/youth-home/registrations/") + seg(id), "get", false);
}
FIXED(getYouthRightList, "/app/youth-home/rights/list", "post", false)
API API::getYouthRight(const PathId& id) {
    return make(QStringLiteral("/app/youth-home/rights/") + seg(id), "get", false);
}
API API::getYouthCredential(const PathId& id) {
    // The credential is requested by signed post, although the right it belongs to is read by an
    // unsigned get.
    return make(QStringLiteral("/app/youth-home/rights/") + seg(id) + QStringLiteral("/credential"), "post",
                true);
}
FIXED(searchYouthHome, "/app/youth-home/search", "post", false)
FIXED(getYouthVenueList, "/app/youth-home/venues/list", "post", false)
API API::getYouthVenue(const PathId& id) {
    return make(QStringLiteral("/app/youth-home/venues/") + seg(id), "get", false);
}
API API::followYouthVenue(const PathId& id) {
    // Following and unfollowing share one path and differ only in the method, put here and delete
    // in unfollowYouthVenue(). A change of the path has to be made in both.
    return make(QStringLiteral("/app/youth-home/venues/") + seg(id) + QStringLiteral("/follow"), "put", true);
}
API API::unfollowYouthVenue(const PathId& id) {
    return make(QStringLiteral("/app/youth-home/venues/") + seg(id) + QStringLiteral("/follow"), "delete",
                true);
}

// points, invitations, decorations, tasks, notices, questions and gift codes
FIXED(equipDecoration, "/app/decoration/equip", "post", true)
FIXED(getMyDecorations, "/app/decoration/mine", "get", false)
FIXED(getFaqList, "/app/faq/list", "post", true)
FIXED(exchangeGiftCode, "/app/gift-code/exchange", "post", true)
FIXED(getGoldLogList, "/app/goldLog/list", "post", false)
FIXED(bindInviteCode, "/app/invite/bind", "post", true)
FIXED(getInviteHome, "/app/invite/home", "get", false)
FIXED(getInviteeList, "/app/invite/invitees/list", "post", false)
FIXED(claimInviteReward, "/app/invite/reward/claim", "post", true)
FIXED(getNoticeList, "/app/notice/list", "post", true)
FIXED(exchangePointsGoods, "/app/points-mall/exchange", "post", true)
FIXED(getPointsMallHome, "/app/points-mall/home", "get", false)
FIXED(getPointsExchangeOrderList, "/app/points-mall/order/list", "get", false)
FIXED(getTaskList, "/app/task/list", "get", false)

// editor backgrounds, custom sensitive words and proofreading
FIXED(confirmEditorBackground, "/app/editor-background/confirm", "post", true)
FIXED(deleteEditorBackground, "/app/editor-background/delete", "post", true)
FIXED(getEditorBackgroundList, "/app/editor-background/list", "get", false)
FIXED(selectEditorBackground, "/app/editor-background/select", "post", true)
FIXED(getEditorBackgroundUploadToken, "/app/editor-background/upload-token", "post", true)
FIXED(clearEditorSensitiveWord, "/app/editor-sensitive-word/clear", "post", true)
FIXED(deleteEditorSensitiveWord, "/app/editor-sensitive-word/delete", "post", true)
FIXED(importEditorSensitiveWord, "/app/editor-sensitive-word/import/merge", "post", true)
FIXED(getEditorSensitiveWordList, "/app/editor-sensitive-word/list", "get", false)

// client error reports, version upgrade and launch promotion
FIXED(reportClientErrorBatch, "/app/clientErrorLog/reportBatch", "post", false)
FIXED(getCurrentLaunchPromotion, "/app/launch-promotion/current", "get", false)
FIXED(getVersionUpgrade, "/app/version", "get", false)
#undef FIXED
