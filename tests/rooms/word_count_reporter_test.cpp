// The word race's report road on its own: the road and the room commands against the realtime
// peer and the report-session server on 127.0.0.1, with a stand-in for the joined room instead
// of the room controller. What the road learns of the room arrives as its signals.
#include "rooms_fixture.h"
#include "services/rooms/room_socket_commands.h"
#include "services/rooms/room_word_count_reporter.h"

#include <QMutex>
#include <map>

using namespace rooms_test;
using tvlo::test::runSync;

namespace {

constexpr const char* kSessionPath = "/app/room/word-count/session";
constexpr const char* kRoomInfoPath = "/app/room/info";

// Stamps an answer with the session and sequence of the report it belongs to. Tests pass a
// sequence that is not in flight to check that such an answer is passed over.
Json reply(const char* session, qint64 sequence, Json fields) {
    fields["reportSessionId"] = session;
    fields["sequence"] = sequence;
    return fields;
}

} // namespace

// Runs a reporter against two local servers: the realtime peer takes the report frames, and the
// HTTP server hands out report sessions and room records. The fields racing and roomId play the
// joined room, and the reporter's signals are collected in roomsRead, refreshes and finished for
// the tests to compare.
class RoomWordCountReporterTest : public SocketTest {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        DeviceUtil::instance().deviceUuid = kDevice;
        http().setHandler([this](const RecordedRequest& r) { return serve(r); });
        commands.subscribe();
        makeReporter();
    }
    void TearDown() override {
        // The reporter goes first, while the base fixture's services and the members its signals
        // write to still exist.
        reporter.reset();
        SocketTest::TearDown();
    }

    // A new road, as a new start of the program makes one, wired as the controller wires it.
    void makeReporter() {
        // Assigning alone would build the new reporter before the old one is destroyed. Resetting
        // first ends the old one and its connections, so two of them never listen to the same
        // commands.
        reporter.reset();
        // Both callbacks read the fixture's fields at the time of the call, so a test changes the
        // room by setting racing and roomId, without a new reporter.
        reporter = std::make_unique<RoomWordCountReporter>(
            RoomWordCountReporter::Room{[this] { return racing; }, [this] { return roomId; }});
        QObject::connect(&commands, &RoomSocketCommands::loggedIn, reporter.get(),
                         &RoomWordCountReporter::connectionLoggedIn);
        QObject::connect(&commands, &RoomSocketCommands::disconnected, reporter.get(),
                         &RoomWordCountReporter::connectionDropped);
        QObject::connect(&commands, &RoomSocketCommands::wordCountDeltaReplied, reporter.get(),
                         &RoomWordCountReporter::deltaReplied);
        QObject::connect(&commands, &RoomSocketCommands::wordCountReportReplied, reporter.get(),
                         &RoomWordCountReporter::reportReplied);
        // These lambdas store into the fixture, not the reporter, so what was collected stays when
        // makeReporter replaces the sender.
        QObject::connect(reporter.get(), &RoomWordCountReporter::roomRead,
                         [this](const RoomEntity& room) { roomsRead.push_back(room); });
        QObject::connect(reporter.get(), &RoomWordCountReporter::roomRefreshWanted, [this] { ++refreshes; });
        QObject::connect(reporter.get(), &RoomWordCountReporter::personalChallengeFinished,
                         [this](const std::optional<QString>& status, qint64 count) {
                             // A missing status is recorded as "none" so that it can be told from
                             // an empty one.
                             finished.emplace_back(status.value_or(QStringLiteral("none")), count);
                         });
    }

    // Answers each path from its own queue, oldest first. An empty queue gives an error reply with
    // code 500, so a request that a test did not prepare for fails instead of waiting. The mutex
    // guards the queues between this handler and queueReply.
    PeerResponse serve(const RecordedRequest& r) {
        QMutexLocker lock(&serverMutex);
        auto& q = queued[r.path];
        if (q.empty()) {
            return PeerResponse::json(envelope(nullptr, 500));
        }
        PeerResponse next = q.front();
        q.erase(q.begin());
        return next;
    }
    void queueReply(const QByteArray& path, const Json& data) {
        QMutexLocker lock(&serverMutex);
        queued[path].push_back(PeerResponse::json(envelope(data)));
    }
    qsizetype requestsTo(const QByteArray& path) const {
        qsizetype n = 0;
        for (const RecordedRequest& r : http().requests()) {
            n += r.path == path ? 1 : 0;
        }
        return n;
    }

    // Signs in and connects with the given word-count protocol version; the race in room 12 is
    // joined with the count the server has.
    void joinRace(int version, qint64 count = 0) {
        peer().setHandler(WebSocketTestPeer::standardHandler(Json{{"wordCountProtocolVersion", version}}));
        signIn();
        // The reporter learns of the race before the socket connects, so the login signal finds a
        // room to report for.
        reporter->roomChanged(std::nullopt, count, false);
        socket().connectSocket();
        ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
        drain();
    }
    // The next report session the server opens: "s1", nothing counted yet.
    void openSessionOnce() {
        // Only one reply is queued. A second request for a session would get the error reply from
        // serve.
        queueReply(kSessionPath,
                   Json{{"reportSessionId", "s1"}, {"serverWordCount", 0}, {"lastAcceptedSequence", 0}});
    }
    // The argument is a change, not a total: type(3) and then type(2) make five words.
    void type(qint64 words) {
        reporter->syncChangedLength(words);
        drain();
    }
    void push(int command, const Json& fields) {
        peer().perform(0, {PeerAction::frame(command, fields)});
        drain();
    }
    // Passes with more frames than asked for. Where a repeat would be wrong, the tests compare the
    // exact number themselves.
    bool waitFrames(int command, qsizetype n) {
        return settle([&] { return peer().framesOf(command).size() >= n; });
    }
    static QList<Json> bodiesOf(int command) { return frameBodies(command); }
    // Flushes the repository first so that a pending write is included, then reads the user's
    // entry. A null value means that nothing is stored.
    Json stored() {
        runSync(reporter->outboxRepository().flush());
        const QString text = HiveUtil().getString(RoomWordCountOutboxRepository::keyFor(kUser));
        return text.isEmpty() ? Json() : JsonUtil::parse(text);
    }

    bool racing = true;
    std::optional<qint64> roomId = kRoom;
    RoomSocketCommands commands;
    std::unique_ptr<RoomWordCountReporter> reporter;
    std::vector<RoomEntity> roomsRead;
    int refreshes = 0;
    std::vector<std::pair<QString, qint64>> finished;
    QMutex serverMutex;
    std::map<QByteArray, std::vector<PeerResponse>> queued;
};

