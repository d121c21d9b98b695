/*
 * Checks the dialog that lists a chapter's saved snapshots, compares them with the local version,
 * and restores or clears them. Two versions of the chapter are in play: the stored row, and the
 * one from local(), which is passed to the dialog and differs in its text. Tests insert snapshots
 * first and then call open(), which waits for the list to load. Restored text comes back through a
 * callback into `restored`, while backups and deletions are read from the history table.
 */
#include "catalog_view/catalog_mode_fixture.h"
#include "pages/book/dialogs/chapter_diff_panel.h"
#include "pages/book/dialogs/chapter_history_dialog.h"
#include "widget/custom_switch.h"
#include "widget/text_diff_view.h"
#include "support/accessibility_walk.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <stdexcept>

namespace {

class ChapterHistoryDialogTest : public CatalogModeTest {
protected:
    // The stored text lacks the two characters 慢慢 that local() has, so a comparison shows which of
    // the two versions the dialog used.
    void SetUp() override {
        CatalogModeTest::SetUp();
        addChapter("c1", "第一章", "　　他走了。", 1);
    }
    // The word count is computed from the content with the app's own counter, so that a snapshot
    // can be made to match it exactly or to miss it by one.
    ChapterEntity local(const QString& title = QStringLiteral("第一章"), const QString& content = QStringLiteral("　　他慢慢走了。")) {
        ChapterEntity c;
        c.id = QStringLiteral("c1");
        c.bookId = QStringLiteral("b1");
        c.title = title;
        c.content = content;
        c.wordCount = StringUtil::getTextContentCount(content);
        return c;
    }
    // Writes the row directly, without the dialog's backup rules; `at` becomes both the creation
    // and the update time, and `words` need not fit the content.
    void snapshot(const char* chapterId, const QString& title, const QString& content, qint64 words, qint64 at) {
        exec("INSERT INTO book_chapter_history(chapterId, title, content, wordCount, createdAt, updatedAt) "
             "VALUES(?,?,?,?,?,?)",
             tvlo::db::sqlArgs(std::string(chapterId), title.toStdString(), content.toStdString(), words, at, at));
    }
    qint64 snapshots(const char* chapterId) {
        return count("SELECT COUNT(*) FROM book_chapter_history WHERE chapterId=?", tvlo::db::sqlArgs(std::string(chapterId)));
    }
    // Empties `restored`, so a test that opens several dialogs sees only the latest one's result.
    // No test deletes the returned dialog; resetting the overlay, in the test or in TearDown,
    // takes care of it.
    ChapterHistoryDialog* open(ChapterEntity chapter) {
        restored.clear();
        ChapterHistoryDialog* d = ChapterHistoryDialog::show(chapter, [this](const HistoryEntity& h) { restored << h.content.value(); });
        // A helper that returns a value cannot ASSERT: stop the test before the null is used.
        if (d == nullptr) throw std::runtime_error("the history dialog did not open");
        // Loads the list to the end here, so histories() can be read as soon as open() returns.
        tvlo::test::runSync(d->_getChapterAndHistoryList());
        pump();
        return d;
    }
    // Pumps first so that the question has opened, and afterwards so that its action can run. A
    // failed ASSERT leaves only this helper, not the calling test.
    void confirm() {
        pump();
        ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
        pump();
    }
    QStringList restored;
};

TEST_F(ChapterHistoryDialogTest, ListsSnapshotsNewestFirstAndComparesWithTheLocalVersion) {
    const qint64 t0 = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)).toMSecsSinceEpoch();
    snapshot("c1", QStringLiteral("第一章"), QStringLiteral("　　他走了。"), 4, t0);
    snapshot("c1", QStringLiteral("第1章"), QStringLiteral("　　他跑了。"), 4, t0 + 60'000);
    // The latest snapshot of all, but of another chapter: if the query missed the chapter id, it
    // would take the first place and make the count 3.
    snapshot("other", QStringLiteral("别的"), QStringLiteral("别的"), 2, t0 + 120'000);
    ChapterHistoryDialog* d = open(local());
    ASSERT_EQ(d->histories().size(), 2);
    EXPECT_EQ(d->histories()[0].createdAt, t0 + 60'000);
    auto* row = d->findChild<QWidget*>(QStringLiteral("historyRow1"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("rowTexts").toStringList(), (QStringList{"2024-05-06 07:08:09", "4字"}));

    // Index 1 is the older snapshot, because the list runs from new to old.
    d->select(1);
    TextDiffView* content = d->diffPanel()->contentView();
    // The view computes its text in the background, so runs() and toPlainText() are read only
    // after it has finished.
    ASSERT_TRUE(waitFor([content] { return !content->isComputing(); }));
    // The comparison runs from the snapshot to the local version: what only the local text has
    // appears as an insertion.
    EXPECT_EQ(content->runs(), (QList<TextDiffRun>{{TextDiffOp::equal, QStringLiteral("　　他")},
                                                  {TextDiffOp::insert, QStringLiteral("慢慢")},
                                                  {TextDiffOp::equal, QStringLiteral("走了。")}}));
    d->resize(d->sizeHint());
    tvlo::test::capturePng(d, QStringLiteral("chapter_history_compare"));
    // Without comparing, the snapshot's own text.
    d->setCompare(false);
    ASSERT_TRUE(waitFor([content] { return !content->isComputing(); }));
    EXPECT_EQ(content->toPlainText(), QStringLiteral("　　他走了。"));
    EXPECT_FALSE(d->isCompare());
    auto* toggle = d->findChild<CustomSwitch*>(QStringLiteral("historyCompare"));
    ASSERT_NE(toggle, nullptr);
    // The knob slides to its off position; waiting for 0 makes the captured picture show the final
    // state.
    EXPECT_TRUE(tvlo::test::waitUntil([toggle] { return toggle->position() <= 0.0; }, 2000));
    tvlo::test::capturePng(d, QStringLiteral("chapter_history_plain"));
    EXPECT_EQ(ChapterHistoryDialog::helpText().split('\n').last(), QStringLiteral("6.单个章节最多限制300份备份"));
}

// By keys alone: the snapshots are a list of items named by their time and words, the arrows move
// between them, Enter picks one (selected) and the keyboard stays on it.
TEST_F(ChapterHistoryDialogTest, KeysAlonePickASnapshotThatAReaderHearsSelected) {
    const qint64 t0 = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)).toMSecsSinceEpoch();
    snapshot("c1", QStringLiteral("第一章"), QStringLiteral("　　他走了。"), 4, t0);
    snapshot("c1", QStringLiteral("第1章"), QStringLiteral("　　他跑了。"), 4, t0 + 60'000);
    ChapterHistoryDialog* d = open(local());
    QApplication::setActiveWindow(window.get());
    QWidget* newest = d->findChild<QWidget*>(QStringLiteral("historyRow0"));
    QWidget* older = d->findChild<QWidget*>(QStringLiteral("historyRow1"));
    ASSERT_TRUE(newest && older);
    QAccessibleInterface* first = QAccessible::queryAccessibleInterface(newest);
    QAccessibleInterface* second = QAccessible::queryAccessibleInterface(older);
    EXPECT_EQ(first->role(), QAccessible::ListItem);
    EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("2024-05-06 07:08:09，4字"));
    EXPECT_EQ(first->parent()->role(), QAccessible::List);
    // The newest snapshot is selected from the start, without any key.
    EXPECT_TRUE(first->state().selected);
    EXPECT_FALSE(second->state().selected);
    EXPECT_EQ(tvlo::test::accessibilityProblems(d), QStringList{});
    // These two buttons must have a name for screen readers.
    for (const char* button : {"historyHelp", "historyMore"}) {
        QWidget* b = d->findChild<QWidget*>(QString::fromLatin1(button));
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name).isEmpty()) << button;
    }

    newest->setFocus(Qt::TabFocusReason);
    QTest::keyClick(newest, Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), older);
    EXPECT_EQ(d->selectedIndex(), 0) << "the arrows move, Enter picks";
    QTest::keyClick(older, Qt::Key_Return);
    EXPECT_EQ(d->selectedIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), older);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(older)->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(newest)->state().selected);
    TextDiffView* content = d->diffPanel()->contentView();
    ASSERT_TRUE(waitFor([content] { return !content->isComputing(); }));
    // The same runs as after select(1), so picking by key also updates the comparison and not just
    // the highlight.
    EXPECT_EQ(content->runs(), (QList<TextDiffRun>{{TextDiffOp::equal, QStringLiteral("　　他")},
                                                  {TextDiffOp::insert, QStringLiteral("慢慢")},
                                                  {TextDiffOp::equal, QStringLiteral("走了。")}}));
}

