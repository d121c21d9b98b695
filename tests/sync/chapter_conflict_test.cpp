// Ending chapter conflicts: keep local, take cloud, the protection of the chapters from editor
// saves while the decision is written, and the healing of conflicts without a cloud copy.
#include "pages/book/logics/editor_chapter_services.h"
#include "services/sync/chapter_conflict_resolution_util.h"
#include "sync/sync_push_fixture.h"

#include <QCoreApplication>

namespace {
using Fault = SyncTestServer::Fault;
const QString kChapterById = QStringLiteral("/app/sync/pull/chapterById");
} // namespace

// Each test begins with the synced book b1. conflict() plants the rows a pull would leave, and
// resolve() runs one decision to its end and returns its status.
class ChapterConflictTest : public SyncPushTest {
protected:
    void SetUp() override {
        SyncPushTest::SetUp();
        syncedBook("b1");
    }
    void TearDown() override {
        // A test's reloader captures its local variables by reference, so it has to be gone before
        // the engine can call it after the test body.
        engine->conflictChapterReloader = nullptr;
        SyncPushTest::TearDown();
    }
    // A chapter the pull found changed on both sides: the local row flagged, the cloud copy beside.
    static void conflict(const std::string& id, bool withCopy = true) {
        // The local row is dirty and flagged in volume v1, while the copy below is clean in v2.
        // The different volumes show whether a decision carries more than the text.
        localChapter(id, "b1", "本地的文字", 7, 1, 0, 1, "book_chapter", "v1");
        if (withCopy) {
            localChapter(id, "b1", "云端的文字", 7, 0, 0, 0, "book_chapter_conflict", "v2");
        }
    }
    // Without an id the request names no single chapter and covers the flagged ones together.
    ChapterConflictResolutionStatus resolve(bool keepLocal, std::optional<QString> id = std::nullopt) {
        return drive(ChapterConflictResolutionUtil::_resolve(keepLocal, id)).status;
    }
};

TEST_F(ChapterConflictTest, TakingTheCloudCopyWritesItCleanAndSyncs) {
    conflict("c1");
    // Empties the request log, so that the path check below can only see what the resolution
    // itself sent.
    server->clearLog();
    EXPECT_EQ(resolve(false, QStringLiteral("c1")), ChapterConflictResolutionStatus::resolved);
    EXPECT_EQ(column("book_chapter", "c1", "content"), "云端的文字");
    EXPECT_EQ(column("book_chapter", "c1", "volumeId"), "v2");
    EXPECT_EQ(column("book_chapter", "c1", "dirty"), 0);
    EXPECT_EQ(column("book_chapter", "c1", "conflict"), 0);
    EXPECT_EQ(count("book_chapter_conflict"), 0);
    EXPECT_TRUE(server->paths().contains("/app/device/check")); // the recovery sync ran
    EXPECT_FALSE(engine->isResolvingConflictChapter(QStringLiteral("c1")));
}

TEST_F(ChapterConflictTest, KeepingTheLocalTextLeavesItDirtyWithTheCloudUsn) {
    conflict("c1");
    server->addFault(kPushUpdate, Fault::http(503)); // the recovery sync must not clean it
    // The status speaks of the decision alone: it is resolved although the push that follows gets
    // a 503.
    EXPECT_EQ(resolve(true, QStringLiteral("c1")), ChapterConflictResolutionStatus::resolved);
    EXPECT_EQ(column("book_chapter", "c1", "content"), "本地的文字");
    EXPECT_EQ(column("book_chapter", "c1", "usn"), 7);
    EXPECT_EQ(column("book_chapter", "c1", "dirty"), 1);
    EXPECT_EQ(column("book_chapter", "c1", "conflict"), 0);
    EXPECT_EQ(count("book_chapter_conflict"), 0);
    // One push request with c1 in it shows that the kept text was offered to the server. Its
    // failure leaves the dirty flag visible for the checks above.
    EXPECT_EQ(sentIds(kPushUpdate), QList<QStringList>{QStringList{"c1"}});
}

TEST_F(ChapterConflictTest, NothingToResolveOrNoCloudCopyChangesNothing) {
    localChapter("c9", "b1", "没有冲突", 3, 0);
    EXPECT_EQ(resolve(false, QStringLiteral("c9")), ChapterConflictResolutionStatus::noConflict);

    conflict("c1");
    conflict("c2", false);
    server->addFault(kChapterById, Fault::http(503));
    server->clearLog();
    // c1 has its copy but c2 has none and the fetch fails. The request is settled as a whole or
    // not at all, so c1 keeps its flag and its local text too.
    EXPECT_EQ(resolve(false), ChapterConflictResolutionStatus::cloudUnavailable);
    EXPECT_EQ(count("book_chapter", "conflict=1"), 2);
    EXPECT_EQ(column("book_chapter", "c1", "content"), "本地的文字");
    EXPECT_EQ(server->requestsTo(kChapterById).size(), 1); // no retries
    EXPECT_FALSE(server->paths().contains("/app/device/check"));
}

