// 作品排序 on a real database: drops by mouse, the values they store, and what happens when a
// sync, a back request or a failure meets a drag or a save.
#include "bookshelf_pages_fixture.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/bookshelf/bookshelf_batch_edit_page.h"
#include "pages/bookshelf/bookshelf_group_page.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "pages/bookshelf/bookshelf_sort_page.h"
#include "support/png_capture.h"

#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorosignal.h>

using tvlo::db::sqlArgs;

// Drives the sort page with mouse events and compares three things: the cards shown, the values
// stored and the state of the page's logic. Each page gets a save callback that counts its calls
// and normally passes the items on to the real saveItems, so drops reach the database. With
// holdSave set, a save stays suspended until the gate timer fires, which gives a test time to act
// in the middle of it; with failSave set, it reports failure without writing. A test pushes the
// page, waits with loaded() and only then drags, since pushing does not wait for the items.
class BookshelfSortPageTest : public BookshelfPagesTest {
protected:
    // Saves wait for the gate while held, and answer false while failing.
    bool holdSave = false;
    bool failSave = false;
    // Started but not ended means a save is in flight. The ended count also includes saves that
    // failed.
    int savesStarted = 0;
    int savesEnded = 0;
    QTimer gate;

    void SetUp() override {
        BookshelfPagesTest::SetUp();
        // With a single shot, one start gives one timeout; a repeating timer at interval 0 would
        // keep firing.
        gate.setSingleShot(true);
    }

    BookshelfSortPage* pushSort(const QString& groupId = {}) {
        // A coroutine lambda reaches its captures through the closure, not through the coroutine
        // frame, so the callable has to outlive a suspended save.
        auto save = [this](QList<BookshelfItem> items) -> QCoro::Task<bool> {
            ++savesStarted;
            if (holdSave) {
                // This waits for the next timeout; one that fired earlier is not remembered. Tests
                // therefore start the gate only after isSaving() has turned true.
                auto opened = qCoro(&gate, &QTimer::timeout);
                co_await opened;
            }
            bool ok = false;
            if (!failSave) {
                QCoro::Task<bool> saving = BookshelfSortPage::saveItems(std::move(items));
                ok = co_await saving;
            }
            ++savesEnded;
            co_return ok;
        };
        container->pushPage(new BookshelfSortPage(groupId, save));
        auto* page = qobject_cast<BookshelfSortPage*>(container->currentPage());
        return page;
    }
    // The count alone could still describe the old list during a reload, so loading must have
    // ended too.
    bool loaded(BookshelfSortPage* page, int cards) {
        return waitFor([&] { return page->grid()->cards().size() == cards && !page->sortLogic()->isLoading(); });
    }
    // Lists books only, as "id sort". Ordering by id as well keeps the result stable when two
    // books share a value.
    QStringList storedOrder() {
        QStringList out;
        for (const auto& r : rows("SELECT id, sort FROM book ORDER BY sort, id")) {
            out << QString::fromStdString(r["id"].get<std::string>()) + " " + QString::number(r["sort"].get<qint64>());
        }
        return out;
    }
};

