#pragma once
// A scripted WebSocket peer on 127.0.0.1 for tests of the realtime channel. It records every
// message it receives (with the number of the connection it came on) and answers from a
// handler, in the frame format of the realtime channel; tests can also push to a connection,
// close it, and make the handshake fail (HTTP 403) or hang. Like HttpTestPeer it runs on its
// own thread; handlers run there and must not touch UI state.
#include "extension/json_util.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QThread;
class QObject;

struct ReceivedFrame {
    int connection = 0; // 1 for the first accepted connection, and so on
    bool binary = true;
    QByteArray bytes; // the whole message

    // The command of the header (bytes 6 and 7), -1 for a short message.
    int command() const;
    // The JSON body after the 12-byte header; discarded JSON when it does not parse.
    Json body() const;
};

// One thing the peer does on a connection.
struct PeerAction {
    enum class Kind { binary, text, close, abort };
    Kind kind = Kind::binary;
    QByteArray bytes;
    QString text;

    // A frame: magic, version 1, flag 1, the command and the body's length, then the body
    // {"version":1,"command":command, ...fields}.
    static PeerAction frame(int command, const Json& fields = Json::object());
    static PeerAction raw(QByteArray bytes);
    static PeerAction textMessage(QString text);
    // A close handshake; abort drops the TCP connection without one.
    static PeerAction closeConnection();
    static PeerAction abortConnection();
};

class WebSocketTestPeer {
public:
    // How a handshake ends: accepted, refused with HTTP 403, or left unanswered.
    enum class Handshake { accept, refuse, stall };
    using Handler = std::function<QList<PeerAction>(const ReceivedFrame&)>;

    WebSocketTestPeer();
    ~WebSocketTestPeer();
    WebSocketTestPeer(const WebSocketTestPeer&) = delete;
    WebSocketTestPeer& operator=(const WebSocketTestPeer&) = delete;

    // The peer of the test executable (one thread for all its tests).
    static WebSocketTestPeer& shared();

    quint16 port() const { return _port; }
    // ws://127.0.0.1:<port>/chat
    QUrl url() const;

    // Answers a sign-in (1002) with 1003 {"success":true} plus the extra fields, and a
    // heartbeat (1000) with 1001; everything else goes unanswered.
    static Handler standardHandler(const Json& loginReplyFields = Json::object());
    // Later messages are answered by the handler (default: the standard handler).
    void setHandler(Handler handler);
    // How later handshakes end.
    void setHandshake(Handshake mode);
    // Closes every connection, forgets what was recorded, restores the defaults.
    void reset();

    // Hands the stalled handshakes on to the WebSocket server, which completes them.
    void releaseStalledHandshakes();
    // Runs the actions on a connection (0: the latest accepted one).
    void perform(int connection, const QList<PeerAction>& actions);
    // Returns once the peer's thread has handled everything queued to it before the call.
    void settled();

    QList<ReceivedFrame> frames() const;
    // The received frames of one command, in arrival order.
    QList<ReceivedFrame> framesOf(int command) const;
    int frameCount() const;
    // TCP connections that reached the peer, whatever became of their handshake.
    int handshakeCount() const;
    // Handshakes that were accepted.
    int connectionCount() const;
    // Accepted connections that are still open.
    int openConnectionCount() const;

private:
    friend class WebSocketTestPeerServer;
    QList<PeerAction> handle(const ReceivedFrame& frame);

    mutable QMutex _mutex;
    Handler _handler;
    Handshake _handshake = Handshake::accept;
    QList<ReceivedFrame> _frames;
    int _handshakes = 0;
    int _connections = 0;
    int _open = 0;
    quint16 _port = 0;
    std::unique_ptr<QThread> _thread;
    QObject* _server = nullptr; // lives on _thread
};
