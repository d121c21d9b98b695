/*
 * Derives what a post's detail view offers and says from the post's fields and, for some rules,
 * the signed-in account, which is read from Account::instance() on each call. The status text
 * steers the menu, tags, notices and tiles: 1 is in review, 2 published, 3 rejected, 4 hidden and
 * 5 deleted, with other values falling to a general answer. The mark methods complement each other
 * on the same mark type: markRefusal blocks, markConfirmMessage words the question and
 * applyLocalMark writes the result. That last one is the only method here that changes the post it
 * is given.
 */
#include "services/community/circle_post_detail_rules.h"

#include "data/account/account.h"

#include <algorithm>

namespace {

// A post without a status reads as empty text, which equals none of the codes compared below, so
// it counts as unpublished and ends in the fallback branches.
QString statusOf(const CirclePostEntity& post) {
    return post.status.value_or(QString());
}

// The literals of these colour helpers run alpha, red, green, blue from the high byte down.
// fromRgba keeps the alpha byte, and FF makes each of them opaque.
QColor accentBlue() {
    return QColor::fromRgba(0xFF0099FF);
}
QColor redAccent() {
    return QColor::fromRgba(0xFFE5484D);
}
QColor orangeAccent() {
    return QColor::fromRgba(0xFFF08C00);
}
QColor blueGrey() {
    return QColor::fromRgba(0xFF6B7F99);
}
QColor deepPurple() {
    return QColor::fromRgba(0xFF7B3FD1);
}

} // namespace

// Both ends are included: -3 becomes 0, 2^31 stays, 2^31 + 1 becomes 2^31. The top value is one
// above the largest signed 32-bit int, so the result must stay in a qint64.
qint64 CirclePostDetailRules::clampCount(qint64 value) {
    return std::clamp<qint64>(value, 0, maxCount);
}

// The user is optional, so its presence is tested before the role is read; a login without user
// data does not count as a manager.
bool CirclePostDetailRules::isCommunityManager() {
    const Account& account = Account::instance();
    return account.isLogin() && account.user() && account.user()->communityRole == QStringLiteral("1");
}

// An id missing on either side gives false, so an author without an id never matches a user
// without one.
bool CirclePostDetailRules::isAuthorSelf(const CirclePostEntity* post) {
    const std::optional<UserEntity>& user = Account::instance().user();
    if (!post || !post->author || !post->author->id || !user || !user->userId) {
        return false;
    }
    return *user->userId == *post->author->id;
}

// The role is tested first, so manage mode has no effect for an ordinary user. For a manager
// outside manage mode, status "4" gives true, while "2" or an unknown status gives false.
bool CirclePostDetailRules::useManageApi(bool manageMode, const std::optional<QString>& knownStatus) {
    if (!isCommunityManager()) {
        return false;
    }
    return manageMode || (knownStatus && *knownStatus != QLatin1String("2"));
}

// Accepts null and answers false for it; canSupportAuthor relies on that to guard its own
// dereferences.
bool CirclePostDetailRules::canInteract(const CirclePostEntity* post) {
    return post && post->status == QStringLiteral("2");
}

// Both conditions are needed: an ordinary post is not locked whatever canReadFull says, and a
// points-unlock post stays locked until canReadFull is true.
bool CirclePostDetailRules::pointsContentLocked(const CirclePostEntity* post) {
    return post && post->pointsUnlock == true && post->canReadFull != true;
}

// Blocks a non-manager only when a points-unlock post has been unlocked at least once; a missing
// count is taken as 0. Authorship is not tested here: detailMoreActions asks only inside its
// author branch, and another caller has to do the same.
bool CirclePostDetailRules::canDeletePost(const CirclePostEntity& post) {
    return isCommunityManager() || post.pointsUnlock != true || post.unlockCount.value_or(0) <= 0;
}

// canInteract must stay first, because it rejects a null post before the fields are read.
// Points-unlock posts are excluded even when supportEnabled is set, and authors cannot support
// themselves.
bool CirclePostDetailRules::canSupportAuthor(const CirclePostEntity* post) {
    return canInteract(post) && post->pointsUnlock != true && post->supportEnabled == true &&
           !isAuthorSelf(post);
}

