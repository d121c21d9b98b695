/*
 * Answers sync requests from tables in memory, or from the faults, conflicts and refusals a test
 * has queued. A request enters through handle, which takes the mutex and calls answer; that counts
 * the request, applies the commits due on it, uses up a queued fault if there is one, and
 * otherwise routes to a pull, a push or a small fixed reply. Rows and visibility states draw on
 * one usn counter, and storing a key again moves it to a new usn, so a pull after any usn finds
 * just what changed since. Public methods that touch this state lock the mutex, while the Locked
 * methods and the request handlers expect it to be held, because a QMutex can't be locked twice by
 * one thread.
 */
#include "support/sync_test_server.h"

#include <QMutexLocker>
#include <QUrlQuery>
#include <algorithm>
#include <iterator>

namespace {
const QString kPull = QStringLiteral("/app/sync/pull/");
const QString kPush = QStringLiteral("/app/sync/push/");

// Push endpoints whose reply is {"usnMap": {...}}; the others answer a plain id map.
bool answersUsnMap(const QString& kind) {
    static const QStringList kinds{"codeWordPlan",      "characterGroup", "character",
                                   "characterRelation", "foreshadow",     "mindMap"};
    return kinds.contains(kind);
}

// Falls back to dataId, which is how trash records are keyed. An id that isn't a string is dumped,
// so the number 42 and the text "42" name the same row.
QString idOf(const Json& row) {
    const Json id = row.value("id", row.value("dataId", Json()));
    return id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString::fromStdString(id.dump());
}

QString visibilityKey(const Json& state) {
    return QString::fromStdString(state.value("targetType", Json("")).get<std::string>()) + QLatin1Char('/') +
           QString::fromStdString(state.value("targetId", Json("")).get<std::string>());
}

// The status here is the one inside the JSON body, which is separate from the HTTP status of the
// reply.
PeerResponse ok(Json data) {
    return PeerResponse::json(Json{{"status", 200}, {"message", "ok"}, {"data", std::move(data)}});
}
} // namespace

// The handler captures this, so the object has to stay in place while the peer serves it; the
// destructor resets the peer before the members go.
SyncTestServer::SyncTestServer(HttpTestPeer& peer) : _peer(peer) {
    _peer.reset();
    _peer.setHandler([this](const RecordedRequest& r) { return handle(r); });
}

SyncTestServer::~SyncTestServer() {
    _peer.reset();
}

qint64 SyncTestServer::usn() const {
    QMutexLocker lock(&_mutex);
    return _usn;
}

qint64 SyncTestServer::commit(const QString& kind, Json row) {
    QMutexLocker lock(&_mutex);
    return commitLocked(kind, std::move(row));
}

// Takes the next usn for the row and overwrites any usn the row came with. The dirty flag is
// cleared only where the row has one, so no field is added to kinds without it.
qint64 SyncTestServer::commitLocked(const QString& kind, Json row) {
    row["usn"] = ++_usn;
    if (row.contains("dirty")) {
        row["dirty"] = 0;
    }
    // The id has to be read before the row is moved into the table.
    const QString id = idOf(row);
    putLocked(_rows[kind], id, std::move(row));
    return _usn;
}

// The caller must have raised _usn just before, since that value becomes the row's key in byUsn.
// Dropping the old entry keeps one row per key: an id stored at 3 and again at 7 is left only at
// 7, so a pull after 3 delivers it once, in its latest form.
void SyncTestServer::putLocked(Table& table, const QString& key, Json row) {
    if (auto old = table.usnOfId.constFind(key); old != table.usnOfId.constEnd()) {
        table.byUsn.erase(*old);
    }
    table.usnOfId.insert(key, _usn);
    table.byUsn[_usn] = std::move(row);
}

std::optional<Json> SyncTestServer::row(const QString& kind, const QString& id) const {
    QMutexLocker lock(&_mutex);
    const Json* found = findLocked(kind, id);
    return found ? std::optional<Json>(*found) : std::nullopt;
}

// Gives the rows in ascending usn order, so a row that was replaced moves to the end. A kind with
// no rows gives an empty list.
QList<Json> SyncTestServer::rows(const QString& kind) const {
    QMutexLocker lock(&_mutex);
    QList<Json> out;
    for (const auto& [usn, row] : _rows.value(kind).byUsn) {
        out.append(row);
    }
    return out;
}

