/*
 * Shows how a sync is going in a small pill laid over its parent. Each sync event goes through
 * handleSyncStateUpdate, which feeds the tally, sets the state fields and ends in rebuild. From
 * those fields rebuild derives the two child widgets, the spinner, the tool tip and the accessible
 * name, then hands the wanted visibility to animateTo. _visible is what the pill should be,
 * _shownOnScreen the state animateTo last headed for; the widget itself is hidden only when the
 * fade out has ended. The hide timer clears _visible and takes the same rebuild path.
 */
#include "pages/bookshelf/widgets/sync_progress_floating_widget.h"

#include "event/events.h"
#include "platform/clock/clock.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <cmath>
#include <algorithm>

namespace {
constexpr int kPillPadLeft = 16;
constexpr int kPillPadRight = 14;
constexpr int kPillActionSize = 26;
constexpr int kPillTextGap = 10;

// The round red "重试" of a failure the engine may retry.
class SyncPillRetryButton : public QAbstractButton {
public:
    explicit SyncPillRetryButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("syncRetryButton"));
        setText(QStringLiteral("重试"));
        setAccessibleName(QStringLiteral("重试云同步"));
        setCursor(Qt::PointingHandCursor);
        // 34 wide: the 8 beyond kPillActionSize is the same 8 that textWidth() gives up for a
        // failure with a retry, so change both together.
        setFixedSize(kPillActionSize + 8, kPillActionSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(shape, ThemeUtil::errorColor());
        QFont f = font();
        f.setPixelSize(11);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The red outlined "!" of a failure without a retry.
class SyncPillErrorMark : public QWidget {
public:
    explicit SyncPillErrorMark(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("syncErrorMark"));
        setAccessibleName(QStringLiteral("云同步失败"));
        setFixedSize(kPillActionSize, kPillActionSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ThemeUtil::errorColor(), 1.5));
        // The inset leaves a circle of 20 in the box of 26, which falls exactly where paintEvent
        // draws the progress ring.
        p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("!"));
    }
};

// Shared by shownDetail() and paintEvent, so the text is cut with the metrics of the font it is
// drawn in.
QFont pillDetailFont(QFont font) {
    font.setPixelSize(12);
    return font;
}
} // namespace

// _fade takes _opacity as its target, so _opacity has to stay declared before it in the class.
SyncProgressFloatingWidget::SyncProgressFloatingWidget(QWidget* parent)
    : QWidget(parent), _opacity(new QGraphicsOpacityEffect(this)), _fade(new QPropertyAnimation(_opacity, "opacity", this)),
      _slide(new QPropertyAnimation(this, "slideShift", this)), _spinner(new QVariantAnimation(this)),
      _retryButton(new SyncPillRetryButton(this)), _errorMark(new SyncPillErrorMark(this)) {
    setObjectName(QStringLiteral("SyncProgressFloatingWidget"));
    setFixedSize(pillWidth, pillHeight);
    _opacity->setOpacity(0);
    setGraphicsEffect(_opacity);
    _fade->setDuration(fadeMs);
    _slide->setDuration(slideMs);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(_fade, &QPropertyAnimation::finished, this, [this] {
        // A fade in ends here too, so only a pill that is still unwanted gets hidden.
        if (!_visible) {
            QWidget::hide(); // hidden: no pointer, no accessibility
            _spinner->stop();
        }
    });
    _spinner->setStartValue(0.0);
    _spinner->setEndValue(360.0);
    _spinner->setDuration(1000);
    _spinner->setLoopCount(-1);
    connect(_spinner, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _spin = v.toDouble();
        update();
    });
    const int actionX = pillWidth - kPillPadRight;
    _retryButton->move(actionX - _retryButton->width(), (pillHeight - _retryButton->height()) / 2);
    _errorMark->move(actionX - _errorMark->width(), (pillHeight - _errorMark->height()) / 2);
    _retryButton->hide();
    _errorMark->hide();
    connect(_retryButton, &QAbstractButton::clicked, this, [this] { retry(); });
    // An explicit hide, so that showing the parent later does not bring up the pill with it.
    QWidget::hide();
    if (parent) {
        parent->installEventFilter(this);
    }
    place();

    QPointer<SyncProgressFloatingWidget> self = this;
    // The handler holds a QPointer instead of a bare this, so an event delivered after the widget
    // is gone does nothing.
    _subscription = eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self) {
            self->handleSyncStateUpdate(e);
        }
    });
}

SyncProgressFloatingWidget::~SyncProgressFloatingWidget() {
    cancelHide();
    _subscription.cancel();
}

