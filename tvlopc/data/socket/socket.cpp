/*
 * Keeps one WebSocket connection to the server alive for a signed-in user. A connect request
 * starts a numbered attempt; a finished handshake turns its socket into the channel, over which a
 * login packet goes out, and a successful reply starts the heartbeat. Errors, silence and timeouts
 * meet in one teardown that schedules a retry with a growing delay. The connection generation ties
 * this together: it rises with each new attempt and each teardown, and callbacks carry the value
 * they were created with, so those of an older connection can tell that they are stale and return.
 */
#include "data/socket/socket.h"

#include "config/deployment_config.h"
#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/socket/code_c.h"
#include "data/socket/packet.h"
#include "event/events.h"
#include "platform/clock/clock.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QPointer>
#include <QWebSocket>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cxxabi.h>
#include <limits>
#include <typeinfo>

namespace {

// A frame's debug line is built only when it is kept: a race sends and reads one per key.
bool socketLogsDebug() {
    return LogUtil::isEnabled() && LogUtil::minimumLevel() <= LogUtil::levelDebug;
}

QString socketErrorTypeName(const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString out = QString::fromLatin1(status == 0 && name ? name : typeid(e).name());
    // The demangled name is allocated with malloc and belongs to the caller; free accepts the null
    // left by a failure.
    std::free(name);
    return out;
}

// The announced protocol version: an integer as it stands, another number truncated, a text
// parsed as a decimal integer, anything else 0.
int readWordCountProtocolVersion(const Json& fields) {
    const auto it = fields.find("wordCountProtocolVersion");
    if (it == fields.end()) {
        return 0;
    }
    qint64 value = 0;
    if (it->is_number_integer()) {
        // Capped while still unsigned, because a value above the signed 64-bit range would turn
        // negative in the cast.
        value = it->is_number_unsigned() ? static_cast<qint64>(qMin<quint64>(it->get<quint64>(), INT_MAX))
                                         : it->get<qint64>();
    } else if (it->is_number_float()) {
        const double d = it->get<double>();
        // Only NaN differs from itself. It has to be caught here, as converting it to an integer
        // is undefined; 2.9 becomes 2.
        value = d != d ? 0 : static_cast<qint64>(std::clamp<double>(d, INT_MIN, INT_MAX));
    } else if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        const char* begin = text.data();
        const char* end = begin + text.size();
        // from_chars takes a minus sign but no plus, so the plus is stepped over: "+2" gives 2.
        if (begin != end && *begin == '+') {
            ++begin;
        }
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        // The whole text has to be consumed: "2x" and an empty text both give 0.
        if (ec != std::errc() || ptr != end) {
            value = 0;
        }
    }
    return static_cast<int>(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// Keeps a timer for as long as its parent lives.
class SocketTimerHolder : public QObject {
public:
    using QObject::QObject;
    // Destroyed together with the holder, which is a child of the object the timer serves.
    std::unique_ptr<ClockTimer> timer;
};

// Stops a timer and lets it go once control is back in the event loop: the timer may be the
// one whose callback is running.
void dropSocketTimer(std::unique_ptr<ClockTimer>& timer) {
    if (!timer) {
        return;
    }
    timer->cancel();
    // The move empties the caller's pointer at once, so a new timer can be stored there straight
    // away. The queued empty call holds the last reference until the event loop runs it; without
    // an application object the timer is destroyed on return.
    std::shared_ptr<ClockTimer> old(std::move(timer));
    if (QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [old] {}, Qt::QueuedConnection);
    }
}

qint64 socketNow() {
    return Clock::instance().monotonicMs();
}

} // namespace

// One connection attempt: its generation, its socket while the handshake runs, and the
// handshake timer. `settled` makes the first outcome the only one.
struct Socket::Attempt {
    int generation = 0;
    QWebSocket* socket = nullptr;
    std::unique_ptr<ClockTimer> handshakeTimer;
    // Set by the handshake timer before it aborts the socket. A connected signal that still
    // arrives afterwards is then handled as a failure.
    bool timedOut = false;
    bool settled = false;
};

