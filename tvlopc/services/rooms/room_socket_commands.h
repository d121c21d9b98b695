#pragma once
// The writing rooms' commands on the realtime socket: the frames the server pushes, decoded and
// handed on as signals, and the room chat sent back. A bad frame is logged and dropped, nothing
// escapes into the socket's dispatch.
#include "entity/room/room_records.h"
#include "event/event_bus.h"
#include "extension/json_util.h"

#include <QObject>
#include <QString>
#include <exception>

class RoomSocketCommands : public QObject {
    Q_OBJECT
public:
    static constexpr int commandSendChat = 1006;
    static constexpr int commandChat = 1007;
    static constexpr int commandWordCountDelta = 1008;
    static constexpr int commandWordCountDeltaReply = 1009;
    static constexpr int commandWordCountReport = 1010;
    static constexpr int commandWordCountReportReply = 1011;
    static constexpr int commandRoomUpdate = 2000;
    static constexpr int commandUrge = 2001;
    static constexpr int commandStart = 2002;
    static constexpr int commandExit = 2003;
    static constexpr int commandOwnerChanged = 2004;
    static constexpr int commandRoomListChanged = 2006;

    // Subscribes to the socket's frames and drops; the subscriptions live with this object.
    void subscribe();
    // Hands a chat line to the socket; false when it was not handed over (not signed in on the
    // socket, which is then asked to connect, or the link dropped at the last moment).
    bool sendChat(qint64 roomId, const QString& content);

    // The failure of a frame's handling, logged as the dispatch logs it.
    static void logFailure(int command, const std::exception& e);

Q_SIGNALS:
    void loggedIn();
    void disconnected();
    void chatReceived(const RoomMessageEntity& message);
    void wordCountDeltaReplied(const Json& fields);
    void wordCountReportReplied(const Json& fields);
    void roomUpdated(const Json& fields);
    void urged();
    void started(const Json& fields);
    void exited(const QString& reason);
    void ownerChanged();
    void roomListChanged();

private:
    void _dispatch(int command, const Json& fields);

    EventSubscription _dataSubscription;
    EventSubscription _disconnectSubscription;
};
