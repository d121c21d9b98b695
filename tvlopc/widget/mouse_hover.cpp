/*
 * Turns mouse and keyboard input into tap callbacks and paints the hover look with an icon on top.
 * A mouse press stores its window position and may start the long-press timer; the release then
 * decides whether a tap is reported, and passes on the stored position. press() and showMenu() run
 * the same callbacks without a mouse. Hover changes and a new icon ask for a repaint, and
 * paintEvent draws from the state they left.
 */
#include "widget/mouse_hover.h"

#include "platform/clock/clock.h"
#include "widget/svg_asset_widget.h"

#include <QMouseEvent>
#include <QPainter>

MouseHover::MouseHover(QWidget* parent) : PressableWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

void MouseHover::setOnTap(TapCallback cb) {
    _onTap = std::move(cb);
    // Either callback alone counts, so clearing one while the other is set still passes true.
    PressControl::updateFocusPolicy(this, _onTap || _onSecondaryTap);
}

void MouseHover::setOnSecondaryTap(TapCallback cb) {
    _onSecondaryTap = std::move(cb);
    PressControl::updateFocusPolicy(this, _onTap || _onSecondaryTap);
}

void MouseHover::press() {
    if (!_onTap) return;
    _lastPress = PressControl::centreInWindow(this);
    auto tap = _onTap; // the tap may replace it
    tap(this, _lastPress);
}

void MouseHover::showMenu() {
    if (!_onSecondaryTap) return;
    _lastPress = PressControl::centreInWindow(this);
    auto tap = _onSecondaryTap;
    tap(this, _lastPress);
}

MouseHover::~MouseHover() = default;

void MouseHover::setHovering(bool h) {
    if (_hovering == h) return;
    _hovering = h;
    update();
    Q_EMIT hoveringChanged(h);
}

void MouseHover::enterEvent(QEnterEvent*) { setHovering(true); }
void MouseHover::leaveEvent(QEvent*) { setHovering(false); }

void MouseHover::mousePressEvent(QMouseEvent* e) {
    const QPoint windowPos = mapTo(window(), e->position().toPoint());
    e->accept();
    if (e->button() == Qt::LeftButton) {
        _lastPress = windowPos;
        // Cleared here so that an earlier long press does not swallow the tap of this one.
        _longPressed = false;
        if (_onLongPress) {
            _longPressTimer = Clock::instance().singleShot(longPressMs, [this] {
                // Set before the callback so that the release that follows is no tap: held 600 ms,
                // the press passes the 500 ms limit and only _onLongPress runs; held 200 ms, it
                // taps.
                _longPressed = true;
                if (_onLongPress) _onLongPress();
            });
        }
    } else if (e->button() == Qt::RightButton) {
        _lastPress = windowPos;
    }
}

void MouseHover::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // Dropped ahead of the rectangle check, so a release outside gives the timer up too.
    _longPressTimer.reset();
    if (!rect().contains(e->position().toPoint())) return;
    if (e->button() == Qt::LeftButton) {
        if (!_longPressed && _onTap) _onTap(this, _lastPress);
    } else if (e->button() == Qt::RightButton) {
        if (_onSecondaryTap) _onSecondaryTap(this, _lastPress);
    }
}

void MouseHover::setIcon(const QString& assetPath, QSizeF size, std::function<QColor()> color) {
    _iconPath = assetPath;
    _iconSize = size;
    _iconColor = std::move(color);
    // paintEvent compares only colour and pixel ratio, so a new path or size is noticed through
    // the null picture.
    _iconPicture = QImage();
    update();
}

void MouseHover::refreshIcon() {
    if (_iconColor && _iconColor() != _iconPictureColor) update();
}

void MouseHover::paintEvent(QPaintEvent*) {
    if (!_painter && !_iconColor) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_painter) _painter(p, rect(), _hovering);
    if (!_iconColor) return;
    const QColor color = _iconColor();
    const double dpr = p.device()->devicePixelRatioF();
    if (_iconPicture.isNull() || color != _iconPictureColor || dpr != _iconPictureDpr) {
        _iconPicture = SvgAssetWidget::render(_iconPath, _iconSize, color, dpr);
        _iconPictureColor = color;
        _iconPictureDpr = dpr;
    }
    p.drawImage(QPointF((width() - _iconSize.width()) / 2.0, (height() - _iconSize.height()) / 2.0), _iconPicture);
}

PaintedControlButton::PaintedControlButton(const QString& name, std::function<void()> tap,
                                           std::function<bool()> active, QWidget* parent)
    : MouseHover(parent), _active(std::move(active)) {
    setAccessibleName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The wrapper is set even when tap is empty, so canPress() stays true for this button.
    setOnTap([tap = std::move(tap)](QWidget*, QPoint) {
        if (tap) tap();
    });
}
