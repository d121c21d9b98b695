/*
 * Drives the data sync dialog, and at the end the bookshelf page, against a test server and a
 * local database, and reads the outcome from labels, getters and logged requests. Opening the
 * dialog sends one storage request and loads the counts of dirty rows with the last usn; sync
 * events then make it read again. A canned or held reply has to be set up before the action that
 * asks for it. Since loading is asynchronous, the tests wait for a condition before they check
 * what follows from it.
 */
#include "pages/bookshelf/bookshelf_page.h"
#include "pages/bookshelf/dialogs/data_sync_dialog.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"
#include "support/png_capture.h"
#include "sync_views_fixture.h"

#include <QSignalSpy>

namespace {
// Wraps a payload in an envelope that reports success. The payload may have any JSON type, so a
// test can also send data of the wrong shape under status 200.
Json storageReply(Json data) {
    return Json{{"status", 200}, {"data", std::move(data)}};
}
} // namespace

class DataSyncDialogTest : public SyncViewsTest {
protected:
    // Lets 300 ms pass so the dialog is up before a test looks at it. The storage reply may still
    // be on its way, so tests that need it wait for it themselves.
    DataSyncDialog* open() {
        DataSyncDialog* d = DataSyncDialog::show();
        advance(300);
        return d;
    }
    void answerStorage(Json body, int times = 1) {
        server->addFault("/app/sync/storage", SyncTestServer::Fault::reply(std::move(body)), times);
    }
    qsizetype storageRequests() const { return server->requestsTo("/app/sync/storage").size(); }
    // findChild gives null when no label has this object name, so the name must match the dialog's
    // exactly.
    QLabel* value(DataSyncDialog* d, const char* name) { return d->findChild<QLabel*>(QString::fromLatin1(name)); }
};

TEST_F(DataSyncDialogTest, TheStorageRowsReadDashesUntilTheReplyAndKeepThemOnABadOne) {
    answerStorage(storageReply({{"usedSP", 12}, {"totalSP", 100}}));
    ReplyHold storage; // the dialog shows before the reply lands
    server->holdReplies("/app/sync/storage", storage);
    DataSyncDialog* d = open();
    ASSERT_NE(d, nullptr);
    // Dashes mark a figure that is not known yet, which keeps an unanswered request apart from a
    // real 0SP.
    EXPECT_EQ(value(d, "storageValue")->text(), "-SP/-SP");
    EXPECT_EQ(value(d, "fragmentValue")->text(), "-SP");
    tvlo::test::capturePng(topDialog(), QStringLiteral("data_sync_dialog_before_storage"));
    storage.release();
    ASSERT_TRUE(waitFor([&] { return d->storage().has_value(); }));
    EXPECT_EQ(value(d, "storageValue")->text(), "12SP/100SP");
    EXPECT_EQ(value(d, "fragmentValue")->text(), "0SP"); // a missing field reads 0

    // Data as a string, data as an array, and a status other than 200: after each of them the
    // figures of the last good reply must stay.
    for (const Json& bad : {storageReply("12"), storageReply(Json::array({1, 2})),
                            Json{{"status", 500}, {"message", "服务器繁忙"}}}) {
        SCOPED_TRACE(bad.dump());
        // The count must rise by one per round, which proves that the bad reply was really fetched
        // and the text did not stay the same for want of a request.
        const qsizetype before = storageRequests();
        answerStorage(bad);
        auto reading = d->_getStorage();
        drive(std::move(reading));
        EXPECT_EQ(storageRequests(), before + 1);
        EXPECT_EQ(value(d, "storageValue")->text(), "12SP/100SP");
    }
}

