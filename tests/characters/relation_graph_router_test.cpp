/*
 * Checks the geometry behind the graph: routes between boxes, the label plates beside them and the
 * hit test on the finished layout. ObstacleRouter gives a straight segment where nothing is in the
 * way, otherwise an orthogonal detour, or an empty path if there is none. placeLabels then walks
 * along such a path with samplePath and tries a few spots for each plate, so the later tests build
 * on the routes checked first. Most layouts use fixed positions and a fixed text measure, which
 * allows exact coordinates.
 */
#include "character_graph_fixture.h"
#include "pages/book/characters/utils/character_graph_router.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using graph_test::character;
using graph_test::layoutOf;
using graph_test::rectOf;
using graph_test::relation;
using namespace CharacterGraphRouting;

namespace {

// The result keeps the order of the boxes, so the tests address nodes by index.
QList<CharacterGraphNodeRef> routerNodes(const QList<std::pair<const char*, QRectF>>& boxes) {
    QList<CharacterGraphNodeRef> out;
    for (const auto& [id, rect] : boxes) {
        out << std::make_shared<const CharacterGraphNode>(CharacterGraphNode{character(id), rect, rect});
    }
    return out;
}

// Every segment of an orthogonal route is horizontal or vertical and each inner point turns.
void expectCornersOnly(const QList<QPointF>& path) {
    // A detour has at least one corner, so two points would mean a straight line. The ASSERT
    // leaves this helper only; the calling test goes on.
    ASSERT_GE(path.size(), 3);
    for (int i = 1; i < path.size(); ++i) {
        const QPointF d = path[i] - path[i - 1];
        EXPECT_TRUE(std::abs(d.x()) < 1e-9 || std::abs(d.y()) < 1e-9) << i;
        if (i + 1 < path.size()) {
            const QPointF e = path[i + 1] - path[i];
            // The cross product of two neighbouring segments is zero when they are in line. It is
            // also zero when one has no length, so repeated points fail here too.
            EXPECT_GT(std::abs(d.x() * e.y() - d.y() * e.x()), 0.01) << "collinear at " << i;
        }
    }
}

// Detours are attached at the middle of a side, unlike straight routes, which leave a box where
// the line between the centres crosses its border.
bool routerOnSideMiddle(const QPointF& p, const QRectF& r) {
    const QPointF c = r.center();
    return (p == QPointF(r.left(), c.y())) || (p == QPointF(r.right(), c.y())) ||
           (p == QPointF(c.x(), r.top())) || (p == QPointF(c.x(), r.bottom()));
}

} // namespace

TEST(RelationGraphRouter, SideBySideIsOneStraightSegmentBorderToBorder) {
    const auto nodes = routerNodes({{"a", QRectF(56, 56, 72, 42)}, {"b", QRectF(256, 80, 72, 42)}});
    const ObstacleRouter router(nodes, QSizeF(400, 200));
    const QList<QPointF> path = router.route(*nodes[0], *nodes[1]);
    ASSERT_EQ(path.size(), 2);
    // On the borders, on the line between the centres.
    EXPECT_DOUBLE_EQ(path[0].x(), 128);
    EXPECT_DOUBLE_EQ(path[1].x(), 256);
    const QPointF ca = nodes[0]->rect.center();
    const QPointF cb = nodes[1]->rect.center();
    for (const QPointF& p : path) {
        // The cross product is zero for points on the centre line. From (92, 77) to (292, 101) the
        // line rises 0.12 per unit, so it leaves a at y 81.32 and meets b at y 96.68.
        EXPECT_NEAR((p - ca).x() * (cb - ca).y() - (p - ca).y() * (cb - ca).x(), 0, 1e-6);
    }
}

