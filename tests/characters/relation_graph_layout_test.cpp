/*
 * Pins down how a character relation graph is laid out: box sizes, packing, reuse of earlier
 * rectangles, edges, labels and canvas size. Tests build a layout from character and relation
 * records, mostly through the fixture's layoutOf with its fixed-width measurer, so expected
 * coordinates can be worked out by hand. The helpers at the top flatten a layout into a map of
 * rectangles or into text, so two layouts can be compared whole. The last test compares that text
 * with a stored dump and then repeats it over shuffled input.
 */
#include "character_graph_fixture.h"
#include "pages/book/characters/utils/character_relation_graph_layout.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <random>

using graph_test::character;
using graph_test::layoutOf;
using graph_test::rectOf;
using graph_test::relation;

namespace {

// Keyed by id, so comparing two results ignores node order and checks geometry alone.
QHash<QString, QRectF> layoutRects(const CharacterRelationGraphLayoutRef& layout) {
    QHash<QString, QRectF> out;
    for (const CharacterGraphNodeRef& node : layout->nodes()) {
        out.insert(node->id(), node->rect);
    }
    return out;
}

// Fixed notation with three decimals keeps the dump stable: differences too small to change the
// third decimal do not show up as a mismatch.
QString layoutNumber(double v) {
    return QString::number(v, 'f', 3);
}

QString layoutPoint(const QPointF& p) {
    return layoutNumber(p.x()) + QLatin1Char(',') + layoutNumber(p.y());
}

QString layoutRect(const QRectF& r) {
    return layoutPoint(r.topLeft()) + QLatin1Char(' ') + layoutPoint(r.bottomRight());
}

// Every rectangle, route and label, in layout order, as text.
QString layoutDump(const CharacterRelationGraphLayout& layout) {
    // Hit rectangles and content bounds are not written, so a test that cares about them has to
    // compare them separately.
    QString out;
    out += QStringLiteral("canvas %1 %2 hub %3\n")
               .arg(layoutNumber(layout.canvasSize().width()), layoutNumber(layout.canvasSize().height()),
                    layout.hubId());
    for (const CharacterGraphNodeRef& node : layout.nodes()) {
        out += QStringLiteral("node %1 %2\n").arg(node->id(), layoutRect(node->rect));
    }
    for (const CharacterGraphRelation& relation : layout.relations()) {
        out += QStringLiteral("relation %1\n").arg(CharacterGraphRecords::id(*relation.relation));
        for (const CharacterGraphEdge& edge : relation.edges) {
            QStringList points;
            for (const QPointF& p : edge.points) {
                points << layoutPoint(p);
            }
            // The multi-argument arg() replaces all markers in one pass, so a percent sign inside
            // an id or label is not taken for a placeholder.
            out += QStringLiteral("  edge %1>%2 [%3] \"%4\"")
                       .arg(edge.from->id(), edge.to->id(), points.join(QLatin1Char(' ')), edge.label);
            // An edge without a label rectangle ends its line here. Direction and anchor are
            // dereferenced on the strength of labelRect alone, so the layout has to set all three
            // together.
            if (edge.labelRect) {
                out += QStringLiteral(" label %1 dir %2 at %3")
                           .arg(layoutRect(*edge.labelRect), layoutPoint(*edge.labelDirection),
                                layoutPoint(*edge.labelAnchor));
            }
            out += QLatin1Char('\n');
        }
    }
    return out;
}

} // namespace

// The relation names a and b, yet with no characters it leaves no trace. The first check compares
// the references themselves, so an equal but separately built empty layout would fail.
TEST(RelationGraphLayout, NoCharactersGiveTheSharedEmptyLayout) {
    const auto layout = layoutOf({}, {relation("r", "a", "b")});
    EXPECT_EQ(layout, CharacterRelationGraphLayout::empty());
    EXPECT_EQ(layout->canvasSize(), QSizeF(1, 1));
    EXPECT_TRUE(layout->nodes().isEmpty());
    EXPECT_TRUE(layout->relations().isEmpty());
    EXPECT_EQ(layout->hubId(), QString());
    EXPECT_EQ(layout->contentBounds(), QRectF(0, 0, 1, 1));
}

