/*
 * Computes where character boxes, relation lines and label plates go, and answers lookups and hit
 * tests on the result. build cleans and sorts the records, ranks characters by number of partners,
 * and sizes their boxes. It then either keeps boxes from an earlier layout and fits the rest
 * around them, or lays out each connected component by simulated forces and packs the components
 * in rows. Routes need final boxes and canvas size, and labels need all routes, so the steps must
 * stay in that order. Ids are sorted early so that hash order does not decide the picture.
 */
#include "pages/book/characters/utils/character_relation_graph_layout.h"

#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_relation_entity.h"
#include "pages/book/characters/utils/character_graph_router.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <vector>

using CharacterGraphRecords::id;

// A node without a character yields an empty id instead of dereferencing null.
QString CharacterGraphNode::id() const {
    return character ? CharacterGraphRecords::id(*character) : QString();
}

namespace {

// Padding is the total for both sides, so 28 leaves 14 to the left and 14 to the right of the
// text.
constexpr double layNodePadWidth = 28;
constexpr double layNodePadHeight = 20;
constexpr double layMinNodeWidth = 72;
constexpr double layMinNodeHeight = 42;
constexpr double laySeedRadius = 140;
constexpr int layIterations = 90;
constexpr double laySpringLength = 190;
constexpr double laySpringStiffness = 0.025;
constexpr double layRepulsion = 6500;
constexpr double layCentring = 0.004;
constexpr double layMaxStep = 18;
// Must stay at or above twice layReuseClearance. With 76 against 60, boxes in neighbouring cells
// pass layConflicts, so a fresh layout can be kept whole on the next build.
constexpr double layCellGap = 76;
constexpr double layComponentGap = 100;
constexpr double layMinRowWidth = 420;
constexpr double layReuseClearance = 30;
// A hair under the margin of 56, because a box placed at 56 and rebuilt from its centre may come
// back as 55.99999999 through rounding and must still pass.
constexpr double layMarginTest = 55.999999;

QRectF layCentredRect(const QPointF& centre, const QSizeF& size) {
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

// QRectF::united ignores null rectangles, while this counts them, which contentBounds relies on
// when it adds single points as zero-sized rectangles.
QRectF layUnite(const QRectF& a, const QRectF& b) {
    return QRectF(QPointF(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                  QPointF(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
}

// The union of a non-empty sequence of rectangles (each expanded to include the next).
template <class It, class Get> QRectF layBounds(It begin, It end, Get get) {
    // Reads the first element unchecked, so callers test for an empty sequence beforehand.
    QRectF out = get(*begin);
    for (It it = std::next(begin); it != end; ++it) {
        out = layUnite(out, get(*it));
    }
    return out;
}

// Enough for comparing distances, since squaring keeps their order and saves the root.
double laySquared(const QPointF& a, const QPointF& b) {
    const QPointF d = a - b;
    return d.x() * d.x() + d.y() * d.y();
}

// The working graph that build fills and the placement functions only read. Every known id has an
// entry in sizes, neighbours and rank; rank holds an id's index in ranked, so lower means better
// connected.
struct layGraph {
    QStringList ranked;                        // ids in ranking order
    QHash<QString, QSizeF> sizes;              // box size by id
    QHash<QString, QList<QString>> neighbours; // insertion-ordered partner ids
    QHash<QString, int> rank;
};

using layRectList = std::vector<std::pair<QString, QRectF>>;

// Force layout of one component, then a snap onto a grid of free cells. Member order in,
// member order out, in the component's own coordinates.
layRectList layLayoutComponent(const QStringList& members, const layGraph& g) {
    const int n = int(members.size());
    // The widest and the tallest box may belong to different members; together they give a cell
    // that holds any of them.
    double w = 0;
    double h = 0;
    for (const QString& m : members) {
        w = std::max(w, g.sizes[m].width());
        h = std::max(h, g.sizes[m].height());
    }
    std::vector<QPointF> p(n);
    // Successive seeds turn by the golden angle, about 2.4 radians, and move out with the square
    // root of the index: member 0 sits at the origin, member 1 at radius 140, member 4 at 280.
    // This spreads the members evenly without random numbers, so equal input gives an equal
    // layout.
    const double golden = std::numbers::pi * (3 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double a = i * golden;
        const double r = laySeedRadius * std::sqrt(double(i));
        p[i] = QPointF(r * std::cos(a), r * std::sin(a));
    }
    if (n > 1) {
        // An n by n table, row i and column j at i * n + j, filled once so that the force loop
        // does not search the partner lists in every iteration.
        std::vector<char> related(std::size_t(n) * n, 0);
        for (int i = 0; i < n; ++i) {
            const QList<QString>& ns = g.neighbours[members[i]];
            for (int j = 0; j < n; ++j) {
                related[std::size_t(i) * n + j] = ns.contains(members[j]);
            }
        }
        std::vector<QPointF> force(n);
        for (int it = 0; it < layIterations; ++it) {
            std::fill(force.begin(), force.end(), QPointF(0, 0));
            for (int i = 0; i < n; ++i) {
                for (int j = i + 1; j < n; ++j) {
                    const QPointF delta = p[j] - p[i];
                    // The floor of 1 keeps the divisions below finite when two boxes share a
                    // centre.
                    const double d = std::max(std::hypot(delta.x(), delta.y()), 1.0);
                    // A positive s draws the pair together, a negative one pushes it apart.
                    // Related boxes 290 apart get 0.025 * 100 = 2.5 from the spring minus 6500 /
                    // 84100, about 0.08, and so close in. Unrelated boxes only repel.
                    double s =
                        related[std::size_t(i) * n + j] ? laySpringStiffness * (d - laySpringLength) : 0;
                    s -= layRepulsion / (d * d);
                    const QPointF f = (delta / d) * s;
                    force[i] += f;
                    force[j] -= f;
                }
            }
            // Boxes move only after the forces of all pairs are summed, so each iteration works
            // from one set of positions whatever the member order.
            for (int i = 0; i < n; ++i) {
                // A weak pull towards the origin, growing with distance, keeps repulsion from
                // letting the component drift apart.
                QPointF f = force[i] - layCentring * p[i];
                const double length = std::hypot(f.x(), f.y());
                // Scaling keeps the direction and caps the length at 18, so a strong push between
                // close boxes cannot fling them far away: a force of (36, 0) becomes (18, 0).
                if (length > layMaxStep) {
                    f *= layMaxStep / length;
                }
                p[i] += f;
            }
        }
    }
    // A cell is the largest box plus the gap, so boxes centred in different cells cannot overlap.
    // With a widest box of 100, neighbouring columns are 176 apart and leave at least 76 between
    // boxes.
    const double cw = w + layCellGap;
    const double ch = h + layCellGap;
    std::set<std::pair<long, long>> taken;
    layRectList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        const long homeC = std::lround(p[i].x() / cw);
        const long homeR = std::lround(p[i].y() / ch);
        std::optional<std::pair<long, long>> best;
        double bestDistance = std::numeric_limits<double>::infinity();
        // Searches square rings around the home cell and stops after the first ring with a free
        // cell. At most n - 1 cells are taken by then, so a ring within n always offers one.
        // Earlier members choose first, which favours those nearest the start of the component.
        for (long k = 0; k <= n && !best; ++k) {
            for (long c = homeC - k; c <= homeC + k; ++c) {
                for (long r = homeR - k; r <= homeR + k; ++r) {
                    // Skips the inside of the square, which smaller k already covered, and cells
                    // given to earlier members.
                    if (std::max(std::abs(c - homeC), std::abs(r - homeR)) != k || taken.count({c, r})) {
                        continue;
                    }
                    const double d = laySquared(QPointF(c * cw, r * ch), p[i]);
                    // Within the ring the cell nearest the simulated position wins. The strict
                    // comparison leaves ties with the first one met, the lower column and then the
                    // lower row, which keeps the result repeatable.
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = std::make_pair(c, r);
                    }
                }
            }
        }
        const std::pair<long, long> cell = best.value_or(std::make_pair(homeC, homeR));
        taken.insert(cell);
        out.emplace_back(members[i],
                         layCentredRect(QPointF(cell.first * cw, cell.second * ch), g.sizes[members[i]]));
    }
    return out;
}

// Growing both boxes by 30 means they conflict when the gap is under 60 on both axes at once.
// Boxes in one row with 60 between them are accepted, with 59 they are not.
bool layConflicts(const QRectF& a, const QRectF& b) {
    const QRectF ga =
        a.adjusted(-layReuseClearance, -layReuseClearance, layReuseClearance, layReuseClearance);
    const QRectF gb =
        b.adjusted(-layReuseClearance, -layReuseClearance, layReuseClearance, layReuseClearance);
    return ga.left() < gb.right() && gb.left() < ga.right() && ga.top() < gb.bottom() &&
           gb.top() < ga.bottom();
}

// Checks left and top only, because build extends the canvas to the right and downwards as needed.
bool layInsideMargin(const QRectF& r) {
    return r.left() >= layMarginTest && r.top() >= layMarginTest;
}

// Earlier boxes stay where they were; new or displaced ones go onto a lattice near their
// neighbours. Kept boxes first, then the placed ones, each in ranking order.
layRectList layReuseNodePositions(const layGraph& g, const QHash<QString, QRectF>& earlier) {
    layRectList accepted;
    QHash<QString, QRectF> placed;
    auto free = [&](const QRectF& r) {
        for (const auto& [other, rect] : accepted) {
            if (layConflicts(r, rect)) {
                return false;
            }
        }
        return true;
    };
    // First pass: keep old boxes. Going by rank means that when two old boxes now conflict, the
    // better connected character keeps its place and the other is placed again below.
    for (const QString& cid : g.ranked) {
        const auto it = earlier.constFind(cid);
        if (it == earlier.constEnd()) {
            continue;
        }
        QRectF r = *it;
        const QSizeF size = g.sizes[cid];
        // A changed name or text scale changes the box size; resizing about the centre keeps the
        // box where the user last saw it, though it may now collide.
        if (r.size() != size) {
            r = layCentredRect(r.center(), size);
        }
        if (layInsideMargin(r) && free(r)) {
            accepted.emplace_back(cid, r);
            placed.insert(cid, r);
        }
    }
    double w = 0;
    double h = 0;
    for (const QSizeF& s : g.sizes) {
        w = std::max(w, s.width());
        h = std::max(h, s.height());
    }
    const double stepX = w + layCellGap;
    const double stepY = h + layCellGap;
    const int n = int(g.ranked.size());
    // Second pass: place what is left. Each box joins accepted and placed at once, so later ones
    // avoid it and may use it as a neighbour.
    for (const QString& cid : g.ranked) {
        if (placed.contains(cid)) {
            continue;
        }
        const QSizeF size = g.sizes[cid];
        QPointF anchor;
        // The starting point is, in order of preference, the old centre of a displaced box, the
        // mean centre of the partners already placed, the middle of all accepted boxes, or one
        // step in from the origin. Partners centred at (200, 200) and (400, 200) give (300, 200).
        if (const auto it = earlier.constFind(cid); it != earlier.constEnd()) {
            anchor = it->center();
        } else {
            QPointF sum;
            int count = 0;
            for (const QString& other : g.neighbours[cid]) {
                if (const auto p = placed.constFind(other); p != placed.constEnd()) {
                    sum += p->center();
                    ++count;
                }
            }
            if (count > 0) {
                anchor = sum / count;
            } else if (!accepted.empty()) {
                anchor = layBounds(accepted.begin(), accepted.end(), [](const auto& e) {
                             return e.second;
                         }).center();
            } else {
                anchor = QPointF(w + layCellGap, h + layCellGap);
            }
        }
        std::optional<QRectF> best;
        double bestDistance = std::numeric_limits<double>::infinity();
        // The same ring search as for a fresh component, but the lattice is centred on the anchor
        // and candidates are tested against real boxes, since kept boxes need not lie on any grid.
        for (int k = 0; k <= n + 2 && !best; ++k) {
            for (int a = -k; a <= k; ++a) {
                for (int b = -k; b <= k; ++b) {
                    if (std::max(std::abs(a), std::abs(b)) != k) {
                        continue;
                    }
                    const QPointF point = anchor + QPointF(a * stepX, b * stepY);
                    const QRectF candidate = layCentredRect(point, size);
                    if (!layInsideMargin(candidate) || !free(candidate)) {
                        continue;
                    }
                    const double d = laySquared(point, anchor);
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = candidate;
                    }
                }
            }
        }
        // When no ring had room, the box goes to the right of everything accepted, at the top
        // margin. The gap of 76 exceeds the required 60, so it cannot conflict there.
        if (!best) {
            const double left = accepted.empty() ? CharacterRelationGraphLayout::margin
                                                 : layBounds(
                                                       accepted.begin(), accepted.end(),
                                                       [](const auto& e) {
                                                           return e.second;
                                                       }).right() +
                                                       layCellGap;
            best = QRectF(QPointF(left, CharacterRelationGraphLayout::margin), size);
        }
        accepted.emplace_back(cid, *best);
        placed.insert(cid, *best);
    }
    return accepted;
}

// Components walked breadth first from their best-ranked member, packed left to right in rows.
layRectList layFreshLayout(const layGraph& g) {
    auto byRank = [&](const QString& a, const QString& b) { return g.rank[a] < g.rank[b]; };
    QSet<QString> visited;
    std::vector<layRectList> components;
    for (const QString& start : g.ranked) {
        if (visited.contains(start)) {
            continue;
        }
        QStringList members{start};
        visited.insert(start);
        // members serves as result and queue at once: it grows while the loop runs, so the size
        // must be read again on each pass.
        for (int i = 0; i < members.size(); ++i) {
            // Sorts a copy by rank, leaving the graph untouched, so better connected partners
            // enter the component earlier and get earlier seeds and cells.
            QList<QString> ns = g.neighbours[members[i]];
            std::sort(ns.begin(), ns.end(), byRank);
            for (const QString& other : ns) {
                if (!visited.contains(other)) {
                    visited.insert(other);
                    members.append(other);
                }
            }
        }
        components.push_back(layLayoutComponent(members, g));
    }
    std::vector<QRectF> boxes;
    double total = 0;
    for (const layRectList& c : components) {
        boxes.push_back(layBounds(c.begin(), c.end(), [](const auto& e) { return e.second; }));
        total += (boxes.back().width() + layComponentGap) * (boxes.back().height() + layComponentGap);
    }
    // Aims at a roughly square canvas. Four components of 300 by 300 count as 400 by 400 each with
    // the gap, 640000 in total, whose root 800 times 1.15 gives 920. The third would end at 1156,
    // so two fit in a row.
    const double rowWidth = std::max(layMinRowWidth, 1.15 * std::sqrt(total));
    const double m = CharacterRelationGraphLayout::margin;
    double x = m;
    double y = m;
    double rowHeight = 0;
    layRectList out;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const QRectF& b = boxes[i];
        // The x > m test keeps a component wider than the whole row from wrapping out of an empty
        // row; it simply overhangs.
        if (x > m && x + b.width() > rowWidth) {
            y += rowHeight + layComponentGap;
            rowHeight = 0;
            x = m;
        }
        // Component coordinates lie around the origin and may be negative; the shift brings the
        // top left corner of the component's bounds to the row position.
        const QPointF shift(x - b.left(), y - b.top());
        for (const auto& [cid, rect] : components[i]) {
            out.emplace_back(cid, rect.translated(shift));
        }
        rowHeight = std::max(rowHeight, b.height());
        x += b.width() + layComponentGap;
    }
    return out;
}

} // namespace

