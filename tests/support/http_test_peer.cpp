/*
 * Serves scripted HTTP answers over local sockets and records what was asked. The server's onData
 * cuts complete requests out of each socket's byte stream, counts them in with enter(), takes a
 * PeerResponse from handle(), and writes it whole, in timed pieces, late, or when a ReplyHold lets
 * it go. Socket work stays on the peer's thread. Test threads see only state behind a mutex: the
 * handler, the records and the in-flight counts in HttpTestPeer, and the kept sends in
 * ReplyHoldState. The waiting methods poll that state while they run the caller's events.
 */
#include "support/http_test_peer.h"

#include "config/deployment_config.h"
#include "data/http/gzip_util.h"
#include "support/peer_thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // The status line still gets a phrase for a code not listed here, so a handler may answer with
    // 418, for example, and the client reads "418 Status".
    default:
        return "Status";
    }
}

} // namespace

// Shared by the ReplyHold and by the responses given to it, so a response may reach the peer after
// its ReplyHold has ended. It then finds released true, because the destructor releases, and goes
// out at once.
struct ReplyHoldState {
    struct Pending {
        QPointer<QObject> context; // the peer's server: the write runs on its thread
        std::function<void()> send;
    };
    mutable QMutex mutex;
    bool released = false;
    QList<Pending> pending;

    // On the peer's thread: sends now when released, else keeps the send for release().
    void sendOrKeep(QObject* context, std::function<void()> send) {
        {
            QMutexLocker lock(&mutex);
            if (!released) {
                pending.append(Pending{context, std::move(send)});
                return;
            }
        }
        // Runs after the lock's scope has closed, so a send never holds up a test thread that
        // calls waiting() or release().
        send();
    }
    void release() {
        QList<Pending> out;
        {
            QMutexLocker lock(&mutex);
            released = true;
            // The flag and the list change under one lock. A reply arriving at the same moment
            // either is in the list taken here or sees released as true, so none stays behind
            // unsent.
            out.swap(pending);
        }
        for (Pending& p : out) {
            // The pointer is null once the server has been destroyed, and the send is then
            // dropped, since it would use that server.
            if (p.context) {
                // release() is called from the test's thread, but a socket may be used only on its
                // own thread. The queued call moves the write there and keeps the order in which
                // the replies were kept.
                QMetaObject::invokeMethod(p.context.data(), std::move(p.send), Qt::QueuedConnection);
            }
        }
    }
};

ReplyHold::ReplyHold() : _state(std::make_shared<ReplyHoldState>()) {}

ReplyHold::~ReplyHold() { release(); }

void ReplyHold::release() { _state->release(); }

// Changes only what happens to later replies. Sends that release() has already queued on the
// peer's thread still run.
void ReplyHold::close() {
    QMutexLocker lock(&_state->mutex);
    _state->released = false;
}

bool ReplyHold::released() const {
    QMutexLocker lock(&_state->mutex);
    return _state->released;
}

int ReplyHold::waiting() const {
    QMutexLocker lock(&_state->mutex);
    return static_cast<int>(_state->pending.size());
}

bool ReplyHold::waitUntilWaiting(int n, int timeoutMs) const {
    QElapsedTimer t;
    t.start();
    // The count is tested before the time, so replies that already wait give true even with a
    // timeout of 0.
    while (waiting() < n) {
        if (t.elapsed() > timeoutMs) {
            return false;
        }
        // The client under test may live on this thread. Without running its events here, its
        // request might never leave and the hold would wait for nothing until the timeout.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool ReplyHold::releaseWhenWaiting(int n, int timeoutMs) {
    const bool came = waitUntilWaiting(n, timeoutMs);
    // Released on a timeout too, so replies that did come are not left hanging when the test
    // fails.
    release();
    return came;
}

// For a chain on a temporary, such as PeerResponse::json(x).heldBy(h). It returns by value because
// a reference to that temporary would dangle after the full expression.
PeerResponse PeerResponse::heldBy(const ReplyHold& h) && {
    hold = h.state();
    return std::move(*this);
}

PeerResponse& PeerResponse::heldBy(const ReplyHold& h) & {
    hold = h.state();
    return *this;
}

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return std::nullopt;
}

