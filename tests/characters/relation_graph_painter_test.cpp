/*
 * Draws two-box relation graphs into images and reads single pixels back to check colours,
 * opacities and arrowheads, then reads such a painter through Qt's accessibility interfaces. In
 * the pixel tests a layout from pixelLayout is wrapped by basePainter and goes through
 * paintOnWhite, so the expected grey can be computed from an opacity. PainterHostWidget joins both
 * sides: it paints the painter and publishes the nodes that painterHostFactory makes reachable, so
 * the factory has to be installed before a host is queried. The last test takes larger fixtures
 * and checks geometry before it captures a picture.
 */
#include "character_graph_fixture.h"
#include "widget/painted_accessibility.h"
#include "pages/book/characters/widgets/character_relation_graph_painter.h"
#include "support/png_capture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <QWidget>

using graph_test::character;
using graph_test::layoutOf;
using graph_test::relation;

namespace {

// A bare view that paints a painter and publishes its accessibility nodes.
class PainterHostWidget : public QWidget {
public:
    // The resize has to come first, because size() is handed to semanticsBuilder in the next
    // statement. The painter is kept as a copy, so later changes to the caller's object do not
    // reach the view.
    explicit PainterHostWidget(const CharacterRelationGraphPainter& p) : painter(p), nodes(this) {
        resize(p.layout->canvasSize().toSize());
        nodes.setNodes(painter.semanticsBuilder(size()), QTransform());
    }
    CharacterRelationGraphPainter painter;
    // The accessible interface is given a pointer to this member, so nodes set later show through
    // an interface that was fetched earlier.
    CharacterGraphAccessibility nodes;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        painter.paint(&p, size());
    }
};

// The host class has no Q_OBJECT macro, so its meta-object reports QWidget and the name argument
// cannot tell it apart. The dynamic_cast does that instead.
QAccessibleInterface* painterHostFactory(const QString&, QObject* object) {
    if (auto* host = dynamic_cast<PainterHostWidget*>(object)) {
        return new CharacterGraphAccessibleWidget(host, &host->nodes);
    }
    // A null result lets Qt go on to its other factories, so other objects keep their usual
    // interface.
    return nullptr;
}

// Black on white keeps the arithmetic simple: black at opacity a leaves a grey of 255 * (1 - a).
// Fields not set here keep the painter's defaults, and the tests lean on that for the accent
// colour and for interactive starting as true.
CharacterRelationGraphPainter basePainter(const CharacterRelationGraphLayoutRef& layout) {
    CharacterRelationGraphPainter p;
    p.layout = layout;
    p.nodeFillColor = Qt::white;
    p.nameColor = Qt::black;
    p.lineColor = Qt::black;
    return p;
}

// p.layout must be set, since the image takes its size from it. A new QImage has undefined pixels,
// so the white fill is what makes untouched spots read as 255.
QImage paintOnWhite(const CharacterRelationGraphPainter& p) {
    QImage image(p.layout->canvasSize().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    p.paint(&painter, p.layout->canvasSize());
    return image;
}

// For black over white the three channels are equal, so the weighted qGray returns the channel
// value itself.
int grey(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y));
}

// Two black-coloured boxes whose line runs along the middle of pixel row 77.
CharacterRelationGraphLayoutRef pixelLayout(const QString& aToB = QString(),
                                            const QString& bToA = QString()) {
    auto a = character("a", "甲");
    a->highlightColor = QStringLiteral("#000000");
    auto b = character("b", "乙");
    b->highlightColor = QStringLiteral("#000000");
    // The half pixel in the top edge matters: 56.5 + 42 / 2 = 77.5 puts the line in the middle of
    // a pixel row, and the top border lies in the middle of row 56. With whole numbers a stroke
    // would spread over two rows and the expected greys would not hold.
    return layoutOf({a, b}, {relation("r", "a", "b", aToB, bToA)},
                    {{"a", QRectF(56, 56.5, 72, 42)}, {"b", QRectF(356, 56.5, 72, 42)}});
}

} // namespace

// Hex digits are accepted with or without the leading hash. Six digits get full opacity, while
// eight carry the alpha first, so #805B8FF9 is about half transparent.
TEST(RelationGraphPainter, CharacterColourParsing) {
    const QColor fallback = QColor::fromRgba(0xFF697386);
    struct Row {
        const char* text;
        QRgb expected;
    };
    // #FFF is read as the plain number 0xFFF and made opaque, which gives 0xFF000FFF and not the
    // white that CSS would give. Empty text, a lone hash, a non-hex digit, an inner space and a
    // colour name lead to the fallback.
    const Row rows[] = {
        {"#5B8FF9", 0xFF5B8FF9}, {"5b8ff9", 0xFF5B8FF9}, {"#805B8FF9", 0x805B8FF9},
        {"#FFF", 0xFF000FFF},    {"", 0xFF697386},       {"#", 0xFF697386},
        {"#GG0000", 0xFF697386}, {"red", 0xFF697386},    {"#5B 8FF9", 0xFF697386},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CharacterRelationGraphPainter::characterColor(QString::fromUtf8(row.text), fallback).rgba(),
                  row.expected);
    }
}

