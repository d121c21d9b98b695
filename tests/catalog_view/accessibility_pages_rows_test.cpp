// The chapter trash and the chapter history dialog as a keyboard or screen-reader user meets
// them: every view a press acts on is a named control on one Tab round, and each row is named.
#include "catalog_view/catalog_mode_fixture.h"
#include "pages/book/dialogs/chapter_history_dialog.h"
#include "pages/book/widgets/book_trash_widget.h"
#include "services/trash/trash_util.h"
#include "support/accessibility_walk.h"

namespace {

// Qt gives keyboard focus only inside the active window, so the window is activated here for the
// Tab walks that the tests run.
class RowPagesAccessibilityTest : public CatalogModeTest {
protected:
    void SetUp() override {
        CatalogModeTest::SetUp();
        QApplication::setActiveWindow(window.get());
    }
};

TEST_F(RowPagesAccessibilityTest, TheChapterTrashIsNamedControlsOnOneTabRound) {
    // Retention minus the row's age leaves 3,600,000 ms, one hour, for "a" and two hours for "b",
    // so neither has run out when the trash is read. Two rows also give the naming check more than
    // one row to tell apart.
    addChapter("a", "雨夜", "", 1, "", 0, clock.nowMs() - TrashUtil::retentionMs + 3'600'000);
    addChapter("b", "晨光", "", 2, "", 0, clock.nowMs() - TrashUtil::retentionMs + 7'200'000);
    auto* trash = new BookTrashWidget(QStringLiteral("b1"), [] {}, config.get(), window.get());
    trash->resize(300, 600);
    trash->show();
    // The load is run to its end here, so the rows exist before the walks; walking earlier could
    // pass on an empty list.
    tvlo::test::runSync(trash->_getData());
    pump();
    // Both helpers return a list of problems. Comparing the joined text with "" makes a failure
    // print them instead of a bare false.
    EXPECT_EQ(tvlo::test::accessibilityProblems(trash).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(trash, 400, true).join("\n").toStdString(), "");
}

TEST_F(RowPagesAccessibilityTest, TheChapterHistoryIsNamedControlsOnOneTabRound) {
    addChapter("c1", "第一章", "　　他走了。", 1);
    for (qint64 at : {1'000, 2'000}) {
        exec("INSERT INTO book_chapter_history(chapterId, title, content, wordCount, createdAt, updatedAt) "
             "VALUES('c1','第一章','　　他走了。',4,?,?)",
             tvlo::db::sqlArgs(at, at));
    }
    ChapterEntity local;
    local.id = QStringLiteral("c1");
    local.bookId = QStringLiteral("b1");
    local.title = QStringLiteral("第一章");
    // This text differs from the two stored versions by the added 慢慢, so the dialog gets a local
    // chapter that is not the same as its history.
    local.content = QStringLiteral("　　他慢慢走了。");
    ChapterHistoryDialog* dialog = ChapterHistoryDialog::show(local, [](const HistoryEntity&) {});
    ASSERT_TRUE(dialog);
    tvlo::test::runSync(dialog->_getChapterAndHistoryList());
    pump();
    ASSERT_FALSE(OverlayManager::instance().dialogs().isEmpty());
    // The walk covers the topmost overlay entry, not just the dialog widget, so controls placed
    // around the dialog in that entry are checked too.
    OverlayEntry* entry = OverlayManager::instance().dialogs().last();
    EXPECT_EQ(tvlo::test::accessibilityProblems(entry).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(entry, 400, true).join("\n").toStdString(), "");
}

} // namespace
