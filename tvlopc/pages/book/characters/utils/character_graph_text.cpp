/*
 * Turns one line of text into a finished QTextLayout and keeps its size next to it. The
 * constructor does all the work: it picks the font, cuts the text, lays it out and stores width,
 * height and baseline offset, so painting only draws the stored layout. The measurer builds a
 * short-lived object through the same constructor and returns its two sizes, so a measured size
 * follows the same cutting and rounding as a painted line.
 */
#include "pages/book/characters/utils/character_graph_text.h"

#include "entity/character/book_character_entity.h"
#include "utils/theme_util.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

QString characterGraphName(const BookCharacterEntity& character) {
    const QString name = character.name.trimmed();
    return name.isEmpty() ? QStringLiteral("未命名角色") : name;
}

CharacterGraphText::CharacterGraphText(const QString& text, double textScale, const QString& fontFamily,
                                       double maxWidth, const QColor& color, bool label)
    : _layout(std::make_unique<QTextLayout>()), _color(color) {
    // A zero or negative scale counts as 1. A label at scale 1.25 gets size 13.75, hence a 14 px
    // font in a line box 16.5 high.
    const double size = (label ? 11.0 : 13.0) * (textScale > 0 ? textScale : 1.0);
    QFont font;
    font.setFamilies(ThemeUtil::fontFamilies(fontFamily));
    // Whole pixels: fonts come in pixel sizes; the line height keeps the exact size.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(label ? QFont::Normal : QFont::Medium);
    const QFontMetricsF metrics(font);
    maxWidth = std::max(0.0, maxWidth);
    const double natural = metrics.horizontalAdvance(text);
    const QString shown = natural > maxWidth ? metrics.elidedText(text, Qt::ElideRight, maxWidth) : text;

    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    _layout->setTextOption(option);
    _layout->setFont(font);
    _layout->setText(shown);
    _layout->beginLayout();
    QTextLine line = _layout->createLine();
    if (line.isValid()) {
        // Natural width plus one leaves the line room for the whole string; the text is
        // left-aligned, so spare width does not move the glyphs.
        line.setLineWidth(std::max(maxWidth, natural) + 1);
        line.setPosition(QPointF(0, 0));
    }
    _layout->endLayout();

    // A cut text reports the full maximum, not the advance of its shortened string: natural 150
    // with maximum 100 gives 100.
    _width = std::min(natural, maxWidth);
    _height = size * 1.2;
    // The glyphs sit centred in the taller line box.
    _baselineOffset = (_height - (metrics.ascent() + metrics.descent())) / 2;
}

CharacterGraphText::~CharacterGraphText() = default;

QString CharacterGraphText::shownText() const {
    return _layout->text();
}

// topLeft is the corner of the line box, not the baseline; save and restore keep the pen change
// from the caller's painter.
void CharacterGraphText::paint(QPainter* painter, const QPointF& topLeft) const {
    painter->save();
    painter->setPen(_color);
    _layout->draw(painter, topLeft + QPointF(0, _baselineOffset));
    painter->restore();
}

std::unique_ptr<CharacterGraphText> characterGraphTextPainter(const QString& text, double textScale,
                                                              const QString& fontFamily, double maxWidth,
                                                              const QColor& color, bool label) {
    return std::make_unique<CharacterGraphText>(text, textScale, fontFamily, maxWidth, color, label);
}

CharacterGraphMeasure characterGraphTextMeasure(const QString& fontFamily, double textScale) {
    // Family and scale are captured by value, so the measurer may outlive the arguments. Colour
    // has no effect on size, hence the empty QColor.
    return [fontFamily, textScale](const QString& text, double maxWidth, bool label) {
        const CharacterGraphText measured(text, textScale, fontFamily, maxWidth, QColor(), label);
        return QSizeF(measured.width(), measured.height());
    };
}