TEST(RelationGraphPainter, InteractiveAndDimmedAlphas) {
    struct Row {
        bool interactive;
        double line;
        double border;
    };
    // Worked out, the line has to read about 81.6 when interactive and 173.4 when dimmed. The
    // border comes to about 105 and 180, slightly darker than its opacity alone gives because of
    // the tint beneath it.
    for (const Row row : {Row{true, 0.68, 0.58}, Row{false, 0.32, 0.28}}) {
        SCOPED_TRACE(row.interactive);
        CharacterRelationGraphPainter p = basePainter(pixelLayout());
        p.interactive = row.interactive;
        const QImage image = paintOnWhite(p);
        // The line fully covers row 77 between the boxes.
        EXPECT_NEAR(grey(image, 240, 77), 255 * (1 - row.line), 3);
        // The top border of box a fully covers row 56 (over half a pixel of the faint tint).
        EXPECT_NEAR(grey(image, 92, 56), 255 * (1 - 0.0175) * (1 - row.border), 5);
        // Where the strokes of the name fall depends on the font, so the darkest pixel within 12
        // of the box's middle stands for the text instead of a fixed pixel.
        int darkest = 255;
        for (int y = 66; y < 90; ++y) {
            for (int x = 80; x < 104; ++x) {
                darkest = std::min(darkest, grey(image, x, y));
            }
        }
        if (row.interactive) {
            EXPECT_LT(darkest, 80);
        } else {
            // The lower bound shows that the name is faded, the upper bound that it is painted at
            // all.
            EXPECT_GE(darkest, 140);
            EXPECT_LT(darkest, 200);
        }
    }
}

TEST(RelationGraphPainter, FocusedBoxGetsTheAccentBorder) {
    CharacterRelationGraphPainter p = basePainter(pixelLayout());
    p.focusCharacterId = QStringLiteral("a");
    const QImage image = paintOnWhite(p);
    // x 92 is the middle of box a (56 + 36) and x 392 that of box b (356 + 36), well away from the
    // corners. The character colours are black, so a strong blue can only come from the accent,
    // and equal channels mean the plain border.
    const QColor focused = image.pixelColor(92, 56);
    EXPECT_GT(focused.blue(), focused.red() + 100);
    const QColor other = image.pixelColor(392, 56);
    EXPECT_EQ(other.red(), other.blue());
}

TEST(RelationGraphPainter, ArrowheadsOnlyWhereTheLastSegmentIsLongEnough) {
    // Empty labels: no plates, but the line and both arrowheads (7 long, 6 wide).
    const auto layout = pixelLayout();
    EXPECT_FALSE(layout->relations()[0].edges[0].labelRect || layout->relations()[0].edges[1].labelRect);
    const QImage both = paintOnWhite(basePainter(layout));
    // The head's tip is at x 356, and the centre of pixel 351 is 4.5 away from it. There half its
    // width is 3 * 4.5 / 7, about 1.9, so it reaches down to y 79.4 and darkens row 79, which the
    // line alone leaves white. Pixel 132 is the mirror image at box a.
    EXPECT_LT(grey(both, 351, 79), 200);
    EXPECT_LT(grey(both, 132, 79), 200);
    EXPECT_EQ(grey(both, 240, 80), 255);

    // A route whose last half pixel is its own segment: no arrowhead at b, one at a.
    const CharacterGraphRelation& built = layout->relations()[0];
    // The final segment is only 0.5 long, too short for a head of 7, although the route as a whole
    // is as long as before.
    const QList<QPointF> points{{128, 77.5}, {355.5, 77.5}, {356, 77.5}};
    auto edgeWith = [](const CharacterGraphEdge& e, const QList<QPointF>& p) {
        CharacterGraphEdge out = e;
        out.points = p;
        return out;
    };
    // The second edge gets the same points reversed, so its last segment runs from 355.5 to 128
    // and has ample room for the head at a.
    CharacterGraphRelation shortEnd{
        built.relation,
        {edgeWith(built.edges[0], points),
         edgeWith(built.edges[1], QList<QPointF>(points.rbegin(), points.rend()))}};
    // fromParts takes finished relations, so the hand-made route reaches the painter as it stands.
    // Canvas and nodes are those of the first layout, which keeps the pixel positions comparable.
    const QImage oneHead = paintOnWhite(basePainter(
        CharacterRelationGraphLayout::fromParts(layout->canvasSize(), layout->nodes(), {shortEnd}, "a")));
    EXPECT_EQ(grey(oneHead, 351, 79), 255);
    EXPECT_LT(grey(oneHead, 132, 79), 200);

    // No route: nothing drawn between the boxes.
    CharacterGraphRelation none{built.relation, {edgeWith(built.edges[0], {}), edgeWith(built.edges[1], {})}};
    const QImage empty = paintOnWhite(basePainter(
        CharacterRelationGraphLayout::fromParts(layout->canvasSize(), layout->nodes(), {none}, "a")));
    EXPECT_EQ(grey(empty, 240, 77), 255);
}