// Admits one login request at a time. The gate opens again on a login reply, a failed send, a new
// channel or a teardown, so a lost reply blocks further requests only until the login timeout
// tears the connection down.
bool SocketLoginRequestGate::tryBegin() {
    if (_inFlight) {
        return false;
    }
    _inFlight = true;
    return true;
}

Socket::Socket() = default;
Socket::~Socket() = default;

Socket& Socket::instance() {
    // Never deleted, so timers and listeners that capture `this` cannot outlive this instance.
    static Socket* socket = new Socket();
    return *socket;
}

bool Socket::_isSignedIn() const {
    return Account::instance().isLogin();
}

// Takes only scheme, host and port from the base address; its path and query are dropped. Exactly
// "http" maps to ws and any other scheme, even an empty one, to wss. An http base on port 8080
// gives ws on 8080 with the path /chat, and a base without a port yields none here either.
QUrl Socket::endpointFor(const QString& apiBaseUrl) {
    const QUrl base(apiBaseUrl);
    QUrl url;
    url.setScheme(base.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setHost(base.host());
    url.setPort(base.port());
    url.setPath(QStringLiteral("/chat"));
    return url;
}

QUrl Socket::_endpoint() const {
    return _endpointOverride ? *_endpointOverride : endpointFor(DeploymentConfig::instance().apiBaseUrl);
}

// A timer that has fired but is still stored does not count as a scheduled retry.
bool Socket::isRetryScheduled() const {
    return _retryTimer && _retryTimer->isActive();
}

bool Socket::supportsWordCountV2() const {
    return _state == ConnectionState::connected && _loggedIn && _wordCountProtocolVersion >= 2;
}

// Acts according to the state: a connected channel without a login gets the login request again, a
// running attempt is left alone, and a disconnected socket starts a new attempt. With
// `immediately` a waiting retry is replaced by an attempt now; without it the retry keeps its
// turn.
void Socket::connectSocket(bool immediately) {
    if (_state == ConnectionState::connected) {
        if (_loggedIn || !_isSignedIn()) {
            LogUtil::d(QStringLiteral("websocket.已经连接，无需重复连接"));
            return;
        }
        if (_loginGate.inFlight()) {
            LogUtil::d(QStringLiteral("websocket.登录请求处理中，无需重复发送"));
            return;
        }
        LogUtil::i(QStringLiteral("websocket.已连接但未登录，重新发送登录请求"));
        if (_channel) {
            // Copied before the send, because a failed send tears the connection down and changes
            // both members. The timeout is armed only after a successful send, for the connection
            // that carried it.
            QWebSocket* channel = _channel;
            const int generation = _connectionGeneration;
            if (_sendLoginRequest()) {
                _startLoginTimeout(channel, generation);
            }
        }
        return;
    }
    if (_state == ConnectionState::connecting || _pendingAttempt) {
        LogUtil::d(QStringLiteral("websocket.正在连接，无需重复连接"));
        return;
    }
    if (!_isSignedIn()) {
        LogUtil::d(QStringLiteral("websocket.跳过连接，当前是单机模式或登录会话失效"));
        return;
    }
    if (isRetryScheduled()) {
        if (!immediately) {
            LogUtil::d(QStringLiteral("websocket.已安排重试，无需重复连接"));
            return;
        }
        dropSocketTimer(_retryTimer);
    }
    // Lifts the block on retries that closeSocket sets. It stands after the guards, so a call that
    // is turned away does not lift it.
    _closedByClient = false;
    // An immediate connect also starts the retry sequence afresh, with the shortest delay and the
    // full number of quick attempts.
    if (immediately) {
        _retryCount = 0;
        _retryDelaySeconds = firstRetryDelaySeconds;
    }
    _state = ConnectionState::connecting;
    dropSocketTimer(_retryTimer);
    _connectSocket();
}

// Both callers have already set the state to connecting. The sign-in check therefore has to set it
// back, or later calls to connectSocket would be refused as already under way.
void Socket::_connectSocket() {
    if (!_isSignedIn()) {
        LogUtil::d(QStringLiteral("websocket.跳过连接，用户登录会话失效"));
        _state = ConnectionState::disconnected;
        return;
    }
    if (_pendingAttempt) {
        LogUtil::d(QStringLiteral("websocket.已有连接请求进行中"));
        return;
    }
    // The new number makes callbacks of earlier connections stale and also marks this attempt as
    // the pending one.
    const int a = ++_connectionGeneration;
    _pendingAttempt = a;
    LogUtil::i(QStringLiteral("websocket.开始连接"));

    auto* socket = new QWebSocket();
    _pendingClient = socket;
    auto attempt = std::make_shared<Attempt>();
    attempt->generation = a;
    attempt->socket = socket;
    // The attempt owns the timer, so a strong reference in the timer's callback would form a cycle
    // that keeps both alive.
    std::weak_ptr<Attempt> weak = attempt;
    // QWebSocket has no handshake limit of its own.
    attempt->handshakeTimer = Clock::instance().singleShot(handshakeTimeoutSeconds * 1000, [this, weak] {
        const auto at = weak.lock();
        // Acts only on the attempt that is still pending. Once an attempt is finished or replaced,
        // the pending number is empty or a different one.
        if (!at || _pendingAttempt != at->generation) {
            return;
        }
        at->timedOut = true;
        LogUtil::w(QStringLiteral("websocket.连接握手超时，取消本次连接"));
        at->socket->abort();
    });
    // The listeners hold the attempt; they go with the socket.
    QObject::connect(socket, &QWebSocket::connected, socket, [this, attempt] { _onHandshakeDone(attempt); });
    // One failure can raise both error and disconnected. Whichever arrives first settles the
    // attempt, and the other finds it settled and returns.
    QObject::connect(
        socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket, [this, attempt] {
            _onHandshakeFailed(attempt, QStringLiteral("WebSocketException"), attempt->socket->errorString());
        });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this, attempt] {
        _onHandshakeFailed(attempt, QStringLiteral("WebSocketException"), attempt->socket->errorString());
    });
    // The upgrade request carries no credentials: the sign-in happens inside the connection.
    socket->open(QNetworkRequest(_endpoint()));
}

