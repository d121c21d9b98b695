// The word race's reports while the server holds its answer back: keys typed meanwhile neither
// send the report in flight again nor write it again, the words owed when the answer comes go
// at once, and the server's count stays exact across a dropped connection. The peer here counts
// like the server: a report's absolute target, once per sequence of a session.
#include "rooms_fixture.h"
#include "utils/pending_save_util.h"

#include <memory>

using namespace rooms_test;

namespace {

constexpr const char* sessionPath = "/app/room/word-count/session";

// What the realtime peer keeps of the reports it was sent.
struct ReportServer {
    QMutex mutex;
    qint64 count = 0;
    qint64 acceptedSequence = 0;
    QList<Json> held; // reports not yet answered, in arrival order
};

} // namespace

class RoomWordCountRaceTest : public RoomsTest {
protected:
    void SetUp() override {
        RoomsTest::SetUp();
        queueReply(sessionPath, PeerResponse::json(envelope(Json{
                                    {"reportSessionId", "s1"}, {"serverWordCount", 0}, {"lastAcceptedSequence", 0}})));
        setServerRoom(roomReply());
        const WebSocketTestPeer::Handler standard =
            WebSocketTestPeer::standardHandler(Json{{"wordCountProtocolVersion", 2}});
        peer().setHandler([standard, server = server](const ReceivedFrame& f) -> QList<PeerAction> {
            if (f.command() != 1010) {
                return standard(f);
            }
            QMutexLocker lock(&server->mutex);
            server->held.append(f.body());
            return {};
        });
        signIn();
        socket().connectSocket();
        ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
        drain();
        tvlo::test::runSync(logic->getNotOverRoom());
        drain();
        ASSERT_TRUE(logic->isInRoom());
    }

    // Each key in its own event-loop turn, as the editor's keys come.
    void typeKeys(int keys) {
        for (int i = 0; i < keys; ++i) {
            logic->syncChangedLength(1);
            drain();
        }
    }
    // The server answers the oldest held report: a new sequence of the session is counted, a
    // repeated one is answered with the count it already has.
    void answerOldest() {
        Json ack;
        {
            QMutexLocker lock(&server->mutex);
            ASSERT_FALSE(server->held.isEmpty());
            const Json report = server->held.takeFirst();
            const qint64 sequence = report["sequence"].get<qint64>();
            if (sequence > server->acceptedSequence) {
                server->acceptedSequence = sequence;
                server->count = report["targetWordCount"].get<qint64>();
            }
            ack = Json{{"reportSessionId", report["reportSessionId"]},
                       {"sequence", sequence},
                       {"success", true},
                       {"serverWordCount", server->count},
                       {"acceptedSequence", server->acceptedSequence}};
        }
        push(1011, ack);
    }
    // The program ends and starts again on the same settings file, and the login's active-room
    // sync rejoins the race. A crash leaves the store with what it was handed: the controller
    // hands over nothing more.
    void restart(bool crash) {
        if (crash) {
            HiveUtil::closeForTesting();
            logic.reset(); // its hand-over finds the store closed
        } else {
            logic.reset();
            HiveUtil::closeForTesting();
        }
        socket().resetForTesting();
        tvlo::test::runSync(HiveUtil::init());
        logic = std::make_unique<SpellingLogic>();
        logic->onInit();
        socket().connectSocket();
        ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
        ASSERT_TRUE(settle([&] { return logic->canReportWordCount() && logic->wordCountOutbox(); }));
        drain();
    }
    static qsizetype reports() { return peer().framesOf(1010).size(); }
    qint64 writes() { return logic->wordCountOutboxRepository().operationCount(); }
    qint64 serverCount() {
        QMutexLocker lock(&server->mutex);
        return server->count;
    }
    Json stored() { return JsonUtil::parse(storedOutbox()); }
    bool waitReports(qsizetype n) {
        return settle([&] { return reports() >= n; });
    }

    std::shared_ptr<ReportServer> server = std::make_shared<ReportServer>();
};