TEST(RelationGraphPainter, RepaintAndSemanticsRebuildFollowTheirInputs) {
    const auto layout = pixelLayout("师父");
    const CharacterRelationGraphPainter base = basePainter(layout);
    // Two painters made separately from the same layout object count as equal, so building a new
    // one with unchanged inputs costs neither a repaint nor a rebuild.
    EXPECT_FALSE(basePainter(layout).shouldRepaint(base));
    EXPECT_FALSE(basePainter(layout).shouldRebuildSemantics(base));

    struct Row {
        const char* name;
        std::function<void(CharacterRelationGraphPainter&)> change;
    };
    const Row rows[] = {
        {"layout object", [](auto& p) { p.layout = p.layout->refreshEntities({}, {}); }},
        {"fill", [](auto& p) { p.nodeFillColor = Qt::gray; }},
        {"name", [](auto& p) { p.nameColor = Qt::gray; }},
        {"line", [](auto& p) { p.lineColor = Qt::gray; }},
        {"accent", [](auto& p) { p.accentColor = Qt::red; }},
        {"focus", [](auto& p) { p.focusCharacterId = QStringLiteral("a"); }},
        {"scale", [](auto& p) { p.textScale = 1.2; }},
        {"family", [](auto& p) { p.fontFamily = QStringLiteral("LXGWWenKai"); }},
        {"interactive", [](auto& p) { p.interactive = false; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts again from base. If the changes added up, a later row would pass thanks
        // to an earlier one.
        CharacterRelationGraphPainter changed = base;
        row.change(changed);
        EXPECT_TRUE(changed.shouldRepaint(base));
        EXPECT_TRUE(changed.shouldRebuildSemantics(base));
    }

    CharacterRelationGraphPainter tapped = base;
    // A tap handler is not visible, so the picture stays valid, but the accessibility nodes carry
    // the press action and have to be rebuilt.
    tapped.onCharacterTap = CharacterGraphCallback<QString>([](const QString&) {});
    EXPECT_FALSE(tapped.shouldRepaint(base));
    EXPECT_TRUE(tapped.shouldRebuildSemantics(base));
    // A copy of the same callback is the same callback.
    CharacterRelationGraphPainter again = tapped;
    EXPECT_FALSE(again.shouldRebuildSemantics(tapped));
}

TEST(RelationGraphPainter, AccessibilityNodesPerBoxAndLabel) {
    QStringList taps;
    CharacterRelationGraphPainter p = basePainter(pixelLayout("师父"));
    p.focusCharacterId = QStringLiteral("b");
    p.onCharacterTap = CharacterGraphCallback<QString>([&](const QString& id) { taps << id; });
    p.onRelationTap = CharacterGraphCallback<RelationRef>(
        [&](const RelationRef& r) { taps << QStringLiteral("relation ") + CharacterGraphRecords::id(*r); });

    // Qt caches the interface it makes for an object, so the factory has to be in place before the
    // host is created and shown.
    QAccessible::installFactory(painterHostFactory);
    PainterHostWidget host(p);
    host.show();
    QAccessibleInterface* graph = QAccessible::queryAccessibleInterface(&host);
    ASSERT_NE(graph, nullptr);
    // Two boxes and one label: the relation has a text from a to b only, and the empty direction
    // gets no node.
    ASSERT_EQ(graph->childCount(), 3);

    struct Row {
        const char* key;
        const char* label;
        bool selected;
        const char* tap;
    };
    const Row rows[] = {
        {"character:a", "角色：甲", false, "a"},
        {"character:b", "角色：乙", true, "b"},
        {"relation:r:0", "甲 对 乙 的称谓：师父", false, "relation r"},
    };
    // The rows are in child order, boxes before labels. The trailing 0 in the relation key is the
    // index of the edge within its relation.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].key);
        QAccessibleInterface* node = graph->child(i);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(CharacterGraphAccessibility::keyText), QString::fromUtf8(rows[i].key));
        EXPECT_EQ(node->text(QAccessible::Name), QString::fromUtf8(rows[i].label));
        EXPECT_EQ(node->role(), QAccessible::Button);
        EXPECT_FALSE(node->state().disabled);
        EXPECT_EQ(bool(node->state().selected), rows[i].selected);
        EXPECT_EQ(node->parent(), graph);
        EXPECT_EQ(graph->indexOfChild(node), i);
        ASSERT_NE(node->actionInterface(), nullptr);
        // The press has to call the handler synchronously, because taps is read in the next
        // statement.
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(taps.last(), QString::fromUtf8(rows[i].tap));
    }
    const QRect boxA = graph->child(0)->rect();
    // Accessible rectangles are in screen coordinates. The box starts at y 56.5 and has to come
    // out as 56, so the top is taken downwards; rounding would give 57.
    EXPECT_EQ(boxA.topLeft(), host.mapToGlobal(QPoint(56, 56)));
    EXPECT_EQ(graph->childAt(boxA.center().x(), boxA.center().y()), graph->child(0));
    EXPECT_EQ(host.nodes.find(QStringLiteral("relation:r:0")), graph->child(2));

    // Not interactive: disabled, no action.
    host.painter.interactive = false;
    host.nodes.setNodes(host.painter.semanticsBuilder(host.size()), QTransform());
    ASSERT_EQ(graph->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(graph->child(i)->state().disabled);
        EXPECT_TRUE(graph->child(i)->actionInterface()->actionNames().isEmpty());
    }
    // Factories are registered for the whole process, so this one is taken out again for the tests
    // that follow.
    QAccessible::removeFactory(painterHostFactory);
}