// Turns a completed handshake into the current channel, unless the attempt timed out, was
// replaced, or the user closed the connection or signed out in the meantime.
void Socket::_onHandshakeDone(const std::shared_ptr<Attempt>& attempt) {
    if (attempt->settled) {
        return;
    }
    dropSocketTimer(attempt->handshakeTimer);
    if (attempt->timedOut) {
        _onHandshakeFailed(attempt, QStringLiteral("TimeoutException"),
                           QStringLiteral("WebSocket连接握手超时"));
        return;
    }
    // From here on the attempt's own listeners do nothing, although they stay connected to the
    // socket. Later errors belong to the channel's listeners.
    attempt->settled = true;
    const int a = attempt->generation;
    QWebSocket* socket = attempt->socket;
    if (_connectionGeneration != a || _closedByClient || !_isSignedIn()) {
        LogUtil::i(QStringLiteral("websocket.连接完成时会话已失效，关闭过期连接"));
        _finishConnectAttempt(a);
        _discard(socket, true);
        if (_connectionGeneration == a) {
            // No newer attempt owns the state: a sign-out without closeSocket would
            // otherwise leave it "connecting" and refuse every later connect.
            _state = ConnectionState::disconnected;
        }
        return;
    }
    // The pending attempt is cleared before the socket becomes the channel, so a teardown during
    // the login send finds the socket only as the channel and does not also abort it as a pending
    // client.
    _finishConnectAttempt(a);
    _initializeChannel(socket, a);
    if (_sendLoginRequest()) {
        _startLoginTimeout(socket, a);
    }
}