CharacterRelationGraphLayoutRef
CharacterRelationGraphLayout::fromParts(const QSizeF& canvasSize, const QList<CharacterGraphNodeRef>& nodes,
                                        const QList<CharacterGraphRelation>& relations,
                                        const QString& hubId) {
    auto layout = std::make_shared<CharacterRelationGraphLayout>();
    layout->_canvasSize = canvasSize;
    layout->_nodes = nodes;
    for (int i = 0; i < nodes.size(); ++i) {
        // For a repeated id the index points at the later node.
        layout->_nodeIndex.insert(nodes[i]->id(), i);
    }
    layout->_relations = relations;
    layout->_hubId = hubId;
    return layout;
}

CharacterRelationGraphLayoutRef CharacterRelationGraphLayout::empty() {
    // Created on first use and shared from then on, so callers must treat it as read-only, which
    // the const pointee enforces.
    static const CharacterRelationGraphLayoutRef instance =
        std::make_shared<const CharacterRelationGraphLayout>();
    return instance;
}

CharacterRelationGraphLayoutRef
CharacterRelationGraphLayout::build(const CharacterRefList& characters, const QString& fontFamily,
                                    const QSizeF& minimumSize, const QHash<QString, QRectF>& earlierRects,
                                    const RelationRefList& relations, double textScale,
                                    const CharacterGraphMeasure& measure) {
    // 1. Characters by id, a later record replacing an earlier one.
    QHash<QString, CharacterRef> byId;
    for (const CharacterRef& c : characters) {
        if (c) {
            byId.insert(id(*c), c);
        }
    }
    if (byId.isEmpty()) {
        return empty();
    }
    // Hash keys come in no dependable order; sorting them gives everything below a fixed starting
    // order.
    QStringList ids = byId.keys();
    std::sort(ids.begin(), ids.end());

    // 2. Relations between known characters, by relation id.
    RelationRefList kept;
    for (const RelationRef& r : relations) {
        if (r && byId.contains(r->characterAId) && byId.contains(r->characterBId)) {
            kept.append(r);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const RelationRef& a, const RelationRef& b) { return id(*a) < id(*b); });

    // 3. Distinct partners; 4. ranking.
    layGraph g;
    // Characters without partners get an entry too, so they are ranked and placed, and the lookups
    // below find an existing list instead of inserting one.
    for (const QString& cid : ids) {
        g.neighbours.insert(cid, {});
    }
    for (const RelationRef& r : kept) {
        // A relation of a character with itself adds no partner, but stays in kept and gets its
        // edges later.
        if (r->characterAId == r->characterBId) {
            continue;
        }
        QList<QString>& a = g.neighbours[r->characterAId];
        // Several relations between the same two characters count as one partner, so they do not
        // raise the rank.
        if (!a.contains(r->characterBId)) {
            a.append(r->characterBId);
        }
        QList<QString>& b = g.neighbours[r->characterBId];
        if (!b.contains(r->characterAId)) {
            b.append(r->characterAId);
        }
    }
    g.ranked = ids;
    // More partners first, then the smaller id. If c has two partners and a and b one each, the
    // order is c, a, b. This ranking decides the hub, the placement order and who keeps a
    // contested spot.
    std::stable_sort(g.ranked.begin(), g.ranked.end(), [&](const QString& a, const QString& b) {
        const qsizetype da = g.neighbours[a].size();
        const qsizetype db = g.neighbours[b].size();
        return da != db ? da > db : a < b;
    });
    for (int i = 0; i < g.ranked.size(); ++i) {
        g.rank.insert(g.ranked[i], i);
    }

    // 5. Box sizes.
    const CharacterGraphMeasure measurer =
        measure ? measure : characterGraphTextMeasure(fontFamily, textScale);
    for (const QString& cid : g.ranked) {
        // A name measuring 100 by 16 gives a box of 128 by 42: the width is 100 + 28, while 16 +
        // 20 = 36 is raised to the minimum height.
        const QSizeF text = measurer(characterGraphName(*byId[cid]), nodeTextMaxWidth, false);
        g.sizes.insert(cid, QSizeF(std::max(text.width() + layNodePadWidth, layMinNodeWidth),
                                   std::max(text.height() + layNodePadHeight, layMinNodeHeight)));
    }

    // 6. Placement.
    bool reuse = false;
    for (auto it = earlierRects.constBegin(); it != earlierRects.constEnd() && !reuse; ++it) {
        reuse = byId.contains(it.key());
    }
    const layRectList placed = reuse ? layReuseNodePositions(g, earlierRects) : layFreshLayout(g);
    auto layout = std::make_shared<CharacterRelationGraphLayout>();
    QHash<QString, std::shared_ptr<CharacterGraphNode>> nodes;
    for (const auto& [cid, rect] : placed) {
        auto node = std::make_shared<CharacterGraphNode>(CharacterGraphNode{byId[cid], rect, rect});
        nodes.insert(cid, node);
        // The index is taken before the append, so it is the position the node is about to get.
        // Order of placement becomes paint order.
        layout->_nodeIndex.insert(cid, int(layout->_nodes.size()));
        layout->_nodes.append(node);
    }

    // 7. Canvas.
    const QRectF u = layBounds(placed.begin(), placed.end(), [](const auto& e) { return e.second; });
    // Placement keeps the margin at the left and top; this adds it at the right and bottom.
    // Content ending at 500 needs a width of 556, unless the minimum is larger.
    layout->_canvasSize = QSizeF(std::max(u.right() + margin, minimumSize.width()),
                                 std::max(u.bottom() + margin, minimumSize.height()));

    // 8. Routes; 9. labels.
    const CharacterGraphRouting::ObstacleRouter router(layout->_nodes, layout->_canvasSize);
    for (const RelationRef& r : kept) {
        const CharacterGraphNodeRef a = nodes[r->characterAId];
        const CharacterGraphNodeRef b = nodes[r->characterBId];
        // Routed once and reversed for the way back, so both directions share one line and hit
        // testing needs only the first edge. An empty route stays empty both ways.
        const QList<QPointF> route = router.route(*a, *b);
        QList<QPointF> reversed(route.rbegin(), route.rend());
        CharacterGraphRelation relation{r, {}};
        relation.edges.append(CharacterGraphEdge{a, b, route, r->aToBLabel.trimmed(), {}, {}, {}});
        relation.edges.append(CharacterGraphEdge{b, a, reversed, r->bToALabel.trimmed(), {}, {}, {}});
        layout->_relations.append(relation);
    }
    // Runs over all relations together, after the last route is known, with the label fields of
    // every edge still unset.
    CharacterGraphRouting::placeLabels(layout->_relations, layout->_nodes, measurer, layout->_canvasSize);
    layout->_hubId = g.ranked.first();
    return layout;
}

