// 批量操作 on a real database: selection, the corner mark, moves and deletes of the selected
// books, and reloads that clear the selection.
#include "bookshelf_pages_fixture.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/bookshelf/bookshelf_batch_edit_page.h"
#include "pages/bookshelf/widgets/triangle_painter.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "widget/content_visibility_menus.h"
#include "widget/mouse_hover.h"

#include <QPainter>

using tvlo::db::sqlArgs;

class BookshelfBatchEditPageTest : public BookshelfPagesTest {
protected:
    // An empty groupId opens the top level. The wait for the first load matters because the cards
    // and the book list are read straight afterwards; a timeout is recorded as a failure, but the
    // page is still returned.
    BookshelfBatchEditPage* open(const QString& groupId = {}) {
        auto* page = push<BookshelfBatchEditPage>(QStringLiteral("/bookBatchEdit"), groupId);
        EXPECT_TRUE(waitFor([&] { return page->loadsShown() > 0; }));
        return page;
    }
    // Returns null for an id without a card. std::get throws if a card holds something other than
    // a book, so this suits pages that show books only.
    BookListItemWidget* cardOf(BookshelfBatchEditPage* page, const QString& id) {
        for (auto* card : page->grid()->cards()) {
            if (std::get<BookEntity>(card->item()).id.value() == id) {
                return card;
            }
        }
        return nullptr;
    }
    // Reads the flags in the page's own list, so the result is in page order, whatever the order
    // of the clicks.
    QStringList selected(BookshelfBatchEditPage* page) {
        QStringList out;
        for (const auto& b : page->bookList()) {
            if (b.isSelected) {
                out << b.id.value();
            }
        }
        return out;
    }
    // before has to be read ahead of the action that triggers the reload, or a quick reload would
    // already be counted in it. A failed ASSERT leaves only this helper; the calling test carries
    // on.
    void reloadedOnce(BookshelfBatchEditPage* page, int before) {
        ASSERT_TRUE(waitFor([&] { return page->loadsShown() > before; }));
    }
};

TEST_F(BookshelfBatchEditPageTest, NothingSelectedLeavesTheActionsInert) {
    addBook("b1", "", 1);
    addBook("b2", "", 2);
    addBook("b3", "", 3);
    // All three books get the same cover preset, so that pixels of a selected and an unselected
    // card can be compared further down.
    exec("UPDATE book SET coverPreset='book_cover_03'");
    BookshelfBatchEditPage* page = open();
    ASSERT_EQ(page->grid()->cards().size(), 3);

    EXPECT_FALSE(page->visibilityButton()->isEnabledForSelection());
    EXPECT_EQ(page->moveButton()->cursor().shape(), Qt::ArrowCursor);
    // Both clicks are made with an empty selection and must open nothing, neither a group menu nor
    // the delete question.
    click(page->moveButton());
    click(page->deleteButton());
    advance(30); // a dialog would be on the overlay by now: it opens at once
    EXPECT_FALSE(topDialog());

    click(cardOf(page, "b1"));
    click(cardOf(page, "b3"));
    EXPECT_EQ(selected(page), (QStringList{"b1", "b3"}));
    EXPECT_TRUE(page->visibilityButton()->isEnabledForSelection());
    EXPECT_EQ(page->moveButton()->cursor().shape(), Qt::PointingHandCursor);
    // A second click unselects.
    click(cardOf(page, "b3"));
    EXPECT_EQ(selected(page), (QStringList{"b1"}));
    click(cardOf(page, "b3"));
    EXPECT_EQ(selected(page), (QStringList{"b1", "b3"}));

    const QImage shot = tvlo::test::capturePng(container.get(), QStringLiteral("bookshelf_batch_two_selected"));
    // The corner mark: the upper-right half of its 40 × 40 box shows the gradient, the lower
    // left half the cover, on a selected card only.
    auto at = [&](BookListItemWidget* card, QPoint local) {
        // mapTo gives logical coordinates while the image is in device pixels, hence the
        // multiplication by the ratio.
        return shot.pixelColor(card->mapTo(container.get(), local) * shot.devicePixelRatio());
    };
    BookListItemWidget* marked = cardOf(page, "b1");
    BookListItemWidget* plain = cardOf(page, "b2");
    const int right = marked->width() - 2; // the card's rounded rectangle ends 2 inside
    // The box spans the 40 pixels left of right. This point is 30 across and near the top, so
    // inside the marked half; the next one is 7 across and about 30 down, so outside it.
    const QPoint upper(right - 10, 4);     // right of the diagonal, above the check icon
    const QPoint lower(right - 33, 30);    // left of the diagonal
    const QColor mark = at(marked, upper);
    EXPECT_GT(mark.blue(), 200);
    EXPECT_GT(mark.green(), 150);
    // Comparing with the same spot on the unselected card shows the cover is untouched there,
    // without fixing its colour.
    EXPECT_EQ(at(marked, lower), at(plain, lower));
    EXPECT_NE(at(plain, upper), mark);
}