TEST(RelationGraphRouter, BoxInTheWayGivesAnOrthogonalDetour14OffTheBoxes) {
    const auto nodes = routerNodes(
        {{"a", QRectF(56, 100, 72, 42)}, {"c", QRectF(256, 90, 72, 62)}, {"b", QRectF(456, 100, 72, 42)}});
    const ObstacleRouter router(nodes, QSizeF(600, 300));
    const QList<QPointF> path = router.route(*nodes[0], *nodes[2]);
    expectCornersOnly(path);
    EXPECT_TRUE(routerOnSideMiddle(path.first(), nodes[0]->rect));
    EXPECT_TRUE(routerOnSideMiddle(path.last(), nodes[2]->rect));
    // Along grid lines 14 out: no segment enters any box grown by a little less than 14.
    for (int i = 1; i < path.size(); ++i) {
        // Growing the box by 13.9 leaves a little room for rounding, because the route itself runs
        // exactly 14 away.
        EXPECT_FALSE(characterGraphSegmentIntersectsRect(path[i - 1], path[i],
                                                         nodes[1]->rect.adjusted(-13.9, -13.9, 13.9, 13.9)));
    }
    // The detour's row runs on the grown outline of the box in the way.
    bool onOutline = false;
    for (const QPointF& p : path) {
        // The rows at 76 and 166 are both 45 away from the centres at y 121, so passing above or
        // below is equally good and either is accepted.
        onOutline = onOutline || p.y() == 90 - 14 || p.y() == 152 + 14;
    }
    EXPECT_TRUE(onOutline);
}

TEST(RelationGraphRouter, StraightLineTestUsesAClearanceOf12) {
    struct Row {
        const char* name;
        double top; // of the box below the line at y = 121
        bool detour;
    };
    // Grown by 12, the first box starts exactly at y 121, and a line along an edge does not count
    // as crossing. The second starts at 120.5, so the line runs inside it and a detour is needed.
    for (const Row row : {Row{"grazing", 121 + 12, false}, Row{"crossing", 121 + 11.5, true}}) {
        SCOPED_TRACE(row.name);
        const auto nodes = routerNodes({{"a", QRectF(56, 100, 72, 42)},
                                        {"c", QRectF(256, row.top, 72, 42)},
                                        {"b", QRectF(456, 100, 72, 42)}});
        const ObstacleRouter router(nodes, QSizeF(600, 300));
        const QList<QPointF> path = router.route(*nodes[0], *nodes[2]);
        EXPECT_EQ(path.size() > 2, row.detour);
    }
}

TEST(RelationGraphRouter, LoopsCoincidentCentresAndBlockedBoxes) {
    const auto nodes = routerNodes({{"a", QRectF(100, 100, 72, 42)}, {"b", QRectF(100, 100, 72, 42)}});
    const ObstacleRouter router(nodes, QSizeF(400, 300));
    // A loop leaves by the middle of the right side, goes 30 beyond the right and top edges (172 +
    // 30 = 202, 100 - 30 = 70) and comes back to the middle of the top.
    EXPECT_EQ(router.route(*nodes[0], *nodes[0]),
              (QList<QPointF>{{172, 121}, {202, 121}, {202, 70}, {136, 70}, {136, 100}}));
    // Equal centres give no direction, so both ends fall back to the middle of the right side and
    // the segment has no length.
    EXPECT_EQ(router.route(*nodes[0], *nodes[1]), (QList<QPointF>{{172, 121}, {172, 121}}));

    // a lies deep inside a larger box: every port is walled in, so there is no route.
    const auto walled = routerNodes({{"a", QRectF(200, 200, 72, 42)},
                                     {"wall", QRectF(150, 150, 200, 150)},
                                     {"b", QRectF(600, 200, 72, 42)}});
    // Even 14 out from a, at x 186 or 286 and y 186 or 256, a point is still inside the wall,
    // which spans 150 to 350 by 150 to 300.
    const ObstacleRouter blocked(walled, QSizeF(800, 500));
    EXPECT_TRUE(blocked.route(*walled[0], *walled[2]).isEmpty());
}

