// The foreshadow trash on a real database: time left, restoring, deleting for good with and
// without a sync history, emptying, and deletions the database refuses.
#include "foreshadow_fixture.h"
#include "pages/book/foreshadows/widgets/book_foreshadow_trash_widget.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "widget/mouse_hover.h"

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Each test opens at most one trash widget on book b1. The widget is owned here but is also a Qt
// child of the fixture's window, which fixes the order of teardown.
class ForeshadowTrashTest : public ForeshadowTest {
protected:
    std::unique_ptr<BookForeshadowTrashWidget> trash;
    int done = 0;

    void TearDown() override {
        // Must go before the base teardown: a Qt parent deletes its children, so a window
        // destroyed first would take the widget that this pointer still owns.
        trash.reset();
        ForeshadowTest::TearDown();
    }
    // Gives the deletedAt for which the given milliseconds of retention remain: 0 would be a row
    // expiring now, and -1 one that expired a millisecond ago.
    qint64 trashedWithLeft(qint64 left) { return clock.nowMs() - TrashUtil::retentionMs + left; }
    BookForeshadowTrashWidget* open() {
        trash = std::make_unique<BookForeshadowTrashWidget>(QStringLiteral("b1"), [this] { ++done; }, config.get());
        trash->setParent(window.get());
        trash->setGeometry(0, 0, 300, 600);
        trash->show();
        // Loading is asynchronous, so items() is meaningful only after this. EXPECT is used
        // because gtest's ASSERT macros need a function returning void.
        EXPECT_TRUE(waitUntil([this] { return !trash->isLoading(); }));
        return trash.get();
    }
    QStringList listedIds() {
        QStringList ids;
        for (const BookForeshadowEntity& f : trash->items()) ids << f.id.value();
        return ids;
    }
    // Makes the database refuse every deletion and tombstone of foreshadows.
    void refuseDeletes() {
        // Two triggers because deletion has two routes: never synced rows are deleted, synced ones
        // get expunged set. The second fires only for updates that name that column, so other
        // updates still pass.
        exec("CREATE TRIGGER no_delete BEFORE DELETE ON book_foreshadow BEGIN SELECT RAISE(FAIL, 'refused'); END");
        exec("CREATE TRIGGER no_expunge BEFORE UPDATE OF expunged ON book_foreshadow BEGIN "
             "SELECT RAISE(FAIL, 'refused'); END");
    }
};

TEST_F(ForeshadowTrashTest, RowsTellTheStatusAndTheTimeLeft) {
    constexpr qint64 minute = 60'000;
    constexpr qint64 hour = 60 * minute;
    struct Case {
        const char* id;
        qint64 status;
        qint64 left;
        const char* line;
    };
    // The time left is shown in its largest whole unit, rounded down: 2 days 5 hours reads 2天, and
    // 23 hours 50 minutes reads 23小时.
    const Case cases[] = {
        {"d2", 0, 2 * TrashUtil::dayMs + 5 * hour, "待埋下 · 剩余保留时间: 2天"},
        {"h23", 1, 23 * hour + 50 * minute, "待回收 · 剩余保留时间: 23小时"},
        {"m59", 2, 59 * minute, "已回收 · 剩余保留时间: 59分钟"},
        {"gone", 0, -1, "待埋下 · 剩余保留时间: 已过期"},
    };
    qint64 updated = 10;
    for (const Case& c : cases) {
        addForeshadow({c.id, "伏笔", "x", c.status, {}, {}, -1, {}, {}, --updated, trashedWithLeft(c.left)});
    }
    // Never deleted, so it must be missing from the list below.
    addForeshadow({"live", "活着的", "x", 0});
    open();
    // The two rows of status 0 come before those of 1 and 2, although gone was inserted last and
    // has the oldest deletion time.
    EXPECT_EQ(listedIds(), (QStringList{"d2", "gone", "h23", "m59"}));
    for (const Case& c : cases) {
        // The listing order differs from the table's, so rows are matched by id. The status and
        // time are the second line, index 1.
        const auto it = std::find_if(trash->items().begin(), trash->items().end(),
                                     [&](const BookForeshadowEntity& f) { return f.id.value() == c.id; });
        EXPECT_EQ(BookForeshadowTrashWidget::linesOf(*it).value(1), c.line) << c.id;
    }
    EXPECT_EQ(trash->findChild<QWidget*>("foreshadowTrashRow:d2")->accessibleName(),
              "伏笔，待埋下，右键可恢复或彻底删除");
    EXPECT_TRUE(trash->clearButton()->isEnabled());
    captureBothThemes(trash.get(), QStringLiteral("foreshadow_trash"));
}