// The margin is 56 on every side, so a 72 by 42 box needs a canvas of 184 by 154. A larger minimum
// size wins, as 800 by 600 does here. A lone character is also the hub.
TEST(RelationGraphLayout, OneCharacterSitsAtTheMarginAndTheCanvasKeepsItsMinimum) {
    const CharacterRefList one{character("a", "甲")};
    const auto layout = layoutOf(one, {});
    EXPECT_EQ(rectOf(layout, "a"), QRectF(56, 56, 72, 42));
    EXPECT_EQ(layout->node("a")->hitRect, layout->node("a")->rect);
    EXPECT_EQ(layout->canvasSize(), QSizeF(56 + 72 + 56, 56 + 42 + 56));
    EXPECT_EQ(layoutOf(one, {}, {}, QSizeF(800, 600))->canvasSize(), QSizeF(800, 600));
    EXPECT_EQ(layout->hubId(), QStringLiteral("a"));
}

TEST(RelationGraphLayout, BoxesAreSizedFromTheShownName) {
    QStringList measured;
    // Wraps the fixed measurer to record what the layout asks for. No relations are passed, so
    // every request must be for a name, with a text limit of 166.
    auto recording = [&](const QString& text, double maxWidth, bool label) {
        measured << text;
        EXPECT_EQ(maxWidth, 166);
        EXPECT_FALSE(label);
        return graph_test::fixedMeasure(text, maxWidth, label);
    };
    const CharacterRefList characters{character("blank", "   "),
                                      character("long", QString(3000, QChar(0x9F99))),
                                      character("mid", QStringLiteral("欧阳少恭之子"))};
    const auto layout =
        CharacterRelationGraphLayout::build(characters, QString(), QSizeF(), {}, {}, 1.0, recording);
    // The blank name is replaced by the placeholder before measuring, so its box is sized for the
    // text that is shown.
    EXPECT_TRUE(measured.contains(QStringLiteral("未命名角色")));
    // Width is the measured text plus 28, with a floor of 72. The measurer gives 8 per character
    // here: five make 40 + 28 = 68, raised to 72, six make 48 + 28 = 76, and 3000 are cut to 166,
    // giving 194.
    EXPECT_EQ(rectOf(layout, "blank").size(), QSizeF(72, 42));
    EXPECT_EQ(rectOf(layout, "long").size(), QSizeF(166 + 28, 42));
    EXPECT_EQ(rectOf(layout, "mid").size(), QSizeF(48 + 28, 42));

    // The fonts' own measure cuts the same way.
    const auto real = CharacterRelationGraphLayout::build(characters, QString(), QSizeF(), {}, {}, 1.0);
    // Real glyphs need not fill the limit exactly, so the width is checked as a range just under
    // 166 + 28 = 194.
    EXPECT_LE(rectOf(real, "long").width(), 194);
    EXPECT_GT(rectOf(real, "long").width(), 190);
    EXPECT_EQ(rectOf(real, "blank").height(), 42);
}

TEST(RelationGraphLayout, UnrelatedCharactersPackInRowsNoNarrowerThan420) {
    CharacterRefList characters;
    for (const char* id : {"e", "d", "c", "b", "a"}) {
        characters << character(id, "甲");
    }
    const auto layout = layoutOf(characters, {});
    // Ranked by id; two boxes of 72 and a gap of 100 fit a row of 420, a third does not.
    EXPECT_EQ(rectOf(layout, "a").topLeft(), QPointF(56, 56));
    // Columns advance by 72 + 100 = 172 and rows by 42 + 100 = 142, hence 56 to 228 across and 56
    // to 198 to 340 down.
    EXPECT_EQ(rectOf(layout, "b").topLeft(), QPointF(228, 56));
    EXPECT_EQ(rectOf(layout, "c").topLeft(), QPointF(56, 198));
    EXPECT_EQ(rectOf(layout, "d").topLeft(), QPointF(228, 198));
    EXPECT_EQ(rectOf(layout, "e").topLeft(), QPointF(56, 340));
}

