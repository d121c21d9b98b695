#pragma once
// A scripted HTTP/1.1 peer on 127.0.0.1 for tests of anything that talks to the server. It
// records every request as it arrived (method, path, query, headers in their order, body)
// and answers from a handler. It runs on its own thread, so a test's event loop and the
// peer never wait on each other; handlers run on that thread and must not touch UI state.
//
// Fixed endpoint descriptors keep the URL of their first use, so a test executable uses one
// shared peer (HttpTestPeer::shared) and points the deployment's API base address at it.
#include "extension/json_util.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QThread;
class ReplyHold;
struct ReplyHoldState;

using PeerHeaders = QList<QPair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray method;
    QByteArray target;   // as on the request line: path and query, still encoded
    QByteArray path;     // the target before "?", still encoded
    QByteArray query;    // the target after "?", still encoded
    PeerHeaders headers; // in the order they arrived, names as sent
    QByteArray body;     // as sent (still compressed when it was)

    // The first header of that name (case-insensitive); nullopt when absent.
    std::optional<QByteArray> header(const QByteArray& name) const;
    QList<QByteArray> headerNames() const;
    // The body inflated when it was sent with Content-Encoding gzip.
    QByteArray decodedBody() const;
    Json json() const;
};

struct PeerResponse {
    int status = 200;
    PeerHeaders headers;
    QByteArray body;
    // Close the connection without answering.
    bool dropConnection = false;
    // Answer only after this long (the peer keeps serving other connections meanwhile).
    int delayMs = 0;
    // A plain answer (not cut short or dropped) goes out only once the test releases this hold
    // (see ReplyHold); a paced one sends its headers and first piece, then the rest once
    // released (a transfer under way for as long as the test needs). Null: at once.
    std::shared_ptr<ReplyHoldState> hold;
    // The Content-Length announced; when it is larger than the body, the connection closes
    // after the body (a transfer cut short).
    std::optional<qint64> declaredLength;
    // The body in pieces of paceBytes, one every paceMs (0: all at once).
    int paceBytes = 0;
    int paceMs = 0;

    static PeerResponse json(const Json& body, int status = 200);
    static PeerResponse jsonText(const QByteArray& text, int status = 200);
    static PeerResponse text(const QByteArray& text, int status = 200,
                             const QByteArray& contentType = "text/plain");
    // The JSON text gzip-compressed, with Content-Encoding gzip.
    static PeerResponse gzipJson(const Json& body, int status = 200);
    // The file as a download server sends it: 206 with Content-Range for "Range: bytes=N-",
    // else 200 with the whole file.
    static PeerResponse ranged(const QByteArray& file, const RecordedRequest& request);

    // This response waits at the peer until the test releases the hold.
    PeerResponse heldBy(const ReplyHold& hold) &&;
    PeerResponse& heldBy(const ReplyHold& hold) &;
};

// A reply the test releases: a response given to a hold (PeerResponse::heldBy) waits at the
// peer, its request recorded, until the test calls release(); later responses given to a
// released hold go out at once. A test checks a pending state while the reply waits, however
// long its own set-up takes, and then releases it. Ending the hold releases what still waits,
// so a failed test leaves no reply behind for the next one.
class ReplyHold {
public:
    ReplyHold();
    ~ReplyHold();
    ReplyHold(const ReplyHold&) = delete;
    ReplyHold& operator=(const ReplyHold&) = delete;

    // Sends the waiting replies (on the peer's thread) and lets later ones through at once.
    void release();
    // Holds the replies that arrive from now on again (those released stay released).
    void close();
    bool released() const;
    // How many replies wait now.
    int waiting() const;
    // Processes the caller's events until n replies wait (false when the time passed first).
    bool waitUntilWaiting(int n = 1, int timeoutMs = 30000) const;
    // waitUntilWaiting, then release; false when the replies never came (released all the same).
    bool releaseWhenWaiting(int n = 1, int timeoutMs = 30000);

    std::shared_ptr<ReplyHoldState> state() const { return _state; }

private:
    std::shared_ptr<ReplyHoldState> _state;
};

class HttpTestPeer {
public:
    using Handler = std::function<PeerResponse(const RecordedRequest&)>;

    HttpTestPeer();
    ~HttpTestPeer();
    HttpTestPeer(const HttpTestPeer&) = delete;
    HttpTestPeer& operator=(const HttpTestPeer&) = delete;

    // The process-wide peer; the first call also writes and loads a deployment file whose API
    // base address is this peer (signature suffix: testSignatureSuffix).
    static HttpTestPeer& shared();
    static constexpr const char* testSignatureSuffix = "tvlo-test-signature-suffix-32chr";

    quint16 port() const { return _port; }
    QString baseUrl() const;

    // Every later request is answered by the handler (default: {"status":200}).
    void setHandler(Handler handler);
    // Answers every request with this JSON body.
    void respondJson(const Json& body, int status = 200);
    // Forgets the recorded requests and restores the default handler.
    void reset();

    QList<RecordedRequest> requests() const;
    int requestCount() const;
    RecordedRequest lastRequest() const;
    // Processes the caller's events until n requests were recorded or the time passed.
    bool waitForRequests(int n, int timeoutMs = 5000) const;

    // The most requests that were received but not yet answered at one time (since reset).
    int maxInFlight() const;

    // A local port on which nothing listens (connections are refused).
    static quint16 refusedPort();

private:
    friend class HttpTestPeerServer;
    PeerResponse handle(const RecordedRequest& request);
    void enter();
    void leave();

    mutable QMutex _mutex;
    Handler _handler;
    QList<RecordedRequest> _requests;
    int _inFlight = 0;
    int _maxInFlight = 0;
    quint16 _port = 0;
    std::unique_ptr<QThread> _thread;
    QObject* _server = nullptr; // lives on _thread
};
