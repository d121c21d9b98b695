#include "editor_view_fixture.h"
#include "pages/book/widgets/editor_pane_resize_handle.h"

#include <QScrollArea>
#include <QScrollBar>

using tvlo::test::runSync;

TEST(EditorPaneWidths, MinimumWidthsAndPinningPasses) {
    struct Case {
        QList<double> fractions;
        double width;
        QList<double> expected;
    };
    const QList<Case> cases = {
        {{}, 1000, {}},
        {{1.0}, 700, {700}},
        {{0.5, 0.5}, 992, {496, 496}},
        {{0.5, 0.5}, 560, {280, 280}},
        // At or below the minimum every pane gets exactly the minimum.
        {{0.9, 0.1}, 400, {280, 280}},
        // The second pane is pinned and shrinks X at once, so the third is pinned in the same pass.
        {{0.8, 0.1, 0.1}, 1000, {440, 280, 280}},
        // A share of zero counts as 0.0001.
        {{1.0, 0.0}, 1000, {720, 280}},
        // Later passes: the pinned pane leaves; the remaining shares split the rest.
        {{0.6, 0.3, 0.1}, 1200, {1200 - 280 - 0.3 / 0.9 * 920, 0.3 / 0.9 * 920, 280}},
    };
    for (const auto& c : cases) {
        const QList<double> got = EditorPaneLayoutWidget::resolvePaneWidths(c.fractions, c.width);
        ASSERT_EQ(got.size(), c.expected.size()) << c.width;
        double sum = 0;
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], c.expected[i], 1e-9) << "width " << c.width << " pane " << i;
            EXPECT_GE(got[i], 280.0);
            sum += got[i];
        }
        if (!c.fractions.isEmpty() && c.width > 280 * c.fractions.size()) {
            EXPECT_NEAR(sum, c.width, 1e-9);
        }
    }
    // The strip: dividers are taken off before resolving; too narrow overflows.
    auto wide = EditorPaneLayoutWidget::stripLayout({0.5, 0.5}, 1000);
    EXPECT_EQ(wide.contentWidth, 1000);
    EXPECT_EQ(wide.paneWidths, (QList<double>{496, 496}));
    EXPECT_FALSE(wide.overflows);
    auto narrow = EditorPaneLayoutWidget::stripLayout({0.5, 0.5}, 500);
    EXPECT_EQ(narrow.contentWidth, 568);
    EXPECT_EQ(narrow.paneWidths, (QList<double>{280, 280}));
    EXPECT_TRUE(narrow.overflows);
    EXPECT_EQ(EditorPaneLayoutWidget::stripLayout({0.8, 0.1, 0.1}, 1016).paneWidths, (QList<double>{440, 280, 280}));
}

TEST_F(EditorViewTest, TwoPanesFitOrScrollWithTheScrollBarShown) {
    auto& l = show(1000);
    open("c1");
    ASSERT_TRUE(runSync(manager->openChapterInNewPane("c2")));
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{496, 496}));
    ASSERT_EQ(l.handles().size(), 1);
    EXPECT_EQ(l.handles()[0]->geometry(), QRect(496, 0, 8, l.scrollArea()->viewport()->height()));
    EXPECT_EQ(l.scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(l.scrollArea()->horizontalScrollBar()->maximum(), 0);

    window->resize(500, 600);
    l.setGeometry(0, 0, 500, 600);
    settleUi();
    EXPECT_EQ(l.strip()->width(), 568);
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{280, 280}));
    EXPECT_EQ(l.scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(l.scrollArea()->horizontalScrollBar()->isVisible());
    EXPECT_EQ(l.scrollArea()->horizontalScrollBar()->maximum(), 68);
    // The panes stand above the scroll bar, not under it.
    EXPECT_EQ(body("pane_1")->height(), l.scrollArea()->viewport()->height());
    EXPECT_LT(body("pane_1")->height(), 600);
}

TEST_F(EditorViewTest, ThreePanesPinTheNarrowSharesAtTheMinimum) {
    addChapter("c3", "第三章", "　　正文三");
    auto& l = show(1016);
    open("c1");
    ASSERT_TRUE(runSync(manager->openChapterInNewPane("c2")));
    ASSERT_TRUE(runSync(manager->openChapterInNewPane("c3")));
    // Shares 0.5 / 0.25 / 0.25 give 500 / 250 / 250 before pinning: the two narrow ones pin.
    settleUi();
    EXPECT_EQ(l.paneWidths(), (QList<double>{440, 280, 280}));
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{440, 280, 280}));
    EXPECT_EQ(l.handles()[1]->x(), 440 + 8 + 280);
}

