/*
 * Shows one circle post in an overlay, with a top bar, a scrolling body, a comment section and a
 * bottom bar, all driven by the shared record _post. The constructor builds the lasting parts,
 * shows the initial post if there is one and starts _loadDetail(), which replaces the record
 * through _takePost(). rebuild() then makes the bars and the body anew from the current state,
 * while the comment list and the composer survive. The network actions take an account check from
 * _mixin, raise a busy flag, await the reply and go on only if the widget still exists and the
 * check still holds. When the account is invalidated, the post and the busy flags are cleared
 * together, so replies that arrive late have nothing to tidy up.
 */
#include "pages/circle/detail/circle_post_detail_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/circle/comments/circle_comment_composer_widget.h"
#include "pages/circle/comments/circle_comment_list.h"
#include "pages/circle/detail/circle_post_detail_views.h"
#include "pages/circle/members/circle_user_list_dialog.h"
#include "pages/circle/members/circle_user_profile_dialog.h"
#include "pages/circle/widgets/circle_action_dialogs.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/main/login_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "services/navigation/app_jump_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

void detailToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// The message of a refused reply; a 200 that did not carry what was asked for says so.
QString detailFailureText(const ResponseEntity& reply) {
    if (reply.isSuccess() && reply.message.trimmed().isEmpty()) {
        return QStringLiteral("服务器响应格式异常");
    }
    return reply.message;
}

} // namespace

// ---- Entry

QString CirclePostDetailDialog::dialogTag(qint64 postId) {
    // The post id is part of the tag, so each post has its own overlay and _selectTopic() can
    // close just this one.
    return QString::fromLatin1(tagPrefix) + QString::number(postId);
}

void CirclePostDetailDialog::show() const {
    OverlayOptions options;
    options.tag = dialogTag(postId);
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.26));
    options.maskClickCloses = true;
    // The builder gets a copy because this object can be short-lived: the jump opener below shows
    // a local one that is gone when its lambda returns.
    const CirclePostDetailDialog fields = *this;
    OverlayManager::instance().show(
        [fields] {
            auto* content = new CirclePostDetailDialogContent(fields);
            content->setFixedSize(
                CirclePostDetailDialogContent::dialogSizeFor(OverlayManager::instance().windowSize()));
            return content;
        },
        options);
}

void CirclePostDetailDialog::installJumpOpener() {
    // Only the id is known on this path, so the dialog opens without an initial post or callbacks
    // and fills itself from the first load.
    AppJumpUtil::setScreenOpener(AppJumpScreen::circlePostDetail, [](qint64 postId) {
        CirclePostDetailDialog dialog;
        dialog.postId = postId;
        dialog.show();
    });
}

// ---- State and lifecycle