namespace {
// The rows and columns of a button's own paint that hold ink, left of and right of x = split.
struct InkBox {
    QRect icon;
    QRect text;
};
InkBox inkOf(QWidget* w, int split) {
    QImage img(w->size(), QImage::Format_ARGB32);
    // Starting from full transparency, a pixel with alpha above 0 is one the button painted.
    img.fill(Qt::transparent);
    // The button's own paint only: no background fill, no children.
    w->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    InkBox box;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            // Uniting with an empty QRect yields the other rectangle, so each box grows from
            // nothing to the bounds of its ink. A side without ink stays empty.
            if (qAlpha(img.pixel(x, y)) > 0) (x < split ? box.icon : box.text) |= QRect(x, y, 1, 1);
        }
    }
    return box;
}
} // namespace

TEST_F(BookshelfBatchEditPageTest, TheVisibilityButtonLooksLikeItsNeighbours) {
    addBook("b1", "", 1);
    BookshelfBatchEditPage* page = open();
    QWidget* visibility = page->visibilityButton()->hover();
    QWidget* move = page->moveButton();
    for (const bool dark : {false, true}) {
        // The theme change and the event pass come before measuring, so that sizes and ink belong
        // to the theme under test.
        tvlo::test::useTheme(container.get(), dark);
        QCoreApplication::processEvents();
        SCOPED_TRACE(dark ? "dark" : "light");
        EXPECT_EQ(visibility->height(), move->height());
        EXPECT_EQ(visibility->mapTo(page, QPoint()).y(), move->mapTo(page, QPoint()).y());
        // Icon 8 to 24, text from 30: the same icon box and the same text size as "移至分组".
        const InkBox shown = inkOf(visibility, 28);
        const InkBox neighbour = inkOf(move, 28);
        // Checked ahead of the comparisons, because two empty boxes would agree with each other
        // and pass them.
        EXPECT_FALSE(shown.icon.isEmpty()) << "the icon is drawn";
        EXPECT_NEAR(shown.icon.center().y(), neighbour.icon.center().y(), 1);
        EXPECT_NEAR(shown.text.height(), neighbour.text.height(), 1);
        EXPECT_NEAR(shown.text.left(), neighbour.text.left(), 1);
        QWidget* bar = page->findChild<QWidget*>("batchTopBar");
        tvlo::test::capturePng(bar, dark ? "bookshelf_batch_bar_dark" : "bookshelf_batch_bar_light");
    }
    // The loop ends in the dark theme, so the light one is put back.
    tvlo::test::useTheme(container.get(), false);
}

TEST_F(BookshelfBatchEditPageTest, TrianglePainterFillsTheUpperRightHalf) {
    QImage img(40, 40, QImage::Format_ARGB32);
    // An opaque black ground makes an unpainted pixel recognisable: it stays exactly black.
    img.fill(Qt::black);
    {
        QPainter p(&img);
        TrianglePainter::paint(p, QRectF(0, 0, 40, 40));
    }
    // Near the top-left corner of the gradient and near the bottom-right one.
    const QColor topLeft = img.pixelColor(2, 0);
    const QColor bottomRight = img.pixelColor(39, 37);
    EXPECT_NEAR(topLeft.red(), 0x6D, 6);
    EXPECT_NEAR(topLeft.green(), 0xA5, 6);
    EXPECT_NEAR(bottomRight.red(), 0x9F, 6);
    EXPECT_NEAR(bottomRight.green(), 0xE3, 6);
    // Here x is less than y, so the ground must show through; (30, 5) mirrors it across the
    // diagonal and must be painted opaque.
    EXPECT_EQ(img.pixelColor(5, 30), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(30, 5).alpha(), 255);
    EXPECT_NE(img.pixelColor(30, 5), QColor(Qt::black));
}

