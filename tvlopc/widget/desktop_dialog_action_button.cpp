/*
 * Draws and runs a flat rounded button whose state hangs on one callback: without it the button is
 * dimmed and ignores clicks. Hover changes and setOnPressed() go through animateOpacity(), which
 * fades _opacity towards targetOpacity(), and paintEvent() uses whatever _opacity holds at that
 * moment.
 */
#include "widget/desktop_dialog_action_button.h"

#include "utils/theme_util.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

DesktopDialogActionButton::DesktopDialogActionButton(const QString& label, std::function<void()> onPressed,
                                                     DesktopDialogActionStyle style, QWidget* parent)
    : PressableWidget(parent), _label(label), _style(style), _animation(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_Hover);
    setAccessibleName(label);
    if (style == DesktopDialogActionStyle::primary) setProperty("defaultAction", true);
    setMinimumSize(76, 30);
    setFixedHeight(30);
    _animation->setDuration(150);
    // Connected before setOnPressed() below, since that call starts a fade whose values have to
    // reach _opacity.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _opacity = v.toDouble();
        update();
    });
    setOnPressed(std::move(onPressed));
    _opacity = targetOpacity();
}

void DesktopDialogActionButton::setOnPressed(std::function<void()> onPressed) {
    _onPressed = std::move(onPressed);
    setCursor(_onPressed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    PressControl::updateFocusPolicy(this, static_cast<bool>(_onPressed));
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        // The event names the state bits that changed, not their new values, so disabled is set
        // here even when the button has just been enabled.
        changed.disabled = true;
        QAccessibleStateChangeEvent ev(this, changed);
        QAccessible::updateAccessibility(&ev);
    }
    animateOpacity();
}

void DesktopDialogActionButton::setLabel(const QString& label) {
    _label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

double DesktopDialogActionButton::targetOpacity() const {
    // A missing callback wins over hovering: a hovered button without one stays at 0.45.
    if (!_onPressed) return 0.45;
    return _hovering ? 0.84 : 1.0;
}

QColor DesktopDialogActionButton::background() const {
    switch (_style) {
    case DesktopDialogActionStyle::primary: return ThemeUtil::titleColor();
    case DesktopDialogActionStyle::secondary: return ThemeUtil::subtitleColor();
    case DesktopDialogActionStyle::destructive: return ThemeUtil::errorColor();
    }
    return ThemeUtil::titleColor();
}

QSize DesktopDialogActionButton::sizeHint() const {
    QFont f = font();
    f.setPixelSize(12);
    // 32 is the 16 pixel margin paintEvent() keeps on each side. A label 60 pixels wide asks for
    // 92; one of 40 gives 72 and is raised to 76.
    return {std::max(76, QFontMetrics(f).horizontalAdvance(_label) + 32), 30};
}

void DesktopDialogActionButton::animateOpacity() {
    _animation->stop();
    // Starting from the current value keeps an interrupted fade from jumping: leaving at 0.9 runs
    // from 0.9 back to 1.
    _animation->setStartValue(_opacity);
    _animation->setEndValue(targetOpacity());
    _animation->start();
}

void DesktopDialogActionButton::enterEvent(QEnterEvent*) {
    _hovering = true;
    animateOpacity();
}

void DesktopDialogActionButton::leaveEvent(QEvent*) {
    _hovering = false;
    animateOpacity();
}

void DesktopDialogActionButton::press() {
    if (!_onPressed) return;
    // The copy stays alive if the callback replaces _onPressed or destroys the button while it
    // runs.
    auto action = _onPressed;
    action();
}

// Accepting the press makes this widget the mouse grabber, so the release arrives here even when
// the pointer has left; the rect() test there then drops the click.
void DesktopDialogActionButton::mousePressEvent(QMouseEvent* e) { e->accept(); }

void DesktopDialogActionButton::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() == Qt::LeftButton && _onPressed && rect().contains(e->position().toPoint())) {
        auto action = _onPressed;
        action();
    }
}

void DesktopDialogActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(_opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(background());
    p.drawRoundedRect(QRectF(rect()), 5, 5);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(ThemeUtil::containerColor());
    const QRect box = rect().adjusted(16, 0, -16, 0);
    p.drawText(box, Qt::AlignCenter, QFontMetrics(f).elidedText(_label, Qt::ElideRight, box.width()));
}
