// The word race's reporting against the realtime peer and the room server: version 1 deltas
// with their reconciliation, version 2 reports in sessions, the fallback between them, and the
// outbox across a restart.
#include "rooms_fixture.h"
#include "utils/error_zone.h"

#include <atomic>

using namespace rooms_test;
using tvlo::test::runSync;

namespace {

// The last accepted sequence decides the numbering that follows: the first report of the session
// carries the next number, so a reply with 4 makes the controller send sequence 5.
Json sessionReply(const char* session, qint64 server, qint64 lastAccepted) {
    return envelope(Json{
        {"reportSessionId", session}, {"serverWordCount", server}, {"lastAcceptedSequence", lastAccepted}});
}

// An acknowledgement is matched by both session and sequence, so tests vary these two fields to
// build stale or foreign ones. The server count is a total, not the words of one report.
Json ack(const char* session, qint64 sequence, qint64 server, qint64 accepted) {
    return Json{{"reportSessionId", session},
                {"sequence", sequence},
                {"success", true},
                {"serverWordCount", server},
                {"acceptedSequence", accepted}};
}

// Refusal of one report. The code selects the controller's reaction (reopen the session, fall back
// to deltas, refresh the room), and the message is the text that a toast shows.
Json failure(const char* session, qint64 sequence, const char* code, const char* message = "") {
    return Json{{"reportSessionId", session},
                {"sequence", sequence},
                {"success", false},
                {"errorCode", code},
                {"failMessage", message}};
}

} // namespace

class RoomWordCountTest : public RoomsTest {
protected:
    // The fixture's server has no default answer for this path and replies with status 500, so a
    // test must queue a good reply for every session it expects to open.
    static constexpr const char* sessionPath = "/app/room/word-count/session";

    // The argument is a change in length, not a total: calls with 3 and then 4 make a target of 7.
    void type(qint64 words) { logic->syncChangedLength(words); }
    // Counts all frames of the command the peer has received so far and is satisfied by more than
    // n. To prove that nothing extra was sent, drain and then compare the exact size.
    bool waitFrames(int command, int n) {
        return settle([&] { return peer().framesOf(command).size() >= n; });
    }
    // The final drain lets the controller react to the drop before the test types again. A failed
    // assertion here leaves this helper, not the calling test.
    void dropConnection() {
        peer().perform(0, {PeerAction::abortConnection()});
        ASSERT_TRUE(settle([] { return socket().state() == ConnectionState::disconnected; }));
        drain();
    }
    // The socket's first retry comes 5 s after a drop.
    void reconnect() {
        clock.advance(5000);
        ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
        drain();
    }
    // The process ends (its settings store flushed and released) and a new controller starts.
    void restart() {
        // The controller goes first because its outbox writes into the store that is closed below,
        // and the new one is built once the store is open again. The socket stays unconnected, so
        // a test that needs it must call connectSocket itself.
        logic.reset();
        socket().resetForTesting();
        HiveUtil::closeForTesting();
        runSync(HiveUtil::init());
        logic = std::make_unique<SpellingLogic>();
        logic->onInit();
    }
    // Reading through storedOutbox first flushes the outbox repository, so a test that checks when
    // writes happen must not call this while it is counting them.
    Json stored() { return JsonUtil::parse(storedOutbox()); }
};

