/*
 * Checks a list reordered by dragging, both with synthetic mouse events and by calling its drag
 * methods directly. The order of the keys belongs to the test: the move callback changes it,
 * rebuilds all rows and returns true, or returns false to refuse the step. Rows are therefore
 * replaced in the middle of a drag, and the key, not the widget, identifies the dragged row from
 * press to drop.
 */
#include "catalog_view/catalog_view_fixture.h"
#include "widget/drag_reorder_list.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

namespace {

using catalog_view::CatalogViewTest;

// Four keyed rows; the move callback reorders the names unless the target is refused.
class DragReorderListTest : public CatalogViewTest {
protected:
    void SetUp() override {
        CatalogViewTest::SetUp();
        list = new DragReorderList(window.get());
        list->setGeometry(0, 0, 300, 400);
        list->setOnMove([this](quint64 dragged, quint64 target) {
            // Logged before the decision, so refused steps show up in moves too.
            moves << QStringLiteral("%1>%2").arg(names[dragged]).arg(names[target]);
            if (names[target] == refused) return false;
            // The dragged key takes the target's index: from 1 2 3 4, key 1 over 2 gives 2 1 3 4,
            // then over 3 gives 2 3 1 4.
            order.move(order.indexOf(dragged), order.indexOf(target));
            build();
            return true;
        });
        list->setOnDrop([this](quint64 dragged) { drops << names[dragged]; });
        build();
        list->show();
        QCoreApplication::processEvents();
    }
    void build() {
        QList<DragReorderRow> rows;
        for (quint64 key : order) {
            auto* row = new QLabel(names[key]);
            row->setFixedHeight(50);
            auto* handle = new QWidget(row);
            handle->setObjectName(QStringLiteral("handle"));
            handle->setGeometry(260, 10, 30, 30);
            rows.append({key, row, handle});
        }
        list->setRows(rows);
        QCoreApplication::processEvents();
    }
    QString shown() const {
        QStringList out;
        for (quint64 key : list->keys()) out << names.value(key);
        return out.join(' ');
    }
    // The position is in viewport coordinates whichever widget receives the event; it goes through
    // global coordinates into the receiver's own.
    void send(QWidget* to, QEvent::Type type, QPoint viewportPos, Qt::MouseButtons buttons) {
        const QPoint global = list->viewport()->mapToGlobal(viewportPos);
        QMouseEvent e(type, to->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(to, &e);
        QCoreApplication::processEvents();
    }

    DragReorderList* list = nullptr;
    QMap<quint64, QString> names{{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}};
    QList<quint64> order{1, 2, 3, 4};
    QString refused;
    QStringList moves, drops;
};

TEST_F(DragReorderListTest, EachStepAsksTheCallbackAndTheSlotStaysEmpty) {
    // The handle covers x 260 to 290 and y 10 to 40 of A's row, so the press at (270, 25) hits it.
    // Later events go to the list, as the rebuild replaces the row widgets.
    QWidget* handle = list->rowWidget(1)->findChild<QWidget*>("handle");
    send(handle, QEvent::MouseButtonPress, QPoint(270, 25), Qt::LeftButton);
    ASSERT_EQ(list->draggedKey(), std::optional<quint64>(1));
    ASSERT_NE(list->dragProxy(), nullptr);
    // Over B, then C: A moves down step by step; the rebuilt row of A still paints nothing.
    send(list, QEvent::MouseMove, QPoint(150, 75), Qt::LeftButton);
    send(list, QEvent::MouseMove, QPoint(150, 125), Qt::LeftButton);
    EXPECT_EQ(moves, (QStringList{"A>B", "A>C"}));
    EXPECT_EQ(shown(), "B C A D");
    EXPECT_TRUE(list->rowWidget(1)->property("dragSlot").toBool());
    // The copy follows the pointer.
    EXPECT_EQ(list->dragProxy()->y(), 125 - 25);
    send(list, QEvent::MouseButtonRelease, QPoint(150, 125), Qt::NoButton);
    EXPECT_EQ(drops, QStringList{"A"});
    EXPECT_EQ(list->draggedKey(), std::nullopt);
    EXPECT_FALSE(list->rowWidget(1)->property("dragSlot").toBool());
}

TEST_F(DragReorderListTest, ARefusedStepLeavesTheOrderAndRowsWithoutHandlesDoNotDrag) {
    refused = QStringLiteral("B");
    ASSERT_TRUE(list->beginDrag(3, QPoint(150, 125)));
    // B refuses, so C stays third. The next step, over D, starts from that unchanged order and
    // gives A B D C.
    list->dragTo(QPoint(150, 75));
    list->dragTo(QPoint(150, 175));
    list->endDrag();
    EXPECT_EQ(moves, (QStringList{"C>B", "C>D"}));
    EXPECT_EQ(shown(), "A B D C");
    EXPECT_EQ(drops, QStringList{"C"});
    // A press outside any handle starts nothing.
    send(list->rowWidget(2), QEvent::MouseButtonPress, QPoint(20, 75), Qt::LeftButton);
    EXPECT_EQ(list->draggedKey(), std::nullopt);
}

}  // namespace
