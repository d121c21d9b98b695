// The joined room's state on its own: the user's own challenge result, remembered with its final
// count for the room it ended in, and forgotten with that room.
#include "rooms_fixture.h"
#include "services/rooms/room_state.h"

using namespace rooms_test;

namespace {

// The seat's count and the count in the user's progress entry are separate arguments, so a test
// can make the two disagree. challengeRoom(kRoom, 70, "2", 80) seats the user with 70 words while
// their own entry says 80.
RoomEntity challengeRoom(qint64 id, qint64 seatCount, const char* progress, qint64 progressCount) {
    Json reply = roomReply(id, QStringLiteral("2"), Member{.wordCount = seatCount}, QStringLiteral("3"));
    reply["challengeProgressList"] =
        Json::array({Json{{"userId", kUser}, {"status", progress}, {"totalWordCount", progressCount}}});
    return RoomEntity::fromResponseData(reply);
}

} // namespace

class RoomStateTest : public SocketTest {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        DeviceUtil::instance().deviceUuid = kDevice;
        signIn();
    }
    RoomState state;
};

TEST_F(RoomStateTest, AFinishedChallengeKeepsItsFinalCountUntilTheRoomChanges) {
    EXPECT_EQ(state.setJoinedRoom(challengeRoom(kRoom, 30, "1", 30)), std::nullopt);
    EXPECT_TRUE(state.canReportWordCount());
    EXPECT_EQ(state.reportedCount().count, 30);

    // The returned id is the room held before the call: nothing on the first join, kRoom here, and
    // kRoom again when room 13 takes over.
    EXPECT_EQ(state.setJoinedRoom(challengeRoom(kRoom, 70, "2", 80)), kRoom);
    EXPECT_FALSE(state.canReportWordCount());
    EXPECT_EQ(state.finishedChallengeRoomId(), kRoom);
    EXPECT_EQ(state.personalChallengeStatus(), QStringLiteral("2"));
    // The reply put 70 in the seat and 80 in the progress entry. The final count wins and is
    // written over the seat.
    EXPECT_EQ(RoomState::myRoomUser(state.joinedRoom())->wordCount, 80) << "the seat shows the final count";
    EXPECT_TRUE(state.reportedCount().challengeOver);

    // A later update of the same room that lags behind does not take the result back.
    state.setJoinedRoom(challengeRoom(kRoom, 60, "1", 60));
    EXPECT_FALSE(state.canReportWordCount());
    EXPECT_EQ(state.reportedCount().count, 80);
    EXPECT_EQ(RoomState::myRoomUser(state.joinedRoom())->wordCount, 80);
    EXPECT_EQ(state.personalChallengeStatus(), QStringLiteral("2"));

    // Read before the switch to room 13, so that the comparison covers that one change of room.
    const int version = state.version();
    EXPECT_EQ(state.setJoinedRoom(challengeRoom(13, 5, "1", 5)), kRoom);
    EXPECT_GT(state.version(), version);
    EXPECT_EQ(state.finishedChallengeRoomId(), std::nullopt);
    EXPECT_TRUE(state.canReportWordCount());
    EXPECT_EQ(state.reportedCount().count, 5);
    EXPECT_FALSE(state.reportedCount().challengeOver);
}

TEST_F(RoomStateTest, OnlyAChallengeRoomEndsTheUsersChallenge) {
    state.setJoinedRoom(
        RoomEntity::fromResponseData(roomReply(kRoom, QStringLiteral("2"), Member{.wordCount = 4})));
    // Without a challenge room the call is refused and leaves the state alone: the user may still
    // report and there is no challenge status.
    EXPECT_FALSE(state.finishPersonalChallenge(QStringLiteral("2"), 9));
    EXPECT_TRUE(state.canReportWordCount());
    EXPECT_EQ(state.challengeStatus(), std::nullopt);

    state.setJoinedRoom(challengeRoom(kRoom, 4, "1", 4));
    // Here the result comes from a direct call instead of a room reply. Status "3" ends reporting
    // just as "2" did above, and the 9 given replaces the 4 in the seat.
    EXPECT_TRUE(state.finishPersonalChallenge(QStringLiteral("3"), 9));
    EXPECT_FALSE(state.canReportWordCount());
    EXPECT_EQ(state.personalChallengeStatus(), QStringLiteral("3"));
    EXPECT_EQ(RoomState::myRoomUser(state.joinedRoom())->wordCount, 9);
    EXPECT_EQ(state.joinedRoom()->settlementRuleVersion, 2);
}