// The pointer leads into the table itself: use it under the lock and copy the row before the next
// commit, which may erase it.
const Json* SyncTestServer::findLocked(const QString& kind, const QString& id) const {
    auto table = _rows.constFind(kind);
    if (table == _rows.constEnd() || !table->usnOfId.contains(id)) {
        return nullptr;
    }
    return &table->byUsn.at(table->usnOfId.value(id));
}

qint64 SyncTestServer::commitVisibility(Json state) {
    QMutexLocker lock(&_mutex);
    return commitVisibilityLocked(std::move(state));
}

// Fills the fields a test left out with 0, so that pulled states carry them all. The target's
// earlier state is replaced, as with rows.
qint64 SyncTestServer::commitVisibilityLocked(Json state) {
    state["usn"] = ++_usn;
    for (const char* key : {"hidden", "expunged", "updatedAt"}) {
        if (!state.contains(key)) {
            state[key] = 0;
        }
    }
    const QString key = visibilityKey(state);
    putLocked(_visibility, key, std::move(state));
    return _usn;
}

std::optional<Json> SyncTestServer::visibility(const QString& targetType, const QString& targetId) const {
    QMutexLocker lock(&_mutex);
    const QString key = targetType + QLatin1Char('/') + targetId;
    if (!_visibility.usnOfId.contains(key)) {
        return std::nullopt;
    }
    return _visibility.byUsn.at(_visibility.usnOfId.value(key));
}

// Each queued entry serves one push, in the order queued.
void SyncTestServer::scriptVisibilityPush(VisibilityPushScript script, int times) {
    QMutexLocker lock(&_mutex);
    for (int i = 0; i < times; ++i) {
        _visibilityScripts.push_back(script);
    }
}

// Serves the states with afterUsn < usn <= untilUsn. With states at 3, 5 and 8 and a count of 2,
// the first page holds 3 and 5 with nextUsn 5 and hasMore true; the page after 5 holds 8 with
// hasMore false.
PeerResponse SyncTestServer::pullVisibility(const QMap<QString, QString>& q) const {
    const qint64 afterUsn = q.value(QStringLiteral("afterUsn")).toLongLong();
    const int count = q.value(QStringLiteral("count"), QStringLiteral("100")).toInt();
    // A client that sends back the untilUsn of its first page keeps the range fixed while further
    // commits raise _usn.
    const qint64 until = q.contains(QStringLiteral("untilUsn")) ? q.value(QStringLiteral("untilUsn")).toLongLong() : _usn;
    Json items = Json::array();
    bool more = false;
    // Once the range is exhausted the cursor jumps to its end, past usns that went to other kinds
    // of data.
    qint64 next = until;
    for (auto it = _visibility.byUsn.upper_bound(afterUsn); it != _visibility.byUsn.end() && it->first <= until;
         ++it) {
        // Checked before adding, so hasMore is set only when a further state in the range really
        // exists.
        if (int(items.size()) == count) {
            more = true;
            next = items.back()["usn"].get<qint64>();
            break;
        }
        items.push_back(it->second);
    }
    // The maximum keeps the cursor from going backwards when untilUsn lies below afterUsn.
    return ok(Json{{"nextUsn", std::max(next, afterUsn)}, {"untilUsn", until}, {"hasMore", more}, {"items", items}});
}

PeerResponse SyncTestServer::pushVisibility(const RecordedRequest& request) {
    const Json body = request.json();
    if (!body.is_array()) {
        return PeerResponse::json(Json{{"status", 400}, {"message", "请求格式错误"}});
    }
    Json receipts = Json::array();
    for (const Json& element : body) {
        // Only the target and hidden are taken from the element; a push can't expunge a state
        // here, and updatedAt is a fixed 1.
        Json state{{"targetType", element.value("targetType", Json(""))},
                   {"targetId", element.value("targetId", Json(""))},
                   {"hidden", element.value("hidden", Json(0))},
                   {"expunged", 0},
                   {"updatedAt", 1}};
        const qint64 usn = commitVisibilityLocked(state);
        receipts.push_back(Json{{"state", _visibility.byUsn.at(usn)}, {"status", "ok"}});
    }
    // The states are stored by now, so a script changes what the client is told and not what the
    // server holds.
    if (!_visibilityScripts.empty()) {
        const VisibilityPushScript script = _visibilityScripts.front();
        _visibilityScripts.pop_front();
        receipts = script(body, std::move(receipts));
    }
    return ok(std::move(receipts));
}

