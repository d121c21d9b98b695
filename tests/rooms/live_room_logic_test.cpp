// The live room's rules without views: the member counters and the race bar's text, sending
// to the room chat over the realtime socket, the ranking and result texts, and the bubble
// styles read from a sender's decoration.
#include "live_room_fixture.h"

#include "data/socket/socket.h"
#include "pages/spelling/spelling_global_entry.h"
#include "pages/spelling/spelling_room_body.h"
#include "pages/spelling/spelling_rank_dialog.h"
#include "pages/spelling/utils/spelling_danmaku_style.h"
#include "services/rooms/room_result_presentation.h"
#include "utils/time_util.h"

using live_room_test::member;
using live_room_test::room;
using rooms_test::kUser;

namespace {

// Builds the same reply that joinRoom takes and parses it into an entity without joining. Nothing
// reaches the controller, so the functions that work on a plain RoomEntity can be checked on their
// own. The owner is kUser unless a test names another.
RoomEntity roomOf(const Json& fields, const std::vector<Json>& members, qint64 owner = kUser) {
    return RoomEntity::fromResponseData(room(fields, members, owner));
}

} // namespace

// Walks one controller through several rooms and compares its counters with the text of the race
// bar. The seat limit decides how many must be ready: one seat needs one ready member, more seats
// need two. That is why a lone ready owner passes in the first case and falls short in the second.
TEST_F(LiveRoomTest, TheCountersAndTheBarTextFollowTheSeats) {
    signIn();
    struct Case {
        const char* what;
        qint64 seats;
        std::vector<std::pair<qint64, const char*>> members; // user, status
        bool preparedAll;
        const char* text;
    };
    // The expected texts pin the order of the checks. With one ready of two needed and nobody
    // unready, the bar speaks of too few people. With one ready and one not ready, it names the
    // unready member instead of the missing number.
    const std::vector<Case> cases = {
        {"one seat, the owner ready", 1, {{kUser, "2"}}, true, "所有人均已准备，等待房主开启拼字"},
        {"five seats, only the owner ready", 5, {{kUser, "2"}}, false, "当前房间人数不足"},
        {"one not ready", 5, {{kUser, "2"}, {7, "1"}}, false, "有1人未准备"},
        {"two ready, a finished one counts nowhere", 5, {{kUser, "2"}, {7, "2"}, {8, "4"}}, true,
         "所有人均已准备，等待房主开启拼字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Json> members;
        for (const auto& [id, status] : c.members) {
            // The id doubles as the join index, which keeps the seats distinct. The order is of no
            // interest here, since only counts are compared.
            members.push_back(member(id, QString::fromLatin1(status), id));
        }
        // Joins over the room of the pass before, without clearing it. A counter that kept
        // something from the last room would show up in the next case.
        joinRoom(room(Json{{"maxUserCount", c.seats}}, members));
        EXPECT_EQ(logic->isPreparedAll(), c.preparedAll);
        EXPECT_EQ(SpellingRoomBody::statusText(*logic), QString::fromUtf8(c.text));
        // The required number comes from the seat limit and not from who is present: the cases
        // with five seats expect 2 whether one, two or three members are listed.
        EXPECT_EQ(logic->requiredStartUserCount(), c.seats == 1 ? 1 : 2);
    }
    joinRoom(room(Json{{"status", "2"}}, {member(kUser, "3", 1), member(7, "3", 2), member(8, "6", 3),
                                          member(9, "4", 4), member(10, "3", 5)}));
    // Of the five members, kUser, 7 and 10 have status "3" and are writing, 8 with "6" has given
    // up, and 9 with "4" has finished and is in none of the three counts.
    EXPECT_EQ(logic->runningUserCount(), 3);
    EXPECT_EQ(logic->abstainUserCount(), 1);
    EXPECT_EQ(logic->waitingStartUserCount(), 0);
    // Without a room the counters must read zero rather than keep the last values, and the
    // required number falls back to 2, not to the 1 of a single seat.
    logic->clearJoinedRoomAll();
    EXPECT_EQ(logic->readyUserCount() + logic->unReadyCount() + logic->runningUserCount(), 0);
    EXPECT_EQ(logic->requiredStartUserCount(), 2);
    EXPECT_FALSE(logic->isPreparedSelf());
}

// Checks the static helpers that draw the seats against a running and then a waiting room. The two
// states count differently: a running room shows its occupants, a waiting one shows its whole seat
// limit.
TEST_F(LiveRoomTest, SeatsCaptionAndTagsFollowTheRoomsState) {
    signIn();
    // Running: writing and abandoned members by seat order, finished ones left out.
    joinRoom(room(Json{{"status", "2"}, {"maxUserCount", 6}},
                  {member(kUser, "3", 4), member(7, "6", 2), member(8, "4", 3), member(9, "3", 1), member(10, "3", 5)}));
    // A copy, so that the values compared below do not depend on what the controller holds later,
    // when the second room is joined.
    const RoomEntity running = *logic->joinedRoom();
    QList<qint64> order;
    for (const RoomUserEntity& m : SpellingRoomBody::occupants(running)) {
        order << *m.userId;
    }
    // The join indexes are 1 for user 9, 2 for 7, 4 for kUser and 5 for 10. User 8 would come
    // third, but has status "4" and is dropped before the order counts.
    EXPECT_EQ(order, (QList<qint64>{9, 7, kUser, 10}));
    // Four occupants, although the room allows six: no empty seats are added while the room runs.
    EXPECT_EQ(SpellingRoomBody::seatCount(running), 4);
    // Three are writing out of the four shown, as user 7 has given up. The 3000 is the default
    // target that the fixture's room fills in.
    EXPECT_EQ(SpellingRoomBody::captionText(*logic, clock.nowMs()), QStringLiteral("3/4人·3000字"));

    // Waiting, made 25 minutes ago: the latest start is 35 minutes from now.
    const qint64 now = clock.nowMs();
    // Mode "2" turns the target into minutes. The creation time is derived from the test clock, so
    // the text stays the same whatever the hour of the run.
    joinRoom(room(Json{{"createdAt", TimeUtil::format(now - 25 * 60'000).toStdString()}, {"mode", "2"}, {"target", 45}},
                  {member(kUser, "1", 1), member(7, "2", 2)}));
    const QString latest = QDateTime::fromMSecsSinceEpoch(now + 35 * 60'000).toString(QStringLiteral("HH:mm"));
    // While waiting, both members count whether ready or not, against the fixture's limit of five.
    // The latest start is an hour after creation: 25 minutes have gone, 35 are left.
    EXPECT_EQ(SpellingRoomBody::captionText(*logic, now), QStringLiteral("2/5人·45分钟·最晚") + latest + QStringLiteral("开始"));
    EXPECT_EQ(SpellingRoomBody::seatCount(*logic->joinedRoom()), 5);

    // Tags: the owner's only once ready; the others by status.
    struct Tag {
        const char* status;
        qint64 user;
        const char* text;
    };
    const RoomEntity waiting = *logic->joinedRoom();
    // Ownership is looked up in the room and wins over the status: the owner reads "房主" even with
    // status "3", where another member reads "拼字中".
    for (const Tag& t : std::vector<Tag>{{"1", kUser, ""}, {"2", kUser, "房主"}, {"3", kUser, "房主"},
                                          {"2", 7, "已准备"}, {"3", 7, "拼字中"}, {"6", 7, "已弃权"}, {"4", 7, ""}}) {
        // An entity with nothing but id and status is enough, which shows that the tag needs
        // neither a nickname nor a place in the member list.
        RoomUserEntity m;
        m.userId = t.user;
        m.status = QString::fromLatin1(t.status);
        EXPECT_EQ(SpellingRoomBody::tagText(waiting, m), QString::fromUtf8(t.text)) << t.status << " " << t.user;
    }
}

// Follows the height through its limits: the rows needed at five seats a row, at most 3.5 rows, at
// most 0.55 of the list area less 41, and nothing at all when that leaves less than one row.
TEST_F(LiveRoomTest, TheGridHeightFollowsTheListArea) {
    const double w = 400;
    const double row = SpellingRoomBody::rowHeight(w); // (400 - 20) / 5 / 0.8 = 95
    EXPECT_DOUBLE_EQ(row, 95);
    struct Case {
        double height;
        int seats;
        bool expanded;
        double grid;
    };
    // Worked through for the third case: 20 seats need 4 rows or 380, the free height gives 0.55 x
    // 900 - 41 = 454, so the cap of 3.5 rows, 332.5, decides. At height 500 the free height gives
    // 234 and decides instead.
    for (const Case& c : std::vector<Case>{
             {700, 20, false, 95},        // collapsed: one row
             {700, 7, true, 190},         // two rows fit
             {900, 20, true, 3.5 * 95},   // at most 3.5 rows
             {500, 20, true, 0.55 * 500 - 41}, // bounded by the free height
             {240, 5, false, 0},          // 0.55 x 240 - 41 = 91 < one row: no grid
         }) {
        // The comparison allows only the last few bits to differ, which is why the table spells
        // out 0.55 * 500 - 41 rather than a rounded number.
        EXPECT_DOUBLE_EQ(SpellingRoomBody::gridHeight(w, c.height, c.seats, c.expanded), c.grid)
            << c.height << " " << c.seats << " " << c.expanded;
    }
}

// Sends over a real socket to the test peer and reads back what arrived there. The room has to be
// joined and the socket logged in first, otherwise the send is refused.
TEST_F(LiveRoomTest, AMessageGoesOutTrimmedAsCommand1006) {
    peer().setHandler(WebSocketTestPeer::standardHandler());
    signIn();
    // The login's room check finds the same room on the server.
    setServerRoom(room(Json{}, {member(kUser, "1", 1)}));
    joinRoom(room(Json{}, {member(kUser, "1", 1)}));
    socket().connectSocket();
    ASSERT_TRUE(SocketTest::settle([] { return socket().loggedIn(); }));
    EXPECT_TRUE(logic->sendRoomMessage(QStringLiteral("  hi  ")));
    // The call returns before the frame has reached the peer, so the test waits for the body to
    // arrive instead of reading it at once.
    ASSERT_TRUE(SocketTest::settle([] { return !bodiesOf(SpellingLogic::commandSendChat).isEmpty(); }));
    const QList<Json> sent = bodiesOf(SpellingLogic::commandSendChat);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], (Json{{"roomId", rooms_test::kRoom}, {"content", "hi"}}));
    // Needed besides the comparison above, because JSON values compare numbers by value: a room id
    // sent as a floating point number would still equal the integer.
    EXPECT_TRUE(sent[0]["roomId"].is_number_integer());
    // Nothing is added locally: the server relays it.
    EXPECT_TRUE(logic->roomMessages().isEmpty());
    EXPECT_TRUE(logic->sendQuickRoomMessage(QStringLiteral("又一句"))) << live_room_test::toasts().join(',').toStdString();
    // The count includes the first message, so 2 means the quick message went out once and under
    // the same command.
    ASSERT_TRUE(SocketTest::settle([] { return bodiesOf(SpellingLogic::commandSendChat).size() == 2; }));
}

// Runs the refusals in the order in which the controller tests for them: blank text, no room, a
// seat on another computer, no connection. A reason found earlier hides the later ones.
TEST_F(LiveRoomTest, ARefusedSendSaysWhyInTheFixedOrder) {
    peer().setHandler(WebSocketTestPeer::standardHandler());
    signIn();
    // The user's own seat, but under another device id than the fixture's, so the user is in the
    // room without being active here.
    Json elsewhere = member(kUser, "1", 1);
    elsewhere["deviceUuid"] = "far";
    struct Case {
        const char* what;
        std::optional<Json> joined;
        const char* text;
        const char* toast;
    };
    // The unconnected case has to stay last: its refused send starts the connection, and a case
    // after it could find the socket up and no longer be refused for the expected reason.
    const std::vector<Case> cases = {
        {"blank text first, even without a room", std::nullopt, "   ", "请输入要发送的内容"},
        {"no room", std::nullopt, "hi", "您还未加入拼字房间"},
        {"room on another computer", room(Json{}, {elsewhere}), "hi", "请先切换至当前设备"},
        {"not connected", room(Json{}, {member(kUser, "1", 1)}), "hi", "正在连接房间，请稍后再试"},
    };
    // The room check of the login that the last case starts finds the room on the server.
    setServerRoom(*cases.back().joined);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the room of the pass before, so that the cases without a room really have none.
        logic->clearJoinedRoomAll();
        if (c.joined) {
            joinRoom(*c.joined);
        }
        // Cleared after joining, so that the count below covers the send alone.
        live_room_test::toasts().clear();
        EXPECT_FALSE(logic->sendRoomMessage(QString::fromUtf8(c.text)));
        EXPECT_TRUE(toasted(QString::fromUtf8(c.toast))) << live_room_test::toasts().join(',').toStdString();
        // The wait above is satisfied by the first match. This makes sure that the refusal stopped
        // at one reason and did not go on to show a second.
        EXPECT_EQ(live_room_test::toasts().size(), 1);
    }
    // The refused send started a connection; once it is up the next attempt goes out.
    ASSERT_TRUE(SocketTest::settle([] { return socket().loggedIn(); }));
    drain();
    EXPECT_TRUE(logic->sendRoomMessage(QStringLiteral("hi")));
    ASSERT_TRUE(SocketTest::settle([] { return bodiesOf(SpellingLogic::commandSendChat).size() == 1; }));
}

// The room is still running for user 7, but the user's own seat has status "6". Sending then
// leaves the room locally, with one exit event and one list event.
TEST_F(LiveRoomTest, SendingFromAnAbandonedSeatEndsTheRoomHere) {
    signIn();
    joinRoom(room(Json{{"status", "2"}}, {member(kUser, "6", 1), member(7, "3", 2)}));
    // Joining raises events of its own, so both records are emptied before the send whose events
    // are counted.
    roomEvents.clear();
    listEvents = 0;
    EXPECT_FALSE(logic->sendRoomMessage(QStringLiteral("还在吗")));
    drain();
    EXPECT_FALSE(logic->isInRoom());
    EXPECT_EQ(eventCount(RoomEventType::roomExit), 1);
    EXPECT_EQ(listEvents, 1);
    // The socket was not connected here, yet the toast speaks of the ended room: the seat's status
    // is tested before the connection.
    EXPECT_TRUE(toasted(QStringLiteral("房间已结束拼字")));
    EXPECT_TRUE(peer().framesOf(SpellingLogic::commandSendChat).empty());
}

// The server's ranking is used when the reply has one, even an empty one. When the field is
// missing, the order comes from the word counts, with members who gave up placed last.
TEST_F(LiveRoomTest, TheRankingFollowsTheServerOrElseTheWords) {
    const auto ids = [](const RoomEntity& r) {
        QList<qint64> out;
        for (const RoomUserEntity& m : RoomResultPresentation::rankedMembers(r)) {
            out << *m.userId;
        }
        return out;
    };
    Json withRanking = room(Json{{"status", "2"}}, {member(3, "3", 1), member(5, "3", 2), member(7, "3", 3)});
    // User 99 is not in the room and is skipped. User 5 is in the room but not in the list and
    // gets no place, so three listed ids give two rows.
    withRanking["rankingUserIds"] = Json::array({7, 99, 3});
    EXPECT_EQ(ids(RoomEntity::fromResponseData(withRanking)), (QList<qint64>{7, 3}));
    // An empty list is a ranking without places, not a missing one. Falling back to the words here
    // would show three members.
    withRanking["rankingUserIds"] = Json::array();
    EXPECT_TRUE(ids(RoomEntity::fromResponseData(withRanking)).isEmpty());

    const RoomEntity byWords = roomOf(Json{{"status", "2"}}, {member(3, "3", 1, 900), member(5, "6", 2, 2000),
                                                               member(7, "4", 3, 1200), member(8, "2", 4, 5000)});
    // User 7 leads with 1200 words before 3 with 900. User 5 wrote 2000 but gave up and comes
    // last; user 8 with status "2" is left out despite 5000.
    EXPECT_EQ(ids(byWords), (QList<qint64>{7, 3, 5}));
    const QList<RoomUserEntity> ranked = RoomResultPresentation::rankedMembers(byWords);
    EXPECT_EQ(RoomResultPresentation::rankLabel(byWords, ranked[0], 0), QStringLiteral("1"));
    // The row number is passed in as 2, but a member who gave up gets the mark instead of a "3".
    EXPECT_EQ(RoomResultPresentation::rankLabel(byWords, ranked[2], 2), QStringLiteral("弃"));
    EXPECT_EQ(RoomResultPresentation::scoreLabel(byWords, ranked[0]), QStringLiteral("1200字"));

    // A repeated member id: the later record counts.
    const RoomEntity repeated = roomOf(Json{{"status", "2"}}, {member(3, "3", 1, 100), member(3, "3", 1, 400)});
    ASSERT_EQ(RoomResultPresentation::rankedMembers(repeated).size(), 1);
    EXPECT_EQ(RoomResultPresentation::rankedMembers(repeated)[0].wordCount, 400);
}

// Covers the labels that depend on the mode: the challenge's own progress records, the target's
// unit, the progress bar's value and the wording of past results.
TEST_F(LiveRoomTest, ChallengeAndTimedRoomsLabelTheirOwnWay) {
    Json challenge = room(Json{{"status", "2"}, {"mode", "3"}, {"target", 6000}},
                          {member(3, "3", 1, 10), member(5, "3", 2, 20), member(7, "3", 3, 30)});
    // The totals differ from the members' own counts of 10, 20 and 30, so the score text tells
    // which source was used. User 7 has no total, and the text falls back to the member's 30.
    challenge["challengeProgressList"] = Json::array({Json{{"userId", 3}, {"status", "1"}, {"totalWordCount", 2500}},
                                                      Json{{"userId", 5}, {"status", "2"}, {"totalWordCount", 6100}},
                                                      Json{{"userId", 7}, {"status", "4"}}});
    const RoomEntity c = RoomEntity::fromResponseData(challenge);
    struct Row {
        qint64 user;
        int index;
        const char* rank;
        const char* score;
    };
    for (const Row& r : std::vector<Row>{{3, 0, "—", "闯关中 · 2500字"}, {5, 1, "2", "已通关 · 6100字"},
                                         {7, 2, "弃", "弃权 · 30字"}}) {
        RoomUserEntity m;
        for (const RoomUserEntity& x : c.roomUserList) {
            if (x.userId == r.user) {
                m = x;
            }
        }
        // Rank "2" is the row index 1 plus one. A challenge still running gets a dash, whatever
        // its row.
        EXPECT_EQ(RoomResultPresentation::rankLabel(c, m, r.index), QString::fromUtf8(r.rank)) << r.user;
        EXPECT_EQ(RoomResultPresentation::scoreLabel(c, m), QString::fromUtf8(r.score)) << r.user;
    }
    EXPECT_EQ(RoomResultPresentation::targetLabel(c), QStringLiteral("闯关赛 · 总目标6000字"));

    const RoomEntity timed = roomOf(Json{{"mode", "2"}, {"target", 45}}, {member(3, "3", 1, 9000)});
    EXPECT_EQ(RoomResultPresentation::targetLabel(timed), QStringLiteral("目标45分钟"));
    // In a timed room words say nothing about progress, so 9000 words still give 0.
    EXPECT_DOUBLE_EQ(SpellingRankContent::progressOf(QStringLiteral("2"), 45, timed.roomUserList[0]), 0);
    // 9000 of 3000 words would be 3; the value is capped at 1. The next line has a target of zero,
    // which must give 0 and not a division by it.
    EXPECT_DOUBLE_EQ(SpellingRankContent::progressOf(QStringLiteral("1"), 3000, timed.roomUserList[0]), 1);
    EXPECT_DOUBLE_EQ(SpellingRankContent::progressOf(QStringLiteral("3"), 0, timed.roomUserList[0]), 0);
    EXPECT_EQ(RoomResultPresentation::targetLabel(roomOf(Json{{"mode", "9"}}, {})), QStringLiteral("拼字赛"));

    struct Record {
        std::optional<QString> status;
        const char* mode;
        const char* text;
    };
    // Status "1" reads "通关" in mode "3" and "完成" in mode "1". A missing status and an unknown one
    // share the same text.
    for (const Record& r : std::vector<Record>{{"1", "3", "通关"}, {"1", "1", "完成"}, {"2", "1", "弃权"},
                                               {"3", "3", "失败"}, {"5", "1", "未知状态"}, {std::nullopt, "1", "未知状态"}}) {
        EXPECT_EQ(RoomResultPresentation::recordStatus(r.status, QString::fromLatin1(r.mode)), QString::fromUtf8(r.text));
    }
}

// Feeds decorations through the entity's parser and reads the resulting style. Wrong values must
// end in a limit or a default, so that one member's decoration cannot spoil the display.
TEST_F(LiveRoomTest, BubbleStylesReadTheDecorationLeniently) {
    const auto styleOf = [](const Json& config, const char* renderMode = "plain") {
        Json decoration{{"itemCode", "bubble-1"}, {"itemName", "星河"}, {"renderMode", renderMode},
                        {"resourceUrl", " https://cdn.example/b.png "}};
        // Null leaves the configuration out altogether. A string goes in as it is, which lets a
        // test send broken text; an object is written out first, as the field carries JSON inside
        // a string.
        if (!config.is_null()) {
            decoration["configJson"] = config.is_string() ? config : Json(config.dump());
        }
        UserEntity u;
        u.userId = 7;
        u.decorationMap = DecorationItemEntity::parseMap(Json{{"danmaku_bubble", decoration}});
        return SpellingDanmakuStyleRegistry::_getStyleFromUser(u);
    };
    struct Colour {
        Json value;
        QRgb expected;
    };
    // Six digits after "#" get full opacity, eight carry their own. The "0x" form and plain
    // numbers are taken as the whole value, so 0x123456 ends up with alpha 0. Unreadable text
    // gives the default.
    for (const Colour& c : std::vector<Colour>{{"#123456", 0xFF123456}, {"#80123456", 0x80123456},
                                               {"0x123456", 0x00123456}, {"4278190335", 0xFF0000FF},
                                               {"blue", 0xB3000000}, {"#", 0xB3000000}, {305419896, 0x12345678}}) {
        EXPECT_EQ(styleOf(Json{{"backgroundColor", c.value}}).backgroundColor, c.expected) << c.value.dump();
    }
    // Numbers may come as text too: "12" is read and then limited to 8, just as 10 is limited to 3
    // and -3 to 0.
    const SpellingDanmakuStyle clamped = styleOf(Json{{"speed", 10}, {"radius", -3}, {"borderWidth", "12"}});
    EXPECT_DOUBLE_EQ(clamped.speed, 3.0);
    EXPECT_DOUBLE_EQ(clamped.radius, 0);
    EXPECT_DOUBLE_EQ(clamped.borderWidth, 8);
    EXPECT_DOUBLE_EQ(styleOf(Json{{"speed", "2"}}).speed, 2.0);

    // Insets from source pixels to display pixels; too tall ones fall back.
    const SpellingDanmakuStyle padded =
        styleOf(Json{{"contentPadding", {{"top", 200}, {"bottom", 100}, {"left", 300}, {"right", 50}}}}, " IMAGE ");
    // The scale is 40/280, or 1/7. The left inset of 300 becomes about 42.9. Top and bottom, 200
    // and 100, are replaced by 36 and 48 before scaling, about 5.1 and 6.9, while left and right
    // stay as given.
    const double k = 40.0 / 280;
    EXPECT_NEAR(padded.contentPadding.top(), 36 * k, 1e-9);
    EXPECT_NEAR(padded.contentPadding.bottom(), 48 * k, 1e-9);
    EXPECT_NEAR(padded.contentPadding.left(), 300 * k, 1e-9);
    EXPECT_NEAR(padded.contentPadding.right(), 50 * k, 1e-9);
    // The mode was given as " IMAGE ", so spaces and letter case must not matter.
    EXPECT_EQ(padded.renderMode, SpellingDanmakuStyle::nineSliceMode);
    EXPECT_EQ(padded.imageUrl, QStringLiteral("https://cdn.example/b.png"));
    EXPECT_TRUE(padded.hasNineSliceBubble());

    // Configuration that is not JSON or not a map gives every default.
    for (const Json& bad : {Json("not json"), Json("[1,2]"), Json()}) {
        const SpellingDanmakuStyle s = styleOf(bad);
        EXPECT_EQ(s.backgroundColor, 0xB3000000u);
        EXPECT_EQ(s.textColor, 0xFFFFFFFFu);
        EXPECT_DOUBLE_EQ(s.speed, 1.0);
        // The name comes from the decoration's own field, not from its configuration, and so
        // survives a configuration that cannot be read.
        EXPECT_EQ(s.name, QStringLiteral("星河"));
    }
}

TEST(LiveRoomPanelPlacement, TheOffsetCountsFromTheChosenCorner) {
    using D = _OffSetDelegate::Direction;
    const QSizeF area(800, 600);
    const QSizeF panel(50, 50);
    struct Case {
        D corner;
        QPointF at;
    };
    // From the right and bottom edges both the offset and the panel's size are taken off: 800 - 50
    // - 10 = 740 and 600 - 50 - 20 = 530.
    for (const Case& c : std::vector<Case>{{D::topLeft, {10, 20}}, {D::topRight, {740, 20}},
                                           {D::bottomLeft, {10, 530}}, {D::bottomRight, {740, 530}}}) {
        EXPECT_EQ(_OffSetDelegate(QPointF(10, 20), c.corner).childPosition(area, panel), c.at) << int(c.corner);
    }
    const _OffSetDelegate before(QPointF(10, 20));
    // An equal offset must not cause a new layout, while a change of a single pixel must.
    EXPECT_FALSE(_OffSetDelegate(QPointF(10, 20)).shouldRelayout(before));
    EXPECT_TRUE(_OffSetDelegate(QPointF(11, 20)).shouldRelayout(before));
}
