// The managers' moderation of a post from its detail dialog: the manage dialog with its
// tiles, hide and restore, muting the author, the marks and the feed exposure.
#include "pages/circle/detail/circle_post_detail_dialog.h"
#include "pages/circle/detail/circle_post_detail_views.h"

#include "data/http/http.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Starts the toast without waiting for it, so plain methods and coroutines can both call it and
// carry on at once.
void manageToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// The manage dialog and the mute dialog share these options. The tag must be the same one their
// close buttons pass to OverlayManager::close, or those buttons would not reach the dialog they
// sit in.
OverlayOptions manageOverlayOptions(const QString& tag) {
    OverlayOptions options;
    options.tag = tag;
    // 18 % black: 255 × 0.18 = 45.9, rounded to an alpha of 46.
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.18));
    options.maskClickCloses = true;
    return options;
}

// The switch has no default case, so a compiler that warns about unhandled enumerators can point
// out a new kind that has no icon yet. The empty return after it covers a value outside the
// enumerators.
QString manageTileIcon(CirclePostManageTileKind kind) {
    using K = CirclePostManageTileKind;
    switch (kind) {
    case K::toggleComment:
        return QStringLiteral("assets/svgs/circle_comments_off.svg");
    case K::top:
        return QStringLiteral("assets/svgs/push_pin.svg");
    case K::bottom:
        return QStringLiteral("assets/svgs/arrow_bottom.svg");
    case K::feedVisibility:
        return QStringLiteral("assets/svgs/eye_close.svg");
    case K::essence:
        return QStringLiteral("assets/svgs/star_outline.svg");
    case K::announcement:
        return QStringLiteral("assets/svgs/circle_loudspeaker.svg");
    case K::activity:
        return QStringLiteral("assets/svgs/circle_event.svg");
    case K::hide:
        return QStringLiteral("assets/svgs/eye_close.svg");
    case K::muteAuthor:
        return QStringLiteral("assets/svgs/volume_off.svg");
    case K::restore:
        return QStringLiteral("assets/svgs/eye_open.svg");
    case K::deletePost:
        return QStringLiteral("assets/svgs/circle_delete.svg");
    }
    return {};
}