TEST(RelationGraphLayout, RelationsAreKeptPerRecordAndNeighboursPerPartner) {
    const CharacterRefList characters{character("a", "甲"), character("b", "乙"), character("c", "丙")};
    const RelationRefList relations{relation("r2", "b", "a", " 师父 ", "徒弟"),
                                    relation("r1", "a", "b", "兄", ""), relation("r3", "c", "c", "自己"),
                                    relation("r4", "a", "ghost", "不在")};
    const auto layout = layoutOf(characters, relations);
    // Four relations go in and three come out: r4 is dropped because its partner ghost is not
    // among the characters. The rest are ordered by id, although r2 was passed first.
    ASSERT_EQ(layout->relations().size(), 3);
    EXPECT_EQ(CharacterGraphRecords::id(*layout->relations()[0].relation), QStringLiteral("r1"));
    EXPECT_EQ(CharacterGraphRecords::id(*layout->relations()[1].relation), QStringLiteral("r2"));
    // a and b have one partner each, c none (a self relation adds no partner): a is the hub.
    EXPECT_EQ(layout->hubId(), QStringLiteral("a"));
    const CharacterGraphRelation& r2 = layout->relations()[1];
    // A relation with two labels has an edge each way. The first runs from the record's first
    // character, b, with its label trimmed; the second carries the other label along the same
    // points in reverse.
    ASSERT_EQ(r2.edges.size(), 2);
    EXPECT_EQ(r2.edges[0].from->id(), QStringLiteral("b"));
    EXPECT_EQ(r2.edges[0].label, QStringLiteral("师父"));
    EXPECT_EQ(r2.edges[1].label, QStringLiteral("徒弟"));
    QList<QPointF> reversed(r2.edges[0].points.rbegin(), r2.edges[0].points.rend());
    EXPECT_EQ(r2.edges[1].points, reversed);
    // Two empty routes would also pass the reversal check above, so the route must have points.
    EXPECT_FALSE(r2.edges[0].points.isEmpty());
    // The self relation gets the loop and its label.
    const CharacterGraphRelation& loop = layout->relations()[2];
    EXPECT_EQ(loop.edges[0].points.size(), 5);
    EXPECT_EQ(loop.edges[0].from, loop.edges[0].to);
}

// The only earlier rectangle belongs to an id that is no longer present, so it must not influence
// where a, b and c go.
TEST(RelationGraphLayout, ReuseWithoutSharedIdsTakesTheFreshRoad) {
    const CharacterRefList characters{character("a", "甲"), character("b", "乙"), character("c", "丙")};
    const RelationRefList relations{relation("r1", "a", "b"), relation("r2", "b", "c")};
    const auto fresh = layoutOf(characters, relations);
    const auto again = layoutOf(characters, relations, {{"old", QRectF(500, 500, 72, 42)}});
    EXPECT_EQ(layoutRects(again), layoutRects(fresh));
}

TEST(RelationGraphLayout, ReuseKeepsBoxesAndPlacesNewOnesNearTheirNeighbours) {
    // A box that grew keeps its centre.
    {
        // The name needs 64 + 28 = 92, so the box grows by 10 on each side of the old centre x of
        // 200 + 36 = 236.
        const auto layout =
            layoutOf({character("a", "很长很长的名字啊")}, {}, {{"a", QRectF(200, 200, 72, 42)}});
        EXPECT_EQ(rectOf(layout, "a").center(), QPointF(236, 221));
        EXPECT_EQ(rectOf(layout, "a").width(), 64 + 28);
    }
    // Grown to within 60 of the better-ranked a: the nearest free lattice point around its
    // old centre (steps of the largest box + 76).
    {
        // The ten-character name widens b to 108, so around its centre x of 268 it would start at
        // 214, only 42 from a's right edge at 172. It moves down one lattice step of 42 + 76 =
        // 118.
        const auto layout = layoutOf({character("a", "甲"), character("b", "十个字的名字十个字的")}, {},
                                     {{"a", QRectF(100, 100, 72, 42)}, {"b", QRectF(232, 100, 72, 42)}});
        EXPECT_EQ(rectOf(layout, "a"), QRectF(100, 100, 72, 42));
        EXPECT_EQ(rectOf(layout, "b").center(), QPointF(268, 121 + 118));
    }
    // A new character related to two kept ones: their midpoint when clear, else the lattice.
    {
        const CharacterRefList characters{character("a", "甲"), character("b", "乙"), character("c", "丙")};
        const RelationRefList relations{relation("r1", "a", "c"), relation("r2", "b", "c")};
        // The centres are at 136 and 536, so c goes to 336 with 128 clear on either side. In the
        // tight case below the midpoint is 236, which leaves only 28 on either side, so c drops by
        // 118.
        const auto layout = layoutOf(characters, relations,
                                     {{"a", QRectF(100, 100, 72, 42)}, {"b", QRectF(500, 100, 72, 42)}});
        EXPECT_EQ(rectOf(layout, "c").center(), QPointF(336, 121));
        const auto tight = layoutOf(characters, relations,
                                    {{"a", QRectF(100, 100, 72, 42)}, {"b", QRectF(300, 100, 72, 42)}});
        EXPECT_EQ(rectOf(tight, "c").center(), QPointF(236, 121 + 118));
    }
}

