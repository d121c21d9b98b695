// What a closed mind-map page could not write: it stays with the pending-save registry until a
// later flush stores it, and leaves it once there is nothing left to write into.
#include "mind_map_editor_fixture.h"

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

bool flushes() {
    try {
        runSync(PendingSaveUtil::flushAll());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TEST_F(MindMapEditorTest, AnEditWhoseWriteFailedAsAnotherMapOpenedIsStoredByALaterFlush) {
    addSample(QStringLiteral("m1"));
    addMindMap({.id = "m2", .title = "支线", .documentJson = normalizedDocumentOf(sampleTree())});
    open(QStringLiteral("m1"));
    map().addChildNode(QStringLiteral("a"), QStringLiteral("未存"));
    settle();
    ASSERT_TRUE(page->hasPendingSaveTimer());
    const int registered = PendingSaveUtil::count();
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON book_mind_map WHEN OLD.id='m1' "
         "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");

    page = std::make_unique<BookMindMapEditorWidget>(QStringLiteral("m2"), window.get());
    page->show();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !page->isLoading();
    }));
    EXPECT_TRUE(waitForToast("脑图保存未完成"));
    EXPECT_FALSE(storedDocument("m1").contains("未存"));
    EXPECT_EQ(PendingSaveUtil::count(), registered + 1) << "the closed page's document is still held";

    // Still failing: the flush of a sync or an exit reports it and keeps the document.
    EXPECT_FALSE(flushes());
    EXPECT_EQ(PendingSaveUtil::count(), registered + 1);

    exec("DROP TRIGGER refuse");
    EXPECT_TRUE(flushes());
    EXPECT_TRUE(storedDocument("m1").contains("未存"));
    EXPECT_EQ(PendingSaveUtil::count(), registered);
    EXPECT_TRUE(flushes());
}

TEST_F(MindMapEditorTest, AClosedMapWhoseRowWentLeavesTheRegistry) {
    addSample(QStringLiteral("m1"));
    open(QStringLiteral("m1"));
    map().addChildNode(QStringLiteral("a"), QStringLiteral("未存"));
    settle();
    // Trashed elsewhere: a write can never succeed, so no flush may keep failing on it.
    exec("UPDATE book_mind_map SET deletedAt=1 WHERE id='m1'");
    page.reset();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return PendingSaveUtil::count() == registeredBefore;
    }));
    EXPECT_TRUE(flushes());
}

// A page of map m1 closed with an edit ("未存") that its write could not store: every update of
// the row fails until the trigger "refuse" is dropped.
class MindMapHeldEditTest : public MindMapEditorTest {
protected:
    void closeWithAnEditThatCannotBeWritten() {
        addMindMap({.id = "m1", .title = "主线", .documentJson = normalizedDocumentOf(sampleTree())});
        open(QStringLiteral("m1"));
        map().addChildNode(QStringLiteral("a"), QStringLiteral("未存"));
        settle();
        exec("CREATE TRIGGER refuse BEFORE UPDATE ON book_mind_map WHEN OLD.id='m1' "
             "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
        page.reset();
        EXPECT_TRUE(waitForToast("脑图保存未完成"));
    }
};

TEST_F(MindMapHeldEditTest, AMapReopenedWhileItsWriteFailsOpensFromTheHeldEditAndKeepsTheNewerOnes) {
    closeWithAnEditThatCannotBeWritten();
    ASSERT_EQ(PendingSaveUtil::count(), registeredBefore + 1);

    // Still failing: the new page shows what waits, and takes over writing it.
    open(QStringLiteral("m1"));
    EXPECT_TRUE(page->_currentDocument().contains("未存"));
    EXPECT_FALSE(storedDocument("m1").contains("未存"));
    EXPECT_EQ(page->saveStatus(), _MindMapSaveStatus::pending);
    EXPECT_EQ(PendingSaveUtil::count(), registeredBefore + 1) << "the page's own registration only";

    exec("DROP TRIGGER refuse");
    map().addChildNode(QStringLiteral("b"), QStringLiteral("新的"));
    settle();
    runSync(page->_flushSave());
    ASSERT_TRUE(storedDocument("m1").contains("新的"));
    EXPECT_TRUE(storedDocument("m1").contains("未存"));

    // The flush of a sync or an exit writes nothing older over it.
    EXPECT_TRUE(flushes());
    EXPECT_TRUE(storedDocument("m1").contains("新的"));
    EXPECT_EQ(mindMapCount(), 1);
}

TEST_F(MindMapHeldEditTest, AHeldEditOfAMapThatChangedSinceBecomesACopy) {
    closeWithAnEditThatCannotBeWritten();
    exec("DROP TRIGGER refuse");
    // Meanwhile a sync brought the other computer's version of the map.
    const QString newer = normalizedDocumentOf(node("root", {node("云端")}));
    exec("UPDATE book_mind_map SET documentJson=?, updatedAt=updatedAt+1 WHERE id='m1'",
         tvlo::db::sqlArgs(newer.toStdString()));

    EXPECT_TRUE(flushes());
    EXPECT_EQ(storedDocument("m1"), newer);
    ASSERT_EQ(mindMapCount(), 2);
    const Json copy = row("SELECT * FROM book_mind_map WHERE id<>'m1'");
    const QString title = textOf(copy, "title");
    EXPECT_TRUE(title.startsWith("主线（本地保留副本 ")) << title.toStdString();
    EXPECT_TRUE(textOf(copy, "documentJson").contains("未存"));
    EXPECT_EQ(intOf(copy, "dirty"), 1);
    EXPECT_TRUE(waitForToast(QStringLiteral("脑图已有更新的版本，未保存的修改已另存为「%1」").arg(title)));
    EXPECT_EQ(PendingSaveUtil::count(), registeredBefore);
    EXPECT_TRUE(flushes());
    EXPECT_EQ(mindMapCount(), 2);
}

} // namespace