void Socket::_onHandshakeFailed(const std::shared_ptr<Attempt>& attempt, const QString& type,
                                const QString& error) {
    if (attempt->settled) {
        return;
    }
    attempt->settled = true;
    dropSocketTimer(attempt->handshakeTimer);
    const int a = attempt->generation;
    _finishConnectAttempt(a);
    _discard(attempt->socket, false);
    // A replaced attempt has cleaned up its own socket by now. State and retry belong to whoever
    // raised the generation.
    if (_connectionGeneration != a) {
        return;
    }
    LogUtil::w(QStringLiteral("websocket.连接失败，准备重试: type=%1, error=%2").arg(type, error));
    _state = ConnectionState::disconnected;
    _scheduleRetry();
}

// Clears the pending members only if they still belong to this attempt, so a late outcome cannot
// wipe out a newer one.
void Socket::_finishConnectAttempt(int generation) {
    if (_pendingAttempt == generation) {
        _pendingAttempt.reset();
        _pendingClient = nullptr;
    }
}

void Socket::_initializeChannel(QWebSocket* socket, int generation) {
    dropSocketTimer(_retryTimer);
    _state = ConnectionState::connected;
    _loggedIn = false;
    _wordCountProtocolVersion = 0;
    _loginGate.reset();
    // The silence limit counts from here, so a server that has sent nothing yet gets the full
    // period.
    _lastServerDataAt = socketNow();
    _channel = socket;
    delete _subscription;
    // Context object for the four listeners below. Deleting it disconnects them in one step and
    // leaves the socket itself alive.
    _subscription = new QObject();
    QObject::connect(
        socket, &QWebSocket::binaryMessageReceived, _subscription,
        [this, socket, generation](const QByteArray& message) { _onData(socket, generation, message); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, _subscription, [this, socket, generation] {
        if (generation != _connectionGeneration || socket != _channel) {
            return;
        }
        // A text message is not decoded, but it still shows that the server is alive.
        _lastServerDataAt = socketNow();
        LogUtil::e(QStringLiteral("websocket.onData:数据类型异常, type=String"));
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), _subscription,
                     [this, socket, generation] { _onError(socket, generation, socket->errorString()); });
    QObject::connect(socket, &QWebSocket::disconnected, _subscription,
                     [this, socket, generation] { _onDone(socket, generation); });
}

// Returns true only when the request went out. The gate then stays shut until the reply or a
// teardown; a failed send opens it again here, so the next connection can log in.
bool Socket::_sendLoginRequest() {
    if (!_loginGate.tryBegin()) {
        return false;
    }
    const auto& user = Account::instance().user();
    Json fields = Json::object();
    // The id is 0 when there is no user or the user has no id.
    fields["userId"] = user ? user->userId.value_or(0) : 0;
    fields["token"] = JsonUtil::s(Account::instance().token());
    fields["deviceUuid"] = JsonUtil::s(DeviceUtil::instance().deviceUuid);
    const bool sent = sendPacket(Packet::createPacket(std::move(fields), commandLogin));
    if (!sent) {
        _loginGate.reset();
    }
    return sent;
}

// Limits the wait for the login reply, replacing an earlier limit. A successful reply cancels it;
// the checks in the callback also cover a connection that has changed since.
void Socket::_startLoginTimeout(QWebSocket* channel, int generation) {
    dropSocketTimer(_loginTimeoutTimer);
    _loginTimeoutTimer =
        Clock::instance().singleShot(loginTimeoutSeconds * 1000, [this, channel, generation] {
            if (generation != _connectionGeneration || channel != _channel || _loggedIn) {
                return;
            }
            LogUtil::w(QStringLiteral("websocket.业务登录响应超时，关闭连接后重试"));
            _invalidateCurrentConnection(true, true, channel, generation);
        });
}

void Socket::_onData(QWebSocket* channel, int generation, const QByteArray& message) {
    if (generation != _connectionGeneration || channel != _channel) {
        return;
    }
    // Any message proves the server alive, also one that then fails to decode.
    _lastServerDataAt = socketNow();
    if (message.size() > maxFrameBytes) {
        // No room update or chat line comes near this: decoding it would hold the window.
        LogUtil::w(QStringLiteral("websocket.onData:数据帧过大，已丢弃 bytes=%1, limit=%2")
                       .arg(message.size())
                       .arg(maxFrameBytes));
        return;
    }
    // A frame that fails to decode is logged and the connection stays open. The catch also covers
    // the handling of the packet, so a standard exception from there does not pass into the event
    // loop.
    try {
        _handlePacket(channel, generation, CodeC::decode(message));
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("websocket.onData:解析接收数据失败: ") + QString::fromUtf8(e.what()));
    }
}