TEST_F(BookshelfBatchEditPageTest, MovesGoAfterTheTargetsBooksInPageOrder) {
    addGroup("g1", 1);
    addGroup("g9", 50); // a group value above every book: the top level counts books only
    addBook("inG", "g1", 7);
    // Trashed below, this book stays a row of g1 but must not be moved, written or listed.
    addBook("trashedInG", "g1", 2);
    exec("UPDATE book SET deletedAt=1 WHERE id='trashedInG'");
    addBook("x", "", 4);
    addBook("y", "", 5);
    addBook("z", "", 6);
    // Known values in every row make any later write visible as a changed dirty or updatedAt.
    exec("UPDATE book SET dirty=0, updatedAt=5");

    BookshelfBatchEditPage* page = open();
    // Selected as z, x, y on purpose. The highest sort in g1 is 7, and the books receive 8, 9 and
    // 10 as x, y, z, which is their order on the page and not that of selection.
    for (const char* id : {"z", "x", "y"}) {
        page->_switchSelectedItemStatus(id);
    }
    int loads = page->loadsShown();
    page->_moveToGroupOfSelected("g1");
    reloadedOnce(page, loads);
    EXPECT_EQ(row("SELECT sort FROM book WHERE id='x'")["sort"], 8);
    EXPECT_EQ(row("SELECT sort FROM book WHERE id='y'")["sort"], 9);
    EXPECT_EQ(row("SELECT sort FROM book WHERE id='z'")["sort"], 10);
    // Exactly the three moved books are dirty; inG and the trashed book were not rewritten.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book WHERE groupId='g1' AND dirty=1"), 3);
    EXPECT_TRUE(page->bookList().isEmpty());
    container->pop();

    // Back to the top level, after the highest ungrouped book; a book already there is not
    // written.
    addBook("top", "", 20);
    exec("UPDATE book SET dirty=0, updatedAt=5");
    BookshelfBatchEditPage* inGroup = open("g1");
    // inG, x, y and z; the trashed book is left out.
    ASSERT_EQ(inGroup->bookList().size(), 4);
    inGroup->_switchSelectedItemStatus("y");
    inGroup->_switchSelectedItemStatus("inG");
    loads = inGroup->loadsShown();
    inGroup->_moveToGroupOfSelected("");
    reloadedOnce(inGroup, loads);
    // The highest ungrouped book is top with 20, so inG gets 21 and y gets 22. Had the group g9
    // been counted, numbering would start at 51.
    EXPECT_EQ(row("SELECT sort, groupId FROM book WHERE id='inG'")["sort"], 21);
    EXPECT_EQ(row("SELECT sort, groupId FROM book WHERE id='y'")["sort"], 22);
    EXPECT_EQ(row("SELECT dirty FROM book WHERE id='x'")["dirty"], 0);

    // Moving into the group the books are in writes nothing.
    inGroup->_switchSelectedItemStatus("x");
    loads = inGroup->loadsShown();
    inGroup->_moveToGroupOfSelected("g1");
    // The page reloads even though no row is written, so the wait still ends.
    reloadedOnce(inGroup, loads);
    const Json x = row("SELECT dirty, updatedAt, sort FROM book WHERE id='x'");
    EXPECT_EQ(x["dirty"], 0);
    EXPECT_EQ(x["updatedAt"], 5);
    EXPECT_EQ(x["sort"], 8);
}

TEST_F(BookshelfBatchEditPageTest, DeleteAsksThenTrashesTheSelectedBooksOutOfTheirGroup) {
    addGroup("g1", 1);
    addBook("a", "g1", 1);
    addBook("b", "g1", 2);
    addBook("c", "g1", 3);
    BookshelfBatchEditPage* page = open("g1");
    click(cardOf(page, "a"));
    click(cardOf(page, "c"));
    click(page->deleteButton());
    ASSERT_TRUE(waitFor([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(alertMessage(),
              QStringLiteral("是否确认删除书籍？在删除后，您仍然可以在恢复有效期内从回收站中恢复被删除的书籍。"));
    const int loads = page->loadsShown();
    // Taken before confirming, it forms with the later clock reading a window that deletedAt must
    // fall into.
    const qint64 before = clock.nowMs();
    ASSERT_TRUE(confirmTopDialog());
    reloadedOnce(page, loads);
    for (const char* id : {"a", "c"}) {
        const Json r = row("SELECT groupId, deletedAt FROM book WHERE id=?", sqlArgs(id));
        EXPECT_EQ(r["groupId"], "") << id;
        EXPECT_GE(r["deletedAt"].get<qint64>(), before) << id;
        EXPECT_LE(r["deletedAt"].get<qint64>(), clock.nowMs()) << id;
    }
    // The unselected neighbour in the same group keeps 0, the value of a book not in the trash.
    EXPECT_EQ(row("SELECT deletedAt FROM book WHERE id='b'")["deletedAt"], 0);
    ASSERT_EQ(page->bookList().size(), 1);
    EXPECT_TRUE(selected(page).isEmpty());
}

TEST_F(BookshelfBatchEditPageTest, SyncsAndVisibilityChangesClearTheSelection) {
    addBook("a", "", 1);
    addBook("b", "", 2);
    BookshelfBatchEditPage* page = open();
    page->_switchSelectedItemStatus("a");

    int loads = page->loadsShown();
    SyncStateUpdateEvent finished(QString(), SyncStatus::finished);
    eventBus().fire(finished);
    reloadedOnce(page, loads);
    EXPECT_TRUE(selected(page).isEmpty());
    EXPECT_FALSE(page->visibilityButton()->isEnabledForSelection());

    // The first reload cleared the selection, so another book is selected before the second event;
    // otherwise the last check would hold trivially.
    page->_switchSelectedItemStatus("b");
    loads = page->loadsShown();
    ContentVisibilityChangedEvent changed(true);
    eventBus().fire(changed);
    reloadedOnce(page, loads);
    EXPECT_TRUE(selected(page).isEmpty());
}
