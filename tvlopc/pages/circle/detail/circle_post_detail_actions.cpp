// The detail dialog's more menu and what it starts (copy, share, edit, comments, delete,
// follow, report, block), and support of the author with its dialog.
#include "pages/circle/detail/circle_post_detail_dialog.h"
#include "pages/circle/detail/circle_post_detail_views.h"
#include "pages/circle/detail/circle_supporter_list_dialog.h"
#include "pages/circle/pictures/circle_post_share_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/book/characters/widgets/character_wrap_row.h"
#include "pages/circle/circle_page_openers.h"
#include "pages/circle/utils/circle_overlay_util.h"
#include "pages/circle/utils/circle_post_action_util.h"
#include "pages/circle/widgets/circle_action_dialogs.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "platform/overlay/overlay_manager.h"
#include "services/community/circle_post_copy_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/small_views.h"
#include "widget/text_input_formatters.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

void actionToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// Awaits the fetch and drops the optional string it returns, leaving a plain Task<void> for
// ErrorZone::spawn, like the other tasks spawned here.
QCoro::Task<void> refreshAccountUser() {
    QCoro::Task<std::optional<QString>> fetching = Account::instance().updateUserInfo();
    co_await std::move(fetching);
}

} // namespace

// ---- Menu

QCoro::Task<void> CirclePostDetailDialogContent::_showMoreMenu(QWidget* context, QPoint) {
    if (!_post) {
        co_return;
    }
    // The entries are built from a copy of the post. The chosen action later works on _post as it
    // is by then, so a reload while the menu is open changes what the action sees but not the
    // labels already shown.
    const CirclePostEntity post = *_post;
    const QList<CirclePostDetailMoreAction> actions = CirclePostDetailRules::detailMoreActions(post);
    if (actions.isEmpty()) {
        co_return;
    }
    QList<CircleOverlayMenuEntry<CirclePostDetailMoreAction>> entries;
    for (CirclePostDetailMoreAction action : actions) {
        CircleOverlayMenuEntry<CirclePostDetailMoreAction> entry;
        entry.value = action;
        entry.height = CirclePostActionUtil::menuRowHeight;
        const QString icon = CirclePostDetailRules::moreActionIcon(action, post);
        const QString label = CirclePostDetailRules::moreActionLabel(action, post);
        const bool danger = CirclePostDetailRules::moreActionDanger(action);
        // The icon, label and danger flag are captured by value because the loop locals are gone
        // when the menu builds the row. The colours are looked up at that moment too.
        entry.content = [icon, label, danger] {
            return CirclePostActionUtil::menuRowContent(
                icon, label, danger ? CircleStyle::redAccent() : ThemeUtil::titleColor());
        };
        entries.append(entry);
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    QCoro::Task<std::optional<CirclePostDetailMoreAction>> showing =
        CircleOverlayUtil::showMenu<CirclePostDetailMoreAction>(context, entries,
                                                                CirclePostActionUtil::menuWidth);
    const std::optional<CirclePostDetailMoreAction> chosen = co_await std::move(showing);
    // Nothing chosen, the dialog destroyed while the menu was open, or the post dropped meanwhile:
    // each ends here without an action.
    if (!chosen || !self || !self->_post) {
        co_return;
    }
    self->_handleDetailMoreAction(*chosen);
}

// Sends the chosen action to its method. Most branches start work or open a dialog and return at
// once; those that ask first do their request only from the confirm callback.
void CirclePostDetailDialogContent::_handleDetailMoreAction(CirclePostDetailMoreAction action) {
    using A = CirclePostDetailMoreAction;
    if (!_post) {
        return;
    }
    switch (action) {
    case A::copyBody:
        _copyPostBody(*_post);
        return;
    case A::share:
        _sharePost();
        return;
    // Resubmitting a rejected post and editing a published one take the same path.
    case A::resubmitRejected:
    case A::editPublished:
        _openPostEditor();
        return;
    case A::pendingEditTip:
        _showPendingEditTip();
        return;
    case A::toggleComment:
        // Passes the wanted state, not the present one. A post whose commentClosed is true gives
        // false, an offer to open; false or unset gives true, an offer to close.
        _confirmToggleCommentClosed(_post->commentClosed != true);
        return;
    case A::deletePost:
        _confirmDeletePost();
        return;
    case A::toggleFollow:
        ErrorZone::spawn(_toggleFollowAuthor());
        return;
    case A::reportPost:
        _showReportDialog(_post->id, QStringLiteral("post"), QStringLiteral("投诉帖子"));
        return;
    case A::reportAuthor:
        // A post without an author yields an empty id, which _showReportDialog turns into no
        // action.
        _showReportDialog(_post->author ? _post->author->id : std::nullopt, QStringLiteral("user"),
                          QStringLiteral("投诉用户"));
        return;
    case A::blockAuthor:
        _confirmBlockAuthor();
        return;
    }
}

// ---- Copy, share, edit

void CirclePostDetailDialogContent::_copyPostBody(const CirclePostEntity& post) {
    // The text comes from CirclePostCopyUtil, and an empty result leaves the clipboard untouched.
    // When the full content is not readable the toast says that only the visible part was copied.
    const QString text = CirclePostCopyUtil::bodyText(post);
    if (text.isEmpty()) {
        actionToast(QStringLiteral("暂无可复制正文"));
        return;
    }
    QApplication::clipboard()->setText(text);
    actionToast(post.isFullContentReadable() ? QStringLiteral("已复制正文")
                                             : QStringLiteral("已复制当前可见正文"));
}

// Needs a post with an id; without one it returns silently, while a post that may not be
// interacted with gets a toast.
void CirclePostDetailDialogContent::_sharePost() {
    if (!_post || !_post->id) {
        return;
    }
    if (!_canInteract()) {
        actionToast(QStringLiteral("当前帖子暂不可分享"));
        return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    // The share dialog is handed _post itself. Its callback then announces the change and rebuilds
    // this view, and does nothing if this content has been destroyed in the meantime.
    ErrorZone::spawn(CirclePostShareDialog::show(_post, [self] {
        if (self) {
            self->_notifyPostChanged();
            self->rebuild();
        }
    }));
}

void CirclePostDetailDialogContent::_openPostEditor() {
    if (!_post) {
        return;
    }
    // The manage dialog is closed before the editor opens, so it does not stay up around the
    // editing.
    OverlayManager::instance().close(_manageDialogTag());
    // The editor tells an edit of a published post from a resubmit of a rejected one.
    QPointer<CirclePostDetailDialogContent> self(this);
    CirclePageOpeners::showPostEditor(
        [self](const CirclePostEditorSubmitResult& result) {
            if (self) {
                self->_handlePostEditorSubmitted(result);
            }
        },
        *_post);
}

// A post returned by the editor is shown at once and the detail is then loaded again without
// waiting for it. A result without a post skips the first step and relies on the reload alone.
void CirclePostDetailDialogContent::_handlePostEditorSubmitted(const CirclePostEditorSubmitResult& result) {
    if (result.post) {
        _takePost(std::make_shared<CirclePostEntity>(*result.post));
        rebuild();
    }
    ErrorZone::spawn(_loadDetail(true));
    if (_fields.onListChanged) {
        _fields.onListChanged();
    }
}

void CirclePostDetailDialogContent::_showPendingEditTip() {
    OverlayManager::instance().close(_manageDialogTag());
    // The empty third argument is the confirm action, so the button only acknowledges the tip.
    _showConfirmDialog(QStringLiteral("知道了"),
                       QStringLiteral("这篇帖子已有修改内容在审核中，审核完成前暂不能继续编辑。"), {},
                       QStringLiteral("修改审核中"));
}

void CirclePostDetailDialogContent::_showReportDialog(std::optional<qint64> targetId,
                                                      const QString& targetType, const QString& title) {
    // The login check comes first, so a missing target is noticed only after _requireLogin has
    // passed, and then nothing opens.
    if (!_requireLogin() || !targetId) {
        return;
    }
    CircleReportDialog::show(_reportDialogTag(), *targetId, targetType, title);
}

// ---- Follow and block

QCoro::Task<void> CirclePostDetailDialogContent::_toggleFollowAuthor() {
    // The predicate is taken before the request and asked again after the reply. Once it answers
    // false, the reply is dropped without a toast or any change to the post. The block, delete,
    // comment and support requests follow the same pattern.
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || !_requireLogin()) {
        co_return;
    }
    // _managing is shared by follow, block, delete and the comment switch, so a second one started
    // while a request runs is ignored without a message.
    if (_managing || !_post || !_post->author || !_post->author->id) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    // Copied before the wait because the code after _notifyPostChanged must not depend on this
    // object still existing; the self check before the flag is cleared guards the same case.
    const auto onListChanged = _fields.onListChanged;
    setFlag(_managing, true);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::toggleCircleUserFollow(*_post->author->id));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess()) {
        // The request toggles on the server, so the new state is read from the reply and not
        // worked out by flipping the local value.
        const bool following = reply.data == true;
        if (_post && _post->author) {
            _post->author->followedByMe = following;
            // The two are friends only when both follow: following true with followsMe true gives
            // true, while an unfollow, or a followsMe that is false or unset, gives false.
            _post->author->friend_ = following && _post->author->followsMe == true;
        }
        actionToast(following ? QStringLiteral("已关注") : QStringLiteral("已取消关注"));
        _notifyPostChanged();
        if (onListChanged) {
            onListChanged();
        }
    } else {
        actionToast(reply.message);
    }
    if (self) {
        setFlag(_managing, false);
    }
}