QList<QByteArray> RecordedRequest::headerNames() const {
    QList<QByteArray> names;
    for (const auto& h : headers) {
        names.append(h.first);
    }
    return names;
}

QByteArray RecordedRequest::decodedBody() const {
    if (header("Content-Encoding").value_or(QByteArray()).trimmed().toLower() == "gzip") {
        // A gzip body that can't be inflated comes back empty, the same as an empty body.
        return GZipUtil::decode(body).value_or(QByteArray());
    }
    return body;
}

Json RecordedRequest::json() const {
    const QByteArray b = decodedBody();
    // The last argument turns exceptions off, so malformed text gives a discarded value, which the
    // caller can test for with is_discarded().
    return Json::parse(b.constBegin(), b.constEnd(), nullptr, false);
}

PeerResponse PeerResponse::json(const Json& body, int status) {
    return jsonText(QByteArray::fromStdString(JsonUtil::dump(body)), status);
}

PeerResponse PeerResponse::jsonText(const QByteArray& text, int status) {
    return PeerResponse::text(text, status, "application/json; charset=utf-8");
}

PeerResponse PeerResponse::text(const QByteArray& text, int status, const QByteArray& contentType) {
    PeerResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.body = text;
    return r;
}

PeerResponse PeerResponse::gzipJson(const Json& body, int status) {
    PeerResponse r = json(body, status);
    // The body is replaced before the response reaches the socket side, so the Content-Length
    // worked out there is the compressed size.
    r.body = GZipUtil::gzipEncode(r.body, 6);
    r.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    return r;
}

PeerResponse PeerResponse::ranged(const QByteArray& file, const RecordedRequest& request) {
    PeerResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/zip")));
    const QByteArray range = request.header("Range").value_or(QByteArray());
    if (range.startsWith("bytes=") && range.endsWith('-')) {
        // The number lies between the 6 characters of "bytes=" and the final dash. "bytes=100-"
        // has 10 characters, so mid(6, 3) gives "100". For a file of 250 bytes the body is then
        // its last 150 bytes, with Content-Range "bytes 100-249/250".
        const qint64 from = range.mid(6, range.size() - 7).toLongLong();
        r.status = 206;
        r.body = file.mid(from);
        r.headers.append(qMakePair(QByteArray("Content-Range"),
                                   "bytes " + QByteArray::number(from) + '-' + QByteArray::number(file.size() - 1) +
                                       '/' + QByteArray::number(file.size())));
        return r;
    }
    // A range with an end, such as "bytes=0-99", also lands here and gets the whole file with
    // status 200.
    r.body = file;
    return r;
}