CirclePostDetailDialogContent::CirclePostDetailDialogContent(const CirclePostDetailDialog& fields,
                                                             QWidget* parent)
    : QWidget(parent), _fields(fields) {
    setObjectName(QStringLiteral("circlePostDetailDialog"));
    // Kept to tell a change of user from a mere role change when the account is invalidated.
    _sessionGeneration = Account::instance().sessionGeneration();
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);

    _scrollArea = new QScrollArea(this);
    _scrollArea->setObjectName(QStringLiteral("detailBody"));
    _scrollArea->setWidgetResizable(true);
    _scrollArea->setFrameShape(QFrame::NoFrame);
    _scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scrollArea->viewport()->setAutoFillBackground(false);
    auto* host = new QWidget();
    host->setObjectName(QStringLiteral("detailBodyHost"));
    host->setAutoFillBackground(false);
    _bodyLayout = new QVBoxLayout(host);
    _bodyLayout->setContentsMargins(24, 18, 24, 24);
    _bodyLayout->setSpacing(0);
    _commentSection = new QWidget(host);
    _commentSection->setObjectName(QStringLiteral("circleCommentSection"));
    auto* comments = new QVBoxLayout(_commentSection);
    comments->setContentsMargins(0, 20, 0, 0);
    // The list reaches the dialog only through these hooks. They may capture a plain this because
    // the list is a descendant of the dialog.
    CircleCommentListHost listHost;
    listHost.loadDetail = [this](bool notify) { return _loadDetail(notify); };
    listHost.openUserProfile = [this](qint64 userId) { _openUserProfile(userId); };
    listHost.switchReplyTarget = [this](const CircleCommentEntity& comment) { _switchReplyTarget(comment); };
    // With no postId the initial post's id is used, and 0 if that is missing too: postId 0 with an
    // initial post 42 gives 42.
    _commentList = new CircleCommentList(_fields.postId ? _fields.postId : (_fields.initialPost ? _fields.initialPost->id.value_or(0) : 0),
                                         _fields.manageMode, std::move(listHost), _commentSection);
    comments->addWidget(_commentList);
    _bodyLayout->addWidget(_commentSection);
    // Takes up the spare height, so that a short post and its comments stay at the top.
    _bodyLayout->addStretch(1);
    _scrollArea->setWidget(host);
    // The scroll area fills its widget by default; the dialog's own surface shows through.
    host->setAutoFillBackground(false);
    _column->addWidget(_scrollArea, 1);

    _composerHost = new QWidget(this);
    _composerHost->setObjectName(QStringLiteral("circleCommentComposerHost"));
    auto* composer = new QVBoxLayout(_composerHost);
    composer->setContentsMargins(0, 0, 0, 0);
    // The host and the draft must both exist before _commentInputView(): it puts its box inside
    // the one and binds the view to the other.
    _composer = new CircleCommentComposer(this);
    composer->addWidget(_commentInputView());
    _composerHost->hide();

    // Must be set up before the first _loadDetail(), which asks the mixin for its account check
    // straight away.
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountInvalidated = [this] { onAccountInvalidated(); };
    hooks.onAccountRefresh = [this] { ErrorZone::spawn(_loadDetail()); };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);

    // The initial post, if given, is on screen while the full one loads. Its status is noted
    // separately because _useManageApi() still needs it when _post has been cleared.
    _post = _fields.initialPost;
    _knownStatus = _post ? _post->status : std::nullopt;
    _pendingScrollToComments = _fields.scrollToComments;
    rebuild();
    ErrorZone::spawn(_loadDetail());
}

CirclePostDetailDialogContent::~CirclePostDetailDialogContent() {
    // The view goes first: it never disposes the draft, the dialog does.
    delete _composerView;
    _composer->dispose();
}

// 86 % of the window each way, with the width capped at 920. A window of 1280 x 720 gives 920 x
// 619, one of 1000 x 700 gives 860 x 602.
QSize CirclePostDetailDialogContent::dialogSizeFor(QSize window) {
    return {std::min(920, int(0.86 * window.width())), int(0.86 * window.height())};
}

// Paints the rounded surface seen behind the scroll area, whose viewport and host do not fill
// their own background.
void CirclePostDetailDialogContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, ThemeUtil::containerColor());
}

// Brings the dialog back to its loading state for the new account. It changes state only; drawing
// and loading are separate hooks.
void CirclePostDetailDialogContent::onAccountInvalidated() {
    const int generation = Account::instance().sessionGeneration();
    const bool generationChanged = generation != _sessionGeneration;
    if (generationChanged) {
        // The unsent comment belongs to the earlier user; a role change keeps it.
        _sessionGeneration = generation;
        _composer->reset();
        _replyTarget.reset();
        if (_composerView) {
            _composerView->setReplyToName(std::nullopt);
        }
    }
    // Saved while the old body still stands, since the scroll range shrinks without it. The next
    // successful _loadDetail() goes back to this offset.
    if (_post && _bodyContent && _scrollArea) {
        _restoreScrollOffset = _scrollArea->verticalScrollBar()->value();
    }
    if (_commentList) {
        _commentList->resetForAccountChange(generationChanged);
    }
    if (_post) {
        // Must come before the reset below, or the coming reload could not choose its API by the
        // post's last status.
        _knownStatus = _post->status;
    }
    _post.reset();
    _selectedPollOptionIds.clear();
    _loading = true;
    // Requests still under way return early after an account change and leave their flags as they
    // are, so the flags are lowered here. Otherwise the buttons would stay busy for good.
    _liking = false;
    _favoriting = false;
    _submittingComment = false;
    _managing = false;
    _voting = false;
    _supporting = false;
    _unlocking = false;
}

