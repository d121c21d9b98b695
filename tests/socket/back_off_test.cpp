// Failed handshakes: the growing quick delays, the one toast and the slow mode, and what
// resets the back-off.
#include "socket_fixture.h"

namespace {

const QString kAttemptFailedLine = QStringLiteral("websocket.连接失败，准备重试");

} // namespace

class BackOffTest : public SocketTest {
protected:
    // Runs the next scheduled attempt after exactly `seconds` and waits for its failure.
    void expectAttemptAfter(int seconds) {
        const int handshakes = peer().handshakeCount();
        const int failures = logs.count(kAttemptFailedLine);
        clock.advance(seconds * 1000LL - 1);
        // Still waiting: an attempt would have taken the timer and left this state at once.
        ASSERT_TRUE(socket().isRetryScheduled()) << "too early, after " << seconds << " s";
        ASSERT_EQ(socket().state(), ConnectionState::disconnected);
        drain();
        ASSERT_EQ(peer().handshakeCount(), handshakes) << "too early, after " << seconds << " s";
        clock.advance(1);
        ASSERT_TRUE(settle([&] { return logs.count(kAttemptFailedLine) == failures + 1; }))
            << seconds << " s";
        EXPECT_EQ(peer().handshakeCount(), handshakes + 1);
        EXPECT_TRUE(socket().isRetryScheduled());
    }
    void refuseAndConnect() {
        peer().setHandshake(WebSocketTestPeer::Handshake::refuse);
        signIn();
        socket().connectSocket();
        ASSERT_TRUE(settle([this] { return logs.count(kAttemptFailedLine) == 1; }));
    }
};

TEST_F(BackOffTest, RefusedHandshakesBackOffThenSlowDownWithOneToast) {
    refuseAndConnect();
    EXPECT_EQ(socket().state(), ConnectionState::disconnected);
    for (int seconds : {5, 10, 20, 40, 60, 60, 60, 60, 60}) {
        expectAttemptAfter(seconds);
        EXPECT_EQ(toastText(), QString());
    }
    // The eleventh failure in a row: one toast, then an attempt every five minutes.
    expectAttemptAfter(60);
    EXPECT_EQ(toastText(), "ws连接失败");
    EXPECT_EQ(logs.count("websocket.达到快速重连次数上限，转为每300秒低频重试"), 1);
    expectAttemptAfter(300);
    EXPECT_TRUE(logs.contains("websocket.开始低频重新连接"));
    EXPECT_EQ(toastText(), QString());
    EXPECT_EQ(OverlayManager::instance().queuedToasts(), 0);
    expectAttemptAfter(300);
    EXPECT_EQ(logs.count("websocket.达到快速重连次数上限"), 1);
    drain();
    EXPECT_EQ(drops, 0);

    // An immediate connect cancels the slow retry and starts over.
    const int handshakes = peer().handshakeCount();
    socket().connectSocket(true);
    ASSERT_TRUE(settle([&] { return peer().handshakeCount() == handshakes + 1; }));
    ASSERT_TRUE(settle([] { return socket().isRetryScheduled(); }));
    expectAttemptAfter(5);
    expectAttemptAfter(10);
}

TEST_F(BackOffTest, APlainConnectKeepsTheScheduledRetry) {
    refuseAndConnect();
    socket().connectSocket();
    EXPECT_TRUE(logs.contains("websocket.已安排重试，无需重复连接"));
    drain();
    EXPECT_EQ(peer().handshakeCount(), 1);
    expectAttemptAfter(5);
}

TEST_F(BackOffTest, ASuccessfulSignInResetsTheBackOff) {
    refuseAndConnect();
    expectAttemptAfter(5);
    expectAttemptAfter(10);
    EXPECT_EQ(socket().retryCount(), 2);
    peer().setHandshake(WebSocketTestPeer::Handshake::accept);
    clock.advance(20'000);
    ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
    EXPECT_EQ(socket().retryCount(), 0);
    EXPECT_EQ(socket().retryDelaySeconds(), 5);

    // The next loss starts again at five seconds.
    peer().setHandshake(WebSocketTestPeer::Handshake::refuse);
    peer().perform(0, {PeerAction::abortConnection()});
    ASSERT_TRUE(settle([] { return socket().isRetryScheduled(); }));
    expectAttemptAfter(5);
    expectAttemptAfter(10);
}

TEST_F(BackOffTest, SigningOutStopsTheRetries) {
    refuseAndConnect();
    tvlo::test::runSync(Account::instance().clear());
    clock.advance(600'000);
    drain();
    EXPECT_EQ(peer().handshakeCount(), 1);
    EXPECT_EQ(socket().state(), ConnectionState::disconnected);
}
