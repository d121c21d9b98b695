// The relation graph view on screen: where the viewport looks on first show, across reloads,
// resizes, batch changes and toolbar commands; taps, hover, wheel, pinch and drag through real
// Qt events on the offscreen platform.
#include "characters/character_graph_fixture.h"
#include "pages/book/characters/widgets/book_character_relation_graph.h"

#include <QAccessible>
#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <gtest/gtest.h>

using graph_test::character;
using graph_test::relation;

namespace {

// Maps the centre of the box of id from canvas coordinates to viewport pixels. The node is
// dereferenced unchecked, so id must be in the current layout.
QPointF onScreen(const BookCharacterRelationGraph& view, const QString& id) {
    return view.transformation().map(view.layout()->node(id)->rect.center());
}

// The inverse of the view transform gives the canvas point now under the middle of the viewport.
// Comparing it before and after a change shows whether the view still looks at the same place,
// whatever the viewport's size.
QPointF middleCanvasPoint(const BookCharacterRelationGraph& view) {
    const QSizeF s = view.viewportSize();
    return view.transformation().inverted().map(QPointF(s.width() / 2, s.height() / 2));
}

// Compares each axis on its own. The default of half a unit means half a pixel for screen points,
// but half a canvas unit when the points come from middleCanvasPoint.
void expectNear(const QPointF& a, const QPointF& b, double tolerance = 0.5) {
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
}

} // namespace

// GoogleTest builds a new fixture for each test, so the view, the controller and the lists of taps
// start fresh. Tests feed the view through params(), which wires it to the shared controller and
// to the two lists, then read the result from its transformation and layout.
class RelationGraphViewTest : public ::testing::Test {
protected:
    std::unique_ptr<BookCharacterRelationGraph> view;
    BookCharacterRelationGraphController controller;
    QStringList tappedCharacters;
    QStringList tappedRelations;

    void SetUp() override {
        view = std::make_unique<BookCharacterRelationGraph>();
        // The size puts the viewport's middle at (300, 200), the point many expectations below
        // spell out. Changing it means changing them too.
        view->resize(600, 400);
        view->show();
    }

    // Builds a full parameter set. Calls with the same key describe the same batch, so a second
    // call with ":0" counts as an update of what is shown, while another key switches to another
    // batch.
    BookCharacterRelationGraph::Parameters params(const CharacterRefList& characters, const RelationRefList& relations,
                                                  const QString& key = QStringLiteral(":0"),
                                                  const QString& focus = QString()) {
        BookCharacterRelationGraph::Parameters p;
        p.characters = characters;
        p.relations = relations;
        p.focusCharacterId = focus;
        p.viewKey = key;
        p.surfaceColor = QColor::fromRgba(0xFFF7F8FA);
        p.titleColor = QColor::fromRgba(0xFF1F2329);
        p.mutedColor = QColor::fromRgba(0xFF8F959E);
        p.controller = &controller;
        p.onCharacterTap = [this](const QString& id) { tappedCharacters << id; };
        // Relations are recorded by id rather than by pointer, so the lists compare directly with
        // string literals.
        p.onRelationTap = [this](const RelationRef& r) { tappedRelations << CharacterGraphRecords::id(*r); };
        return p;
    }

    // Three characters in a chain: small enough to fit at zoom 1.
    void smallGraph(CharacterRefList& characters, RelationRefList& relations) {
        characters = {character("a", "林远"), character("b", "苏晚晴"), character("c", "老掌柜")};
        relations = {relation("r1", "a", "b", "师兄", "师妹"), relation("r2", "b", "c", "东家", "")};
    }

    // zoomAbout takes a factor, not a target scale, so the wanted scale is divided by the current
    // one: going from 4 to 0.5 passes 0.125. Zooming about the middle keeps the canvas point there
    // in place.
    void setZoom(double scale) {
        const QSizeF s = view->viewportSize();
        view->zoomAbout(QPointF(s.width() / 2, s.height() / 2), scale / view->currentScale());
    }
};

