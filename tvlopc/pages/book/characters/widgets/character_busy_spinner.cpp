/*
 * Draws a three-quarter ring that turns clockwise once a second, driven by an endless animation
 * whose value changes trigger repaints.
 */
#include "pages/book/characters/widgets/character_busy_spinner.h"

#include "utils/theme_util.h"

#include <QPainter>
#include <QVariantAnimation>

CharacterBusySpinner::CharacterBusySpinner(QWidget* parent) : QWidget(parent), _rotation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("characterBusySpinner"));
    setFixedSize(size, size);
    _rotation->setStartValue(0.0);
    _rotation->setEndValue(360.0);
    _rotation->setDuration(1000);
    _rotation->setLoopCount(-1);
    connect(_rotation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    _rotation->start();
}

void CharacterBusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QPen arc(ThemeUtil::mutedTextColor(), stroke);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // drawArc counts sixteenths of a degree, counterclockwise from three o'clock, so the negated
    // value turns clockwise: 0 starts the arc at the top, and 90 gives 1440 - 1440 = 0, the right.
    const int start = -qRound(_rotation->currentValue().toDouble() * 16);
    p.drawArc(r, 90 * 16 + start, -270 * 16);
}