TEST_F(BookshelfSortPageTest, DropStoresTheValuesTheItemsHadAndLeavesUnmovedRowsAlone) {
    addBook("A", "", 3);
    addBook("B", "", 5);
    addBook("C", "", 9);
    addBook("D", "", 12);
    // Gives the rows known marks, so that a later write to any of them can be told from no write.
    exec("UPDATE book SET dirty=0, updatedAt=5");
    BookshelfSortPage* page = pushSort();
    ASSERT_TRUE(loaded(page, 4));

    // The button stays down, so the state in the middle of the drag can be checked before the
    // drop.
    drag(page->grid(), 2, 0, false);
    EXPECT_TRUE(page->grid()->isDragging());
    EXPECT_EQ(page->grid()->dropIndex(), 0);
    EXPECT_TRUE(page->sortLogic()->isDragging());
    // The remaining events must go to the card that took the press, since it keeps the pointer
    // until the release.
    BookListItemWidget* card = page->grid()->cards().at(2);
    // Off the slot's centre, so the card floats over the gap it would fill.
    const auto& m = page->grid()->metrics();
    // The centre of the first cover lies one gap plus half a card from the left; 30 and 20 are
    // then added. With a spacing of 36 and a card of 124.667, x is 36 + 62.33 + 30, cut to 128.
    const QPoint offSlot(static_cast<int>(m.spacing + m.cardWidth / 2 + 30),
                         static_cast<int>(BookshelfGridMetrics::verticalInset + m.coverHeight / 2 + 20));
    send(card, QEvent::MouseMove, page->grid()->widget()->mapToGlobal(offSlot), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(page->grid()->dropIndex(), 0);
    tvlo::test::capturePng(container.get(), QStringLiteral("bookshelf_sort_mid_drag"));
    const qint64 before = clock.nowMs();
    send(card, QEvent::MouseButtonRelease, card->mapToGlobal(card->rect().center()), Qt::LeftButton, Qt::NoButton);
    // savesEnded rises inside the callback, before the page has handled the answer, so isSaving()
    // has to be awaited as well.
    ASSERT_TRUE(waitFor([&] { return savesEnded == 1 && !page->sortLogic()->isSaving(); }));

    // The values 3, 5, 9, 12 stay in place and the items move across them: C takes 3, A takes 5
    // and B takes 9.
    EXPECT_EQ(storedOrder(), (QStringList{"C 3", "A 5", "B 9", "D 12"}));
    EXPECT_EQ(keys(page->grid()), (QStringList{"book:C", "book:A", "book:B", "book:D"}));
    for (const char* id : {"A", "B", "C"}) {
        const Json r = row("SELECT dirty, updatedAt FROM book WHERE id=?", sqlArgs(id));
        EXPECT_EQ(r["dirty"], 1) << id;
        // Waiting steps the clock, so the write time is only known to be no earlier than the
        // release.
        EXPECT_GE(r["updatedAt"].get<qint64>(), before) << id;
    }
    const Json d = row("SELECT dirty, updatedAt FROM book WHERE id='D'");
    // D is fourth before and after the drop and keeps 12, so its row is not written and its old
    // updatedAt of 5 remains.
    EXPECT_EQ(d["dirty"], 0);
    EXPECT_EQ(d["updatedAt"], 5);
}

TEST_F(BookshelfSortPageTest, SharedValuesBecomeStrictlyIncreasing) {
    struct Row {
        const char* name;
        QList<qint64> sorts;
        QList<qint64> stored;
    };
    // The results are the values in ascending order, each raised where needed to one above its
    // predecessor. For 1, 1, 2, 2 the second becomes 2, which pushes the third to 3 and the fourth
    // to 4; in 2, 2, 10 the 10 is already high enough.
    const Row table[] = {
        {"distinct values are only permuted", {9, 3, 5}, {3, 5, 9}},
        {"three equal values", {3, 3, 3}, {3, 4, 5}},
        {"a raised value pushes the next", {1, 1, 2, 2}, {1, 2, 3, 4}},
        {"a gap absorbs the raise", {2, 2, 10}, {2, 3, 10}},
        {"one item", {7}, {7}},
        {"no items", {}, {}},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        QList<BookshelfItem> items;
        for (qint64 s : r.sorts) {
            BookEntity b;
            b.sort = s;
            items.append(b);
        }
        // The result goes by position: the first value belongs to the first item, whatever that
        // item held before.
        EXPECT_EQ(BookshelfSortLogic::strictSorts(items), r.stored);
    }

    // A group on the top level can share a value with a book moved there.
    addBook("A", "", 3);
    addBook("B", "", 3);
    addGroup("C", 3);
    exec("UPDATE book SET dirty=0");
    exec("UPDATE book_group SET dirty=0");
    BookshelfSortPage* page = pushSort();
    ASSERT_TRUE(loaded(page, 3));
    // With three equal values the starting order is not assumed, so the group's place is looked
    // up.
    const int from = static_cast<int>(keys(page->grid()).indexOf("group:C"));
    drag(page->grid(), from, 0);
    ASSERT_TRUE(waitFor([&] { return savesEnded == 1 && !page->sortLogic()->isSaving(); }));
    const QStringList shown = keys(page->grid());
    EXPECT_EQ(row("SELECT sort FROM book_group WHERE id='C'")["sort"], 3);
    // mid(5) cuts the "book:" prefix off the key and leaves the id. The values 3, 3, 3 become 3,
    // 4, 5, so the second card gets 4.
    EXPECT_EQ(row("SELECT sort FROM book WHERE id=?", sqlArgs(shown[1].mid(5).toStdString()))["sort"], 4);
    EXPECT_EQ(row("SELECT sort FROM book WHERE id=?", sqlArgs(shown[2].mid(5).toStdString()))["sort"], 5);
    // The item that kept its value was not written.
    EXPECT_EQ(row("SELECT dirty FROM book_group WHERE id='C'")["dirty"], 0);

    // The stored order is the dropped one.
    container->pop();
    // A fresh page has to read the database, so this order comes from the stored values and not
    // from the cards left by the drop.
    BookshelfSortPage* again = pushSort();
    ASSERT_TRUE(loaded(again, 3));
    EXPECT_EQ(keys(again->grid()), shown);
}

TEST_F(BookshelfSortPageTest, EachLevelListsItsOwnItems) {
    addBook("top", "", 1);
    addGroup("g1", 2);
    addBook("in1", "g1", 1);
    addBook("in2", "g1", 2);
    addBook("hidden", "", 4);
    hide("book", "hidden");
    addGroup("empty", 6);
    addBook("trashed", "", 7);
    exec("UPDATE book SET deletedAt=1 WHERE id='trashed'");

    BookshelfSortPage* top = pushSort();
    // Three of the five top-level entries count: the hidden and the trashed book are left out,
    // while the group without books stays.
    ASSERT_TRUE(loaded(top, 3));
    EXPECT_EQ(keys(top->grid()), (QStringList{"book:top", "group:g1", "group:empty"}));
    // A group card carries its books for its cover.
    const auto& group = std::get<GroupEntity>(top->grid()->cards().at(1)->item());
    EXPECT_EQ(group.bookList.size(), 2);
    EXPECT_TRUE(top->grid()->cellOf("group:g1"));

    // Hidden items only while hidden content is shown; switching reloads.
    runSync(HiveUtil().setBool(QStringLiteral("contentVisibility.0.books"), true));
    ContentVisibilityChangedEvent changed(true);
    // The setting is stored before the event is fired, because the reload it causes has to find
    // the new value.
    eventBus().fire(changed);
    ASSERT_TRUE(loaded(top, 4));
    // The hidden book takes its place by sort, 4 between g1's 2 and the empty group's 6. The
    // trashed book stays out even now.
    EXPECT_EQ(keys(top->grid()), (QStringList{"book:top", "group:g1", "book:hidden", "group:empty"}));
    container->pop();

    BookshelfSortPage* inGroup = pushSort("g1");
    ASSERT_TRUE(loaded(inGroup, 2));
    EXPECT_EQ(keys(inGroup->grid()), (QStringList{"book:in1", "book:in2"}));
    container->pop();

    BookshelfSortPage* empty = pushSort("empty");
    ASSERT_TRUE(waitFor([&] { return !empty->sortLogic()->isLoading(); }));
    EXPECT_TRUE(empty->grid()->cards().isEmpty());
    // A level without items still shows its top bar.
    EXPECT_TRUE(empty->findChild<QWidget*>("sortTopBar")->isVisible());
}

TEST_F(BookshelfSortPageTest, ASyncDuringADragReloadsOnlyAfterTheDropAndItsSave) {
    addBook("A", "", 1);
    addBook("B", "", 2);
    BookshelfSortPage* page = pushSort();
    ASSERT_TRUE(loaded(page, 2));
    holdSave = true;

    drag(page->grid(), 0, 1, false);
    addBook("N", "", 3); // what the sync brought
    SyncStateUpdateEvent finished(QString(), SyncStatus::finished);
    eventBus().fire(finished);
    // The event may only leave a refresh pending here; a reload now would replace the cards under
    // the pointer.
    EXPECT_TRUE(waitFor([&] { return page->sortLogic()->refreshPending(); }, 20000));
    ASSERT_EQ(page->grid()->cards().size(), 2);

    BookListItemWidget* card = page->grid()->cards().at(0);
    send(card, QEvent::MouseButtonRelease, card->mapToGlobal(card->rect().center()), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(waitFor([&] { return page->sortLogic()->isSaving(); }));
    // The new order is on screen while the save is still held at the gate, so the page does not
    // wait for the database to show a drop.
    EXPECT_TRUE(waitFor([&] { return keys(page->grid()) == QStringList{"book:B", "book:A"}; }, 20000));
    EXPECT_EQ(keys(page->grid()), (QStringList{"book:B", "book:A"}));

    // No drag nor drop while the save runs.
    drag(page->grid(), 0, 1);
    advance(30); // the drag's own timers, on the fixture's clock
    EXPECT_FALSE(page->grid()->isDragging());
    // The second drag was refused, so no further save began.
    EXPECT_EQ(savesStarted, 1);
    // The logic refuses a drag by itself too, not just through the mouse handling of the grid.
    page->sortLogic()->beginDrag();
    EXPECT_FALSE(page->sortLogic()->isDragging());
    EXPECT_EQ(keys(page->grid()), (QStringList{"book:B", "book:A"}));

    gate.start(0);
    // Once the gate opens, the save ends and the pending refresh runs, which brings in N as the
    // third card.
    ASSERT_TRUE(loaded(page, 3));
    EXPECT_EQ(keys(page->grid()), (QStringList{"book:B", "book:A", "book:N"}));
    // The save covered the two cards that were dragged among, so N keeps the 3 it arrived with.
    EXPECT_EQ(storedOrder(), (QStringList{"B 1", "A 2", "N 3"}));
}

TEST_F(BookshelfSortPageTest, LeavingDuringASaveWaitsForIt) {
    addBook("A", "", 1);
    addBook("B", "", 2);
    BookshelfSortPage* page = pushSort();
    ASSERT_TRUE(loaded(page, 2));
    holdSave = true;
    drag(page->grid(), 1, 0);
    ASSERT_TRUE(waitFor([&] { return page->sortLogic()->isSaving(); }));

    // Escape, the back request, is refused and starts the back action.
    QTest::keyClick(page, Qt::Key_Escape);
    // The page is marked as leaving, yet stays on the stack until its save has ended.
    EXPECT_TRUE(page->isFinishing());
    EXPECT_EQ(container->currentPage(), page);
    // A second press meanwhile does nothing more.
    click(page->findChild<QWidget*>("workspaceBackTitle"));
    EXPECT_EQ(container->currentPage(), page);
    // The workspace page and the sort page. A second pop queued by the click would also show up
    // later, as the depth has to come down to exactly 1.
    EXPECT_EQ(container->depth(), 2);

    gate.start(0);
    ASSERT_TRUE(waitFor([&] { return container->depth() == 1; }));
    // Leaving neither dropped the save nor started another, and the dropped order is in the
    // database.
    EXPECT_EQ(savesEnded, 1);
    EXPECT_EQ(storedOrder(), (QStringList{"B 1", "A 2"}));
}

TEST_F(BookshelfSortPageTest, FailuresToastAndShowWhatIsStored) {
    addBook("A", "", 1);
    addBook("B", "", 2);
    BookshelfSortPage* page = pushSort();
    ASSERT_TRUE(loaded(page, 2));

    failSave = true;
    drag(page->grid(), 1, 0);
    // waitFor notes each toast it sees in toasts, so the text is found even after the toast has
    // gone.
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("排序更新失败")); }));
    // The reload shows the order actually stored.
    ASSERT_TRUE(waitFor([&] { return keys(page->grid()) == QStringList{"book:A", "book:B"}; }));
    EXPECT_EQ(storedOrder(), (QStringList{"A 1", "B 2"}));

    // A failed load keeps the items shown.
    exec("ALTER TABLE book RENAME TO book_away");
    page->sortLogic()->refresh();
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("书籍排序列表加载失败")); }));
    // The table gets its name back before anything else reads it; the items must survive the
    // failed load without a new query.
    exec("ALTER TABLE book_away RENAME TO book");
    EXPECT_EQ(keys(page->grid()), (QStringList{"book:A", "book:B"}));
    EXPECT_FALSE(page->sortLogic()->isLoading());
}