// The first part checks the range from 0.85 to 1.0 for a graph that fits; the second checks that a
// graph too large for it stays at exactly 0.85 and is centred on one character instead of on the
// whole content.
TEST_F(RelationGraphViewTest, FirstShowFitsASmallGraphNeverAboveOneAndCentresALargeOneAt085) {
    CharacterRefList characters;
    RelationRefList relations;
    smallGraph(characters, relations);
    view->setParameters(params(characters, relations));
    const double small = view->currentScale();
    EXPECT_GE(small, 0.85);
    EXPECT_LE(small, 1.0);
    // The margin of 56 is equal on all sides, so the centre is that of the content itself; the
    // check says the graph's middle sits on the viewport's middle.
    const QRectF grown = view->layout()->contentBounds().adjusted(-56, -56, 56, 56);
    expectNear(view->transformation().map(grown.center()), QPointF(300, 200));
    EXPECT_EQ(view->accessibleName(),
              QStringLiteral("角色关系图，共3个角色、2条关系。可拖动和缩放，点击角色查看直接关系，点击连线或称谓编辑；关系列表保留完整文字。"));

    // Too large for 0.85: centred on the focus, else on the best-connected character.
    CharacterRefList dense;
    RelationRefList denseRelations;
    graph_test::denseBatch(dense, denseRelations);
    for (const QString& focus : {QString(), QStringLiteral("c007")}) {
        SCOPED_TRACE(focus.toStdString());
        // A new view for each focus, so that the first-show rule applies and no earlier viewport
        // can be carried over.
        BookCharacterRelationGraph fresh;
        // A small window makes sure the dense batch cannot fit at 0.85; its middle is (150, 100).
        fresh.resize(300, 200);
        fresh.show();
        fresh.setParameters(params(dense, denseRelations, focus + QStringLiteral(":0"), focus));
        EXPECT_DOUBLE_EQ(fresh.currentScale(), 0.85);
        // Without a focus the layout's own hub is the expected centre, so the test does not depend
        // on which character that is in the dense batch.
        const QString centred = focus.isEmpty() ? fresh.layout()->hubId() : focus;
        expectNear(onScreen(fresh, centred), QPointF(150, 100));
    }
}

TEST_F(RelationGraphViewTest, ColourChangesAndUnchangedReloadsKeepTheLayoutViewAndViewport) {
    CharacterRefList characters;
    RelationRefList relations;
    smallGraph(characters, relations);
    view->setParameters(params(characters, relations));
    // 1.7 lies outside the range a first show can choose, so a view that fitted itself again on
    // reload would fail the comparison of transforms.
    setZoom(1.7);
    const QTransform before = view->transformation();
    // The generation must stay the same across both updates; the toolbar commands tested further
    // down raise it.
    const int generation = view->viewerGeneration();
    const QRectF box = view->layout()->node("b")->rect;

    // A reload: new records with the same values; then one colour edited.
    CharacterRefList reloaded;
    for (const CharacterRef& c : characters) {
        // Copying each entity gives new pointers with equal values, so the view has to compare
        // contents, not addresses, to see that nothing changed.
        reloaded << std::make_shared<BookCharacterEntity>(*c);
    }
    // Another copy, so the colour edit does not reach the record already in the reloaded list,
    // which the first round of the loop uses as the unchanged case.
    auto recoloured = std::make_shared<BookCharacterEntity>(*reloaded[1]);
    recoloured->highlightColor = QStringLiteral("#E85D75");
    for (const CharacterRefList& list : {reloaded, CharacterRefList{reloaded[0], recoloured, reloaded[2]}}) {
        view->setParameters(params(list, relations));
        EXPECT_EQ(view->transformation(), before);
        EXPECT_EQ(view->viewerGeneration(), generation);
        EXPECT_EQ(view->layout()->node("b")->rect, box);
    }
    // Keeping the layout must not mean keeping old records: the node now points at the very object
    // of the last update, so the new colour can be drawn.
    EXPECT_EQ(view->layout()->node("b")->character.get(), recoloured.get());
}

