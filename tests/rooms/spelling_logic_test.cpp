// The room controller: commands of the realtime socket, the start countdown, the exit, and the
// active-room sync against the room server.
#include "rooms_fixture.h"

using namespace rooms_test;
using tvlo::test::runSync;

// Each part sends an update that must be turned away at a different step: no room joined, another
// room's id, a room field of the wrong shape, and a record that cannot be read. One valid update
// stands between them to show what acceptance looks like.
TEST_F(RoomsTest, RoomUpdatesApplyOnlyToTheJoinedRoom) {
    connectWithVersion(1);
    Json update = roomReply(13);
    update["reason"] = "房主修改了房间";
    push(2000, update);
    EXPECT_FALSE(logic->isInRoom()) << "no room joined";
    EXPECT_TRUE(roomEvents.empty());

    joinRoom();
    drain();
    roomEvents.clear();
    push(2000, update); // room 13
    // The room is a plain string here instead of an object, so there is no id to compare and the
    // frame is ignored.
    Json notAMap = roomReply();
    notAMap["room"] = "12";
    push(2000, notAMap);
    EXPECT_TRUE(roomEvents.empty());
    EXPECT_TRUE(lines().isEmpty());

    Json same = roomReply();
    // The id arrives as text and still matches the numeric id of the joined room, so the
    // comparison must not depend on the JSON type.
    same["room"]["id"] = "12";
    same["room"]["name"] = "夜写";
    same["reason"] = "房主修改了房间";
    push(2000, same);
    EXPECT_EQ(logic->joinedRoom()->name, QStringLiteral("夜写"));
    // The reason becomes a line in the room's messages, with type "3". The rejected frames before
    // it carried the same text and added none.
    EXPECT_EQ(lines(), QStringList{QStringLiteral("房主修改了房间")});
    EXPECT_EQ(logic->roomMessages().front().type, QStringLiteral("3"));
    EXPECT_EQ(eventCount(RoomEventType::updateRoomInfo), 1);

    // A frame the room record cannot be read from is logged and dropped.
    Json broken = roomReply();
    // The id matches this time, so the frame gets past the room check and fails only when the user
    // list is read. The name from the last good update has to survive.
    broken["roomUserList"] = "nobody";
    push(2000, broken);
    EXPECT_EQ(logic->joinedRoom()->name, QStringLiteral("夜写"));
    EXPECT_TRUE(logs.contains(QStringLiteral("处理拼字房消息失败: command=2000")));
}

// The first two frames are identical and count as one line. The third differs only in the sender's
// id, so it is kept although text, type and time are the same: three frames, two lines, two
// events.
TEST_F(RoomsTest, AChatLineIsAddedOncePerSender) {
    connectWithVersion(1);
    const Json chat{
        {"content", "加油"}, {"type", "1"}, {"time", "2026-12-17 09:00:00"}, {"fromUser", {{"id", 7}}}};
    push(1007, chat);
    push(1007, chat);
    Json other = chat;
    other["fromUser"]["id"] = 8;
    push(1007, other);
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("加油"), QStringLiteral("加油")}));
    EXPECT_EQ(messageEvents, 2);
    EXPECT_EQ(eventCount(RoomEventType::updateMessageList), 2);
}

TEST_F(RoomsTest, TheStartCountdownCountsDownInTheRoomThatStartedIt) {
    connectWithVersion(1);
    // The room is still at status "1" when joined, so the "2" checked below can only have come
    // from the start command.
    Json waiting = roomReply(kRoom, QStringLiteral("1"), Member{.status = QStringLiteral("2")});
    joinRoom(waiting);
    push(2002, roomReply());
    EXPECT_EQ(logic->joinedRoom()->status, QStringLiteral("2"));
    EXPECT_EQ(eventCount(RoomEventType::roomStartPkCountdownStart), 1);
    EXPECT_EQ(lines(), QStringList{QStringLiteral("拼字将在10秒倒计时结束后开始，请各位做好准备！")});
    // The first number comes 250 ms after the announcement and the others follow a second apart:
    // "10" at 250 ms, "2" at 8250, "1" at 9250, the end at 10250. Stopping at 249 shows that the
    // first is not early.
    clock.advance(249);
    EXPECT_EQ(lines().size(), 1);
    clock.advance(1);
    EXPECT_EQ(lines().last(), QStringLiteral("10"));
    push(2000, roomReply()); // an update of the same room does not stop it
    clock.advance(8000);
    EXPECT_EQ(lines().last(), QStringLiteral("2"));
    clock.advance(1000);
    EXPECT_EQ(lines().last(), QStringLiteral("1"));
    EXPECT_EQ(logic->roomMessages().last().type, QStringLiteral("2"));
    EXPECT_EQ(eventCount(RoomEventType::roomStartPkCountdownEnd), 0);
    // The last step adds no line, only the end event. The eleven lines are the announcement and
    // the numbers from "10" to "1".
    clock.advance(1000);
    drain();
    EXPECT_EQ(lines().size(), 11);
    EXPECT_EQ(eventCount(RoomEventType::roomStartPkCountdownEnd), 1);
}

