/*
 * Checks the trash list of one book, from the rows it loads to the changes it makes in the
 * database. Tests put chapters straight into the tables with a chosen deletion time, then let
 * open() build the widget and load it. Restoring, deleting for good and emptying are then driven
 * through dialogs, keys or direct calls, and both the widget's list and the stored rows are
 * compared. Deletion times are counted from the fixture's manual clock where the time left
 * matters, and are fixed numbers elsewhere.
 */
#include "catalog_view/catalog_mode_fixture.h"
#include "pages/book/widgets/book_menu_mode_kit.h"
#include "pages/book/widgets/book_trash_widget.h"
#include "services/trash/trash_util.h"
#include "support/accessibility_walk.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

namespace {

class BookTrashWidgetTest : public CatalogModeTest {
protected:
    // Trashed so that `left` remains of the retention period.
    qint64 trashedWithLeft(qint64 left) { return clock.nowMs() - TrashUtil::retentionMs + left; }

    // Returns with the rows already loaded, since runSync finishes _getData before the widget is
    // handed over. The widget is a child of the window, but tests delete it themselves once done.
    BookTrashWidget* open() {
        auto* w = new BookTrashWidget(QStringLiteral("b1"), [] {}, config.get(), window.get());
        w->resize(300, 600);
        w->show();
        QObject::connect(w, &BookTrashWidget::loaded, w, [this] { loadedOnce = true; });
        tvlo::test::runSync(w->_getData());
        return w;
    }
    // Set by each `loaded` signal and not cleared by the widget, so a test that waits for a reload
    // has to set it to false first.
    bool loadedOnce = false;
};

// The time left is cut down to its largest whole unit, not rounded: 29 hours give 1 day, 5 hours
// 59 minutes give 5 hours, and 59 seconds give 0 minutes. One millisecond past the period already
// reads as expired.
TEST_F(BookTrashWidgetTest, RowsNameTheVolumeAndTheTimeLeft) {
    constexpr qint64 hour = 3'600'000;
    addVolume("v1", 1);
    addVolume("untitled", 2);
    // A volume with an empty title must leave the chapter's title without the " - " suffix, just
    // like the volume id "nowhere", which has no row, and a chapter in no volume.
    exec("UPDATE book_volume SET title='' WHERE id='untitled'");
    // More time left means a later deletion, so the expected order follows from these arguments: o
    // has 40 hours, a 29, b almost 6, c 59 seconds and d none.
    addChapter("a", "一天多", "", 1, "v1", 0, trashedWithLeft(29 * hour));
    addChapter("b", "几小时", "", 2, "untitled", 0, trashedWithLeft(5 * hour + 59 * 60'000));
    addChapter("c", "不到一分钟", "", 3, "nowhere", 0, trashedWithLeft(59'000));
    addChapter("d", "过期了", "", 4, "", 0, trashedWithLeft(-1));
    addChapter("o", "人物小传", "", 5, "", 5, trashedWithLeft(40 * hour));
    addChapter("live", "还在", "", 6);
    auto* w = open();
    QStringList ids;
    for (const ChapterEntity& c : w->chapters()) ids << c.id.value();
    // Newest deletion first; live chapters are not listed.
    EXPECT_EQ(ids, (QStringList{"o", "a", "b", "c", "d"}));
    struct Case {
        const char* id;
        QString title;
        QString left;
    };
    const Case cases[] = {
        {"a", QStringLiteral("一天多 - v1"), QStringLiteral("1天")},
        {"b", QStringLiteral("几小时"), QStringLiteral("5小时")},
        {"c", QStringLiteral("不到一分钟"), QStringLiteral("0分钟")},
        {"d", QStringLiteral("过期了"), QStringLiteral("已过期")},
    };
    for (const Case& c : cases) {
        // The match is dereferenced directly, so each case id has to be one of the chapters added
        // above.
        const ChapterEntity& chapter = *std::find_if(w->chapters().begin(), w->chapters().end(),
                                                     [&](const ChapterEntity& x) { return x.id.value() == c.id; });
        EXPECT_EQ(w->titleLine(chapter), c.title) << c.id;
        EXPECT_EQ(BookTrashWidget::detailsOf(chapter).last(), QStringLiteral("剩余保留时间: ") + c.left) << c.id;
    }
    auto* outline = w->findChild<BookMenuModeRow*>(QStringLiteral("trashRow:o"));
    ASSERT_NE(outline, nullptr);
    w->resize(280, 400);
    pump();
    tvlo::test::capturePng(w, QStringLiteral("catalog_chapter_trash"));
    delete w;
}

// By keys alone: Tab reaches the rows (list items named by their texts), the arrows move between
// them, the Menu key or Enter opens the row's menu and Enter on its first entry restores; the
// keyboard stays in the list.
TEST_F(BookTrashWidgetTest, KeysAloneRestoreAChapterAndTheFocusStaysInTheList) {
    // Trashed 100 seconds after b, which makes a the first row and b the one below it.
    addChapter("a", "甲", "", 1, "", 0, 1'690'000'100'000);
    addChapter("b", "乙", "", 2, "", 0, 1'690'000'000'000);
    auto* w = open();
    // Qt reports a focus widget only for the active window, and the checks below all read
    // QApplication::focusWidget().
    QApplication::setActiveWindow(window.get());
    auto* first = w->findChild<BookMenuModeRow*>(QStringLiteral("trashRow:a"));
    auto* second = w->findChild<BookMenuModeRow*>(QStringLiteral("trashRow:b"));
    ASSERT_TRUE(first && second);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(first);
    EXPECT_EQ(reader->role(), QAccessible::ListItem);
    EXPECT_TRUE(reader->text(QAccessible::Name).startsWith(QStringLiteral("甲，"))) << reader->text(QAccessible::Name).toStdString();
    EXPECT_EQ(reader->parent()->role(), QAccessible::List);
    EXPECT_EQ(tvlo::test::accessibilityProblems(w), QStringList{});
    EXPECT_EQ(tvlo::test::tabWalkProblems(w), QStringList{});

    w->findChild<QWidget*>(QStringLiteral("bookMenuModeDone"))->setFocus(Qt::TabFocusReason);
    // Ten presses at most, so that a row Tab cannot reach fails the assertion below instead of
    // looping forever.
    for (int i = 0; i < 10 && QApplication::focusWidget() != first; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), second);
    QTest::keyClick(second, Qt::Key_Menu);
    // The menu opens asynchronously; Enter is sent only once its first entry holds the focus, or
    // the key would go to the row.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QStringLiteral("popoverItem0"); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return w->chapters().size() == 1; }));
    EXPECT_EQ(intOf(chapterRow("b"), "deletedAt"), 0);
    EXPECT_EQ(intOf(chapterRow("a"), "deletedAt"), 1'690'000'100'000);
    // The row is looked up by name again rather than through `first`, so the check holds even if
    // the reload built new rows.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == w->findChild<BookMenuModeRow*>(QStringLiteral("trashRow:a")); }));
    // Enter opens the menu of a row that has nothing else to do.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QStringLiteral("popoverItem0"); }));
    delete w;
}

TEST_F(BookTrashWidgetTest, RestoringBringsTheTrashedVolumeBack) {
    addVolume("v1", 1, 1'690'000'000'000);
    addChapter("a", "甲", "", 1, "v1", 0, 1'690'000'000'000);
    addChapter("b", "乙", "", 2, "v1", 0, 1'690'000'000'000);
    auto* w = open();
    ASSERT_EQ(w->chapters().size(), 2);
    tvlo::test::runSync(w->_restoreChapter(w->chapters().first()));
    EXPECT_EQ(w->chapters().size(), 1);
    EXPECT_EQ(intOf(volumeRow("v1"), "deletedAt"), 0);
    // Both chapters carry the same deletion time, so their order in the list is open. A sum of
    // exactly one timestamp shows that one chapter was restored to 0 and the other stayed in the
    // trash.
    EXPECT_EQ(intOf(chapterRow("a"), "deletedAt") + intOf(chapterRow("b"), "deletedAt"), 1'690'000'000'000);
    delete w;
}

TEST_F(BookTrashWidgetTest, DeletingForGoodRemovesANeverSyncedRowAndMarksASyncedOne) {
    addChapter("local", "本地", "", 1, "", 0, 1'690'000'000'000);
    addChapter("synced", "已同步", "", 2, "", 0, 1'690'000'100'000);
    // A nonzero usn is what sets this row apart as synced: it must stay in the table with
    // expunged=1, while the local one disappears.
    exec("UPDATE book_chapter SET usn=4 WHERE id='synced'");
    auto* w = open();
    // Loops over a copy, because every confirmed deletion reloads the list that chapters()
    // returns.
    for (const ChapterEntity& c : QList<ChapterEntity>(w->chapters())) {
        w->_showHardDeleteChapter(c);
        pump();
        // Cleared after the dialog is up and before the press, so that the wait below ends on the
        // reload caused by this deletion and not on an earlier one.
        loadedOnce = false;
        ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
        ASSERT_TRUE(waitFor([this] { return loadedOnce; }));
    }
    EXPECT_TRUE(chapterRow("local").is_null());
    EXPECT_EQ(intOf(chapterRow("synced"), "expunged"), 1);
    EXPECT_TRUE(w->chapters().isEmpty());
    delete w;
}

TEST_F(BookTrashWidgetTest, EmptyingTellsWhetherEveryDeletionWentThrough) {
    auto* w = open();
    // An empty trash still asks, then reports success.
    w->_showCleanTrashDialog();
    pump();
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
    EXPECT_TRUE(waitForToast(QStringLiteral("清空成功")));
    delete w;

    addChapter("a", "甲", "", 1, "", 0, 1'690'000'000'000);
    addChapter("stuck", "删不掉", "", 2, "", 0, 1'690'000'100'000);
    addChapter("c", "丙", "", 3, "", 0, 1'690'000'200'000);
    // The trigger makes SQLite refuse to delete this single row, which gives a failure in the
    // middle of the list while its neighbours can still go.
    exec("CREATE TRIGGER keep_stuck BEFORE DELETE ON book_chapter WHEN OLD.id='stuck' "
         "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    w = open();
    // The success toast of the first half must be gone from the screen before the record is
    // cleared, since pump() would note it again and the EXPECT_FALSE below would fail.
    OverlayManager::instance().reset();
    seenToasts.clear();
    tvlo::test::runSync(w->_cleanTrash());
    EXPECT_TRUE(waitForToast(QStringLiteral("删除失败，请稍后重试")));
    EXPECT_FALSE(seenToasts.contains(QStringLiteral("清空成功")));
    // The others went regardless.
    EXPECT_TRUE(chapterRow("a").is_null());
    EXPECT_TRUE(chapterRow("c").is_null());
    EXPECT_FALSE(chapterRow("stuck").is_null());
    delete w;
}

}  // namespace
