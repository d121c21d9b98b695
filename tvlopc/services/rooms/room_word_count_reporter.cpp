/*
 * Carries typed words to the server over the socket and keeps three numbers in step: the
 * accumulator's total, the outbox's target and the server's last known count. Typing raises the
 * first two and posts one flush per event-loop turn. Version 1 sends the pending words as a delta,
 * version 2 an absolute target under a session and a sequence; successful replies and HTTP answers
 * then set the numbers anew. Busy flags stay set while coroutines are suspended, and room,
 * connection or outbox generation are tested again before an answer is used. Words left over by a
 * dropped connection are taken up at login.
 */
#include "services/rooms/room_word_count_reporter.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "data/socket/packet.h"
#include "data/socket/socket.h"
#include "platform/clock/clock.h"
#include "services/rooms/room_json_number.h"
#include "services/rooms/room_member.h"
#include "services/rooms/room_socket_commands.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"

#include <QPointer>
#include <algorithm>

namespace {

// A missing, non-string or empty failMessage shows nothing.
void wordCountToast(const Json& fields) {
    const auto it = fields.find("failMessage");
    if (it != fields.end() && it->is_string() && !it->get<std::string>().empty()) {
        ErrorZone::spawn(HUDUtil::showToast(JsonUtil::q(it->get<std::string>())));
    }
}

// The failure ends here: counting goes on in memory when the store cannot write.
QCoro::Task<void> wordCountSaveLogged(QCoro::Task<void> save) {
    try {
        co_await save;
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("保存拼字房字数补报缓存失败: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

RoomWordCountReporter::RoomWordCountReporter(Room room) : _room(std::move(room)) {}
RoomWordCountReporter::~RoomWordCountReporter() = default;

// A connection that has not logged in yet is not ready; connectionLoggedIn takes up the words that
// waited.
bool RoomWordCountReporter::_socketReady() const {
    const Socket& socket = Socket::instance();
    return socket.state() == ConnectionState::connected && socket.loggedIn();
}

// Asked anew at each step, since a NOT_ENABLED reply withdraws support in the middle of a
// connection.
bool RoomWordCountReporter::_v2Ready() const {
    return Socket::instance().supportsWordCountV2();
}

// ---- typed words ----

void RoomWordCountReporter::syncChangedLength(qint64 count) {
    if (!_room.canReport()) {
        return;
    }
    // A change that the accumulator does not apply, such as a negative count, leaves the outbox
    // alone and posts no report.
    if (_accumulator.addChange(count) == 0) {
        return;
    }
    RoomWordCountOutbox* outbox = _ensureWordCountOutbox();
    if (!outbox) {
        return;
    }
    // The whole total, not the step: a total of 100 and 5 new words store 105, so a save that
    // replaces an earlier one loses nothing.
    outbox->targetWordCount = _accumulator.total();
    // Unsynced and within the lazy window: words a report carries are written with it before it
    // goes out; others are lost only with the window's last keys in a crash (see the repository).
    _persistWordCountOutbox(HiveDurability::deferred);
    // The report goes once for the keys of the turn, after them.
    if (!_typedWordsPosted) {
        _typedWordsPosted = true;
        QMetaObject::invokeMethod(this, &RoomWordCountReporter::_reportTypedWords, Qt::QueuedConnection);
    }
}

void RoomWordCountReporter::_reportTypedWords() {
    // Cleared first, so a key typed from here on posts the next report.
    _typedWordsPosted = false;
    if (!_outbox) {
        return; // the room changed meanwhile and took the outbox with it
    }
    if (_socketReady()) {
        _flushWordCountForCurrentProtocol();
    } else {
        // The words stay in the accumulator and the outbox until connectionLoggedIn sends them.
        Socket::instance().connectSocket();
    }
}

// Null when user, device or room is missing or the room takes no reports. An outbox that belongs
// elsewhere is replaced in memory by a fresh one, without a session and with the accumulator's
// total as its target.
RoomWordCountOutbox* RoomWordCountReporter::_ensureWordCountOutbox() {
    const qint64 uid = Account::instance().userId();
    const QString& device = DeviceUtil::instance().deviceUuid;
    if (!_room.canReport() || uid == 0 || device.isEmpty()) {
        return nullptr;
    }
    const std::optional<qint64> roomId = _room.id();
    if (!roomId) {
        return nullptr;
    }
    if (_outbox && _outbox->matches(device, *roomId, uid)) {
        return &*_outbox;
    }
    _setOutbox(RoomWordCountOutbox(device, *roomId, _accumulator.total(), uid));
    return &*_outbox;
}

// The generation lets a suspended coroutine notice that the outbox it worked on was replaced;
// setting _outbox directly would hide that.
void RoomWordCountReporter::_setOutbox(std::optional<RoomWordCountOutbox> outbox) {
    _outbox = std::move(outbox);
    ++_outboxGeneration;
}

// The save uses the lazy window whatever the durability, so nothing need be on disk when this
// returns. A send that depends on the file awaits a save or a flush of its own.
void RoomWordCountReporter::_persistWordCountOutbox(HiveDurability durability) {
    if (_outbox) {
        ErrorZone::spawn(
            wordCountSaveLogged(_outboxRepository.save(*_outbox, durability, OutboxSaveTiming::soon)));
    }
}

// With target 120 and 100 on the server, the accumulator restarts at 100 and gets the other 20 as
// a change; with 150 on the server the target rises to 150 and nothing is added. While a report is
// in flight it is set to the target alone, because the difference is then owed through the
// outbox's absolute target, not as a delta.
void RoomWordCountReporter::_rebaseAccumulatorPreservingTarget(qint64 target, qint64 serverCount) {
    const bool reportInFlight = _outbox && _outbox->inFlightSequence;
    if (reportInFlight) {
        _accumulator.reset(target);
    } else {
        target = std::max(target, serverCount);
        _accumulator.reset(serverCount);
        _accumulator.addChange(target - serverCount);
    }
    if (_outbox) {
        _outbox->targetWordCount = _accumulator.total();
    }
}

// Here the accumulator leads and the outbox follows, the reverse of a rebase.
void RoomWordCountReporter::_syncOutboxTargetFromAccumulator(HiveDurability durability) {
    if (RoomWordCountOutbox* outbox = _ensureWordCountOutbox()) {
        outbox->targetWordCount = _accumulator.total();
        _persistWordCountOutbox(durability);
    }
}

void RoomWordCountReporter::_flushWordCountForCurrentProtocol() {
    if (_v2Ready()) {
        ErrorZone::spawn(_flushWordCountV2());
    } else {
        ErrorZone::spawn(_flushPendingWordCount());
    }
}

// ---- the joined room changed ----

void RoomWordCountReporter::roomChanged(std::optional<qint64> previousRoomId, qint64 count,
                                        bool challengeOver) {
    const std::optional<qint64> roomId = _room.id();
    // The same room read again, so count is a fresh snapshot. A room that no longer takes reports
    // goes on to the cleanup below, even under the same id.
    if (roomId && roomId == previousRoomId && _room.canReport()) {
        if (_outbox && _outbox->reportSessionId) {
            return; // the session's replies own the numbers
        }
        _serverWordCount = count;
        _accumulator.syncServerSnapshotIfIdle(count);
        // The stored target follows the snapshot only when no words are pending, in flight or of
        // unknown fate; otherwise it could drop below what the user typed.
        if (_accumulator.pending() > 0 || _accumulator.inFlight() || _accumulator.disconnectedInFlight()) {
            return;
        }
        if (_outbox) {
            _outbox->targetWordCount = count;
            _persistWordCountOutbox();
        }
        return;
    }

    // The old room's timers go first, or they would fire into the new room's numbers.
    _reconciliationTimer.reset();
    _ackRetryTimer.reset();
    if (_outbox) {
        ErrorZone::spawn(wordCountSaveLogged(_outboxRepository.remove(_outbox->userId)));
    } else if (challengeOver) {
        const qint64 uid = Account::instance().userId();
        // With no outbox in memory, a finished challenge may still have one in the store. It is
        // deleted if it belongs to this very room; one of another room is left alone here.
        const std::optional<RoomWordCountOutbox> stored = _outboxRepository.load(uid);
        if (stored && stored->roomId == roomId) {
            ErrorZone::spawn(wordCountSaveLogged(_outboxRepository.remove(uid)));
        }
    }
    _setOutbox(std::nullopt);
    _serverWordCount = count;
    _accumulator.reset(count);
    // Restoring comes last, because it builds on the emptied outbox and the server count set
    // above.
    if (_room.canReport()) {
        _restoreWordCountOutbox(count);
    }
}

void RoomWordCountReporter::_restoreWordCountOutbox(qint64 serverCount) {
    const qint64 uid = Account::instance().userId();
    const QString& device = DeviceUtil::instance().deviceUuid;
    const std::optional<qint64> roomId = _room.id();
    if (uid == 0 || !roomId || device.isEmpty()) {
        return;
    }
    std::optional<RoomWordCountOutbox> stored = _outboxRepository.load(uid);
    if (!stored) {
        return;
    }
    // The store keeps one outbox per user, so one of another room or device is deleted rather than
    // credited to this room.
    if (!stored->matches(device, *roomId, uid)) {
        ErrorZone::spawn(wordCountSaveLogged(_outboxRepository.remove(uid)));
        return;
    }
    stored->migrateToCumulativeInput(serverCount);
    const qint64 target = stored->targetWordCount;
    _setOutbox(std::move(stored));
    // Has to follow _setOutbox, since the mark contains the generation which that call advances.
    // With the mark set, a resend of this report needs no write before it.
    _reportStored = _reportInFlight(); // read from disk as it is
    _rebaseAccumulatorPreservingTarget(target, serverCount);
    _persistWordCountOutbox();
    // Without a ready connection the restored words wait for connectionLoggedIn, which makes the
    // same choice.
    if (_socketReady()) {
        if (_v2Ready()) {
            ErrorZone::spawn(_flushWordCountV2());
        } else {
            // A version-2 report restored into a version-1 connection goes through the
            // fallback, which reads the server's count before any delta.
            ErrorZone::spawn(_resumeLegacy());
        }
    }
}

// ---- version 1 ----

QCoro::Task<void> RoomWordCountReporter::_flushPendingWordCount() {
    // One delta is sent at a time, and none while a reconcile reads the count or a delta's fate is
    // unknown, when the same words could be counted twice.
    if (_sendingDelta || _reconciling || _accumulator.disconnectedInFlight() || !_room.canReport() ||
        !_socketReady() || _v2Ready()) {
        co_return;
    }
    // Set before the wait below, so a second flush started meanwhile returns at once. The returns
    // after it clear the flag, except when the object is gone.
    _sendingDelta = true;
    QPointer<RoomWordCountReporter> self(this);
    // The save of the target has ended before the delta leaves. A failed write does not stop the
    // send, as flush passes no errors on.
    QCoro::Task<void> queued = _outboxRepository.flush();
    co_await queued;
    if (!self) {
        co_return;
    }
    // Other events ran during the wait, so the conditions are tested again before words are taken
    // out of pending.
    if (_reconciling || _accumulator.disconnectedInFlight() || !_room.canReport() || !_socketReady() ||
        _v2Ready()) {
        _sendingDelta = false;
        co_return;
    }
    const std::optional<qint64> delta = _accumulator.takePendingForSend();
    if (!delta) {
        _sendingDelta = false;
        co_return;
    }
    const Json fields{{"roomId", *_room.id()},
                      {"userId", Account::instance().userId()},
                      {"changeValue", *delta},
                      {"deviceUuid", JsonUtil::s(DeviceUtil::instance().deviceUuid)}};
    if (!Socket::instance().sendPacket(
            Packet::createPacket(fields, RoomSocketCommands::commandWordCountDelta))) {
        // The packet did not go out, so its words wait for a later flush.
        _accumulator.restoreInFlight();
    }
    _sendingDelta = false;
}

void RoomWordCountReporter::deltaReplied(const Json& fields) {
    if (!_room.canReport()) {
        return;
    }
    // Unsynced: a stored target that misses an answer only makes the next start send the
    // difference to the server's count again.
    if (RoomJsonNumber::isTrue(fields, "success")) {
        // Read before the confirmation ends the flight. The new server count is worked out from
        // it: 100 known and a delta of 20 give 120, kept between 0 and the ceiling.
        const qint64 delta = _accumulator.inFlight().value_or(0);
        _accumulator.confirmInFlight();
        ++_wordCountAcks;
        _serverWordCount = std::clamp<qint64>(_serverWordCount + delta, 0, maxServerWordCount);
        _syncOutboxTargetFromAccumulator(HiveDurability::deferred);
        // Words typed while the delta was out follow now.
        ErrorZone::spawn(_flushPendingWordCount());
        return;
    }
    // The total drops by the refused words and the stored target follows it, so a restart does not
    // offer them again.
    _accumulator.rejectInFlight();
    _syncOutboxTargetFromAccumulator(HiveDurability::deferred);
    wordCountToast(fields);
}

// Settles words of unknown fate by reading the server's count over HTTP. If the client's total is
// 130 and the server says 130, nothing is owed; if it says 110, 20 words are pending again and the
// flush at the end sends them.
QCoro::Task<void> RoomWordCountReporter::_reconcileWordCountAndFlush() {
    if (_reconciling || !_accumulator.disconnectedInFlight() || !_room.canReport() || !_socketReady() ||
        !_room.id()) {
        co_return;
    }
    _reconciling = true;
    QPointer<RoomWordCountReporter> self(this);
    const qint64 roomId = *_room.id();
    HttpRequestArgs args;
    args.data = Json{{"roomId", roomId}};
    QCoro::Task<ResponseEntity> request = Http::request(API::getRoomInfo(), std::move(args));
    const ResponseEntity response = co_await request;
    if (!self) {
        co_return;
    }
    // An answer for a room left meanwhile, or one that finds the connection down, is dropped; a
    // version 1 login starts the reading again.
    if (_room.id() != roomId || !_socketReady()) {
        _reconciling = false;
        co_return;
    }
    // A failed read leaves the hold in place, so no delta goes out until a later try gets the
    // count.
    if (response.status != 200) {
        _scheduleWordCountReconciliation();
        _reconciling = false;
        co_return;
    }
    try {
        const RoomEntity room = RoomEntity::fromResponseData(response.data);
        const RoomUserEntity* member = RoomMember::ofSignedInUser(room);
        // A missing entry or a missing count is taken as 0.
        const qint64 count = member ? member->wordCount.value_or(0) : 0;
        _serverWordCount = count;
        _accumulator.reconcile(count);
        Q_EMIT roomRead(room);
        _reconciliationTimer.reset();
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("拼字房字数校准失败: ") + QString::fromUtf8(e.what()));
        _scheduleWordCountReconciliation();
        _reconciling = false;
        co_return;
    }
    // Cleared before the flush, which would return at once while a reconcile is marked as running.
    _reconciling = false;
    _syncOutboxTargetFromAccumulator();
    QCoro::Task<void> flush = _flushPendingWordCount();
    co_await flush;
}

void RoomWordCountReporter::_scheduleWordCountReconciliation() {
    // When the connection is not ready as the timer fires, nothing is scheduled again; the next
    // login resumes the work.
    _reconciliationTimer = Clock::instance().singleShot(reconciliationRetryMs, [this] {
        if (_socketReady()) {
            ErrorZone::spawn(_reconcileWordCountAndFlush());
        }
    });
}

// ---- version 2 ----

std::optional<RoomWordCountReporter::ReportInFlight> RoomWordCountReporter::_reportInFlight() const {
    // A report needs both its sequence and its target. The mark built from them is compared to
    // tell whether a report is stored, already on this connection or still unanswered; the
    // generation keeps equal numbers of an earlier outbox from matching.
    if (!_outbox || !_outbox->inFlightSequence || !_outbox->inFlightTargetWordCount) {
        return std::nullopt;
    }
    return ReportInFlight{_outboxGeneration, _outbox->reportSessionId.value_or(QString()),
                          *_outbox->inFlightSequence, *_outbox->inFlightTargetWordCount};
}

// A flush that found the send busy (an acknowledgement with words still owed, a key typed while
// the report was being stored) runs now rather than at the retry timer.
void RoomWordCountReporter::_endReportSend() {
    // Cleared before the owed flush starts, or that flush would find the send busy and merely mark
    // itself owed again.
    _sendingReport = false;
    if (_reportFlushOwed) {
        _reportFlushOwed = false;
        ErrorZone::spawn(_flushWordCountV2());
    }
}

QCoro::Task<void> RoomWordCountReporter::_flushWordCountV2() {
    // Several flushes that come while one is busy leave a single one owed, which then reads the
    // latest target.
    if (_sendingReport || _openingSession) {
        _reportFlushOwed = true;
        co_return;
    }
    if (!_v2Ready() || !_room.canReport()) {
        co_return;
    }
    if (!_ensureWordCountOutbox()) {
        co_return;
    }
    QPointer<RoomWordCountReporter> self(this);
    if (!_outbox->reportSessionId) {
        // With nothing owed and nothing unanswered, no session is opened.
        if (_outbox->targetWordCount == _serverWordCount && !_outbox->inFlightSequence) {
            co_return;
        }
        QCoro::Task<void> open = _openWordCountSession();
        co_await open;
        if (!self) {
            co_return;
        }
        // Another flush may have begun sending before this one resumed, so the busy test is
        // repeated.
        if (_sendingReport) {
            _reportFlushOwed = true;
            co_return;
        }
        if (!_outbox || !_outbox->reportSessionId) {
            co_return;
        }
    }
    // From here on a return goes through _endReportSend unless the object is gone; otherwise the
    // flag would block later reports.
    _sendingReport = true;
    RoomWordCountOutbox& outbox = *_outbox;
    if (!outbox.inFlightSequence || !outbox.inFlightTargetWordCount) {
        if (outbox.targetWordCount == _serverWordCount) {
            _endReportSend();
            co_return;
        }
        // Last issued 4 and target 130 give sequence 5 with 130. Keys typed later raise
        // targetWordCount but not the target in flight, so a resend carries the same numbers.
        outbox.lastIssuedSequence += 1;
        outbox.inFlightSequence = outbox.lastIssuedSequence;
        outbox.inFlightTargetWordCount = outbox.targetWordCount;
    } else if (_reportInFlight() == _reportOnConnection) {
        // Its copy is on this connection: the same frame again would only be a duplicate.
        _endReportSend();
        co_return;
    }
    const ReportInFlight report = *_reportInFlight();
    const quint64 generation = _outboxGeneration;
    try {
        // The report is in the file before it goes out, so a restart resends the same one; a
        // resend of a stored one has nothing new to write. Not synced on its own: the store
        // syncs within HiveUtil::deferredSyncMs (only an OS crash or power loss before that
        // loses it, and with it at most the words of that report).
        if (_reportStored != report) {
            QCoro::Task<void> save = _outboxRepository.save(outbox, HiveDurability::deferred);
            co_await save;
            if (!self) {
                co_return;
            }
            _reportStored = report;
        }
        // During the save the room may have changed; a new generation means that the present
        // outbox is not the one this report came from.
        if (!_v2Ready() || generation != _outboxGeneration || !_outbox || !_room.canReport()) {
            _endReportSend();
            co_return;
        }
        if (_reportInFlight() != report) {
            // Answered while it was being stored (a copy sent earlier was acknowledged): the
            // next report, if anything is owed, follows at once.
            _reportFlushOwed = true;
            _endReportSend();
            co_return;
        }
        Json fields{{"roomId", _outbox->roomId},
                    {"userId", _outbox->userId},
                    {"deviceUuid", JsonUtil::s(_outbox->deviceUuid)},
                    {"reportSessionId", JsonUtil::s(report.session)},
                    {"sequence", report.sequence},
                    {"targetWordCount", report.target}};
        // A report that could not be sent stays in flight without a mark for this connection, so a
        // later flush, such as the one at login, sends it with the same numbers.
        if (Socket::instance().sendPacket(
                Packet::createPacket(std::move(fields), RoomSocketCommands::commandWordCountReport))) {
            _reportOnConnection = report;
            _scheduleWordCountV2AckRetry();
        }
    } catch (const std::exception& e) {
        if (!self) {
            co_return;
        }
        LogUtil::e(QStringLiteral("发送拼字房幂等字数失败: ") + QString::fromUtf8(e.what()));
        // A failed save counts as a failed send: the report stays in flight and the timer tries
        // again.
        _scheduleWordCountV2AckRetry();
    }
    _endReportSend();
}

// Adopts the session and the counts of the server's answer. Request errors are logged, not thrown,
// and arm the retry timer, so callers look at reportSessionId to learn whether it worked.
QCoro::Task<void> RoomWordCountReporter::_openWordCountSession() {
    if (_openingSession || !_v2Ready() || !_room.canReport() || !_ensureWordCountOutbox()) {
        co_return;
    }
    _openingSession = true;
    QPointer<RoomWordCountReporter> self(this);
    const quint64 generation = _outboxGeneration;
    try {
        HttpRequestArgs args;
        args.data = Json{{"roomId", _outbox->roomId},
                         {"deviceUuid", JsonUtil::s(_outbox->deviceUuid)},
                         {"forceNew", true}};
        QCoro::Task<ResponseEntity> request = Http::request(API::openRoomWordCountSession(), std::move(args));
        const ResponseEntity response = co_await request;
        if (!self) {
            co_return;
        }
        // The answer belongs to the outbox it was asked for; applied to a later one it would mix
        // two rooms' numbers.
        if (generation != _outboxGeneration || !_outbox || !_room.canReport()) {
            _openingSession = false;
            co_return;
        }
        if (response.status != 200 || !response.data.is_object()) {
            LogUtil::w(QStringLiteral("创建拼字房字数上报会话失败: ") + response.message);
            _scheduleWordCountV2AckRetry();
            _openingSession = false;
            co_return;
        }
        const Json& data = response.data;
        if (RoomJsonNumber::isTrue(data, "participantFinished")) {
            // Cleared before the signal, whose receivers may call back into this object.
            _openingSession = false;
            _finishPersonalChallenge(data);
            co_return;
        }
        const std::optional<QString> session = RoomJsonNumber::textOf(data, "reportSessionId");
        if (!session || session->isEmpty()) {
            LogUtil::w(QStringLiteral("创建拼字房字数上报会话失败: 服务端未返回会话"));
            _scheduleWordCountV2AckRetry();
            _openingSession = false;
            co_return;
        }
        const qint64 server = RoomJsonNumber::intOf(data, "serverWordCount");
        const qint64 accepted = RoomJsonNumber::intOf(data, "lastAcceptedSequence");
        RoomWordCountOutbox& outbox = *_outbox;
        if (outbox.reportSessionId == session) {
            // With nothing in flight this is accepted + 1, and the test below fails. Otherwise an
            // accepted number that reaches it means the report has arrived: server 130, sent 130
            // and a target now at 142 give 130 + 12 = 142.
            const qint64 inFlight = outbox.inFlightSequence.value_or(accepted + 1);
            if (accepted >= inFlight) {
                const qint64 sent = outbox.inFlightTargetWordCount.value_or(outbox.targetWordCount);
                outbox.targetWordCount =
                    std::max<qint64>(server, 0) + std::max<qint64>(outbox.targetWordCount - sent, 0);
                outbox.lastIssuedSequence = std::max(outbox.lastIssuedSequence, accepted);
                outbox.inFlightSequence.reset();
                outbox.inFlightTargetWordCount.reset();
            }
        } else {
            // A new session: the absolute target is simply reported again in it.
            outbox.lastIssuedSequence = accepted;
            outbox.inFlightSequence.reset();
            outbox.inFlightTargetWordCount.reset();
        }
        outbox.reportSessionId = session;
        outbox.lastAckedSequence = accepted;
        _serverWordCount = server;
        // Comes after the in-flight fields are settled, because the rebase reads them to choose
        // its way.
        _rebaseAccumulatorPreservingTarget(outbox.targetWordCount, server);
        // Awaited with the flag still set, so a flush in the meantime marks itself owed. If the
        // save fails, the session still stands in memory and the caller goes on with it.
        QCoro::Task<void> save = _outboxRepository.save(outbox);
        co_await save;
        if (!self) {
            co_return;
        }
    } catch (const std::exception& e) {
        if (!self) {
            co_return;
        }
        LogUtil::e(QStringLiteral("创建拼字房字数上报会话异常: ") + QString::fromUtf8(e.what()));
        _scheduleWordCountV2AckRetry();
    }
    _openingSession = false;
}

void RoomWordCountReporter::reportReplied(const Json& fields) {
    if (!_outbox || !fields.is_object()) {
        return;
    }
    const std::optional<QString> session = RoomJsonNumber::textOf(fields, "reportSessionId");
    const auto sequence = fields.find("sequence");
    const std::optional<qint64> seq =
        sequence == fields.end() ? std::nullopt : RoomJsonNumber::asInt(*sequence);
    // Only the answer to the report in flight counts. A second answer to a resent sequence finds
    // that field cleared or moved on, so no report is settled twice.
    if (!session || session != _outbox->reportSessionId || !seq || seq != _outbox->inFlightSequence) {
        return;
    }
    // The report is answered; the branches below that want another try arm the timer again.
    _ackRetryTimer.reset();
    const QString error = RoomJsonNumber::textOf(fields, "errorCode").value_or(QString());
    if (RoomJsonNumber::isTrue(fields, "participantFinished") ||
        error == QLatin1String("PARTICIPANT_FINISHED")) {
        _finishPersonalChallenge(fields);
        return;
    }
    if (RoomJsonNumber::isTrue(fields, "success")) {
        RoomWordCountOutbox& outbox = *_outbox;
        const qint64 server = RoomJsonNumber::intOf(fields, "serverWordCount");
        const qint64 accepted = RoomJsonNumber::intOf(fields, "acceptedSequence");
        // With 130 sent, a target since grown to 138 and 130 on the server, the new target is 138.
        // If the server says 125 it is 133: its count decides on the words sent, and the 8 typed
        // later are kept.
        const qint64 sent = outbox.inFlightTargetWordCount.value_or(outbox.targetWordCount);
        // Words typed after the report was issued are still owed.
        const qint64 target =
            std::max<qint64>(server, 0) + std::max<qint64>(outbox.targetWordCount - sent, 0);
        outbox.lastAckedSequence = accepted;
        outbox.lastIssuedSequence = std::max(outbox.lastIssuedSequence, accepted);
        // Cleared before the rebase, which would otherwise treat the report as still unanswered.
        outbox.inFlightSequence.reset();
        outbox.inFlightTargetWordCount.reset();
        _serverWordCount = server;
        _rebaseAccumulatorPreservingTarget(target, server);
        // Written with the next report or within the lazy window, unsynced. Lost in a crash,
        // the stored report still in flight is resent after the restart with the same session,
        // sequence and absolute target, which the server takes as the same report again (a
        // resent sequence is idempotent and the target absolute): no word counts twice.
        _persistWordCountOutbox(HiveDurability::deferred);
        ErrorZone::spawn(_flushWordCountV2());
        return;
    }
    if (error == QLatin1String("SESSION_EXPIRED")) {
        // The target survives, and the next session reports it in full; being absolute, it adds
        // nothing twice if the old report had arrived after all.
        _outbox->dropSession();
        _persistWordCountOutbox();
        ErrorZone::spawn(_reopenExpiredSession());
        return;
    }
    if (error == QLatin1String("NOT_ENABLED")) {
        // Support is withdrawn first, because the version 1 flush refuses to send while version 2
        // is ready.
        Socket::instance().disableWordCountV2ForCurrentConnection();
        _prepareLegacyWordCountFallback();
        ErrorZone::spawn(_reconcileLegacyAfterV2Fallback());
        return;
    }
    wordCountToast(fields);
    if (error == QLatin1String("DEVICE_MISMATCH") || error == QLatin1String("ROOM_NOT_RUNNING") ||
        error == QLatin1String("ROOM_USER_NOT_RUNNING")) {
        // Leaves without arming the retry timer; the signal asks for the room to be read again
        // instead.
        Q_EMIT roomRefreshWanted();
        return;
    }
    if (RoomJsonNumber::isTrue(fields, "retryable")) {
        _scheduleWordCountV2AckRetry();
    }
}

QCoro::Task<void> RoomWordCountReporter::_reopenExpiredSession() {
    QPointer<RoomWordCountReporter> self(this);
    // If another opening is already under way, this returns at once and the flush below marks
    // itself owed.
    QCoro::Task<void> open = _openWordCountSession();
    co_await open;
    if (!self) {
        co_return;
    }
    QCoro::Task<void> flush = _flushWordCountV2();
    co_await flush;
}

void RoomWordCountReporter::_scheduleWordCountV2AckRetry() {
    // The retry uses the same sequence and target, since the report is still in flight; already
    // stored, it is not written again.
    _ackRetryTimer = Clock::instance().singleShot(ackRetryMs, [this] {
        // Unanswered for so long, the copy sent is taken as lost: the retry sends it again.
        _reportOnConnection.reset();
        if (_v2Ready()) {
            ErrorZone::spawn(_flushWordCountV2());
        }
    });
}

// Only tells the listeners; the accumulator and the outbox stay as they are.
void RoomWordCountReporter::_finishPersonalChallenge(const Json& fields) {
    Q_EMIT personalChallengeFinished(RoomJsonNumber::textOf(fields, "challengeStatus"),
                                     RoomJsonNumber::intOf(fields, "serverWordCount"));
}

// ---- falling back to version 1 ----

void RoomWordCountReporter::_prepareLegacyWordCountFallback() {
    _ackRetryTimer.reset();
    if (!_outbox) {
        return;
    }
    const bool disconnected = _accumulator.disconnectedInFlight();
    // A version-2 report may have been counted or not: the server's count has to decide before
    // version 1 sends the difference, or the words it already took would count twice.
    const bool reportInFlight = _outbox->inFlightSequence.has_value();
    // Target and in-flight state are read before dropSession and the resets below change them.
    const qint64 target = _outbox->targetWordCount;
    _outbox->dropSession();
    if (reportInFlight) {
        _accumulator.reset(target);
        // Set after the reset, so the hold is in force whatever the reset leaves behind.
        _accumulator.holdUntilReconciled();
    } else if (!disconnected) {
        // With no report out, the difference can go as a delta: target 130 and 110 known leave 20
        // to send. If a delta's fate was already unknown, the accumulator is left for the
        // reconcile to settle.
        _rebaseAccumulatorPreservingTarget(target, _serverWordCount);
    }
    _persistWordCountOutbox();
}

QCoro::Task<void> RoomWordCountReporter::_reconcileLegacyAfterV2Fallback() {
    // A version 1 delta still in flight becomes one of unknown fate here. That or the hold set by
    // the fallback makes the server's count be read before anything is sent.
    _accumulator.markDisconnected();
    if (_accumulator.disconnectedInFlight()) {
        QCoro::Task<void> reconcile = _reconcileWordCountAndFlush();
        co_await reconcile;
    } else {
        QCoro::Task<void> flush = _flushPendingWordCount();
        co_await flush;
    }
}

QCoro::Task<void> RoomWordCountReporter::_resumeLegacy() {
    // Has to come before the choice below, which reads the hold this may set.
    _prepareLegacyWordCountFallback();
    QCoro::Task<void> resume = _reconcileLegacyAfterV2Fallback();
    co_await resume;
}

// ---- the connection ----

void RoomWordCountReporter::connectionLoggedIn() {
    _reportOnConnection.reset(); // a new connection has none of the copies sent before
    if (_v2Ready()) {
        ErrorZone::spawn(_flushWordCountV2());
    } else {
        ErrorZone::spawn(_resumeLegacy());
    }
}

void RoomWordCountReporter::connectionDropped() {
    // A version 2 report needs no mark: it stays in the outbox and is sent again under its own
    // sequence after the next login.
    _accumulator.markDisconnected();
}