// Only asks. The request starts from the confirm callback, which first checks that this content
// still exists.
void CirclePostDetailDialogContent::_confirmBlockAuthor() {
    QPointer<CirclePostDetailDialogContent> self(this);
    _showConfirmDialog(
        QStringLiteral("拉黑"), QStringLiteral("拉黑后将减少看到该作者内容，是否继续？"),
        [self] {
            if (self) {
                ErrorZone::spawn(self->_blockAuthor());
            }
        },
        QStringLiteral("拉黑作者"), true);
}

// Runs like _toggleFollowAuthor, with the same checks, flag and notifications, but changes no
// field of _post itself.
QCoro::Task<void> CirclePostDetailDialogContent::_blockAuthor() {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || !_requireLogin()) {
        co_return;
    }
    if (_managing || !_post || !_post->author || !_post->author->id) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    const auto onListChanged = _fields.onListChanged;
    setFlag(_managing, true);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::toggleCircleUserBlock(*_post->author->id));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess()) {
        // The endpoint is a toggle, so the reply decides whether the toast speaks of blocking or
        // unblocking.
        actionToast(reply.data == true ? QStringLiteral("已拉黑") : QStringLiteral("已取消拉黑"));
        _notifyPostChanged();
        if (onListChanged) {
            onListChanged();
        }
    } else {
        actionToast(reply.message);
    }
    if (self) {
        setFlag(_managing, false);
    }
}

