/*
 * Turns a post into a more menu, waits for the pick and carries it out. showPostMoreMenu takes its
 * rows from postMoreActions, shows them through CircleOverlayUtil and passes the pick to
 * handlePostMoreAction, which starts a task, asks for confirmation first or opens the report
 * dialog. The request tasks check sign-in and the id, send, and toast a refusal; on success they
 * toast the result and call back. The post record is shared with the list, so the comment and
 * follow tasks write to it before calling onChanged, while delete and block leave it alone and
 * call onReload.
 */
#include "pages/circle/utils/circle_post_action_util.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/circle/pictures/circle_post_share_dialog.h"
#include "pages/circle/utils/circle_overlay_util.h"
#include "pages/circle/widgets/circle_action_dialogs.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/main/login_dialog.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QHBoxLayout>

namespace {

// Opens the sign-in dialog for a signed-out viewer; true when signed in.
bool circleDemandSignIn() {
    if (Account::instance().isLogin()) {
        return true;
    }
    // The dialog is started but not awaited, so the false below makes the caller give up. Nothing
    // resumes the action after a sign-in; the viewer has to pick it again.
    ErrorZone::spawn(LoginDialog::show());
    return false;
}

// Starts the toast without waiting for it, so a task can go straight on to its callback while the
// text is still showing.
void circleToast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }

} // namespace

// The row is returned without a parent, so whoever asked for it has to place or delete it. The
// label gets the stretch and fills the width the icon leaves.
QWidget* CirclePostActionUtil::menuRowContent(const QString& icon, const QString& label, const QColor& color) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    layout->addWidget(new CircleSvgIcon(icon, 17, color, row));
    QLabel* text = circleLabel(label, 13.5, color, QFont::Medium, row);
    text->setObjectName(QStringLiteral("circleMenuLabel"));
    layout->addWidget(text, 1);
    row->setAccessibleName(label);
    return row;
}

// A self flag of true settles it; with anything else the author's id is compared with the
// account's. A user id of 0 counts as no user, so it matches no author, not even one whose id is
// 0.
bool CirclePostActionUtil::isOwnPost(const CirclePostEntity& post) {
    if (!post.author) {
        return false;
    }
    if (post.author->self == true) {
        return true;
    }
    const qint64 me = Account::instance().userId();
    return post.author->id && me != 0 && *post.author->id == me;
}

// The order of the list is the order of the menu rows, and an empty list means no menu. A
// signed-out viewer gets at most share. For example, the viewer's own post with status "2", points
// unlock on and an unlock count of 3 gives share and toggleComment, but no deletePost.
QList<CirclePostMoreAction> CirclePostActionUtil::postMoreActions(const CirclePostEntity& post) {
    const QString status = post.status.value_or(QString());
    const bool published = status == QLatin1String("2");
    QList<CirclePostMoreAction> actions;
    if (!Account::instance().isLogin()) {
        if (published) {
            actions << CirclePostMoreAction::share;
        }
        return actions;
    }
    if (isOwnPost(post)) {
        if (published) {
            actions << CirclePostMoreAction::share << CirclePostMoreAction::toggleComment;
        }
        // Both parts are needed: with points unlock on, a count of 1 withholds deletion, while 0
        // or a missing count still allows it.
        const bool paidFor = post.pointsUnlock == true && post.unlockCount.value_or(0) >= 1;
        if (status != QLatin1String("5") && !paidFor) {
            actions << CirclePostMoreAction::deletePost;
        }
        return actions;
    }
    if (published) {
        actions << CirclePostMoreAction::share;
    }
    // These four do not depend on the status, so a signed-in viewer has a menu on another author's
    // post even when it cannot be shared.
    actions << CirclePostMoreAction::toggleFollow << CirclePostMoreAction::reportPost
            << CirclePostMoreAction::reportAuthor << CirclePostMoreAction::blockAuthor;
    return actions;
}

