// The mind-map trash on a real database: time left, restoring, deleting for good with and
// without a sync history, emptying one transaction per map, refusals, and ids a sync replaced.
#include "mind_map_fixture.h"
#include "pages/book/mind_maps/widgets/book_mind_map_list_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_trash_widget.h"
#include "data/account/account.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "widget/mouse_hover.h"

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Puts trashed maps into the database, opens the trash widget on them and calls its restore,
// delete and empty steps, some directly and some through their confirmation dialogs. Each result
// is checked on several sides: the row left in the table, the widget's list, the toasts, and
// mindMapChanges, which collects the book id of each change told. Times come from the fixture's
// clock, which the tests move by hand, so stamps can be compared exactly.
class MindMapTrashTest : public MindMapViewTest {
protected:
    std::unique_ptr<BookMindMapTrashWidget> trash;
    int done = 0;

    // The widget goes first, while the window it sits in and the config it was given still exist.
    // The id replacements are kept by SyncUtil, not by the fixture, so they are dropped here, or a
    // later test would find "b1" redirected.
    void TearDown() override {
        trash.reset();
        SyncUtil::_forgetIdentityRepairs();
        MindMapViewTest::TearDown();
    }
    // Gives the deletion time that leaves `left` milliseconds of the retention. With left equal to
    // retentionMs it is the present moment; with -1 the retention ended one millisecond ago.
    qint64 trashedWithLeft(qint64 left) { return clock.nowMs() - TrashUtil::retentionMs + left; }
    // The widget has the window as parent but belongs to `trash`, so it must be reset before the
    // window is destroyed. The finished load is checked with EXPECT, because ASSERT cannot be used
    // in a function that returns a value.
    BookMindMapTrashWidget* open(const QString& bookId = QStringLiteral("b1")) {
        trash = std::make_unique<BookMindMapTrashWidget>(bookId, [this] { ++done; }, config.get());
        trash->setParent(window.get());
        trash->setGeometry(0, 0, 300, 600);
        trash->show();
        EXPECT_TRUE(waitUntil([this] { return !trash->isLoading(); }));
        return trash.get();
    }
    QStringList listedIds() {
        QStringList ids;
        for (const BookMindMapEntity& m : trash->items()) ids << m.id.value();
        return ids;
    }
};

TEST_F(MindMapTrashTest, RowsTellTheTimeLeft) {
    constexpr qint64 minute = 60'000;
    constexpr qint64 hour = 60 * minute;
    struct Case {
        const char* id;
        qint64 left;
        const char* line;
    };
    // Only the largest whole unit is told, rounded down: 2 days and 5 hours read as 2 days, 23
    // hours and 50 minutes as 23 hours.
    const Case cases[] = {
        {"full", TrashUtil::retentionMs, "剩余保留时间: 30天"},
        {"d2", 2 * TrashUtil::dayMs + 5 * hour, "剩余保留时间: 2天"},
        {"h23", 23 * hour + 50 * minute, "剩余保留时间: 23小时"},
        {"m59", 59 * minute, "剩余保留时间: 59分钟"},
        {"gone", -1, "剩余保留时间: 已过期"},
    };
    int sort = 0;
    for (const Case& c : cases) addMindMap({c.id, QStringLiteral("脑图 ") + c.id, plainDocument(), sort++, 1, 1, trashedWithLeft(c.left)});
    addMindMap({"live", "还在用的", plainDocument(), sort++});
    addMindMap({"tomb", "已彻底删除", plainDocument(), sort++, 1, 1, 5, 3});
    exec("UPDATE book_mind_map SET expunged=1 WHERE id='tomb'");
    open();
    // The live map has no deletion time, and the expunged one is left out although it has one. The
    // expired map is still listed: running out of time does not by itself take it off the list.
    EXPECT_EQ(listedIds(), (QStringList{"full", "d2", "h23", "m59", "gone"}));
    for (const Case& c : cases) {
        const auto it = std::find_if(trash->items().begin(), trash->items().end(),
                                     [&](const BookMindMapEntity& m) { return m.id.value() == c.id; });
        EXPECT_EQ(BookMindMapTrashWidget::linesOf(*it), (QStringList{QStringLiteral("脑图 ") + c.id, c.line})) << c.id;
    }
    EXPECT_EQ(trash->findChild<QWidget*>("mindMapTrashRow:d2")->accessibleName(),
              "脑图 d2，剩余保留时间: 2天，右键可恢复或彻底删除");
    EXPECT_TRUE(trash->clearButton()->isEnabled());
    captureBothThemes(trash.get(), QStringLiteral("mind_map_trash"));
}

