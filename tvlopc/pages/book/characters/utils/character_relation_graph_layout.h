#pragma once
// One laid-out batch of the relation graph: a box per character, a routed polyline per
// relation and direction that keeps clear of the other boxes, and a label plate per direction
// where one fits. Pure and immutable: build computes it on the view's thread from the batch
// of the projection; the view, the painter and remembered view states share it.
//
// Geometry is in logical pixels of the graph canvas, origin top left, y downwards.
#include "pages/book/characters/utils/character_graph_records.h"
#include "pages/book/characters/utils/character_graph_text.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

// One character box.
struct CharacterGraphNode {
    CharacterRef character;
    // Painted, and the obstacle lines are routed around.
    QRectF rect;
    // Taps, accessibility bounds and the label clearance; always equal to rect.
    QRectF hitRect;

    QString id() const;
};
using CharacterGraphNodeRef = std::shared_ptr<const CharacterGraphNode>;

// One direction of a relation.
struct CharacterGraphEdge {
    CharacterGraphNodeRef from;
    CharacterGraphNodeRef to;
    // From the border of from's box to the border of to's box; empty when no route exists
    // (then the edge has no label and is neither hit nor drawn).
    QList<QPointF> points;
    // The direction's label, trimmed; may be empty.
    QString label;
    // Set together when the label found a place: the plate, the unit direction of the path at
    // the label, and the point on the path the plate belongs to.
    std::optional<QRectF> labelRect;
    std::optional<QPointF> labelDirection;
    std::optional<QPointF> labelAnchor;
};

struct CharacterGraphRelation {
    RelationRef relation;
    // Exactly two: A to B (aToBLabel), then B to A (bToALabel, the first edge's points reversed).
    QList<CharacterGraphEdge> edges;
};

// What a point of the canvas hits: a character, a relation, or neither (never both).
struct CharacterGraphHit {
    std::optional<QString> characterId;
    RelationRef relation;
};

class CharacterRelationGraphLayout;
using CharacterRelationGraphLayoutRef = std::shared_ptr<const CharacterRelationGraphLayout>;

class CharacterRelationGraphLayout {
public:
    // Layout constants the view and the tests rely on.
    static constexpr double margin = 56;
    static constexpr double nodeTextMaxWidth = 166;
    static constexpr double labelTextMaxWidth = 132;

    // characters and relations: one batch. earlierRects: the node rectangles of the layout
    // shown before, by character id (empty for none); when one of them names a current
    // character, those boxes stay where they were and only new or displaced characters are
    // placed. measure sizes names and labels; empty = characterGraphTextMeasure(fontFamily,
    // textScale). A later character with a repeated id replaces the earlier; relations naming
    // unknown characters are left out. Never fails; no characters gives empty().
    static CharacterRelationGraphLayoutRef build(const CharacterRefList& characters,
                                                 const QString& fontFamily, const QSizeF& minimumSize,
                                                 const QHash<QString, QRectF>& earlierRects,
                                                 const RelationRefList& relations, double textScale,
                                                 const CharacterGraphMeasure& measure = {});
    // The shared empty layout: 1 x 1, no nodes, no relations, hubId "".
    static CharacterRelationGraphLayoutRef empty();
    // A layout over geometry computed elsewhere (remembered states, tests), taken as it is:
    // nodes in paint order, each with its character, edges referring to those nodes.
    static CharacterRelationGraphLayoutRef fromParts(const QSizeF& canvasSize,
                                                     const QList<CharacterGraphNodeRef>& nodes,
                                                     const QList<CharacterGraphRelation>& relations,
                                                     const QString& hubId);

    // The same geometry and labels over new records of the same ids. Every node id and
    // relation id of this layout must be in the new lists; the view calls it only when ids,
    // names, endpoints and labels are unchanged.
    CharacterRelationGraphLayoutRef refreshEntities(const CharacterRefList& characters,
                                                    const RelationRefList& relations) const;

    QSizeF canvasSize() const { return _canvasSize; }
    // In paint order; hit testing walks them backwards.
    const QList<CharacterGraphNodeRef>& nodes() const { return _nodes; }
    CharacterGraphNodeRef node(const QString& characterId) const;
    // In ascending relation id order.
    const QList<CharacterGraphRelation>& relations() const { return _relations; }
    // The character with the most distinct partners (ties: the smaller id); "" when empty.
    const QString& hubId() const { return _hubId; }
    // Everything drawn: node boxes, the first edge's points of every relation and every
    // placed label plate; (0, 0, 1, 1) for the empty layout.
    QRectF contentBounds() const;
    // The topmost character whose hitRect holds the point; else the topmost relation one of
    // whose label plates, grown by 3, holds it; else the relation whose line passes nearest,
    // strictly closer than tolerance (the later relation among equals); else nothing.
    CharacterGraphHit hitTest(const QPointF& point, double tolerance) const;

private:
    QSizeF _canvasSize{1, 1};
    QList<CharacterGraphNodeRef> _nodes;
    QHash<QString, int> _nodeIndex;
    QList<CharacterGraphRelation> _relations;
    QString _hubId;
};

// Distance from p to the segment a-b.
double characterGraphDistanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b);
// Whether the segment a-b passes through the inside of rect; touching the border, running
// along it or meeting a corner does not count.
bool characterGraphSegmentIntersectsRect(const QPointF& a, const QPointF& b, const QRectF& rect);
