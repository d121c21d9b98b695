/*
 * Runs a scripted WebSocket server on its own thread and lets a test steer it from another. A TCP
 * connection is counted in arrive(), then handed to the WebSocket server or held; an accepted one
 * gets its number in adopt(), and each message passes through receive() to handle(), whose actions
 * go back to the same connection. The socket tables belong to the peer's thread and have no lock,
 * so the test side reaches them by blocking queued calls. Records, counters, handler and handshake
 * mode are shared by both threads under _mutex.
 */
#include "support/web_socket_test_peer.h"

#include "support/peer_thread.h"

#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

// The command is a big-endian 16-bit number at offset 6, so 8 bytes are enough to read it even
// when the rest of the header is missing.
int ReceivedFrame::command() const {
    if (bytes.size() < 8) {
        return -1;
    }
    return qFromBigEndian<qint16>(bytes.constData() + 6);
}

// A message shorter than the header gives an empty text. Parsing runs with exceptions off, so
// empty or broken text comes back as a discarded value and does not throw on the peer's thread.
Json ReceivedFrame::body() const {
    const QByteArray b = bytes.size() >= 12 ? bytes.mid(12) : QByteArray();
    return Json::parse(b.constBegin(), b.constEnd(), nullptr, false);
}

// The extra fields are merged last and can replace the standard ones, so a test can send a body
// whose command differs from the header's. For command 1003 bytes 6 and 7 hold 0x03 and 0xEB.
PeerAction PeerAction::frame(int command, const Json& fields) {
    Json body = Json::object();
    body["version"] = 1;
    body["command"] = command;
    for (const auto& [k, v] : fields.items()) {
        body[k] = v;
    }
    const QByteArray text = QByteArray::fromStdString(JsonUtil::dump(body));
    QByteArray bytes(12, '\0');
    qToBigEndian<qint32>(0x12345678, bytes.data());
    bytes[4] = 1;
    bytes[5] = 1;
    qToBigEndian<qint16>(static_cast<qint16>(command), bytes.data() + 6);
    // The length counts UTF-8 bytes, not characters: a body with one Chinese character counts
    // three for it.
    qToBigEndian<qint32>(static_cast<qint32>(text.size()), bytes.data() + 8);
    return raw(bytes + text);
}

PeerAction PeerAction::raw(QByteArray bytes) {
    PeerAction a;
    a.kind = Kind::binary;
    a.bytes = std::move(bytes);
    return a;
}

PeerAction PeerAction::textMessage(QString text) {
    PeerAction a;
    a.kind = Kind::text;
    a.text = std::move(text);
    return a;
}

PeerAction PeerAction::closeConnection() {
    PeerAction a;
    a.kind = Kind::close;
    return a;
}

PeerAction PeerAction::abortConnection() {
    PeerAction a;
    a.kind = Kind::abort;
    return a;
}

// On the peer's thread: a TCP front that decides each handshake (hand it to the WebSocket
// server, answer 403, or never answer), and the accepted connections by number.
class WebSocketTestPeerServer : public QTcpServer {
public:
    explicit WebSocketTestPeerServer(WebSocketTestPeer* peer)
        : _peer(peer),
          _ws(new QWebSocketServer(QStringLiteral("tvlo-test-peer"), QWebSocketServer::NonSecureMode, this)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained each
            // time.
            while (QTcpSocket* socket = nextPendingConnection()) {
                arrive(socket);
            }
        });
        connect(_ws, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = _ws->nextPendingConnection()) {
                adopt(socket);
            }
        });
    }

    // Connection 0 means the last accepted one. If that one has gone, the lookup gives null and
    // nothing is sent; it does not fall back to an older connection that is still open. Actions
    // listed after a close or an abort are dropped.
    void perform(int connection, const QList<PeerAction>& actions) {
        QWebSocket* socket = connection == 0 ? _sockets.value(_latest) : _sockets.value(connection);
        if (!socket) {
            return;
        }
        for (const PeerAction& a : actions) {
            switch (a.kind) {
            case PeerAction::Kind::binary:
                socket->sendBinaryMessage(a.bytes);
                break;
            case PeerAction::Kind::text:
                socket->sendTextMessage(a.text);
                break;
            case PeerAction::Kind::close:
                socket->close();
                return;
            case PeerAction::Kind::abort:
                socket->abort();
                return;
            }
        }
    }

    void releaseStalled() {
        // The list is taken out first because sockets that cannot be released are appended to
        // _held again inside the loop.
        const QList<QPointer<QTcpSocket>> held = std::exchange(_held, {});
        for (const QPointer<QTcpSocket>& s : held) {
            // A refusing handshake stores what it read in "seen". Such a socket has lost its
            // request bytes, so the WebSocket server could not complete it and it stays held.
            if (s && s->state() == QAbstractSocket::ConnectedState && s->property("seen").isNull()) {
                // Removes the deleteLater that arrive() tied to the disconnect, since the
                // WebSocket server takes the socket over from here.
                s->disconnect(s);
                _ws->handleConnection(s);
            } else if (s) {
                _held.append(s);
            }
        }
    }

    void dropAll() {
        for (QWebSocket* s : std::as_const(_sockets)) {
            // The slots go before the abort: abort() can emit disconnected at once, and that slot
            // would remove entries from _sockets during this loop and lower _open.
            s->disconnect(this);
            s->abort();
            s->deleteLater();
        }
        _sockets.clear();
        for (const QPointer<QTcpSocket>& s : std::as_const(_held)) {
            if (s) {
                s->abort();
                s->deleteLater();
            }
        }
        _held.clear();
        _latest = 0;
    }