TEST(RelationGraphLayout, EarlierRectanglesOutsideTheMarginAreRefused) {
    struct Row {
        double left;
        double top;
        QPointF expected; // top-left
    };
    // A shortfall of 1e-7 from the margin of 56 is accepted as rounding, while 1e-5 is refused. A
    // refused box moves one lattice step inwards: 72 + 76 = 148 to the right, or 42 + 76 = 118
    // down.
    const Row rows[] = {
        {56, 100, {56, 100}},
        {55.9999999, 100, {55.9999999, 100}},
        {55.99999, 100, {55.99999 + 148, 100}},
        {100, 55.99999, {100, 55.99999 + 118}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.left * 1000 + row.top);
        const auto layout = layoutOf({character("a", "甲")}, {}, {{"a", QRectF(row.left, row.top, 72, 42)}});
        // The tolerance is finer than the 1e-7 shortfall in the second row, so this also proves
        // that an accepted box stays where it was and is not snapped to 56.
        EXPECT_NEAR(rectOf(layout, "a").left(), row.expected.x(), 1e-9);
        EXPECT_NEAR(rectOf(layout, "a").top(), row.expected.y(), 1e-9);
    }
}

TEST(RelationGraphLayout, RefreshEntitiesKeepsGeometryOverNewRecords) {
    const CharacterRefList characters{character("a", "甲"), character("b", "乙")};
    const auto layout = layoutOf(characters, {relation("r", "a", "b", "兄", "弟")});
    // Same ids and contents in new objects, so the pointer checks below can tell whether the copy
    // refers to the new records or still to the old ones.
    const CharacterRefList fresh{character("a", "甲"), character("b", "乙")};
    const auto rel = relation("r", "a", "b", "兄", "弟");
    const auto copy = layout->refreshEntities(fresh, {rel});
    EXPECT_EQ(copy->node("a")->character.get(), fresh[0].get());
    EXPECT_EQ(copy->relations()[0].relation.get(), rel.get());
    // Edges must point at the copy's own nodes. An edge still tied to the original's node would
    // lead back to the old character record.
    EXPECT_EQ(copy->relations()[0].edges[1].from, copy->node("b"));
    EXPECT_EQ(layoutDump(*copy), layoutDump(*layout));
    EXPECT_EQ(copy->contentBounds(), layout->contentBounds());
}

TEST(RelationGraphLayout, BadInputStillLaysOut) {
    auto odd = character("c", QString(5000, QLatin1Char('x')));
    odd->highlightColor = QStringLiteral("not a colour");
    const CharacterRefList characters{character("a", ""), character("b", "乙"), odd,
                                      character("b", "又是乙")};
    const RelationRefList relations{relation("r1", "a", "b", "", "   "),
                                    relation("r2", "b", "c", QString(900, 'y'))};
    const auto layout = CharacterRelationGraphLayout::build(characters, QStringLiteral("NoSuchFamily"),
                                                            QSizeF(), {}, relations, 1.0);
    // Two records share the id b. They become one node, and the later record is the one it keeps.
    EXPECT_EQ(layout->nodes().size(), 3);
    EXPECT_EQ(layout->node("b")->character.get(), characters[3].get());
    // Empty and whitespace-only labels get no label rectangle.
    EXPECT_FALSE(layout->relations()[0].edges[0].labelRect.has_value());
    EXPECT_FALSE(layout->relations()[0].edges[1].labelRect.has_value());
    // The edge keeps the label text in full, however long it is.
    EXPECT_EQ(layout->relations()[1].edges[0].label.size(), 900);
}

// A fixed fixture with the fixed-width measurer: the same text dump across runs and input
// orders. On a mismatch the new dump is written beside the test binary.
TEST(RelationGraphLayout, FixtureMatchesTheGoldenDumpInAnyInputOrder) {
    CharacterRefList characters;
    RelationRefList relations;
    graph_test::storyFixture(characters, relations);
    const QString dump = layoutDump(*layoutOf(characters, relations));
    QFile golden(QStringLiteral(":/golden/relation_graph_layout.txt"));
    // Stops here if the resource cannot be opened, since a comparison with empty text would say
    // nothing about the layout.
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(golden.readAll());
    if (dump != expected) {
        QFile out(QCoreApplication::applicationDirPath() + QStringLiteral("/relation_graph_layout.txt"));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(dump.toUtf8());
        }
    }
    EXPECT_EQ(dump.toStdString(), expected.toStdString());

    // The fixed seed makes a failure repeatable. Each round shuffles the previous round's order
    // further, and comparing with the first dump rather than the stored one keeps order dependence
    // apart from an outdated golden file.
    std::mt19937 rng(44);
    for (int round = 0; round < 3; ++round) {
        std::shuffle(characters.begin(), characters.end(), rng);
        std::shuffle(relations.begin(), relations.end(), rng);
        EXPECT_EQ(layoutDump(*layoutOf(characters, relations)), dump);
    }
}