TEST(RelationGraphRouter, ExitPointsAndSegmentClipping) {
    const QRectF r(0, 0, 100, 40);
    // A target at the centre itself has no direction and yields the right side, the same fallback
    // that the coincident boxes rely on.
    EXPECT_EQ(ObstacleRouter::exitPoint(r, QPointF(50, 20)), QPointF(100, 20));
    EXPECT_EQ(ObstacleRouter::exitPoint(r, QPointF(50, 500)), QPointF(50, 40));
    EXPECT_EQ(ObstacleRouter::exitPoint(r, QPointF(-950, 20)), QPointF(0, 20));
    struct Row {
        const char* name;
        QPointF a, b;
        bool hit;
    };
    // Only the inside of the box counts: running along an edge, touching a corner or stopping at
    // the border is no hit. This lets routes start on borders. The diagonal passes x 100 at y -10,
    // so it stays outside the corner.
    const Row rows[] = {
        {"through", {-10, 20}, {110, 20}, true},       {"along the top", {-10, 0}, {110, 0}, false},
        {"corner", {-10, -10}, {0, 0}, false},         {"ends inside", {50, 20}, {50, 200}, true},
        {"stops short", {-10, 20}, {0, 20}, false},    {"diagonal miss", {90, -20}, {120, 10}, false},
        {"vertical inside", {50, -5}, {50, 45}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(characterGraphSegmentIntersectsRect(row.a, row.b, r), row.hit);
    }
    EXPECT_DOUBLE_EQ(characterGraphDistanceToSegment({5, 5}, {0, 0}, {10, 0}), 5);
    // The point lies beyond the end of the segment, so the distance is taken to that end: 3 across
    // and 4 down give 5. A segment without length, as in the next check, is treated as a point.
    EXPECT_DOUBLE_EQ(characterGraphDistanceToSegment({13, 4}, {0, 0}, {10, 0}), 5);
    EXPECT_DOUBLE_EQ(characterGraphDistanceToSegment({3, 4}, {0, 0}, {0, 0}), 5);
}

TEST(RelationGraphRouter, MinQueueGivesTheSmallestPriorityFirst) {
    MinQueue queue;
    const double priorities[] = {5, 1, 4, 1.5, 9, 0.5, 3, 3, 7};
    for (int i = 0; i < 9; ++i) {
        queue.add(i, priorities[i], 0);
    }
    // The start value is below the smallest priority, 0.5. Since 3 occurs twice, the order may
    // only be tested with greater or equal.
    double last = -1;
    while (!queue.isEmpty()) {
        const double p = queue.removeFirst().priority;
        EXPECT_GE(p, last);
        last = p;
    }
}

TEST(RelationGraphLabels, BothDirectionsLieOnOppositeSidesFirstTriedAt72) {
    const auto layout =
        layoutOf({character("a", "甲"), character("b", "乙")}, {relation("r", "a", "b", "师父", "徒弟")},
                 {{"a", QRectF(100, 100, 72, 42)}, {"b", QRectF(500, 100, 72, 42)}});
    const CharacterGraphRelation& r = layout->relations().first();
    ASSERT_TRUE(r.edges[0].labelRect && r.edges[1].labelRect);
    // A to B runs right: its label below the line, near B; B to A above, near A.
    EXPECT_GT(r.edges[0].labelRect->top(), 121);
    EXPECT_LT(r.edges[1].labelRect->bottom(), 121);
    EXPECT_NEAR(r.edges[0].labelAnchor->x(), 172 + 0.72 * 328, 1e-9);
    EXPECT_NEAR(r.edges[1].labelAnchor->x(), 500 - 0.72 * 328, 1e-9);
    EXPECT_EQ(*r.edges[0].labelDirection, QPointF(1, 0));
    EXPECT_EQ(*r.edges[1].labelDirection, QPointF(-1, 0));
    // The plate is the measured text plus 22 in width and 6 in height. Here two characters measure
    // 16 by 13.2.
    EXPECT_EQ(r.edges[0].labelRect->size(), QSizeF(16 + 22, 13.2 + 6));
    EXPECT_NEAR(r.edges[0].labelRect->top() - 121, 7, 1e-9);
}

TEST(RelationGraphLabels, LongLabelsAreCutAt132) {
    // The fonts' own measure: the plate is the cut text + 22 wide.
    const auto layout = CharacterRelationGraphLayout::build(
        {character("a", "甲"), character("b", "乙")}, QString(), QSizeF(),
        {{"a", QRectF(100, 100, 72, 42)}, {"b", QRectF(600, 100, 72, 42)}},
        {relation("r", "a", "b", QString(400, QChar(0x5E08)), QStringLiteral("徒"))}, 1.0);
    const CharacterGraphRelation& r = layout->relations().first();
    ASSERT_TRUE(r.edges[0].labelRect && r.edges[1].labelRect);
    // The text may take up 132, which with the padding of 22 makes 154. The lower bound shows that
    // the cut leaves the space nearly full.
    EXPECT_LE(r.edges[0].labelRect->width(), 154);
    EXPECT_GT(r.edges[0].labelRect->width(), 150);
    EXPECT_LT(r.edges[1].labelRect->width(), 60);
    const auto shown = characterGraphTextPainter(r.edges[0].label, 1.0, QString(), 132, QColor(), true);
    // U+2026 is the ellipsis that marks a cut text.
    EXPECT_TRUE(shown->shownText().endsWith(QChar(0x2026)));
    EXPECT_LT(shown->shownText().size(), 20);
}

TEST(RelationGraphLabels, ABoxBelowTheLinePushesTheLabelAlong) {
    // The line runs from x 172 to 600 at y 121; a box below it takes the spots it covers in
    // the order 72 %, 62 %, 50 %, 82 %.
    struct Row {
        const char* name;
        double left;
        int nameLength;
        std::optional<double> fraction;
    };
    // The plate is 38 wide and its four spots are centred at x 480.16, 437.36, 386 and 522.96. A
    // box from 360 to 492 leaves the last one free. With one more character it ends at 500, only
    // 3.96 before the plate, and that is already too near.
    const Row rows[] = {
        {"nothing in the way", 250, 1, 0.72}, {"72 taken", 465, 1, 0.62},
        {"72 and 62 taken", 420, 1, 0.5},     {"72, 62 and 50 taken", 360, 13, 0.82},
        {"all taken", 360, 14, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto layout = layoutOf(
            {character("a", "甲"), character("b", "乙"),
             character("c", QString(row.nameLength, QChar(0x4E19)))},
            {relation("r", "a", "b", "师父")},
            {{"a", QRectF(100, 100, 72, 42)},
             {"b", QRectF(600, 100, 72, 42)},
             {"c", QRectF(row.left, 150, row.nameLength * 8 + 28 < 72 ? 72 : row.nameLength * 8 + 28, 42)}});
        // If the box had been moved or the route bent, the x ranges would no longer fit the rows,
        // so both are checked before the anchor.
        ASSERT_EQ(rectOf(layout, "c").topLeft(), QPointF(row.left, 150));
        const CharacterGraphEdge& edge = layout->relations().first().edges[0];
        // The box starts at y 150, well over 12 below the line, so it can block labels but not the
        // straight route.
        ASSERT_EQ(edge.points.size(), 2);
        EXPECT_EQ(edge.labelAnchor.has_value(), row.fraction.has_value());
        if (row.fraction && edge.labelAnchor) {
            EXPECT_NEAR(edge.labelAnchor->x(), 172 + *row.fraction * 428, 1e-9);
        }
    }
}

TEST(RelationGraphLabels, CanvasEdgesAndEmptyRoutes) {
    // A horizontal path; the A-to-B plate of 38 x 20 hangs 7 below it, its bottom at 127.
    auto measure = [](const QString&, double, bool) { return QSizeF(16, 14); };
    const auto nodes = routerNodes({{"a", QRectF(10, 79, 40, 42)}, {"b", QRectF(350, 79, 40, 42)}});
    auto relationsWith = [&](const QList<QPointF>& points) {
        CharacterGraphRelation r{relation("r", "a", "b", "师父", ""), {}};
        r.edges << CharacterGraphEdge{nodes[0], nodes[1], points, QStringLiteral("师父"), {}, {}, {}};
        r.edges << CharacterGraphEdge{nodes[1], nodes[0], {}, QString(), {}, {}, {}};
        return QList<CharacterGraphRelation>{r};
    };
    struct Row {
        const char* name;
        double height;
        bool placed;
    };
    const double bottom = 127;
    // A plate has to end before the canvas edge, and touching it is not enough. On a horizontal
    // path all the spots share the same y, so trying another one does not help.
    for (const Row row :
         {Row{"ends on the bottom edge", bottom, false}, Row{"one past it", bottom + 0.01, true}}) {
        SCOPED_TRACE(row.name);
        auto relations = relationsWith({{50, 100}, {350, 100}});
        placeLabels(relations, nodes, measure, QSizeF(500, row.height));
        EXPECT_EQ(relations[0].edges[0].labelRect.has_value(), row.placed);
    }
    // No route, no plate.
    auto relations = relationsWith({});
    placeLabels(relations, nodes, graph_test::fixedMeasure, QSizeF(500, 500));
    EXPECT_FALSE(relations[0].edges[0].labelRect.has_value());

    // A vertical path by the left border: a plate too wide for the space left is dropped.
    const auto wide =
        layoutOf({character("a", "甲"), character("b", "乙")}, {relation("r", "a", "b", "一二三四五六七八")},
                 {{"a", QRectF(56, 56, 72, 42)}, {"b", QRectF(56, 400, 72, 42)}});
    // The path runs down at x 92, so its label goes to the left and ends at x 85. Eight characters
    // need 64 + 22 = 86, which would start at -1. Two need only 38 and start at 47.
    EXPECT_FALSE(wide->relations().first().edges[0].labelRect.has_value());
    const auto narrow =
        layoutOf({character("a", "甲"), character("b", "乙")}, {relation("r", "a", "b", "师父")},
                 {{"a", QRectF(56, 56, 72, 42)}, {"b", QRectF(56, 400, 72, 42)}});
    EXPECT_TRUE(narrow->relations().first().edges[0].labelRect.has_value());
}

TEST(RelationGraphLabels, SamplePathWalksTheLength) {
    const QList<QPointF> path{{0, 0}, {0, 0}, {10, 0}, {10, 30}};
    // The path is 40 long, so half of it is 20: 10 along the first leg and 10 down the second.
    const PathSample mid = samplePath(path, 0.5);
    EXPECT_EQ(mid.point, QPointF(10, 10));
    EXPECT_EQ(mid.direction, QPointF(0, 1));
    // The doubled first point has no direction of its own, so the first segment with a length
    // supplies it.
    EXPECT_EQ(samplePath(path, 0).direction, QPointF(1, 0));
    // A fraction just above 1, as rounding can produce, ends at the last point.
    EXPECT_EQ(samplePath(path, 1.0000001).point, QPointF(10, 30));
}

TEST(RelationGraphHitTest, BoxesThenLabelsThenNearestLine) {
    const auto layout = layoutOf({character("a", "甲"), character("b", "乙")},
                                 {relation("r1", "a", "b", "师父"), relation("r2", "a", "b")},
                                 {{"a", QRectF(100, 100, 72, 42)}, {"b", QRectF(500, 100, 72, 42)}});
    // Both relations run between the same two boxes and their lines coincide at y 121, so the line
    // distance alone cannot tell r1 from r2.
    const QRectF label = *layout->relations()[0].edges[0].labelRect;
    struct Row {
        const char* name;
        QPointF point;
        double tolerance;
        const char* character;
        const char* relation;
    };
    // The order of the tests decides these rows. A point 2.5 above the label is also 4.5 from both
    // lines, where the later relation would win, yet the label's margin of 3 gives r1. At y 129
    // the distance is exactly 8, so a distance equal to the tolerance is already a miss.
    const Row rows[] = {
        {"inside a box at the line's end", {171, 121}, 8, "a", nullptr},
        {"on the label", label.center(), 8, nullptr, "r1"},
        {"in the label margin, near both lines", {label.center().x(), label.top() - 2.5}, 8, nullptr, "r1"},
        {"2.9 below the label", {label.center().x(), label.bottom() + 2.9}, 1, nullptr, "r1"},
        {"3.1 below the label", {label.center().x(), label.bottom() + 3.1}, 1, nullptr, nullptr},
        {"equally near two lines: the later", {300, 125}, 8, nullptr, "r2"},
        {"farther than the tolerance", {300, 129}, 8, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CharacterGraphHit hit = layout->hitTest(row.point, row.tolerance);
        // A missing hit is turned into an empty string on both sides, so one comparison covers
        // hits and misses, and a row also fails if both kinds are reported.
        EXPECT_EQ(hit.characterId.value_or(QString()), row.character ? QString(row.character) : QString());
        EXPECT_EQ(hit.relation ? CharacterGraphRecords::id(*hit.relation) : QString(),
                  row.relation ? QString(row.relation) : QString());
    }
}