// The two toggles are named after what the pick will do, not after the present state: a post with
// closed comments offers to open them. A missing flag reads as comments open or author not
// followed.
QString CirclePostActionUtil::labelOf(CirclePostMoreAction action, const CirclePostEntity& post) {
    switch (action) {
    case CirclePostMoreAction::share:
        return QStringLiteral("分享帖子");
    case CirclePostMoreAction::toggleComment:
        return post.commentClosed == true ? QStringLiteral("开启评论") : QStringLiteral("关闭评论");
    case CirclePostMoreAction::deletePost:
        return QStringLiteral("删除帖子");
    case CirclePostMoreAction::toggleFollow:
        return post.author && post.author->followedByMe == true ? QStringLiteral("取消关注")
                                                                : QStringLiteral("关注用户");
    case CirclePostMoreAction::reportPost:
        return QStringLiteral("投诉帖子");
    case CirclePostMoreAction::reportAuthor:
        return QStringLiteral("投诉用户");
    case CirclePostMoreAction::blockAuthor:
        return QStringLiteral("拉黑用户");
    }
    return {};
}

// Takes no post, so a toggle keeps the same icon in both states and only its label from labelOf
// tells them apart.
QString CirclePostActionUtil::iconOf(CirclePostMoreAction action) {
    switch (action) {
    case CirclePostMoreAction::share:
        return QStringLiteral("assets/svgs/circle_share.svg");
    case CirclePostMoreAction::toggleComment:
        return QStringLiteral("assets/svgs/circle_comments_off.svg");
    case CirclePostMoreAction::deletePost:
        return QStringLiteral("assets/svgs/circle_delete.svg");
    case CirclePostMoreAction::toggleFollow:
        return QStringLiteral("assets/svgs/circle_person_add.svg");
    case CirclePostMoreAction::reportPost:
        return QStringLiteral("assets/svgs/circle_report.svg");
    case CirclePostMoreAction::reportAuthor:
        return QStringLiteral("assets/svgs/person_off.svg");
    case CirclePostMoreAction::blockAuthor:
        return QStringLiteral("assets/svgs/circle_block.svg");
    }
    return {};
}

// Decides the red colour of the menu row only. The confirmation gets its own danger argument in
// handlePostMoreAction, so a new dangerous action has to be marked in both places.
bool CirclePostActionUtil::isDanger(CirclePostMoreAction action) {
    return action == CirclePostMoreAction::deletePost || action == CirclePostMoreAction::blockAuthor;
}

QCoro::Task<void> CirclePostActionUtil::showPostMoreMenu(QPointer<QWidget> host, std::function<void()> onChanged,
                                                         std::function<void()> onReload, QPoint position,
                                                         CirclePostRecord post, QPointer<QWidget> anchor) {
    if (!post) {
        co_return;
    }
    const QList<CirclePostMoreAction> actions = postMoreActions(*post);
    // Happens, for instance, when a signed-out viewer opens the menu of an unpublished post.
    if (actions.isEmpty()) {
        co_return;
    }
    QList<CircleOverlayMenuEntry<CirclePostMoreAction>> entries;
    for (CirclePostMoreAction action : actions) {
        CircleOverlayMenuEntry<CirclePostMoreAction> entry;
        entry.value = action;
        entry.height = menuRowHeight;
        const QString icon = iconOf(action);
        const QString label = labelOf(action, *post);
        const bool danger = isDanger(action);
        // Captures copies, because the menu calls this builder after the loop variables are gone.
        // The colour is looked up when the row is built.
        entry.content = [icon, label, danger] {
            return menuRowContent(icon, label, danger ? CircleStyle::redAccent() : ThemeUtil::titleColor());
        };
        entries.append(entry);
    }
    QCoro::Task<std::optional<CirclePostMoreAction>> showing =
        CircleOverlayUtil::showMenu<CirclePostMoreAction>(anchor.data(), entries, menuWidth, position);
    const std::optional<CirclePostMoreAction> chosen = co_await showing;
    // The viewer may have left the page while the menu was open. The QPointer reads null once the
    // host is destroyed, and a host that is merely hidden drops the pick as well.
    if (!chosen || !host || !host->isVisible()) {
        co_return;
    }
    handlePostMoreAction(*chosen, std::move(onChanged), std::move(onReload), post);
}

