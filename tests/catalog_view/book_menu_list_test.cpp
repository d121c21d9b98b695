// The row list: painting only what is in view, remembering offsets and carrying out reveals.
#include "catalog_view_fixture.h"
#include "pages/book/menu/book_menu_list_widget.h"
#include "support/png_capture.h"
#include "utils/motion_preferences.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace catalog_view;
using tvlo::test::waitUntil;

namespace {

// A book of `count` loose chapters: rows of 50, the create row last.
BookMenuLayout looseLayout(int count) {
    BookEntity b;
    b.id = QStringLiteral("b1");
    b.name = QStringLiteral("书");
    for (int i = 0; i < count; ++i) {
        b.chapterList << makeChapter(QStringLiteral("c%1").arg(i), {}, QStringLiteral("第%1章").arg(i + 1));
    }
    return BookMenuLayout::chapters(b, false);
}

// With no volumes in the layout, chapter i is also row i and starts at i * 50, which the expected
// offsets below rely on.
QString rowId(int i) { return BookMenuRow::chapterRowId(QStringLiteral("c%1").arg(i)); }

class BookMenuListTest : public CatalogViewTest {
protected:
    // The list goes first because it works with the state, the owner and the config, which must
    // outlive it. Reduced motion is a static setting and would otherwise carry over into later
    // tests.
    void TearDown() override {
        list.reset();
        MotionPreferences::setReduceMotion(false);
        CatalogViewTest::TearDown();
    }
    // Shows the list 600 high over the layout and waits for its first frame.
    BookMenuListWidget& show(BookMenuLayout layout) {
        list = std::make_unique<BookMenuListWidget>(config.get());
        // The list gets pointers to the state and the owner, not copies, so the tests can steer it
        // through the state and read its offset back from there.
        list->setModel(std::move(layout), &state, &owner);
        list->resize(250, 600);
        list->show();
        EXPECT_TRUE(waitUntil([&] { return list->isAttached(); }));
        return *list;
    }
    // Lets the next frame and its after-frame work run.
    void frame() {
        // repaint() paints at once. Events are then processed twice, so that work posted by the
        // first round also gets its turn.
        list->viewport()->repaint();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Hands the list the layout it already has, so a reveal request is picked up without a change
    // of rows.
    void rebuild() { list->setModel(list->rowLayout(), &state, &owner); }
    void wheel(int angle) {
        const QPoint pos(50, 50);
        // Qt counts wheel turns in eighths of a degree, 120 to a notch; a negative angle scrolls
        // down, so the offset grows.
        QWheelEvent e(pos, list->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &e);
    }

    // Declared before the list, so the owner and the state are destroyed after it.
    QObject owner;
    BookMenuScrollState state;
    std::unique_ptr<BookMenuListWidget> list;
};

TEST_F(BookMenuListTest, ThousandsOfRowsDrawOnlyTheVisibleOnes) {
    state.offset = 100000;
    BookMenuListWidget& l = show(looseLayout(5000));
    EXPECT_EQ(l.offset(), 100000);
    const auto [begin, end] = l.visibleRange();
    // 100000 / 50 = 2000 is the first row, and 600 / 50 = 12 rows fit. The end is exclusive: 2011
    // is the last visible row, as the hit test at y 599 confirms.
    EXPECT_EQ(begin, 2000);
    EXPECT_EQ(end, 2012);
    EXPECT_EQ(l.rowAt(QPoint(10, 10)), 2000);
    EXPECT_EQ(l.rowAt(QPoint(10, 599)), 2011);

    // Past the end the remembered offset is kept within the content.
    list.reset();
    state.offset = 1e9;
    BookMenuListWidget& again = show(looseLayout(5000));
    // 5000 chapters and the create row make 5001 rows, or 250050 px; less the 600 in view, the
    // largest offset is 249450.
    EXPECT_EQ(again.offset(), 5001 * 50 - 600);
}

TEST_F(BookMenuListTest, RevealsAfterTheNextFrame) {
    struct Case {
        const char* name;
        double start;
        int row;
        bool alignTop;
        bool animated;
        bool reducedMotion;
        double expected;
        bool animates;
    };
    // Centring puts (600 - 50) / 2 = 275 px above the row, so row 40 at 2000 gives 1725. Rows 20
    // and 26 lie on either side of the distance up to which a reveal animates. With 201 rows the
    // largest offset is 9450, so no expected value is cut off at the end.
    const Case cases[] = {
        {"wholly visible row stays", 0, 3, false, true, false, 0, false},
        {"hidden row is centred", 0, 40, false, false, false, 40 * 50 - 275, false},
        {"1000 away animates", 0, 20, true, true, false, 1000, true},
        {"1300 away jumps", 0, 26, true, true, false, 1300, false},
        {"near but not animated jumps", 0, 20, true, false, false, 1000, false},
        {"reduced motion jumps", 0, 20, true, true, true, 1000, false},
        {"already there", 1000, 20, true, true, false, 1000, false},
    };
    BookMenuListWidget& l = show(looseLayout(200));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionPreferences::setReduceMotion(c.reducedMotion);
        // Each case sets its own start, so no case depends on where the one before it ended.
        l.verticalScrollBar()->setValue(int(c.start));
        state.reveal(rowId(c.row), c.alignTop, c.animated);
        rebuild();
        // Nothing moves before the frame.
        EXPECT_EQ(l.offset(), c.start);
        frame();
        // The request is used up by the frame even when the animation it started is still running.
        EXPECT_FALSE(state.pending());
        EXPECT_EQ(l.isAnimating(), c.animates);
        if (c.animates) {
            EXPECT_EQ(l.animationTarget(), c.expected);
            // After 120 ms the list must be past half way but not there yet; 140 ms more, 260 in
            // all, must finish it. For the 1000 px case the first check means an offset between
            // 500 and 1000.
            clock.advance(120);
            EXPECT_GT(l.offset(), c.start + (c.expected - c.start) / 2);  // eased out: past half way
            EXPECT_LT(l.offset(), c.expected);
            clock.advance(140);
            EXPECT_FALSE(l.isAnimating());
        }
        EXPECT_EQ(l.offset(), c.expected);
        EXPECT_EQ(state.offset, c.expected);
    }
}

TEST_F(BookMenuListTest, WriterInputWinsOverAWaitingReveal) {
    BookMenuListWidget& l = show(looseLayout(200));
    state.reveal(rowId(26), true, true);
    rebuild();
    // The wheel turns between the request and the frame that would carry it out. The request must
    // be dropped at once, and the frame after it must not bring it back.
    wheel(-120);
    const double scrolled = l.offset();
    EXPECT_GT(scrolled, 0);
    EXPECT_FALSE(state.pending());
    frame();
    EXPECT_EQ(l.offset(), scrolled);

    // A press cancels too, and stops a running animation where it is.
    state.reveal(rowId(20), true, true);
    rebuild();
    frame();
    ASSERT_TRUE(l.isAnimating());
    // Stops part way through, so the press meets a moving list.
    clock.advance(48);
    QTest::mousePress(l.viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(l.viewport(), Qt::LeftButton, {}, QPoint(200, 500));
    EXPECT_FALSE(l.isAnimating());
    const double stopped = l.offset();
    // Longer than the 260 ms in which the reveal test sees an animation end, so one still running
    // would have moved the list.
    clock.advance(300);
    EXPECT_EQ(l.offset(), stopped);

    // A request that went stale is dropped unread.
    bool current = true;
    // The condition holds when the request is made and handed over, and turns false only before
    // the frame, so it has to be checked at the moment of the reveal.
    state.reveal(rowId(150), true, false, [&] { return current; });
    rebuild();
    current = false;
    frame();
    EXPECT_EQ(l.offset(), stopped);
}

TEST_F(BookMenuListTest, RemembersOffsetsPerScrollState) {
    state.reveal(rowId(100));
    // Pending before the list is shown: taken as the start offset, so it runs only once.
    BookMenuListWidget& l = show(looseLayout(200));
    // Row 100 starts at 5000 and is centred: 5000 - 275 = 4725.
    EXPECT_EQ(l.offset(), 100 * 50 - 275);
    EXPECT_FALSE(state.pending());

    l.verticalScrollBar()->setValue(700);
    EXPECT_EQ(state.offset, 700);
    // A local that the list points to from the next setModel on. The list outlives this test body,
    // so the model must be switched back to the fixture's state before the end.
    BookMenuScrollState other;
    other.offset = 250;
    l.setModel(looseLayout(200), &other, &owner);
    frame();
    EXPECT_EQ(l.offset(), 250);
    l.verticalScrollBar()->setValue(300);
    l.setModel(looseLayout(200), &state, &owner);
    frame();
    // The 300 set in between went to the other state, so this one still holds its 700.
    EXPECT_EQ(l.offset(), 700);
    EXPECT_EQ(other.offset, 300);

    // Hidden, the list hands its offset back; shown again it starts there.
    l.verticalScrollBar()->setValue(900);
    l.hide();
    EXPECT_FALSE(l.isAttached());
    EXPECT_EQ(state.offset, 900);
    // Changed while the list is hidden, so showing it again must read the state and not an offset
    // of its own.
    state.offset = 950;
    l.show();
    EXPECT_TRUE(waitUntil([&] { return l.isAttached(); }));
    EXPECT_EQ(l.offset(), 950);

    // A shorter layout pulls the offset back within the content.
    l.setModel(looseLayout(10), &state, &owner);
    // Ten chapters and the create row are 550 px, less than the 600 in view, so 0 is the only
    // offset left, and it is written back to the state too.
    EXPECT_EQ(l.offset(), 0);
    EXPECT_EQ(state.offset, 0);
}

TEST_F(BookMenuListTest, ClicksReachTheRowActions) {
    BookEntity b = makeBook();
    BookMenuListWidget& l = show(BookMenuLayout::chapters(b, false));
    QStringList left;
    QStringList right;
    l.setOnLeftClick([&](const BookMenuRow& row, QWidget*, QPoint) { left << row.id(); });
    l.setOnRightClick([&](const BookMenuRow& row, QWidget*, QPoint) { right << row.id(); });
    const BookMenuLayout& layout = l.rowLayout();
    auto click = [&](const QString& id, Qt::MouseButton button) {
        // An unknown id becomes -1 and fails the check below, which leaves just this lambda; the
        // clicks after it still run.
        const int i = layout.indexOf(id).value_or(-1);
        ASSERT_GE(i, 0) << id.toStdString();
        // Brings the row into view first. Near the end the scroll bar may stop short of the row's
        // offset, so the click point comes from rowRect and not from the top of the view.
        l.verticalScrollBar()->setValue(int(layout.offsetOf(i)));
        const QPoint at = l.rowRect(i).center();
        QTest::mouseClick(l.viewport(), button, {}, at);
    };
    click(QStringLiteral("volume:v1"), Qt::LeftButton);
    click(QStringLiteral("chapter:c3"), Qt::LeftButton);
    click(QStringLiteral("chapter:c3"), Qt::RightButton);
    click(QStringLiteral("volume:v2"), Qt::RightButton);
    click(QStringLiteral("create-chapter:v1"), Qt::LeftButton);
    click(QStringLiteral("create-chapter:v1"), Qt::RightButton);
    click(QStringLiteral("ungrouped-header"), Qt::LeftButton);
    click(QStringLiteral("ungrouped-header"), Qt::RightButton);
    // The create row answers the left button only, and the ungrouped header answers neither.
    EXPECT_EQ(left, (QStringList{"volume:v1", "chapter:c3", "create-chapter:v1"}));
    EXPECT_EQ(right, (QStringList{"chapter:c3", "volume:v2"}));
}

}  // namespace

namespace {

// A save hands the list a new layout of the same rows: only a row that looks different repaints.
TEST_F(BookMenuListTest, ANewLayoutOfTheSameRowsRepaintsOnlyChangedRows) {
    BookMenuListWidget& l = show(looseLayout(20));
    frame();
    // Repaints asked for with update() wait as a posted request to the window; sending it makes
    // them happen now, so the recorded region is complete.
    const auto settle = [&] {
        QCoreApplication::sendPostedEvents(l.window(), QEvent::UpdateRequest);
        QCoreApplication::processEvents();
    };
    l.setModel(looseLayout(20), &state, &owner); // the hover follows the pointer first
    settle();
    PaintedRegion painted;
    l.viewport()->installEventFilter(&painted);

    l.setModel(looseLayout(20), &state, &owner);
    settle();
    // The layout is a new object, so an empty region shows that rows are compared by what they
    // display.
    EXPECT_TRUE(painted.region.isEmpty());

    BookEntity b;
    b.id = QStringLiteral("b1");
    for (int i = 0; i < 20; ++i) {
        // Only row 3 gets another title. The book's name is missing here as well, and that must
        // not cause a repaint either.
        b.chapterList << makeChapter(QStringLiteral("c%1").arg(i), {},
                                     i == 3 ? QStringLiteral("改名") : QStringLiteral("第%1章").arg(i + 1));
    }
    l.setModel(BookMenuLayout::chapters(b, false), &state, &owner);
    settle();
    EXPECT_EQ(painted.region.boundingRect(), l.rowRect(3));

    painted.region = {};
    l.setModel(looseLayout(21), &state, &owner);
    settle();
    // The rows in view are c0 to c11 in both layouts, yet a changed number of rows repaints the
    // whole view.
    EXPECT_EQ(painted.region.boundingRect(), l.viewport()->rect());
    l.viewport()->removeEventFilter(&painted);
}

}  // namespace