// The socket side, on the peer's thread: a tiny HTTP/1.1 reader (Content-Length bodies,
// keep-alive) that hands each request to the peer.
class HttpTestPeerServer : public QTcpServer {
public:
    explicit HttpTestPeerServer(HttpTestPeer* peer) : _peer(peer) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
                // Deletion is deferred because disconnected can be emitted inside onData, through
                // abort(), while that call still has the socket in use.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    void onData(QTcpSocket* socket) {
        // TCP may split a request anywhere, so bytes left over from the last call are kept in a
        // property of the socket and put before the new ones.
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        // One read may hold several requests. Each pass takes one off the front, until the rest is
        // incomplete.
        while (true) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0) {
                break;
            }
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            RecordedRequest request;
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            const qsizetype q = request.target.indexOf('?');
            request.path = q < 0 ? request.target : request.target.left(q);
            request.query = q < 0 ? QByteArray() : request.target.mid(q + 1);
            qsizetype contentLength = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                // The head was split at line feeds, so each line may still end with the carriage
                // return of its CRLF.
                const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0) {
                    continue;
                }
                const QByteArray name = line.left(colon);
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                    contentLength = value.toLongLong();
                }
            }
            // The 4 is the blank line's "\r\n\r\n". With headerEnd at 60 and a Content-Length of
            // 20, the request takes 84 bytes. If only 70 have come, the loop ends, the bytes are
            // saved, and the head is parsed again on the next read.
            const qsizetype total = headerEnd + 4 + contentLength;
            if (buffer.size() < total) {
                break;
            }
            request.body = buffer.mid(headerEnd + 4, contentLength);
            buffer.remove(0, total);
            // Counted before the handler runs, so time spent in the handler counts as in flight.
            // Each way of answering below has to end in leave().
            _peer->enter();
            const PeerResponse response = _peer->handle(request);
            if (response.dropConnection) {
                _peer->leave();
                socket->abort();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                             reasonPhrase(response.status) + "\r\n";
            for (const auto& [k, v] : response.headers) {
                out += k + ": " + v + "\r\n";
            }
            const qint64 declared = response.declaredLength.value_or(response.body.size());
            out += "Content-Length: " + QByteArray::number(declared) + "\r\n";
            out += "Connection: keep-alive\r\n\r\n";
            // With a body of 100 bytes and a declared length of 500, the client is still expecting
            // 400 bytes when the connection closes.
            const bool cutShort = declared > response.body.size();
            // The order of these branches decides which settings count: pacing comes first and
            // ignores delayMs, a plain answer cut short ignores both hold and delayMs, and a hold
            // wins over a delay.
            if (response.paceBytes > 0 && response.hold) {
                socket->write(out + response.body.left(response.paceBytes));
                QPointer<QTcpSocket> alive(socket);
                response.hold->sendOrKeep(this, [this, alive, response, cutShort] {
                    // The client may have gone while the reply was held. The socket is then
                    // deleted, but the request must still be counted out.
                    if (!alive) {
                        _peer->leave();
                        return;
                    }
                    // Starts at paceBytes because the first piece has already gone out with the
                    // headers.
                    sendPaced(alive, response.body, response.paceBytes, response.paceBytes, response.paceMs, cutShort);
                });
                continue;
            }
            if (response.paceBytes > 0) {
                socket->write(out);
                sendPaced(socket, response.body, 0, response.paceBytes, response.paceMs, cutShort);
                continue;
            }
            out += response.body;
            if (cutShort) {
                socket->write(out);
                // Closes only after the pending bytes are written, unlike abort(), which would
                // discard them.
                socket->disconnectFromHost();
                _peer->leave();
                return;
            }
            if (response.hold) {
                QPointer<QTcpSocket> alive(socket);
                response.hold->sendOrKeep(this, [this, alive, out] {
                    if (alive) {
                        alive->write(out);
                    }
                    _peer->leave();
                });
            } else if (response.delayMs > 0) {
                QTimer::singleShot(response.delayMs, socket, [this, socket, out] {
                    socket->write(out);
                    _peer->leave();
                });
            } else {
                socket->write(out);
                _peer->leave();
            }
        }
        socket->setProperty("buffer", buffer);
    }

    void sendPaced(QTcpSocket* socket, QByteArray body, qsizetype from, int piece, int everyMs, bool cutShort) {
        QPointer<QTcpSocket> alive(socket);
        // The timer's context is the server, not the socket, so it still fires after the socket
        // has been deleted and leave() is reached. A body of 10 bytes in pieces of 4 goes out at
        // offsets 0, 4 and 8, and the last step, where 8 + 4 is no longer below 10, ends the
        // answer.
        QTimer::singleShot(everyMs, this, [=, this] {
            if (!alive || alive->state() != QAbstractSocket::ConnectedState) {
                _peer->leave();
                return;
            }
            alive->write(body.mid(from, piece));
            if (from + piece < body.size()) {
                sendPaced(alive, body, from + piece, piece, everyMs, cutShort);
                return;
            }
            if (cutShort) {
                alive->disconnectFromHost();
            }
            _peer->leave();
        });
    }

    HttpTestPeer* _peer;
};

