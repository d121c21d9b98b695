// The sync cycle as the writer sees it: its events, its triggers, the automatic timer and the
// one-second dirty and conflict check.
#include "data/local/sqlite/sqlite_database.h"
#include "sync/sync_engine_fixture.h"

using tvlo::test::runSync;

TEST_F(SyncEngineTest, FirstCycleReportsEveryStageAndPullsEverythingInFull) {
    server->commit("group", group("g1", "连载"));
    server->commit("book", book("b1", "g1"));
    server->commit("chapter", chapter("c1", "第一章", "　　正文"));
    // Read before the cycle, so the cursor is later compared with what the server held when the
    // sync began.
    const qint64 serverUsn = server->usn();

    cycle();

    // Asserted first because the lines below index into the list and call back() on it.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].status, SyncStatus::started);
    EXPECT_EQ(events[0].message, "同步开始");
    EXPECT_EQ(events[0].syncProgressStage, "准备同步");
    EXPECT_EQ(events[1].status, SyncStatus::started);
    EXPECT_EQ(events[1].syncProgressStage, "加载云端数据");
    EXPECT_EQ(events[1].isFullPull, true);
    // The summary counts three rows to pull; nothing local is unsynced.
    EXPECT_EQ(events[1].syncProgressTotal, 3);
    EXPECT_EQ(events.back().status, SyncStatus::finished);
    EXPECT_EQ(events.back().message, "同步结束");
    EXPECT_EQ(events.back().syncProgressCurrent, 3);
    EXPECT_EQ(syncingOf(SyncDataCategory::chapter).size(), 1);
    EXPECT_EQ(syncingOf(SyncDataCategory::chapter)[0].syncDataIdList, QStringList{"c1"});

    // Counts the pulls and checks that each asks for full data. There are at least six for three
    // committed rows, so types without any rows are asked for as well.
    int pulls = 0;
    for (const auto& r : server->requests()) {
        if (r.path.startsWith("/app/sync/pull/")) {
            ++pulls;
            EXPECT_EQ(SyncTestServer::query(r).value("isFull"), "true") << r.target.toStdString();
        }
    }
    EXPECT_GE(pulls, 6);
    EXPECT_EQ(lastSyncUsn(), serverUsn);
    EXPECT_EQ(one("SELECT title FROM book_chapter WHERE id='c1'"), "第一章");
    // No plan was committed, yet the feature is marked as initialised: the full pull itself is
    // what counts, not whether it brought rows.
    EXPECT_EQ(one("SELECT initialized FROM feature_sync_state WHERE feature='codeWordPlan'"), 1);
    EXPECT_FALSE(engine->hasSyncError());
}

TEST_F(SyncEngineTest, UpToDateCycleSkipsSummaryAndPullAndFinishesAtZero) {
    markFeaturesInitialized();
    server->commit("group", group("g1", "连载"));
    // Covers a cursor level with the server and one that is 5 ahead of it. Both count as up to
    // date, so the cycle asks for neither summary nor data.
    for (qint64 stored : {server->usn(), server->usn() + 5}) {
        SCOPED_TRACE(stored);
        setLastSyncUsn(stored);
        server->clearLog();
        events.clear();

        cycle();

        EXPECT_EQ(server->paths(), (QStringList{"/app/device/check", "/app/sync/state"}));
        // The second started event comes after the first because it carries what the state request
        // decided, here that no full pull is needed.
        EXPECT_EQ(statuses(),
                  (QList<SyncStatus>{SyncStatus::started, SyncStatus::started, SyncStatus::finished}));
        EXPECT_EQ(events[1].syncProgressStage, "云同步中");
        EXPECT_EQ(events[1].isFullPull, false);
        EXPECT_EQ(events[2].syncProgressCurrent, 0);
        EXPECT_EQ(events[2].syncProgressTotal, 0);
    }
}