// Takes the member itself by reference and redraws after each change, so state that belongs on the
// same screen should be set before the call.
void CirclePostDetailDialogContent::setFlag(bool& flag, bool value) {
    flag = value;
    rebuild();
}

// Replaces the top bar, the body content and the bottom bar with new widgets made from the current
// state. On the first call there is nothing to replace and they are inserted. The comment section
// stays, and with it the list's own state.
void CirclePostDetailDialogContent::rebuild() {
    QWidget* bar = _topBarView();
    if (_topBar) {
        // replaceWidget() hands back the layout item of the old widget, which the caller owns;
        // deleting it does not delete the widget.
        delete _column->replaceWidget(_topBar, bar);
        _topBar->hide();
        // Deferred to the event loop, so a rebuild started by a handler inside the old bar does
        // not destroy it while that handler is still running. Until then it is hidden.
        _topBar->deleteLater();
    } else {
        _column->insertWidget(0, bar);
    }
    // Shown at once, so that the layout below counts it (a queued show would come later).
    bar->show();
    _topBar = bar;

    QScrollBar* scroll = _scrollArea->verticalScrollBar();
    // Read before the body is swapped, because the swap can move the bar. It is put back only
    // after the layout has been activated, when the range fits the new content.
    const int offset = scroll->value();
    QWidget* body = _bodyView();
    if (_bodyContent) {
        delete _bodyLayout->replaceWidget(_bodyContent, body);
        _bodyContent->hide();
        _bodyContent->deleteLater();
    } else {
        _bodyLayout->insertWidget(0, body);
    }
    body->show();
    _bodyContent = body;
    // Without a post there is nothing to comment on, so the section is hidden until one is loaded.
    _commentSection->setVisible(_post != nullptr);
    if (_commentList) {
        _commentList->setPost(_post);
    }
    if (_post) {
        // The new column has the same height as the old one: stay where the reader is.
        _bodyLayout->activate();
        scroll->setValue(offset);
    }

    QWidget* bottom = _bottomBarView();
    if (_bottomBar) {
        delete _column->replaceWidget(_bottomBar, bottom);
        _bottomBar->hide();
        _bottomBar->deleteLater();
    } else {
        _column->addWidget(bottom);
    }
    bottom->show();
    _bottomBar = bottom;

    // The manage panel is not recreated here, so it is told to read the new state itself.
    if (_managePanel) {
        _managePanel->refresh();
    }
}

// This tag and those below end in the post id, so the dialogs of two posts do not close or replace
// one another.
QString CirclePostDetailDialogContent::_dialogTag() const {
    return CirclePostDetailDialog::dialogTag(_fields.postId);
}
QString CirclePostDetailDialogContent::_manageDialogTag() const {
    return QStringLiteral("circle_post_manage_dialog_") + QString::number(_fields.postId);
}
QString CirclePostDetailDialogContent::_reportDialogTag() const {
    return QStringLiteral("circle_post_report_dialog_") + QString::number(_fields.postId);
}
QString CirclePostDetailDialogContent::_confirmDialogTag() const {
    return QStringLiteral("circle_post_confirm_dialog_") + QString::number(_fields.postId);
}
QString CirclePostDetailDialogContent::_supportAuthorDialogTag() const {
    return QStringLiteral("circle_post_support_dialog_") + QString::number(_fields.postId);
}
QString CirclePostDetailDialogContent::_muteAuthorDialogTag() const {
    return QStringLiteral("circle_post_mute_dialog_") + QString::number(_fields.postId);
}

// ---- Rules on the current post

bool CirclePostDetailDialogContent::_requireLogin() {
    // When nobody is logged in this opens the login dialog and returns false. Callers then stop,
    // and the action is not resumed after login: the user has to start it again.
    if (Account::instance().isLogin()) {
        return true;
    }
    ErrorZone::spawn(LoginDialog::show());
    return false;
}

bool CirclePostDetailDialogContent::_isCommunityManager() const {
    return CirclePostDetailRules::isCommunityManager();
}

bool CirclePostDetailDialogContent::_useManageApi() const {
    // Between an account change and the next reply _post is empty, and the last known status
    // decides in its place.
    return CirclePostDetailRules::useManageApi(_fields.manageMode, _post ? _post->status : _knownStatus);
}