// Takes the packet by value so that its fields can be moved into the event at the end. The
// connection's own state is updated first and the event fired last, for unknown commands too.
void Socket::_handlePacket(QWebSocket* channel, int generation, Packet packet) {
    if (packet.command != commandHeartbeatReply && socketLogsDebug()) {
        LogUtil::d(QStringLiteral("websocket.收到消息 command=%1, fieldCount=%2")
                       .arg(packet.command)
                       .arg(packet.fieldCount()));
    }
    switch (packet.command) {
    case commandLoginReply: {
        _loginGate.reset();
        const auto success = packet.fields.find("success");
        // Only the JSON value true counts as success; a missing member, 1 or "true" is a refusal.
        _loggedIn = success != packet.fields.end() && success->is_boolean() && success->get<bool>();
        _wordCountProtocolVersion = _loggedIn ? readWordCountProtocolVersion(packet.fields) : 0;
        if (_loggedIn) {
            dropSocketTimer(_loginTimeoutTimer);
            _retryCount = 0;
            _retryDelaySeconds = firstRetryDelaySeconds;
            dropSocketTimer(_retryTimer);
            _startHeartbeat(channel, generation);
            LogUtil::i(QStringLiteral("websocket.登录成功"));
        } else {
            // Closing as the client also stops automatic retries, so a refused login is not
            // repeated until connectSocket is called again.
            closeSocket();
            LogUtil::w(QStringLiteral("websocket.登录失败"));
        }
        break;
    }
    case commandServerClose:
        _loggedIn = false;
        // As with a refused login, no retry follows, and the disconnected event is fired before
        // the event for this packet.
        closeSocket();
        break;
    case commandDeviceCheck: {
        // Its outcome is the device check's own business.
        [[maybe_unused]] auto check = Account::instance().checkDeviceStatus();
        break;
    }
    default:
        break;
    }
    // Must stay the last step, as the fields are moved out of the packet here.
    eventBus().fire(WebSocketReceivedDataEvent(packet.command, std::move(packet.fields)));
}

// Arms a single tick; each tick arms the next one. A second call replaces the waiting tick, so two
// heartbeats never run side by side.
void Socket::_startHeartbeat(QWebSocket* channel, int generation) {
    dropSocketTimer(_heartbeatTimer);
    _heartbeatTimer =
        Clock::instance().singleShot(heartbeatIntervalSeconds * 1000,
                                     [this, channel, generation] { _heartbeatTick(channel, generation); });
}

void Socket::_heartbeatTick(QWebSocket* channel, int generation) {
    if (generation != _connectionGeneration || channel != _channel) {
        return;
    }
    // Re-armed first, so that a drop below cancels the next tick.
    _startHeartbeat(channel, generation);
    if (!_loggedIn) {
        return;
    }
    // Checked before sending, so a silent connection is dropped rather than given another
    // heartbeat. Whatever the server sends, not just a heartbeat reply, resets the measured
    // silence.
    if (_hasServerResponseTimedOut()) {
        LogUtil::i(QStringLiteral("websocket.%1秒内未收到服务端数据，主动重连").arg(serverSilenceSeconds));
        _invalidateCurrentConnection(true, true, channel, generation);
        return;
    }
    sendPacket(Packet::createPacket(Json::object(), commandHeartbeat));
}