void SyncTestServer::addFault(const QString& path, Fault fault, int times) {
    QMutexLocker lock(&_mutex);
    for (int i = 0; i < times; ++i) {
        _faults[path].push_back(fault);
    }
}

void SyncTestServer::loseReplies(const QString& path, int times) {
    QMutexLocker lock(&_mutex);
    _lostReplies[path] += times;
}

// Removing first keeps a kind in the list at most once, however often it is set.
void SyncTestServer::setStuck(const QString& kind, bool stuck) {
    QMutexLocker lock(&_mutex);
    _stuck.removeAll(kind);
    if (stuck) {
        _stuck.append(kind);
    }
}

void SyncTestServer::addFaultAfter(const QString& path, int served, Fault fault, int times) {
    QMutexLocker lock(&_mutex);
    _laterFaults.append(LaterFault{path, served, fault, times});
}

// Here n counts the request being handled, so with served 2 the fault is queued on the third
// request. This runs before answer looks at the fault queue, which lets that same request receive
// it. If more requests than served had already come when the fault was added, it is queued on the
// next one.
void SyncTestServer::armLaterFaultsLocked(const QString& path, int n) {
    for (qsizetype i = 0; i < _laterFaults.size();) {
        const LaterFault& later = _laterFaults[i];
        if (later.path == path && n > later.served) {
            for (int k = 0; k < later.times; ++k) {
                _faults[path].push_back(later.fault);
            }
            _laterFaults.removeAt(i);
        } else {
            ++i;
        }
    }
}

// The match on n is exact, so a number the path has already passed never fires.
void SyncTestServer::commitOnRequest(const QString& path, int n, const QString& kind, Json row) {
    QMutexLocker lock(&_mutex);
    _pendingCommits.append(PendingCommit{path, n, kind, std::move(row)});
}

void SyncTestServer::setRecordsTrash(bool records) {
    QMutexLocker lock(&_mutex);
    _recordsTrash = records;
}

void SyncTestServer::setRefusalHttpStatus(int status) {
    QMutexLocker lock(&_mutex);
    _refusalHttpStatus = status;
}

void SyncTestServer::refuseDevice(const QString& message) {
    QMutexLocker lock(&_mutex);
    _deviceRefusal = message;
}

void SyncTestServer::answerPlanConflict(const QString& cloudPlanId, std::optional<QString> reason, int times) {
    QMutexLocker lock(&_mutex);
    for (int i = 0; i < times; ++i) {
        _planConflicts.push_back(PlanConflict{cloudPlanId, reason});
    }
}

void SyncTestServer::answerConflict(const QString& kind, Json conflictId, const QString& cloudKey, bool withCloud,
                                    std::optional<QString> reason, int times) {
    QMutexLocker lock(&_mutex);
    for (int i = 0; i < times; ++i) {
        _rowConflicts[kind].push_back(RowConflict{conflictId, cloudKey, withCloud, reason});
    }
}

// Ids add up over several calls, but the reason is kept once per kind: the latest call, here or in
// refuseEveryId, sets it for all refusals of the kind.
void SyncTestServer::refuseIds(const QString& kind, const QStringList& ids, const QString& reason) {
    QMutexLocker lock(&_mutex);
    Refusal& refusal = _refusals[kind];
    refusal.ids.unite(QSet<QString>(ids.begin(), ids.end()));
    refusal.reason = reason;
}

// Sets the number of pushes left instead of adding to it, so 0 ends this kind of refusal.
void SyncTestServer::refuseEveryId(const QString& kind, int times, const QString& reason) {
    QMutexLocker lock(&_mutex);
    Refusal& refusal = _refusals[kind];
    refusal.everyId = times;
    refusal.reason = reason;
}