TEST_F(DataSyncDialogTest, TheCountsShowEveryDirtyRowTrashedAndExpungedOnesTooInTheirOrder) {
    setLastSyncUsn(42);
    // The chapter count is 3 because c1 is live, o1 has another type and c2 is trashed, and all
    // are dirty. Books give 2, as b3 is clean. g1 and r1 count although they are expunged.
    sql({"INSERT INTO book_group(id,dirty,expunged) VALUES('g1',1,1)",
         "INSERT INTO book(id,dirty,expunged,deletedAt) VALUES('b1',1,0,5),('b2',1,1,5),('b3',0,0,0)",
         "INSERT INTO book_chapter(id,dirty,type,deletedAt) VALUES('c1',1,0,0),('o1',1,3,0),('c2',1,0,7)",
         "INSERT INTO book_character_relation(id,dirty,expunged) VALUES('r1',1,1)"});
    DataSyncDialog* d = open();
    ASSERT_TRUE(waitFor([&] { return d->lastSyncUsn() == 42; }));
    EXPECT_EQ(value(d, "usnValue")->text(), "42");
    // The comparison covers the order too. A kind without dirty rows has no entry, rather than one
    // that reads 0条.
    const QList<std::pair<QString, QString>> expected = {
        {"分组信息", "1条"}, {"书籍信息", "2条"}, {"章节信息", "3条"}, {"角色关系", "1条"}};
    EXPECT_EQ(d->dirtyRows(), expected);
    QStringList shown;
    for (QWidget* row : d->findChildren<QWidget*>(QStringLiteral("dirtyRow"))) {
        shown << row->accessibleName();
    }
    EXPECT_EQ(shown, (QStringList{"分组信息：1条", "书籍信息：2条", "章节信息：3条", "角色关系：1条"}));
    answerStorage(storageReply({{"usedSP", 12}, {"totalSP", 100}, {"expungedSP", 3}}));
    drive(d->_getStorage());
    tvlo::test::capturePng(topDialog(), QStringLiteral("data_sync_dialog_after_storage"));
}

TEST_F(DataSyncDialogTest, ItsSyncButtonRereadsTheCountsAtEveryBatchAndTheStorageAtTheEnd) {
    DataSyncDialog* d = open();
    // Waits for the request made on opening, so that the later totals of 1 and 2 can be put down
    // to the sync events.
    ASSERT_TRUE(waitFor([&] { return storageRequests() == 1; }));
    QSignalSpy counts(d, &DataSyncDialog::countsLoaded);
    ASSERT_NE(d->syncButton(), nullptr);
    EXPECT_EQ(d->syncButton()->type(), SyncHandleWidget::desktopType);

    sql({"INSERT INTO book_statistic(id,dirty) VALUES('s1',1),('s2',1)"});
    // The event names only s1, yet the count below becomes 2条: the figure comes from the table and
    // not from the event's id list.
    SyncStateUpdateEvent batch(QString(), SyncStatus::syncing);
    batch.syncDataIdList = QStringList{"s1"};
    fire(batch);
    ASSERT_TRUE(waitFor([&] { return !d->dirtyRows().isEmpty(); }));
    EXPECT_EQ(d->dirtyRows(), (QList<std::pair<QString, QString>>{{"码字信息", "2条"}}));
    EXPECT_EQ(storageRequests(), 1);

    // The rows change before the event is fired, because the dialog reads the database in answer
    // to it.
    sql({"UPDATE book_statistic SET dirty=0", "UPDATE book_sync SET lastSyncUsn=9"});
    fire(event(SyncStatus::finished));
    ASSERT_TRUE(waitFor([&] { return d->dirtyRows().isEmpty() && d->lastSyncUsn() == 9; }));
    ASSERT_TRUE(waitFor([&] { return storageRequests() == 2; }));
}

TEST_F(DataSyncDialogTest, CleaningIsRefusedWhileThisDeviceHasUnsyncedData) {
    // The engine's flag alone leads to the refusal here; the test stores no dirty row.
    engine->setIsExistsDirty(true);
    DataSyncDialog* d = open();
    d->_showExistsDirtyDialog();
    advance(300);
    EXPECT_EQ(dialogTitles().last(), "温馨提醒");
    EXPECT_EQ(topMessage(), "您当前设备还有未上传的数据，为了您的数据完整性，请先将所有设备都同步最新数据后再操作！");
    EXPECT_EQ(topButtons(), QStringList{"我知道了"});
    // The button that starts a cleaning has the same object name, so the check below makes sure
    // that this click posts nothing.
    ASSERT_TRUE(clickTopButton("confirmButton"));
    EXPECT_EQ(server->requestsTo("/app/sync/clearFragment").size(), 0);
}

