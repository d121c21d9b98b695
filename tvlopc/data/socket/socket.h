#pragma once
// The process-wide realtime channel: one WebSocket at a time, opened only while signed in,
// signing in inside the connection (1002/1003), keeping a heartbeat (1000/1001), obeying the
// server's close (1005) and device check (2005). A lost, failed, silent or unanswered
// connection is dropped and retried with a growing delay (5, 10, 20, 40, 60, 60 ... s), and
// after ten quick retries once every five minutes. Every attempt carries a generation; a
// callback, timer or reply of an older one does nothing. Every received frame is re-fired as
// WebSocketReceivedDataEvent; nothing here blocks or fails a caller.
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class QObject;
class QWebSocket;
struct Packet;

enum class ConnectionState { disconnected, connecting, connected };

// Admits one sign-in request in flight.
class SocketLoginRequestGate {
public:
    bool tryBegin();
    void reset() { _inFlight = false; }
    bool inFlight() const { return _inFlight; }

private:
    bool _inFlight = false;
};

class Socket {
public:
    static constexpr int heartbeatIntervalSeconds = 15;
    static constexpr int handshakeTimeoutSeconds = 10;
    static constexpr int loginTimeoutSeconds = 15;
    // Frames over this size are dropped unread (the connection stays).
    static constexpr qsizetype maxFrameBytes = 1024 * 1024;
    static constexpr int serverSilenceSeconds = 45;
    static constexpr int firstRetryDelaySeconds = 5;
    static constexpr int maxRetryDelaySeconds = 60;
    static constexpr int maxQuickRetries = 10;
    static constexpr int slowRetrySeconds = 300;

    static constexpr int commandHeartbeat = 1000;
    static constexpr int commandHeartbeatReply = 1001;
    static constexpr int commandLogin = 1002;
    static constexpr int commandLoginReply = 1003;
    static constexpr int commandServerClose = 1005;
    static constexpr int commandDeviceCheck = 2005;

    static Socket& instance();

    // Ensures a signed-in connection exists or is under way; `immediately` also cancels a
    // scheduled retry and resets the back-off.
    void connectSocket(bool immediately = false);
    // Hands the packet to the connection when connected (signed in or not); otherwise tries
    // to connect and answers false. Nothing is queued.
    bool sendPacket(const Packet& packet);
    // Closes the connection; no automatic reconnection until the next connectSocket.
    void closeSocket();
    // The application came back to the foreground: keeps a healthy connection, replaces a
    // silent one, and otherwise connects at once.
    void reconnectWhenAppResumed();

    bool supportsWordCountV2() const;
    void disableWordCountV2ForCurrentConnection() { _wordCountProtocolVersion = 0; }

    ConnectionState state() const { return _state; }
    bool loggedIn() const { return _loggedIn; }
    int wordCountProtocolVersion() const { return _wordCountProtocolVersion; }
    int retryCount() const { return _retryCount; }
    int retryDelaySeconds() const { return _retryDelaySeconds; }
    bool isRetryScheduled() const;

    // "wss://" + the API host + "/chat"; an http base address (local test servers) gives ws.
    static QUrl endpointFor(const QString& apiBaseUrl);
    // Tests: the address to connect to instead of the deployment's (nullopt restores it).
    void setEndpointForTesting(std::optional<QUrl> url) { _endpointOverride = std::move(url); }
    // Tests: drops any connection without events and restores the initial state.
    void resetForTesting();
    // Tests: a WebSocket ping on the open channel; `answered` runs at its pong, which comes
    // after every frame either side sent before it, or when the channel ends first. False, and
    // nothing runs, without an open channel.
    bool pingForTesting(std::function<void()> answered);

private:
    struct Attempt;

    Socket();
    ~Socket();
    bool _isSignedIn() const;
    QUrl _endpoint() const;
    void _connectSocket();
    void _onHandshakeDone(const std::shared_ptr<Attempt>& attempt);
    void _onHandshakeFailed(const std::shared_ptr<Attempt>& attempt, const QString& type,
                            const QString& error);
    void _finishConnectAttempt(int generation);
    void _initializeChannel(QWebSocket* socket, int generation);
    bool _sendLoginRequest();
    void _startLoginTimeout(QWebSocket* channel, int generation);
    void _onData(QWebSocket* channel, int generation, const QByteArray& message);
    void _handlePacket(QWebSocket* channel, int generation, Packet packet);
    void _startHeartbeat(QWebSocket* channel, int generation);
    void _heartbeatTick(QWebSocket* channel, int generation);
    bool _hasServerResponseTimedOut() const;
    void _onError(QWebSocket* channel, int generation, const QString& error);
    void _onDone(QWebSocket* channel, int generation);
    void _invalidateCurrentConnection(bool closeChannel, bool reconnect, QWebSocket* sourceChannel = nullptr,
                                      std::optional<int> sourceGeneration = std::nullopt);
    void _scheduleRetry();
    void _onRetryTimer(bool slow);
    // Stops listening to a socket and lets it go (closing it first when asked).
    static void _discard(QWebSocket* socket, bool close);

    bool _loggedIn = false;
    int _wordCountProtocolVersion = 0;
    ConnectionState _state = ConnectionState::disconnected;
    QWebSocket* _channel = nullptr;
    QObject* _subscription = nullptr; // owns the listeners on _channel
    std::unique_ptr<ClockTimer> _heartbeatTimer;
    std::unique_ptr<ClockTimer> _retryTimer;
    std::unique_ptr<ClockTimer> _loginTimeoutTimer;
    SocketLoginRequestGate _loginGate;
    int _retryCount = 0;
    int _retryDelaySeconds = firstRetryDelaySeconds;
    bool _closedByClient = false;
    int _connectionGeneration = 0;
    std::optional<int> _pendingAttempt;
    QWebSocket* _pendingClient = nullptr;
    std::optional<qint64> _lastServerDataAt; // monotonic milliseconds
    std::optional<QUrl> _endpointOverride;
};
