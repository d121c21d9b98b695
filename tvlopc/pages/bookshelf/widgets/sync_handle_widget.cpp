/*
 * Shows the state of cloud sync as an icon, a label and a dot, and turns a click into the fitting
 * action. Bus events change the little state held here (_isAnimating, _serverAhead, _tally) and
 * lead to rebuild, which refreshes the name, tooltip, size and look. Label and colours are worked
 * out anew from the login state and the engine's flags, with conflicts ranking before failures.
 * The animation file loads asynchronously, so a still icon stands in until it arrives. Types
 * outside isFormType() take no room and draw nothing, but still pass sync events to the callback.
 */
#include "pages/bookshelf/widgets/sync_handle_widget.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/book/dialogs/conflict_chapter_list_dialog.h"
#include "platform/lottie/lottie_animation.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QCursor>
#include <QPainter>
#include <QToolTip>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <cmath>

namespace {
const QString kSyncAnimLight = QStringLiteral(":/assets/anim/sync.json");
const QString kSyncAnimDark = QStringLiteral(":/assets/anim/sync_white.json");
const QString kSyncStillIcon = QStringLiteral("assets/svgs/cloud_sync.svg");
constexpr int kDesktopHeight = 28;
constexpr int kDesktopPadding = 6;
constexpr int kIconLabelGap = 4;
} // namespace

SyncHandleWidget::SyncHandleWidget(int type, std::function<void(const SyncStateUpdateEvent&)> onSyncStateUpdate,
                                   std::function<QColor()> editorHoverColor, QWidget* parent)
    : MouseHover(parent), _type(type), _onSyncStateUpdate(std::move(onSyncStateUpdate)),
      _editorHoverColor(std::move(editorHoverColor)), _syncAnimController(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("SyncHandleWidget"));
    _syncAnimController->setStartValue(0.0);
    _syncAnimController->setEndValue(1.0);
    // The controller runs from 0 to 1, and _frame is that fraction of the animation, handed to
    // frameAt when painting.
    connect(_syncAnimController, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _frame = v.toDouble();
        update();
    });
    if (isFormType()) {
        setAccessibleDescription(QStringLiteral("云同步"));
        setOnTap([this](QWidget*, QPoint) { click(); });
    } else {
        setCursor(Qt::ArrowCursor);
    }
    // The editor form is a 54-pixel box with 2 pixels on either side. The desktop form gets its
    // size in rebuild, as its width depends on the label.
    if (_type == editorType) {
        setFixedSize(54 + 4, 40);
    } else if (!isFormType()) {
        setFixedSize(0, 0);
    }

    // A widget created during a sync has missed the started event, so the flag is read once; the
    // motion itself begins when the file has loaded.
    _isAnimating = SyncUtil::flags().isSyncing;
    checkServerData();
    QPointer<SyncHandleWidget> self = this;
    auto rebuildLater = [self] {
        if (self) {
            self->rebuild();
        }
    };
    _subscriptions.push_back(eventBus().on<ConflictDataUpdateEvent>([rebuildLater](const ConflictDataUpdateEvent&) { rebuildLater(); }));
    _subscriptions.push_back(eventBus().on<DirtyDataUpdateEvent>([rebuildLater](const DirtyDataUpdateEvent&) { rebuildLater(); }));
    _subscriptions.push_back(eventBus().on<LoginSuccessEvent>([self](const LoginSuccessEvent&) {
        if (self) {
            // The old answer may belong to another account, so it is dropped before the server is
            // asked again.
            self->_serverAhead = false;
            self->checkServerData();
            self->rebuild();
        }
    }));
    _subscriptions.push_back(eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self) {
            self->_serverAhead = false;
            self->stopSyncAnimation();
            self->rebuild();
        }
    }));
    _subscriptions.push_back(eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self) {
            self->handleSyncStateUpdate(e);
        }
    }));
    if (isFormType()) {
        loadAnimation();
        // Dark mode draws the white file.
        connect(&ThemeUtil::notifier(), &ThemeNotifier::themeChanged, this, [this] {
            const QString wanted = ThemeUtil::isDarkMode() ? kSyncAnimDark : kSyncAnimLight;
            // The theme signal may come without a change between light and dark; the file is
            // fetched again only if the other one is needed.
            if (wanted != _animationPath) {
                // Until the other file arrives, the still icon is painted.
                _animation.reset();
                loadAnimation();
            }
            update();
        });
    }
    rebuild();
}