void SyncTestServer::holdReplies(const QString& path, const ReplyHold& hold) {
    QMutexLocker lock(&_mutex);
    _holds.insert(path, hold.state());
}

void SyncTestServer::setDelay(const QString& path, int ms) {
    QMutexLocker lock(&_mutex);
    _delays.insert(path, ms);
}

// The last of the three parts separated by colons is the policy as base64url JSON, from which a
// client can read the scope and the deadline.
QString SyncTestServer::uploadToken() {
    const QByteArray policy =
        QByteArray::fromStdString(JsonUtil::dump(Json{{"scope", "tavlio-bucket"}, {"deadline", 1893456000}}));
    return QStringLiteral("test-ak:c2lnbmF0dXJl:") +
           QString::fromLatin1(policy.toBase64(QByteArray::Base64UrlEncoding));
}

// Takes the value between the blank line after the key field's header and the next line break, so
// a field holding cover/7.png answers that key. The file's bytes are not kept.
PeerResponse SyncTestServer::objectStorage(const RecordedRequest& request) {
    const QByteArray marker = "name=\"key\"\r\n\r\n";
    const qsizetype at = request.body.indexOf(marker);
    if (request.method != "POST" || at < 0) {
        return PeerResponse::json(Json{{"error", "unexpected"}}, 400);
    }
    const qsizetype start = at + marker.size();
    const QByteArray key = request.body.mid(start, request.body.indexOf("\r\n", start) - start);
    return PeerResponse::json(Json{{"hash", "Fh"}, {"key", key.toStdString()}});
}

// The handler is installed again after the reset, as in the constructor. The request counts in
// _seen go on, so the numbers given to addFaultAfter and commitOnRequest still count from
// construction.
void SyncTestServer::clearLog() {
    _peer.reset();
    _peer.setHandler([this](const RecordedRequest& r) { return handle(r); });
}

QList<RecordedRequest> SyncTestServer::requestsTo(const QString& path) const {
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : _peer.requests()) {
        if (QString::fromUtf8(r.path) == path) {
            out.append(r);
        }
    }
    return out;
}

QStringList SyncTestServer::paths() const {
    QStringList out;
    for (const RecordedRequest& r : _peer.requests()) {
        out.append(QString::fromUtf8(r.path));
    }
    return out;
}

// When a key occurs more than once, the last value wins.
QMap<QString, QString> SyncTestServer::query(const RecordedRequest& request) {
    QMap<QString, QString> out;
    const QUrlQuery q(QString::fromUtf8(request.query));
    for (const auto& [key, value] : q.queryItems(QUrl::FullyDecoded)) {
        out.insert(key, value);
    }
    return out;
}

// Runs under one lock from start to end, so a request sees and changes the state as a unit. Delay,
// hold and dropped connection are only marked on the response; nothing waits here while the mutex
// is held.
PeerResponse SyncTestServer::handle(const RecordedRequest& request) {
    const QString path = QString::fromUtf8(request.path);
    QMutexLocker lock(&_mutex);
    PeerResponse response = answer(request, path);
    response.delayMs = _delays.value(path, 0);
    // The answer has been worked out by now, so a push whose reply is lost has still been stored,
    // and a retry commits the rows again under new usns.
    if (int& lost = _lostReplies[path]; lost > 0) {
        --lost;
        response.dropConnection = true;
    }
    response.hold = _holds.value(path);
    return response;
}

