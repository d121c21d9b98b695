// The post detail's comment draft: the composer over the bottom bar, the reply target, the
// submit with its messages and the red-packet reward.
#include "pages/circle/detail/circle_post_detail_dialog.h"

#include "data/account/account.h"
#include "pages/circle/comments/circle_comment_composer_widget.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Spawned rather than awaited, so the caller goes on at once and does not wait for the toast to
// end.
void commentSideToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// Drops the optional text that updateUserInfo() returns, so the reward path can spawn this without
// a result to handle.
QCoro::Task<void> refreshSignedInUser() {
    QCoro::Task<std::optional<QString>> updating = Account::instance().updateUserInfo();
    co_await std::move(updating);
}

// No target gives an empty string; a target whose author or nick is missing or empty gets the
// generic label, so the composer always has a name to show for a real target.
QString replyToNameOf(const std::optional<CircleCommentEntity>& target) {
    if (!target) {
        return {};
    }
    const QString nick = target->author ? target->author->nick.value_or(QString()) : QString();
    return nick.isEmpty() ? QStringLiteral("用户") : nick;
}

// The composer grows with its panel until the box's limit, then scrolls.
class ComposerScrollBox : public QScrollArea {
public:
    explicit ComposerScrollBox(QWidget* parent) : QScrollArea(parent) {
        setObjectName(QStringLiteral("commentComposerScroll"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        // With Maximum the size hint is also the upper bound: the layout cannot stretch the box
        // past its content, and minimumSizeHint() keeps it from being squeezed below.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    }
    // Takes the content's wanted height, capped by composerMaxHeight(). In a window 800 high the
    // cap is 360, so content of 200 gives 200 and content of 500 gives 360 and scrolls. Before
    // setWidget() the content counts as 0.
    QSize sizeHint() const override {
        const int limit = CirclePostDetailDialogContent::composerMaxHeight(PcScreenUtil::instance().windowSize().height());
        const int content = widget() ? widget()->sizeHint().height() : 0;
        return {QScrollArea::sizeHint().width(), std::min(content, limit)};
    }
    // Same height as the hint, so the height is pinned; the width may shrink to nothing.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
};

// The bottom bar's composer follows what the view asks for as it grows.
class ComposerGrowWatcher : public QObject {
public:
    // Parented to the box, so it is deleted along with it and needs no owner of its own.
    ComposerGrowWatcher(QScrollArea* box) : QObject(box), _box(box) {}

protected:
    // Qt sends LayoutRequest to the composer when something inside it changes size.
    // updateGeometry() then makes the outer layout ask for the box's sizeHint() again; without it
    // the box would keep its old height while the text grows. Returning false lets the composer
    // handle the event as well.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest && _box) {
            _box->updateGeometry();
        }
        return false;
    }

private:
    QPointer<QScrollArea> _box;
};

} // namespace

int CirclePostDetailDialogContent::composerMaxHeight(int windowHeight) {
    // 45 % of the window height, held between 120 and 400: a height of 600 gives 270, 200 gives
    // 120 instead of 90, and 1000 gives 400 instead of 450.
    return std::clamp(qRound(windowHeight * 0.45), 120, 400);
}

// Needs _composerHost and _composer, so the constructor creates both before calling this. The
// callbacks hold a QPointer and do nothing once the dialog is gone.
QWidget* CirclePostDetailDialogContent::_commentInputView() {
    auto* box = new ComposerScrollBox(_composerHost);
    QPointer<CirclePostDetailDialogContent> self(this);
    _composerView = new CircleCommentComposerWidget(
        _composer, _fields.postId, std::nullopt,
        [self] {
            if (self)
                ErrorZone::spawn(self->_submitComment());
        },
        [self] {
            if (self)
                self->_clearReplyTarget();
        });
    _composerView->installEventFilter(new ComposerGrowWatcher(box));
    // The scroll box takes over the view as its child, yet the dialog's destructor deletes the
    // view itself to get the order right.
    box->setWidget(_composerView);
    return box;
}

