// 书籍回收 on a real database: the list and its pages, restoring, deleting for good, emptying,
// and the events the page follows.
#include "bookshelf_pages_fixture.h"
#include "data/account/account.h"
#include "data/local/sync_identity_repair_util.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/bookshelf/bookshelf_trash_page.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "support/accessibility_walk.h"
#include "support/log_catcher.h"
#include "support/png_capture.h"

#include <QEnterEvent>
#include <QScrollBar>

using tvlo::db::sqlArgs;

// Writes trashed rows straight into the book table, opens the page on them and works its menu by
// clicks. The tests compare two sides: what the page lists and what the rows hold afterwards.
// Loads and writes finish later than the click that starts them, so a check after an action first
// waits for a toast, a list or a higher load count.
class BookshelfTrashPageTest : public BookshelfPagesTest {
protected:
    // Stamps deletedAt directly instead of going through softDeleteBook, so the test picks the
    // time of deletion and the row keeps the groupId it was given.
    void trash(const QString& id, qint64 deletedAt, const QString& groupId = {}) {
        addBook(id, groupId, 1);
        exec("UPDATE book SET deletedAt=? WHERE id=?", sqlArgs(deletedAt, id.toStdString()));
    }
    // The wait uses EXPECT because an ASSERT cannot stand in a function that returns a value.
    // After a timeout the page is still returned, with the failure recorded. An empty trash counts
    // as a load too.
    BookshelfTrashPage* open() {
        auto* page = push<BookshelfTrashPage>(QStringLiteral("/bookTrash"));
        EXPECT_TRUE(waitFor([&] { return page->loadsShown() > 0; }));
        return page;
    }
    static QStringList ids(BookshelfTrashPage* page) {
        QStringList out;
        for (const auto& b : page->bookList()) {
            out << b.id.value();
        }
        return out;
    }
    // The caption is a sibling of the card inside its cell, so the search starts at the card's
    // parent. The result follows the order of the cards.
    QStringList captions(BookshelfTrashPage* page) {
        QStringList out;
        for (auto* card : page->grid()->cards()) {
            out << card->parentWidget()->findChild<QWidget*>("cellCaption")->accessibleName();
        }
        return out;
    }
    // Opens the book's menu and picks an entry by its row.
    void choose(BookshelfTrashPage* page, int index, int entry) {
        // Entry 0 restores the book and entry 1 deletes it for good. The index is resolved against
        // the list as it is at this moment, so the caller must first wait for any reload still
        // due.
        page->_showBookOperationDialog(page->bookList().at(index), page->mapToGlobal(QPoint(300, 300)));
        ASSERT_TRUE(waitFor([&] { return findInTop(QStringLiteral("popoverItem%1").arg(entry)) != nullptr; }));
        click(findInTop(QStringLiteral("popoverItem%1").arg(entry)));
    }
    // Any change of the book table aborts: the purge's transaction fails.
    void failWritesOf(const char* id) {
        // The id is joined into the SQL because a trigger body takes no bound values. The trigger
        // names are fixed, so a second call on the same database would clash. Call it after
        // trash() for that id, since trash() itself updates the row.
        exec(std::string("CREATE TRIGGER keep_del BEFORE DELETE ON book WHEN old.id='") + id +
             "' BEGIN SELECT RAISE(ABORT, 'kept'); END");
        // A restore is an update, and a purge can be one too when it leaves a tombstone, so
        // blocking deletes alone would not be enough.
        exec(std::string("CREATE TRIGGER keep_upd BEFORE UPDATE ON book WHEN old.id='") + id +
             "' BEGIN SELECT RAISE(ABORT, 'kept'); END");
    }
};

TEST_F(BookshelfTrashPageTest, ListsTheNewestDeletionFirstWithTheTimeLeft) {
    const qint64 now = clock.nowMs();
    // An hour of margin: the test's clock moves on while the page loads.
    trash("old", now - 3 * TrashUtil::dayMs + 3'600'000);
    // With the margin this book is 23 hours old and "old" is 2 days and 23 hours old, which gives
    // captions of 29 and 27 days. "fresh", at 5 hours, shares the 29.
    trash("hidden", now - TrashUtil::dayMs + 3'600'000);
    hide("book", "hidden");
    // One second past the retention time. The page still lists such a book until something removes
    // it, with a caption of its own instead of a number of days.
    trash("expired", now - TrashUtil::retentionMs - 1000);
    trash("fresh", now - 5 * 3'600'000);
    addBook("live", "", 2);
    BookshelfTrashPage* page = open();

    // The hidden book is listed like the others, while "live", which was not deleted, is missing.
    EXPECT_EQ(ids(page), (QStringList{"fresh", "hidden", "old", "expired"}));
    EXPECT_EQ(captions(page), (QStringList{"剩余保留时间: 29天", "剩余保留时间: 29天", "剩余保留时间: 27天",
                                           "剩余保留时间: 已过期"}));

    // The counts overlay only under the pointer, on a darker veil.
    BookListItemWidget* card = page->grid()->cards().at(0);
    EXPECT_DOUBLE_EQ(card->veilOpacity(), 0.3);
    EXPECT_FALSE(card->isHovering());
    // The event is sent straight to the card, so the hover state does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(10, 10), card->mapToGlobal(QPointF(10, 10)), card->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(card, &enter);
    EXPECT_TRUE(card->isHovering());
    tvlo::test::capturePng(container.get(), QStringLiteral("bookshelf_trash_overlay"));
    // A left click does nothing.
    click(card);
    EXPECT_FALSE(topDialog());
}

