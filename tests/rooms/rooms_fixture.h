#pragma once
// The writing-room controller against real peers on 127.0.0.1, on the realtime socket's own
// fixture (WebSocket peer, fresh settings store, manual clock, captured logs and toasts): the
// HTTP peer plays the room server (active room, room info, messages, report sessions), and
// room events and alerts are captured.
#include "services/rooms/spelling_logic.h"
#include "socket/socket_fixture.h"
#include "utils/alert_util.h"

#include <QFile>
#include <QMutex>
#include <map>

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
    return Json{
        {"room",
         {{"id", id}, {"name", "晨写"}, {"mode", JsonUtil::s(mode)}, {"status", JsonUtil::s(status)}}},
        {"roomUserList", Json::array({member})},
        {"settlementRuleVersion", 2}};
}

inline Json envelope(const Json& data, int status = 200) {
    return Json{{"status", status}, {"message", status == 200 ? "ok" : "服务器开小差了"}, {"data", data}};
}

// The bodies of the frames of one command the realtime peer received, without the envelope.
inline QList<Json> frameBodies(int command) {
    QList<Json> out;
    for (const ReceivedFrame& f : WebSocketTestPeer::shared().framesOf(command)) {
        Json body = f.body();
        body.erase("version");
        body.erase("command");
        out.append(body);
    }
    return out;
}

} // namespace rooms_test

class RoomsTest : public SocketTest {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        DeviceUtil::instance().deviceUuid = rooms_test::kDevice;
        AlertUtil::setPresenter([this](const AlertRequest& r) { alerts.push_back(r); });
        SpellingLogic::viewHooks() = {};
        SpellingLogic::viewHooks().showRankDialog = [this](qint64 id) { rankDialogs.push_back(id); };
        roomEventSubscription =
            eventBus().on<RoomEvent>([this](const RoomEvent& e) { roomEvents.push_back(e.type); });
        messageSubscription = eventBus().on<RoomMessageReceivedEvent>(
            [this](const RoomMessageReceivedEvent&) { ++messageEvents; });
        listSubscription =
            eventBus().on<RoomListNeedUpdateEvent>([this](const RoomListNeedUpdateEvent&) { ++listEvents; });
        http().setHandler([this](const RecordedRequest& r) { return serve(r); });
        logic = std::make_unique<SpellingLogic>();
        logic->onInit();
    }
    void TearDown() override {
        logic.reset();
        AlertUtil::setPresenter(nullptr);
        SpellingLogic::viewHooks() = {};
        SocketTest::TearDown();
    }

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
            return PeerResponse::json(
                rooms_test::envelope(Json{{"hasActiveRoom", true}, {"activeRoom", serverRoom}}));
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
        roomEvents.clear();
    }
    // The socket's drain, then the coroutines and deliveries that its events started.
    static void drain() {
        SocketTest::drain();
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // The server pushes a frame; returns once the controller has seen it.
    void push(int command, const Json& fields = Json::object()) {
        peer().perform(0, {PeerAction::frame(command, fields)});
        drain();
    }
    static QList<Json> bodiesOf(int command) { return rooms_test::frameBodies(command); }

    // ---- the joined room ----
    void joinRoom(const Json& reply = rooms_test::roomReply()) {
        logic->updateRoomInfo(RoomEntity::fromResponseData(reply));
    }
    int eventCount(RoomEventType type) const {
        int n = 0;
        for (RoomEventType t : roomEvents) {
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
    QString settingsFile() const {
        return appSupport.appSupportPath() + QStringLiteral("/hive/settings.hive");
    }
    std::unique_ptr<SpellingLogic> logic;
    std::vector<AlertRequest> alerts;
    std::vector<qint64> rankDialogs;
    std::vector<RoomEventType> roomEvents;
    int messageEvents = 0;
    int listEvents = 0;
    EventSubscription roomEventSubscription;
    EventSubscription messageSubscription;
    EventSubscription listSubscription;
    QMutex serverMutex;
    Json serverRoom;
    std::map<QByteArray, std::vector<PeerResponse>> queued;
};
