// One connection's life against a real WebSocket peer: the sign-in inside the connection, the
// server's replies and commands, the heartbeat and silence, bad frames, and stale events.
#include "socket_fixture.h"

#include "data/socket/code_c.h"
#include "data/socket/packet.h"

namespace {

const QString kLoginTimeoutLine = QStringLiteral("websocket.业务登录响应超时，关闭连接后重试");
const QString kSilenceLine = QStringLiteral("websocket.45秒内未收到服务端数据，主动重连");
// Used as a prefix, so the check doesn't depend on the error text that may follow it.
const QString kParseFailedLine = QStringLiteral("websocket.onData:解析接收数据失败: ");

} // namespace

TEST_F(SocketTest, SignsInInsideTheConnection) {
    connectSignedIn();
    const QList<ReceivedFrame> logins = peer().framesOf(1002);
    ASSERT_EQ(logins.size(), 1);
    EXPECT_TRUE(logins[0].binary);
    // Stops before the length field: magic, the two ones, then 03 ea for command 1002.
    EXPECT_EQ(logins[0].bytes.left(8).toHex(' '), "12 34 56 78 01 01 03 ea");
    EXPECT_EQ(
        JsonUtil::dump(logins[0].body()),
        R"({"version":1,"command":1002,"userId":42,"token":"tok-SECRET-7f3a","deviceUuid":"ZGV2aWNlLWlk"})");
    EXPECT_EQ(socket().state(), ConnectionState::connected);
    // A sign-in reply that announces no word count version leaves the newer protocol off.
    EXPECT_FALSE(socket().supportsWordCountV2());
    EXPECT_TRUE(logs.contains("websocket.登录成功"));

    // The reply reaches the bus after its handling.
    drain();
    // Being signed in is visible before the bus has delivered the reply, so this count needs the
    // drain above it.
    ASSERT_EQ(eventsOf(1003), 1);
    EXPECT_EQ(JsonUtil::dump(events.front().second), R"({"success":true})");

    // Already signed in on the connection: nothing more is sent.
    socket().connectSocket();
    EXPECT_TRUE(logs.contains("websocket.已经连接，无需重复连接"));
    drain();
    EXPECT_EQ(peer().handshakeCount(), 1);
    EXPECT_EQ(peer().framesOf(1002).size(), 1);
}

TEST_F(SocketTest, TheAnnouncedWordCountVersionPicksTheProtocol) {
    // Versions from 2 up select the newer protocol, as a number or as numeric text. "2x" is
    // refused as a whole, not read as 2, and a boolean is no version.
    const std::vector<std::pair<Json, bool>> cases = {
        {Json{{"wordCountProtocolVersion", "2"}}, true},
        {Json{{"wordCountProtocolVersion", 3}}, true},
        {Json{{"wordCountProtocolVersion", 2.7}}, true},
        {Json{{"wordCountProtocolVersion", 1}}, false},
        {Json{{"wordCountProtocolVersion", "2x"}}, false},
        {Json{{"wordCountProtocolVersion", true}}, false},
        {Json::object(), false},
    };
    signIn();
    for (const auto& [fields, v2] : cases) {
        SCOPED_TRACE(JsonUtil::dump(fields));
        // Has to be in place before the connect, because the version travels in the sign-in reply.
        peer().setHandler(WebSocketTestPeer::standardHandler(fields));
        socket().connectSocket();
        ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
        EXPECT_EQ(socket().supportsWordCountV2(), v2);
        // Switches the protocol off for this connection alone: the next case expects true again
        // after a new sign-in.
        socket().disableWordCountV2ForCurrentConnection();
        EXPECT_FALSE(socket().supportsWordCountV2());
        // Without this the next connectSocket would find a live connection and send nothing, and
        // the wait for loggedIn would pass at once on the old sign-in.
        socket().closeSocket();
    }
}