// ---- Delete and comment status

void CirclePostDetailDialogContent::_confirmDeletePost() {
    QPointer<CirclePostDetailDialogContent> self(this);
    _showConfirmDialog(
        QStringLiteral("删除"),
        QStringLiteral("确认删除这个帖子吗？删除后将不再展示，也不能继续评论、点赞或恢复。"),
        [self] {
            if (self) {
                // The reason is chosen when the user confirms, not when the dialog opens. A
                // community manager sends a fixed text, anyone else an empty one.
                const QString reason =
                    self->_isCommunityManager() ? QStringLiteral("社区管理删除") : QString();
                ErrorZone::spawn(self->_deletePost(reason));
            }
        },
        QStringLiteral("删除帖子"), true);
}

QCoro::Task<void> CirclePostDetailDialogContent::_deletePost(QString reason) {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || _managing || !_post || !_post->id) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    // Read once before the request; it selects the manager endpoint or the ordinary one, and both
    // take the same body.
    const bool manager = _isCommunityManager();
    HttpRequestArgs args;
    args.data = Json{{"postId", *_post->id}, {"reason", JsonUtil::s(reason)}};
    setFlag(_managing, true);
    QCoro::Task<ResponseEntity> requesting =
        Http::request(manager ? API::deleteCircleManagePost() : API::deleteCirclePost(), std::move(args));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    if (!reply.isSuccess()) {
        actionToast(reply.message);
        // A failed delete leaves both dialogs open and frees the flag, so the user can try again.
        setFlag(_managing, false);
        co_return;
    }
    actionToast(QStringLiteral("帖子已删除"));
    if (_post) {
        // The status is changed before _notifyPostChanged, so whoever reacts to the notification
        // finds the post already updated.
        _post->status = QStringLiteral("5");
    }
    _notifyPostChanged();
    // Both tags are fetched before the first wait, since this content may be gone by the time the
    // manage dialog is dismissed. The second dismissal then needs only these locals.
    const QString manageTag = _manageDialogTag();
    const QString detailTag = _dialogTag();
    QCoro::Task<void> closingManage = OverlayManager::instance().dismiss(manageTag);
    co_await std::move(closingManage);
    QCoro::Task<void> closingDetail = OverlayManager::instance().dismiss(detailTag);
    co_await std::move(closingDetail);
    // Dismissing the detail dialog can destroy this content, so the flag is touched only if it
    // survived.
    if (self) {
        setFlag(_managing, false);
    }
}

