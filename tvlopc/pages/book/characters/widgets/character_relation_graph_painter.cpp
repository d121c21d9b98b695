/*
 * Turns one layout batch into strokes on a QPainter and into accessibility nodes. Positions,
 * routes and label places come from the layout, which both walks only read, along with the fields
 * the view has set. The comparison methods have to keep pace with the walks: a new input to paint
 * belongs in shouldRepaint, a new input to the nodes in shouldRebuildSemantics, or stale output
 * would remain.
 */
#include "pages/book/characters/widgets/character_relation_graph_painter.h"

#include "pages/book/characters/utils/character_color.h"

#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_relation_entity.h"
#include "utils/theme_util.h"

#include <QPainter>
#include <cmath>

namespace {

QColor graphAlpha(const QColor& color, double alpha) {
    return ThemeUtil::withAlpha(color.rgb(), alpha);
}

QPen graphLinePen(const QColor& lineColor, bool interactive) {
    QPen pen(graphAlpha(lineColor, interactive ? 0.68 : 0.32), 1.25);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

} // namespace

QColor CharacterRelationGraphPainter::characterColor(const QString& highlightColor, const QColor& fallback) {
    return CharacterColor::graphColor(highlightColor, fallback);
}

void CharacterRelationGraphPainter::paint(QPainter* painter, const QSizeF&) const {
    if (!layout) {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const QPen linePen = graphLinePen(lineColor, interactive);

    // Lines and arrowheads.
    painter->setPen(linePen);
    painter->setBrush(Qt::NoBrush);
    for (const CharacterGraphRelation& relation : layout->relations()) {
        // A relation is drawn as one line, from its first edge's points; each edge then adds an
        // arrowhead at its own last point. Relies on every relation having at least one edge.
        const QList<QPointF>& points = relation.edges.first().points;
        if (points.size() < 2) {
            continue;
        }
        painter->drawPolyline(points.constData(), int(points.size()));
        for (const CharacterGraphEdge& edge : relation.edges) {
            const QPointF p = edge.points.last();
            const QPointF d = p - edge.points[edge.points.size() - 2];
            const double length = std::hypot(d.x(), d.y());
            // A last segment this short gives no usable direction, and a length of 0 would divide
            // by zero below, so the arrowhead is left out.
            if (length < 1) {
                continue;
            }
            // u runs along the last segment and n across it. For a segment from (0, 0) to (10, 0),
            // u = (1, 0), base = (3, 0) and n = (0, 1), so two strokes run from the tip back to
            // (3, 3) and (3, -3).
            const QPointF u = d / length;
            const QPointF base = p - 7 * u;
            const QPointF n(-u.y(), u.x());
            painter->drawLine(p, base + 3 * n);
            painter->drawLine(p, base - 3 * n);
        }
    }

    // Labels.
    const QColor labelColor = interactive ? lineColor : graphAlpha(lineColor, 0.45);
    // A second pass, so that a plate covers the lines of every relation and not just those drawn
    // before it.
    for (const CharacterGraphRelation& relation : layout->relations()) {
        for (const CharacterGraphEdge& edge : relation.edges) {
            if (!edge.labelRect) {
                continue;
            }
            const QRectF box = *edge.labelRect;
            painter->setPen(linePen);
            // The leader line ends at the plate's centre; the plate drawn next hides the part
            // inside it.
            if (edge.labelAnchor) {
                painter->drawLine(*edge.labelAnchor, box.center());
            }
            painter->setPen(Qt::NoPen);
            painter->setBrush(nodeFillColor);
            painter->drawRoundedRect(box, 3, 3);
            painter->setBrush(Qt::NoBrush);
            // Of the 22 units held back, 4 pad the left side and 18 are for the direction mark,
            // which when horizontal spans right - 13 to right - 5.
            const auto text = characterGraphTextPainter(edge.label, textScale, fontFamily, box.width() - 22,
                                                        labelColor, true);
            text->paint(painter, QPointF(box.left() + 4, box.center().y() - text->height() / 2));
            // Without a direction the mark points right. The offsets assume a vector of length 1:
            // with d = (1, 0) the shaft reaches 4 to each side of c, and the head's strokes go
            // back to 1 left of c, 2.5 above and below.
            const QPointF d = edge.labelDirection.value_or(QPointF(1, 0));
            const QPointF c(box.right() - 9, box.center().y());
            const QPointF m(-d.y(), d.x());
            const QPointF tip = c + 4 * d;
            painter->setPen(linePen);
            painter->drawLine(c - 4 * d, tip);
            painter->drawLine(tip, (c - d) + 2.5 * m);
            painter->drawLine(tip, (c - d) - 2.5 * m);
        }
    }

    // Boxes.
    for (const CharacterGraphNodeRef& node : layout->nodes()) {
        const bool focused = node->id() == focusCharacterId;
        const QColor colour = characterColor(node->character->highlightColor, lineColor);
        const QRectF r = node->rect;
        painter->setPen(Qt::NoPen);
        // Two fills: the page colour first hides the lines that run under the box, then the faint
        // tint goes on top. The tint alone, at 0.035 or 0.1, would let them show.
        painter->setBrush(nodeFillColor);
        painter->drawRoundedRect(r, 8, 8);
        painter->setBrush(graphAlpha(colour, focused ? 0.1 : 0.035));
        painter->drawRoundedRect(r, 8, 8);
        const double borderAlpha = interactive ? (focused ? 0.9 : 0.58) : 0.28;
        QPen border(graphAlpha(focused ? accentColor : colour, borderAlpha), focused ? 1.8 : 1.0);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(border);
        painter->drawRoundedRect(r, 8, 8);
        const auto name =
            characterGraphTextPainter(characterGraphName(*node->character), textScale, fontFamily,
                                      r.width() - 28, interactive ? nameColor : graphAlpha(nameColor, 0.4));
        name->paint(painter,
                    QPointF(r.center().x() - name->width() / 2, r.center().y() - name->height() / 2));
    }
    painter->restore();
}

bool CharacterRelationGraphPainter::shouldRepaint(const CharacterRelationGraphPainter& old) const {
    return layout != old.layout || nodeFillColor != old.nodeFillColor || nameColor != old.nameColor ||
           lineColor != old.lineColor || accentColor != old.accentColor ||
           focusCharacterId != old.focusCharacterId || textScale != old.textScale ||
           fontFamily != old.fontFamily || interactive != old.interactive;
}

bool CharacterRelationGraphPainter::shouldRebuildSemantics(const CharacterRelationGraphPainter& old) const {
    return shouldRepaint(old) || !(onCharacterTap == old.onCharacterTap) ||
           !(onRelationTap == old.onRelationTap);
}

QList<CharacterGraphSemanticsNode> CharacterRelationGraphPainter::semanticsBuilder(const QSizeF&) const {
    QList<CharacterGraphSemanticsNode> out;
    if (!layout) {
        return out;
    }
    for (const CharacterGraphNodeRef& node : layout->nodes()) {
        CharacterGraphSemanticsNode s;
        const QString cid = node->id();
        s.rect = node->hitRect;
        s.key = QStringLiteral("character:") + cid;
        s.label = QStringLiteral("角色：") + characterGraphName(*node->character);
        s.enabled = interactive;
        s.selected = cid == focusCharacterId;
        if (interactive) {
            // Captures copies of the callback and the id, so the node does not depend on the
            // painter's lifetime. Without interaction onTap stays unset.
            s.onTap = [tap = onCharacterTap, cid] { tap(cid); };
        }
        out.append(s);
    }
    for (const CharacterGraphRelation& relation : layout->relations()) {
        for (int e = 0; e < relation.edges.size(); ++e) {
            const CharacterGraphEdge& edge = relation.edges[e];
            if (!edge.labelRect) {
                continue;
            }
            CharacterGraphSemanticsNode s;
            s.rect = *edge.labelRect;
            // e also counts the edges without a placed label, so a key keeps its number whichever
            // labels are placed: for relation 7 with only its second edge labelled, the key is
            // "relation:7:1".
            s.key = QStringLiteral("relation:") + CharacterGraphRecords::id(*relation.relation) +
                    QLatin1Char(':') + QString::number(e);
            s.label = characterGraphName(*edge.from->character) + QStringLiteral(" 对 ") +
                      characterGraphName(*edge.to->character) + QStringLiteral(" 的称谓：") + edge.label;
            s.enabled = interactive;
            if (interactive) {
                s.onTap = [tap = onRelationTap, r = relation.relation] { tap(r); };
            }
            out.append(s);
        }
    }
    return out;
}
