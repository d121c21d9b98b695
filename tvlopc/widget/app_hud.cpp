/*
 * Draws the two HUD bubbles and the spinner used in the loading one. Both bubbles share the same
 * rounded background and white label style; the toast wraps its text and computes its own height,
 * while the loading bubble stacks a spinner over one line. The spinner's animation supplies an
 * angle, and each new value requests a repaint that reads it back.
 */
#include "widget/app_hud.h"

#include "widget/spoken_status.h"

#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
constexpr int hPad = 16;
constexpr int vPad = 10;

QLabel* whiteLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(14);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    // Wrapping is the default here; AppHudLoading turns it off again for its message.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void paintBubble(QWidget* w) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::hudBackgroundColor());
    p.drawRoundedRect(QRectF(w->rect()), 8, 8);
}
}  // namespace

AppHudToast::AppHudToast(const QString& message, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appHudToast"));
    _label = whiteLabel(message, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(hPad, vPad, hPad, vPad);
    layout->addWidget(_label);
    // A reader hears the toast as it shows.
    SpokenStatus::say(this, message);
}

QString AppHudToast::message() const { return _label->text(); }

// Asks for the width of the text on one line: a text 100 wide gives 100 + 2 + 32 = 134. The height
// is then the one for that width, so both agree.
QSize AppHudToast::sizeHint() const {
    const QFontMetrics fm(_label->font());
    const int textWidth = fm.horizontalAdvance(_label->text()) + 2;
    const int w = textWidth + 2 * hPad;
    return {w, heightForWidth(w)};
}

int AppHudToast::heightForWidth(int w) const {
    // The padding comes off before the label is asked and goes back on after. At w = 20 the text
    // width would be -12, so it is held at 1.
    return _label->heightForWidth(std::max(1, w - 2 * hPad)) + 2 * vPad;
}

void AppHudToast::paintEvent(QPaintEvent*) { paintBubble(this); }

HudSpinner::HudSpinner(QWidget* parent, HudSpinnerStyle style)
    : QWidget(parent), _style(std::move(style)), _rotation(new QVariantAnimation(this)) {
    _rotation->setStartValue(0.0);
    _rotation->setEndValue(360.0);
    _rotation->setDuration(1000);
    // A loop count of -1 repeats until stopped; one turn takes a second.
    _rotation->setLoopCount(-1);
    connect(_rotation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// Turning only while shown: a spinner left in a hidden panel would wake the window 60 times a
// second for nothing.
void HudSpinner::showEvent(QShowEvent*) {
    _rotation->start();
}

void HudSpinner::hideEvent(QHideEvent*) {
    _rotation->stop();
}

void HudSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = _style.stroke;
    // The pen is centred on the outline, so the circle is inset to keep the stroke inside the
    // widget. A side of 36 with stroke 3 leaves a circle 30 wide.
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    if (_style.track) {
        p.setPen(QPen(_style.track(), w));
        p.drawEllipse(r);
    }
    QPen arc(_style.arc ? _style.arc() : QColor(Qt::white), w);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
    // negative values turn clockwise. At 90 degrees start is -1440, which cancels the 1440 of the
    // top position and begins the arc at three o'clock.
    const int start = -qRound(_rotation->currentValue().toDouble() * 16);
    p.drawArc(r, 90 * 16 + start, -_style.sweepDegrees * 16);
}

AppHudLoading::AppHudLoading(const QString& message, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appHudLoading"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* spinner = new HudSpinner(this);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    _label = whiteLabel(message, this);
    _label->setObjectName(QLatin1String(HUDUtil::loadingMessageName));
    _label->setWordWrap(false);
    layout->addWidget(_label, 0, Qt::AlignHCenter);
}

QString AppHudLoading::message() const { return _label->text(); }

void AppHudLoading::paintEvent(QPaintEvent*) { paintBubble(this); }
