/*
 * Answers the requests of a peer from a table that a test fills, and picks out what was sent to
 * one path. install() resets the peer and sets a handler that looks into the table at each
 * request, so answers may be added or replaced before or after it.
 */
#pragma once
// A scripted learning server on the shared HTTP peer.
#include "support/http_test_peer.h"

#include <QMutex>
#include <QMutexLocker>
#include <functional>
#include <map>
#include <memory>

// Answers by "METHOD /path"; unknown paths get an empty success. Handlers run on the peer's
// thread, so the table is guarded.
class LearningServer {
public:
    static PeerResponse ok(const Json& data) {
        return PeerResponse::json({{"status", 200}, {"message", "ok"}, {"data", data}});
    }
    // The status goes into the JSON body only; the HTTP status stays 200.
    static PeerResponse fail(const char* message, int status = 500) {
        return PeerResponse::json({{"status", status}, {"message", message}, {"data", nullptr}});
    }
    static Json page(qint64 current, qint64 totalPage, qint64 totalCount, Json list) {
        return {{"currentPage", current}, {"totalPage", totalPage}, {"pageSize", 10},
                {"totalCount", totalCount}, {"list", std::move(list)}};
    }

    // On the shared peer unless another is given.
    explicit LearningServer(HttpTestPeer* peer = nullptr) : _peer(peer), _state(std::make_shared<State>()) {}
    HttpTestPeer& peer() const { return _peer ? *_peer : HttpTestPeer::shared(); }
    void install() {
        // The handler stays in the peer after this object has gone, so it shares the table and
        // does not capture this.
        std::shared_ptr<State> state = _state;
        peer().reset();
        peer().setHandler([state](const RecordedRequest& r) {
            // Held while the answer function runs, so that function must not call answer() on the
            // same server: the mutex is not recursive and the peer's thread would block.
            QMutexLocker lock(&state->mutex);
            // The path excludes the query, so "GET /a?x=1" is looked up as "GET /a".
            const QByteArray key = r.method + ' ' + r.path;
            auto it = state->answers.find(key);
            if (it == state->answers.end()) {
                return ok(Json::object());
            }
            return it->second(r);
        });
    }
    void answer(const QByteArray& key, std::function<PeerResponse(const RecordedRequest&)> fn) {
        QMutexLocker lock(&_state->mutex);
        _state->answers[key] = std::move(fn);
    }
    void answer(const QByteArray& key, PeerResponse response) {
        answer(key, [response](const RecordedRequest&) { return response; });
    }
    // Looks at the shared peer only; for a server given its own peer, use sent().
    static QList<RecordedRequest> requestsTo(const QByteArray& method, const QByteArray& path) {
        return requestsOf(HttpTestPeer::shared(), method, path);
    }
    QList<RecordedRequest> sent(const QByteArray& method, const QByteArray& path) const {
        return requestsOf(peer(), method, path);
    }
    static QList<RecordedRequest> requestsOf(HttpTestPeer& peer, const QByteArray& method, const QByteArray& path) {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : peer.requests()) {
            if (r.method == method && r.path == path) {
                out.append(r);
            }
        }
        return out;
    }

private:
    HttpTestPeer* _peer;
    struct State {
        QMutex mutex;
        std::map<QByteArray, std::function<PeerResponse(const RecordedRequest&)>> answers;
    };
    std::shared_ptr<State> _state;
};