PeerResponse SyncTestServer::answer(const RecordedRequest& request, const QString& path) {
    const QMap<QString, QString> q = query(request);
    // Requests that end in a fault are counted too.
    const int n = ++_seen[path];
    // Due commits are applied before faults and routing, so this very request can already see
    // them, and they happen even if it then gets a fault. After a removal the index stays, as the
    // next entry has moved into its place.
    for (qsizetype i = 0; i < _pendingCommits.size();) {
        if (_pendingCommits[i].path == path && _pendingCommits[i].n == n) {
            commitLocked(_pendingCommits[i].kind, _pendingCommits[i].row);
            _pendingCommits.removeAt(i);
        } else {
            ++i;
        }
    }
    armLaterFaultsLocked(path, n);
    auto faults = _faults.find(path);
    // One fault is used up per request, before any endpoint runs, so a faulted push stores
    // nothing. If several fields are set, drop comes before emptyBody, and emptyBody before body.
    if (faults != _faults.end() && !faults->empty()) {
        const Fault fault = faults->front();
        faults->pop_front();
        if (fault.drop) {
            PeerResponse r;
            r.dropConnection = true;
            return r;
        }
        if (fault.emptyBody) {
            PeerResponse r;
            r.status = fault.httpStatus;
            return r;
        }
        if (fault.body) {
            return PeerResponse::json(*fault.body, fault.httpStatus);
        }
        return PeerResponse::json(Json{{"status", fault.httpStatus}, {"message", "脚本故障"}},
                                  fault.httpStatus);
    }
    if (path == QLatin1String("/app/device/check")) {
        if (!_deviceRefusal.isEmpty()) {
            return PeerResponse::json(Json{{"status", 403}, {"message", _deviceRefusal.toStdString()}});
        }
        return ok(nullptr);
    }
    if (path == QLatin1String("/app/sync/state")) {
        return ok(_usn);
    }
    if (path == QLatin1String("/app/sync/summary")) {
        return ok(Json{{"pullTotal", pullTotalLocked(q.value("afterUsn").toLongLong())}});
    }
    if (path == QLatin1String("/app/qny/resourceToken")) {
        // For example type cover, id 7 and ext png give the key cover/7.png.
        const std::string key = q.value("resourceType").toStdString() + "/" +
                                q.value("resourceId").toStdString() + "." + q.value("ext").toStdString();
        return ok(Json{{"token", uploadToken().toStdString()}, {"key", key}});
    }
    if (path == QLatin1String("/app/qny/resource/confirm")) {
        return ok(Json{{"id", "r1"}});
    }
    // The exact paths have to be tested before the prefixes below, which would otherwise treat
    // chapterById and contentVisibility as ordinary kinds.
    if (path == kPull + QStringLiteral("chapterById")) {
        const Json* chapter = findLocked(QStringLiteral("chapter"), q.value(QStringLiteral("chapterId")));
        return ok(chapter ? *chapter : Json(nullptr));
    }
    if (path == kPull + QStringLiteral("contentVisibility")) {
        return pullVisibility(q);
    }
    if (path == kPush + QStringLiteral("contentVisibility")) {
        return pushVisibility(request);
    }
    if (path.startsWith(kPull)) {
        return pull(path.mid(kPull.size()), q);
    }
    if (path.startsWith(kPush)) {
        return push(path.mid(kPush.size()), request);
    }
    return PeerResponse::json(Json{{"status", 404}, {"message", "未知接口"}}, 404);
}

// Returns up to count rows with a usn above afterUsn, lowest first: from rows at 4, 6 and 9, a
// pull after 4 with count 1 gives the row at 6. A stuck kind starts from 0 each time and so
// repeats its first page. An unknown kind gives an empty page.
PeerResponse SyncTestServer::pull(const QString& kind, const QMap<QString, QString>& q) const {
    const qint64 afterUsn = _stuck.contains(kind) ? 0 : q.value(QStringLiteral("afterUsn")).toLongLong();
    const int count = q.value(QStringLiteral("count"), QStringLiteral("100")).toInt();
    Json page = Json::array();
    auto table = _rows.constFind(kind);
    if (table != _rows.constEnd()) {
        for (auto it = table->byUsn.upper_bound(afterUsn);
             it != table->byUsn.end() && int(page.size()) < count; ++it) {
            page.push_back(it->second);
        }
    }
    return ok(std::move(page));
}