TEST_F(ChapterConflictTest, TheChaptersAreProtectedUntilTheViewsShowTheDecision) {
    conflict("c1");
    QList<bool> duringReload;
    QSet<QString> reloaded;
    engine->conflictChapterReloader = [&](QSet<QString> ids) -> QCoro::Task<void> {
        reloaded = ids;
        // Taken inside the reloader: the cloud text is already in the database while both the
        // engine and the editor still report the chapter as protected. If protection ended
        // earlier, a view with the old text could save it over the decision.
        duringReload << engine->isResolvingConflictChapter(QStringLiteral("c1"))
                     << EditorChapterServices::instance().isResolvingConflictChapter(QStringLiteral("c1"));
        duringReload << (column("book_chapter", "c1", "content") == "云端的文字");
        co_return;
    };
    EXPECT_EQ(resolve(false, QStringLiteral("c1")), ChapterConflictResolutionStatus::resolved);
    EXPECT_EQ(duringReload, (QList<bool>{true, true, true}));
    EXPECT_EQ(reloaded, QSet<QString>{"c1"});
    EXPECT_FALSE(EditorChapterServices::instance().isResolvingConflictChapter(QStringLiteral("c1")));

    // Overlapping resolutions protect the chapter until the last one ends.
    const QSet<QString> ids{QStringLiteral("c1")};
    // Protection is counted per chapter: after two begins and one end it still holds, and the
    // second end lifts it.
    engine->beginResolvingConflictChapters(ids);
    engine->beginResolvingConflictChapters(ids);
    engine->endResolvingConflictChapters(ids);
    EXPECT_TRUE(engine->isResolvingConflictChapter(QStringLiteral("c1")));
    engine->endResolvingConflictChapters(ids);
    EXPECT_FALSE(engine->isResolvingConflictChapter(QStringLiteral("c1")));
}

TEST_F(ChapterConflictTest, ConcurrentRequestsForOneMissingCopyShareOneFetch) {
    conflict("c1", false);
    server->commit("chapter", chapter("c1", "第一章", "云端找回的文字"));
    // Holding the reply keeps the first fetch unfinished while the second request is made. Without
    // it the second could simply find the stored copy, and sharing would go untested.
    ReplyHold fetch; // both ask before the copy arrives
    server->holdReplies(kChapterById, fetch);
    server->clearLog();
    auto first = engine->recoverMissingConflictChapter(QStringLiteral("c1"));
    auto second = engine->recoverMissingConflictChapter(QStringLiteral("c1"));
    ASSERT_TRUE(fetch.releaseWhenWaiting());
    const auto a = tvlo::test::runSync(std::move(first));
    const auto b = tvlo::test::runSync(std::move(second));
    // Both results are optional and are dereferenced below, so the test stops here if either is
    // empty.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->content, "云端找回的文字");
    EXPECT_EQ(b->content, "云端找回的文字");
    EXPECT_EQ(server->requestsTo(kChapterById).size(), 1);
    EXPECT_EQ(column("book_chapter_conflict", "c1", "content"), "云端找回的文字");
}

TEST_F(ChapterConflictTest, HealingAFlaggedChapterWithoutCopy) {
    // Server reachable: the copy is stored clean and the writer still decides.
    conflict("c1", false);
    server->commit("chapter", chapter("c1", "第一章", "云端找回的文字"));
    // The result counts healed chapters. Storing the missing copy counts as healing even though
    // the conflict flag stays on.
    EXPECT_EQ(drive(engine->repairMissingConflictData()), 1);
    EXPECT_EQ(column("book_chapter", "c1", "conflict"), 1);
    EXPECT_EQ(column("book_chapter_conflict", "c1", "dirty"), 0);
    EXPECT_EQ(column("book_chapter_conflict", "c1", "conflict"), 0);

    // Unreachable: the flag goes and the local text stays, dirty.
    conflict("c2", false);
    server->addFault(kChapterById, Fault::http(503));
    // Only c2 is counted here, since c1 got its copy in the first run.
    EXPECT_EQ(drive(engine->repairMissingConflictData()), 1);
    EXPECT_EQ(column("book_chapter", "c2", "conflict"), 0);
    EXPECT_EQ(column("book_chapter", "c2", "dirty"), 1);
    EXPECT_EQ(column("book_chapter", "c2", "content"), "本地的文字");
    EXPECT_TRUE(engine->isExistsDirty());
    // Nothing is left to heal: c1 has a copy and c2 is no longer flagged.
    EXPECT_EQ(drive(engine->repairMissingConflictData()), 0);
}

TEST_F(ChapterConflictTest, ADeletionIsNeverSettledWithoutTheCloudsText) {
    // Deleted here for good, the cloud's newer copy not stored and the server unreachable.
    localChapter("c3", "b1", "本地的文字", 7, 1, 1, 1);
    // Two failures are queued, one for the repair and one for the resolution; the last resolution
    // then reaches the committed chapter.
    server->addFault(kChapterById, Fault::http(503), 2);
    // Unlike c2 in the test above, a flagged deletion is not unflagged when the server is out of
    // reach. That would let the deletion go up and the cloud's newer text be lost.
    EXPECT_EQ(drive(engine->repairMissingConflictData()), 0);
    EXPECT_EQ(resolve(true, QStringLiteral("c3")), ChapterConflictResolutionStatus::cloudUnavailable);
    EXPECT_EQ(column("book_chapter", "c3", "conflict"), 1);
    EXPECT_EQ(column("book_chapter", "c3", "expunged"), 1);

    // Once the copy can be had, keeping the deletion keeps the cloud's text in the history.
    server->commit("chapter", chapter("c3", "第三章", "云端找回的文字"));
    EXPECT_EQ(resolve(true, QStringLiteral("c3")), ChapterConflictResolutionStatus::resolved);
    EXPECT_EQ(one("SELECT content FROM book_chapter_history WHERE chapterId='c3'"), "云端找回的文字");
    // Holds both when the row is gone and when it remains as a settled deletion.
    EXPECT_EQ(count("book_chapter", "id='c3' AND (conflict=1 OR expunged=0)"), 0);
}