bool Socket::_hasServerResponseTimedOut() const {
    if (!_lastServerDataAt) {
        return false;
    }
    // Reaching the limit exactly already counts as timed out. The LL suffix makes the
    // multiplication 64-bit.
    return socketNow() - *_lastServerDataAt >= serverSilenceSeconds * 1000LL;
}

// Returns true once the socket has accepted the frame, which does not mean that the server
// received it. A failure tears the connection down and schedules a retry. A packet that could not
// be sent is not queued: the caller has to send it again.
bool Socket::sendPacket(const Packet& packet) {
    if (_state == ConnectionState::connected && _channel) {
        QWebSocket* channel = _channel;
        const int generation = _connectionGeneration;
        try {
            const QByteArray bytes = CodeC::encode(packet);
            // A frame holds at least its 12-byte header, so a count of 0 can only mean failure.
            if (channel->sendBinaryMessage(bytes) <= 0) {
                throw std::runtime_error("the channel took no bytes");
            }
        } catch (const std::exception& e) {
            LogUtil::w(QStringLiteral("websocket.发送消息异常，准备重连: type=%1, error=%2")
                           .arg(socketErrorTypeName(e), QString::fromUtf8(e.what())));
            _invalidateCurrentConnection(true, true, channel, generation);
            return false;
        }
        if (packet.command != commandHeartbeat && socketLogsDebug()) {
            LogUtil::d(QStringLiteral("websocket.发送消息 command=%1, fieldCount=%2")
                           .arg(packet.command)
                           .arg(packet.fieldCount()));
        }
        return true;
    }
    LogUtil::w(QStringLiteral("websocket.发送消息失败，当前未连接"));
    // Asks for a connection without urgency: a scheduled retry keeps its delay, and after
    // closeSocket this call can connect again.
    connectSocket();
    return false;
}

void Socket::_onError(QWebSocket* channel, int generation, const QString& error) {
    if (generation != _connectionGeneration || channel != _channel) {
        return;
    }
    LogUtil::w(QStringLiteral("websocket.通道异常，准备重连: ") + error);
    _invalidateCurrentConnection(true, true, channel, generation);
}

void Socket::_onDone(QWebSocket* channel, int generation) {
    if (generation != _connectionGeneration || channel != _channel) {
        return;
    }
    LogUtil::i(QStringLiteral("websocket.onDone:WebSocket通道关闭"));
    // The close code and reason are read before the teardown, which hands the socket over for
    // deletion.
    if (_state == ConnectionState::connected) {
        LogUtil::i(QStringLiteral("websocket.onDone: code=%1, reason=%2")
                       .arg(static_cast<int>(channel->closeCode()))
                       .arg(channel->closeReason()));
    }
    // The peer has already closed, so no closing handshake is requested and the socket is simply
    // released.
    _invalidateCurrentConnection(false, true, channel, generation);
}