// Restoring replaces the local text, so that text is saved first unless the newest snapshot
// already holds it. Equality covers the word count too: with the same count the two rows stay two,
// while a count one higher leads to a third row.
TEST_F(ChapterHistoryDialogTest, ARestoreBacksUpTheLocalVersionUnlessTheNewestSnapshotEqualsIt) {
    struct Case {
        const char* name;
        qint64 newestWords;  // of a newest snapshot with the local title and text
        bool backup;
    };
    const ChapterEntity mine = local();
    const Case cases[] = {
        {"equal", mine.wordCount, false},
        {"only the word count differs", mine.wordCount + 1, true},
    };
    for (const Case& c : cases) {
        // Removes the previous case's snapshots together with any backup it made, so each case
        // starts from exactly two rows.
        exec("DELETE FROM book_chapter_history");
        snapshot("c1", QStringLiteral("旧"), QStringLiteral("旧的正文"), 4, 1'000);
        snapshot("c1", mine.title.value(), mine.content, c.newestWords, 2'000);
        ChapterHistoryDialog* d = open(mine);
        // Restores the older row, whose text differs from the local one; the newest row serves
        // only for the equality check.
        d->select(1);
        d->showRestoreConfirm();
        confirm();
        ASSERT_TRUE(waitFor([this] { return !restored.isEmpty(); })) << c.name;
        EXPECT_EQ(restored, QStringList{QStringLiteral("旧的正文")}) << c.name;
        EXPECT_EQ(snapshots("c1"), c.backup ? 3 : 2) << c.name;
        EXPECT_EQ(d->selectedIndex(), 1) << "the selection stays";
        // Closes this case's dialog before the next one opens, so confirm() cannot press a button
        // in a leftover one.
        OverlayManager::instance().reset();
    }
}

TEST_F(ChapterHistoryDialogTest, ABackupOfAFullHistoryKeepsTheNewest300) {
    // Creates rows x1 to x300 with creation times 1001 to 1300, which fills the history to its
    // limit and makes x1 the oldest.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
         "INSERT INTO book_chapter_history(chapterId, title, content, wordCount, createdAt, updatedAt) "
         "SELECT 'c1', 't', 'x' || i, 1, 1000 + i, 1000 + i FROM n");
    ChapterHistoryDialog* d = open(local());
    ASSERT_EQ(d->histories().size(), 300);
    // No stored row equals the local text, so a backup is added. That would make 301 rows; x1 is
    // dropped to return to 300.
    tvlo::test::runSync(d->_restore());
    EXPECT_EQ(snapshots("c1"), 300);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter_history WHERE content='x1'"), 0) << "the oldest went";
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter_history WHERE content=?",
                    tvlo::db::sqlArgs(local().content.toStdString())),
              1);
}