bool CirclePostDetailDialogContent::_canInteract() const {
    return CirclePostDetailRules::canInteract(_post.get());
}

bool CirclePostDetailDialogContent::_pointsContentLocked() const {
    return CirclePostDetailRules::pointsContentLocked(_post.get());
}

bool CirclePostDetailDialogContent::_isAuthorSelf() const {
    return CirclePostDetailRules::isAuthorSelf(_post.get());
}

bool CirclePostDetailDialogContent::_canSupportAuthor() const {
    return CirclePostDetailRules::canSupportAuthor(_post.get());
}

// ---- Loading

void CirclePostDetailDialogContent::_takePost(CirclePostDetailRecord post) {
    // Replaces the whole record instead of editing it, so anyone who holds the old pointer keeps a
    // consistent old post.
    _post = std::move(post);
    _knownStatus = _post ? _post->status : std::nullopt;
    _selectedPollOptionIds.clear();
    if (_post && _post->poll) {
        // The choice shown starts from the votes already cast, each id once: 3, 5, 3 becomes 3, 5.
        // Choices not yet sent are dropped on each load.
        for (qint64 id : _post->poll->myOptionIds) {
            if (!_selectedPollOptionIds.contains(id)) {
                _selectedPollOptionIds.append(id);
            }
        }
    }
}

QCoro::Task<void> CirclePostDetailDialogContent::_loadDetail(bool notify) {
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("detail"));
    if (!current()) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    // Redraws with the loading state while any earlier post stays in _post.
    setFlag(_loading, true);
    const API api = _useManageApi() ? API::getCircleManagePostDetail(_fields.postId)
                                    : API::getCirclePostDetail(_fields.postId);
    QCoro::Task<ResponseEntity> requesting = Http::request(api);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    // Stays null when the reply is refused, is not an object or cannot be parsed, so the one test
    // below covers all three.
    CirclePostDetailRecord fresh;
    if (reply.isSuccess() && reply.data.is_object()) {
        try {
            fresh = std::make_shared<CirclePostEntity>(CirclePostEntity::fromJson(reply.data));
        } catch (const std::exception&) {
            fresh.reset();
        }
    }
    if (!fresh) {
        // The post from before, if any, stays on screen; only the loading state ends and the
        // reason is shown.
        setFlag(_loading, false);
        detailToast(detailFailureText(reply));
        co_return;
    }
    // Taken before the flag is lowered, so the rebuild inside setFlag() already draws the new
    // post.
    _takePost(fresh);
    setFlag(_loading, false);
    if (_restoreScrollOffset) {
        const double offset = *_restoreScrollOffset;
        _restoreScrollOffset.reset();
        // Runs on the next turn of the event loop, when the pending layout work of the rebuild has
        // had its chance. With this as context the timer is dropped if the dialog goes first, and
        // the account is checked once more.
        QTimer::singleShot(0, this, [this, current, offset] {
            if (current()) {
                _jumpTo(offset);
            }
        });
    }
    // Called before the comments are fetched, so listeners get the new post without waiting for
    // them.
    if (notify) {
        _notifyPostChanged();
    }
    QCoro::Task<void> comments = _loadComments(true);
    co_await std::move(comments);
    if (!self || !current()) {
        co_return;
    }
    // Happens once. The flag is cleared only here, after post and comments have arrived, so a
    // failed first load leaves the jump for a later one.
    if (_pendingScrollToComments) {
        _pendingScrollToComments = false;
        _scrollToComments();
    }
}

void CirclePostDetailDialogContent::_jumpTo(double offset) {
    if (!_bodyContent || !_post) {
        return;
    }
    _bodyLayout->activate();
    QScrollBar* scroll = _scrollArea->verticalScrollBar();
    // The new content may be shorter than the one the offset came from: 900 with a maximum of 640
    // lands on 640.
    scroll->setValue(std::clamp(qRound(offset), 0, scroll->maximum()));
}

QCoro::Task<void> CirclePostDetailDialogContent::_loadComments(bool reset) {
    if (!_commentList) {
        co_return;
    }
    // The list gets the current post before it loads, so both work on the same record.
    _commentList->setPost(_post);
    QCoro::Task<void> loading = _commentList->_loadComments(reset);
    co_await std::move(loading);
}

