/*
 * Supplies the learning pages' colours, text labels, corner clipping and dialog surface.
 * Theme-dependent colours are worked out at the moment of the call and nothing is stored here, so
 * a caller that keeps a colour keeps the old theme's one. LearningDialogSurface paints through
 * paintDialogDecoration, handing it the rectangle that is left once the shadow's margin is taken
 * off.
 */
#include "pages/learning/widgets/learning_style.h"
#include "utils/string_util.h"

#include "utils/theme_util.h"
#include "widget/dialog_frame.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace {
QColor lsWithOpacity(QColor c, double opacity) {
    c.setAlphaF(opacity);
    return c;
}
} // namespace

QColor LearningStyle::hoverColor() {
    // The dark colour is translucent white, alpha qRound(10.2) = 10, so it tints what lies under
    // it; the light one is opaque and covers it.
    return ThemeUtil::isDarkMode() ? QColor(255, 255, 255, qRound(255 * 0.04)) : QColor::fromRgba(0xFFF8FAFC);
}

QColor LearningStyle::primaryActionHoverColor() {
    return lsWithOpacity(ThemeUtil::titleColor(), ThemeUtil::isDarkMode() ? 0.82 : 0.86);
}

QColor LearningStyle::borderColor() {
    return ThemeUtil::isDarkMode() ? ThemeUtil::containerSeparatorColor() : QColor::fromRgba(0xFFE8ECF2);
}

QColor LearningStyle::softBackgroundColor() {
    return QColor::fromRgba(ThemeUtil::isDarkMode() ? 0xFF22252B : 0xFFF7F8FA);
}

QColor LearningStyle::secondaryTextColor() {
    return QColor::fromRgba(ThemeUtil::isDarkMode() ? 0xFFA5ADBA : 0xFF626D7C);
}

QColor LearningStyle::mutedTextColor() {
    return QColor::fromRgba(ThemeUtil::isDarkMode() ? 0xFF8E97A5 : 0xFF8A93A3);
}

LearningDialogDecoration LearningStyle::dialogDecoration() {
    LearningDialogDecoration d;
    d.color = ThemeUtil::containerColor();
    d.shadowColor = QColor(0, 0, 0, qRound(255 * 0.18));
    return d;
}

void LearningStyle::paintDialogDecoration(QPainter& painter, const QRectF& rect) {
    const LearningDialogDecoration d = dialogDecoration();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shadow is painted first so that the fill covers the part under the card. It reaches
    // outside rect, so the caller must leave room there.
    paintCardShadow(painter, rect, d.radius, d.shadowColor, d.shadowBlur, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(d.color);
    painter.drawRoundedRect(rect, d.radius, d.radius);
    painter.restore();
}

LearningDialogSurface::LearningDialogSurface(QWidget* parent) : QWidget(parent) {
    setContentsMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin);
}

QRect LearningDialogSurface::cardRect() const {
    // With 24 off every side, a 448 by 348 surface holds a 400 by 300 card.
    return rect().marginsRemoved(QMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin));
}

void LearningDialogSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    LearningStyle::paintDialogDecoration(p, cardRect());
}

QLabel* LearningStyle::label(const QString& text, double px, const QColor& color, QFont::Weight weight, QWidget* parent) {
    // Labels show outside names and titles: a cluster too long to shape is shortened.
    auto* label = new QLabel(StringUtil::shortenedClusters(text), parent);
    QFont f = label->font();
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    label->setFont(f);
    QPalette pal = label->palette();
    // The colour is fixed in the palette here, so the label does not follow a later theme switch
    // by itself.
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

void LearningStyle::roundCorners(QWidget* widget, double radius) {
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(widget->size())), radius, radius);
    // The mask is a region of whole pixels cut for the present size, so it has to be set again
    // after a resize.
    widget->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}
