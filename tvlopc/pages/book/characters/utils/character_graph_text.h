#pragma once
// The graph's one-line texts: character names in the boxes and relation labels on their
// plates. The layout sizes boxes and plates with the same texts the painter draws.
#include <QColor>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>

class BookCharacterEntity;
class QPainter;
class QPointF;
class QTextLayout;

// The name a box shows and an accessibility node announces: trimmed, or "未命名角色".
QString characterGraphName(const BookCharacterEntity& character);

// One laid-out line: left to right, cut with "…" at the maximum width, line height 1.2 of
// the font size; 13 px weight 500 for a name, 11 px weight 400 for a label, both times the
// text scale. fontFamily is a family id of the font list ("" = the default font); Chinese
// falls back to the CJK family.
class CharacterGraphText {
public:
    CharacterGraphText(const QString& text, double textScale, const QString& fontFamily, double maxWidth,
                       const QColor& color = QColor(), bool label = false);
    ~CharacterGraphText();
    CharacterGraphText(const CharacterGraphText&) = delete;
    CharacterGraphText& operator=(const CharacterGraphText&) = delete;

    // The laid-out width: the text's own width, at most the maximum width.
    double width() const { return _width; }
    double height() const { return _height; }
    // The text as shown, with "…" when it was cut.
    QString shownText() const;
    void paint(QPainter* painter, const QPointF& topLeft) const;

private:
    std::unique_ptr<QTextLayout> _layout;
    QColor _color;
    double _width = 0;
    double _height = 0;
    double _baselineOffset = 0;
};

// A released-at-scope-end text object, as the painter and the layout use it.
std::unique_ptr<CharacterGraphText> characterGraphTextPainter(const QString& text, double textScale,
                                                              const QString& fontFamily, double maxWidth,
                                                              const QColor& color = QColor(),
                                                              bool label = false);

// Measures one line (width and height) for the layout. The layout takes it as an argument so
// that geometry can be computed with a fixed-width measurer, independent of fonts.
using CharacterGraphMeasure = std::function<QSizeF(const QString& text, double maxWidth, bool label)>;
// The measurer of characterGraphTextPainter for a font family and text scale.
CharacterGraphMeasure characterGraphTextMeasure(const QString& fontFamily, double textScale);