// The argument is the state to reach and is captured as such, so confirming sends exactly what the
// dialog described even if the post was reloaded while it was open.
void CirclePostDetailDialogContent::_confirmToggleCommentClosed(bool closed) {
    QPointer<CirclePostDetailDialogContent> self(this);
    _showConfirmDialog(
        closed ? QStringLiteral("关闭") : QStringLiteral("开启"),
        closed ? QStringLiteral("关闭后任何人都不能继续新增评论，现有评论不受影响。")
               : QStringLiteral("开启后用户可以继续发布评论和回复。"),
        [self, closed] {
            if (self) {
                ErrorZone::spawn(self->_updateCommentClosed(closed));
            }
        },
        closed ? QStringLiteral("关闭评论") : QStringLiteral("开启评论"));
}

QCoro::Task<void> CirclePostDetailDialogContent::_updateCommentClosed(bool closed) {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || _managing || !_post || !_post->id) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    HttpRequestArgs args;
    // The body names the wanted state, unlike the follow and block toggles, so sending the same
    // request twice asks for the same result.
    args.data = Json{{"postId", *_post->id}, {"commentClosed", closed}};
    setFlag(_managing, true);
    QCoro::Task<ResponseEntity> requesting =
        Http::request(API::updateCirclePostCommentStatus(), std::move(args));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess()) {
        if (_post) {
            // Set locally first, so the post already holds the new value while the reload below is
            // running.
            _post->commentClosed = closed;
        }
        actionToast(closed ? QStringLiteral("已关闭评论") : QStringLiteral("已开启评论"));
        QCoro::Task<void> loading = _loadDetail(true);
        // The reload is awaited, which keeps _managing set until it ends. Both checks are then
        // repeated, because the content or the account request may have lapsed during this second
        // wait.
        co_await std::move(loading);
    } else {
        actionToast(reply.message);
    }
    if (self && current()) {
        setFlag(_managing, false);
    }
}

// ---- Support of the author