// Follows 7 words typed offline, then 2 typed while that delta is in flight. Accepting the first
// delta releases the second; refusing the second takes the total from 9 back to 7.
TEST_F(RoomWordCountTest, V1WordsTypedOfflineGoOutAsOneDeltaAndOneAtATime) {
    setServerRoom(roomReply());
    signIn();
    peer().setHandler(WebSocketTestPeer::standardHandler(Json{{"wordCountProtocolVersion", 1}}));
    // The socket is still down, so no login sync has joined the room; the room response is handed
    // to the controller directly.
    joinRoom();
    type(3); // connects the socket
    type(4);
    EXPECT_EQ(stored()["targetWordCount"], 7) << "kept on disk while the socket is down";
    ASSERT_TRUE(waitFrames(1008, 1));
    // The login's room sync reads a room whose count never moves: it lands here, not among the
    // replies below, where it would put every count back to the room's 0.
    runSync(logic->getNotOverRoom());
    drain();
    ASSERT_EQ(bodiesOf(1008).size(), 1);
    EXPECT_EQ(JsonUtil::dump(bodiesOf(1008)[0]),
              R"({"roomId":12,"userId":42,"changeValue":7,"deviceUuid":"device-here"})");

    type(2);
    drain();
    EXPECT_EQ(peer().framesOf(1008).size(), 1) << "one delta in flight";
    // This acknowledgement carries no count, so the controller adds the delta in flight itself: 0
    // + 7 = 7. It also frees the slot for the waiting 2 words.
    push(1009, Json{{"success", true}});
    ASSERT_TRUE(waitFrames(1008, 2));
    EXPECT_EQ(bodiesOf(1008)[1]["changeValue"], 2);
    EXPECT_EQ(logic->serverWordCount(), 7);

    push(1009, Json{{"success", false}, {"failMessage", "字数异常"}});
    EXPECT_EQ(logic->wordCountAccumulator().total(), 7) << "exactly the refused words are dropped";
    EXPECT_TRUE(settle([&] { return toastText() == QStringLiteral("字数异常"); }));
    EXPECT_EQ(stored()["targetWordCount"], 7);
    push(1009, Json{{"success", true}}); // nothing in flight
    // With no delta in flight, a further success must neither raise the count nor send a frame.
    EXPECT_EQ(logic->serverWordCount(), 7);
    EXPECT_EQ(peer().framesOf(1008).size(), 2);
}

// After a drop the client can't know how much of the delta in flight was counted. It therefore
// reads the room and sends the difference between its own total and the server's count, instead of
// repeating the 5.
TEST_F(RoomWordCountTest, V1ADropWithADeltaInFlightAsksTheServerBeforeSendingMore) {
    startRace(1);
    type(5);
    ASSERT_TRUE(waitFrames(1008, 1));
    dropConnection();
    type(2);
    setServerRoom(roomReply(kRoom, QStringLiteral("2"), Member{.wordCount = 4})); // took 4 of the 5
    // Queued replies are used before the default, so the first room read fails with status 500 and
    // the second returns the room with 4 words.
    queueReply("/app/room/info", PeerResponse::json(envelope(nullptr, 500)));
    reconnect();
    ASSERT_TRUE(settle([&] { return requestsTo("/app/room/info").size() == 1; }));
    // The failed reply has to be handled before the clock moves, since the wait for the next read
    // starts from that failure.
    drain();
    EXPECT_EQ(peer().framesOf(1008).size(), 1) << "nothing while the server's count is unknown";

    // One millisecond short of the 10 s retry: no second read may happen yet, and the next single
    // millisecond triggers it.
    clock.advance(9999);
    drain();
    EXPECT_EQ(requestsTo("/app/room/info").size(), 1);
    clock.advance(1);
    ASSERT_TRUE(waitFrames(1008, 2));
    EXPECT_EQ(requestsTo("/app/room/info").size(), 2);
    EXPECT_EQ(bodiesOf(1008)[1]["changeValue"], 3) << "7 typed, 4 counted";
    EXPECT_EQ(logic->serverWordCount(), 4);
}

// A room sync whose reply, the count from before a delta was acknowledged, lands after that
// acknowledgement keeps the acknowledged count: going back to the older one would lose the words
// typed since in the next reconcile.
// Both room reads: the active-room sync and the joined room's refresh.
class RoomWordCountReadTest : public RoomWordCountTest, public testing::WithParamInterface<bool> {};