// Share and follow start at once, while the comment switch, deletion and blocking wait for a
// confirmation. The closures hold the record by shared pointer, so it stays alive while a dialog
// is open even if the list has let go of it.
void CirclePostActionUtil::handlePostMoreAction(CirclePostMoreAction action, std::function<void()> onChanged,
                                                std::function<void()> onReload, CirclePostRecord post) {
    if (!post) {
        return;
    }
    switch (action) {
    case CirclePostMoreAction::share:
        ErrorZone::spawn(_sharePost(post, onChanged));
        return;
    case CirclePostMoreAction::toggleComment: {
        // Fixed once, when the action is picked, and used for both the dialog's wording and the
        // request, so what is confirmed is what is sent. A missing flag counts as open, which
        // makes this true.
        const bool close = post->commentClosed != true;
        _showConfirmDialog(close ? QStringLiteral("关闭") : QStringLiteral("开启"),
                           close ? QStringLiteral("关闭后任何人都不能继续新增评论，现有评论不受影响。")
                                 : QStringLiteral("开启后用户可以继续发布评论和回复。"),
                           [post, close, onChanged] { ErrorZone::spawn(_toggleCommentClosed(post, close, onChanged)); },
                           close ? QStringLiteral("关闭评论") : QStringLiteral("开启评论"));
        return;
    }
    case CirclePostMoreAction::deletePost:
        _showConfirmDialog(QStringLiteral("删除"),
                           QStringLiteral("确认删除这个帖子吗？删除后将不再展示，也不能继续评论、点赞或恢复。"),
                           [post, onReload] { ErrorZone::spawn(_deletePost(post, onReload)); },
                           QStringLiteral("删除帖子"), true);
        return;
    case CirclePostMoreAction::toggleFollow:
        ErrorZone::spawn(_toggleFollowAuthor(post, onChanged));
        return;
    case CirclePostMoreAction::reportPost:
        showReportDialog(post->id, QStringLiteral("post"), QStringLiteral("投诉帖子"));
        return;
    case CirclePostMoreAction::reportAuthor:
        // A post without an author gives no id here, and showReportDialog then opens nothing.
        showReportDialog(post->author ? post->author->id : std::nullopt, QStringLiteral("user"),
                         QStringLiteral("投诉用户"));
        return;
    case CirclePostMoreAction::blockAuthor:
        _showConfirmDialog(QStringLiteral("拉黑"), QStringLiteral("拉黑后将减少看到该作者内容，是否继续？"),
                           [post, onReload] { ErrorZone::spawn(_blockAuthor(post, onReload)); },
                           QStringLiteral("拉黑作者"), true);
        return;
    }
}

// The confirmations of this class share one tag, the one the dialog's buttons use to close it.
void CirclePostActionUtil::_showConfirmDialog(const QString& confirmLabel, const QString& message,
                                              std::function<void()> action, const QString& title, bool danger) {
    CircleConfirmDialog::show(QString::fromLatin1(confirmDialogTag), title, message, confirmLabel, danger,
                              std::move(action));
}

void CirclePostActionUtil::showReportDialog(std::optional<qint64> targetId, const QString& targetType,
                                            const QString& title) {
    // Sign-in is tested first, so a signed-out viewer gets the sign-in dialog even when the target
    // id is missing.
    if (!circleDemandSignIn() || !targetId) {
        return;
    }
    CircleReportDialog::show(QString::fromLatin1(reportDialogTag), *targetId, targetType, title);
}

QCoro::Task<void> CirclePostActionUtil::_toggleCommentClosed(CirclePostRecord post, bool closed,
                                                             std::function<void()> onChanged) {
    // Checked again although the menu offers this only to a signed-in viewer, as the session may
    // end while the confirmation is open.
    if (!circleDemandSignIn() || !post->id) {
        co_return;
    }
    HttpRequestArgs args;
    args.data = Json{{"postId", *post->id}, {"commentClosed", closed}};
    QCoro::Task<ResponseEntity> sending = Http::request(API::updateCirclePostCommentStatus(), std::move(args));
    const ResponseEntity reply = co_await sending;
    if (!reply.isSuccess()) {
        circleToast(reply.message);
        co_return;
    }
    // Written only after the server agreed and before onChanged runs, so a list that redraws in
    // the callback already reads the new state.
    post->commentClosed = closed;
    circleToast(closed ? QStringLiteral("已关闭评论") : QStringLiteral("已开启评论"));
    if (onChanged) {
        onChanged();
    }
}