// As a keyboard or screen-reader user meets it: named controls on one Tab round.
TEST_F(BookshelfTrashPageTest, ThePageIsNamedControlsOnOneTabRound) {
    trash("b1", clock.nowMs() - 3'600'000);
    trash("b2", clock.nowMs() - 7'200'000);
    BookshelfTrashPage* page = open();
    ASSERT_EQ(ids(page).size(), 2);
    // Keyboard focus belongs to the active window, so the container is activated before the Tab
    // walk.
    QApplication::setActiveWindow(container.get());
    // The problems are joined and compared with an empty string so that a failure prints what was
    // found.
    EXPECT_EQ(tvlo::test::accessibilityProblems(page).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page, 400, true).join("\n").toStdString(), "");
}

TEST_F(BookshelfTrashPageTest, RestoreBringsABookBackToTheTopLevel) {
    addGroup("g1", 1);
    addBook("b", "g1", 4);
    // This book takes the real soft delete, while "kept" below is only stamped, so the two rows
    // reach the trash in different states.
    runSync(bookMapper.softDeleteBook("b"));
    // Trashed elsewhere without leaving the group: the restore still ungroups it.
    trash("kept", clock.nowMs() - 10, "g1");
    BookshelfTrashPage* page = open();
    ASSERT_EQ(ids(page), (QStringList{"b", "kept"}));

    choose(page, 1, 0);
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("恢复成功")); }));
    // The toast and the reloaded list are separate results, so each gets its own wait.
    ASSERT_TRUE(waitFor([&] { return ids(page) == QStringList{"b"}; }));
    const Json r = row("SELECT groupId, deletedAt, dirty FROM book WHERE id='kept'");
    EXPECT_EQ(r["groupId"], "");
    EXPECT_EQ(r["deletedAt"], 0);
    EXPECT_EQ(r["dirty"], 1);

    // A restore the database refuses is logged only: no toast, no reload.
    failWritesOf("b");
    // The toast of the first restore has to be gone before the record is cleared, so that the
    // check for no toast below concerns the second restore alone.
    ASSERT_TRUE(waitFor([] { return tvlo::test::shownToastText().isEmpty(); }, 20000));
    toasts.clear();
    const int loads = page->loadsShown();
    // In place before the click, so that the refusal cannot be logged unseen.
    LogCatcher logs;
    choose(page, 0, 0);
    // The refusal is logged where the restore ends: nothing can follow it.
    ASSERT_TRUE(waitFor([&] { return logs.contains(QStringLiteral("恢复书籍失败")); }, 20000));
    // Delivers what is already queued; a stray toast or reload would then show up in the checks
    // below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_EQ(page->loadsShown(), loads);
    EXPECT_EQ(ids(page), (QStringList{"b"}));
}

TEST_F(BookshelfTrashPageTest, DeletingForGoodAsksFirstAndKeepsWhatCouldNotGo) {
    trash("a", clock.nowMs() - 20);
    // Deleted 10 ms after "a", so "b" is at index 0 and is the one chosen first.
    trash("b", clock.nowMs() - 10);
    BookshelfTrashPage* page = open();

    choose(page, 0, 1);
    ASSERT_TRUE(waitFor([&] { return !alertMessage().isEmpty(); }));
    EXPECT_EQ(alertMessage(), QStringLiteral("彻底删除书籍后，无法恢复，请谨慎操作！是否确认彻底删除？"));
    ASSERT_TRUE(confirmTopDialog());
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("删除成功")); }));
    ASSERT_TRUE(waitFor([&] { return ids(page) == QStringList{"a"}; }));
    // The row itself is gone, not just marked.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book WHERE id='b'"), 0);

    failWritesOf("a");
    choose(page, 0, 1);
    ASSERT_TRUE(waitFor([&] { return !alertMessage().isEmpty(); }));
    // Read once the question is showing and before it is confirmed, so a higher count means the
    // reload after the failed deletion. Unlike a refused restore, a refused deletion does reload
    // the list.
    const int loads = page->loadsShown();
    ASSERT_TRUE(confirmTopDialog());
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("删除失败，请稍后重试")); }));
    ASSERT_TRUE(waitFor([&] { return page->loadsShown() > loads; }));
    // The loading indicator has to be taken down on the failing path as well, or it would stay
    // over the page.
    EXPECT_FALSE(OverlayManager::instance().isLoadingShown());
    EXPECT_EQ(ids(page), (QStringList{"a"}));
}