// Empty for a failure or an unknown total, which also keeps the division away from zero. 219 of
// 1530 gives about 0.14.
std::optional<double> SyncProgressFloatingWidget::progressValue() const {
    if (_isError || _total <= 0) {
        return std::nullopt;
    }
    return std::clamp(double(_current) / _total, 0.0, 1.0);
}

bool SyncProgressFloatingWidget::isHideScheduled() const {
    return _hideTimer && _hideTimer->isActive();
}

QAbstractButton* SyncProgressFloatingWidget::retryButton() const {
    // isHidden() reads the child's own flag, so the answer does not depend on whether the pill or
    // its parent is on screen.
    return _retryButton->isHidden() ? nullptr : _retryButton;
}

QWidget* SyncProgressFloatingWidget::errorMark() const {
    return _errorMark->isHidden() ? nullptr : _errorMark;
}

// Without a retry: 220 - 14 - 26 - 10 puts the right edge at 170, and 154 remain after the left
// padding. With the wider retry button it is 146.
double SyncProgressFloatingWidget::textWidth() const {
    const double textRight =
        pillWidth - kPillPadRight - kPillActionSize - kPillTextGap - (_isError && _canRetry ? 8 : 0);
    return textRight - kPillPadLeft;
}

QString SyncProgressFloatingWidget::shownDetail() const {
    return QFontMetricsF(pillDetailFont(font())).elidedText(_detail, Qt::ElideRight, textWidth());
}

void SyncProgressFloatingWidget::handleSyncStateUpdate(const SyncStateUpdateEvent& event) {
    // The tally goes first, because the cases below read its counts, stage and text.
    _tally.follow(event);
    _current = _tally.current();
    _total = _tally.total();
    switch (event.status) {
    case SyncStatus::started:
        cancelHide();
        // A start without any count stays hidden until a syncing event brings data.
        _visible = _total > 0 || _current > 0;
        _isError = false;
        _canRetry = false;
        _title = _tally.stage();
        _detail = _tally.progressText();
        break;
    case SyncStatus::syncing:
        cancelHide();
        _visible = true;
        _isError = false;
        _canRetry = false;
        _title = _tally.stage();
        _detail = _tally.progressText();
        break;
    case SyncStatus::finished:
        _isError = false;
        _canRetry = false;
        // A run that counted nothing ends without a pill and needs no hide timer.
        _visible = _total > 0 || _current > 0;
        _title = QStringLiteral("云同步完成");
        _detail = _tally.progressText();
        if (_visible) {
            scheduleHide(finishedHideMs);
        }
        break;
    case SyncStatus::error:
        // An authentication failure takes the pill down instead of showing an error; title and
        // detail keep their last text.
        if (event.errorKind == SyncErrorKind::authentication) {
            cancelHide();
            _visible = false;
            _isError = false;
            _canRetry = false;
            break;
        }
        _visible = true;
        _isError = true;
        _canRetry = event.canRetry;
        _title = QStringLiteral("云同步失败");
        _detail = event.message.isEmpty() ? QStringLiteral("云同步未完成，请稍后重试") : event.message;
        if (event.requiresInteraction) {
            CustomAlertDialog alert;
            alert.title = QStringLiteral("云同步提示");
            alert.content = _detail;
            alert.confirmText = QStringLiteral("确定");
            alert.singleButton = true;
            alert.dismissible = false;
            alert.show();
        }
        scheduleHide(errorHideMs);
        break;
    }
    rebuild();
}

void SyncProgressFloatingWidget::scheduleHide(qint64 ms) {
    // At most one hide timer exists: a new one replaces the old and its remaining time.
    cancelHide();
    QPointer<SyncProgressFloatingWidget> self = this;
    _hideTimer = Clock::instance().singleShot(ms, [self] {
        if (self) {
            // Only _visible changes, so the title, the detail and any error look stay in place
            // while the pill fades out.
            self->_visible = false;
            self->rebuild();
        }
    });
}

void SyncProgressFloatingWidget::cancelHide() {
    if (_hideTimer) {
        _hideTimer->cancel();
        _hideTimer.reset();
    }
}

void SyncProgressFloatingWidget::retry() {
    if (!_canRetry || SyncUtil::flags().isSyncing) {
        return;
    }
    // The failure stays up until the next event of the engine replaces it; the old timer would
    // otherwise hide it in between.
    cancelHide();
    ErrorZone::spawn(SyncUtil::instance().doSync(SyncTriggerSource::retry));
}