// The held reply carries a count of 0 from before the acknowledgement of 5 words, and the count
// must stay at 5 when it lands. The second half proves it through a reconcile: 5 + 2 + 3 = 10
// typed, 7 on the server, so a delta of 3.
TEST_P(RoomWordCountReadTest, V1ARoomReadAnsweredBeforeAnAcknowledgementKeepsTheAcknowledgedCount) {
    const bool activeRoomSync = GetParam();
    const QByteArray path = activeRoomSync ? "/app/room/activeRoom/v2" : "/app/room/info";
    startRace(1);
    type(5);
    ASSERT_TRUE(waitFrames(1008, 1));
    PeerResponse late = PeerResponse::json(
        activeRoomSync ? envelope(Json{{"hasActiveRoom", true}, {"activeRoom", roomReply()}}) : envelope(roomReply()));
    ReplyHold lateHeld;
    queueReply(path, std::move(late).heldBy(lateHeld));
    // Joining the race has already read the active room, so the new read is recognised relative to
    // this number rather than by an absolute count.
    const qsizetype reads = requestsTo(path).size();
    bool read = false;
    // The coroutine gets its values as parameters, which are copied into its frame. Captures would
    // belong to the temporary lambda, which is gone after this statement while the coroutine is
    // still suspended.
    ErrorZone::spawn([](SpellingLogic* l, bool sync, bool* done) -> QCoro::Task<void> {
        if (sync) {
            QCoro::Task<ActiveRoomSyncResult> reading = l->getNotOverRoom();
            co_await reading;
        } else {
            QCoro::Task<void> reading = l->refreshJoinedRoomInfo();
            co_await reading;
        }
        *done = true;
    }(logic.get(), activeRoomSync, &read));
    // The request must have reached the server before the acknowledgement is pushed; otherwise
    // this would not be a read overtaken by an acknowledgement.
    ASSERT_TRUE(settle([&] { return requestsTo(path).size() == reads + 1; }));
    push(1009, Json{{"success", true}});
    ASSERT_TRUE(settle([&] { return logic->serverWordCount() == 5; })) << "the acknowledgement came first";
    // Releases the old reply now that the acknowledged count is in place. The wait on the flag
    // below ensures that the controller has fully processed it before the count is checked.
    ASSERT_TRUE(lateHeld.releaseWhenWaiting());
    ASSERT_TRUE(settle([&] { return read; }));
    EXPECT_EQ(logic->serverWordCount(), 5);
    EXPECT_EQ(logic->myRoomUser()->wordCount, 5);

    type(2);
    ASSERT_TRUE(waitFrames(1008, 2));
    dropConnection();
    type(3);
    setServerRoom(roomReply(kRoom, QStringLiteral("2"), Member{.wordCount = 7})); // it took the 2
    reconnect();
    ASSERT_TRUE(waitFrames(1008, 3));
    EXPECT_EQ(bodiesOf(1008)[2]["changeValue"], 3) << "10 typed, 7 counted";
}

INSTANTIATE_TEST_SUITE_P(Reads, RoomWordCountReadTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ActiveRoomSync" : "JoinedRoomRefresh";
                         });

// 2147483640 + 100 would be 2147483740, but the sum is capped at 2147483648. That is one more than
// a signed 32-bit integer can hold, so the count must stay 64 bits wide.
TEST_F(RoomWordCountTest, V1TheServerCountStopsAtTwoToTheThirtyFirst) {
    startRace(1, roomReply(kRoom, QStringLiteral("2"), Member{.wordCount = 2147483640LL}));
    type(100);
    ASSERT_TRUE(waitFrames(1008, 1));
    push(1009, Json{{"success", true}});
    EXPECT_EQ(logic->serverWordCount(), 2147483648LL);
}