HttpTestPeer::HttpTestPeer() : _thread(std::make_unique<QThread>()) {
    auto* server = new HttpTestPeerServer(this);
    _server = server;
    _port = tvlo::test::startPeerThread(*_thread, QStringLiteral("HttpTestPeer"), server);
}

HttpTestPeer::~HttpTestPeer() {
    tvlo::test::stopPeerThread(*_thread, static_cast<HttpTestPeerServer*>(_server));
}

HttpTestPeer& HttpTestPeer::shared() {
    // Created once, even when several threads call at the same time, and never deleted, so its
    // thread serves until the process ends.
    static HttpTestPeer* peer = [] {
        auto* p = new HttpTestPeer();
        // Static so that the directory outlasts this lambda; it is removed at process exit.
        static QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tavlio-deployment.json"));
        Json config = Json::object();
        config["apiBaseUrl"] = JsonUtil::s(p->baseUrl());
        config["webSiteUrl"] = JsonUtil::s(p->baseUrl());
        config["requestSignatureSuffix"] = testSignatureSuffix;
        config["downloadPageUrl"] = "https://www.tavlio.example/download";
        config["mapSearchHost"] = "map.tavlio.example";
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::fromStdString(JsonUtil::dump(config)));
            f.close();
        }
        DeploymentConfig::loadFrom(path);
        return p;
    }();
    return *peer;
}

QString HttpTestPeer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

// Counts from the next call of handle(). A request already being answered keeps the copy of the
// handler it took.
void HttpTestPeer::setHandler(Handler handler) {
    QMutexLocker lock(&_mutex);
    _handler = std::move(handler);
}

void HttpTestPeer::respondJson(const Json& body, int status) {
    setHandler([body, status](const RecordedRequest&) { return PeerResponse::json(body, status); });
}

void HttpTestPeer::reset() {
    QMutexLocker lock(&_mutex);
    _handler = nullptr;
    _requests.clear();
    // Replies still held or paced remain in flight across a reset, so the maximum restarts from
    // their number: with two held replies it is 2, not 0.
    _maxInFlight = _inFlight;
}

int HttpTestPeer::maxInFlight() const {
    QMutexLocker lock(&_mutex);
    return _maxInFlight;
}

void HttpTestPeer::enter() {
    QMutexLocker lock(&_mutex);
    _maxInFlight = std::max(_maxInFlight, ++_inFlight);
}

void HttpTestPeer::leave() {
    QMutexLocker lock(&_mutex);
    --_inFlight;
}

QList<RecordedRequest> HttpTestPeer::requests() const {
    QMutexLocker lock(&_mutex);
    return _requests;
}

int HttpTestPeer::requestCount() const {
    QMutexLocker lock(&_mutex);
    return static_cast<int>(_requests.size());
}

RecordedRequest HttpTestPeer::lastRequest() const {
    QMutexLocker lock(&_mutex);
    return _requests.isEmpty() ? RecordedRequest() : _requests.last();
}

bool HttpTestPeer::waitForRequests(int n, int timeoutMs) const {
    QElapsedTimer t;
    t.start();
    while (requestCount() < n) {
        if (t.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

PeerResponse HttpTestPeer::handle(const RecordedRequest& request) {
    Handler handler;
    {
        QMutexLocker lock(&_mutex);
        _requests.append(request);
        // The handler is copied and then called without the lock. It may therefore call requests()
        // or setHandler() on this peer, which would deadlock otherwise, as the mutex is not
        // recursive. The request is recorded first, so a test can see it while its answer is still
        // pending.
        handler = _handler;
    }
    if (!handler) {
        return PeerResponse::json(Json{{"status", 200}});
    }
    return handler(request);
}

quint16 HttpTestPeer::refusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Port 0 lets the system pick a free port. The number must be read before close(), since a
    // server that isn't listening reports 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
