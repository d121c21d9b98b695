// The shared trash list over a model of its own on a real database: what a read shows, a
// restore that goes and one that the database refuses, and a list closed while it empties.
#include "catalog_view/catalog_mode_fixture.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "widget/trash_list_view.h"

using tvlo::test::runSync;

namespace {

// Book b1's trashed chapters, the title and the time left a row.
class ChapterRows : public TrashModelOf<ChapterEntity> {
public:
    ChapterRows() {
        texts = Texts::asking(QStringLiteral("恢复"), QStringLiteral("删"), QStringLiteral("删吗"), QStringLiteral("清"),
                              QStringLiteral("清吗"));
        texts.restored = QStringLiteral("恢复成功");
        texts.restoreFailed = QStringLiteral("恢复失败");
    }
    QStringList lines(qsizetype row) const override { return {items.at(row).title.value(), rowRetention(row)}; }
    // Counts a read only once it has come back, so that a test can tell whether the list read
    // again.
    QCoro::Task<Taking> load() override {
        QCoro::Task<QList<ChapterEntity>> reading = TrashUtil::instance().getDeletedChaptersByBookId(QStringLiteral("b1"));
        const QList<ChapterEntity> read = co_await std::move(reading);
        ++reads;
        co_return taking(read);
    }
    QCoro::Task<bool> restoreItem(ChapterEntity chapter) override {
        QCoro::Task<bool> restoring = TrashUtil::instance().restoreChapter(chapter);
        const bool ok = co_await std::move(restoring);
        co_return ok;
    }
    QCoro::Task<bool> deleteItem(ChapterEntity chapter) override {
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteChapter(chapter);
        const bool ok = co_await std::move(deleting);
        co_return ok;
    }
    int reads = 0;
};

// Keeps the rows as joined text instead of building widgets, so that a test can compare what the
// list would show.
class RowLines : public TrashListView {
public:
    explicit RowLines(std::shared_ptr<ChapterRows> rows) : TrashListView(std::move(rows)) {}
    QStringList shown;

private:
    void showRows() override {
        shown.clear();
        for (qsizetype i = 0; i < model().count(); ++i) shown << model().lines(i).join('|');
    }
};

class TrashListViewTest : public CatalogModeTest {
protected:
    // Shared with the view, so that the model outlives it and the tests can reach items and reads.
    std::shared_ptr<ChapterRows> rows = std::make_shared<ChapterRows>();
};

TEST_F(TrashListViewTest, RestoringReadsAgainAndToldWhileARefusedOneChangesNothing) {
    constexpr qint64 hour = 3'600'000;
    // a was trashed so long ago that 5 hours of the retention remain. b went 10 ms ago, so its
    // last day is no longer whole and the rounded-down count says 29 days.
    addChapter("a", "甲", "", 1, "", 0, clock.nowMs() - TrashUtil::retentionMs + 5 * hour);
    addChapter("b", "乙", "", 2, "", 0, clock.nowMs() - 10);
    auto view = std::make_unique<RowLines>(rows);
    ASSERT_TRUE(view->isLoading());
    runSync(view->_load());
    EXPECT_FALSE(view->isLoading());
    EXPECT_EQ(view->shown, (QStringList{"乙|剩余保留时间: 29天", "甲|剩余保留时间: 5小时"}));

    // The latest deletion is listed first, so index 0 is b here and a after the list has read
    // again.
    runSync(view->_restore(rows->items.at(0)));
    EXPECT_EQ(intOf(chapterRow("b"), "deletedAt"), 0);
    EXPECT_EQ(view->shown, QStringList{"甲|剩余保留时间: 5小时"});
    EXPECT_TRUE(waitForToast(QStringLiteral("恢复成功")));

    // Aborts every update of row a, so that its restore fails in the database itself while other
    // rows could still change.
    exec("CREATE TRIGGER keep_a BEFORE UPDATE ON book_chapter WHEN OLD.id='a' BEGIN SELECT RAISE(ABORT, 'kept'); END");
    const int reads = rows->reads;
    runSync(view->_restore(rows->items.at(0)));
    EXPECT_TRUE(waitForToast(QStringLiteral("恢复失败")));
    // A refused restore must not trigger a read; the rows on show are the ones from before.
    EXPECT_EQ(rows->reads, reads);
    EXPECT_EQ(view->shown, QStringList{"甲|剩余保留时间: 5小时"});
}

TEST_F(TrashListViewTest, AListClosedWhileEmptyingStillDeletesEveryListedItem) {
    for (const char* id : {"a", "b", "c"}) addChapter(id, id, "", 1, "", 0, 1'690'000'000'000);
    auto view = std::make_unique<RowLines>(rows);
    runSync(view->_load());
    ASSERT_EQ(rows->count(), 3);
    // The cleaning is started but not waited for, and the view is destroyed while it may still be
    // running. The deletions have to go on without it.
    ErrorZone::spawn(view->_clean());
    view.reset();
    // A chapter's row is null once it has left the table. The loading indicator must be gone as
    // well, although the view no longer exists.
    ASSERT_TRUE(waitFor([this] {
        return chapterRow("a").is_null() && chapterRow("b").is_null() && chapterRow("c").is_null() &&
               !OverlayManager::instance().isLoadingShown();
    }));
    // Nobody is left to be told.
    EXPECT_TRUE(seenToasts.isEmpty());
}

} // namespace