TEST_F(RoomWordCountTest, V2ReportsAreStoredBeforeSendingAndResentUntilAcknowledged) {
    // Holds -1 until the first report arrives, then 1 or 0 for found on disk or not. It is shared
    // because the peer's handler keeps its own reference, and atomic so that the handler need not
    // run on the test's thread.
    auto storedFirst = std::make_shared<std::atomic<int>>(-1);
    const QString file = settingsFile();
    const WebSocketTestPeer::Handler standard =
        WebSocketTestPeer::standardHandler(Json{{"wordCountProtocolVersion", 2}});
    // The settings file is inspected at the moment the first report arrives, before the standard
    // handler sees the frame. Resends don't overwrite the result, because the flag is no longer
    // negative.
    peer().setHandler([standard, storedFirst, file](const ReceivedFrame& f) {
        if (f.command() == 1010 && storedFirst->load() < 0) {
            QFile settings(file);
            settings.open(QIODevice::ReadOnly);
            storedFirst->store(
                settings.readAll().contains(R"("inFlightSequence":5,"inFlightTargetWordCount":6)") ? 1 : 0);
        }
        return standard(f);
    });
    // The connection is set up step by step because startRace would install its own handler and
    // replace the one that checks the file.
    setServerRoom(roomReply());
    signIn();
    socket().connectSocket();
    ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
    drain();
    runSync(logic->getNotOverRoom());
    ASSERT_TRUE(logic->isInRoom());
    queueReply(sessionPath, PeerResponse::json(sessionReply("s1", 0, 4)));
    type(6);
    ASSERT_TRUE(waitFrames(1010, 1));
    ASSERT_EQ(requestsTo(sessionPath).size(), 1);
    EXPECT_EQ(JsonUtil::dump(requestsTo(sessionPath)[0].json()),
              R"({"roomId":12,"deviceUuid":"device-here","forceNew":true})");
    EXPECT_EQ(
        JsonUtil::dump(bodiesOf(1010)[0]),
        R"({"roomId":12,"userId":42,"deviceUuid":"device-here","reportSessionId":"s1","sequence":5,"targetWordCount":6})");
    EXPECT_EQ(storedFirst->load(), 1) << "the report was on disk before the peer saw it";

    // Neither message matches session s1 with sequence 5, so the report must stay in flight, even
    // though both name the right word count.
    push(1011, ack("s1", 4, 6, 4));    // stale
    push(1011, ack("other", 5, 6, 5)); // foreign
    EXPECT_EQ(stored()["inFlightSequence"], 5);
    // With no matching acknowledgement, the report is sent again after 15 s.
    clock.advance(15'000);
    ASSERT_TRUE(waitFrames(1010, 2));
    type(3); // a key does not send the report in flight again
    drain();
    const QList<ReceivedFrame> sent = peer().framesOf(1010);
    ASSERT_EQ(sent.size(), 2);
    // Whole frames are compared, so a resend must repeat the sequence and target unchanged even
    // when more words have been typed since.
    EXPECT_EQ(sent[1].bytes, sent[0].bytes);

    // The matching acknowledgement frees the slot. Reports carry the running total, so the next
    // one says 6 + 3 = 9, not 3.
    push(1011, ack("s1", 5, 6, 5));
    ASSERT_TRUE(waitFrames(1010, 3));
    EXPECT_EQ(bodiesOf(1010)[2]["sequence"], 6);
    EXPECT_EQ(bodiesOf(1010)[2]["targetWordCount"], 9) << "the words typed in flight follow";

    // An expired session is reopened and numbering goes on from the new one.
    queueReply(sessionPath, PeerResponse::json(sessionReply("s2", 6, 9)));
    // The reply for the new session is queued before the failure is pushed, since the controller
    // asks for a session as soon as it sees the expiry. Its last accepted sequence of 9 makes the
    // next report number 10, while the target stays 9.
    push(1011, failure("s1", 6, "SESSION_EXPIRED"));
    ASSERT_TRUE(waitFrames(1010, 4));
    EXPECT_EQ(requestsTo(sessionPath).size(), 2);
    EXPECT_EQ(
        JsonUtil::dump(bodiesOf(1010)[3]),
        R"({"roomId":12,"userId":42,"deviceUuid":"device-here","reportSessionId":"s2","sequence":10,"targetWordCount":9})");
    push(1011, ack("s2", 10, 9, 10));
    drain();
    EXPECT_EQ(peer().framesOf(1010).size(), 4) << "nothing more is owed";
    EXPECT_EQ(logic->serverWordCount(), 9);
    EXPECT_EQ(stored()["inFlightSequence"], nullptr);
}

// The report reaches the settings file before it goes out, not synced on its own; the
// acknowledgement's state goes with the next report or when the lazy window closes (a restart
// after a crash that lost it resends the same report, see below); the store syncs what it wrote
// within its deferred-sync time.
TEST_F(RoomWordCountTest, V2AnAcknowledgementIsWrittenLaterAndTheStoreSyncsWithin) {
    // Counts outbox writes and disk syncs separately: the second report brings one write, which
    // also carries the first acknowledgement; the last acknowledgement brings another when the
    // window closes; one deferred sync then covers them.
    startRace(2);
    queueReply(sessionPath, PeerResponse::json(sessionReply("s1", 0, 0)));
    type(6);
    ASSERT_TRUE(waitFrames(1010, 1));
    const HiveDiskStats sent = HiveUtil::diskStats();
    EXPECT_TRUE(sent.unsynced);
    // Reads the file directly, because going through the outbox repository's flush would force out
    // the very write whose delay is being tested.
    auto fileHolds = [this](const char* text) {
        QFile settings(settingsFile());
        return settings.open(QIODevice::ReadOnly) && settings.readAll().contains(text);
    };
    EXPECT_TRUE(fileHolds(R"("inFlightSequence":1,"inFlightTargetWordCount":6)"));
    const qint64 writes = logic->wordCountOutboxRepository().operationCount();

    push(1011, ack("s1", 1, 6, 1));
    EXPECT_EQ(logic->wordCountOutboxRepository().operationCount(), writes) << "the acknowledgement waits";
    type(2);
    ASSERT_TRUE(waitFrames(1010, 2));
    EXPECT_EQ(bodiesOf(1010)[1]["sequence"], 2);
    EXPECT_EQ(logic->wordCountOutboxRepository().operationCount(), writes + 1) << "it went with the report";
    EXPECT_TRUE(fileHolds(R"("lastAckedSequence":1,"inFlightSequence":2,"inFlightTargetWordCount":8)"));

    push(1011, ack("s1", 2, 8, 2));
    clock.advance(RoomWordCountOutboxRepository::lazyWriteMs);
    EXPECT_EQ(logic->wordCountOutboxRepository().operationCount(), writes + 2) << "the window closed";
    // The write is counted as soon as the window closes, but its text may reach the file a little
    // later, hence the polling.
    ASSERT_TRUE(settle([&] { return fileHolds(R"("lastAckedSequence":2,"inFlightSequence":null)"); }));
    EXPECT_EQ(HiveUtil::diskStats().syncs, sent.syncs);
    EXPECT_TRUE(HiveUtil::diskStats().unsynced);
    clock.advance(HiveUtil::deferredSyncMs);
    EXPECT_TRUE(settle([] { return !HiveUtil::diskStats().unsynced; }));
    EXPECT_EQ(HiveUtil::diskStats().syncs, sent.syncs + 1);
    // A new store and controller read the state back from disk, which shows that the lazily
    // written acknowledgement survives a restart.
    restart();
    EXPECT_EQ(stored()["lastAckedSequence"], 2);
    EXPECT_EQ(stored()["targetWordCount"], 8);
}

TEST_F(RoomWordCountTest, V2SessionFailuresAreRetried) {
    startRace(2);
    // This reply has status 200 but no session id, which must count as a failure just like the 500
    // after it.
    queueReply(sessionPath, PeerResponse::json(envelope(Json{{"serverWordCount", 0}})));
    queueReply(sessionPath, PeerResponse::json(envelope(nullptr, 500)));
    queueReply(sessionPath, PeerResponse::json(sessionReply("s1", 0, 0)));
    type(2);
    ASSERT_TRUE(settle(
        [&] { return logs.contains(QStringLiteral("创建拼字房字数上报会话失败: 服务端未返回会话")); }));
    clock.advance(15'000);
    // The retry is scheduled with the failure's log line: the clock moves on only then.
    ASSERT_TRUE(settle([&] { return logs.count(QStringLiteral("创建拼字房字数上报会话失败: ")) == 2; }));
    EXPECT_EQ(requestsTo(sessionPath).size(), 2);
    clock.advance(15'000);
    ASSERT_TRUE(waitFrames(1010, 1));
    EXPECT_EQ(bodiesOf(1010)[0]["sequence"], 1);
    EXPECT_EQ(bodiesOf(1010)[0]["targetWordCount"], 2);
}

// The server withdraws version 2 after login. The refused report's 6 words are reconciled against
// a server count of 0 and go out as a delta of 6, without a reconnect.
TEST_F(RoomWordCountTest, V2NotEnabledFallsBackToDeltasOnTheSameConnection) {
    startRace(2);
    queueReply(sessionPath, PeerResponse::json(sessionReply("s1", 0, 0)));
    type(6);
    ASSERT_TRUE(waitFrames(1010, 1));
    push(1011, failure("s1", 1, "NOT_ENABLED"));
    ASSERT_TRUE(waitFrames(1008, 1));
    EXPECT_EQ(requestsTo("/app/room/info").size(), 1) << "the server's count first";
    EXPECT_EQ(bodiesOf(1008)[0]["changeValue"], 6);
    EXPECT_EQ(peer().connectionCount(), 1);
    EXPECT_FALSE(socket().supportsWordCountV2());
}

// A report in flight when the connection drops may have been counted: a version-1 login next
// must not send its words again as a delta.
TEST_F(RoomWordCountTest, AnUnacknowledgedReportIsReconciledBeforeFallingBackToDeltas) {
    startRace(2);
    queueReply(sessionPath, PeerResponse::json(sessionReply("s1", 0, 0)));
    type(6);
    ASSERT_TRUE(waitFrames(1010, 1));
    dropConnection();
    type(2);
    setServerRoom(roomReply(kRoom, QStringLiteral("2"), Member{.wordCount = 6})); // it took the report
    // Replaced while the socket is down, so that the next login reply announces version 1.
    peer().setHandler(WebSocketTestPeer::standardHandler(Json{{"wordCountProtocolVersion", 1}}));
    reconnect();
    ASSERT_TRUE(waitFrames(1008, 1));
    EXPECT_GE(requestsTo("/app/room/info").size(), 1);
    EXPECT_EQ(bodiesOf(1008)[0]["changeValue"], 2);
    drain();
    EXPECT_EQ(peer().framesOf(1008).size(), 1);
    // The session belongs to version 2 and is dropped from the stored outbox once the words have
    // gone over to deltas.
    EXPECT_EQ(stored()["reportSessionId"], nullptr);
}

TEST_F(RoomWordCountTest, V2DeviceAndRoomErrorsToastAndRefreshTheRoom) {
    startRace(2);
    queueReply(sessionPath, PeerResponse::json(sessionReply("s1", 0, 0)));
    type(1);
    ASSERT_TRUE(waitFrames(1010, 1));
    setServerRoom(
        roomReply(kRoom, QStringLiteral("2"), Member{.deviceUuid = QStringLiteral("device-there")}));
    // The server's room was changed to the other device beforehand, because this failure makes the
    // controller read it at once.
    push(1011, failure("s1", 1, "DEVICE_MISMATCH", "请先切换至当前设备"));
    EXPECT_TRUE(settle([&] { return toastText() == QStringLiteral("请先切换至当前设备"); }));
    ASSERT_TRUE(settle([&] { return !logic->isInRoom(); })) << "the room moved to the other device";
    EXPECT_EQ(requestsTo("/app/room/info").size(), 1);
    // Leaving the race on this device does not forget the room: it is still known as the user's
    // unfinished one.
    EXPECT_EQ(logic->notOverRoom()->id, kRoom);
}

// The stored session, sequence and target are enough to repeat the report, so the new controller
// opens no second session. Sequence 3 follows from the last accepted 2.
TEST_F(RoomWordCountTest, AnUnacknowledgedReportIsResentUnchangedAfterARestart) {
    startRace(2);
    queueReply(sessionPath, PeerResponse::json(sessionReply("s1", 0, 2)));
    type(4);
    ASSERT_TRUE(waitFrames(1010, 1));
    const Json first = bodiesOf(1010)[0];
    EXPECT_EQ(first["sequence"], 3);
    EXPECT_EQ(first["targetWordCount"], 4);

    restart();                // with the report unacknowledged
    socket().connectSocket(); // the login's active-room sync rejoins the room
    ASSERT_TRUE(waitFrames(1010, 2));
    // The peer keeps its recorded frames across the restart, so index 1 is the resend and index 0
    // the report of the previous controller.
    EXPECT_EQ(bodiesOf(1010)[1], first);
    EXPECT_EQ(requestsTo(sessionPath).size(), 1);
    ASSERT_TRUE(logic->isInRoom());
}

TEST_F(RoomWordCountTest, AReportRestoredIntoAVersionOneConnectionIsReconciledFirst) {
    startRace(2);
    queueReply(sessionPath, PeerResponse::json(sessionReply("s1", 0, 0)));
    type(4);
    ASSERT_TRUE(waitFrames(1010, 1));

    // As with a dropped connection, the restored report may have been counted in part. The room
    // says 3 of 4, so a single delta of 1 is owed.
    restart();
    setServerRoom(roomReply(kRoom, QStringLiteral("2"), Member{.wordCount = 3})); // it took 3 of the 4
    peer().setHandler(WebSocketTestPeer::standardHandler(Json{{"wordCountProtocolVersion", 1}}));
    socket().connectSocket();
    ASSERT_TRUE(waitFrames(1008, 1));
    EXPECT_EQ(requestsTo("/app/room/info").size(), 1);
    EXPECT_EQ(bodiesOf(1008)[0]["changeValue"], 1);
    drain();
    EXPECT_EQ(peer().framesOf(1008).size(), 1);
}

// The final acknowledgement reports 50 words although 5 were typed here: the server's number is
// shown, and the outbox is removed both in memory and on disk.
TEST_F(RoomWordCountTest, AFinishedChallengeStopsReportingAndShowsTheFinalCount) {
    startRace(2, roomReply(kRoom, QStringLiteral("2"), Member{}, QStringLiteral("3")));
    queueReply(sessionPath, PeerResponse::json(sessionReply("s1", 0, 0)));
    type(5);
    ASSERT_TRUE(waitFrames(1010, 1));
    drain();
    // Cleared so that the one room update expected below can come only from the final
    // acknowledgement.
    roomEvents.clear();
    Json done = ack("s1", 1, 50, 1);
    done["participantFinished"] = true;
    done["challengeStatus"] = "2";
    push(1011, done);
    EXPECT_FALSE(logic->canReportWordCount());
    EXPECT_EQ(logic->myRoomUser()->wordCount, 50);
    EXPECT_EQ(logic->challengeStatus(), QStringLiteral("2"));
    EXPECT_EQ(logic->wordCountOutbox(), std::nullopt);
    EXPECT_EQ(eventCount(RoomEventType::updateRoomInfo), 1);
    runSync(logic->wordCountOutboxRepository().flush());
    EXPECT_TRUE(storedOutbox().isEmpty());
    type(3);
    drain();
    EXPECT_EQ(peer().framesOf(1010).size(), 1);
}

// Each room departs from the reportable default in one respect: another device, a member status of
// 2 or 4, or a room status of 1 or 3. Typing must then leave no outbox behind, in memory or on
// disk.
TEST_F(RoomWordCountTest, NothingIsReportedUnlessTheRaceRunsHereAndTheUserWrites) {
    // No server room has been set, so the login's sync joins none and the first words are typed
    // outside a room.
    connectWithVersion(1);
    const std::vector<Json> rooms = {
        roomReply(kRoom, QStringLiteral("2"), Member{.deviceUuid = QStringLiteral("device-there")}),
        roomReply(kRoom, QStringLiteral("2"), Member{.status = QStringLiteral("2")}),
        roomReply(kRoom, QStringLiteral("2"), Member{.status = QStringLiteral("4")}),
        roomReply(kRoom, QStringLiteral("1"), Member{}),
        roomReply(kRoom, QStringLiteral("3"), Member{}),
    };
    type(3); // no room at all
    for (const Json& room : rooms) {
        SCOPED_TRACE(JsonUtil::dump(room));
        joinRoom(room);
        type(3);
        EXPECT_FALSE(logic->canReportWordCount());
        EXPECT_EQ(logic->wordCountOutbox(), std::nullopt);
        // Leaves the room so that the next case starts without state from this one.
        logic->clearRoomInfo();
    }
    // A single drain after the loop gives a delta from any of the cases time to show up before the
    // frames are checked.
    drain();
    EXPECT_TRUE(peer().framesOf(1008).isEmpty());
    EXPECT_TRUE(storedOutbox().isEmpty());
}