// One row of the manage dialog: icon, title over a muted subtitle, a check when active.
QWidget* manageTileView(const CirclePostManageTile& tile, std::function<void()> onTap, QWidget* parent) {
    auto* row = new MouseHover(parent);
    // tileTitles() finds the rows by this object name and reads their accessible name as the
    // title, so both must stay set here.
    row->setObjectName(QStringLiteral("manageTile"));
    row->setAccessibleName(tile.title);
    row->setCursor(Qt::PointingHandCursor);
    // Danger wins over active: a tile with both flags gets a red icon and title, while its check
    // and border still use the accent colour.
    const QColor color = tile.danger ? CircleStyle::redAccent()
                                     : (tile.active ? CircleStyle::accentColor() : ThemeUtil::titleColor());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);
    layout->addWidget(new CircleSvgIcon(manageTileIcon(tile.kind), 20, color, row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    QLabel* title = circleLabel(tile.title, 14, color, QFont::Medium, row);
    title->setObjectName(QStringLiteral("manageTileTitle"));
    texts->addWidget(title);
    auto* subtitle =
        new CircleElidedText(tile.subtitle, 12, QFont::Normal, CircleStyle::mutedTextColor(), 1, row);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    if (tile.active) {
        layout->addWidget(
            new CircleSvgIcon(QStringLiteral("assets/svgs/check.svg"), 18, CircleStyle::accentColor(), row));
    }
    // Copied into a local because the painter runs long after this function has returned, when the
    // `tile` reference may no longer be valid.
    const bool active = tile.active;
    row->setPainter([active](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Pulled in by half a pixel on each side so that the 1 px border is centred on whole
        // pixels and is not cut off at the edge of the row.
        path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(path, hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
        if (active) {
            p.setPen(QPen(CircleStyle::accentColor(), 1));
            p.drawPath(path);
        }
    });
    row->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return row;
}

} // namespace

// ---- The manage dialog

CirclePostManagePanel::CirclePostManagePanel(CirclePostDetailDialogContent* detail,
                                             CirclePostDetailRecord post, QWidget* parent)
    : QWidget(parent), _detail(detail), _post(std::move(post)) {
    setObjectName(QStringLiteral("circlePostManageDialog"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* surface = new ContainerPanel(10, this);
    outer->addWidget(surface);
    auto* column = new QVBoxLayout(surface);
    column->setContentsMargins(20, 14, 14, 18);
    column->setSpacing(10);
    auto* head = new QHBoxLayout();
    head->addWidget(
        circleLabel(QStringLiteral("社区管理"), 16, ThemeUtil::titleColor(), QFont::DemiBold, surface), 1);
    // Worked out once and captured by value, so the close button does not depend on the detail
    // dialog still being alive when it is tapped.
    const QString tag = detail ? detail->_manageDialogTag() : QString();
    head->addWidget(new CircleDetailIconButton(
        QStringLiteral("assets/svgs/close.svg"), QStringLiteral("关闭"),
        [tag] { OverlayManager::instance().close(tag); }, {}, surface));
    column->addLayout(head);
    auto* scroll = new QScrollArea(surface);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* tiles = new QWidget();
    tiles->setAutoFillBackground(false);
    _tiles = new QVBoxLayout(tiles);
    _tiles->setContentsMargins(0, 0, 6, 0);
    _tiles->setSpacing(8);
    scroll->setWidget(tiles);
    // QScrollArea::setWidget turns autoFillBackground on for the widget it takes, so it has to be
    // switched off again after that call; otherwise the tiles would cover the panel's surface with
    // their own background.
    tiles->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    refresh();
}

// Rebuilds the whole list from the post the panel was given and from the detail dialog's
// `_managing` flag. The constructor calls it last, because it needs `_tiles` to be in place.
void CirclePostManagePanel::refresh() {
    // takeAt hands the layout item over to the caller, so it is deleted here, while its widget is
    // hidden at once and deleted later from the event loop. A row whose own tap leads to a refresh
    // is therefore not destroyed while its handler is still running. The trailing stretch has no
    // widget and only its item is deleted.
    while (QLayoutItem* item = _tiles->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    QWidget* host = _tiles->parentWidget();
    // Checked after the old rows are gone, so without a post or a detail dialog the list ends up
    // empty instead of showing stale tiles.
    if (!_post || !_detail) {
        return;
    }
    using K = CirclePostManageTileKind;
    QPointer<CirclePostDetailDialogContent> detail = _detail;
    const CirclePostDetailRecord post = _post;
    for (const CirclePostManageTile& tile : CirclePostDetailRules::manageTiles(*post)) {
        const K kind = tile.kind;
        // A tap opens a further dialog or a refusal toast; the mark, status, mute and exposure
        // requests start only from those dialogs. The marks and the comment switch ask for the
        // opposite of the present state through `!= true`: with `top` true the call asks for
        // false, and otherwise it asks for true. The guarded pointer makes a tap do nothing once
        // the detail dialog is gone.
        auto onTap = [detail, post, kind] {
            if (!detail) {
                return;
            }
            switch (kind) {
            case K::toggleComment:
                detail->_confirmToggleCommentClosed(post->commentClosed != true);
                return;
            case K::top:
                detail->_confirmMarkPost(QStringLiteral("top"), post->top != true, QStringLiteral("置顶"));
                return;
            case K::bottom:
                detail->_confirmMarkPost(QStringLiteral("bottom"), post->bottom != true,
                                         QStringLiteral("沉底"));
                return;
            case K::feedVisibility:
                detail->_confirmToggleFeedVisibility();
                return;
            case K::essence:
                detail->_confirmMarkPost(QStringLiteral("essence"), post->essence != true,
                                         QStringLiteral("精华"));
                return;
            case K::announcement:
                detail->_confirmMarkPost(QStringLiteral("announcement"), post->announcement != true,
                                         QStringLiteral("公告"));
                return;
            case K::activity:
                detail->_confirmMarkPost(QStringLiteral("activity"), post->activity != true,
                                         QStringLiteral("活动"));
                return;
            case K::hide:
                // Status 4 hides the post and status 2, used by the restore tile, shows it again.
                // _confirmUpdatePostStatus tells the two apart by comparing with 4.
                detail->_confirmUpdatePostStatus(4);
                return;
            case K::muteAuthor:
                detail->_showMuteAuthorDialog();
                return;
            case K::restore:
                detail->_confirmUpdatePostStatus(2);
                return;
            case K::deletePost:
                detail->_confirmDeletePost();
                return;
            }
        };
        QWidget* view = manageTileView(tile, onTap, host);
        _tiles->addWidget(view);
        // A child created under a parent that is already visible starts hidden, so rows made by a
        // later refresh are shown explicitly.
        view->show();
    }
    // The tiles stay tappable below this state. A status, mute, mark or exposure request confirmed
    // meanwhile ends at its own `_managing` check and sends nothing.
    if (_detail->_managing) {
        auto* busy = new QWidget(host);
        busy->setObjectName(QStringLiteral("manageBusy"));
        auto* row = new QHBoxLayout(busy);
        row->setContentsMargins(14, 4, 14, 4);
        row->setSpacing(8);
        row->addWidget(new LearningSpinner(
            14, 2, [] { return CircleStyle::accentColor(); }, busy));
        row->addWidget(circleLabel(QStringLiteral("处理中"), 12.5, CircleStyle::secondaryTextColor(),
                                   QFont::Normal, busy));
        row->addStretch(1);
        _tiles->addWidget(busy);
        busy->show();
    }
    // Takes up the spare height so that few tiles stay together at the top; refresh() removes it
    // again with the other items.
    _tiles->addStretch(1);
}

QStringList CirclePostManagePanel::tileTitles() const {
    QStringList out;
    for (int i = 0; i < _tiles->count(); ++i) {
        // The busy row has another object name and the stretch has no widget, so both are passed
        // over. Rows removed by refresh() but not yet deleted are no longer in the layout and are
        // not listed either.
        if (QWidget* w = _tiles->itemAt(i)->widget(); w && w->objectName() == QLatin1String("manageTile")) {
            out << w->accessibleName();
        }
    }
    return out;
}

void CirclePostDetailDialogContent::_showManageDialog() {
    if (!_post || !_isCommunityManager()) {
        return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    const CirclePostDetailRecord post = _post;
    // The panel is built inside the callback, which holds the dialog through a guarded pointer. If
    // the dialog is gone by then, the panel gets a null detail and refresh() leaves it without
    // tiles.
    OverlayManager::instance().show(
        [self, post] {
            auto* panel = new CirclePostManagePanel(self.data(), post);
            const QSize window = OverlayManager::instance().windowSize();
            panel->setFixedWidth(470);
            // As tall as the tiles need, within 78 % of the window.
            const int rows = static_cast<int>(CirclePostDetailRules::manageTiles(*post).size()) + 1;
            // Counts one row more than there are tiles, at 66 each, plus 80. With 9 tiles that is
            // 80 + 10 × 66 = 740: a window 1000 high allows 780 and the panel is 740 high, while
            // one 900 high caps it at 702 and the tiles scroll. The height is fixed here, so a
            // later refresh() does not change it.
            panel->setFixedHeight(std::min(int(window.height() * 0.78), 80 + rows * 66));
            if (self) {
                self->_managePanel = panel;
            }
            return panel;
        },
        manageOverlayOptions(_manageDialogTag()));
}

// ---- Hide and restore

void CirclePostDetailDialogContent::_confirmUpdatePostStatus(int status) {
    QPointer<CirclePostDetailDialogContent> self(this);
    // Every status other than 4 is treated as a restore: the callback below sends 2 and not the
    // value passed in.
    const bool hide = status == 4;
    _showConfirmDialog(
        hide ? QStringLiteral("隐藏") : QStringLiteral("恢复"),
        hide ? QStringLiteral("隐藏后用户端不可见，作者会收到处理结果。")
             : QStringLiteral("恢复后帖子将在用户端重新展示。"),
        [self, hide] {
            if (self) {
                ErrorZone::spawn(hide ? self->_updatePostStatus(4, QStringLiteral("社区管理处理"))
                                      : self->_updatePostStatus(2, QString()));
            }
        },
        hide ? QStringLiteral("隐藏帖子") : QStringLiteral("恢复展示"), hide);
}

QCoro::Task<void> CirclePostDetailDialogContent::_updatePostStatus(int status, QString reason) {
    // The predicate is taken before the request and asked again after each wait. Once it returns
    // false, the rest of the work on the dialog is skipped, so a late reply does not change what
    // is shown by then. The reason is a parameter by value because a coroutine may outlive its
    // caller's arguments.
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || _managing || !_post || !_post->id) {
        co_return;
    }
    // This pointer lives in the coroutine's own frame and can still be read after the dialog is
    // destroyed. After a wait it has to be tested before any member is touched.
    QPointer<CirclePostDetailDialogContent> self(this);
    HttpRequestArgs args;
    args.data = Json{{"postId", *_post->id}, {"status", status}, {"reason", JsonUtil::s(reason)}};
    // Set before the request is made, so a second management action started during the wait stops
    // at the guard above.
    setFlag(_managing, true);
    QCoro::Task<ResponseEntity> requesting =
        Http::request(API::updateCircleManagePostStatus(), std::move(args));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess()) {
        manageToast(status == 4 ? QStringLiteral("已隐藏帖子") : QStringLiteral("已恢复展示"));
        // Tested again because `_post` may have changed during the wait. The status is kept as
        // text, so 4 is stored as "4", and it is set before the reload so that the local post
        // already carries it.
        if (_post) {
            _post->status = QString::number(status);
        }
        // `_managing` stays set through the reload, so another management request cannot start
        // until the fresh detail has been handled.
        QCoro::Task<void> loading = _loadDetail(true);
        co_await std::move(loading);
    } else {
        manageToast(reply.message);
    }
    // The reload is a second wait during which the dialog may have closed, so both conditions are
    // checked once more before the flag is cleared.
    if (self && current()) {
        setFlag(_managing, false);
    }
}

// ---- Mute the author

namespace {

// Collects the reason for a mute and hands it to `onMute`; it sends nothing itself and knows
// nothing of the post. Both buttons close the dialog by its tag, and only the red one goes on to
// the callback.
class CircleMuteAuthorDialogContent : public ContainerPanel {
public:
    CircleMuteAuthorDialogContent(QString tag, std::function<void(QString)> onMute)
        : ContainerPanel(10), _tag(std::move(tag)) {
        setObjectName(QStringLiteral("circleMuteAuthorDialog"));
        setFixedWidth(390);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(22, 20, 22, 18);
        column->setSpacing(12);
        column->addWidget(
            circleLabel(QStringLiteral("禁言作者 1 天"), 16, ThemeUtil::titleColor(), QFont::DemiBold, this));
        auto* field = new QPlainTextEdit(this);
        field->setObjectName(QStringLiteral("muteReasonField"));
        // Filled in beforehand so that the dialog can be confirmed as it stands; the placeholder
        // appears only once the text has been cleared.
        field->setPlainText(QStringLiteral("社区发言违规"));
        field->setPlaceholderText(QStringLiteral("填写禁言原因"));
        field->setFixedHeight(88);
        field->setFrameShape(QFrame::NoFrame);
        QPalette pal = field->palette();
        pal.setColor(QPalette::Base, ThemeUtil::pageBgColor());
        pal.setColor(QPalette::Text, ThemeUtil::titleColor());
        pal.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
        field->setPalette(pal);
        column->addWidget(field);
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(10);
        buttons->addStretch(1);
        const QString closeTag = _tag;
        auto* cancel = new CircleDialogButton(
            QStringLiteral("取消"), false, [closeTag] { OverlayManager::instance().close(closeTag); }, this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setBordered(true);
        buttons->addWidget(cancel);
        auto* mute = new CircleDialogButton(
            QStringLiteral("禁言"), true,
            [closeTag, field, onMute] {
                // The text is read before the dialog is closed because the field belongs to it. An
                // empty reason is not stopped here: the dialog closes all the same, and
                // _muteAuthor() answers with a toast and sends no request.
                const QString reason = field->toPlainText().trimmed();
                OverlayManager::instance().close(closeTag);
                if (onMute) {
                    onMute(reason);
                }
            },
            this);
        mute->setObjectName(QStringLiteral("confirmButton"));
        mute->setFillColor([] { return CircleStyle::redAccent(); });
        buttons->addWidget(mute);
        column->addLayout(buttons);
    }

private:
    QString _tag;
};

} // namespace

// Opens without looking at the post or its author; _muteAuthor() checks both when the reason comes
// back, by which time they may have changed.
void CirclePostDetailDialogContent::_showMuteAuthorDialog() {
    QPointer<CirclePostDetailDialogContent> self(this);
    const QString tag = _muteAuthorDialogTag();
    OverlayManager::instance().show(
        [tag, self] {
            return new CircleMuteAuthorDialogContent(tag, [self](QString reason) {
                if (self) {
                    ErrorZone::spawn(self->_muteAuthor(std::move(reason)));
                }
            });
        },
        manageOverlayOptions(tag));
}

QCoro::Task<void> CirclePostDetailDialogContent::_muteAuthor(QString reason) {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || _managing || !_post || !_post->author || !_post->author->id) {
        co_return;
    }
    // Refused before `_managing` is set, so this early return leaves no flag to clear.
    if (reason.trimmed().isEmpty()) {
        manageToast(QStringLiteral("请填写禁言原因"));
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    HttpRequestArgs args;
    // 1440 minutes is 24 × 60, the one day named in the dialog's title and in the success toast;
    // change all three together.
    args.data = Json{{"userId", *_post->author->id},
                     {"postId", _fields.postId},
                     {"durationMinutes", 1440},
                     {"reasonType", "other"},
                     {"reason", JsonUtil::s(reason.trimmed())}};
    setFlag(_managing, true);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::muteCircleUser(), std::move(args));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    // Unlike the other requests here, this one changes nothing in the local post and does not
    // reload it. With a single wait, the check above is enough for clearing the flag directly
    // afterwards.
    manageToast(reply.isSuccess() ? QStringLiteral("已禁言作者（1天）") : reply.message);
    setFlag(_managing, false);
}

// ---- Marks

void CirclePostDetailDialogContent::_confirmMarkPost(const QString& markType, bool active,
                                                     const QString& label) {
    if (!_post) {
        return;
    }
    // The rules may refuse a mark with a text of their own; it is shown as a toast and no
    // confirmation opens.
    if (const std::optional<QString> refusal =
            CirclePostDetailRules::markRefusal(*_post, markType, active, label)) {
        manageToast(*refusal);
        return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    // The verb is the dialog's title and, joined with the label, its button. Setting 置顶 gives
    // "设置置顶", removing it gives "取消置顶".
    const QString verb = active ? QStringLiteral("设置") : QStringLiteral("取消");
    // The callback copies the mark type and label, which arrive as references, because the user
    // may confirm long after this method has returned. It also keeps `active` as worked out when
    // the dialog opened, so the request matches the text that was confirmed.
    _showConfirmDialog(
        verb, CirclePostDetailRules::markConfirmMessage(*_post, markType, active, label),
        [self, markType, active, label] {
            if (self) {
                ErrorZone::spawn(self->_markPost(markType, active, label));
            }
        },
        verb + label);
}

QCoro::Task<void> CirclePostDetailDialogContent::_markPost(QString markType, bool active, QString label) {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || _managing || !_post || !_post->id) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    HttpRequestArgs args;
    args.data = Json{{"postId", *_post->id}, {"markType", JsonUtil::s(markType)}, {"active", active}};
    setFlag(_managing, true);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::markCircleManagePost(), std::move(args));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess()) {
        manageToast((active ? QStringLiteral("已设置") : QStringLiteral("已取消")) + label);
        // The mark is applied to the local post and the dialog rebuilt before the reload, so the
        // change is visible without waiting for a second reply. A failed request leaves the post
        // as it was.
        _applyLocalMark(markType, active);
        rebuild();
        QCoro::Task<void> loading = _loadDetail(true);
        co_await std::move(loading);
    } else {
        manageToast(reply.message);
    }
    if (self && current()) {
        setFlag(_managing, false);
    }
}

void CirclePostDetailDialogContent::_applyLocalMark(const QString& markType, bool active) {
    // _markPost() calls this after a wait, when `_post` may no longer be set.
    if (_post) {
        CirclePostDetailRules::applyLocalMark(*_post, markType, active);
    }
}

// ---- Feed exposure

void CirclePostDetailDialogContent::_confirmToggleFeedVisibility() {
    if (!_post) {
        return;
    }
    // Only a flag that is already true leads to lifting the limit; anything else leads to setting
    // it. The value is fixed here and captured, so the request does what the text described even
    // if the post is reloaded while the dialog is open.
    const bool selfOnly = _post->feedSelfOnly != true;
    QPointer<CirclePostDetailDialogContent> self(this);
    _showConfirmDialog(
        selfOnly ? QStringLiteral("限制曝光") : QStringLiteral("恢复曝光"),
        selfOnly ? QStringLiteral("开启后，其他用户和游客不会在社区首页帖子列表中刷到该帖；搜索、话题、个人主"
                                  "页和直达详情仍可正常访问，也不会通知发帖人。")
                 : QStringLiteral("恢复后，其他用户和游客可以再次在社区首页帖子列表中刷到该帖。"),
        [self, selfOnly] {
            if (self) {
                ErrorZone::spawn(self->_updatePostFeedVisibility(selfOnly));
            }
        },
        selfOnly ? QStringLiteral("限制社区列表曝光") : QStringLiteral("恢复社区列表曝光"));
}

QCoro::Task<void> CirclePostDetailDialogContent::_updatePostFeedVisibility(bool selfOnly) {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || _managing || !_post || !_post->id) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    // Copied before the wait because it is called at the very end, after the reload, without
    // another look at the dialog. It therefore still runs if the dialog closes during the reload,
    // but not if it closes before the reply arrives.
    const auto onListChanged = _fields.onListChanged;
    HttpRequestArgs args;
    args.data = Json{{"postId", *_post->id}, {"selfOnly", selfOnly}};
    setFlag(_managing, true);
    QCoro::Task<ResponseEntity> requesting =
        Http::request(API::updateCircleManagePostFeedVisibility(), std::move(args));
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess()) {
        manageToast(selfOnly ? QStringLiteral("已限制社区列表曝光") : QStringLiteral("已恢复社区列表曝光"));
        if (_post) {
            _post->feedSelfOnly = selfOnly;
        }
        QCoro::Task<void> loading = _loadDetail(true);
        co_await std::move(loading);
        // Called only after a successful change and once the reload has finished. The callback is
        // optional.
        if (onListChanged) {
            onListChanged();
        }
    } else {
        manageToast(reply.message);
    }
    if (self && current()) {
        setFlag(_managing, false);
    }
}
