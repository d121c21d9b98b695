#pragma once
// A scripted sync server over an HttpTestPeer: one account-wide usn counter, the rows of every
// data type, the device check, the sync state and summary, the pull pages, chapterById, the
// pushes (gunzipped, each row given the next usn, answered with an id map or a usn map) and
// the object-storage upload tokens and confirmations. objectStorage answers a second peer as
// the storage's form upload, storing each file under the key of its form.
// Faults are scripted per path: an HTTP status, a reply body of the test's own, a dropped
// connection, a stuck page, another device committing when a path is requested. Every request
// is kept in the peer's log. Handlers run on the peer's thread, so all state sits behind a
// mutex.
#include "support/http_test_peer.h"

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <optional>

class SyncTestServer {
public:
    // A scripted answer that replaces the normal one for one request.
    struct Fault {
        int httpStatus = 200;
        std::optional<Json> body; // the reply body; none: {"status":<httpStatus>,"message":...}
        bool drop = false;        // close the connection without an answer
        bool emptyBody = false;   // the status alone, with no body at all

        static Fault http(int status) { return Fault{status, std::nullopt, false}; }
        static Fault reply(Json body) { return Fault{200, std::move(body), false}; }
        static Fault dropped() { return Fault{200, std::nullopt, true}; }
        static Fault bare(int status) { return Fault{status, std::nullopt, false, true}; }
    };

    // Installs itself as the peer's handler and forgets the peer's log.
    explicit SyncTestServer(HttpTestPeer& peer = HttpTestPeer::shared());
    ~SyncTestServer();
    SyncTestServer(const SyncTestServer&) = delete;
    SyncTestServer& operator=(const SyncTestServer&) = delete;

    HttpTestPeer& peer() { return _peer; }

    // The account's current usn.
    qint64 usn() const;
    // Another device's commit: stores the row of the kind ("chapter", "group", ...) under
    // its id with the next usn (dirty 0), replacing an earlier row; answers that usn.
    qint64 commit(const QString& kind, Json row);
    std::optional<Json> row(const QString& kind, const QString& id) const;
    QList<Json> rows(const QString& kind) const;

    // The next `times` requests whose path is `path` ("/app/sync/pull/chapter") get the fault.
    void addFault(const QString& path, Fault fault, int times = 1);
    // The same, once `served` requests to the path have been answered as usual.
    void addFaultAfter(const QString& path, int served, Fault fault, int times = 1);
    // The next `times` requests to the path are handled as usual (a push is stored) and then
    // the connection closes before the first byte of the answer: a reply lost on its way back.
    void loseReplies(const QString& path, int times = 1);
    // Every pull of the kind answers the page after usn 0, whatever afterUsn says.
    void setStuck(const QString& kind, bool stuck = true);
    // When the n-th request (1-based) to the path arrives, commit the row before answering.
    void commitOnRequest(const QString& path, int n, const QString& kind, Json row);
    // The next `times` plan pushes are refused as conflicts: conflict true, the reason when
    // given, and the server's current row of cloudPlanId as cloudPlan (none for an empty id
    // or an unknown row). Nothing of the push is stored.
    void answerPlanConflict(const QString& cloudPlanId, std::optional<QString> reason = std::nullopt,
                            int times = 1);
    // The next `times` pushes of the kind ("character", "mindMap", ...) are answered as a
    // conflict on conflictId: conflict true, the reason when given, and the server's current
    // row of that id under cloudKey ("cloudCharacter", ...) unless withCloud is false or the
    // server has no such row. Nothing of the push is stored.
    void answerConflict(const QString& kind, Json conflictId, const QString& cloudKey, bool withCloud = true,
                        std::optional<QString> reason = std::nullopt, int times = 1);
    // Identity refusals, as the server refuses ids another account owns or that were retired:
    // a push of the kind ("chapter" for both chapter pushes) carrying any of the ids is
    // answered with status 409, conflictType "<kind>_id_<reason>" and dataIds naming the
    // carried ones; a refused id stays refused.
    void refuseIds(const QString& kind, const QStringList& ids, const QString& reason = "ownership");
    // The next `times` pushes of the kind are refused naming every id they carry.
    void refuseEveryId(const QString& kind, int times, const QString& reason = "ownership");
    // Content visibility, numbered in the account's usn sequence. commitVisibility is another
    // device's change: the state {targetType, targetId, hidden, expunged, updatedAt} is stored
    // with the next usn, which it answers. The pull answers pages up to untilUsn (the current
    // usn on a first page); a push stores each element with the next usn and answers
    // {state, status "ok"} for it, after the next scripted pushes have rewritten the receipts
    // (given the request body and the receipts the server would send).
    qint64 commitVisibility(Json state);
    std::optional<Json> visibility(const QString& targetType, const QString& targetId) const;
    using VisibilityPushScript = std::function<Json(const Json& body, Json receipts)>;
    void scriptVisibilityPush(VisibilityPushScript script, int times = 1);