private:
    void arrive(QTcpSocket* socket) {
        WebSocketTestPeer::Handshake mode;
        {
            // The mode is copied under the lock once per connection, so a later setHandshake()
            // does not alter a handshake that has already arrived.
            QMutexLocker lock(&_peer->_mutex);
            ++_peer->_handshakes;
            mode = _peer->_handshake;
        }
        switch (mode) {
        case WebSocketTestPeer::Handshake::accept:
            _ws->handleConnection(socket);
            return;
        case WebSocketTestPeer::Handshake::refuse:
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // The request may come in pieces. They are collected until the blank line that
                // ends the HTTP header, and the 403 is sent then.
                QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
                socket->setProperty("seen", seen);
                if (seen.contains("\r\n\r\n")) {
                    socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                }
            });
            break;
        case WebSocketTestPeer::Handshake::stall:
            // The request stays unread, so that a release can still answer it.
            break;
        }
        // The list holds guarded pointers, which turn null when a client leaves and its socket is
        // deleted.
        _held.append(socket);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void adopt(QWebSocket* socket) {
        int id = 0;
        {
            QMutexLocker lock(&_peer->_mutex);
            // Numbers start at 1, which leaves 0 free to mean the latest connection in perform().
            id = ++_peer->_connections;
            ++_peer->_open;
        }
        _sockets.insert(id, socket);
        _latest = id;
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, id](const QByteArray& bytes) { receive(id, true, bytes); });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, id](const QString& text) { receive(id, false, text.toUtf8()); });
        connect(socket, &QWebSocket::disconnected, this, [this, id, socket] {
            {
                QMutexLocker lock(&_peer->_mutex);
                --_peer->_open;
            }
            _sockets.remove(id);
            socket->deleteLater();
        });
        // A client that went while the server completed its handshake leaves a socket that
        // never reports the end: count it closed at once.
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            // Drops the disconnected slot as well, so that _open cannot be lowered twice for one
            // socket.
            socket->disconnect(this);
            {
                QMutexLocker lock(&_peer->_mutex);
                --_peer->_open;
            }
            _sockets.remove(id);
            socket->deleteLater();
        }
    }

    void receive(int id, bool binary, const QByteArray& bytes) {
        ReceivedFrame frame;
        frame.connection = id;
        frame.binary = binary;
        frame.bytes = bytes;
        perform(id, _peer->handle(frame));
    }

    WebSocketTestPeer* _peer;
    QWebSocketServer* _ws; // a child, so that it moves to the peer's thread
    QHash<int, QWebSocket*> _sockets;
    QList<QPointer<QTcpSocket>> _held;
    int _latest = 0;
};

WebSocketTestPeer::WebSocketTestPeer() : _handler(standardHandler()), _thread(std::make_unique<QThread>()) {
    auto* server = new WebSocketTestPeerServer(this);
    _server = server;
    _port = tvlo::test::startPeerThread(*_thread, QStringLiteral("WebSocketTestPeer"), server);
}