TEST_F(ChapterHistoryDialogTest, AnEmptyHistoryHasNothingToRestoreAndStillAsksBeforeClearing) {
    ChapterHistoryDialog* d = open(local());
    EXPECT_TRUE(d->histories().isEmpty());
    // With no snapshot selected, the request ends in a toast instead of a question.
    d->showRestoreConfirm();
    EXPECT_TRUE(waitForToast(QStringLiteral("没有可用备份")));
    d->showClearConfirm();
    // Clearing has no such check: it asks, and reports success even with no rows to delete.
    confirm();
    EXPECT_TRUE(waitForToast(QStringLiteral("清空成功")));
}

TEST_F(ChapterHistoryDialogTest, AfterAnIdentityRepairRestoreAndClearUseTheNewId) {
    snapshot("c1", QStringLiteral("旧"), QStringLiteral("旧的正文"), 4, 1'000);
    ChapterHistoryDialog* d = open(local());
    // Moves the stored rows to the new id behind the open dialog's back, which still holds c1
    // until the repair is handed to it.
    exec("UPDATE book_chapter_history SET chapterId='c1-server'");
    SyncIdentityRepairResult repair;
    // Maps the kind of entity, then the old id, to the new id.
    repair.replacements[QStringLiteral("chapter")][QStringLiteral("c1")] = QStringLiteral("c1-server");
    tvlo::test::runSync(d->_handleIdentityRepair(repair));
    EXPECT_EQ(d->chapter().id.value(), "c1-server");
    EXPECT_EQ(d->histories()[0].chapterId.value(), "c1-server");
    tvlo::test::runSync(d->_restore());
    // The original snapshot plus the backup made by the restore; a backup written under the old id
    // would show up in the next check.
    EXPECT_EQ(snapshots("c1-server"), 2);
    EXPECT_EQ(snapshots("c1"), 0);
    tvlo::test::runSync(d->_clear());
    EXPECT_EQ(snapshots("c1-server"), 0);
    EXPECT_TRUE(d->histories().isEmpty());
}

}  // namespace
