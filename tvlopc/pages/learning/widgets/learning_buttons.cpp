/*
 * Implements buttons that react to whether they have an action and whether they are busy, the
 * turning ring shown while busy, and a dialog top bar that uses one of them to close. Setters
 * store the new state and then call refreshState(), which updates the cursor, lets the subclass
 * adjust its children through stateChanged() and requests a repaint. The painters and the tap
 * handler ask for the state when they run, so they need no renewal after a change. Subclasses must
 * create the children that stateChanged() touches before their constructor calls refreshState().
 */
#include "pages/learning/widgets/learning_buttons.h"

#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/motion_preferences.h"
#include "utils/theme_util.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

namespace {
// Replaces the colour's alpha and does not multiply it with the one it had.
QColor lbOpacity(QColor c, double opacity) {
    c.setAlphaF(opacity);
    return c;
}

QFont lbFont(const QWidget* w, double px, QFont::Weight weight) {
    QFont f = w->font();
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    return f;
}
} // namespace

// The colour is a function called on every paint, so the ring takes a new theme colour at its next
// repaint. Mouse events pass through to the button below.
LearningSpinner::LearningSpinner(int size, double stroke, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), _size(size), _stroke(stroke), _color(std::move(color)) {
    setMinimumSize(size, size);
    setAccessibleName(QStringLiteral("加载中"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LearningSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The square is centred and inset by a full stroke on each side. Size 16 with stroke 2 gives a
    // 12 px square, and since the pen reaches 1 px beyond it, the ring stays within the 16 px.
    const QRectF box(width() / 2.0 - _size / 2.0 + _stroke, height() / 2.0 - _size / 2.0 + _stroke,
                     _size - 2 * _stroke, _size - 2 * _stroke);
    p.setPen(QPen(_color(), _stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes a
    // growing angle turn clockwise: 90 degrees become -1440. The arc spans 270 degrees and leaves
    // a quarter open, which makes the turning visible.
    p.drawArc(box, int(-_angle * 16), 270 * 16);
}

// The animation lives from show to hide. With animations disabled none is created, and the arc is
// painted at the angle it has.
void LearningSpinner::showEvent(QShowEvent*) {
    if (_animation || MotionPreferences::animationsDisabled()) {
        return;
    }
    _animation = new QVariantAnimation(this);
    _animation->setStartValue(0.0);
    _animation->setEndValue(360.0);
    _animation->setDuration(900);
    // Repeats until the animation is deleted. 0 and 360 degrees look the same, so the restart of a
    // turn is not seen.
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _angle = v.toDouble();
        update();
    });
    _animation->start();
}

// Deleting the animation stops the repaints of a hidden ring, and the null pointer lets the next
// showEvent() create a new one.
void LearningSpinner::hideEvent(QHideEvent*) {
    delete _animation;
    _animation = nullptr;
}

// The tap handler is installed once and looks up the action at the time of the tap, so setAction()
// and setBusy() work without installing it again. refreshState() is left to the subclass
// constructors, because a virtual call from here would not reach their stateChanged().
LearningButton::LearningButton(std::function<void()> action, QWidget* parent)
    : MouseHover(parent), _action(std::move(action)) {
    setOnTap([this](QWidget*, QPoint) {
        if (isUsable()) {
            std::function<void()> run = _action; // the action may replace or delete this button
            run();
        }
    });
}

// An empty function makes the button unusable, and a later one with a target makes it usable again
// unless it is busy.
void LearningButton::setAction(std::function<void()> action) {
    _action = std::move(action);
    refreshState();
}

void LearningButton::setBusy(bool busy) {
    if (_busy == busy) {
        return;
    }
    _busy = busy;
    refreshState();
}

// Must run after any change of _action or _busy, since the cursor and whatever stateChanged() sets
// up are not derived again at paint time.
void LearningButton::refreshState() {
    setCursor(isUsable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setEnabled(true); // taps are filtered by isUsable; a disabled widget would lose hover
    stateChanged();
    update();
}

LearningPrimaryButton::LearningPrimaryButton(const QString& label, std::function<void()> action, bool busy,
                                             QWidget* parent)
    : LearningButton(std::move(action), parent), _label(label) {
    setAccessibleName(label);
    setFixedHeight(34);
    _spinner = new LearningSpinner(16, 2, [] { return ThemeUtil::containerColor(); }, this);
    _spinner->setFixedSize(16, 16);
    // Assigned directly because refreshState() below applies it in any case; setBusy(false) would
    // return early, as false is already the initial value.
    _busy = busy;
    setPainter([this](QPainter& p, const QRect& r, bool) {
        p.setPen(Qt::NoPen);
        p.setBrush(currentBackground());
        p.drawRoundedRect(QRectF(r), 6, 6);
        // The label is left out while busy, because the spinner sits in the same place at the
        // centre.
        if (_busy) {
            return;
        }
        p.setPen(ThemeUtil::containerColor());
        p.setFont(lbFont(this, 13, QFont::Medium));
        p.drawText(r, Qt::AlignCenter, _label);
    });
    refreshState();
}

// Being unusable is checked before hovering, so a busy button stays faded under the pointer.
QColor LearningPrimaryButton::currentBackground() const {
    if (!isUsable()) {
        return lbOpacity(ThemeUtil::titleColor(), 0.45);
    }
    return isHovering() ? LearningStyle::primaryActionHoverColor() : ThemeUtil::titleColor();
}

// Text width plus 16 px on each side, measured with the font the painter uses: a label 52 px wide
// gives 84.
QSize LearningPrimaryButton::sizeHint() const {
    const QFontMetrics m(lbFont(this, 13, QFont::Medium));
    return {m.horizontalAdvance(_label) + 32, 34};
}

// Also runs on every resize, as the centre depends on the button's size. In a button of 100 by 34
// the 16 px spinner goes to x 42 and y 9.
void LearningPrimaryButton::stateChanged() {
    _spinner->setVisible(_busy);
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}

LearningPlainButton::LearningPlainButton(const QString& label, std::function<void()> action, QWidget* parent)
    : LearningButton(std::move(action), parent), _label(label) {
    setAccessibleName(label);
    setFixedHeight(34);
    setPainter([this](QPainter& p, const QRect& r, bool) {
        p.setPen(QPen(LearningStyle::borderColor(), 1));
        p.setBrush(currentBackground());
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setPen(currentLabelColor());
        p.setFont(lbFont(this, 13, QFont::Medium));
        p.drawText(r, Qt::AlignCenter, _label);
    });
    refreshState();
}

QColor LearningPlainButton::currentBackground() const {
    return isUsable() && isHovering() ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor();
}

QColor LearningPlainButton::currentLabelColor() const {
    return isUsable() ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor();
}

// Leaves 14 px on each side of the label.
QSize LearningPlainButton::sizeHint() const {
    const QFontMetrics m(lbFont(this, 13, QFont::Medium));
    return {m.horizontalAdvance(_label) + 28, 34};
}

LearningIconButton::LearningIconButton(const QString& iconAsset, const QString& label, std::function<void()> action,
                                       bool busy, QWidget* parent)
    : LearningButton(std::move(action), parent), _icon(iconAsset) {
    setAccessibleName(label);
    setFixedContentSize(QSize(34, 34));
    _spinner = new LearningSpinner(14, 1.7, [] { return ThemeUtil::titleColor(); }, this);
    _spinner->setFixedSize(14, 14);
    // (34 - 14) / 2 = 10 centres the spinner. The button's size is fixed, so the position is set
    // only once.
    _spinner->move(10, 10);
    _busy = busy;
    setPainter([this](QPainter& p, const QRect& r, bool) {
        p.setPen(Qt::NoPen);
        p.setBrush(currentBackground());
        p.drawRoundedRect(QRectF(r), 6, 6);
    });
    refreshState();
}

void LearningIconButton::setIconAsset(const QString& icon) {
    _icon = icon;
    refreshState();
}

QColor LearningIconButton::currentBackground() const {
    return isUsable() && isHovering() ? LearningStyle::hoverColor() : QColor(Qt::transparent);
}

// While busy the icon is cleared so that it does not show behind the spinner. The usable flag is
// captured as a value, so the icon has to be set again on every state change, whereas the theme
// colour is looked up at each call.
void LearningIconButton::stateChanged() {
    _spinner->setVisible(_busy);
    if (_busy) {
        setIcon(QString(), {}, {});
        return;
    }
    const bool usable = isUsable();
    setIcon(_icon, QSizeF(18, 18), [usable] { return usable ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor(); });
}

LearningDialogTopBar::LearningDialogTopBar(const QString& title, const QString& dialogTag, const QString& leadingIcon,
                                           const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("learningDialogTopBar"));
    setFixedHeight(54);
    auto* row = new QHBoxLayout(this);
    // The 1 px at the bottom keeps the content off the separator painted there.
    row->setContentsMargins(18, 0, 12, 1);
    row->setSpacing(8);
    row->addWidget(new SvgAssetWidget(leadingIcon, 20, QColor::fromRgba(0xFF0099FF), this));
    auto* label = new OverflowTooltipText(title, this);
    label->setObjectName(QStringLiteral("learningDialogTitle"));
    label->setFont(lbFont(this, 17, QFont::DemiBold));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ThemeUtil::titleColor());
    label->setPalette(pal);
    row->addWidget(label, 1);
    // Adding the actions to the layout makes them children of this bar, which then deletes them
    // with itself. They appear in list order between the title and the close button.
    for (QWidget* action : actions) {
        row->addWidget(action);
    }
    // The tag is copied into the callback, which therefore does not depend on the constructor's
    // argument.
    _close = new LearningIconButton(QStringLiteral("assets/svgs/close.svg"), QStringLiteral("关闭"),
                                    [dialogTag] { OverlayManager::instance().close(dialogTag); }, false, this);
    row->addWidget(_close);
}

void LearningDialogTopBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
}