CharacterRelationGraphLayoutRef
CharacterRelationGraphLayout::refreshEntities(const CharacterRefList& characters,
                                              const RelationRefList& relations) const {
    QHash<QString, CharacterRef> characterById;
    for (const CharacterRef& c : characters) {
        if (c) {
            characterById.insert(id(*c), c);
        }
    }
    QHash<QString, RelationRef> relationById;
    for (const RelationRef& r : relations) {
        if (r) {
            relationById.insert(id(*r), r);
        }
    }
    // Nodes are immutable and shared, so new ones are made around the new records and this layout
    // stays valid for whoever holds it. Node order is unchanged, which is why the index can be
    // copied as it is.
    auto copy = std::make_shared<CharacterRelationGraphLayout>();
    copy->_canvasSize = _canvasSize;
    copy->_hubId = _hubId;
    copy->_nodeIndex = _nodeIndex;
    QHash<QString, CharacterGraphNodeRef> nodes;
    for (const CharacterGraphNodeRef& node : _nodes) {
        const QString cid = node->id();
        auto fresh = std::make_shared<const CharacterGraphNode>(
            CharacterGraphNode{characterById.value(cid, node->character), node->rect, node->hitRect});
        nodes.insert(cid, fresh);
        copy->_nodes.append(fresh);
    }
    for (const CharacterGraphRelation& relation : _relations) {
        CharacterGraphRelation fresh{relationById.value(id(*relation.relation), relation.relation),
                                     relation.edges};
        // The copied edges still point at the old nodes; without this step they would keep the old
        // character records alive and show them.
        for (CharacterGraphEdge& edge : fresh.edges) {
            edge.from = nodes.value(edge.from->id());
            edge.to = nodes.value(edge.to->id());
        }
        copy->_relations.append(fresh);
    }
    return copy;
}

