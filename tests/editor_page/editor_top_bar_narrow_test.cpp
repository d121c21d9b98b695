// The editor's top bar in a window narrower than its row: the cells narrow, none lies over its
// neighbour, and the last one ends inside the bar.
#include "editor_page_fixture.h"
#include "pages/book/widgets/editor_top_bar_widget.h"
#include "support/png_capture.h"

namespace {

// The parameter is the window's width in pixels.
class EditorTopBarNarrowTest : public EditorPageTest, public ::testing::WithParamInterface<int> {};

TEST_P(EditorTopBarNarrowTest, TheCellsNeitherOverlapNorRunPastTheBar) {
    const int width = GetParam();
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    window->resize(width, 640);
    pump();
    auto* bar = page->findChild<EditorTopBarWidget*>();
    ASSERT_NE(bar, nullptr);
    // The width limits below only mean something if the bar spans the whole window.
    ASSERT_EQ(bar->width(), width);
    QList<QWidget*> row;
    for (QWidget* w : bar->findChildren<QWidget*>()) {
        if (w->objectName().startsWith(QStringLiteral("topBarItem_")) && w->isVisible()) row << w;
    }
    // findChildren follows the object tree, not the screen, so the cells are put in order from
    // left to right before neighbours are compared.
    std::sort(row.begin(), row.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    // Without a minimum count, an empty or short row would pass the overlap loop unnoticed.
    ASSERT_GE(row.size(), 19);
    for (int i = 1; i < row.size(); ++i) {
        // QRect::right() is x + width - 1. A cell at 0 that is 52 wide has right 51, so its
        // neighbour may start at 52.
        EXPECT_GE(row[i]->x(), row[i - 1]->geometry().right() + 1)
            << row[i - 1]->objectName().toStdString() << " runs into " << row[i]->objectName().toStdString();
    }
    // The cell's right edge is mapped into the bar's coordinates, because x() is relative to the
    // direct parent.
    EXPECT_LE(row.last()->mapTo(bar, QPoint(row.last()->width(), 0)).x(), bar->width());
    auto* format = dynamic_cast<EditorTopBarItem*>(bar->findChild<QWidget*>(QStringLiteral("topBarItem_format")));
    ASSERT_NE(format, nullptr);
    if (width >= 1280) {
        EXPECT_EQ(format->cellWidth(), 52);
    } else {
        EXPECT_LT(format->cellWidth(), 52) << "the cells narrow in a narrower window";
    }
    EXPECT_GE(format->cellWidth(), 36);
    tvlo::test::capturePng(bar, QStringLiteral("editor_top_bar_%1").arg(width));
}

// 1280 takes the branch with full cells of 52, 1024 the one with narrowed cells.
INSTANTIATE_TEST_SUITE_P(Widths, EditorTopBarNarrowTest, ::testing::Values(1024, 1280));

} // namespace