// An integer is taken directly and everything else goes through text. The string " 42 " gives 42,
// while 12.0 is dumped as "12.0" and true as "true", neither of which reads as an integer, so both
// give none.
std::optional<qint64> CirclePostDetailRules::parseGold(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    // A null value leaves this text empty, which fails the conversion and so gives none rather
    // than 0.
    QString text;
    if (value.is_string()) {
        text = QString::fromStdString(value.get<std::string>());
    } else if (!value.is_null()) {
        text = QString::fromStdString(value.dump());
    }
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

// A typed 0 and unreadable text both give 0, so the caller cannot tell them apart. A negative
// number comes back as typed, "-5" as -5, which leaves the range check to the caller.
qint64 CirclePostDetailRules::parseSupportAmount(const QString& text) {
    bool ok = false;
    const qint64 amount = text.trimmed().toLongLong(&ok);
    return ok ? amount : 0;
}

// Built once on first use; the returned reference stays valid until the program ends.
const QList<qint64>& CirclePostDetailRules::supportAmounts() {
    static const QList<qint64> amounts = {1, 2, 5, 10, 50, 100, 500, 1000};
    return amounts;
}

// Builds the menu in the order of the returned list. A guest gets copyBody, plus share on a
// published post; the author of a post in review gets copyBody and deletePost; another signed-in
// user on a published post gets copyBody, share, toggleFollow, reportPost, reportAuthor and
// blockAuthor.
QList<CirclePostDetailMoreAction> CirclePostDetailRules::detailMoreActions(const CirclePostEntity& post) {
    using A = CirclePostDetailMoreAction;
    const QString status = statusOf(post);
    const bool published = status == QLatin1String("2");
    QList<A> actions{A::copyBody};
    if (published) {
        actions << A::share;
    }
    if (!Account::instance().isLogin()) {
        return actions;
    }
    // The author's branch returns on its own, so nobody is offered to follow, report or block
    // themselves.
    if (isAuthorSelf(&post)) {
        if (status == QLatin1String("3")) {
            actions << A::resubmitRejected;
        }
        // A published post has one edit entry at most: while an earlier edit is pending, the tip
        // takes the place of editPublished. Points-unlock posts get neither.
        if (published && post.pointsUnlock != true) {
            actions << (post.pendingEdit == true ? A::pendingEditTip : A::editPublished);
        }
        if (published) {
            actions << A::toggleComment;
        }
        if (canDeletePost(post)) {
            actions << A::deletePost;
        }
        return actions;
    }
    actions << A::toggleFollow;
    if (published) {
        actions << A::reportPost;
    }
    actions << A::reportAuthor << A::blockAuthor;
    return actions;
}

// For the two toggles the label names what a tap will do, not the present state: a post with
// closed comments reads as "open comments".
QString CirclePostDetailRules::moreActionLabel(CirclePostDetailMoreAction action,
                                               const CirclePostEntity& post) {
    using A = CirclePostDetailMoreAction;
    switch (action) {
    case A::copyBody:
        return QStringLiteral("复制正文");
    case A::share:
        return QStringLiteral("分享帖子");
    case A::resubmitRejected:
        return QStringLiteral("重新编辑");
    case A::editPublished:
        return QStringLiteral("编辑帖子");
    case A::pendingEditTip:
        return QStringLiteral("待审核中");
    case A::toggleComment:
        return post.commentClosed == true ? QStringLiteral("开启评论") : QStringLiteral("关闭评论");
    case A::deletePost:
        return QStringLiteral("删除帖子");
    case A::toggleFollow:
        return post.author && post.author->followedByMe == true ? QStringLiteral("取消关注")
                                                                : QStringLiteral("关注用户");
    case A::reportPost:
        return QStringLiteral("投诉帖子");
    case A::reportAuthor:
        return QStringLiteral("投诉用户");
    case A::blockAuthor:
        return QStringLiteral("拉黑用户");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers that check
    // enum switches can point out an enumerator added without a label.
    return {};
}

// Toggles follow the same conditions as moreActionLabel; change both together, or icon and text
// will contradict each other.
QString CirclePostDetailRules::moreActionIcon(CirclePostDetailMoreAction action,
                                              const CirclePostEntity& post) {
    using A = CirclePostDetailMoreAction;
    switch (action) {
    case A::copyBody:
        return QStringLiteral("assets/svgs/copy.svg");
    case A::share:
        return QStringLiteral("assets/svgs/circle_share.svg");
    case A::resubmitRejected:
    case A::editPublished:
        return QStringLiteral("assets/svgs/edit.svg");
    case A::pendingEditTip:
        return QStringLiteral("assets/svgs/circle_pending.svg");
    case A::toggleComment:
        return post.commentClosed == true ? QStringLiteral("assets/svgs/circle_conversation.svg")
                                          : QStringLiteral("assets/svgs/circle_comments_off.svg");
    case A::deletePost:
        return QStringLiteral("assets/svgs/circle_delete.svg");
    case A::toggleFollow:
        return post.author && post.author->followedByMe == true
                   ? QStringLiteral("assets/svgs/circle_person_remove.svg")
                   : QStringLiteral("assets/svgs/circle_person_add.svg");
    case A::reportPost:
        return QStringLiteral("assets/svgs/circle_report.svg");
    case A::reportAuthor:
        return QStringLiteral("assets/svgs/person_off.svg");
    case A::blockAuthor:
        return QStringLiteral("assets/svgs/circle_block.svg");
    }
    return {};
}

// Only the two entries that remove something for the user count as dangerous; reporting does not.
bool CirclePostDetailRules::moreActionDanger(CirclePostDetailMoreAction action) {
    return action == CirclePostDetailMoreAction::deletePost ||
           action == CirclePostDetailMoreAction::blockAuthor;
}

// Collects the tags in a fixed order: unlock badge, status, closed comments, marks, poll, red
// packet, AI notice. The status adds one tag at most, and a published post gets none for it.
QList<CirclePostTagSpec> CirclePostDetailRules::tags(const CirclePostEntity& post) {
    QList<CirclePostTagSpec> out;
    if (post.pointsUnlock == true) {
        // The badge carries no text and an invalid colour, so a consumer has to test unlockBadge
        // before using either. The later entries leave that field at its default, false.
        out.append({QString(), QColor(), true});
    }
    const QString status = statusOf(post);
    if (status == QLatin1String("1")) {
        out.append({QStringLiteral("待审核"), orangeAccent()});
    } else if (status == QLatin1String("3")) {
        out.append({QStringLiteral("未通过"), redAccent()});
    } else if (status == QLatin1String("4")) {
        out.append({QStringLiteral("已隐藏"), blueGrey()});
    } else if (status == QLatin1String("5")) {
        out.append({QStringLiteral("已删除"), redAccent()});
    }
    if (post.commentClosed == true) {
        out.append({QStringLiteral("评论已关闭"), blueGrey()});
    }
    if (post.top == true) {
        out.append({QStringLiteral("置顶"), orangeAccent()});
    }
    if (post.announcement == true) {
        out.append({QStringLiteral("公告"), redAccent()});
    }
    if (post.activity == true) {
        out.append({QStringLiteral("活动"), accentBlue()});
    }
    if (post.essence == true) {
        out.append({QStringLiteral("精华"), deepPurple()});
    }
    if (post.poll) {
        out.append(
            {post.poll->multipleChoice == true ? QStringLiteral("多选投票") : QStringLiteral("单选投票"),
             orangeAccent()});
    }
    if (post.redPacket) {
        out.append({QStringLiteral("积分红包"), redAccent()});
    }
    if (post.aiGenerated == true) {
        out.append({QStringLiteral("AI声明"), blueGrey()});
    }
    return out;
}

// False only for a published post without a pending edit; such a post needs no notice.
bool CirclePostDetailRules::shouldShowStatusNotice(const CirclePostEntity& post) {
    return !(statusOf(post) == QLatin1String("2") && post.pendingEdit != true);
}

// A pending edit has its own text only on a published post. With status "1" or "3" the flag is
// ignored and the status text wins.
QString CirclePostDetailRules::statusNoticeText(const CirclePostEntity& post) {
    const QString status = statusOf(post);
    if (post.pendingEdit == true && status == QLatin1String("2")) {
        return QStringLiteral(
            "这篇帖子已有修改内容在审核中，审核通过后会更新展示；审核完成前暂不能再次编辑。");
    }
    if (status == QLatin1String("1")) {
        return QStringLiteral("帖子正在审核中，暂不可评论、点赞、收藏、投票或支持作者。");
    }
    if (status == QLatin1String("3")) {
        // A reason of blanks counts as none, and the sentence then closes with a full stop instead
        // of introducing an empty reason.
        const QString reason = post.reviewReason.value_or(QString()).trimmed();
        return QStringLiteral("帖子审核未通过，暂不可评论、点赞、收藏、投票或支持作者") +
               (reason.isEmpty() ? QStringLiteral("。") : QStringLiteral("。原因：") + reason);
    }
    if (status == QLatin1String("4")) {
        return QStringLiteral("帖子已隐藏，普通用户暂不可见，也不能继续互动。");
    }
    if (status == QLatin1String("5")) {
        return QStringLiteral("帖子已删除，不能继续查看或互动。");
    }
    // Also what a published post without a pending edit would get, so ask shouldShowStatusNotice
    // before showing this text.
    return QStringLiteral("当前帖子暂不可互动。");
}

// Tests the same cases in the same order as statusNoticeText, as statusNoticeColor does too; a new
// status has to be added to all three or the notice will mix cases.
QString CirclePostDetailRules::statusNoticeIcon(const CirclePostEntity& post) {
    const QString status = statusOf(post);
    if (post.pendingEdit == true && status == QLatin1String("2")) {
        return QStringLiteral("assets/svgs/circle_pending.svg");
    }
    if (status == QLatin1String("1")) {
        return QStringLiteral("assets/svgs/circle_hourglass.svg");
    }
    if (status == QLatin1String("3")) {
        return QStringLiteral("assets/svgs/warning.svg");
    }
    if (status == QLatin1String("4")) {
        return QStringLiteral("assets/svgs/eye_close.svg");
    }
    if (status == QLatin1String("5")) {
        return QStringLiteral("assets/svgs/trash_stroke.svg");
    }
    return QStringLiteral("assets/svgs/info.svg");
}

QColor CirclePostDetailRules::statusNoticeColor(const CirclePostEntity& post) {
    const QString status = statusOf(post);
    if (post.pendingEdit == true && status == QLatin1String("2")) {
        return accentBlue();
    }
    if (status == QLatin1String("1")) {
        return orangeAccent();
    }
    // Rejected and deleted share the red, while their icons and texts differ.
    if (status == QLatin1String("3") || status == QLatin1String("5")) {
        return redAccent();
    }
    if (status == QLatin1String("4")) {
        return blueGrey();
    }
    return accentBlue();
}

// Closed comments take precedence over the status, so a hidden post with closed comments reports
// the comments. The post may be null, as before it has loaded, and then has a text of its own.
QString CirclePostDetailRules::bottomNoticeText(const CirclePostEntity* post) {
    if (post && post->commentClosed == true) {
        return QStringLiteral("评论已关闭");
    }
    if (!post) {
        return QStringLiteral("帖子暂不可互动");
    }
    const QString status = statusOf(*post);
    if (status == QLatin1String("1")) {
        return QStringLiteral("审核中，暂不可互动");
    }
    if (status == QLatin1String("3")) {
        return QStringLiteral("未通过，暂不可互动");
    }
    if (status == QLatin1String("4")) {
        return QStringLiteral("已隐藏，暂不可互动");
    }
    if (status == QLatin1String("5")) {
        return QStringLiteral("已删除，暂不可互动");
    }
    // Missing and unknown statuses end here, and so does a published post with open comments, for
    // which no notice is called for.
    return QStringLiteral("当前帖子暂不可互动");
}

// Status "2" gives the full set of tiles, "4" gives restore and delete, and any other status gives
// delete alone. Fields left out of a tile's braces stay false, so only tiles that spell them out
// are active or dangerous.
QList<CirclePostManageTile> CirclePostDetailRules::manageTiles(const CirclePostEntity& post) {
    using K = CirclePostManageTileKind;
    QList<CirclePostManageTile> tiles;
    const QString status = statusOf(post);
    if (status == QLatin1String("2")) {
        // Active here means that comments are closed: the tile lights up for the restriction, not
        // for the open state. feedVisibility below works the same way.
        if (post.commentClosed == true) {
            tiles.append({K::toggleComment, QStringLiteral("开启评论"),
                          QStringLiteral("允许继续新增评论和回复"), true});
        } else {
            tiles.append(
                {K::toggleComment, QStringLiteral("关闭评论"), QStringLiteral("关闭后现有评论保留")});
        }
        tiles.append({K::top, post.top == true ? QStringLiteral("取消置顶") : QStringLiteral("设为置顶"),
                      QStringLiteral("置顶和沉底互斥"), post.top == true});
        tiles.append({K::bottom,
                      post.bottom == true ? QStringLiteral("取消沉底") : QStringLiteral("设为沉底"),
                      QStringLiteral("沉底和置顶互斥"), post.bottom == true});
        if (post.feedSelfOnly == true) {
            tiles.append({K::feedVisibility, QStringLiteral("恢复社区列表曝光"),
                          QStringLiteral("当前仅作者会在社区首页列表刷到"), true});
        } else {
            tiles.append({K::feedVisibility, QStringLiteral("限制曝光"),
                          QStringLiteral("不影响搜索、话题、个人主页和直达详情")});
        }
        tiles.append({K::essence,
                      post.essence == true ? QStringLiteral("取消精华") : QStringLiteral("设为精华"),
                      QStringLiteral("用于标记高质量内容"), post.essence == true});
        // Mirrors the first rule of markRefusal, which turns down both of these marks for
        // points-unlock posts.
        if (post.pointsUnlock != true) {
            tiles.append({K::announcement,
                          post.announcement == true ? QStringLiteral("取消公告") : QStringLiteral("设为公告"),
                          QStringLiteral("展示在社区置顶"), post.announcement == true});
            tiles.append({K::activity,
                          post.activity == true ? QStringLiteral("取消活动") : QStringLiteral("设为活动"),
                          QStringLiteral("展示为活动帖子"), post.activity == true});
        }
        tiles.append(
            {K::hide, QStringLiteral("隐藏帖子"), QStringLiteral("隐藏后用户端不可见"), false, true});
        // A manager viewing their own post must not be offered to mute themselves.
        if (!isAuthorSelf(&post)) {
            tiles.append({K::muteAuthor, QStringLiteral("禁言作者"),
                          QStringLiteral("默认禁言 1 天，可填写原因"), false, true});
        }
    }
    if (status == QLatin1String("4")) {
        tiles.append({K::restore, QStringLiteral("恢复展示"), QStringLiteral("恢复后用户端可见")});
    }
    // Added outside the status tests, so even a post in review or already deleted keeps this tile.
    tiles.append({K::deletePost, QStringLiteral("删除帖子"), QStringLiteral("删除后不再展示，不能继续互动"),
                  false, true});
    return tiles;
}

// An unknown mark type comes back unchanged, so a message built with it still names something.
QString CirclePostDetailRules::markLabel(const QString& markType) {
    if (markType == QLatin1String("top")) {
        return QStringLiteral("置顶");
    }
    if (markType == QLatin1String("bottom")) {
        return QStringLiteral("沉底");
    }
    if (markType == QLatin1String("essence")) {
        return QStringLiteral("精华");
    }
    if (markType == QLatin1String("announcement")) {
        return QStringLiteral("公告");
    }
    if (markType == QLatin1String("activity")) {
        return QStringLiteral("活动");
    }
    return markType;
}

// The first matching rule decides. Setting top on a post that has bottom is not refused:
// markConfirmMessage announces the swap and applyLocalMark carries it out.
std::optional<QString> CirclePostDetailRules::markRefusal(const CirclePostEntity& post,
                                                          const QString& markType, bool active,
                                                          const QString& label) {
    const bool special = markType == QLatin1String("announcement") || markType == QLatin1String("activity");
    // Comes before the test of active, so it answers for setting and for clearing alike.
    if (post.pointsUnlock == true && special) {
        return QStringLiteral("积分解锁帖不能设置公告或活动");
    }
    // The rules below concern conflicts between marks, and taking a mark away cannot create one.
    if (!active) {
        return std::nullopt;
    }
    const bool placement = markType == QLatin1String("top") || markType == QLatin1String("bottom") ||
                           markType == QLatin1String("essence");
    // The exclusion works in both directions: announcement or activity blocks top, bottom and
    // essence here, and those three block announcement and activity further down.
    if (placement && (post.announcement == true || post.activity == true)) {
        return QStringLiteral("公告/活动帖子不支持设置") + label + QStringLiteral("，请先取消公告或活动标记");
    }
    if (markType == QLatin1String("announcement") && post.activity == true) {
        return QStringLiteral("该帖子已设为活动，请先取消活动后再设为公告");
    }
    if (markType == QLatin1String("activity") && post.announcement == true) {
        return QStringLiteral("该帖子已设为公告，请先取消公告后再设为活动");
    }
    if (special) {
        // Names every conflicting mark at once, so the user need not run into them one by one.
        // With top and essence set, a request for an announcement lists "置顶、精华" before asking to
        // clear them.
        QStringList held;
        if (post.top == true) {
            held << QStringLiteral("置顶");
        }
        if (post.bottom == true) {
            held << QStringLiteral("沉底");
        }
        if (post.essence == true) {
            held << QStringLiteral("精华");
        }
        if (!held.isEmpty()) {
            return QStringLiteral("该帖子已设置") + held.join(QStringLiteral("、")) +
                   QStringLiteral("，请先取消这些标记后再设为") + label;
        }
    }
    return std::nullopt;
}

// Assembles the question from up to three lines. Setting top on a post that has bottom gives the
// question, the line on the automatic swap and the line on the limit of 5; clearing a mark gives
// the question alone.
QString CirclePostDetailRules::markConfirmMessage(const CirclePostEntity& post, const QString& markType,
                                                  bool active, const QString& label) {
    QString message = QStringLiteral("确认") + (active ? QStringLiteral("设置") : QStringLiteral("取消")) +
                      label + QStringLiteral("吗？");
    if (active && markType == QLatin1String("top") && post.bottom == true) {
        message += QStringLiteral("\n设置置顶会自动取消沉底。");
    } else if (active && markType == QLatin1String("bottom") && post.top == true) {
        message += QStringLiteral("\n设置沉底会自动取消置顶。");
    }
    // Separate from the test above because top can need both lines. The limits are only worded
    // here; nothing in this method counts posts.
    if (active && markType == QLatin1String("top")) {
        message += QStringLiteral("\n最多允许5个置顶帖。如果已经达到上限，需要先取消其他置顶帖。");
    } else if (active && markType == QLatin1String("announcement")) {
        message += QStringLiteral("\n最多允许3个公告帖。如果已经达到上限，需要先取消其他公告帖。");
    }
    return message;
}

// Changes only the object passed in and tests none of the rules of markRefusal, so call it for a
// change already accepted. An unknown mark type leaves the post as it was.
void CirclePostDetailRules::applyLocalMark(CirclePostEntity& post, const QString& markType, bool active) {
    if (markType == QLatin1String("top")) {
        post.top = active;
        // Keeps top and bottom from both being true. Clearing top does not touch bottom, so a post
        // can have neither.
        if (active) {
            post.bottom = false;
        }
    } else if (markType == QLatin1String("bottom")) {
        post.bottom = active;
        if (active) {
            post.top = false;
        }
    } else if (markType == QLatin1String("essence")) {
        post.essence = active;
    } else if (markType == QLatin1String("announcement")) {
        post.announcement = active;
    } else if (markType == QLatin1String("activity")) {
        post.activity = active;
    }
}

// The limit itself still gives two columns: 720 yields 2, anything above it 3.
int CirclePostDetailRules::gridColumns(double width) {
    return width > 720 ? 3 : 2;
}

QList<CirclePostImageEntity> CirclePostDetailRules::gridImages(const CirclePostEntity& post) {
    QList<CirclePostImageEntity> images;
    // The loop variable is a copy on purpose: the trimmed key is written into it while the post
    // stays untouched.
    for (CirclePostImageEntity image : post.imageList) {
        const QString key = image.qiniuKey.value_or(QString()).trimmed();
        if (!key.isEmpty()) {
            image.qiniuKey = key;
            images.append(image);
        }
    }
    const QString cover = post.coverImage.value_or(QString()).trimmed();
    // The cover counts only when no picture has a usable key, so it never appears beside the
    // pictures. Its entry carries no width or height, which makes isLongImage false for it.
    if (images.isEmpty() && !cover.isEmpty()) {
        CirclePostImageEntity image;
        image.qiniuKey = cover;
        image.imageAvailable = post.coverImageAvailable != false;
        images.append(image);
    }
    return images;
}

// The gaps lie between the columns only. A width of 720 gives (720 - 10) / 2 = 355 and a height of
// 255.6; 740 gives (740 - 20) / 3 = 240 and 172.8.
QSizeF CirclePostDetailRules::gridTileSize(double width) {
    const int columns = gridColumns(width);
    // Below one gap's width the division would go negative: 5 gives -2.5, which becomes 0 so that
    // no negative size reaches the layout.
    const double tile = std::max(0.0, (width - (columns - 1) * 10.0) / columns);
    return {tile, tile * 0.72};
}

// Long means at least four times as high as wide: 1000 by 4000 counts, 1000 by 3999 does not.
// Missing sizes read as 0 and are ruled out first, since 0 >= 0 would otherwise pass.
bool CirclePostDetailRules::isLongImage(const CirclePostImageEntity& image) {
    const qint64 w = image.width.value_or(0);
    const qint64 h = image.height.value_or(0);
    return w > 0 && h > 0 && h >= 4 * w;
}
