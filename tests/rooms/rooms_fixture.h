#pragma once
// The writing-room controller against real peers on 127.0.0.1: the realtime socket's
// WebSocket peer and an HTTP peer that plays the room server (active room, room info,
// messages, report sessions), a fresh settings store, a manual clock for every timer,
// captured log lines, bus events, toasts and alerts.
#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/network_state_util.h"
#include "data/socket/socket.h"
#include "event/events.h"
#include "platform/overlay/overlay_manager.h"
#include "services/rooms/spelling_logic.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"
#include "support/shown_toast.h"
#include "support/temp_app_support.h"
#include "support/web_socket_test_peer.h"
#include "utils/alert_util.h"
#include "utils/hive/hive_util.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QWidget>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace rooms_test {

constexpr qint64 kUser = 42;
constexpr qint64 kRoom = 12;
inline const QString kDevice = QStringLiteral("device-here");

struct Member {
    qint64 userId = kUser;
    QString status = QStringLiteral("3");
    qint64 wordCount = 0;
    QString deviceUuid = kDevice;
};

// A room response: {room, roomUserList, ...}.
inline Json roomReply(qint64 id = kRoom, const QString& status = QStringLiteral("2"), Member me = {},
                      const QString& mode = QStringLiteral("1")) {
    Json member{{"userId", me.userId},
                {"userNick", "我"},
                {"deviceName", "书房电脑"},
                {"deviceUuid", JsonUtil::s(me.deviceUuid)},
                {"wordCount", me.wordCount},
                {"status", JsonUtil::s(me.status)},
                {"joinIndex", 1}};
    return Json{{"room", {{"id", id}, {"name", "晨写"}, {"mode", JsonUtil::s(mode)}, {"status", JsonUtil::s(status)}}},
                {"roomUserList", Json::array({member})},
                {"settlementRuleVersion", 2}};
}

inline Json envelope(const Json& data, int status = 200) {
    return Json{{"status", status}, {"message", status == 200 ? "ok" : "服务器开小差了"}, {"data", data}};
}

} // namespace rooms_test