TEST_F(ForeshadowTrashTest, RestoringBringsItBackWithItsAnchors) {
    // The planting text has no chapter id, so this anchor points nowhere. Restoring must clear
    // deletedAt and keep the text and the empty id as they are.
    addForeshadow({"f1", "旧怀表", "x", 1, {}, "孤零零的原文", -1, {}, {}, 1'000, 5});
    open();
    clock.advance(1'000);
    runSync(trash->_restore(trash->items().first()));
    EXPECT_TRUE(trash->items().isEmpty());
    const Json r = foreshadowRow("f1");
    EXPECT_EQ(intOf(r, "deletedAt"), 0);
    EXPECT_EQ(intOf(r, "status"), 1);
    EXPECT_EQ(textOf(r, "plantText"), "孤零零的原文");
    EXPECT_EQ(textOf(r, "plantChapterId"), "");
    EXPECT_EQ(foreshadowChanges, QStringList{"b1"});
}

TEST_F(ForeshadowTrashTest, DeletingForGoodRemovesANeverSyncedOneAndTombstonesASyncedOne) {
    addForeshadow({"local", "本地", "x", 0, {}, {}, -1, {}, {}, 2, 5});
    // The final 9 is the usn, which the local row lacks. It decides that the row survives as a
    // tombstone.
    addForeshadow({"synced", "已同步", "x", 0, {}, {}, -1, {}, {}, 1, 5, 9});
    open();
    clock.advance(10'000);
    // Iterates over a copy, because each confirmed deletion changes the widget's own list during
    // the loop.
    for (const BookForeshadowEntity& f : QList<BookForeshadowEntity>(trash->items())) {
        trash->_confirmHardDelete(f);
        settle();
        EXPECT_EQ(topDialogTexts(), (QStringList{"彻底删除伏笔", "彻底删除后将无法恢复，是否继续？"}));
        ASSERT_TRUE(pressInTopDialog("confirmButton"));
        ASSERT_TRUE(waitUntil([&] { return !listedIds().contains(f.id.value()); }));
    }
    EXPECT_TRUE(foreshadowRow("local").is_null());
    const Json synced = foreshadowRow("synced");
    EXPECT_EQ(intOf(synced, "expunged"), 1);
    EXPECT_EQ(intOf(synced, "dirty"), 1);
    // The tombstone carries the time of the final deletion and not the 5 it was trashed with; the
    // clock was advanced to keep the two apart.
    EXPECT_EQ(intOf(synced, "deletedAt"), clock.nowMs());
    EXPECT_EQ(trash->emptyText(), "回收站为空");
}

TEST_F(ForeshadowTrashTest, EmptyingThreeToldOnceThenTheEmptyCaption) {
    for (const char* id : {"a", "b", "c"}) addForeshadow({id, id, "x", 0, {}, {}, -1, {}, {}, 1, 5});
    open();
    trash->_confirmClean();
    settle();
    EXPECT_EQ(topDialogTexts(), (QStringList{"清空回收站", "清空后所有伏笔都将无法恢复，是否继续？"}));
    ASSERT_TRUE(pressInTopDialog("confirmButton"));
    ASSERT_TRUE(waitForToast("清空成功"));
    // One message for the whole run and, at the end, one change notice, not one for each of the
    // three rows.
    EXPECT_EQ(seenToasts, QStringList{"清空成功"});
    EXPECT_TRUE(trash->items().isEmpty());
    EXPECT_EQ(intOf(row("SELECT COUNT(*) AS n FROM book_foreshadow"), "n"), 0);
    EXPECT_EQ(trash->emptyText(), "回收站为空");
    // Nothing left: the button is disabled and asks nothing.
    EXPECT_FALSE(trash->clearButton()->isEnabled());
    trash->_confirmClean();
    settle();
    EXPECT_FALSE(topDialog());
    EXPECT_EQ(foreshadowChanges, QStringList{"b1"});
}

TEST_F(ForeshadowTrashTest, ARefusedDeletionIsToldAndTheRowStays) {
    addForeshadow({"local", "本地", "x", 0, {}, {}, -1, {}, {}, 2, 5});
    addForeshadow({"synced", "已同步", "x", 0, {}, {}, -1, {}, {}, 1, 5, 9});
    open();
    // Installed after seeding and loading, so the widget shows both rows when the refusal comes.
    refuseDeletes();
    // Spawned and not awaited, so the outcome is observed through the toast. The first item is
    // local, which runs into the DELETE trigger.
    ErrorZone::spawn(trash->_hardDelete(trash->items().first()));
    ASSERT_TRUE(waitForToast("删除失败，请稍后重试"));
    EXPECT_EQ(listedIds(), (QStringList{"local", "synced"}));
    // Both failures use the same text; without clearing, the next wait would be met by the earlier
    // toast.
    seenToasts.clear();
    ErrorZone::spawn(trash->_clean());
    ASSERT_TRUE(waitForToast("删除失败，请稍后重试"));
    EXPECT_EQ(listedIds(), (QStringList{"local", "synced"}));
}

TEST_F(ForeshadowTrashTest, DoneReturnsToTheCatalog) {
    open();
    EXPECT_EQ(trash->emptyText(), "回收站为空");
    QTest::mouseClick(trash->findChild<QWidget*>("bookMenuModeDone"), Qt::LeftButton);
    settle();
    EXPECT_EQ(done, 1);
}

} // namespace
