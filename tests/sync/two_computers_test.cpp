// One writer, two computers, one server: a book or chapter deleted for good on one computer
// while the other edits it, in both orders of syncing, with each answer of the writer. No
// answer may leave a text nowhere.
#include "data/local/mapper/writer/tb_chapter_history.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"
#include "services/sync/chapter_conflict_resolution_util.h"
#include "support/shown_toast.h"
#include "sync/two_computers_fixture.h"
#include "utils/hud_util.h"
#include "widget/elided_text_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace {
const QString kEdited = QStringLiteral("　　乙机写的新文字。");
const std::string kEditedSql = "'" + kEdited.toStdString() + "'";
} // namespace

// Toasts need a window under the overlay.
class TwoComputersToastTest : public TwoComputersTest {
protected:
    void SetUp() override {
        TwoComputersTest::SetUp();
        window.resize(800, 600);
        window.show();
        OverlayManager::instance().attach(&window);
        HUDUtil::init();
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        TwoComputersTest::TearDown();
    }
    // A cycle in real time, so that the toast it shows is still up afterwards.
    void syncShowingToasts() {
        events.clear();
        tvlo::test::runSync(engine->doSync(SyncTriggerSource::manual));
        pump();
        ASSERT_EQ(statuses().last(), SyncStatus::finished) << errorText(lastError()).toStdString();
    }
    QWidget window;
};

struct DeletionHereCase {
    const char* name;
    bool deleteFirst;  // A deletes before B's edit (the deletion is the older change)
    bool keepDeletion; // the writer's answer on A
};

class DeletionHereTest : public TwoComputersToastTest,
                         public ::testing::WithParamInterface<DeletionHereCase> {};