    // Like the service, also keep a trash record (dataId, dataType) for every row a push
    // deletes for good (expunged 1), committed right after the row.
    void setRecordsTrash(bool records = true);
    // Identity refusals are answered with HTTP status 409 as well (the body stays the same).
    void setRefusalHttpStatus(int status);

    // The device check answers status 200 unless a message is set.
    void refuseDevice(const QString& message);
    // Answers to the path wait at the server until the test releases the hold (an edit lands
    // while a request is in flight, a view shows its waiting state); once released, later
    // answers go out at once. The request is in the log while its answer waits.
    void holdReplies(const QString& path, const ReplyHold& hold);
    // Answers to the path wait this long; prefer holdReplies, which the test releases.
    void setDelay(const QString& path, int ms);
    // The token every upload-token reply carries: its policy's scope is the bucket.
    static QString uploadToken();
    // The form upload of an object storage peer: answers {"key": the form's key}.
    static PeerResponse objectStorage(const RecordedRequest& request);

    // Forgets the peer's log; rows, usn and scripts stay.
    void clearLog();
    // The peer's log, and its requests to one path.
    QList<RecordedRequest> requests() const { return _peer.requests(); }
    QList<RecordedRequest> requestsTo(const QString& path) const;
    // The paths in arrival order.
    QStringList paths() const;
    // The decoded query values of a request.
    static QMap<QString, QString> query(const RecordedRequest& request);

private:
    struct PendingCommit {
        QString path;
        int n = 0;
        QString kind;
        Json row;
    };
    struct LaterFault {
        QString path;
        int served = 0;
        Fault fault;
        int times = 1;
    };
    // Queues the later faults whose path has now served its requests.
    void armLaterFaultsLocked(const QString& path, int n);
    QList<LaterFault> _laterFaults;
    PeerResponse handle(const RecordedRequest& request);
    PeerResponse answer(const RecordedRequest& request, const QString& path);
    PeerResponse pull(const QString& kind, const QMap<QString, QString>& q) const;
    PeerResponse push(const QString& kind, const RecordedRequest& request);
    PeerResponse pullVisibility(const QMap<QString, QString>& q) const;
    PeerResponse pushVisibility(const RecordedRequest& request);
    qint64 commitVisibilityLocked(Json state);
    qint64 commitLocked(const QString& kind, Json row);
    qint64 pullTotalLocked(qint64 afterUsn) const;

    HttpTestPeer& _peer;
    mutable QMutex _mutex;
    qint64 _usn = 0;
    // The rows of one kind in usn order, and where each id's row is.
    struct Table {
        std::map<qint64, Json> byUsn;
        QMap<QString, qint64> usnOfId;
    };
    const Json* findLocked(const QString& kind, const QString& id) const;
    // Stores the row under the key with the current usn, replacing the key's earlier row.
    void putLocked(Table& table, const QString& key, Json row);
    QMap<QString, Table> _rows;
    Table _visibility; // keyed by targetType + "/" + targetId
    std::deque<VisibilityPushScript> _visibilityScripts;
    QMap<QString, std::deque<Fault>> _faults;
    QStringList _stuck;
    QList<PendingCommit> _pendingCommits;
    QMap<QString, int> _seen;
    QString _deviceRefusal;
    bool _recordsTrash = false;
    int _refusalHttpStatus = 200;
    QMap<QString, int> _delays;
    QMap<QString, int> _lostReplies;
    QMap<QString, std::shared_ptr<ReplyHoldState>> _holds;
    struct PlanConflict {
        QString cloudPlanId;
        std::optional<QString> reason;
    };
    std::deque<PlanConflict> _planConflicts;
    struct RowConflict {
        Json id;
        QString cloudKey;
        bool withCloud = true;
        std::optional<QString> reason;
    };
    QMap<QString, std::deque<RowConflict>> _rowConflicts;
    struct Refusal {
        QSet<QString> ids;
        int everyId = 0; // pushes left that are refused whatever they carry
        QString reason;
    };
    QMap<QString, Refusal> _refusals;
};