// With version 2 a report names a session, a sequence and the total to reach, not the words added.
// One report is in flight at a time, and what is typed meanwhile raises only the stored target.
TEST_F(RoomWordCountReporterTest, V2AReportGoesOutOnceAndTheWordsOwedFollowItsAnswer) {
    joinRace(2);
    openSessionOnce();
    type(3);
    ASSERT_TRUE(waitFrames(1010, 1));
    EXPECT_EQ(requestsTo(kSessionPath), 1);
    EXPECT_EQ(
        JsonUtil::dump(bodiesOf(1010)[0]),
        R"({"roomId":12,"userId":42,"deviceUuid":"device-here","reportSessionId":"s1","sequence":1,"targetWordCount":3})");
    EXPECT_EQ(stored()["inFlightSequence"], 1);

    type(2);
    EXPECT_EQ(peer().framesOf(1010).size(), 1) << "the report in flight is not sent again";
    EXPECT_EQ(stored()["targetWordCount"], 5);

    // The answer settles sequence 1 at three words. The stored target is 5, so the next report
    // goes out at once as sequence 2 with the total 5, not with the 2 words still missing.
    push(1011, reply("s1", 1, Json{{"success", true}, {"serverWordCount", 3}, {"acceptedSequence", 1}}));
    ASSERT_TRUE(waitFrames(1010, 2));
    EXPECT_EQ(bodiesOf(1010)[1]["sequence"], 2);
    EXPECT_EQ(bodiesOf(1010)[1]["targetWordCount"], 5);
    EXPECT_EQ(reporter->serverWordCount(), 3);

    // Unanswered for the retry's time, it goes again unchanged.
    clock.advance(RoomWordCountReporter::ackRetryMs);
    ASSERT_TRUE(waitFrames(1010, 3));
    // The bytes are compared, not just the fields: the repeat must keep sequence 2 and the total
    // 5, since a new number would make it a different report.
    EXPECT_EQ(peer().framesOf(1010)[2].bytes, peer().framesOf(1010)[1].bytes);
    push(1011, reply("s1", 2, Json{{"success", true}, {"serverWordCount", 5}, {"acceptedSequence", 2}}));
    EXPECT_EQ(peer().framesOf(1010).size(), 3) << "nothing more is owed";
    // The field remains in the stored report with a null value. The record is kept after
    // everything is acknowledged, with the last accepted sequence in it.
    EXPECT_EQ(stored()["inFlightSequence"], nullptr);
    EXPECT_EQ(stored()["lastAckedSequence"], 2);
}

