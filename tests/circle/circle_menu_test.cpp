// The anchored popup menu: placement, the panel, picking, and every way it closes.
#include "circle_fixture.h"

#include "pages/circle/utils/circle_overlay_util.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "support/picture_checks.h"

#include <QScrollArea>
#include <QScrollBar>

using Entry = CircleOverlayMenuEntry<QString>;

// The panel is 12 px taller than its entries, and the entries count for at most 360 px. With an
// anchor, right edges line up and the panel starts 4 px below: 600 + 26 - 124 = 502 and 100 + 26 +
// 4 = 130.
TEST(CircleMenuPlacementTest, PlacesThePanelBesideTheAnchorOrAtThePointer) {
    const QSize window(1000, 760);
    struct Row {
        const char* name;
        std::optional<QRect> anchor;
        std::optional<QPoint> position;
        double entries;
        QRect expected;
    };
    // The first row passes a position as well, which shows that the anchor wins. In the second,
    // 730 + 4 + 188 runs past the window's 760, so the panel flips above. At the pointer it is
    // only pushed back inside the 8 px margin: 1000 - 124 - 8 = 868 across and 760 - 88 - 8 = 664
    // down.
    const QList<Row> rows = {
        {"below the anchor, right edges aligned", QRect(600, 100, 26, 26), QPoint(1, 1), 3 * 38, QRect(502, 130, 124, 126)},
        {"30 px above the bottom opens upwards, 4 px above", QRect(600, 704, 26, 26), std::nullopt, 4 * 44,
         QRect(502, 704 - 188 - 4, 124, 188)},
        {"near the left edge sticks to the margin", QRect(10, 100, 26, 26), std::nullopt, 44, QRect(8, 130, 124, 56)},
        {"ten rows: at most 360 + 12", QRect(600, 100, 26, 26), std::nullopt, 10 * 44, QRect(502, 130, 124, 372)},
        {"at the pointer, clamped, never flipped", std::nullopt, QPoint(990, 750), 2 * 38, QRect(868, 760 - 88 - 8, 124, 88)},
        {"no anchor, no position", std::nullopt, std::nullopt, 44, QRect(8, 8, 124, 56)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CircleOverlayUtil::_placement(row.anchor, row.position, 124, row.entries, window), row.expected);
    }
}

class CircleMenuTest : public CircleTest {
protected:
    // The content is a factory that runs later, so it captures the value by copy and does not
    // refer to the caller's string.
    static Entry item(const QString& value, bool enabled = true) {
        Entry e;
        e.value = value;
        e.enabled = enabled;
        e.content = [value] { return circleLabel(value, 13, Qt::black); };
        return e;
    }
    static Entry header(const QString& text) {
        Entry e;
        e.headerText = text;
        e.height = 32;
        return e;
    }
    // Opens a menu; its result lands in `out`.
    QCoro::Task<void> open(QList<Entry> entries, std::optional<std::optional<QString>>* out, QWidget* anchor = nullptr,
                           std::optional<QPoint> position = std::nullopt) {
        // The outer optional says whether the menu has completed, the inner one whether something
        // was picked. The pointer is written only after the menu closes, so the target must still
        // be alive then.
        QCoro::Task<std::optional<QString>> showing = CircleOverlayUtil::showMenu<QString>(anchor, entries, 124, position);
        *out = co_await showing;
    }
    // The content of the newest overlay entry, or null once nothing is open.
    QWidget* layer() {
        const auto d = overlay().dialogs();
        return d.isEmpty() ? nullptr : d.last()->content();
    }
    // Headers, dividers and disabled items are rows too, so an index here matches the position in
    // the entries list.
    QList<QWidget*> menuRows() {
        QWidget* l = layer();
        return l ? l->findChildren<QWidget*>(QStringLiteral("circleMenuRow")) : QList<QWidget*>();
    }
    QWidget* panel() { return layer() ? layer()->findChild<QWidget*>(QStringLiteral("circleMenuPanel")) : nullptr; }
};