// B edits c1 and syncs; A deletes the book for good and syncs last. A's deletion meets the
// newer text as a conflict of its own; the writer keeps the deletion or the text.
TEST_P(DeletionHereTest, ADeletionHereAgainstAnEditElsewhereWaitsForTheWriter) {
    const DeletionHereCase c = GetParam();
    bothHaveTheBook();
    if (c.deleteFirst) {
        on('A');
        deleteBookForGood("b1");
        clock.advance(60'000);
    }
    on('B');
    edit("c1", kEdited);
    syncOk();
    on('A');
    clock.advance(60'000);
    if (!c.deleteFirst) {
        deleteBookForGood("b1");
    }
    syncOk();

    // The deletion waits: the chapter in conflict with the cloud's text beside it, the book
    // and volume deleted here and not yet on the server. The untouched chapter is gone.
    EXPECT_EQ(column("book_chapter", "c1", "conflict"), 1);
    EXPECT_EQ(column("book_chapter", "c1", "expunged"), 1);
    EXPECT_EQ(str(column("book_chapter_conflict", "c1", "content")), kEdited);
    EXPECT_EQ(column("book", "b1", "expunged"), 1);
    EXPECT_EQ(column("book", "b1", "dirty"), 1);
    EXPECT_EQ(server->row("book", "b1")->value("expunged", Json()), 0);
    EXPECT_EQ(server->row("volume", "v1")->value("expunged", Json()), 0);
    EXPECT_EQ(server->row("chapter", "c2")->value("expunged", Json()), 1);
    EXPECT_EQ(count("book_chapter", "id='c2'"), 0);

    // In real time: the toast's clock must not move on under the recovery sync.
    const auto status =
        tvlo::test::runSync(ChapterConflictResolutionUtil::_resolve(c.keepDeletion, QStringLiteral("c1")))
            .status;
    ASSERT_EQ(status, ChapterConflictResolutionStatus::resolved);
    pump();
    // Read before anything runs under drive(), whose clock steps would soon take the toast down.
    const QString toast = tvlo::test::shownToastText();
    const QList<HistoryEntity> history =
        drive(TBChapterHistory().findHistoryListByChapterId(QStringLiteral("c1")));
    std::string trashedBook;
    if (c.keepDeletion) {
        // The cloud's text stays in the chapter history; the deletion goes up with its book.
        ASSERT_EQ(history.size(), 1);
        EXPECT_EQ(history.front().content.value(), kEdited);
        EXPECT_EQ(count("book", "id='b1'"), 0);
        EXPECT_EQ(server->row("book", "b1")->value("expunged", Json()), 1);
        EXPECT_EQ(server->row("volume", "v1")->value("expunged", Json()), 1);
        EXPECT_EQ(server->row("chapter", "c1")->value("expunged", Json()), 1);
        // And in the bookshelf trash, in a copy of its book and volume under fresh ids, which
        // goes up as any trashed book.
        const QList<BookEntity> trashed = drive(TrashUtil().getDeletedBooks());
        ASSERT_EQ(trashed.size(), 1);
        trashedBook = trashed.front().id.value().toStdString();
        EXPECT_NE(trashedBook, "b1");
        EXPECT_EQ(column("book", trashedBook, "name"), "山海旧事");
        const auto kept = rows("SELECT id, volumeId, deletedAt FROM book_chapter WHERE bookId='" +
                               trashedBook + "' AND content=" + kEditedSql);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_NE(str(kept.front()["id"]), QStringLiteral("c1"));
        EXPECT_EQ(kept.front()["deletedAt"], 0);
        const std::string volumeCopy = str(kept.front()["volumeId"]).toStdString();
        EXPECT_NE(volumeCopy, "v1");
        EXPECT_EQ(column("book_volume", volumeCopy, "bookId"), trashedBook);
        EXPECT_EQ(count("book_chapter", "bookId='" + trashedBook + "'"), 1);
        EXPECT_NE(server->row("book", QString::fromStdString(trashedBook))->value("deletedAt", Json()), 0);
    } else {
        // The chapter comes back with its book and volume, and the writer is told.
        EXPECT_TRUE(history.isEmpty());
        EXPECT_EQ(str(column("book_chapter", "c1", "content")), kEdited);
        EXPECT_EQ(column("book_chapter", "c1", "expunged"), 0);
        EXPECT_EQ(column("book", "b1", "expunged"), 0);
        EXPECT_EQ(column("book", "b1", "deletedAt"), 0);
        EXPECT_EQ(count("book_volume", "id='v1' AND expunged=0"), 1);
        EXPECT_EQ(count("book_chapter", "bookId='b1'"), 1);
        EXPECT_EQ(toast, QStringLiteral("云端有更新，已恢复《山海旧事》中的1个章节"));
        EXPECT_EQ(server->row("book", "b1")->value("expunged", Json()), 0);
        EXPECT_EQ(server->row("chapter", "c1")->value("expunged", Json()), 0);
    }
    EXPECT_EQ(count("book", "dirty=1") + count("book_volume", "dirty=1") + count("book_chapter", "dirty=1"),
              0);

    // B follows the writer's answer.
    on('B');
    syncOk();
    if (c.keepDeletion) {
        EXPECT_EQ(count("book", "id='b1'"), 0);
        EXPECT_EQ(count("book_chapter", "bookId='b1'"), 0);
        // B finds the text in its trash too, and restoring the book brings it back.
        const QList<BookEntity> trashed = drive(TrashUtil().getDeletedBooks());
        ASSERT_EQ(trashed.size(), 1);
        EXPECT_EQ(trashed.front().id.value().toStdString(), trashedBook);
        ASSERT_EQ(drive(TBBook().restoreBook(QString::fromStdString(trashedBook))), 1);
        const BookEntity restored =
            drive(TBBook().findBook(QString::fromStdString(trashedBook), true)).value();
        ASSERT_EQ(restored.volumeList.size(), 1);
        ASSERT_EQ(restored.volumeList.front().chapterList.size(), 1);
        EXPECT_EQ(drive(TBChapter().findChapter(restored.volumeList.front().chapterList.front().id.value()))
                      .value()
                      .content,
                  kEdited);
    } else {
        EXPECT_EQ(column("book", "b1", "expunged"), 0);
        EXPECT_EQ(str(column("book_chapter", "c1", "content")), kEdited);
        EXPECT_EQ(count("book_chapter", "id='c2'"), 0);
        EXPECT_EQ(count("book_volume", "id='v1' AND expunged=0"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeletionHereTest,
    ::testing::Values(DeletionHereCase{"DeletedAfterTheEdit_KeepTheDeletion", false, true},
                      DeletionHereCase{"DeletedAfterTheEdit_TakeTheCloudText", false, false},
                      DeletionHereCase{"DeletedBeforeTheEdit_KeepTheDeletion", true, true},
                      DeletionHereCase{"DeletedBeforeTheEdit_TakeTheCloudText", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A chapter deleted for good here against its newer text elsewhere, the book kept: with the
// deletion kept, the cloud's text waits in the book's chapter trash on both computers.
TEST_F(TwoComputersTest, AChapterDeletionKeptHereLeavesTheCloudTextInItsBooksChapterTrash) {
    bothHaveTheBook();
    on('B');
    edit("c1", kEdited);
    syncOk();
    on('A');
    clock.advance(60'000);
    const std::optional<ChapterEntity> c1 = drive(TBChapter().findChapter(QStringLiteral("c1")));
    ASSERT_TRUE(c1);
    TrashUtil trash;
    ASSERT_TRUE(drive(trash.hardDeleteChapter(*c1)));
    syncOk();
    ASSERT_EQ(column("book_chapter", "c1", "conflict"), 1);

    const auto status =
        tvlo::test::runSync(ChapterConflictResolutionUtil::_resolve(true, QStringLiteral("c1"))).status;
    ASSERT_EQ(status, ChapterConflictResolutionStatus::resolved);
    pump();
    EXPECT_EQ(count("book_chapter", "id='c1'"), 0);
    EXPECT_EQ(server->row("chapter", "c1")->value("expunged", Json()), 1);
    const QList<ChapterEntity> here = drive(trash.getDeletedChaptersByBookId(QStringLiteral("b1")));
    ASSERT_EQ(here.size(), 1);
    EXPECT_NE(here.front().id.value(), QStringLiteral("c1"));
    EXPECT_EQ(here.front().volumeId, QStringLiteral("v1"));
    EXPECT_EQ(str(column("book_chapter", here.front().id.value().toStdString(), "content")), kEdited);
    EXPECT_EQ(count("book_chapter", "dirty=1") + count("book_volume", "dirty=1"), 0);

    on('B');
    syncOk();
    EXPECT_EQ(count("book_chapter", "id='c1'"), 0);
    TrashUtil trashThere;
    const QList<ChapterEntity> there = drive(trashThere.getDeletedChaptersByBookId(QStringLiteral("b1")));
    ASSERT_EQ(there.size(), 1);
    EXPECT_EQ(there.front().id.value(), here.front().id.value());
    ASSERT_TRUE(drive(trashThere.restoreChapter(there.front())));
    EXPECT_EQ(column("book_chapter", there.front().id.value().toStdString(), "deletedAt"), 0);
    EXPECT_EQ(str(column("book_chapter", there.front().id.value().toStdString(), "content")), kEdited);
}

// A deletion that only meets changes of the book row (its recent chapter) elsewhere is no
// conflict: it stands and goes up.
TEST_F(TwoComputersTest, ABookDeletedHereWithNothingKeptStaysDeleted) {
    bothHaveTheBook();
    drive(TBBook().updateBookRecentChapterId(QStringLiteral("b1"), QStringLiteral("c2")));
    syncOk();
    on('A');
    deleteBookForGood("b1");
    syncOk();
    EXPECT_EQ(count("book", "id='b1'"), 0);
    EXPECT_EQ(count("book_chapter", "bookId='b1'"), 0);
    EXPECT_EQ(server->row("book", "b1")->value("expunged", Json()), 1);
    on('B');
    syncOk();
    EXPECT_EQ(count("book", "id='b1'"), 0);
}

class DeletionElsewhereTest : public TwoComputersToastTest, public ::testing::WithParamInterface<bool> {};

// A deletes the book for good and syncs first; B has edited c1 meanwhile and syncs after:
// B's unsynced text goes with its book into B's trash under fresh ids, and from there to A.
// The server gives the deletion as trash records and expunged rows, or as the rows alone.
TEST_P(DeletionElsewhereTest, AnEditHereAgainstADeletedBookGoesToTheBookshelfTrash) {
    bothHaveTheBook(GetParam());
    on('A');
    deleteBookForGood("b1");
    syncOk();
    on('B');
    edit("c1", kEdited);
    syncShowingToasts();

    EXPECT_EQ(tvlo::test::shownToastText(), QStringLiteral("云端已删除该书，本地未同步内容已移入回收站"));
    EXPECT_EQ(count("book", "id='b1'"), 0);
    const auto kept = rows("SELECT id, bookId FROM book_chapter WHERE content=" + kEditedSql);
    ASSERT_EQ(kept.size(), 1u);
    const std::string bookId = str(kept.front()["bookId"]).toStdString();
    EXPECT_NE(bookId, "b1");
    EXPECT_NE(str(kept.front()["id"]), QStringLiteral("c1"));
    EXPECT_EQ(column("book", bookId, "name"), "山海旧事");
    EXPECT_NE(column("book", bookId, "deletedAt"), 0);
    EXPECT_EQ(count("book", "dirty=1") + count("book_chapter", "dirty=1"), 0);

    on('A');
    syncOk();
    EXPECT_EQ(count("book", "id='b1'"), 0);
    EXPECT_EQ(count("book_chapter", "bookId='" + bookId + "' AND content=" + kEditedSql), 1);
    EXPECT_NE(column("book", bookId, "deletedAt"), 0);
}

// A deletes only c1 for good; B's unsynced text of it stays in the book's chapter trash.
TEST_P(DeletionElsewhereTest, AnEditHereAgainstADeletedChapterGoesToItsBooksTrash) {
    bothHaveTheBook(GetParam());
    on('A');
    const std::optional<ChapterEntity> c1 = drive(TBChapter().findChapter(QStringLiteral("c1")));
    ASSERT_TRUE(c1);
    TrashUtil trash;
    ASSERT_TRUE(drive(trash.hardDeleteChapter(*c1)));
    syncOk();
    on('B');
    edit("c1", kEdited);
    syncOk();

    EXPECT_EQ(count("book_chapter", "id='c1'"), 0);
    const auto kept = rows("SELECT id, bookId, deletedAt FROM book_chapter WHERE content=" + kEditedSql);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(str(kept.front()["bookId"]), QStringLiteral("b1"));
    EXPECT_NE(kept.front()["deletedAt"], 0);
    on('A');
    syncOk();
    EXPECT_EQ(count("book_chapter", "bookId='b1' AND deletedAt<>0 AND content=" + kEditedSql), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, DeletionElsewhereTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "KeepingTrash" : "RowsAlone");
});

// A refuses the id of a chapter A wrote with HTTP status 409 (the body as for a reply that says
// 409): A gives it a fresh id and pushes it again, and B pulls it under that id.
TEST_F(TwoComputersTest, AChapterRefusedWithHttp409ReachesTheOtherComputerUnderAFreshId) {
    bothHaveTheBook();
    on('A');
    localChapter("c9", "b1", "甲机新写的一章", 0, 1, 0, 0, "book_chapter", "v1");
    server->setRefusalHttpStatus(409);
    server->refuseIds("chapter", {"c9"});
    syncOk();
    const QString fresh = SyncUtil::resolveIdentity("chapter", "c9");
    EXPECT_NE(fresh, QStringLiteral("c9"));
    EXPECT_EQ(column("book_chapter", fresh.toStdString(), "dirty"), 0);
    on('B');
    syncOk();
    EXPECT_EQ(count("book_chapter", "id='c9'"), 0);
    EXPECT_EQ(column("book_chapter", fresh.toStdString(), "content"), "甲机新写的一章");
}

// A pulls a page holding a row it cannot read: nothing of the page is stored, and the editor's
// sync button gives the reason with the retry, which then brings B's text.
TEST_F(TwoComputersToastTest, AnUnreadableRowIsReportedInTheEditorWithItsRetry) {
    bothHaveTheBook();
    edit("c1", kEdited);
    syncOk();
    on('A');
    const qint64 cursor = lastSyncUsn();
    const Json page = Json::array({*server->row("chapter", "c1"), Json{{"id", "c7"}, {"title", 7}}});
    server->addFault("/app/sync/pull/chapter",
                     SyncTestServer::Fault::reply(Json{{"status", 200}, {"message", "ok"}, {"data", page}}));
    cycle();
    ASSERT_EQ(statuses().last(), SyncStatus::error);
    EXPECT_EQ(str(column("book_chapter", "c1", "content")), QStringLiteral("　　旧的文字。"));
    EXPECT_EQ(lastSyncUsn(), cursor);
    pump();
    OverlayManager::instance().reset();

    SyncHandleWidget button(SyncHandleWidget::editorType, [](const SyncStateUpdateEvent&) {});
    EXPECT_EQ(button.syncStatusText(), QStringLiteral("同步失败"));
    button.click();
    pump();
    const auto dialogs = OverlayManager::instance().dialogs();
    ASSERT_FALSE(dialogs.isEmpty());
    auto* message = dialogs.last()->findChild<ElidedTextView*>(QStringLiteral("alertMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->visibleLines().join(QString()),
              QStringLiteral("云端数据异常，本地内容未受影响，可稍后重试"));
    auto* retry = dialogs.last()->findChild<QWidget*>(QStringLiteral("confirmButton"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->accessibleName(), QStringLiteral("重试"));
    events.clear();
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, retry->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, retry->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(retry, &press);
    QApplication::sendEvent(retry, &release);
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        clock.advance(50);
        QCoreApplication::processEvents();
        return !statuses().isEmpty() && statuses().last() == SyncStatus::finished;
    }));
    EXPECT_EQ(str(column("book_chapter", "c1", "content")), kEdited);
}

// A and B edit 第一章 at once. B's state read is answered before A's push lands and B pushes
// after it; the server stores B's push over A's without asking on which usn it was based. B's
// answers skip A's usns, so B pulls again before its cycle ends (A's other chapter is there
// at once); A's next pull replaces A's text, which stays in the chapter's history.
TEST_F(TwoComputersTest, OverlappingPushesOfOneChapterKeepBothTexts) {
    const QString mine = QStringLiteral("　　甲机写的文字。");
    const QString theirs = QStringLiteral("　　乙机同时写的文字。");
    const QString second = QStringLiteral("　　甲机改的第二章。");
    bothHaveTheBook();
    const qint64 beforeA = server->usn();
    on('A');
    edit("c1", mine);
    edit("c2", second);
    syncOk();
    on('B');
    edit("c1", theirs);
    server->addFault(
        QStringLiteral("/app/sync/state"),
        SyncTestServer::Fault::reply(Json{{"status", 200}, {"message", "ok"}, {"data", beforeA}}));
    syncOk();
    EXPECT_EQ(str(server->row("chapter", "c1")->value("content", Json())), theirs);
    EXPECT_EQ(str(column("book_chapter", "c2", "content")), second);
    EXPECT_EQ(lastSyncUsn(), server->usn());

    on('A');
    syncOk();
    EXPECT_EQ(str(column("book_chapter", "c1", "content")), theirs);
    const QList<HistoryEntity> history =
        drive(TBChapterHistory().findHistoryListByChapterId(QStringLiteral("c1")));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.front().content.value(), mine);
    EXPECT_EQ(count("book_chapter", "dirty=1 OR conflict=1"), 0);
    // A pull that brings nothing new snapshots nothing.
    syncOk();
    EXPECT_EQ(drive(TBChapterHistory().findHistoryListByChapterId(QStringLiteral("c1"))).size(), 1);
}