// Subscriptions and controller end first, while the members their callbacks use still exist.
SyncHandleWidget::~SyncHandleWidget() {
    _subscriptions.clear();
    _syncAnimController->stop();
}

// Attention means a conflict or a failed sync while signed in. It selects the error colour and the
// underlined label; changes merely waiting for upload do not count.
bool SyncHandleWidget::hasSyncAttention() const {
    if (!Account::instance().isLogin()) {
        return false;
    }
    const SyncUtil::Flags sync = SyncUtil::flags();
    return sync.isExistsConflict || sync.hasSyncError;
}

QString SyncHandleWidget::syncStatusText() const {
    if (!Account::instance().isLogin()) {
        return QStringLiteral("云同步");
    }
    const SyncUtil::Flags sync = SyncUtil::flags();
    if (sync.isExistsConflict) {
        return QStringLiteral("同步冲突");
    }
    if (sync.hasSyncError) {
        return QStringLiteral("同步失败");
    }
    return QStringLiteral("云同步");
}

// Transparent stands for "no dot"; paintEvent tests the alpha. Red wins over blue, so a failed
// sync with unsynced changes shows red.
QColor SyncHandleWidget::syncIndicatorColor() const {
    if (!Account::instance().isLogin()) {
        return Qt::transparent;
    }
    if (hasSyncAttention()) {
        return ThemeUtil::errorColor();
    }
    if (SyncUtil::flags().isExistsDirty || _serverAhead) {
        return QColor::fromRgba(blueDot);
    }
    return Qt::transparent;
}

bool SyncHandleWidget::isAnimationRunning() const {
    return _syncAnimController->state() == QAbstractAnimation::Running;
}

// Tries the cases in the label's order: a conflict opens the chapter list, a retryable failure in
// the editor opens the dialog, and anything else asks the engine for a sync.
void SyncHandleWidget::click() {
    if (!isFormType()) {
        return;
    }
    const SyncUtil::Flags flags = SyncUtil::flags();
    // Signed out the label never says "同步冲突": the click asks for a sync (and sign-in).
    if (Account::instance().isLogin() && flags.isExistsConflict) {
        ConflictChapterListDialog::show();
        return;
    }
    // The editor has no pill: its button is where the failure's reason and retry are found. A
    // failure a plain retry cannot mend (signing in again, a refused device) is asked again by
    // a new sync, as the bookshelf's button does.
    if (_type == editorType && Account::instance().isLogin() && flags.hasSyncError && flags.syncErrorCanRetry) {
        showSyncFailure();
        return;
    }
    // Signed out, the engine answers with its standalone-mode prompt; while a sync runs it
    // ignores the call.
    ErrorZone::spawn(SyncUtil::instance().doSync(flags.hasSyncError ? SyncTriggerSource::retry
                                                                    : SyncTriggerSource::manual));
}

// Empty when signed out or when nothing failed. The engine's own message is preferred; the general
// sentence covers a failure without one.
QString SyncHandleWidget::syncFailureText() const {
    const SyncUtil::Flags flags = SyncUtil::flags();
    if (!Account::instance().isLogin() || !flags.hasSyncError) {
        return QString();
    }
    return flags.syncErrorMessage.isEmpty() ? QStringLiteral("云同步未完成，请稍后重试")
                                            : flags.syncErrorMessage;
}

// Two lines, the stage above the count, for the editor form during a sync. Empty otherwise, which
// makes rebuild turn to the failure text.
QString SyncHandleWidget::syncProgressText() const {
    if (_type != editorType || !_isAnimating) {
        return QString();
    }
    return _tally.stage() + QLatin1Char('\n') + _tally.progressText();
}

void SyncHandleWidget::showSyncFailure() {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("云同步失败");
    alert.content = syncFailureText();
    alert.confirmText = QStringLiteral("重试");
    alert.onConfirm = [] {
        // Checked at the moment of confirming, since a sync may have started while the dialog was
        // open. The lambda captures nothing, so it does not need this button to exist any more.
        if (!SyncUtil::flags().isSyncing) {
            ErrorZone::spawn(SyncUtil::instance().doSync(SyncTriggerSource::retry));
        }
    };
    alert.show();
}