CharacterGraphNodeRef CharacterRelationGraphLayout::node(const QString& characterId) const {
    const auto it = _nodeIndex.constFind(characterId);
    return it == _nodeIndex.constEnd() ? nullptr : _nodes[*it];
}

QRectF CharacterRelationGraphLayout::contentBounds() const {
    if (_nodes.isEmpty()) {
        return QRectF(0, 0, 1, 1);
    }
    // Starts from a real box, not from an empty rectangle, which would pull the origin into the
    // bounds.
    QRectF out = _nodes.first()->rect;
    for (const CharacterGraphNodeRef& node : _nodes) {
        out = layUnite(out, node->rect);
    }
    for (const CharacterGraphRelation& relation : _relations) {
        // The second edge runs over the same points in reverse, so the first one covers the line;
        // labels differ by direction and are read from both.
        for (const QPointF& p : relation.edges.first().points) {
            out = layUnite(out, QRectF(p, p));
        }
        for (const CharacterGraphEdge& edge : relation.edges) {
            if (edge.labelRect) {
                out = layUnite(out, *edge.labelRect);
            }
        }
    }
    return out;
}

CharacterGraphHit CharacterRelationGraphLayout::hitTest(const QPointF& point, double tolerance) const {
    // Left and top edges count as inside, right and bottom do not, so a point on the border shared
    // by two touching boxes hits just one of them.
    auto contains = [&](const QRectF& r) {
        return r.left() <= point.x() && point.x() < r.right() && r.top() <= point.y() &&
               point.y() < r.bottom();
    };
    // Boxes come before labels and labels before lines. Walking backwards finds what was painted
    // last, and so lies on top, first.
    for (auto it = _nodes.crbegin(); it != _nodes.crend(); ++it) {
        if (contains((*it)->hitRect)) {
            return {(*it)->id(), nullptr};
        }
    }
    for (auto it = _relations.crbegin(); it != _relations.crend(); ++it) {
        for (auto edge = it->edges.crbegin(); edge != it->edges.crend(); ++edge) {
            if (edge->labelRect && contains(edge->labelRect->adjusted(-3, -3, 3, 3))) {
                return {std::nullopt, it->relation};
            }
        }
    }
    // The bound shrinks to the best distance so far. With tolerance 10 and lines at 8 and 5, it
    // drops to 8 and then 5; a line at exactly 10 is missed. An empty path has no segments and is
    // passed over.
    double bound = tolerance;
    RelationRef nearest;
    for (auto it = _relations.crbegin(); it != _relations.crend(); ++it) {
        const QList<QPointF>& path = it->edges.first().points;
        for (int i = 1; i < path.size(); ++i) {
            const double d = characterGraphDistanceToSegment(point, path[i - 1], path[i]);
            if (d < bound) {
                bound = d;
                nearest = it->relation;
            }
        }
    }
    // nearest is still null when no line came close enough, which is the result for hitting
    // nothing.
    return {std::nullopt, nearest};
}