TEST_F(RoomWordCountRaceTest, KeysTypedWhileAReportIsUnansweredNeitherResendNorRewriteIt) {
    typeKeys(1);
    ASSERT_TRUE(waitReports(1));
    const qint64 before = writes();
    typeKeys(50);
    EXPECT_EQ(reports(), 1) << "the report in flight went out once";
    EXPECT_EQ(writes(), before) << "the keys' target waits for the lazy window";
    clock.advance(RoomWordCountOutboxRepository::lazyWriteMs);
    EXPECT_EQ(writes() - before, 1) << "one write of the keys' target, none for the report";
    EXPECT_EQ(stored()["targetWordCount"], 51);
    EXPECT_EQ(stored()["inFlightSequence"], 1);
    EXPECT_EQ(stored()["inFlightTargetWordCount"], 1);

    // Unanswered for the retry's time, the report goes again as it was, with nothing written.
    const qint64 beforeRetry = writes();
    clock.advance(SpellingLogic::ackRetryMs);
    ASSERT_TRUE(waitReports(2));
    drain();
    EXPECT_EQ(reports(), 2);
    EXPECT_EQ(peer().framesOf(1010)[1].bytes, peer().framesOf(1010)[0].bytes);
    EXPECT_EQ(writes(), beforeRetry);

    // Both copies are answered; the words typed in flight follow the first answer at once.
    answerOldest();
    ASSERT_TRUE(waitReports(3));
    EXPECT_EQ(bodiesOf(1010)[2]["sequence"], 2);
    EXPECT_EQ(bodiesOf(1010)[2]["targetWordCount"], 51);
    answerOldest(); // the repeated first report: ignored by sequence
    answerOldest();
    drain();
    EXPECT_EQ(reports(), 3) << "nothing more is owed";
    EXPECT_EQ(serverCount(), 51);
    EXPECT_EQ(logic->serverWordCount(), 51);
    EXPECT_EQ(stored()["inFlightSequence"], nullptr);
}

// The answer comes just as a key is typed: the key's words go out with the next report at once,
// not at the retry timer.
TEST_F(RoomWordCountRaceTest, TheWordsOwedWhenTheAnswerComesGoAtOnce) {
    typeKeys(1);
    ASSERT_TRUE(waitReports(1));
    typeKeys(3);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const qsizetype sent = reports();
        Json ack;
        {
            QMutexLocker lock(&server->mutex);
            ASSERT_EQ(server->held.size(), 1);
            const Json report = server->held.takeFirst();
            server->acceptedSequence = report["sequence"].get<qint64>();
            server->count = report["targetWordCount"].get<qint64>();
            ack = Json{{"reportSessionId", "s1"},
                       {"sequence", server->acceptedSequence},
                       {"success", true},
                       {"serverWordCount", server->count},
                       {"acceptedSequence", server->acceptedSequence}};
        }
        peer().perform(0, {PeerAction::frame(1011, ack)});
        logic->syncChangedLength(1); // before the answer is read
        ASSERT_TRUE(waitReports(sent + 1));
        drain();
        EXPECT_EQ(reports(), sent + 1);
        const Json next = bodiesOf(1010).last();
        EXPECT_EQ(next["sequence"], server->acceptedSequence + 1);
        EXPECT_EQ(next["targetWordCount"], logic->wordCountAccumulator().total());
    }
    answerOldest();
    drain();
    EXPECT_EQ(serverCount(), 24);
    EXPECT_EQ(logic->serverWordCount(), 24);
}