// ---- animation --------------------------------------------------------------------------

void SyncHandleWidget::loadAnimation() {
    _animationPath = ThemeUtil::isDarkMode() ? kSyncAnimDark : kSyncAnimLight;
    QPointer<SyncHandleWidget> self = this;
    const QString path = _animationPath;
    LottieAnimation::request(path, this, [self, path](std::shared_ptr<LottieAnimation> animation) {
        // If the theme changed while loading, _animationPath already names the other file and this
        // late reply is ignored.
        if (self && self->_animationPath == path) {
            self->handleSyncAnimationLoaded(std::move(animation));
        }
    });
}

void SyncHandleWidget::handleSyncAnimationLoaded(std::shared_ptr<LottieAnimation> animation) {
    if (!animation || animation->durationMs() <= 0) {
        return; // the still icon stays
    }
    _animation = std::move(animation);
    _syncAnimController->setDuration(_animation->durationMs());
    _syncAnimController->setLoopCount(-1);
    // The sync may have begun before the file was there; startSyncAnimation then only set the
    // flag, and the motion is started here.
    if (_isAnimating) {
        _syncAnimController->stop();
        _syncAnimController->start();
    }
    update();
}

void SyncHandleWidget::startSyncAnimation() {
    _isAnimating = true;
    // The flag above is set in any case, but the controller starts only with a loaded file. One
    // already running is left alone, so a repeated start does not jump back to the first frame.
    if (_syncAnimController->duration() > 0 && _animation && !isAnimationRunning()) {
        _syncAnimController->stop();
        _syncAnimController->start();
    }
}

void SyncHandleWidget::stopSyncAnimation() {
    _isAnimating = false;
    _syncAnimController->stop();
    // Stopping leaves the last value in place, so the icon is returned to its first frame by hand.
    _frame = 0;
    update();
}

// ---- state ------------------------------------------------------------------------------

void SyncHandleWidget::checkServerData() {
    // Without an engine nothing has synced yet; start-up creates it before any view.
    if (!Account::instance().isLogin() || !SyncUtil::existing()) {
        return;
    }
    QPointer<SyncHandleWidget> self = this;
    // The pointer is passed as a parameter and not captured: parameters are kept in the
    // coroutine's frame, while captures would die with this temporary lambda at the first
    // suspension.
    ErrorZone::spawn([](QPointer<SyncHandleWidget> self) -> QCoro::Task<void> {
        QCoro::Task<bool> checking = SyncUtil::instance().checkServerData();
        const bool ahead = co_await checking;
        if (!self) {
            co_return; // the button went away meanwhile
        }
        self->_serverAhead = ahead;
        self->rebuild();
    }(self));
}

// Order matters: the callback runs first and may destroy this widget, hence the guard before any
// member is touched. The tally is updated before rebuild, which reads it for the tooltip.
void SyncHandleWidget::handleSyncStateUpdate(const SyncStateUpdateEvent& event) {
    QPointer<SyncHandleWidget> self = this;
    if (_onSyncStateUpdate) {
        _onSyncStateUpdate(event);
    }
    if (!self) {
        return;
    }
    _tally.follow(event);
    switch (event.status) {
    case SyncStatus::started:
        startSyncAnimation();
        break;
    case SyncStatus::finished:
        stopSyncAnimation();
        // A finished sync may have changed whether the server is ahead, so the blue dot's answer
        // is fetched again. An error keeps the previous answer.
        checkServerData();
        break;
    case SyncStatus::error:
        stopSyncAnimation();
        break;
    case SyncStatus::syncing:
        // Progress changes only the tally, which reaches the tooltip through rebuild.
        break;
    }
    rebuild();
}