WebSocketTestPeer::~WebSocketTestPeer() {
    auto* server = static_cast<WebSocketTestPeerServer*>(_server);
    tvlo::test::stopPeerThread(*_thread, server, [server] { server->dropAll(); });
}

WebSocketTestPeer& WebSocketTestPeer::shared() {
    // Allocated once and not deleted, so no destructor stops the thread during static teardown.
    static WebSocketTestPeer* peer = new WebSocketTestPeer();
    return *peer;
}

QUrl WebSocketTestPeer::url() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/chat").arg(_port));
}

// The extra fields are copied into the handler and merged over the reply, so {"success":false}
// turns the standard answer into a failed sign-in.
WebSocketTestPeer::Handler WebSocketTestPeer::standardHandler(const Json& loginReplyFields) {
    return [loginReplyFields](const ReceivedFrame& f) -> QList<PeerAction> {
        if (f.command() == 1002) {
            Json fields = Json{{"success", true}};
            for (const auto& [k, v] : loginReplyFields.items()) {
                fields[k] = v;
            }
            return {PeerAction::frame(1003, fields)};
        }
        if (f.command() == 1000) {
            return {PeerAction::frame(1001)};
        }
        return {};
    };
}

void WebSocketTestPeer::setHandler(Handler handler) {
    QMutexLocker lock(&_mutex);
    _handler = std::move(handler);
}

void WebSocketTestPeer::setHandshake(Handshake mode) {
    QMutexLocker lock(&_mutex);
    _handshake = mode;
}

// Runs on the peer's thread, so no message is handled between the steps. Connections are dropped
// before the counters are zeroed. Like the other blocking calls here it deadlocks when called from
// a handler, which already runs on that thread.
void WebSocketTestPeer::reset() {
    auto* server = static_cast<WebSocketTestPeerServer*>(_server);
    QMetaObject::invokeMethod(
        server,
        [this, server] {
            server->dropAll();
            QMutexLocker lock(&_mutex);
            _handler = standardHandler();
            _handshake = Handshake::accept;
            _frames.clear();
            _handshakes = 0;
            _connections = 0;
            _open = 0;
        },
        Qt::BlockingQueuedConnection);
}

void WebSocketTestPeer::releaseStalledHandshakes() {
    auto* server = static_cast<WebSocketTestPeerServer*>(_server);
    QMetaObject::invokeMethod(
        server, [server] { server->releaseStalled(); }, Qt::BlockingQueuedConnection);
}

void WebSocketTestPeer::perform(int connection, const QList<PeerAction>& actions) {
    auto* server = static_cast<WebSocketTestPeerServer*>(_server);
    QMetaObject::invokeMethod(
        server, [server, connection, actions] { server->perform(connection, actions); },
        Qt::BlockingQueuedConnection);
}

void WebSocketTestPeer::settled() {
    // Queued calls are delivered in order, so this empty one returns after those posted before it.
    QMetaObject::invokeMethod(
        _server, [] {}, Qt::BlockingQueuedConnection);
}

QList<ReceivedFrame> WebSocketTestPeer::frames() const {
    QMutexLocker lock(&_mutex);
    return _frames;
}

QList<ReceivedFrame> WebSocketTestPeer::framesOf(int command) const {
    QList<ReceivedFrame> out;
    for (const ReceivedFrame& f : frames()) {
        if (f.command() == command) {
            out.append(f);
        }
    }
    return out;
}

int WebSocketTestPeer::frameCount() const {
    QMutexLocker lock(&_mutex);
    return static_cast<int>(_frames.size());
}

int WebSocketTestPeer::handshakeCount() const {
    QMutexLocker lock(&_mutex);
    return _handshakes;
}

int WebSocketTestPeer::connectionCount() const {
    QMutexLocker lock(&_mutex);
    return _connections;
}

int WebSocketTestPeer::openConnectionCount() const {
    QMutexLocker lock(&_mutex);
    return _open;
}

// The frame is recorded before the handler runs, so a test that sees the reply also finds the
// frame. The handler is copied and called without the lock, because the mutex is not recursive and
// a handler may read frames() or a counter.
QList<PeerAction> WebSocketTestPeer::handle(const ReceivedFrame& frame) {
    Handler handler;
    {
        QMutexLocker lock(&_mutex);
        _frames.append(frame);
        handler = _handler;
    }
    return handler ? handler(frame) : QList<PeerAction>();
}