TEST_F(SocketTest, AMissingSignInReplyDropsAndRetriesTheConnection) {
    // The peer completes the handshake but answers no frame, so the connection is up while the
    // sign-in stays open.
    peer().setHandler([](const ReceivedFrame&) { return QList<PeerAction>(); });
    signIn();
    socket().connectSocket();
    ASSERT_TRUE(settle([] { return peer().framesOf(1002).size() == 1; }));
    // One millisecond short of the 15-second limit for the reply. The state is already connected
    // here, since it describes the channel and not the sign-in.
    clock.advance(14'999);
    EXPECT_EQ(socket().state(), ConnectionState::connected);
    EXPECT_FALSE(logs.contains(kLoginTimeoutLine));

    clock.advance(1);
    EXPECT_EQ(logs.count(kLoginTimeoutLine), 1);
    EXPECT_EQ(socket().state(), ConnectionState::disconnected);
    EXPECT_TRUE(socket().isRetryScheduled());
    // The socket's own state changes within the clock step, but the close reaches the peer through
    // real I/O and has to be waited for.
    ASSERT_TRUE(settle([] { return peer().openConnectionCount() == 0; }));
    drain();
    // The drop is announced once, even though the socket closes the channel itself and the
    // channel's end follows later.
    EXPECT_EQ(drops, 1);

    // The retry signs in on a new connection.
    peer().setHandler(WebSocketTestPeer::standardHandler());
    // The first retry delay is five seconds. The answering handler is set before this step, or the
    // retry's sign-in would go unanswered too.
    clock.advance(5'000);
    ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
    EXPECT_EQ(peer().connectionCount(), 2);
    EXPECT_EQ(peer().framesOf(1002).size(), 2);
}

TEST_F(SocketTest, ARefusedSignInOrTheServersCloseEndsWithoutRetry) {
    const std::vector<std::pair<const char*, WebSocketTestPeer::Handler>> cases = {
        {"refused sign-in", WebSocketTestPeer::standardHandler(Json{{"success", false}})},
        {"success as text", WebSocketTestPeer::standardHandler(Json{{"success", "true"}})},
        {"server close",
         [](const ReceivedFrame& f) {
             // Both frames answer the same sign-in: it succeeds first, then the 1005 ends the
             // connection. This separates a close ordered by the server from a refused sign-in.
             return f.command() == 1002 ? QList<PeerAction>{PeerAction::frame(1003, Json{{"success", true}}),
                                                            PeerAction::frame(1005, Json{{"reason", "kick"}})}
                                        : QList<PeerAction>();
         }},
    };
    signIn();
    for (const auto& [name, handler] : cases) {
        SCOPED_TRACE(name);
        // Clears the peer's counters, so the counts of 1 below hold for each case on its own.
        peer().reset();
        peer().setHandler(handler);
        events.clear();
        socket().connectSocket();
        // Zero open connections is also true before the attempt arrives. The connection count of 1
        // makes sure that it came and went.
        ASSERT_TRUE(
            settle([] { return peer().connectionCount() == 1 && peer().openConnectionCount() == 0; }));
        EXPECT_EQ(socket().state(), ConnectionState::disconnected);
        EXPECT_FALSE(socket().loggedIn());
        EXPECT_FALSE(socket().isRetryScheduled());
        // Ten minutes exceeds the longest retry delay, the 300 seconds of the slow mode, so a
        // retry scheduled by mistake would show up as a second handshake.
        clock.advance(600'000);
        drain();
        EXPECT_EQ(peer().handshakeCount(), 1);
        EXPECT_FALSE(events.empty()); // the closing frame itself still reaches the bus
    }
    // The log runs on through all three cases. The two lines come from success false and from the
    // text "true", which does not count as success; the server close follows a sign-in that
    // worked.
    EXPECT_EQ(logs.count("websocket.登录失败"), 2);
}

TEST_F(SocketTest, TheServersDeviceCheckReachesTheApi) {
    connectSignedIn();
    peer().perform(0, {PeerAction::frame(2005, Json{{"deviceUuid", "x"}})});
    // The HTTP request runs on its own connection, so the WebSocket ping in drain does not cover
    // it and it needs this separate wait.
    ASSERT_TRUE(http().waitForRequests(1));
    const RecordedRequest r = http().lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/app/device/check");
    drain();
    EXPECT_EQ(http().requestCount(), 1);
    // The socket acts on the 2005 itself and still passes it on to the bus.
    ASSERT_EQ(eventsOf(2005), 1);
    EXPECT_EQ(socket().state(), ConnectionState::connected);
}

TEST_F(SocketTest, EveryDecodedFrameReachesTheBus) {
    connectSignedIn();
    // The sign-in reply may still be queued for the bus. It has to be delivered before the list is
    // cleared, or it would count as one of the two expected events.
    drain();
    events.clear();
    peer().perform(0,
                   {PeerAction::frame(3001, Json{{"roomId", 9}, {"text", "开写"}}), PeerAction::frame(1001)});
    ASSERT_TRUE(settle([this] { return events.size() == 2; }));
    EXPECT_EQ(events[0].first, 3001);
    EXPECT_EQ(JsonUtil::dump(events[0].second), R"({"roomId":9,"text":"开写"})");
    // A frame without fields is published as well, and after the 3001, in the order the peer sent
    // them.
    EXPECT_EQ(events[1].first, 1001);
    // A heartbeat reply is not logged; other frames are, without their values.
    EXPECT_TRUE(logs.contains("websocket.收到消息 command=3001, fieldCount=2"));
    EXPECT_FALSE(logs.contains("websocket.收到消息 command=1001"));
}

TEST_F(SocketTest, BadFramesAreDroppedAndTheConnectionStays) {
    connectSignedIn();
    drain();
    events.clear();
    // Twelve zero bytes do as a header, because decoding reads the body alone. The cases that use
    // it fail because of what follows it.
    QByteArray head(12, '\0');
    const std::vector<std::pair<const char*, PeerAction>> cases = {
        {"short", PeerAction::raw("\x12\x34")},
        {"malformed UTF-8", PeerAction::raw(head + "{\"version\":1,\"command\":5,\"t\":\"\xff\"}")},
        {"not an object", PeerAction::raw(head + "[1]")},
        {"command as text", PeerAction::raw(head + R"({"version":1,"command":"3001"})")},
    };
    for (const auto& [name, action] : cases) {
        SCOPED_TRACE(name);
        // Empties the log so that the wait below sees this case's line and not the one left by the
        // case before.
        logs.take();
        peer().perform(0, {action});
        ASSERT_TRUE(settle([this] { return logs.contains(kParseFailedLine); }));
    }
    logs.take();
    // The content is readable JSON, but the message is text and not binary. It is turned away by
    // its type, with a log line of its own, before any parsing.
    peer().perform(0, {PeerAction::textMessage(QStringLiteral("{\"command\":1001}"))});
    ASSERT_TRUE(settle([this] { return logs.contains("websocket.onData:数据类型异常, type=String"); }));
    drain();
    // The drain has delivered what was queued, so an empty list means that none of the five
    // messages reached the bus.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(socket().state(), ConnectionState::connected);
    EXPECT_TRUE(socket().loggedIn());
    EXPECT_EQ(drops, 0);
}

TEST_F(SocketTest, AFrameNestedPastTheLimitIsDroppedAndTheNextIsHandled) {
    connectSignedIn();
    drain();
    events.clear();
    logs.take();
    // 100,000 levels in 200 KB: walking or copying such a value recursively ends the program.
    const QByteArray deep = QByteArray(12, '\0') + R"({"version":1,"command":3001,"t":)" +
                            QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}";
    // Frames on one connection keep their order, so once the 3002 has arrived the deep frame has
    // been dealt with and its log line can be checked without another wait.
    peer().perform(0, {PeerAction::raw(deep), PeerAction::frame(3002, Json{{"n", 1}})});
    ASSERT_TRUE(settle([this] { return events.size() == 1; }));
    EXPECT_EQ(events[0].first, 3002);
    // At 200 KB the frame is under the size bound, so it is the parser that rejects it and not the
    // size check.
    EXPECT_TRUE(logs.contains(kParseFailedLine));
    EXPECT_EQ(socket().state(), ConnectionState::connected);
    EXPECT_TRUE(socket().loggedIn());
    EXPECT_EQ(drops, 0);
}

TEST_F(SocketTest, AFrameOverTheSizeBoundIsDroppedWithALogLineAndTheConnectionStays) {
    connectSignedIn();
    drain();
    events.clear();
    logs.take();
    // A room update of 2 MB, and one just within the bound.
    const auto frame = [](qsizetype size) {
        // Makes a frame of exactly `size` bytes, header included. The start takes 45 bytes and the
        // closing quote and brace 2, so a size of 100 gets 53 filler bytes.
        QByteArray f = QByteArray(12, '\0') + R"({"version":1,"command":3001,"t":")";
        f += QByteArray(size - f.size() - 2, 'a');
        return f + "\"}";
    };
    // The second frame has exactly maxFrameBytes, which is still accepted: the bound is inclusive
    // and counts the header.
    peer().perform(0, {PeerAction::raw(frame(2 * Socket::maxFrameBytes)), PeerAction::raw(frame(Socket::maxFrameBytes))});
    ASSERT_TRUE(settle([this] { return events.size() == 1; }));
    EXPECT_EQ(events[0].first, 3001);
    EXPECT_TRUE(logs.contains(QStringLiteral("websocket.onData:数据帧过大，已丢弃 bytes=%1, limit=%2")
                                  .arg(2 * Socket::maxFrameBytes)
                                  .arg(Socket::maxFrameBytes)));
    // The size is checked before decoding, so the large frame never reaches the parser.
    EXPECT_FALSE(logs.contains(kParseFailedLine));
    EXPECT_EQ(socket().state(), ConnectionState::connected);
    EXPECT_TRUE(socket().loggedIn());
    EXPECT_EQ(drops, 0);
}

TEST_F(SocketTest, HeartbeatsKeepAnAnsweredConnection) {
    connectSignedIn();
    // Five ticks make 75 seconds, well past the 45 seconds of silence that would end the
    // connection if the replies did not count.
    for (int tick = 1; tick <= 5; ++tick) {
        clock.advance(15'000);
        ASSERT_TRUE(settle([tick] { return peer().framesOf(1000).size() == tick; }));
        // The reply must be received before the clock moves on. Otherwise manual time could run
        // past the silence limit while the answers are still under way.
        drain(); // the 1001 comes back
    }
    EXPECT_EQ(peer().framesOf(1000).front().bytes, CodeC::encode(Packet::createPacket(Json::object(), 1000)));
    EXPECT_EQ(socket().state(), ConnectionState::connected);
    EXPECT_EQ(peer().handshakeCount(), 1);
    EXPECT_FALSE(logs.contains(kSilenceLine));
    EXPECT_FALSE(logs.contains("websocket.发送消息 command=1000"));
}

TEST_F(SocketTest, FortyFiveSilentSecondsAreCaughtAtTheNextTick) {
    // Answers the sign-in but no heartbeat, so the reply to the sign-in is the last data the
    // client receives.
    peer().setHandler([](const ReceivedFrame& f) {
        return f.command() == 1002 ? QList<PeerAction>{PeerAction::frame(1003, Json{{"success", true}})}
                                   : QList<PeerAction>();
    });
    connectSignedIn();
    // One step runs the ticks at 15 and 30 seconds, which gives two heartbeats. Thirty silent
    // seconds are still within the limit.
    clock.advance(30'000);
    ASSERT_TRUE(settle([] { return peer().framesOf(1000).size() == 2; }));
    EXPECT_EQ(socket().state(), ConnectionState::connected);

    // The third tick falls exactly on 45 seconds. It checks for silence before it sends, so the
    // heartbeat count stays at 2.
    clock.advance(15'000);
    EXPECT_EQ(logs.count(kSilenceLine), 1);
    EXPECT_EQ(peer().framesOf(1000).size(), 2); // no heartbeat on the dropped connection
    EXPECT_EQ(socket().state(), ConnectionState::disconnected);
    EXPECT_TRUE(socket().isRetryScheduled());
    clock.advance(5'000);
    ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
    EXPECT_EQ(peer().connectionCount(), 2);
    drain();
    EXPECT_EQ(drops, 1);
}

TEST_F(SocketTest, ResumeKeepsAHealthyConnectionAndReplacesASilentOne) {
    connectSignedIn();
    // Data has just arrived, so resuming leaves the connection alone.
    socket().reconnectWhenAppResumed();
    drain();
    EXPECT_EQ(peer().handshakeCount(), 1);
    EXPECT_EQ(socket().state(), ConnectionState::connected);

    // Silent for 46 s without a tick having seen it: the clock jumps (a sleeping machine).
    peer().setHandler([](const ReceivedFrame& f) {
        return f.command() == 1002 ? QList<PeerAction>{PeerAction::frame(1003, Json{{"success", true}})}
                                   : QList<PeerAction>();
    });
    // Sets the time without running the timers due in between, so no heartbeat tick can notice the
    // silence first. 46 seconds is just over the limit, and the resume call has to find it by
    // itself.
    clock.setNowMs(clock.nowMs() + 46'000);
    socket().reconnectWhenAppResumed();
    EXPECT_TRUE(logs.contains("websocket.应用恢复活跃时发现服务端响应已超时，立即重连"));
    EXPECT_EQ(socket().state(), ConnectionState::connecting); // at once, no retry delay
    ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
    // The old connection's end arrives after the new one exists and changes nothing.
    ASSERT_TRUE(settle([] { return peer().openConnectionCount() == 1; }));
    drain();
    EXPECT_EQ(peer().connectionCount(), 2);
    EXPECT_EQ(socket().state(), ConnectionState::connected);
    // One loss for the connection that was replaced. The late end of the old channel must not add
    // a second or disturb the new connection's state.
    EXPECT_EQ(drops, 1);
}

TEST_F(SocketTest, ThePeerEndingTheChannelIsRetried) {
    connectSignedIn();
    // The server ends the channel without a 1005 frame, so this counts as a loss and is retried,
    // unlike a close the server orders.
    peer().perform(0, {PeerAction::closeConnection()});
    ASSERT_TRUE(settle([] { return socket().state() == ConnectionState::disconnected; }));
    EXPECT_TRUE(logs.contains("websocket.onDone:WebSocket通道关闭"));
    EXPECT_TRUE(socket().isRetryScheduled());
    drain();
    EXPECT_EQ(drops, 1);
    clock.advance(5'000);
    ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
    EXPECT_EQ(peer().connectionCount(), 2);
}

TEST_F(SocketTest, SignedOutNothingConnectsOrSends) {
    socket().connectSocket();
    EXPECT_TRUE(logs.contains("websocket.跳过连接，当前是单机模式或登录会话失效"));
    // Without a connection the packet is refused with false and a log line.
    EXPECT_FALSE(socket().sendPacket(Packet::createPacket(Json{{"roomId", 1}}, 2001)));
    EXPECT_TRUE(logs.contains("websocket.发送消息失败，当前未连接"));
    socket().reconnectWhenAppResumed();
    drain();
    EXPECT_EQ(peer().handshakeCount(), 0);
    EXPECT_EQ(socket().state(), ConnectionState::disconnected);
}

TEST_F(SocketTest, SendingOnASignedInConnection) {
    connectSignedIn();
    EXPECT_TRUE(socket().sendPacket(Packet::createPacket(Json{{"roomId", 1}, {"n", "三"}}, 2001)));
    // The true above tells that the packet was accepted for sending; its arrival at the peer takes
    // real I/O.
    ASSERT_TRUE(settle([] { return peer().framesOf(2001).size() == 1; }));
    EXPECT_EQ(JsonUtil::dump(peer().framesOf(2001)[0].body()),
              R"({"version":1,"command":2001,"roomId":1,"n":"三"})");
    EXPECT_TRUE(logs.contains("websocket.发送消息 command=2001, fieldCount=2"));
}

TEST_F(SocketTest, ASecondConnectDuringTheHandshakeOnlyLogs) {
    peer().setHandshake(WebSocketTestPeer::Handshake::stall);
    signIn();
    socket().connectSocket();
    // The request has reached the peer but gets no answer, so the attempt is surely under way when
    // the next two calls come.
    ASSERT_TRUE(settle([] { return peer().handshakeCount() == 1; }));
    socket().connectSocket();
    socket().connectSocket(true);
    // Both calls are turned away, the immediate one too: it replaces a waiting retry but not a
    // running handshake.
    EXPECT_EQ(logs.count("websocket.正在连接，无需重复连接"), 2);
    drain();
    EXPECT_EQ(peer().handshakeCount(), 1);

    // The handshake limit is ten seconds; then the attempt counts as failed.
    clock.advance(10'000);
    EXPECT_TRUE(logs.contains("websocket.连接握手超时，取消本次连接"));
    ASSERT_TRUE(settle([] { return socket().isRetryScheduled(); }));
    EXPECT_EQ(socket().state(), ConnectionState::disconnected);
    EXPECT_EQ(logs.count("websocket.连接失败，准备重试"), 1);
    drain();
    EXPECT_EQ(drops, 0); // no channel was ever established
}

TEST_F(SocketTest, AHandshakeFinishingAfterSignOutIsClosed) {
    peer().setHandshake(WebSocketTestPeer::Handshake::stall);
    signIn();
    socket().connectSocket();
    ASSERT_TRUE(settle([] { return peer().handshakeCount() == 1; }));
    tvlo::test::runSync(Account::instance().clear());
    // Lets the held handshake complete now that the session is gone, which is the race this test
    // is about.
    peer().releaseStalledHandshakes();
    // Either the sign-out closed the attempt or the finished handshake finds the session gone.
    ASSERT_TRUE(settle([this] {
        return logs.contains("websocket.连接完成时会话已失效，关闭过期连接") ||
               logs.contains("websocket.主动关闭");
    }));
    ASSERT_TRUE(settle([] { return peer().openConnectionCount() == 0; }));
    clock.advance(600'000);
    drain();
    EXPECT_EQ(peer().handshakeCount(), 1);
    // The channel may have opened for a moment, but no sign-in was sent on it.
    EXPECT_TRUE(peer().framesOf(1002).isEmpty());
    EXPECT_EQ(socket().state(), ConnectionState::disconnected);
    EXPECT_FALSE(socket().isRetryScheduled());
    EXPECT_EQ(drops, 0);

    // Nothing is left half-connecting: the next sign-in connects.
    // (The sign-out's closeSocket may have aborted the first handshake before it counted.)
    const int before = peer().connectionCount();
    peer().setHandshake(WebSocketTestPeer::Handshake::accept);
    connectSignedIn();
    EXPECT_EQ(peer().connectionCount(), before + 1);
}

TEST_F(SocketTest, CloseSocketEndsAPendingHandshakeQuietly) {
    peer().setHandshake(WebSocketTestPeer::Handshake::stall);
    signIn();
    socket().connectSocket();
    ASSERT_TRUE(settle([] { return peer().handshakeCount() == 1; }));
    socket().closeSocket();
    // Also passes the ten-second handshake limit. If its timer outlived closeSocket, the attempt
    // would count as failed and schedule a retry.
    clock.advance(600'000);
    drain();
    EXPECT_EQ(peer().handshakeCount(), 1);
    EXPECT_FALSE(logs.contains("websocket.连接失败"));
    EXPECT_EQ(socket().state(), ConnectionState::disconnected);
    EXPECT_FALSE(socket().isRetryScheduled());
}