namespace {

// The support dialog: amount chips, the free amount and the confirm button.
class CircleSupportDialogContent : public ContainerPanel {
public:
    // The pending flag is a snapshot from the opening and only picks the confirm button's label; a
    // support already running is turned away later, in _supportAuthor.
    CircleSupportDialogContent(QString tag, bool pending, std::function<void(qint64)> onConfirm)
        : ContainerPanel(10), _tag(std::move(tag)), _onConfirm(std::move(onConfirm)) {
        setObjectName(QStringLiteral("circleSupportDialog"));
        setFixedWidth(390);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(22, 20, 22, 18);
        column->setSpacing(14);
        column->addWidget(
            circleLabel(QStringLiteral("支持作者"), 16, ThemeUtil::titleColor(), QFont::DemiBold, this));
        _chips = new QWidget(this);
        _chipLayout = new QVBoxLayout(_chips);
        _chipLayout->setContentsMargins(0, 0, 0, 0);
        column->addWidget(_chips);
        _field = new QLineEdit(this);
        _field->setObjectName(QStringLiteral("supportGoldField"));
        _field->setPlaceholderText(QStringLiteral("其他数额，最少1积分"));
        // The pattern also accepts an empty text, which is the state in which the selected chip
        // counts.
        _field->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _field));
        TextInputFilters::takeNumbersOnly(_field);
        _field->setFixedHeight(40);
        _field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                             "border-radius: 8px; padding: 0 12px; font-size: 14px; }")
                                  .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb),
                                       ThemeUtil::titleColor().name(QColor::HexArgb),
                                       CircleStyle::borderColor().name(QColor::HexArgb)));
        // Each edit rebuilds the chips, because their highlight depends on whether the field is
        // empty.
        QObject::connect(_field, &QLineEdit::textChanged, this, [this] { refreshChips(); });
        column->addWidget(_field);
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(10);
        buttons->addStretch(1);
        // The cancel callback holds its own copy of the tag and so does not reach into the dialog
        // it closes.
        const QString closeTag = _tag;
        auto* cancel = new CircleDialogButton(
            QStringLiteral("取消"), false, [closeTag] { OverlayManager::instance().close(closeTag); }, this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setBordered(true);
        buttons->addWidget(cancel);
        auto* confirm = new CircleDialogButton(
            pending ? QStringLiteral("处理中") : QStringLiteral("确认支持"), true,
            [this] { confirmAmount(); }, this);
        confirm->setObjectName(QStringLiteral("confirmButton"));
        buttons->addWidget(confirm);
        column->addLayout(buttons);
        // The first fill comes after the field is created, since refreshChips reads its text.
        refreshChips();
    }

private:
    // Replaces the whole row instead of updating the chips. The old row is hidden now and deleted
    // later, because this can run from a tap on one of its own chips, which must outlive its
    // callback.
    void refreshChips() {
        if (_chipRow) {
            _chipRow->hide();
            _chipRow->deleteLater();
        }
        // Typed text takes the highlight off the chips but leaves _selected alone. With 10
        // selected, typing 25 highlights none; emptying the field makes 10 the selected amount
        // again.
        const bool fieldEmpty = _field->text().trimmed().isEmpty();
        _chipRow = new CharacterWrapRow(8, _chips);
        _chipRow->setObjectName(QStringLiteral("supportGoldChips"));
        for (qint64 amount : CirclePostDetailRules::supportAmounts()) {
            _chipRow->addWidget(new CircleSupportGoldChip(
                amount,
                [this, amount] {
                    // Set before the field is cleared, as clearing a filled field fires
                    // textChanged and rebuilds the chips from _selected. The explicit refresh is
                    // needed when the field was already empty and no signal comes.
                    _selected = amount;
                    _field->clear();
                    refreshChips();
                },
                fieldEmpty && amount == _selected, _chipRow));
        }
        _chipLayout->addWidget(_chipRow);
        // A widget created under a parent that is already visible starts hidden, so a row made
        // after the opening has to be shown.
        _chipRow->show();
    }

    void confirmAmount() {
        const QString text = _field->text().trimmed();
        // Typed text wins over the chip: an empty field gives _selected, 10 until another chip is
        // tapped. A result of zero or less is refused with a toast and the dialog stays open.
        const qint64 amount = text.isEmpty() ? _selected : CirclePostDetailRules::parseSupportAmount(text);
        if (amount <= 0) {
            actionToast(QStringLiteral("支持积分最少1"));
            return;
        }
        // Copied first because closing the overlay may destroy this object together with its
        // members. The amount is a local and survives as well.
        const auto onConfirm = _onConfirm;
        OverlayManager::instance().close(_tag);
        if (onConfirm) {
            onConfirm(amount);
        }
    }

    QString _tag;
    std::function<void(qint64)> _onConfirm;
    qint64 _selected = 10;
    QWidget* _chips = nullptr;
    QVBoxLayout* _chipLayout = nullptr;
    QPointer<CharacterWrapRow> _chipRow;
    QLineEdit* _field = nullptr;
};

} // namespace