TEST_F(RoomWordCountReporterTest, V1ADropWithADeltaInFlightReadsTheRoomBeforeSendingMore) {
    // Version 1 sends the words added, and the frame has no sequence to tell a repeat from a new
    // report.
    joinRace(1);
    type(5);
    ASSERT_TRUE(waitFrames(1008, 1));
    EXPECT_EQ(JsonUtil::dump(bodiesOf(1008)[0]),
              R"({"roomId":12,"userId":42,"changeValue":5,"deviceUuid":"device-here"})");
    // The connection breaks before the answer, so the client cannot know how many of the 5 words
    // were counted. The accumulator has to remember that doubt until the room is read.
    peer().perform(0, {PeerAction::abortConnection()});
    ASSERT_TRUE(settle([] { return socket().state() == ConnectionState::disconnected; }));
    drain();
    EXPECT_TRUE(reporter->accumulator().disconnectedInFlight());

    queueReply(kRoomInfoPath,
               roomReply(kRoom, QStringLiteral("2"), Member{.wordCount = 4})); // the server took 4 of the 5
    clock.advance(5000);                                                       // the socket's first retry
    ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
    ASSERT_TRUE(waitFrames(1008, 2));
    // The room shows 4 words and 5 were typed, so 5 - 4 = 1 is still owed. Sending the old 5 again
    // would bring the count to 9.
    EXPECT_EQ(bodiesOf(1008)[1]["changeValue"], 1);
    EXPECT_EQ(reporter->serverWordCount(), 4);
    ASSERT_EQ(roomsRead.size(), 1) << "the room read is handed on";
    EXPECT_EQ(roomsRead[0].roomUserList[0].wordCount, 4);

    // This answer carries no count, so the client adds its own delta to what it read: 4 + 1 = 5.
    push(1009, Json{{"success", true}});
    EXPECT_EQ(reporter->serverWordCount(), 5);
    EXPECT_EQ(peer().framesOf(1008).size(), 2);
}

// Answers about the room itself are the controller's to act on.
TEST_F(RoomWordCountReporterTest, ARefusedOrFinishedReportIsHandedOnAsASignal) {
    joinRace(2);
    openSessionOnce();
    type(4);
    ASSERT_TRUE(waitFrames(1010, 1));

    // A refusal shows the server's message and asks for a refresh of the room. It does not count
    // as the end of the challenge.
    push(1011, reply("s1", 1,
                     Json{{"success", false},
                          {"errorCode", "DEVICE_MISMATCH"},
                          {"failMessage", "已在其他设备拼字"}}));
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(settle([&] { return toastText() == QStringLiteral("已在其他设备拼字"); }));
    EXPECT_TRUE(finished.empty());

    push(1011, reply("s1", 2, Json{{"participantFinished", true}})); // not the report in flight
    EXPECT_TRUE(finished.empty());
    // Sequence 1 is still in flight after the refusal, so this answer is accepted where the one
    // for sequence 2 was not. The status and the count 9 are passed on, and no second refresh is
    // asked for.
    push(1011, reply("s1", 1,
                     Json{{"participantFinished", true}, {"challengeStatus", "2"}, {"serverWordCount", 9}}));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0], std::make_pair(QStringLiteral("2"), qint64(9)));
    EXPECT_EQ(refreshes, 1);
}

TEST_F(RoomWordCountReporterTest, LeavingTheRoomDropsItsStoredReportAndAnotherRoomsIsNotTakenUp) {
    joinRace(2);
    openSessionOnce();
    type(4);
    ASSERT_TRUE(waitFrames(1010, 1));
    EXPECT_EQ(stored()["roomId"], kRoom);

    // The fields change before roomChanged is called because the reporter asks the callbacks which
    // room it is in now. The argument names the room that was left.
    racing = false;
    roomId.reset();
    reporter->roomChanged(kRoom, 0, false);
    EXPECT_EQ(reporter->outbox(), std::nullopt);
    EXPECT_TRUE(stored().is_null());
    type(3);
    EXPECT_TRUE(stored().is_null()) << "nothing is reported without a race";

    // A report left behind for room 12 is dropped, not taken up, when the next start joins 13.
    racing = true;
    roomId = kRoom;
    reporter->roomChanged(std::nullopt, 0, false);
    // No session is queued for this part, yet the words are stored under room 12, which gives the
    // next start something to find.
    type(2);
    ASSERT_EQ(stored()["roomId"], kRoom);
    // The new reporter has nothing in memory, so only the stored entry can tell it about room 12.
    // Joining 13 must remove that entry, or words typed in one room would be reported in the
    // other.
    makeReporter();
    roomId = 13;
    reporter->roomChanged(std::nullopt, 0, false);
    EXPECT_EQ(reporter->outbox(), std::nullopt);
    EXPECT_TRUE(stored().is_null());
}