void CirclePostDetailDialogContent::_scrollToComments() {
    // isVisibleTo() asks whether the section would show once the dialog does, so this also works
    // before the overlay itself is on screen.
    if (!_commentSection || !_commentSection->isVisibleTo(this)) {
        return;
    }
    // The comments stand under the text: its last lines are laid out before the jump, so
    // that it lands on them and not where an estimate put them.
    if (_bodyContent) {
        for (CircleSelectableText* text : _bodyContent->findChildren<CircleSelectableText*>()) {
            text->finishLayout();
        }
    }
    _bodyLayout->activate();
    QScrollBar* scroll = _scrollArea->verticalScrollBar();
    // The section's y within the scrolled host is the value that brings it to the top. If too
    // little content lies below it, the end of the range is used.
    scroll->setValue(std::min(_commentSection->y(), scroll->maximum()));
}

void CirclePostDetailDialogContent::_notifyPostChanged() {
    // Copied first, because a callback may close the dialog; the second call then no longer reads
    // any member.
    const auto onPostChanged = _fields.onPostChanged;
    const auto onChanged = _fields.onChanged;
    const CirclePostDetailRecord post = _post;
    if (onPostChanged) {
        onPostChanged(post);
    }
    if (onChanged) {
        onChanged();
    }
}

// ---- Points unlock

void CirclePostDetailDialogContent::_confirmUnlockPointsPost() {
    if (!_requireLogin()) {
        return;
    }
    if (!_post || !_pointsContentLocked() || _unlocking) {
        return;
    }
    // A missing price or balance counts as 0. With a price of 50 and a balance of 30 the toast
    // names the missing 20, and no dialog opens.
    const qint64 price = _post->unlockGold.value_or(0);
    const std::optional<UserEntity>& user = Account::instance().user();
    const qint64 balance = user ? user->gold.value_or(0) : 0;
    if (balance < price) {
        detailToast(QStringLiteral("积分不足，还差%1积分").arg(price - balance));
        return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    _showConfirmDialog(
        QStringLiteral("确认解锁"),
        QStringLiteral("将支付%1积分，解锁后可查看全部内容。积分解锁后不退回，确认继续吗？").arg(price),
        [self] {
            if (self) {
                ErrorZone::spawn(self->_unlockPointsPost());
            }
        },
        QStringLiteral("解锁完整帖子"));
}

QCoro::Task<void> CirclePostDetailDialogContent::_unlockPointsPost() {
    const std::function<bool()> current = _mixin->accountRequest();
    // Checked again, since the post or the account may have changed while the confirm dialog was
    // open.
    if (!current() || _unlocking || !_post || !_post->id) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    // Copied before the waits because it is called even if the dialog has been closed by then.
    const auto onListChanged = _fields.onListChanged;
    setFlag(_unlocking, true);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::unlockCirclePost(*_post->id));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess()) {
        // Anything but an object becomes an empty one, so the lookups below need no further test.
        const Json data = reply.data.is_object() ? reply.data : Json::object();
        const std::optional<qint64> gold =
            CirclePostDetailRules::parseGold(data.contains("currentGold") ? data["currentGold"] : Json());
        // The balance from the reply is put into the account at once; without a usable number the
        // old one stays.
        if (gold) {
            Account::instance().setGoldInMemory(*gold);
        }
        const bool already = data.contains("alreadyUnlocked") && data["alreadyUnlocked"] == true;
        detailToast(already ? QStringLiteral("帖子已解锁") : QStringLiteral("解锁成功"));
        // Fetches the post again, since the unlocked content is not taken from this reply, and
        // tells the listeners through notify.
        QCoro::Task<void> loading = _loadDetail(true);
        co_await std::move(loading);
        // The unlock has taken place whatever became of this dialog, so the list is told without
        // testing self.
        if (onListChanged) {
            onListChanged();
        }
    } else {
        detailToast(reply.message);
    }
    // Both the reload and the callback may have ended the dialog or the session, and after an
    // account change the flag is already down.
    if (self && current()) {
        setFlag(_unlocking, false);
    }
}

// ---- Like and favourite