class RoomsTest : public ::testing::Test {
protected:
    void SetUp() override {
        http().reset();
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        tvlo::test::runSync(HiveUtil::init());
        Account::instance().resetForTesting();
        DeviceUtil::instance().resetForTesting();
        DeviceUtil::instance().deviceUuid = rooms_test::kDevice;
        peer().reset();
        socket().resetForTesting();
        socket().setEndpointForTesting(peer().url());
        savedOverlay = OverlayManager::instance().defaults();
        OverlayDefaults quick = savedOverlay;
        quick.toastAnimationMs = 0;
        OverlayManager::instance().setDefaults(quick);
        host.resize(800, 600);
        OverlayManager::instance().attach(&host);
        AlertUtil::setPresenter([this](const AlertRequest& r) { alerts.push_back(r); });
        SpellingLogic::viewHooks() = {};
        SpellingLogic::viewHooks().showRankDialog = [this](qint64 id) { rankDialogs.push_back(id); };
        roomEvents = eventBus().on<RoomEvent>([this](const RoomEvent& e) { events.push_back(e.type); });
        received = eventBus().on<RoomMessageReceivedEvent>([this](const RoomMessageReceivedEvent&) { ++messageEvents; });
        listUpdates = eventBus().on<RoomListNeedUpdateEvent>([this](const RoomListNeedUpdateEvent&) { ++listEvents; });
        http().setHandler([this](const RecordedRequest& r) { return serve(r); });
        logic = std::make_unique<SpellingLogic>();
        logic->onInit();
    }
    void TearDown() override {
        logic.reset();
        socket().resetForTesting();
        socket().setEndpointForTesting(std::nullopt);
        AlertUtil::setPresenter(nullptr);
        SpellingLogic::viewHooks() = {};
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

    // ---- the room server ----
    // What GET /app/room/activeRoom/v2 and POST /app/room/info answer with (a room response);
    // null: the user has no active room.
    void setServerRoom(const Json& room) {
        QMutexLocker lock(&serverMutex);
        serverRoom = room;
    }
    // The next answers of one path, in order; when none is left the default answer is used.
    void queueReply(const QByteArray& path, PeerResponse response) {
        QMutexLocker lock(&serverMutex);
        queued[path].push_back(std::move(response));
    }
    PeerResponse serve(const RecordedRequest& r) {
        QMutexLocker lock(&serverMutex);
        auto& q = queued[r.path];
        if (!q.empty()) {
            PeerResponse next = q.front();
            q.erase(q.begin());
            return next;
        }
        if (r.path == "/app/room/activeRoom/v2") {
            if (serverRoom.is_null()) {
                return PeerResponse::json(rooms_test::envelope(Json{{"hasActiveRoom", false}}));
            }
            return PeerResponse::json(rooms_test::envelope(Json{{"hasActiveRoom", true}, {"activeRoom", serverRoom}}));
        }
        if (r.path == "/app/room/info") {
            return PeerResponse::json(rooms_test::envelope(serverRoom));
        }
        if (r.path == "/app/room/messages") {
            return PeerResponse::json(rooms_test::envelope(Json::array()));
        }
        return PeerResponse::json(rooms_test::envelope(nullptr, 500));
    }
    QList<RecordedRequest> requestsTo(const QByteArray& path) const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : http().requests()) {
            if (r.path == path) {
                out.append(r);
            }
        }
        return out;
    }

    // ---- socket ----
    static void signIn() {
        UserEntity user;
        user.userId = rooms_test::kUser;
        Account::instance().setSignedIn(user, QStringLiteral("tok-rooms"));
    }
    // Signs in and connects with the given word-count protocol version in the login reply;
    // returns once the login's active-room sync has ended.
    void connectWithVersion(int version) {
        peer().setHandler(WebSocketTestPeer::standardHandler(Json{{"wordCountProtocolVersion", version}}));
        signIn();
        socket().connectSocket();
        ASSERT_TRUE(settle([] { return socket().loggedIn(); }));
        drain();
        tvlo::test::runSync(logic->getNotOverRoom());
        drain();
    }
    // The server has the room running with the user writing on this device; the login's sync
    // joins it.
    void startRace(int version, const Json& room = rooms_test::roomReply()) {
        setServerRoom(room);
        connectWithVersion(version);
        ASSERT_TRUE(logic->isInRoom());
        events.clear();
    }
    template <typename Pred> static bool settle(Pred pred) { return tvlo::test::waitUntil(pred, 5000); }
    // Lets frames either side sent arrive and their bus deliveries run.
    static void drain() {
        auto answered = std::make_shared<bool>(false);
        if (socket().pingForTesting([answered] { *answered = true; })) {
            EXPECT_TRUE(tvlo::test::waitUntil([answered] { return *answered; }, 20'000)) << "no pong";
        }
        peer().settled();
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // The server pushes a frame; returns once the controller has seen it.
    void push(int command, const Json& fields = Json::object()) {
        peer().perform(0, {PeerAction::frame(command, fields)});
        drain();
    }
    static QList<Json> bodiesOf(int command) {
        QList<Json> out;
        for (const ReceivedFrame& f : peer().framesOf(command)) {
            Json body = f.body();
            body.erase("version");
            body.erase("command");
            out.append(body);
        }
        return out;
    }

    // ---- the joined room ----
    void joinRoom(const Json& reply = rooms_test::roomReply()) { logic->updateRoomInfo(RoomEntity::fromResponseData(reply)); }
    int eventCount(RoomEventType type) const {
        int n = 0;
        for (RoomEventType t : events) {
            n += t == type ? 1 : 0;
        }
        return n;
    }
    QStringList lines() const {
        QStringList out;
        for (const RoomMessageEntity& m : logic->roomMessages()) {
            out << m.content.value_or(QString());
        }
        return out;
    }
    // What the settings store holds once every outbox write asked for has ended.
    QString storedOutbox() {
        tvlo::test::runSync(logic->wordCountOutboxRepository().flush());
        return HiveUtil().getString(RoomWordCountOutboxRepository::keyFor(rooms_test::kUser));
    }
    QString settingsFile() const { return appSupport.appSupportPath() + QStringLiteral("/hive/settings.hive"); }
    QString toastText() const { return tvlo::test::shownToastText(); }

    TempAppSupport appSupport;
    ManualClock clock;
    LogCatcher logs;
    QWidget host;
    OverlayDefaults savedOverlay;
    std::unique_ptr<SpellingLogic> logic;
    std::vector<AlertRequest> alerts;
    std::vector<qint64> rankDialogs;
    std::vector<RoomEventType> events;
    int messageEvents = 0;
    int listEvents = 0;
    EventSubscription roomEvents;
    EventSubscription received;
    EventSubscription listUpdates;
    QMutex serverMutex;
    Json serverRoom;
    std::map<QByteArray, std::vector<PeerResponse>> queued;
};