TEST_F(SyncEngineTest, ProgressTotalAddsTheSummaryAndTheLocalChangesAwaitingPush) {
    markFeaturesInitialized();
    sql({"INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
         "VALUES('g9','本机',1,0,1,0,1,1)",
         "INSERT INTO "
         "book_chapter(id,bookId,volumeId,title,content,type,sort,usn,conflict,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) VALUES('k1','b1','','冲突中','',0,1,3,1,1,0,1,1,0)"});
    struct Case {
        const char* name;
        Json pullTotal;
        int expected;
    };
    // The expected total is the server's count plus the one dirty group. 4 gives 5, the text "12"
    // gives 13, and 2.9 is cut to 2 and gives 3. A text that is no number and an absent count both
    // add 0, which leaves 1.
    const Case cases[] = {{"integer", 4, 5},
                          {"text number", "12", 13},
                          {"double", 2.9, 3},
                          {"not a number", "许多", 1},
                          {"missing", nullptr, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->addFault("/app/sync/summary",
                         SyncTestServer::Fault::reply(
                             c.pullTotal.is_null()
                                 ? Json{{"status", 200}, {"data", Json::object()}}
                                 : Json{{"status", 200}, {"data", {{"pullTotal", c.pullTotal}}}}));
        // Puts the server ahead of the cursor again in each round. Without a new row the cycle
        // would count as up to date and never ask for the summary. The case name keeps the ids
        // distinct.
        server->commit("statistic", Json{{"id", std::string("s") + c.name},
                                         {"inputSeconds", 1},
                                         {"inputWordCount", 1},
                                         {"createdAt", 1},
                                         {"updatedAt", 1}});
        sql({"UPDATE book_group SET dirty=1 WHERE id='g9'"}); // the previous cycle pushed it
        events.clear();
        cycle();
        ASSERT_GE(events.size(), 2u);
        // One dirty group; the chapter in conflict is held back from the push.
        EXPECT_EQ(events[1].syncProgressTotal, c.expected);
    }
}

TEST_F(SyncEngineTest, TwoQuickSyncsRunOneCycle) {
    markFeaturesInitialized();
    // The task runs up to its first wait as soon as it is called, so the engine is already syncing
    // before anything drives it. The second call meets that state.
    QCoro::Task<void> first = engine->doSync(SyncTriggerSource::manual);
    EXPECT_TRUE(engine->isSyncing());
    drive(engine->doSync(SyncTriggerSource::retry)); // returns at once
    drive(std::move(first));
    // A cycle starts with the device check, so a single check means a single cycle.
    EXPECT_EQ(server->requestsTo("/app/device/check").size(), 1);
    EXPECT_EQ(statuses().count(SyncStatus::finished), 1);
    EXPECT_FALSE(engine->isSyncing());
}

TEST_F(SyncEngineTest, SignedOutBackgroundTriggersDoNothing) {
    // Signed out, a background trigger must stay silent: no request is sent and no event is
    // published, not even an error.
    Account::instance().resetForTesting();
    for (SyncTriggerSource t : {SyncTriggerSource::automatic, SyncTriggerSource::login}) {
        cycle(t);
    }
    EXPECT_EQ(server->requests().size(), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(SyncEngineTest, FailedStepEndsWithoutFinishedAndStartedClearsTheError) {
    markFeaturesInitialized();
    server->refuseDevice(QStringLiteral("当前设备已被禁用"));
    cycle();
    ASSERT_TRUE(lastError());
    EXPECT_EQ(lastError()->errorKind, SyncErrorKind::device);
    EXPECT_EQ(lastError()->message, "当前设备已被禁用");
    EXPECT_TRUE(lastError()->requiresInteraction);
    // An error ends the cycle in place of the finished event. The device check is the only
    // request, so a refused device neither reads nor sends any data.
    EXPECT_EQ(statuses().count(SyncStatus::finished), 0);
    EXPECT_TRUE(engine->hasSyncError());
    EXPECT_EQ(server->paths(), QStringList{"/app/device/check"});

    // The empty text lifts the refusal, so the retry can run through and clear the error flag.
    server->refuseDevice(QString());
    events.clear();
    cycle(SyncTriggerSource::retry);
    EXPECT_FALSE(engine->hasSyncError());
    EXPECT_EQ(events.back().status, SyncStatus::finished);
}

TEST_F(SyncEngineTest, AFailingSaveOfPendingEditsEndsTheCycleBeforeTheServer) {
    PendingSaveUtil::registerCallback(QStringLiteral("test"), []() -> QCoro::Task<void> {
        throw std::runtime_error("磁盘已满");
        // Never reached, but it makes the lambda a coroutine. The exception is then stored in the
        // task and surfaces when the task is awaited, not at the call.
        co_return;
    });
    cycle();
    ASSERT_TRUE(lastError());
    EXPECT_EQ(lastError()->message, "本地数据保存失败，请稍后重试");
    // Edits that could not be saved would be absent from the push, so the cycle ends before it
    // contacts the server.
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(SyncEngineTest, AutomaticTimerTicksEveryPeriodAndZeroStopsIt) {
    markFeaturesInitialized();
    engine->setAutoSyncDuration(5);
    // The new period is set first and then applied to the timer by this call. The same order is
    // used below to stop it.
    engine->checkAutoSyncTimer();
    EXPECT_EQ(HiveUtil().getInt("autoSyncDuration"), 5);
    // Five minutes are 300000 ms. The clock stops 10 ms short, where nothing may happen, and the
    // next 10 ms complete the period.
    clock.advance(5 * 60'000 - 10);
    pump();
    EXPECT_EQ(server->requests().size(), 0);
    clock.advance(10);
    // Being idle is not enough, since the engine is also idle before the tick has started its
    // cycle. The two requests expected of an up-to-date cycle show that it really ran.
    ASSERT_TRUE(
        tvlo::test::waitUntil([&] { return !engine->isSyncing() && server->requests().size() >= 2; }));
    EXPECT_EQ(server->requestsTo("/app/device/check").size(), 1);

    engine->setAutoSyncDuration(0);
    engine->checkAutoSyncTimer();
    EXPECT_FALSE(engine->isAutoSyncTimerActive());
    // Six periods of the old length pass, and the count of device checks stays at one.
    clock.advance(30 * 60'000);
    pump();
    EXPECT_EQ(server->requestsTo("/app/device/check").size(), 1);
}

TEST_F(SyncEngineTest, LocalStateCheckPublishesNothingForAnAccountThatLeftMeanwhile) {
    sql({"INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
         "VALUES('g9','本机',1,0,1,0,1,1)",
         "INSERT INTO "
         "book_chapter(id,bookId,volumeId,title,content,type,sort,usn,conflict,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) VALUES('k1','b1','','冲突中','',0,1,3,1,1,0,1,1,0)"});
    // Another account signs in while the check reads the first one's database (held busy by
    // a transaction, so that the check's read has to wait).
    auto busy = [](tvlo::db::SqlTransaction&) -> QCoro::Task<void> { co_await Clock::delay(100); };
    // The transaction is started before the check so that it holds the database first. The account
    // then changes while the check is still waiting, and only after that are the two tasks driven
    // to their end.
    QCoro::Task<bool> holding = TBBase::runTransaction(busy);
    QCoro::Task<void> check = engine->_checkLocalDataState();
    Account::instance().setSignedIn(user(8), QStringLiteral("t8"));
    drive(std::move(holding));
    drive(std::move(check));
    // The dirty group and the chapter in conflict belong to user 7. Their flags must not be shown
    // to user 8, who is signed in when the read returns.
    EXPECT_FALSE(engine->isExistsDirty());
    EXPECT_FALSE(engine->isExistsConflict());
    EXPECT_EQ(dirtyEvents, 0);

    // Back on the first account, the check publishes both flags.
    Account::instance().setSignedIn(user(7), QStringLiteral("t7"));
    drive(engine->_checkLocalDataState());
    EXPECT_TRUE(engine->isExistsDirty());
    EXPECT_TRUE(engine->isExistsConflict());
    EXPECT_EQ(dirtyEvents, 1);

    // Signed out: both flags fall.
    Account::instance().resetForTesting();
    drive(engine->_checkLocalDataState());
    EXPECT_FALSE(engine->isExistsDirty());
    EXPECT_FALSE(engine->isExistsConflict());
}

TEST_F(SyncEngineTest, OneSecondCheckRunsOnceStarted) {
    sql({"INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
         "VALUES('g9','本机',1,0,1,0,1,1)"});
    engine->start();
    clock.advance(1000);
    // The tick only starts the check. Its database read finishes later, so the test waits for the
    // flag.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return engine->isExistsDirty(); }));
}

TEST_F(SyncEngineTest, OnlyAVisibilityChangeCountsAsUnsyncedData) {
    // Checked once with nothing changed, so the later true can only come from the visibility row.
    EXPECT_FALSE(drive(engine->checkExistsDirtyData()));
    sql({"INSERT INTO content_visibility(targetType,targetId,hidden,dirty,localRevision) "
         "VALUES('book','b1',1,1,1)"});
    EXPECT_TRUE(drive(engine->checkExistsDirtyData()));
    // The check above returns its answer to the caller, and the engine's own flag is read after
    // this refresh.
    EXPECT_TRUE(drive(engine->refreshExistsDirtyData()));
    EXPECT_TRUE(engine->isExistsDirty());
}

TEST_F(SyncEngineTest, ServerCheckComparesTheServerUsnWithTheCursor) {
    server->commit("group", group("g1", "连载"));
    // The cursor is still behind the committed group, so there is something to pull. Once it
    // equals the server's usn the answer is false, and signed out it is false as well.
    EXPECT_TRUE(drive(engine->checkServerData()));
    setLastSyncUsn(server->usn());
    EXPECT_FALSE(drive(engine->checkServerData()));
    Account::instance().resetForTesting();
    EXPECT_FALSE(drive(engine->checkServerData()));
}

