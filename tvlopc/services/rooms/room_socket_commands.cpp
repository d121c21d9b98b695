/*
 * Translates socket events into Qt signals and sends chat lines the other way. After subscribe,
 * each received frame goes through _dispatch, which picks a signal by command number and passes
 * either the raw fields or a decoded value on to the listeners. The class keeps no room data of
 * its own, just its subscriptions.
 */
#include "services/rooms/room_socket_commands.h"

#include "data/socket/packet.h"
#include "data/socket/socket.h"
#include "event/events.h"
#include "services/rooms/room_json_number.h"
#include "utils/log_util.h"

namespace {

RoomMessageEntity chatFromFields(const Json& fields) {
    Json message = Json::object();
    // Members that are absent stay absent in the copy instead of becoming null, and the frame's
    // other members are left behind.
    for (const char* key : {"content", "fromUser", "type", "time"}) {
        const auto it = fields.find(key);
        if (it != fields.end()) {
            message[key] = *it;
        }
    }
    return RoomMessageEntity::fromJson(message);
}

} // namespace

void RoomSocketCommands::subscribe() {
    _dataSubscription = eventBus().on<WebSocketReceivedDataEvent>(
        [this](const WebSocketReceivedDataEvent& e) { _dispatch(e.command, e.data); });
    _disconnectSubscription = eventBus().on<WebSocketDisconnectedEvent>(
        [this](const WebSocketDisconnectedEvent&) { Q_EMIT disconnected(); });
}

void RoomSocketCommands::logFailure(int command, const std::exception& e) {
    LogUtil::e(QStringLiteral("处理拼字房消息失败: command=") + QString::number(command) +
               QStringLiteral(", ") + QString::fromUtf8(e.what()));
}

void RoomSocketCommands::_dispatch(int command, const Json& fields) {
    try {
        switch (command) {
        case Socket::commandLoginReply:
            // A refused login, or a success member that is not a JSON boolean, emits nothing.
            if (RoomJsonNumber::isTrue(fields, "success")) {
                Q_EMIT loggedIn();
            }
            break;
        case commandChat:
            Q_EMIT chatReceived(chatFromFields(fields));
            break;
        case commandWordCountDeltaReply:
            Q_EMIT wordCountDeltaReplied(fields);
            break;
        case commandWordCountReportReply:
            Q_EMIT wordCountReportReplied(fields);
            break;
        case commandRoomUpdate:
            Q_EMIT roomUpdated(fields);
            break;
        case commandUrge:
            Q_EMIT urged();
            break;
        case commandStart:
            Q_EMIT started(fields);
            break;
        case commandExit:
            // The default text stands in only for a missing, null or container reason; an empty
            // string is passed on as it is.
            Q_EMIT exited(RoomJsonNumber::textOf(fields, "reason").value_or(QStringLiteral("退出房间")));
            break;
        case commandOwnerChanged:
            Q_EMIT ownerChanged();
            break;
        case commandRoomListChanged:
            Q_EMIT roomListChanged();
            break;
        // Commands without a case, such as commandWordCountDelta, are ignored without a log entry.
        default:
            break;
        }
    } catch (const std::exception& e) {
        logFailure(command, e);
    }
}

bool RoomSocketCommands::sendChat(qint64 roomId, const QString& content) {
    Socket& socket = Socket::instance();
    // An open link is not enough, the login must have gone through as well. The line is not queued
    // here, so after false the caller still holds the text and has to send it again.
    if (socket.state() != ConnectionState::connected || !socket.loggedIn()) {
        socket.connectSocket();
        return false;
    }
    const Json body{{"roomId", roomId}, {"content", content.toStdString()}};
    return socket.sendPacket(Packet::createPacket(body, commandSendChat));
}