void SyncHandleWidget::rebuild() {
    if (!isFormType()) {
        return;
    }
    const QString text = syncStatusText();
    if (accessibleName() != text) {
        setAccessibleName(text);
    }
    const QString progress = syncProgressText();
    // Running progress comes first. A conflict then leaves the tooltip empty even if a failure is
    // flagged too, since the label already names it; the failure text comes last.
    const QString reason = !progress.isEmpty()                 ? progress
                           : SyncUtil::flags().isExistsConflict ? QString()
                                                                : syncFailureText();
    if (toolTip() != reason) {
        setToolTip(reason);
        // A tip on screen follows the count.
        if (!reason.isEmpty() && QToolTip::isVisible() && underMouse()) {
            QToolTip::showText(QCursor::pos(), reason, this);
        }
    }
    if (_type == desktopType) {
        // Both paddings, icon, gap and the text rounded up: with a 20-pixel icon and a text of
        // 40.3 that is 12 + 20 + 4 + 41 = 77. It is measured with labelFont(), whose weight can
        // change with the state.
        const int width = kDesktopPadding * 2 + iconSize + kIconLabelGap +
                          int(std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(text)));
        setFixedSize(width, kDesktopHeight);
    }
    // Repainting shows through to the host (the editor's bar), so only a changed look repaints.
    const QString look = text + QString::number(syncIndicatorColor().rgba()) + (hasSyncAttention() ? QStringLiteral("!") : QString());
    if (look != _paintedLook) {
        _paintedLook = look;
        update();
    }
}

// ---- drawing ----------------------------------------------------------------------------

QFont SyncHandleWidget::labelFont() const {
    QFont f = font();
    f.setPixelSize(12);
    const bool attention = hasSyncAttention();
    f.setWeight(attention || _type == desktopType ? QFont::Medium : QFont::Normal);
    f.setUnderline(attention);
    return f;
}

// The editor form puts the icon at the top, centred, with the label below; the desktop form puts
// it at the left, with the label beside it.
QRectF SyncHandleWidget::iconRect() const {
    if (_type == editorType) {
        return QRectF((width() - iconSize) / 2.0, 4, iconSize, iconSize);
    }
    return QRectF(kDesktopPadding, (height() - iconSize) / 2.0, iconSize, iconSize);
}

// The fixed size is also the hint, so a layout gets the same numbers rebuild has set.
QSize SyncHandleWidget::sizeHint() const {
    return size();
}

void SyncHandleWidget::paintEvent(QPaintEvent*) {
    if (!isFormType()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isHovering()) {
        QPainterPath shape;
        if (_type == editorType) {
            // Same left edge and width as the label's box below, leaving 2 pixels free on each
            // side of the 58.
            shape.addRoundedRect(QRectF(2, 0, 54, height()), 5, 5);
            p.fillPath(shape, _editorHoverColor ? _editorHoverColor() : ThemeUtil::pageBgColor());
        } else {
            shape.addRoundedRect(QRectF(rect()), 2, 2);
            p.fillPath(shape, ThemeUtil::pageBgColor());
        }
    }

    const QRectF icon = iconRect();
    const bool dark = ThemeUtil::isDarkMode();
    // The save and restore limit the dark mode's lower opacity to the icon; dot and label are
    // drawn at full strength.
    p.save();
    p.setOpacity(dark ? 0.8 : 1.0);
    const double dpr = devicePixelRatioF();
    if (_animation) {
        // The frame is asked for in device pixels, so it stays sharp on scaled screens: 20 logical
        // pixels at a ratio of 1.5 give 30.
        const QSize px(int(std::ceil(icon.width() * dpr)), int(std::ceil(icon.height() * dpr)));
        p.drawImage(icon, _animation->frameAt(_frame, px));
    } else {
        p.drawImage(icon, SvgAssetWidget::render(kSyncStillIcon, icon.size(), ThemeUtil::titleColor(), dpr));
    }
    p.restore();

    if (Account::instance().isLogin()) {
        const QColor dot = syncIndicatorColor();
        if (dot.alpha() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(dot);
            // Four pixels wide and centred on the icon's top right corner, so half of it reaches
            // beyond the icon.
            p.drawEllipse(QRectF(icon.right() - 2, icon.top() - 2, 4, 4));
        }
    }

    const QString text = syncStatusText();
    const bool attention = hasSyncAttention();
    p.setFont(labelFont());
    p.setPen(attention ? ThemeUtil::errorColor() : ThemeUtil::titleColor());
    if (_type == editorType) {
        p.drawText(QRectF(2, icon.bottom() + 2, 54, height() - icon.bottom() - 2), Qt::AlignHCenter | Qt::AlignTop,
                   text);
    } else {
        const double x = icon.right() + kIconLabelGap;
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}