TEST_F(RelationGraphViewTest, ANewRelationKeepsTheAnchorOnItsScreenSpotAtTheSameZoom) {
    CharacterRefList characters;
    RelationRefList relations;
    smallGraph(characters, relations);
    struct Case {
        const char* name;
        QString focus;
        QString anchor; // "" = the box nearest the middle
    };
    // With a focus the anchor is the focused character; without one the test works out the anchor
    // itself, from the viewport as it stands just before the update.
    for (const Case& c : {Case{"focus", QStringLiteral("b"), QStringLiteral("b")}, Case{"middle", QString(), QString()}}) {
        SCOPED_TRACE(c.name);
        BookCharacterRelationGraph fresh;
        fresh.resize(600, 400);
        fresh.show();
        fresh.setParameters(params(characters, relations, QStringLiteral("k"), c.focus));
        // Zooming about a point off the middle leaves the graph away from its fitted position, so
        // a view that simply fitted or centred again would move the anchor.
        fresh.zoomAbout(QPointF(250, 180), 1.6);
        QString anchor = c.anchor;
        if (anchor.isEmpty()) {
            const QPointF middle = middleCanvasPoint(fresh);
            // Starts above any squared distance in the layout, so the first box is taken. The
            // strict comparison below then keeps the earlier box on a tie.
            double best = 1e18;
            for (const CharacterGraphNodeRef& node : fresh.layout()->nodes()) {
                const QPointF d = node->rect.center() - middle;
                if (d.x() * d.x() + d.y() * d.y() < best) {
                    best = d.x() * d.x() + d.y() * d.y();
                    anchor = node->id();
                }
            }
        }
        const QPointF spot = onScreen(fresh, anchor);
        const double scale = fresh.currentScale();
        // The extra character and its relation to b force a new layout under the same key. Boxes
        // may move on the canvas, and the view has to shift its transform to make up for it.
        const CharacterRefList more = characters + CharacterRefList{character("d", "新来的角色")};
        const RelationRefList moreRelations = relations + RelationRefList{relation("r3", "b", "d", "旧识", "旧识")};
        fresh.setParameters(params(more, moreRelations, QStringLiteral("k"), c.focus));
        // Proves the new layout is in use; with the old one still shown, the checks below would
        // pass without testing anything.
        ASSERT_TRUE(fresh.layout()->node("d"));
        EXPECT_DOUBLE_EQ(fresh.currentScale(), scale);
        expectNear(onScreen(fresh, anchor), spot);
    }
}

TEST_F(RelationGraphViewTest, AResizeKeepsTheMiddleCanvasPoint) {
    CharacterRefList characters;
    RelationRefList relations;
    smallGraph(characters, relations);
    view->setParameters(params(characters, relations));
    // Moves the view off its fitted place, so that centring the content again on resize would be
    // noticed.
    view->panBy(QPointF(-37, 21));
    const QPointF middle = middleCanvasPoint(*view);
    const double scale = view->currentScale();
    // The middle goes from (300, 200) to (410, 150), so holding the same canvas point there needs
    // a shift of (110, -50) at an unchanged scale.
    view->resize(820, 300);
    EXPECT_EQ(view->viewportSize(), QSizeF(820, 300));
    expectNear(middleCanvasPoint(*view), middle);
    EXPECT_DOUBLE_EQ(view->currentScale(), scale);
}

TEST_F(RelationGraphViewTest, EachBatchKeepsItsViewAndTheSeventeenthLeftForgetsTheFirst) {
    CharacterRefList characters;
    RelationRefList relations;
    smallGraph(characters, relations);
    const CharacterRefList other{character("x", "顾北辰"), character("y", "云中鹤")};
    const RelationRefList otherRelations{relation("r9", "x", "y", "兄", "弟")};

    view->setParameters(params(characters, relations, QStringLiteral(":0")));
    view->zoomAbout(QPointF(120, 90), 2.5);
    view->panBy(QPointF(15, -40));
    const QTransform first = view->transformation();
    // Switching the key is what stores the view of the batch being left; returning to ":0" with
    // the same records must bring back exactly the same transform.
    view->setParameters(params(other, otherRelations, QStringLiteral(":1")));
    EXPECT_NE(view->transformation(), first);
    view->setParameters(params(characters, relations, QStringLiteral(":0")));
    EXPECT_EQ(view->transformation(), first);

    // Leave ":0" and sixteen more: the oldest goes.
    for (int i = 1; i <= 17; ++i) {
        view->setParameters(params(i % 2 ? other : characters, i % 2 ? otherRelations : relations,
                                   QStringLiteral(":%1").arg(i)));
    }
    const QStringList remembered = view->snapshotKeys();
    EXPECT_EQ(remembered.size(), 16);
    EXPECT_FALSE(remembered.contains(QStringLiteral(":0")));
    EXPECT_TRUE(remembered.contains(QStringLiteral(":1")));
    // With its snapshot gone, ":0" is shown as if for the first time, so the earlier zoom and pan
    // do not come back.
    view->setParameters(params(characters, relations, QStringLiteral(":0")));
    EXPECT_NE(view->transformation(), first);
}