void CirclePostDetailDialogContent::_switchReplyTarget(std::optional<CircleCommentEntity> target) {
    // While the draft is locked the target must stay as it is, so the request is dropped without a
    // message.
    if (_composer->locked()) {
        return;
    }
    const std::optional<qint64> currentId = _replyTarget ? _replyTarget->id : std::nullopt;
    const std::optional<qint64> nextId = target ? target->id : std::nullopt;
    // Choosing the current target again changes nothing and must not throw the draft away. Both
    // the presence and the id are compared: comment 7 after comment 7 stops here, and so does
    // clearing when nothing is set.
    if (_replyTarget.has_value() == target.has_value() && currentId == nextId) {
        return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    // Captures the target by value because it may run much later, from the confirm dialog, when
    // the caller's comment or even this dialog no longer exists.
    auto apply = [self, target] {
        if (!self) {
            return;
        }
        // The draft is emptied before the target changes, so text written for one person is not
        // sent to another.
        self->_composer->reset();
        self->_replyTarget = target;
        if (self->_composerView) {
            self->_composerView->setReplyToName(target ? std::optional<QString>(replyToNameOf(target))
                                                       : std::nullopt);
        }
    };
    // Only a draft with content is worth a question; an empty one switches at once.
    if (_composer->hasContent()) {
        _showConfirmDialog(QStringLiteral("放弃并切换"), QStringLiteral("切换回复对象会放弃当前草稿及图片，是否继续？"),
                           apply, QStringLiteral("已有未发送内容"));
        return;
    }
    apply();
}

void CirclePostDetailDialogContent::_clearReplyTarget() {
    _switchReplyTarget(std::nullopt);
}

QCoro::Task<void> CirclePostDetailDialogContent::_submitComment() {
    // Taken before the request and asked again after it, so that a reply that comes back under
    // another account is ignored.
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || !_requireLogin()) {
        co_return;
    }
    if (!_commentList || !_commentList->_canCreateComment()) {
        commentSideToast(_post && _post->commentClosed == true ? QStringLiteral("帖子已关闭评论")
                                                                : QStringLiteral("当前帖子暂不可评论"));
        co_return;
    }
    // The flag stays set from the send until the reload below is over, so a second click in that
    // time sends nothing.
    if (_submittingComment || !_post || !_post->id) {
        co_return;
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    // Read before the wait, since an account change can clear _replyTarget meanwhile and the
    // success message still needs to know. A parent id of 0 goes with a plain comment.
    const bool isReply = _replyTarget.has_value();
    const qint64 parentId = isReply ? _replyTarget->id.value_or(0) : 0;
    _submittingComment = true;
    update();
    QCoro::Task<std::optional<ResponseEntity>> submitting = _composer->submit(*_post->id, parentId);
    const std::optional<ResponseEntity> reply = co_await std::move(submitting);
    // The flag is not cleared here: either the widget is gone, or onAccountInvalidated() has reset
    // it for the new account.
    if (!self || !current()) {
        co_return;
    }
    // No reply means there is no message to show either; only the busy state ends.
    if (!reply) {
        _submittingComment = false;
        update();
        co_return;
    }
    if (reply->isSuccess()) {
        qint64 reward = 0;
        if (reply->data.is_object()) {
            // The comment is already posted at this point, so a body that cannot be parsed only
            // costs the reward display and is not treated as a failure.
            try {
                const CircleCommentEntity created = CircleCommentEntity::fromJson(reply->data);
                reward = created.redPacketClaimed == true ? created.redPacketGold.value_or(0) : 0;
            } catch (const std::exception&) {
                reward = 0;
            }
        }
        // A claimed red packet of at least 1 shows the reward dialog in place of the toast, and
        // the user is fetched again so that the balance follows.
        if (reward < 1) {
            commentSideToast(isReply ? QStringLiteral("回复已发布") : QStringLiteral("评论已发布"));
        } else {
            _showRedPacketRewardDialog(reward);
            ErrorZone::spawn(refreshSignedInUser());
        }
        _composer->reset(true);
        _replyTarget.reset();
        if (_composerView) {
            _composerView->setReplyToName(std::nullopt);
        }
        QCoro::Task<void> reloading = _loadDetail(true);
        // Awaited, so the busy flag falls only when the reloaded post is in place. The dialog may
        // be closed during that wait, hence the second check of self.
        co_await std::move(reloading);
        if (!self) {
            co_return;
        }
    } else {
        // This branch leaves the draft and the reply target alone, so the user can try again.
        commentSideToast(reply->message);
    }
    _submittingComment = false;
    update();
}

void CirclePostDetailDialogContent::_showRedPacketRewardDialog(qint64 gold) {
    const QString tag = QStringLiteral("circle_red_packet_reward_dialog");
    OverlayOptions options;
    options.tag = tag;
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.18));
    options.maskClickCloses = true;
    // The builder captures only the tag and the amount, so it does not depend on the detail dialog
    // staying open.
    OverlayManager::instance().show(
        [tag, gold] {
            auto* card = new ContainerPanel(12);
            card->setObjectName(QStringLiteral("circleRedPacketRewardDialog"));
            card->setFixedWidth(320);
            auto* column = new QVBoxLayout(card);
            column->setContentsMargins(24, 24, 24, 20);
            column->setSpacing(10);
            auto* badge = new QWidget(card);
            badge->setFixedSize(58, 58);
            badge->setObjectName(QStringLiteral("rewardBadge"));
            auto* badgeLayout = new QVBoxLayout(badge);
            badgeLayout->setContentsMargins(14, 14, 14, 14);
            // The 14 margins leave 58 - 28 = 30, just the size of the icon.
            badgeLayout->addWidget(
                new SvgAssetWidget(QStringLiteral("assets/svgs/circle_red_packet.svg"), 30, CircleStyle::redAccent(), badge));
            // The radius of 29 is half of 58 and makes a circle. The selector names the badge, so
            // the background does not spread to its child.
            badge->setStyleSheet(QStringLiteral("QWidget#rewardBadge { background: %1; border-radius: 29px; }")
                                     .arg(CircleStyle::withOpacity(CircleStyle::redAccent(), 0.12).name(QColor::HexArgb)));
            column->addWidget(badge, 0, Qt::AlignHCenter);
            QLabel* title = circleLabel(QStringLiteral("获得积分红包"), 17, ThemeUtil::titleColor(), QFont::DemiBold, card);
            title->setObjectName(QStringLiteral("rewardTitle"));
            column->addWidget(title, 0, Qt::AlignHCenter);
            QLabel* amount = circleLabel(QStringLiteral("+%1 积分").arg(gold), 28, CircleStyle::redAccent(), QFont::Bold, card);
            amount->setObjectName(QStringLiteral("rewardAmount"));
            column->addWidget(amount, 0, Qt::AlignHCenter);
            QLabel* line = circleLabel(QStringLiteral("回复已发布，积分已发放到你的账户。"), 13,
                                       CircleStyle::secondaryTextColor(), QFont::Normal, card);
            line->setObjectName(QStringLiteral("rewardLine"));
            line->setAlignment(Qt::AlignCenter);
            line->setWordWrap(true);
            column->addWidget(line);
            column->addSpacing(6);
            auto* ok = new CircleDialogButton(QStringLiteral("知道了"), true,
                                              [tag] { OverlayManager::instance().close(tag); }, card);
            ok->setObjectName(QStringLiteral("rewardOk"));
            ok->setHeight(34);
            // The card's width less its two side margins of 24, which gives 272.
            ok->setFixedWidth(320 - 48);
            column->addWidget(ok);
            return card;
        },
        options);
}