TEST_F(BookshelfSortPageTest, ABookRemovedBeforeTheDropLeavesTheRestSaved) {
    addBook("A", "", 1);
    addBook("B", "", 2);
    addBook("C", "", 3);
    BookshelfSortPage* page = pushSort();
    ASSERT_TRUE(loaded(page, 3));
    exec("DELETE FROM book WHERE id='A'"); // a sync removed it
    drag(page->grid(), 2, 0);
    ASSERT_TRUE(waitFor([&] { return savesEnded == 1 && !page->sortLogic()->isSaving(); }));
    // The page still orders three cards as C, A, B with the values 1, 2, 3. A no longer has a row
    // to update, so its 2 goes unused and B gets 3; the gap is harmless to the order.
    EXPECT_EQ(storedOrder(), (QStringList{"C 1", "B 3"}));
    page->sortLogic()->refresh();
    // Until this refresh the page may still show A, as the save alone does not tell it that the
    // row is gone.
    ASSERT_TRUE(loaded(page, 2));
    EXPECT_EQ(keys(page->grid()), (QStringList{"book:C", "book:B"}));
}

// The menus open the pages on the 码字台 stack (argument: the group's id, '' for the shelf),
// and the page under them reloads once they close.
TEST_F(BookshelfSortPageTest, MenusOpenTheSubPagesAndReloadOnReturn) {
    addGroup("g1", 1);
    addBook("b1", "g1", 1);
    auto* workspace = qobject_cast<BookshelfWorkspacePage*>(container->currentPage());
    ASSERT_TRUE(workspace);
    BookshelfPage* shelf = workspace->bookshelfPage();
    ASSERT_TRUE(waitFor([&] { return shelf->loadsShown() > 0; }));
    // Finds a menu entry by its title in the top dialog and clicks it; false means that no menu is
    // open or no entry has that title.
    auto pick = [&](const QString& title) {
        OverlayEntry* menu = topDialog();
        if (!menu) {
            return false;
        }
        for (QWidget* w : menu->findChildren<QWidget*>()) {
            if (w->objectName().startsWith("popoverItem") && w->accessibleName() == title) {
                click(w);
                // Leaves the loop right after the click, because click() processes events and the
                // menu's widgets may be gone afterwards.
                return true;
            }
        }
        return false;
    };
    struct Row {
        const char* entry;
        const char* page;
    };
    const Row shelfRows[] = {{"作品排序", "BookshelfSortPage"},
                             {"批量操作", "BookshelfBatchEditPage"},
                             {"书籍回收", "BookshelfTrashPage"}};
    for (const Row& r : shelfRows) {
        SCOPED_TRACE(r.entry);
        shelf->showPageMenu(shelf);
        ASSERT_TRUE(waitFor([&] { return topDialog() != nullptr; }));
        ASSERT_TRUE(pick(QString::fromUtf8(r.entry)));
        ASSERT_TRUE(waitFor([&] { return container->depth() == 2; }));
        EXPECT_EQ(container->currentPage()->objectName(), r.page);
        // Taken before the pop, so that a higher count afterwards proves a new load and not the
        // first one.
        const int loads = shelf->loadsShown();
        container->pop();
        EXPECT_TRUE(waitFor([&] { return shelf->loadsShown() > loads; }));
    }

    container->pushNamed(QStringLiteral("/bookGroup"), QStringLiteral("g1"));
    auto* group = qobject_cast<BookshelfGroupPage*>(container->currentPage());
    ASSERT_TRUE(waitFor([&] { return group->group().has_value(); }));
    group->showPageMenu(group);
    ASSERT_TRUE(waitFor([&] { return topDialog() != nullptr; }));
    ASSERT_TRUE(pick(QStringLiteral("批量操作")));
    // Workspace, group page and batch edit page: the menu opens its page on top of the group's,
    // not in its place.
    ASSERT_TRUE(waitFor([&] { return container->depth() == 3; }));
    auto* batch = qobject_cast<BookshelfBatchEditPage*>(container->currentPage());
    ASSERT_TRUE(batch);
    ASSERT_TRUE(waitFor([&] { return batch->loadsShown() > 0; }));
    ASSERT_EQ(batch->bookList().size(), 1);
    // The group's one book is listed, so the group's id reached the page as its argument.
    EXPECT_EQ(batch->bookList().front().id.value(), "b1");
}