TEST_F(BookshelfTrashPageTest, EmptyingTakesEveryTrashedBookShownOrNot) {
    BookshelfTrashPage* page = open();
    // An empty trash still asks.
    click(page->findChild<QWidget*>("cleanTrashButton"));
    ASSERT_TRUE(waitFor([&] { return !alertMessage().isEmpty(); }));
    EXPECT_EQ(alertMessage(), QStringLiteral("清空回收站后，无法恢复，请谨慎操作！是否确认清空？"));
    ASSERT_TRUE(confirmTopDialog());
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("操作成功")); }));
    // Leaves the first page, so that the open() below pushes a new one whose load count starts
    // again. The old pointer is not used in between.
    container->pop();

    for (int i = 0; i < 70; ++i) {
        // The number is padded to three digits, so 5 gives "t005". Seventy rows are more than one
        // page, so some books are not yet listed when the trash is emptied.
        trash(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')), clock.nowMs() - 1000 - i);
    }
    exec("UPDATE book SET usn=3 WHERE id='t005'"); // the server knows it: a tombstone stays
    failWritesOf("t050");
    ASSERT_TRUE(waitFor([] { return tvlo::test::shownToastText().isEmpty(); }, 20000));
    toasts.clear();
    page = open();
    ASSERT_EQ(page->bookList().size(), BookshelfTrashPage::pageSize);
    ASSERT_TRUE(page->hasMore());
    click(page->findChild<QWidget*>("cleanTrashButton"));
    ASSERT_TRUE(waitFor([&] { return !alertMessage().isEmpty(); }));
    ASSERT_TRUE(confirmTopDialog());
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("删除失败，请稍后重试")); }, 20000));
    // The rest were tried; what is still stored stays visible.
    ASSERT_TRUE(waitFor([&] { return ids(page) == QStringList{"t050"}; }));
    // One refused book is enough to replace the success message with the failure message.
    EXPECT_FALSE(toasts.contains(QStringLiteral("操作成功")));
    // Of the 70 books only "t050" still has expunged=0. "t005" is still a row, but an expunged
    // one, so it does not count here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book WHERE expunged=0"), 1);
    EXPECT_EQ(row("SELECT expunged, dirty FROM book WHERE id='t005'")["expunged"], 1);
}

TEST_F(BookshelfTrashPageTest, PagesLoadAsTheScrollNearsTheEnd) {
    const qint64 now = clock.nowMs();
    // Ties on deletedAt are ordered by id, descending, across the page boundary.
    for (int i = 0; i < 130; ++i) {
        // Books 0 to 79 share one deletedAt and come first, as b079 down to b000. The others get
        // older with their number: b080 lies 280 ms back and b129 lies 329 ms back.
        trash(QStringLiteral("b%1").arg(i, 3, 10, QLatin1Char('0')), i < 80 ? now - 100 : now - 200 - i);
    }
    // The two live rows of type 0 count as chapters, 1200 + 800 = 2000 words. The type 1 row
    // counts as an outline of 50 words, and the row with a deletedAt must not count at all.
    exec("INSERT INTO book_chapter(id, bookId, volumeId, title, type, wordCount, deletedAt) VALUES"
         "('c1','b005','','一',0,1200,0),('c2','b005','','二',0,800,0),('c3','b005','','纲',1,50,0),"
         "('c4','b005','','删',0,999,5)");
    // Sized before the page opens, so that the first 60 books are taller than the view.
    container->resize(1000, 600);
    BookshelfTrashPage* page = open();
    ASSERT_EQ(page->bookList().size(), 60);
    EXPECT_EQ(page->bookList().first().id.value(), "b079");
    EXPECT_EQ(page->bookList().last().id.value(), "b020");

    QScrollBar* bar = page->grid()->verticalScrollBar();
    // More than a full view must remain to scroll, so that the next load can be put down to the
    // scroll below.
    ASSERT_GT(bar->maximum(), page->grid()->viewport()->height());
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitFor([&] { return page->bookList().size() == 120; }));
    // The next page continues right after the cursor.
    EXPECT_EQ(page->bookList().at(60).id.value(), "b019");
    // The second page starts at index 60 with b019, so the 20 remaining ties end at index 79 and
    // the older books begin at 80.
    EXPECT_EQ(page->bookList().at(79).id.value(), "b000");
    EXPECT_EQ(page->bookList().at(80).id.value(), "b080");
    // Index 0 holds b079, so b005 stands at 79 - 5 = 74.
    const BookEntity& counted = page->bookList().at(74); // b005
    EXPECT_EQ(counted.id.value(), "b005");
    EXPECT_EQ(counted.chapterCount, 2);
    EXPECT_EQ(counted.chapterWordCount, 2000);
    EXPECT_EQ(counted.outlineCount, 1);
    EXPECT_EQ(counted.outlineWordCount, 50);
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitFor([&] { return page->bookList().size() == 130 && !page->hasMore(); }));

    // The trash timer removed one: the pages shown are read again and the scroll stays.
    bar->setValue(bar->maximum() / 2);
    // Read back from the bar, which may have clamped the value, so the comparison at the end is
    // with the real position.
    const int scroll = bar->value();
    // Removed behind the page's back: it learns of this only through the event fired below.
    exec("DELETE FROM book WHERE id='b100'");
    const int loads = page->loadsShown();
    eventBus().fire(AutoCleanBookTrashEvent{});
    ASSERT_TRUE(waitFor([&] { return page->loadsShown() > loads; }));
    // All 129 are back after one reload, so the refresh covers the three pages already loaded and
    // not just the first 60.
    EXPECT_EQ(page->bookList().size(), 129);
    EXPECT_FALSE(ids(page).contains("b100"));
    EXPECT_EQ(bar->value(), scroll);
}