// The common teardown for errors, timeouts and deliberate closing. `closeChannel` asks for an
// orderly close instead of an abort, and `reconnect` permits a retry. A caller that passes a
// source channel acts only if that connection is still current; without one, as in closeSocket,
// whatever exists is torn down.
void Socket::_invalidateCurrentConnection(bool closeChannel, bool reconnect, QWebSocket* sourceChannel,
                                          std::optional<int> sourceGeneration) {
    if (sourceChannel && (sourceChannel != _channel || sourceGeneration != _connectionGeneration)) {
        return; // a late event of an older connection
    }
    // The pointers are copied and the members cleared before anything is aborted, deleted or
    // announced. Code that runs in response to those steps then already sees a disconnected socket
    // and cannot tear down the same channel twice.
    const bool hadChannel = _channel != nullptr;
    QWebSocket* channel = _channel;
    QObject* subscription = _subscription;
    QWebSocket* pendingClient = _pendingClient;

    ++_connectionGeneration;
    _pendingAttempt.reset();
    _pendingClient = nullptr;
    _channel = nullptr;
    _subscription = nullptr;
    _loggedIn = false;
    _wordCountProtocolVersion = 0;
    _loginGate.reset();
    _state = ConnectionState::disconnected;
    _lastServerDataAt.reset();
    dropSocketTimer(_heartbeatTimer);
    dropSocketTimer(_loginTimeoutTimer);
    dropSocketTimer(_retryTimer);

    if (pendingClient) {
        // Its attempt sees the newer generation and only cleans up.
        pendingClient->abort();
    }
    // The listeners go before the socket is closed, so this close does not come back as an error
    // or a disconnect.
    delete subscription;
    if (channel) {
        _discard(channel, closeChannel);
    }
    // Fired only if a channel had been established; a failed or abandoned handshake stays silent.
    if (hadChannel) {
        eventBus().fire(WebSocketDisconnectedEvent());
    }
    // The flag is tested again because a listener of the event above may have closed the
    // connection.
    if (reconnect && !_closedByClient && _isSignedIn()) {
        LogUtil::i(QStringLiteral("websocket.断开后准备重新连接"));
        _scheduleRetry();
    }
}