// The record is not marked as deleted; the post leaves the list only through what onReload does. A
// refusal returns before that and leaves the list as it was.
QCoro::Task<void> CirclePostActionUtil::_deletePost(CirclePostRecord post, std::function<void()> onReload) {
    if (!circleDemandSignIn() || !post->id) {
        co_return;
    }
    HttpRequestArgs args;
    args.data = Json{{"postId", *post->id}};
    QCoro::Task<ResponseEntity> sending = Http::request(API::deleteCirclePost(), std::move(args));
    const ResponseEntity reply = co_await sending;
    if (!reply.isSuccess()) {
        circleToast(reply.message);
        co_return;
    }
    circleToast(QStringLiteral("帖子已删除"));
    if (onReload) {
        onReload();
    }
}

namespace {
// Sends a follow or block toggle for the post's author: the new state (data true), or none
// when nothing was sent or the server refused (toasted).
QCoro::Task<std::optional<bool>> circleToggleAuthor(CirclePostRecord post, API (*endpoint)(const PathId&)) {
    if (!circleDemandSignIn() || !post->author || !post->author->id) {
        co_return std::nullopt;
    }
    const qint64 authorId = *post->author->id;
    QCoro::Task<ResponseEntity> sending = Http::request(endpoint(authorId));
    const ResponseEntity reply = co_await sending;
    if (!reply.isSuccess()) {
        circleToast(reply.message);
        co_return std::nullopt;
    }
    // False is an answer too: the toggle succeeded and is now off. Callers must therefore test for
    // none before reading the value. A successful reply whose data is not a boolean also counts as
    // off.
    co_return reply.data.is_boolean() && reply.data.get<bool>();
}
} // namespace

QCoro::Task<void> CirclePostActionUtil::_toggleFollowAuthor(CirclePostRecord post, std::function<void()> onChanged) {
    QCoro::Task<std::optional<bool>> toggling = circleToggleAuthor(post, &API::toggleCircleUserFollow);
    const std::optional<bool> following = co_await toggling;
    if (!following) {
        co_return;
    }
    // Tested again because the record is shared and may have changed while the request was under
    // way.
    if (post->author) {
        post->author->followedByMe = *following;
        // Friends means following both ways: following an author whose followsMe is missing or
        // false leaves this false, and unfollowing clears it.
        post->author->friend_ = *following && post->author->followsMe == true;
    }
    circleToast(*following ? QStringLiteral("已关注") : QStringLiteral("已取消关注"));
    if (onChanged) {
        onChanged();
    }
}

// The endpoint is a toggle, so the toast follows the state the server returns and can also report
// that a block was lifted.
QCoro::Task<void> CirclePostActionUtil::_blockAuthor(CirclePostRecord post, std::function<void()> onReload) {
    QCoro::Task<std::optional<bool>> toggling = circleToggleAuthor(post, &API::toggleCircleUserBlock);
    const std::optional<bool> blocked = co_await toggling;
    if (!blocked) {
        co_return;
    }
    circleToast(*blocked ? QStringLiteral("已拉黑") : QStringLiteral("已取消拉黑"));
    if (onReload) {
        onReload();
    }
}

// Has no sign-in check, in line with postMoreActions, which offers share to signed-out viewers
// too. The change callback goes to the share dialog and is not called here.
QCoro::Task<void> CirclePostActionUtil::_sharePost(CirclePostRecord post, std::function<void()> onChanged) {
    if (!post->id) {
        co_return;
    }
    QCoro::Task<void> showing = CirclePostShareDialog::show(post, std::move(onChanged));
    co_await std::move(showing);
}