// A connection dropped with a report unanswered: the next one carries the same report once,
// then what was typed meanwhile; the server counts every word once.
TEST_F(RoomWordCountRaceTest, CountsStayExactAfterADroppedConnection) {
    typeKeys(5);
    ASSERT_TRUE(waitReports(1));
    const Json first = bodiesOf(1010)[0];
    peer().perform(0, {PeerAction::abortConnection()});
    ASSERT_TRUE(settle([] { return socket().state() == ConnectionState::disconnected; }));
    drain();
    {
        // The server took the report; its answer went down with the connection.
        QMutexLocker lock(&server->mutex);
        ASSERT_EQ(server->held.size(), 1);
        const Json report = server->held.takeFirst();
        server->acceptedSequence = report["sequence"].get<qint64>();
        server->count = report["targetWordCount"].get<qint64>();
    }
    typeKeys(3);
    EXPECT_EQ(reports(), 1);
    EXPECT_EQ(stored()["targetWordCount"], 8);
    const qint64 beforeLogin = writes();
    clock.advance(Socket::firstRetryDelaySeconds * 1000);
    ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
    ASSERT_TRUE(waitReports(2));
    drain();
    EXPECT_EQ(reports(), 2) << "once on the new connection";
    EXPECT_EQ(bodiesOf(1010)[1], first);
    EXPECT_EQ(writes(), beforeLogin) << "the report was on disk already";
    typeKeys(2);
    EXPECT_EQ(reports(), 2);

    answerOldest();
    ASSERT_TRUE(waitReports(3));
    EXPECT_EQ(bodiesOf(1010)[2]["sequence"], first["sequence"].get<qint64>() + 1);
    EXPECT_EQ(bodiesOf(1010)[2]["targetWordCount"], 10);
    answerOldest();
    drain();
    EXPECT_EQ(reports(), 3);
    EXPECT_EQ(serverCount(), 10);
    EXPECT_EQ(logic->serverWordCount(), 10);
    EXPECT_EQ(stored()["targetWordCount"], 10);
}

// The keys of one turn go out in one report written once; keys typed while it is unanswered wait
// for the lazy window, which an exit closes early. After an exit every word is still owed and
// goes out in order; after a crash that lost an answer's write the report it answered is resent
// as stored, and the server counts no word twice.
TEST_F(RoomWordCountRaceTest, ReportsKeepTheirOrderAndCountsAcrossAnExitAndACrash) {
    const qint64 start = writes();
    logic->syncChangedLength(1);
    logic->syncChangedLength(2);
    logic->syncChangedLength(1);
    ASSERT_TRUE(waitReports(1));
    drain();
    EXPECT_EQ(reports(), 1);
    EXPECT_EQ(bodiesOf(1010)[0]["sequence"], 1);
    EXPECT_EQ(bodiesOf(1010)[0]["targetWordCount"], 4);
    EXPECT_EQ(writes() - start, 2) << "the session's and the report's, which carried the keys";

    typeKeys(5);
    EXPECT_EQ(writes() - start, 2) << "the keys wait for the window";
    tvlo::test::runSync(PendingSaveUtil::flushAll()); // the exit's first step
    EXPECT_EQ(writes() - start, 3) << "the exit's pending saves closed the window";
    restart(false);
    EXPECT_EQ(stored()["targetWordCount"], 9) << "the exit wrote the window's keys";
    EXPECT_EQ(stored()["inFlightSequence"], 1);
    ASSERT_TRUE(waitReports(2));
    EXPECT_EQ(bodiesOf(1010)[1], bodiesOf(1010)[0]) << "the report in flight goes again unchanged";

    answerOldest();
    ASSERT_TRUE(waitReports(3));
    answerOldest(); // the repeated report: already counted
    drain();
    EXPECT_EQ(bodiesOf(1010)[2]["sequence"], 2);
    EXPECT_EQ(bodiesOf(1010)[2]["targetWordCount"], 9);
    answerOldest();
    drain();
    EXPECT_EQ(serverCount(), 9);
    EXPECT_EQ(logic->serverWordCount(), 9);

    // The answer's own state is still in the window when the program dies.
    restart(true);
    EXPECT_EQ(stored()["targetWordCount"], 9);
    EXPECT_EQ(stored()["inFlightSequence"], 2) << "the file holds the last report written";
    ASSERT_TRUE(waitReports(4));
    EXPECT_EQ(bodiesOf(1010)[3], bodiesOf(1010)[2]);
    answerOldest();
    drain();
    EXPECT_EQ(reports(), 4) << "nothing more is owed";
    EXPECT_EQ(serverCount(), 9);
    EXPECT_EQ(logic->serverWordCount(), 9);
    EXPECT_EQ(stored()["inFlightSequence"], nullptr);

    typeKeys(1);
    ASSERT_TRUE(waitReports(5));
    EXPECT_EQ(bodiesOf(1010)[4]["sequence"], 3);
    EXPECT_EQ(bodiesOf(1010)[4]["targetWordCount"], 10);
}