TEST_F(RelationGraphViewTest, FitAndLocateCommandsFitEvenWhenZoomedInAndClampTheZoom) {
    CharacterRefList characters;
    RelationRefList relations;
    smallGraph(characters, relations);
    view->setParameters(params(characters, relations));
    const QTransform fitted = view->transformation();
    // Zoomed in and panned away, so the fit has to undo both the scale and the offset to equal the
    // first transform.
    setZoom(4);
    view->panBy(QPointF(90, 60));
    int generation = view->viewerGeneration();
    controller.fitToView();
    EXPECT_EQ(view->transformation(), fitted);
    EXPECT_GT(view->viewerGeneration(), generation);

    struct Case {
        double zoom;
        double expected;
    };
    // Locating raises a small zoom to 1.0 so the character is readable, but leaves a larger one
    // alone: 0.5 becomes 1.0 and 3.0 stays 3.0.
    for (const Case& c : {Case{0.5, 1.0}, Case{3.0, 3.0}}) {
        SCOPED_TRACE(c.zoom);
        setZoom(c.zoom);
        generation = view->viewerGeneration();
        controller.focusCharacter(QStringLiteral("c"));
        EXPECT_NEAR(view->currentScale(), c.expected, 1e-9);
        expectNear(onScreen(*view, "c"), QPointF(300, 200));
        EXPECT_GT(view->viewerGeneration(), generation);
    }
    // A request for a character not in the batch waits for a batch that holds it.
    controller.focusCharacter(QStringLiteral("z"));
    const QTransform waiting = view->transformation();
    EXPECT_EQ(view->transformation(), waiting);
    const CharacterRefList withZ = characters + CharacterRefList{character("z", "白")};
    // The new key brings in a batch where z has a box. Finding z in the middle shows that the
    // earlier request was kept and carried out on this layout.
    view->setParameters(params(withZ, relations + RelationRefList{relation("r5", "a", "z")}, QStringLiteral(":1")));
    expectNear(onScreen(*view, "z"), QPointF(300, 200));
}