// Releases a socket that is no longer used. An open one may get an orderly close and is deleted
// when that completes; in other states it is aborted and deleted through the event loop, since one
// of its own signals may be running.
void Socket::_discard(QWebSocket* socket, bool close) {
    // Drops all listeners, including those of the attempt. It has to come before the deleteLater
    // connection below, which it would otherwise remove as well.
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    if (!close || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that never answers the close would keep the socket forever.
    auto* holder = new SocketTimerHolder(socket);
    // The guard turns null if the socket is deleted first, so the callback does not touch a dead
    // object.
    QPointer<QWebSocket> guard(socket);
    holder->timer = Clock::instance().singleShot(handshakeTimeoutSeconds * 1000, [guard] {
        if (guard) {
            guard->abort();
            guard->deleteLater();
        }
    });
    // Called last, when both ways of deleting the socket are already in place.
    socket->close();
}

// Sends a ping and reports back through `answered`, at most once. Without an open channel it
// returns false and does not call it.
bool Socket::pingForTesting(std::function<void()> answered) {
    if (!_channel || _channel->state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    QWebSocket* channel = _channel;
    auto* once = new QObject(channel);
    auto done = [once, answered = std::move(answered)] {
        // Three signals lead here and deleteLater takes effect only later, so the property stops a
        // second call in between.
        if (once->property("tvloAnswered").toBool()) {
            return;
        }
        once->setProperty("tvloAnswered", true);
        once->deleteLater();
        answered();
    };
    QObject::connect(channel, &QWebSocket::pong, once, [done](quint64, const QByteArray&) { done(); });
    QObject::connect(channel, &QWebSocket::disconnected, once, done);
    QObject::connect(channel, &QObject::destroyed, once, done);
    channel->ping(QByteArrayLiteral("tvlo-test"));
    return true;
}

// Arms the next attempt. The delay doubles after each quick retry up to a limit; once the quick
// retries are used up, attempts go on at the slow interval without end. With a first delay of 2
// and a limit of 30, for example, the waits would be 2, 4, 8, 16, 30.
void Socket::_scheduleRetry() {
    if (_closedByClient || !_isSignedIn() || _state == ConnectionState::connected) {
        return;
    }
    _state = ConnectionState::disconnected;
    const bool slow = _retryCount >= maxQuickRetries;
    if (slow && _retryCount == maxQuickRetries) {
        [[maybe_unused]] auto toast = HUDUtil::showToast(QStringLiteral("ws连接失败"));
        LogUtil::w(
            QStringLiteral("websocket.达到快速重连次数上限，转为每%1秒低频重试").arg(slowRetrySeconds));
        // Moving the count one past the limit keeps the retries slow but makes the equality test
        // fail, so the notice appears once per series of failures. A successful login, closeSocket
        // or an immediate connect starts a new series.
        _retryCount = maxQuickRetries + 1;
    }
    dropSocketTimer(_retryTimer);
    const int delaySeconds = slow ? slowRetrySeconds : _retryDelaySeconds;
    _retryTimer = Clock::instance().singleShot(delaySeconds * 1000LL, [this, slow] { _onRetryTimer(slow); });
    if (!slow) {
        // Doubled after the timer is armed, so the new value applies to the next retry.
        _retryDelaySeconds = qBound(firstRetryDelaySeconds, _retryDelaySeconds * 2, maxRetryDelaySeconds);
    }
}

void Socket::_onRetryTimer(bool slow) {
    // This timer's own callback is running, which is why dropSocketTimer postpones its
    // destruction.
    dropSocketTimer(_retryTimer);
    // Checked again because the user may have signed out or closed the connection while the timer
    // was waiting.
    if (_closedByClient || !_isSignedIn() || _state == ConnectionState::connected) {
        return;
    }
    _state = ConnectionState::connecting;
    if (slow) {
        LogUtil::i(QStringLiteral("websocket.开始低频重新连接"));
    } else {
        // Only quick retries are counted, as they start; slow ones leave the count where it is.
        ++_retryCount;
        LogUtil::d(QStringLiteral("websocket.第%1次重新连接").arg(_retryCount));
    }
    _connectSocket();
}

void Socket::closeSocket() {
    LogUtil::i(QStringLiteral("websocket.主动关闭"));
    // Set before the teardown, so that listeners of the disconnected event already find retries
    // blocked.
    _closedByClient = true;
    _invalidateCurrentConnection(true, false);
    _retryCount = 0;
    _retryDelaySeconds = firstRetryDelaySeconds;
}

// Leaves a logged-in connection alone if the server was heard from recently. A silent one is
// dropped and replaced at once; in the remaining states connectSocket decides, for instance by
// sending the login again.
void Socket::reconnectWhenAppResumed() {
    if (!_isSignedIn()) {
        return;
    }
    if (_state == ConnectionState::connected && _loggedIn && _channel) {
        if (!_hasServerResponseTimedOut()) {
            return;
        }
        LogUtil::i(QStringLiteral("websocket.应用恢复活跃时发现服务端响应已超时，立即重连"));
        // No retry is requested, because the immediate connect below would only have to cancel it.
        _invalidateCurrentConnection(true, false, _channel, _connectionGeneration);
    }
    LogUtil::i(QStringLiteral("websocket.应用恢复活跃，立即检查连接"));
    connectSocket(true);
}

// Returns the object to its initial disconnected state without firing the disconnected event or
// scheduling a retry. An endpoint override is kept.
void Socket::resetForTesting() {
    dropSocketTimer(_heartbeatTimer);
    dropSocketTimer(_loginTimeoutTimer);
    dropSocketTimer(_retryTimer);
    delete _subscription;
    _subscription = nullptr;
    if (_pendingClient) {
        QWebSocket* pending = _pendingClient;
        _pendingClient = nullptr;
        // Raised before the abort, so that the attempt's failure handler only cleans up and does
        // not schedule a retry.
        ++_connectionGeneration;
        pending->abort();
    }
    if (_channel) {
        _discard(_channel, true);
        _channel = nullptr;
    }
    ++_connectionGeneration;
    _pendingAttempt.reset();
    _loggedIn = false;
    _wordCountProtocolVersion = 0;
    _state = ConnectionState::disconnected;
    _loginGate.reset();
    _retryCount = 0;
    _retryDelaySeconds = firstRetryDelaySeconds;
    _closedByClient = false;
    _lastServerDataAt.reset();
}