TEST_F(RoomsTest, ACountdownStopsWhenItsRoomIsLeft) {
    connectWithVersion(1);
    joinRoom();
    push(2002, roomReply());
    clock.advance(1250); // "10", "9"
    push(2003, Json{{"reason", "你被移出了房间"}});
    joinRoom(roomReply(13)); // the next room
    // Long enough for the rest of the old countdown to run out. A timer that outlived its room
    // would write its numbers into room 13 or fire the end event there.
    clock.advance(20'000);
    drain();
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(eventCount(RoomEventType::roomStartPkCountdownEnd), 0);
}

TEST_F(RoomsTest, TheExitShowsTheResultOrTheReason) {
    connectWithVersion(1);
    // One exit command and what it must show. An empty toast or alert means that none is expected,
    // and rank tells whether the ranking dialog opens for the room just left.
    struct Case {
        bool joined;
        Json fields;
        QString toast;
        bool rank;
        QString alert;
    };
    // The reason that the race ended gives the toast whether or not a room was joined, but the
    // ranking needs a joined room to show. Other reasons go into an alert word for word, and a
    // frame without a reason gets a default text.
    const std::vector<Case> cases = {
        {true, Json{{"reason", "房间拼字结束"}}, QStringLiteral("拼字房拼字结束"), true, QString()},
        {false, Json{{"reason", "房间拼字结束"}}, QStringLiteral("拼字房拼字结束"), false, QString()},
        {true, Json{{"reason", "房主解散了房间"}}, QString(), false, QStringLiteral("房主解散了房间")},
        {true, Json::object(), QString(), false, QStringLiteral("退出房间")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(JsonUtil::dump(c.fields));
        // The recorders are emptied for each case because the checks below expect exact counts,
        // and a leftover from the case before would spoil them.
        alerts.clear();
        rankDialogs.clear();
        roomEvents.clear();
        listEvents = 0;
        OverlayManager::instance().reset();
        if (c.joined) {
            joinRoom();
        }
        push(2003, c.fields);
        EXPECT_FALSE(logic->isInRoom());
        // The exit event and the list refresh are sent once in each case, also in the one where no
        // room was joined.
        EXPECT_EQ(eventCount(RoomEventType::roomExit), 1);
        EXPECT_EQ(listEvents, 1);
        if (!c.toast.isEmpty()) {
            EXPECT_TRUE(settle([&] { return toastText() == c.toast; }));
        }
        // The dialogs wait 250 ms after the exit. Until then only the toast may be seen, and the
        // step of the clock below brings them up.
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(rankDialogs.empty());
        clock.advance(250);
        EXPECT_EQ(rankDialogs, c.rank ? std::vector<qint64>{kRoom} : std::vector<qint64>{});
        ASSERT_EQ(alerts.size(), c.alert.isEmpty() ? 0u : 1u);
        if (!c.alert.isEmpty()) {
            EXPECT_EQ(alerts[0].title, QStringLiteral("已离开拼字房间"));
            EXPECT_EQ(alerts[0].content, c.alert);
            EXPECT_EQ(alerts[0].confirmText, QStringLiteral("我知道了"));
            EXPECT_TRUE(alerts[0].singleButton);
            EXPECT_FALSE(alerts[0].dismissible);
        }
    }
}

TEST_F(RoomsTest, OwnerChangeAndUrgingAreShown) {
    connectWithVersion(1);
    // Unlike the exit's alert, this one is there at once, without a step of the clock.
    push(2004);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("温馨提示"));
    EXPECT_EQ(alerts[0].content, QStringLiteral("您已成为房主"));
    EXPECT_TRUE(alerts[0].singleButton);
    EXPECT_FALSE(alerts[0].dismissible);
    push(2001);
    EXPECT_TRUE(settle([&] { return toastText() == QStringLiteral("有人提醒您开始拼字"); }));
}

TEST_F(RoomsTest, ConcurrentSyncsShareOneRequest) {
    setServerRoom(roomReply());
    peer().setHandler([](const ReceivedFrame&) { return QList<PeerAction>(); }); // no login, no second sync
    signIn();
    // A QCoro task starts running when it is called, so both syncs are under way before either is
    // awaited. The second finds the first still waiting for its reply and shares its result.
    QCoro::Task<ActiveRoomSyncResult> first = logic->getNotOverRoom();
    QCoro::Task<ActiveRoomSyncResult> second = logic->getNotOverRoom();
    EXPECT_EQ(runSync(std::move(first)), ActiveRoomSyncResult::active);
    EXPECT_EQ(runSync(std::move(second)), ActiveRoomSyncResult::active);
    EXPECT_EQ(requestsTo("/app/room/activeRoom/v2").size(), 1);
    ASSERT_TRUE(logic->isInRoom());
    EXPECT_EQ(logic->notOverRoom()->id, kRoom);
    EXPECT_TRUE(settle([] { return peer().handshakeCount() >= 1; })) << "restoring connects the socket";

    // The sync needs a signed-in account: without one it reports failure, not that there is no
    // room.
    Account::instance().resetForTesting();
    EXPECT_EQ(runSync(logic->getNotOverRoom()), ActiveRoomSyncResult::failed) << "signed out";
}

TEST_F(RoomsTest, AMalformedActiveRoomReplyFails) {
    signIn();
    // In order: the flag as text instead of a boolean, the flag set with no room, a list in place
    // of the room, and a list in place of the whole data. A loose reading of the flag would let
    // the first one through.
    const std::vector<Json> bad = {
        Json{{"hasActiveRoom", "true"}, {"activeRoom", roomReply()}},
        Json{{"hasActiveRoom", true}},
        Json{{"hasActiveRoom", true}, {"activeRoom", Json::array()}},
        Json::array(),
    };
    for (const Json& data : bad) {
        SCOPED_TRACE(JsonUtil::dump(data));
        logs.take();
        queueReply("/app/room/activeRoom/v2", PeerResponse::json(envelope(data)));
        EXPECT_EQ(runSync(logic->getNotOverRoom()), ActiveRoomSyncResult::failed);
        EXPECT_TRUE(logs.contains(QStringLiteral("当前拼字房间V2响应格式异常: ")));
    }
    // A reply with an error code also fails. In none of these cases may a room be joined.
    queueReply("/app/room/activeRoom/v2", PeerResponse::json(envelope(nullptr, 500)));
    EXPECT_EQ(runSync(logic->getNotOverRoom()), ActiveRoomSyncResult::failed);
    EXPECT_FALSE(logic->isInRoom());
}

TEST_F(RoomsTest, ARoomUpdateDuringTheSyncMakesItAskAgainOnce) {
    setServerRoom(roomReply());
    signIn();
    joinRoom();
    // The same reply serves all three holds. Each hold keeps its reply back until released, which
    // gives the test a fixed moment to change the room while the request is still open.
    PeerResponse slow =
        PeerResponse::json(envelope(Json{{"hasActiveRoom", true}, {"activeRoom", roomReply()}}));
    ReplyHold first;
    queueReply("/app/room/activeRoom/v2", PeerResponse(slow).heldBy(first));
    ReplyHold second;
    queueReply("/app/room/activeRoom/v2", PeerResponse(slow).heldBy(second));
    QCoro::Task<ActiveRoomSyncResult> sync = logic->getNotOverRoom();
    ASSERT_TRUE(first.waitUntilWaiting());
    // The reply under way now describes an older state than the one just joined, so it must not be
    // applied. The sync sends a second request instead.
    joinRoom(); // an update while the first request runs
    first.release();
    ASSERT_TRUE(second.waitUntilWaiting());
    EXPECT_EQ(requestsTo("/app/room/activeRoom/v2").size(), 2);
    joinRoom(); // and another during the second
    second.release();
    // Both tries were overtaken, and the sync gives up after the second instead of asking for as
    // long as updates keep coming.
    EXPECT_EQ(runSync(std::move(sync)), ActiveRoomSyncResult::failed);

    // Only this first try is held and disturbed. The repeat finds the queue empty and gets the
    // room set with setServerRoom at the top.
    ReplyHold third;
    queueReply("/app/room/activeRoom/v2", PeerResponse(slow).heldBy(third));
    QCoro::Task<ActiveRoomSyncResult> quiet = logic->getNotOverRoom();
    ASSERT_TRUE(third.waitUntilWaiting());
    joinRoom();
    third.release();
    EXPECT_EQ(runSync(std::move(quiet)), ActiveRoomSyncResult::active) << "the second try applies";
}

TEST_F(RoomsTest, ARoomOnAnotherDeviceIsKeptOnlyAsTheNotOverRoom) {
    signIn();
    joinRoom();
    // The same room, but the user's seat now carries another device's uuid.
    setServerRoom(
        roomReply(kRoom, QStringLiteral("2"), Member{.deviceUuid = QStringLiteral("device-there")}));
    roomEvents.clear();
    // The sync still answers active, since the room is running, but this device leaves it: the
    // user is no longer in the room and one exit event is sent, while the id stays available
    // through notOverRoom.
    EXPECT_EQ(runSync(logic->getNotOverRoom()), ActiveRoomSyncResult::active);
    EXPECT_FALSE(logic->isInRoom());
    ASSERT_TRUE(logic->notOverRoom().has_value());
    EXPECT_EQ(logic->notOverRoom()->id, kRoom);
    drain();
    EXPECT_EQ(eventCount(RoomEventType::roomExit), 1);

    // A plain "no" from the server is a result of its own, none, and clears the remembered room. A
    // failed sync has a different result, so callers can tell the two apart.
    queueReply("/app/room/activeRoom/v2", PeerResponse::json(envelope(Json{{"hasActiveRoom", false}})));
    EXPECT_EQ(runSync(logic->getNotOverRoom()), ActiveRoomSyncResult::none);
    EXPECT_FALSE(logic->notOverRoom().has_value());
}