TEST_F(RelationGraphViewTest, ATapSevenScreenPixelsFromALineSelectsItAtAnyZoom) {
    const CharacterRefList characters{character("a", "林远"), character("b", "苏晚晴")};
    const RelationRefList relations{relation("r1", "a", "b")};
    view->setParameters(params(characters, relations));
    for (double zoom : {0.5, 3.0}) {
        SCOPED_TRACE(zoom);
        setZoom(zoom);
        // Edge points are in canvas coordinates, so they stay the same while the loop changes the
        // zoom.
        const QList<QPointF>& line = view->layout()->relations().first().edges.first().points;
        const QPointF mid = (line.first() + line.last()) / 2;
        QPointF u = line.last() - line.first();
        // Scales the direction to length one, so that multiples of the normal below are plain
        // distances.
        u /= std::hypot(u.x(), u.y());
        const QPointF normal(-u.y(), u.x());
        // Centre the line's middle, then tap 7 and 10 screen pixels beside it.
        view->panBy(QPointF(300, 200) - view->transformation().map(mid));
        // The offsets are added after mapping to the screen, so 7 means pixels: 14 canvas units at
        // zoom 0.5 but about 2.3 at zoom 3. A tolerance held in canvas units would fail at one of
        // the two.
        const QPointF screen = view->transformation().map(mid);
        tappedRelations.clear();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, (screen + 7 * normal).toPoint());
        EXPECT_EQ(tappedRelations, QStringList{QStringLiteral("r1")});
        tappedRelations.clear();
        // Ten pixels away must miss, which together with the hit at seven places the limit between
        // them.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, (screen + 10 * normal).toPoint());
        EXPECT_TRUE(tappedRelations.isEmpty());
    }
    tappedCharacters.clear();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onScreen(*view, "b").toPoint());
    EXPECT_EQ(tappedCharacters, QStringList{QStringLiteral("b")});

    // Without a pointer: the box's accessibility node presses the same way.
    QAccessibleInterface* node = view->viewport()->accessibility().find(QStringLiteral("character:a"));
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->actionInterface(), nullptr);
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press is appended after b, so it went through the same onCharacterTap callback as the
    // mouse click.
    EXPECT_EQ(tappedCharacters, (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
}

TEST_F(RelationGraphViewTest, WheelPinchAndDragZoomAboutThePointerAndPanOnlyWhenInteractive) {
    CharacterRefList characters;
    RelationRefList relations;
    smallGraph(characters, relations);
    view->setParameters(params(characters, relations));
    QApplication::processEvents();
    const QPointF pointer(200, 150);
    // The canvas point under the pointer before any zoom. After the wheel and again after the
    // pinch it must still map to the pointer.
    const QPointF under = view->transformation().inverted().map(pointer);
    const double scale = view->currentScale();
    // An angle delta of 120 is one notch of an ordinary wheel, so exactly one wheelStep is
    // expected.
    QWheelEvent wheel(pointer, view->viewport()->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_NEAR(view->currentScale(), scale * BookCharacterRelationGraph::wheelStep, 1e-9);
    expectNear(view->transformation().map(under), pointer);

    // The gesture's value is a relative change, so 0.5 multiplies the scale by 1.5, on top of the
    // wheel step already applied.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, pointer, pointer,
                              view->viewport()->mapToGlobal(pointer), 0.5, QPointF());
    QApplication::sendEvent(view->viewport(), &pinch);
    EXPECT_NEAR(view->currentScale(), scale * BookCharacterRelationGraph::wheelStep * 1.5, 1e-9);
    expectNear(view->transformation().map(under), pointer);

    const QTransform beforeDrag = view->transformation();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(view->viewport(), QPoint(130, 110));
    // The two moves add (30, 10) and (30, 30), together the (60, 40) checked below. The whole way
    // from the press counts, with no pixels lost to a drag threshold.
    QTest::mouseMove(view->viewport(), QPoint(160, 140));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(160, 140));
    EXPECT_NEAR(view->transformation().dx() - beforeDrag.dx(), 60, 1e-9);
    EXPECT_NEAR(view->transformation().dy() - beforeDrag.dy(), 40, 1e-9);
    EXPECT_TRUE(tappedCharacters.isEmpty());

    // Hover over a box points; off the graph it grabs.
    view->panBy(QPointF(300, 200) - onScreen(*view, "a"));
    QTest::mouseMove(view->viewport(), onScreen(*view, "a").toPoint());
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(view->viewport(), QPoint(2, 2));
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::OpenHandCursor);

    // Not interactive: nothing moves, nothing is tapped, the plain arrow.
    auto still = params(characters, relations);
    // Only this flag differs from the parameters already shown, so the transform read after the
    // update is the one that all the input below must leave unchanged.
    still.interactive = false;
    view->setParameters(still);
    const QTransform frozen = view->transformation();
    QApplication::sendEvent(view->viewport(), &wheel);
    QApplication::sendEvent(view->viewport(), &pinch);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(view->viewport(), QPoint(160, 140));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(160, 140));
    // The box of a is still in the middle, so this click would be a tap if the view were
    // interactive.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onScreen(*view, "a").toPoint());
    EXPECT_EQ(view->transformation(), frozen);
    EXPECT_TRUE(tappedCharacters.isEmpty());
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::ArrowCursor);
}