TEST_F(EditorViewTest, HandleDragsKeysAndDoubleClickMoveTheDivider) {
    auto& l = show(1000);
    open("c1");
    ASSERT_TRUE(runSync(manager->openChapterInNewPane("c2")));
    settleUi();
    EditorPaneResizeHandle* h = l.handles().value(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->accessibleName(), "编辑分栏宽度调节条");
    EXPECT_EQ(h->cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(h->lineWidth(), 1);
    EXPECT_EQ(h->lineColor(), config->chromeDividerColor());

    // A drag moves the divider by the pointer's movement, and the handle follows it.
    QTest::mousePress(h, Qt::LeftButton, {}, QPoint(4, 100));
    QTest::mouseMove(h, QPoint(34, 100));
    settleUi();
    EXPECT_TRUE(h->isDragging());
    EXPECT_EQ(h->lineWidth(), 2);
    EXPECT_EQ(h->lineColor(), config->chromeBrandTextColor());
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{526, 466}));
    EXPECT_EQ(h->x(), 526);
    // The handle moved with the panes: a further move counts from where the pointer was last.
    QTest::mouseMove(h, QPoint(4 + 10, 100));
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{536, 456}));
    QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(14, 100));
    EXPECT_FALSE(h->isDragging());
    EXPECT_TRUE(h->hasFocus());

    // A drag far to the right stops with the right pane at 280.
    QTest::mousePress(h, Qt::LeftButton, {}, QPoint(4, 100));
    QTest::mouseMove(h, QPoint(600, 100));
    QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(600, 100));
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{712, 280}));

    // Keys: 12 px, 40 px with Shift; never below 280 on either side.
    QTest::keyClick(h, Qt::Key_Left);
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{700, 292}));
    QTest::keyClick(h, Qt::Key_Left, Qt::ShiftModifier);
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{660, 332}));
    QTest::keyClick(h, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(h, Qt::Key_Right, Qt::ShiftModifier);
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{712, 280}));
    QTest::keyClick(h, Qt::Key_Right);
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{712, 280}));

    // Enter equalises; so does a double-click.
    QTest::keyClick(h, Qt::Key_Return);
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{496, 496}));
    QTest::keyClick(h, Qt::Key_Left, Qt::ShiftModifier);
    settleUi();
    QTest::mouseDClick(h, Qt::LeftButton, {}, QPoint(4, 100));
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{496, 496}));

    // A pane pinned at 280 keeps its share when the window grows.
    for (int i = 0; i < 6; ++i) QTest::keyClick(h, Qt::Key_Right, Qt::ShiftModifier);
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{712, 280}));
    window->resize(1992, 600);
    l.setGeometry(0, 0, 1992, 600);
    settleUi();
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{1424, 560}));
}

TEST_F(EditorViewTest, PaneViewsSurviveOtherPanesAndANewPaneScrollsIntoView) {
    addChapter("c3", "第三章", "　　正文三");
    auto& l = show(700);
    open("c1");
    EditorBodyWidget* first = body("pane_1");
    first->bodyField()->setFocus();
    first->bodyField()->setTextCursor([&] {
        QTextCursor c(first->bodyField()->document());
        c.setPosition(2);
        return c;
    }());
    ASSERT_TRUE(runSync(manager->openChapterInNewPane("c2")));
    settleUi();
    EXPECT_EQ(body("pane_1"), first);
    // 2 x 280 + 8 = 568 fits into 700: no scrolling yet.
    EXPECT_EQ(l.scrollArea()->horizontalScrollBar()->value(), 0);

    // A third pane at the far right of an overflowing strip: the strip scrolls forward to it.
    ASSERT_TRUE(runSync(manager->openChapterInNewPane("c3")));
    settleUi();
    EXPECT_EQ(l.strip()->width(), 280 * 3 + 16);
    EXPECT_EQ(manager->activePaneId(), "pane_3");
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !l.isScrollAnimating(); }));
    settleUi();
    QScrollBar* bar = l.scrollArea()->horizontalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(body("pane_3")->geometry().right() + 1 - bar->value(), l.scrollArea()->viewport()->width());

    // Activating a pane that is left of the viewport never scrolls backwards.
    manager->switchPane("pane_1");
    settleUi();
    EXPECT_FALSE(l.isScrollAnimating());
    EXPECT_EQ(bar->value(), bar->maximum());

    // Closing the middle pane keeps the first pane's view with its caret.
    runSync(manager->closePane("pane_2"));
    settleUi();
    EXPECT_EQ(body("pane_1"), first);
    EXPECT_EQ(body("pane_2"), nullptr);
    EXPECT_EQ(first->bodyField()->textCursor().position(), 2);
    EXPECT_EQ(l.handles().size(), 1);
    // pane_2's share went to its left neighbour: 0.75 / 0.25 of 692 pins the right pane.
    EXPECT_EQ(paneWidgetWidths(), (QList<int>{412, 280}));
}