TEST(RelationGraphPainter, RenderedStoryAndDenseBatchKeepLinesAndLabelsOffTheBoxes) {
    struct Row {
        const char* name;
        bool dense;
    };
    for (const Row row : {Row{"relation_graph_story", false}, Row{"relation_graph_dense", true}}) {
        SCOPED_TRACE(row.name);
        CharacterRefList characters;
        RelationRefList relations;
        if (row.dense) {
            graph_test::denseBatch(characters, relations);
        } else {
            graph_test::storyFixture(characters, relations);
        }
        const auto layout =
            CharacterRelationGraphLayout::build(characters, QString(), QSizeF(), {}, relations, 1.0);
        QList<QRectF> plates;
        for (const CharacterGraphRelation& r : layout->relations()) {
            const QList<QPointF>& path = r.edges[0].points;
            for (const CharacterGraphNodeRef& node : layout->nodes()) {
                // A path starts and ends on the borders of its own two boxes, so only the other
                // boxes count as being in the way.
                if (node == r.edges[0].from || node == r.edges[0].to) {
                    continue;
                }
                for (int i = 1; i < path.size(); ++i) {
                    EXPECT_FALSE(characterGraphSegmentIntersectsRect(path[i - 1], path[i], node->rect))
                        << CharacterGraphRecords::id(*r.relation).toStdString() << " crosses "
                        << node->id().toStdString();
                }
            }
            for (const CharacterGraphEdge& e : r.edges) {
                if (e.labelRect) {
                    plates << *e.labelRect;
                }
            }
        }
        // Without a plate the loops below would have nothing to compare and would pass without
        // checking anything.
        EXPECT_FALSE(plates.isEmpty());
        for (int i = 0; i < plates.size(); ++i) {
            for (const CharacterGraphNodeRef& node : layout->nodes()) {
                EXPECT_FALSE(plates[i].intersects(node->rect)) << node->id().toStdString();
            }
            // Starting at i + 1 compares each pair once and keeps a plate from being tested
            // against itself.
            for (int j = i + 1; j < plates.size(); ++j) {
                EXPECT_FALSE(plates[i].intersects(plates[j]));
            }
        }
        CharacterRelationGraphPainter p = basePainter(layout);
        p.nodeFillColor = QColor::fromRgba(0xFFF7F8FA);
        p.nameColor = QColor::fromRgba(0xFF1F2329);
        p.lineColor = QColor::fromRgba(0xFF697386);
        // The focus is set on the painter alone; the layout above was built without one, so this
        // affects the drawing and not the positions.
        p.focusCharacterId = QStringLiteral("c00");
        PainterHostWidget host(p);
        const QImage image = tvlo::test::capturePng(&host, QString::fromUtf8(row.name));
        EXPECT_EQ(image.size(), layout->canvasSize().toSize());
    }
}
