#pragma once
// The realtime channel against the WebSocket test peer: a fresh data home with the settings
// store open, a manual clock for every timer, known device facts, the shared HTTP peer as API
// server (the device check goes there), log lines and bus events captured, and the overlay on
// a test window for toasts. Time only moves through the clock; waits are for the peer's I/O.
#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/network_state_util.h"
#include "data/socket/socket.h"
#include "event/events.h"
#include "platform/overlay/overlay_manager.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"
#include "support/shown_toast.h"
#include "support/temp_app_support.h"
#include "support/web_socket_test_peer.h"
#include "utils/hive/hive_util.h"

#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

class SocketTest : public ::testing::Test {
protected:
    static constexpr const char* token = "tok-SECRET-7f3a";

    void SetUp() override {
        http().reset();
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        tvlo::test::runSync(HiveUtil::init());
        Account::instance().resetForTesting();
        DeviceUtil::instance().resetForTesting();
        DeviceUtil::instance().deviceUuid = QStringLiteral("ZGV2aWNlLWlk");
        peer().reset();
        socket().resetForTesting();
        socket().setEndpointForTesting(peer().url());
        savedOverlay = OverlayManager::instance().defaults();
        OverlayDefaults quick = savedOverlay;
        quick.toastAnimationMs = 0;
        OverlayManager::instance().setDefaults(quick);
        host.resize(800, 600);
        OverlayManager::instance().attach(&host);
        received = eventBus().on<WebSocketReceivedDataEvent>(
            [this](const WebSocketReceivedDataEvent& e) { events.emplace_back(e.command, e.data); });
        dropped =
            eventBus().on<WebSocketDisconnectedEvent>([this](const WebSocketDisconnectedEvent&) { ++drops; });
    }
    void TearDown() override {
        socket().resetForTesting();
        socket().setEndpointForTesting(std::nullopt);
        for (const QString& line : logs.all()) {
            EXPECT_FALSE(line.contains(QLatin1String(token))) << line.toStdString();
        }
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        OverlayManager::instance().setDefaults(savedOverlay);
        peer().reset();
        Account::instance().resetForTesting();
        DeviceUtil::instance().resetForTesting();
        HiveUtil::closeForTesting();
        http().reset();
    }

    static Socket& socket() { return Socket::instance(); }
    static WebSocketTestPeer& peer() { return WebSocketTestPeer::shared(); }
    static HttpTestPeer& http() { return HttpTestPeer::shared(); }

    static void signIn() {
        UserEntity user;
        user.userId = 42;
        Account::instance().setSignedIn(user, QString::fromLatin1(token));
    }
    // Processes events until the condition holds (the peer's I/O takes real time).
    template <typename Pred> static bool settle(Pred pred) { return tvlo::test::waitUntil(pred, 5000); }
    // Lets in-flight messages and queued bus deliveries arrive: on an open channel a ping's
    // pong comes after every frame either side sent before it; then the peer's thread and this
    // thread's queue are run through. Without a channel, whatever a test's clock step started
    // shows at once in the socket's own state.
    static void drain() {
        auto answered = std::make_shared<bool>(false);
        if (socket().pingForTesting([answered] { *answered = true; })) {
            EXPECT_TRUE(tvlo::test::waitUntil([answered] { return *answered; }, 20'000)) << "no pong";
        }
        peer().settled();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // Signs in, connects and waits for the server's sign-in reply.
    void connectSignedIn() {
        signIn();
        socket().connectSocket();
        ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
    }
    int eventsOf(int command) const {
        int n = 0;
        for (const auto& [c, d] : events) {
            n += c == command ? 1 : 0;
        }
        return n;
    }
    QString toastText() const { return tvlo::test::shownToastText(); }

    TempAppSupport appSupport;
    ManualClock clock;
    LogCatcher logs;
    QWidget host;
    OverlayDefaults savedOverlay;
    std::vector<std::pair<int, Json>> events;
    int drops = 0;
    EventSubscription received;
    EventSubscription dropped;
};