void CirclePostDetailDialogContent::_showSupportAuthorDialog() {
    OverlayOptions options;
    options.tag = _supportAuthorDialogTag();
    // A light black mask: 255 * 0.18 is 45.9, rounded to an alpha of 46.
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.18));
    options.maskClickCloses = true;
    // The support dialog is an overlay of its own and may outlive this content, so a confirmed
    // amount is sent only if the content still exists.
    QPointer<CirclePostDetailDialogContent> self(this);
    const QString tag = options.tag;
    const bool pending = _supporting;
    OverlayManager::instance().show(
        [tag, pending, self] {
            return new CircleSupportDialogContent(tag, pending, [self](qint64 amount) {
                if (self) {
                    ErrorZone::spawn(self->_supportAuthor(amount));
                }
            });
        },
        options);
}

QCoro::Task<void> CirclePostDetailDialogContent::_supportAuthor(qint64 amount) {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || !_requireLogin()) {
        co_return;
    }
    // Checked again at sending, since the dialog may have been open for a while. The author gets a
    // message of their own; the other one covers both a post that cannot be supported and a
    // support still in progress.
    if (!_canSupportAuthor() || _supporting) {
        actionToast(_isAuthorSelf() ? QStringLiteral("不能给自己的帖子赠送积分")
                                    : QStringLiteral("当前帖子暂不可支持"));
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    HttpRequestArgs args;
    args.data = Json{{"gold", amount}};
    // Separate from _managing, so support and the manage actions do not hold each other up.
    setFlag(_supporting, true);
    QCoro::Task<ResponseEntity> requesting =
        Http::request(API::supportCirclePost(_fields.postId), std::move(args));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess()) {
        actionToast(QStringLiteral("已支持作者"));
        // The balance is fetched again on the side; the reload does not wait for it.
        ErrorZone::spawn(refreshAccountUser());
        QCoro::Task<void> loading = _loadDetail(true);
        // _supporting stays set until the detail has been reloaded, so a further support is
        // refused until then.
        co_await std::move(loading);
    } else {
        actionToast(reply.message);
    }
    if (self && current()) {
        setFlag(_supporting, false);
    }
}

void CirclePostDetailDialogContent::_showSupporterList() {
    if (!_post || !_post->id) {
        return;
    }
    // Stays empty unless the host set onTopicSelected. Otherwise a chosen topic goes through
    // _selectTopic, provided this content is still alive.
    std::function<void(const CircleTopicEntity&)> onTopic;
    if (_fields.onTopicSelected) {
        QPointer<CirclePostDetailDialogContent> self(this);
        onTopic = [self](const CircleTopicEntity& topic) {
            if (self) {
                self->_selectTopic(topic);
            }
        };
    }
    CircleSupporterListDialog::show(*_post->id, onTopic);
}
