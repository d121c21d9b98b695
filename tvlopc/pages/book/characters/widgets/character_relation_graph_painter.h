#pragma once
// Draws one laid-out batch of the relation graph: routed lines with an open arrowhead at
// each end, label plates with a small direction mark, and a rounded box per character with
// its name; and describes one accessibility node per box and per placed label. The graph
// view sets the fields, paints into its pan-and-zoom viewport (scene coordinates) and asks
// shouldRepaint and shouldRebuildSemantics against the painter it used before.
#include "pages/book/characters/utils/character_relation_graph_layout.h"
#include "widget/painted_accessibility.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>

class QPainter;

// A tap callback compared by identity, as the painter's inputs are: copies of one callback
// are equal, two callbacks made separately are not, even around the same function. A view
// makes its callbacks once and hands the same ones to every painter it builds.
template <class Arg> class CharacterGraphCallback {
public:
    CharacterGraphCallback() = default;
    CharacterGraphCallback(std::function<void(Arg)> fn)
        : _fn(fn ? std::make_shared<const std::function<void(Arg)>>(std::move(fn)) : nullptr) {}

    explicit operator bool() const { return _fn != nullptr; }
    void operator()(const Arg& arg) const {
        if (_fn) {
            (*_fn)(arg);
        }
    }
    bool operator==(const CharacterGraphCallback& other) const { return _fn == other._fn; }

private:
    std::shared_ptr<const std::function<void(Arg)>> _fn;
};

class CharacterRelationGraphPainter {
public:
    CharacterRelationGraphLayoutRef layout = CharacterRelationGraphLayout::empty();
    // The page background: fills boxes and label plates.
    QColor nodeFillColor;
    // The title colour: names.
    QColor nameColor;
    // The muted text colour: lines, arrowheads, labels, and characters without a colour.
    QColor lineColor;
    QColor accentColor = QColor::fromRgba(0xFF0099FF);
    QString focusCharacterId;
    double textScale = 1;
    // A family id of the font list; "" = the default font.
    QString fontFamily;
    // False dims the whole drawing and disables the accessibility nodes.
    bool interactive = true;
    CharacterGraphCallback<QString> onCharacterTap;
    CharacterGraphCallback<RelationRef> onRelationTap;

    // Paints in scene coordinates: lines, then labels, then boxes.
    void paint(QPainter* painter, const QSizeF& size) const;
    // A different layout object, or any colour, the focus, the text settings or interactive.
    bool shouldRepaint(const CharacterRelationGraphPainter& old) const;
    // shouldRepaint, or a different tap callback.
    bool shouldRebuildSemantics(const CharacterRelationGraphPainter& old) const;
    // One node per box (node order), then per placed label (relation order, A to B first).
    QList<CharacterGraphSemanticsNode> semanticsBuilder(const QSizeF& size) const;

    // The character's highlightColor as hexadecimal after its first "#": more than 6 digits
    // are ARGB, fewer get full alpha; empty or not hexadecimal gives fallback.
    static QColor characterColor(const QString& highlightColor, const QColor& fallback);
};