void SyncProgressFloatingWidget::rebuild() {
    _retryButton->setVisible(_isError && _canRetry);
    _errorMark->setVisible(_isError && !_canRetry);
    // The spinner runs for a visible pill without a value, and its steps are what trigger the
    // repaints of the turning arc.
    const bool spinning = _visible && !progressValue();
    if (spinning && _spinner->state() != QAbstractAnimation::Running) {
        _spinner->start();
    } else if (!spinning) {
        _spinner->stop();
    }
    // The detail keeps one line under the title; a cut one is whole in the tool tip.
    const QString tip = shownDetail() == _detail ? QString() : _detail;
    if (toolTip() != tip) {
        setToolTip(tip);
    }
    const QString name = _title + QStringLiteral("，") + _detail;
    if (accessibleName() != name) {
        setAccessibleName(name);
        if (_visible && isVisible()) {
            // The live region: screen readers hear the new text.
            QAccessibleEvent changed(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&changed);
        }
    }
    // Takes effect as soon as hiding is wanted, so during the fade out clicks already reach the
    // page below, and the retry button gets none.
    setAttribute(Qt::WA_TransparentForMouseEvents, !_visible);
    animateTo(_visible);
    update();
}

void SyncProgressFloatingWidget::animateTo(bool shown) {
    // Progress events call this again and again; without the check each would restart both
    // animations.
    if (shown == _shownOnScreen) {
        return;
    }
    _shownOnScreen = shown;
    if (shown) {
        QWidget::show();
        raise();
    }
    _fade->stop();
    // Both animations start from the present values, so a pill called back halfway through its
    // fade out turns round without a jump.
    _fade->setStartValue(_opacity->opacity());
    _fade->setEndValue(shown ? 1.0 : 0.0);
    _fade->start();
    _slide->stop();
    _slide->setStartValue(_slideShift);
    _slide->setEndValue(shown ? 0.0 : slideFrom);
    _slide->start();
}

void SyncProgressFloatingWidget::setSlideShift(qreal shift) {
    _slideShift = shift;
    place();
}

void SyncProgressFloatingWidget::place() {
    if (QWidget* p = parentWidget()) {
        // Centred across the parent. At the starting shift of 0.16 the top is 44 - 10 = 34, and it
        // slides down to 44 as the shift reaches 0.
        move((p->width() - width()) / 2, topOffset - int(std::lround(_slideShift * height())));
    }
}

bool SyncProgressFloatingWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible()) {
        raise(); // stays above pages added later
    }
    return QWidget::eventFilter(watched, event);
}

void SyncProgressFloatingWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One pixel in from the edge, so the outline is not clipped by the widget's bounds.
    const QRectF pill = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(pill, 14, 14);
    p.fillPath(shape, ThemeUtil::containerColor());
    p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
    p.drawPath(shape);

    const double width = textWidth();
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::Medium);
    const double detailLine = 16;
    // Title 18, gap 2 and detail 16 make 36, centred in 64: the title starts at 14 and the detail
    // at 34.
    const double blockHeight = 18 + 2 + detailLine;
    double y = (height() - blockHeight) / 2;
    p.setFont(titleFont);
    p.setPen(ThemeUtil::titleColor());
    p.drawText(QRectF(kPillPadLeft, y, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(titleFont).elidedText(_title, Qt::ElideRight, width));
    y += 20;
    p.setFont(pillDetailFont(font()));
    p.setPen(_isError ? ThemeUtil::errorColor() : ThemeUtil::placeholderColor());
    p.drawText(QRectF(kPillPadLeft, y, width, detailLine), Qt::AlignLeft | Qt::AlignVCenter, shownDetail());

    if (_isError) {
        return; // the retry button or the "!" mark stands there
    }
    const double ringSize = 20;
    // Centred in the action box: the left edge is 220 - 14 - 23 = 183, the top 22.
    const QRectF ring(pillWidth - kPillPadRight - (kPillActionSize + ringSize) / 2, (height() - ringSize) / 2, ringSize,
                      ringSize);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 2.5));
    p.drawEllipse(ring);
    QPen arc(ThemeUtil::accentColor(), 2.5);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    if (const auto value = progressValue()) {
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. So 90 *
        // 16 is the top and a negative span runs clockwise: a value of 0.25 spans -1440, a quarter
        // turn.
        p.drawArc(ring, 90 * 16, -int(std::lround(*value * 360 * 16)));
    } else {
        // A fixed quarter arc whose start moves clockwise as _spin grows from 0 to 360.
        p.drawArc(ring, int(std::lround((90 - _spin) * 16)), -90 * 16);
    }
}