TEST_F(BookshelfTrashPageTest, ARepairWhileOpenRestoresUnderTheNewId) {
    UserEntity writer;
    writer.userId = 7;
    Account::instance().setSignedIn(writer, QStringLiteral("t7"));
    // Remembered repairs are static state shared by the tests in this process, so they are cleared
    // before use and again at the end.
    SyncUtil::_forgetIdentityRepairs();
    trash("b1", clock.nowMs() - 10);
    BookshelfTrashPage* page = open();
    ASSERT_EQ(ids(page), (QStringList{"b1"}));

    const auto repaired = runSync(SyncIdentityRepairUtil::repair({"b1"}, "book"));
    ASSERT_TRUE(repaired);
    // Remembered first and announced second, so a listener that looks up an old id can already
    // find the new one.
    SyncUtil::_rememberIdentityRepair(*repaired);
    runSync(SyncUtil::_notifyIdentityRepairListeners(*repaired));
    const QString newId = repaired->bookReplacements().value("b1");
    ASSERT_FALSE(newId.isEmpty());
    // No wait is needed here: the list has its new id by the time the notification has finished.
    EXPECT_EQ(ids(page), (QStringList{newId}));

    choose(page, 0, 0);
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("恢复成功")); }));
    // Read by the new id. A restore still written under "b1" would match no row and leave this
    // deletedAt as it was.
    EXPECT_EQ(row("SELECT deletedAt FROM book WHERE id=?", sqlArgs(newId.toStdString()))["deletedAt"], 0);
    SyncUtil::_forgetIdentityRepairs();
    Account::instance().resetForTesting();
}

TEST_F(BookshelfTrashPageTest, ACoverOutsideTheImageFolderShowsThePreset) {
    const qint64 now = clock.nowMs();
    trash("outside", now - 20);
    // The newer of the two, so it is card 0 and "outside" is card 1.
    trash("preset", now - 10);
    // Without a WHERE both books get the same preset, which is what makes their pictures
    // comparable.
    exec("UPDATE book SET coverPreset='book_cover_05'");
    // The path starts with the image folder's name but climbs out of it again, so a check of the
    // prefix alone would accept it.
    exec("UPDATE book SET cover='tvlo_images/../../secret.png' WHERE id='outside'");
    BookshelfTrashPage* page = open();
    ASSERT_EQ(page->grid()->cards().size(), 2);
    const QImage shot = tvlo::test::capturePng(container.get(), QStringLiteral("bookshelf_trash_cover_outside"));
    // Below the vertical titles, the two covers are the same picture.
    auto at = [&](int index) {
        // Samples one pixel, in the middle of the card and 12 above its bottom edge. The position
        // is scaled because the picture counts device pixels.
        BookListItemWidget* card = page->grid()->cards().at(index);
        return shot.pixelColor(card->mapTo(container.get(), QPoint(card->width() / 2, card->height() - 12)) *
                               shot.devicePixelRatio());
    };
    EXPECT_EQ(at(0), at(1));
}