TEST_F(DataSyncDialogTest, ACleanUpPostsNothingAndKeepsTheLoadingViewUntilTheSyncAfterItHasEnded) {
    HeldSync* sync = new HeldSync;
    // The engine is replaced before the dialog opens. install() takes ownership, so sync and
    // engine are only borrowed pointers, valid while this engine stays installed.
    SyncUtil::install(std::unique_ptr<SyncUtil>(sync));
    engine = sync;
    DataSyncDialog* d = open();
    ASSERT_TRUE(waitFor([&] { return storageRequests() == 1; }));
    d->_showExistsDirtyDialog();
    advance(300);
    EXPECT_EQ(dialogTitles().last(), "清理碎片数据");
    EXPECT_EQ(topMessage(), "您是否知晓了清理云同步碎片数据的影响，确定继续清理吗？");
    EXPECT_EQ(topButtons(), (QStringList{"取消", "立即清理"}));

    server->addFault("/app/sync/clearFragment", SyncTestServer::Fault::reply(Json{{"status", 200}}));
    ASSERT_TRUE(clickTopButton("confirmButton"));
    ASSERT_TRUE(waitFor([&] { return !sync->triggers.isEmpty(); }));
    EXPECT_EQ(sync->triggers, QList<SyncTriggerSource>{SyncTriggerSource::manual});
    const auto posts = server->requestsTo("/app/sync/clearFragment");
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_TRUE(posts[0].body.isEmpty());
    EXPECT_FALSE(posts[0].header("X-SIGNATURE").has_value());
    // One request from opening and one after the cleaning. The sync is still held at this point,
    // so the storage figures do not wait for it.
    ASSERT_TRUE(waitFor([&] { return storageRequests() == 2; }));
    // Longer than the loading view's own 15 s.
    advance(20000);
    ASSERT_TRUE(OverlayManager::instance().isLoadingShown());
    auto* loading = dynamic_cast<AppHudLoading*>(OverlayManager::instance().loadingEntry()->content());
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->message(), "清理中");
    // The sync cannot end before this call, so the loading view closes because of the sync's end
    // and not because of a timer.
    sync->release->complete();
    ASSERT_TRUE(waitFor([&] { return sync->ended == 1 && !OverlayManager::instance().isLoadingShown(); }));
}

TEST_F(DataSyncDialogTest, AFailedCleanUpToastsTheServersMessageAndReloadsNothing) {
    DataSyncDialog* d = open();
    ASSERT_TRUE(waitFor([&] { return storageRequests() == 1; }));
    server->addFault("/app/sync/clearFragment",
                     SyncTestServer::Fault::reply(Json{{"status", 403}, {"message", "请先完成所有设备的同步"}}));
    QStringList toasts;
    auto cleaning = DataSyncDialog::_clearFragment(d);
    drive(std::move(cleaning));
    ASSERT_TRUE(waitFor([&] {
        const QString t = tvlo::test::shownToastText();
        // The text is kept the moment it is seen, so the check below does not depend on the toast
        // still being up.
        if (!t.isEmpty()) toasts << t;
        return !toasts.isEmpty();
    }));
    EXPECT_EQ(toasts.first(), "请先完成所有设备的同步");
    EXPECT_EQ(storageRequests(), 1);
    EXPECT_EQ(server->requestsTo("/app/device/check").size(), 0);
}

TEST_F(SyncViewsTest, TheBookshelfHoldsItsSyncButtonOnlyWhileActiveAndReloadsAfterAFinishedSync) {
    BookshelfPage page({});
    page.show();
    // Showing the page makes the first load, and the finished sync below brings the number to 2.
    ASSERT_TRUE(waitFor([&] { return page.loadsShown() == 1; }));
    ASSERT_NE(page.syncButton(), nullptr);
    fire(event(SyncStatus::syncing));
    fire(event(SyncStatus::finished));
    ASSERT_TRUE(waitFor([&] { return page.loadsShown() == 2; }));
    page.setActive(false);
    EXPECT_EQ(page.syncButton(), nullptr);
    page.setActive(true);
    EXPECT_NE(page.syncButton(), nullptr);
}
