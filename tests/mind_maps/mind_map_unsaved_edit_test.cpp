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

} // namespace