// Scripted answers are tried in a fixed order, plan conflict, row conflict, then refusal, and each
// returns before anything is committed. Only a push that passes them all stores its rows.
PeerResponse SyncTestServer::push(const QString& kind, const RecordedRequest& request) {
    const Json body = request.json();
    if (!body.is_array()) {
        return PeerResponse::json(Json{{"status", 400}, {"message", "请求格式错误"}});
    }
    if (kind == QLatin1String("codeWordPlan") && !_planConflicts.empty()) {
        const PlanConflict conflict = _planConflicts.front();
        _planConflicts.pop_front();
        Json data{{"conflict", true}};
        if (conflict.reason) {
            data["conflictReason"] = conflict.reason->toStdString();
        }
        if (const Json* cloud = findLocked(QStringLiteral("codeWordPlan"), conflict.cloudPlanId)) {
            data["cloudPlan"] = *cloud;
        }
        return ok(std::move(data));
    }
    // Conflicts are looked up by the kind in the path, so a chapter conflict has to be scripted
    // for updateChapter or reduceChapter; refusals below use the stored kind.
    if (auto conflicts = _rowConflicts.find(kind); conflicts != _rowConflicts.end() && !conflicts->empty()) {
        const RowConflict conflict = conflicts->front();
        conflicts->pop_front();
        Json data{{"conflict", true}, {"conflictId", conflict.id}};
        if (conflict.reason) {
            data["conflictReason"] = conflict.reason->toStdString();
        }
        // Brings the id into the text form idOf uses for table keys, so a numeric conflictId finds
        // its row as well.
        const QString id = conflict.id.is_string() ? QString::fromStdString(conflict.id.get<std::string>())
                                                   : QString::fromStdString(conflict.id.dump());
        if (const Json* cloud = findLocked(kind, id); cloud && conflict.withCloud) {
            data[conflict.cloudKey.toStdString()] = *cloud;
        }
        return ok(std::move(data));
    }
    // Both chapter pushes write to the one chapter table, which the chapter pulls read.
    const QString stored = kind == QLatin1String("reduceChapter") || kind == QLatin1String("updateChapter")
                               ? QStringLiteral("chapter")
                               : kind;
    // One refused id refuses the whole push, though dataIds names only the refused ones.
    if (auto refusal = _refusals.find(stored); refusal != _refusals.end()) {
        Json refused = Json::array();
        for (const Json& element : body) {
            const QString id = idOf(element);
            if (refusal->everyId > 0 || refusal->ids.contains(id)) {
                refused.push_back(id.toStdString());
            }
        }
        if (!refused.empty()) {
            // Counts down only when something was refused, so an empty push uses up none of the
            // scripted refusals. The maximum keeps the count at 0 when the ids alone caused the
            // refusal.
            refusal->everyId = std::max(0, refusal->everyId - 1);
            const std::string type = (stored + QStringLiteral("_id_") + refusal->reason).toStdString();
            return PeerResponse::json(
                Json{{"status", 409},
                     {"message", "数据标识冲突"},
                     {"data", {{"conflictType", type}, {"dataIds", std::move(refused)}}}},
                _refusalHttpStatus);
        }
    }
    static const QMap<QString, QString> trashCodes{
        {"group", "0"},           {"book", "1"},        {"volume", "2"},
        {"chapter", "3"},         {"memoGroup", "5"},   {"memoNote", "6"},
        {"memoAsset", "7"},       {"character", "8"},   {"characterRelation", "9"},
        {"characterGroup", "10"}, {"foreshadow", "11"}, {"mindMap", "12"}};
    Json map = Json::object();
    for (const Json& element : body) {
        const QString id = idOf(element);
        // Each element takes its own usn, in the order of the body. An id that occurs twice is
        // answered with its last usn.
        map[id.toStdString()] = commitLocked(stored, element);
        // The trash record follows its row and takes a usn of its own: a chapter expunged at 12 is
        // followed by its trash row at 13. Being keyed by dataId, it replaces an earlier trash
        // record of the same id.
        if (_recordsTrash && element.value("expunged", Json(0)) == Json(1) && trashCodes.contains(stored)) {
            commitLocked(QStringLiteral("trash"), Json{{"dataId", id.toStdString()},
                                                       {"dataType", trashCodes.value(stored).toStdString()}});
        }
    }
    return ok(answersUsnMap(kind) ? Json{{"usnMap", std::move(map)}} : std::move(map));
}

// Adds up the rows above afterUsn over all kinds, trash included; visibility states sit in a table
// of their own and are not counted.
qint64 SyncTestServer::pullTotalLocked(qint64 afterUsn) const {
    qint64 total = 0;
    for (const Table& table : _rows) {
        total += qint64(std::distance(table.byUsn.upper_bound(afterUsn), table.byUsn.end()));
    }
    return total;
}