TEST_F(CircleMenuTest, OnlyPickableItemsPickAndTheMenuReturnsTheirValue) {
    std::optional<std::optional<QString>> result;
    QCoro::Task<void> task =
        open({header("排序"), item("latest"), Entry::dividerEntry(), item("off", false), item("hot")}, &result);
    settle();
    ASSERT_EQ(menuRows().size(), 5);
    EXPECT_TRUE(CircleOverlayUtil::openTag().startsWith("circle_overlay_menu_"));
    // These are the header, the divider and the disabled item. Row 1 is left out because it can be
    // picked and would close the menu before row 4 is tried.
    for (const int i : {0, 2, 3}) {
        QTest::mouseClick(menuRows()[i], Qt::LeftButton);
        settle();
        EXPECT_FALSE(result.has_value()) << "row " << i << " keeps the menu open";
    }
    QTest::mouseClick(menuRows()[4], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, QString("hot"));
    settle();
    EXPECT_TRUE(CircleOverlayUtil::openTag().isEmpty());
    EXPECT_EQ(layer(), nullptr);
}

TEST_F(CircleMenuTest, ASecondMenuOrAClickOutsideCompletesWithNone) {
    std::optional<std::optional<QString>> first;
    std::optional<std::optional<QString>> second;
    QCoro::Task<void> a = open({item("a")}, &first);
    settle();
    const QString firstTag = CircleOverlayUtil::openTag();
    // Opening this menu must complete the first with no value, so its waiting caller is not left
    // hanging. The differing tag shows that the open menu is now the second one.
    QCoro::Task<void> b = open({item("b")}, &second);
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, std::nullopt);
    EXPECT_NE(CircleOverlayUtil::openTag(), firstTag);
    settle();
    ASSERT_NE(panel(), nullptr);
    // The menu has neither anchor nor position, so its panel sits in the top left corner and this
    // point lies on the layer outside it.
    QTest::mouseClick(layer(), Qt::LeftButton, {}, QPoint(900, 700));
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, std::nullopt);

    std::optional<std::optional<QString>> empty;
    QCoro::Task<void> c = open({}, &empty);
    // Checked without waiting for the event loop: with no entries the task must finish inside the
    // call and add no dialog.
    ASSERT_TRUE(empty.has_value()) << "an empty menu completes at once";
    EXPECT_EQ(*empty, std::nullopt);
    EXPECT_TRUE(overlay().dialogs().isEmpty());
}

TEST_F(CircleMenuTest, TenRowsScrollInA360PixelPanelAndAGoneAnchorFallsBack) {
    // Owned here although the window is its parent, so that the test can delete it while the menu
    // is open. Deleting a child widget also takes it out of its parent, so it is not freed twice.
    auto anchor = std::make_unique<QWidget>(window.get());
    anchor->setGeometry(600, 700, 26, 26);
    anchor->show();
    QList<Entry> entries;
    for (int i = 0; i < 10; ++i) {
        entries << item(QString::number(i));
    }
    std::optional<std::optional<QString>> result;
    QCoro::Task<void> task = open(entries, &result, anchor.get(), QPoint(40, 50));
    settle();
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->height(), 360);
    // Placement reckons with 372 px, 12 more than the panel's own height of 360, so the top lands
    // at 700 - 372 - 4 = 324.
    EXPECT_EQ(panel()->y(), 700 - 372 - 4) << "placed upwards with h = 360 + 12";
    auto* scroll = layer()->findChild<QScrollArea*>(QStringLiteral("circleMenuScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    const QImage picture = tvlo::test::capturePng(window.get(), QStringLiteral("circle_menu_scrolling"));
    EXPECT_TRUE(tvlo::test::paintedInTheme(picture, tvlo::test::regionOf(picture, window.get(), panel()), false, 100));

    // Laid out again after the anchor went: at the position.
    anchor.reset();
    // Losing one pixel of width makes the layer lay itself out again. With the anchor deleted, the
    // panel must move to the position given at opening.
    layer()->resize(layer()->size() - QSize(1, 0));
    EXPECT_EQ(panel()->pos(), QPoint(40, 50));
    QTest::mouseClick(layer(), Qt::LeftButton, {}, QPoint(900, 20));
    // Waiting here lets the coroutine store its result while the local variable still exists.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
}