QCoro::Task<void> CirclePostDetailDialogContent::_toggleLike() {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || !_requireLogin()) {
        co_return;
    }
    // _liking keeps a second click from toggling back while the first is still on its way.
    if (!_canInteract() || _liking || !_post || !_post->id) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    setFlag(_liking, true);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::toggleCirclePostLike(*_post->id));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    // _post is read anew after the wait, because a reload may have put another record in its place
    // or cleared it.
    if (reply.isSuccess() && _post) {
        // The reply carries the state after the toggle, so it is taken as it is and not guessed by
        // flipping the old one.
        const bool now = reply.data == true;
        const bool before = _post->liked == true;
        _post->liked = now;
        // The count moves only when the state really changes: not liked with 12 likes and a reply
        // of true gives 13, while a post already shown as liked keeps its count.
        if (now != before) {
            _post->likeCount = CirclePostDetailRules::clampCount(
                CirclePostDetailRules::count(_post->likeCount) + (now ? 1 : -1));
            _notifyPostChanged();
        }
    } else if (!reply.isSuccess()) {
        detailToast(reply.message);
    }
    // The listeners called above may have closed the dialog.
    if (self) {
        setFlag(_liking, false);
    }
}

// Works like _toggleLike() with its own flag, so a like and a favourite can be under way together.
QCoro::Task<void> CirclePostDetailDialogContent::_toggleFavorite() {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || !_requireLogin()) {
        co_return;
    }
    if (!_canInteract() || _favoriting || !_post || !_post->id) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    setFlag(_favoriting, true);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::toggleCirclePostFavorite(*_post->id));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess() && _post) {
        const bool now = reply.data == true;
        const bool before = _post->favorited == true;
        _post->favorited = now;
        // Same rule as for likes: a reply that confirms the known state neither changes the count
        // nor calls the listeners.
        if (now != before) {
            _post->favoriteCount = CirclePostDetailRules::clampCount(
                CirclePostDetailRules::count(_post->favoriteCount) + (now ? 1 : -1));
            _notifyPostChanged();
        }
    } else if (!reply.isSuccess()) {
        detailToast(reply.message);
    }
    if (self) {
        setFlag(_favoriting, false);
    }
}

// ---- Shared dialogs and openers

void CirclePostDetailDialogContent::_showConfirmDialog(const QString& confirmLabel, const QString& message,
                                                       std::function<void()> action, const QString& title,
                                                       bool danger) {
    // Confirmed under another account, the action no longer belongs to anyone.
    const std::function<bool()> current = _mixin->accountRequest();
    // The overlay can outlive the dialog, so the action runs only if the dialog still exists, the
    // account check holds and an action was given.
    QPointer<CirclePostDetailDialogContent> self(this);
    CircleConfirmDialog::show(
        _confirmDialogTag(), title, message, confirmLabel, danger,
        [self, current, action] {
            if (self && current() && action) {
                action();
            }
        },
        360);
}

void CirclePostDetailDialogContent::_openUserProfile(qint64 userId) {
    QPointer<CirclePostDetailDialogContent> self(this);
    // A follow or block there can change what this post offers.
    CircleUserProfileDialog{userId,
                            [self] {
                                if (self)
                                    ErrorZone::spawn(self->_loadDetail(true));
                            },
                            [self](const CircleTopicEntity& topic) {
                                if (self)
                                    self->_selectTopic(topic);
                            }}
        .show();
}

void CirclePostDetailDialogContent::_showPostLikeUserList(qint64 postId) {
    QPointer<CirclePostDetailDialogContent> self(this);
    // Picking a topic in the list of likers also closes this post, through _selectTopic().
    CircleUserListDialog::showPostLikers(postId, [self](const CircleTopicEntity& topic) {
        if (self)
            self->_selectTopic(topic);
    });
}

void CirclePostDetailDialogContent::_selectTopic(const CircleTopicEntity& topic) {
    // Copied before the close, which may destroy this dialog along with its fields. The overlay is
    // closed first, so the listener can open the topic without the post on top.
    const auto onTopicSelected = _fields.onTopicSelected;
    OverlayManager::instance().close(_dialogTag());
    if (onTopicSelected) {
        onTopicSelected(topic);
    }
}