TEST_F(MindMapTrashTest, RestoringBringsItBackUnsynced) {
    addMindMap({"m1", "旧图", plainDocument(), 0, 1, 0, 5});
    open();
    // The clock moves on before the restore, so updatedAt matches only if it was stamped by the
    // restore itself.
    clock.advance(1'000);
    runSync(trash->_restore(trash->items().first()));
    EXPECT_TRUE(trash->items().isEmpty());
    const Json r = mindMapRow("m1");
    EXPECT_EQ(intOf(r, "deletedAt"), 0);
    EXPECT_EQ(intOf(r, "dirty"), 1);
    EXPECT_EQ(intOf(r, "updatedAt"), clock.nowMs());
    EXPECT_EQ(mindMapChanges, QStringList{"b1"});
    // Back in the side panel after 完成, the row says it waits for the sync.
    QTest::mouseClick(trash->findChild<QWidget*>("bookMenuModeDone"), Qt::LeftButton);
    EXPECT_EQ(done, 1);
    trash.reset();
    auto panel = std::make_unique<BookMindMapListWidget>(QStringLiteral("b1"), false, config.get());
    panel->setParent(window.get());
    panel->show();
    ASSERT_TRUE(waitUntil([&] { return !panel->isLoading(); }));
    ASSERT_TRUE(panel->row("m1"));
    EXPECT_TRUE(panel->row("m1")->status().endsWith(" · 尚未同步"));
}

TEST_F(MindMapTrashTest, DeletingForGoodRemovesANeverSyncedOneAndTombstonesASyncedOne) {
    addMindMap({"local", "本地", plainDocument(), 0, 1, 0, 5});
    addMindMap({"synced", "已同步", plainDocument(), 1, 1, 0, 5, 9});
    open();
    clock.advance(10'000);
    // Runs over a copy, because each confirmed deletion changes the widget's own list while the
    // loop is still going.
    for (const BookMindMapEntity& m : QList<BookMindMapEntity>(trash->items())) {
        trash->_confirmHardDelete(m);
        settle();
        EXPECT_EQ(topDialogTexts(), (QStringList{"彻底删除脑图", "彻底删除后将无法恢复，是否继续？"}));
        ASSERT_TRUE(pressInTopDialog("confirmButton"));
        ASSERT_TRUE(waitUntil([&] { return !listedIds().contains(m.id.value()); }));
    }
    EXPECT_TRUE(mindMapRow("local").is_null());
    const Json synced = mindMapRow("synced");
    // The synced map keeps its row as a tombstone: marked expunged, dirty so that the deletion
    // still gets synced, and with deletedAt moved from 5 to the time of this step.
    EXPECT_EQ(intOf(synced, "expunged"), 1);
    EXPECT_EQ(intOf(synced, "dirty"), 1);
    EXPECT_EQ(intOf(synced, "deletedAt"), clock.nowMs());
    // The tombstone is still in the table, yet the trash counts as empty.
    EXPECT_EQ(trash->emptyText(), "回收站为空");
    EXPECT_FALSE(trash->clearButton()->isEnabled());
}

TEST_F(MindMapTrashTest, EmptyingRunsOneTransactionPerMapAndTellsOnce) {
    // The first letter's character code serves as the sort value, which keeps the list in the
    // order a, b, c. Only "b" gets a sync history, through the last value.
    for (const char* id : {"a", "b", "c"}) addMindMap({id, id, plainDocument(), id[0], 1, 0, 5, id[0] == 'b' ? 4 : 0});
    open();
    trash->_confirmClean();
    settle();
    EXPECT_EQ(topDialogTexts(), (QStringList{"清空回收站", "清空后所有脑图都将无法恢复，是否继续？"}));
    ASSERT_TRUE(pressInTopDialog("confirmButton"));
    ASSERT_TRUE(waitForToast("清空成功"));
    EXPECT_EQ(seenToasts, QStringList{"清空成功"});
    EXPECT_TRUE(trash->items().isEmpty());
    EXPECT_EQ(mindMapCount(), 1); // the synced one stays as a tombstone
    EXPECT_EQ(intOf(mindMapRow("b"), "expunged"), 1);
    // Three maps were removed, but the book's change is told once, like the toast.
    EXPECT_EQ(mindMapChanges, QStringList{"b1"});
    // Nothing left: the button is disabled and asks nothing.
    trash->_confirmClean();
    settle();
    EXPECT_FALSE(topDialog());

    // A map the database refuses fails alone: the others still go, each in its own
    // transaction, and the failure is told.
    for (const char* id : {"d", "e", "f"}) addMindMap({id, id, plainDocument(), id[0], 1, 0, 5});
    // The trigger refuses only a real DELETE of "e". These three maps were never synced, so
    // emptying deletes their rows; a synced one is updated instead and would not set it off.
    exec("CREATE TRIGGER refuse_e BEFORE DELETE ON book_mind_map WHEN OLD.id='e' BEGIN SELECT RAISE(FAIL, 'refused'); END");
    // The new rows were added behind the open widget, so it has to load again before it can list
    // them.
    runSync(trash->_load());
    ASSERT_EQ(listedIds(), (QStringList{"d", "e", "f"}));
    // What the first emptying left behind is cleared, so that the checks below count only this
    // run.
    takeToasts();
    seenToasts.clear();
    mindMapChanges.clear();
    // Goes straight to the emptying, past the confirmation; the toast is what the test waits for.
    ErrorZone::spawn(trash->_clean());
    ASSERT_TRUE(waitForToast("删除失败，请稍后重试"));
    EXPECT_FALSE(seenToasts.contains("清空成功"));
    EXPECT_EQ(listedIds(), QStringList{"e"});
    EXPECT_TRUE(mindMapRow("d").is_null());
    EXPECT_TRUE(mindMapRow("f").is_null());
    // The change is still told, once, although one of the three deletions failed.
    EXPECT_EQ(mindMapChanges, QStringList{"b1"});
    // Deleting the refused one alone is told too; it stays listed.
    seenToasts.clear();
    ErrorZone::spawn(trash->_hardDelete(trash->items().first()));
    ASSERT_TRUE(waitForToast("删除失败，请稍后重试"));
    EXPECT_EQ(listedIds(), QStringList{"e"});
}

TEST_F(MindMapTrashTest, AfterASyncReplacedTheIdsTheWritesAddressTheNewOnes) {
    UserEntity writer;
    writer.userId = 7;
    Account::instance().setSignedIn(writer, QStringLiteral("t7"));
    SyncUtil::_forgetIdentityRepairs();
    addMindMap({"m1", "甲", plainDocument(), 0, 1, 0, 5});
    addMindMap({"m2", "乙", plainDocument(), 1, 1, 0, 5});
    open();
    ASSERT_EQ(listedIds(), (QStringList{"m1", "m2"}));
    // The sync gives the book and both maps new ids while the trash is open.
    exec("UPDATE book_mind_map SET id='m1-new', bookId='b1-new' WHERE id='m1'");
    exec("UPDATE book_mind_map SET id='m2-new', bookId='b1-new' WHERE id='m2'");
    // The repair records old id to new id under each kind of entity. The rows already carry the
    // new ids, so this record is the only link from what the open widget still holds to what is
    // stored.
    SyncIdentityRepairResult repair;
    repair.replacements[QStringLiteral("book")].insert(QStringLiteral("b1"), QStringLiteral("b1-new"));
    repair.replacements[QStringLiteral("mindMap")].insert(QStringLiteral("m1"), QStringLiteral("m1-new"));
    repair.replacements[QStringLiteral("mindMap")].insert(QStringLiteral("m2"), QStringLiteral("m2-new"));
    SyncUtil::_rememberIdentityRepair(repair);
    // Copied before the restore, which refreshes the list. stale[1] therefore still says "m2" when
    // the widget lists "m2-new", and deleting through it works only if the write looks up the
    // replacement.
    const QList<BookMindMapEntity> stale = trash->items();
    runSync(trash->_restore(stale[0]));
    EXPECT_EQ(intOf(mindMapRow("m1-new"), "deletedAt"), 0);
    EXPECT_EQ(trash->bookId(), "b1-new");
    EXPECT_EQ(listedIds(), QStringList{"m2-new"});
    runSync(trash->_hardDelete(stale[1]));
    EXPECT_TRUE(mindMapRow("m2-new").is_null());
    // One change is told for the restore and one for the deletion, both under the book's new id.
    ASSERT_TRUE(waitUntil([&] { return mindMapChanges.size() == 2; }));
    EXPECT_EQ(mindMapChanges, (QStringList{"b1-new", "b1-new"}));
}

} // namespace
