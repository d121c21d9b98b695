/*
 * Turns the word-count report state into stored text and back, and queues its writes and deletions
 * to the settings store. A save first waits in a single slot, where later saves of the same user
 * overwrite it, until the end of the turn, the lazy window, a flush, a deletion, another user's
 * save or the destructor empties the slot. What leaves it starts at once as a store write and is
 * chained behind the previous operation, so completions keep the order of the calls. Coroutines
 * share ownership of the State, which lets a write end after its repository is gone.
 */
#include "services/rooms/room_word_count_outbox.h"

#include "platform/clock/clock.h"
#include "platform/clock/completion_signal.h"
#include "services/rooms/room_json_number.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <vector>

namespace {

// A deletion nobody waits for; its failure leaves a stale entry that the next load drops again.
QCoro::Task<void> outboxQuietly(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (...) {
    }
}

Json nullable(const std::optional<qint64>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// A missing key gives none here, a present one is left to RoomJsonNumber; fromJson decides which
// fields may be none.
std::optional<qint64> outboxInt(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it == json.end() ? std::nullopt : RoomJsonNumber::asInt(*it);
}

} // namespace

RoomWordCountOutbox::RoomWordCountOutbox(QString device, qint64 room, qint64 target, qint64 user)
    : userId(user), roomId(room), deviceUuid(std::move(device)), targetWordCount(target),
      updatedAt(Clock::instance().nowMs()) {}

// toText writes the same object by hand, so a key added, renamed or moved here has to change there
// too; otherwise load would give different results for a waiting save and a stored one.
Json RoomWordCountOutbox::toJson() const {
    Json j = Json::object();
    j["schemaVersion"] = schemaVersion;
    j["userId"] = userId;
    j["roomId"] = roomId;
    j["deviceUuid"] = JsonUtil::s(deviceUuid);
    j["targetWordCount"] = targetWordCount;
    j["cumulativeInput"] = cumulativeInput;
    j["reportSessionId"] = reportSessionId ? Json(JsonUtil::s(*reportSessionId)) : Json(nullptr);
    j["lastIssuedSequence"] = lastIssuedSequence;
    j["lastAckedSequence"] = lastAckedSequence;
    j["inFlightSequence"] = nullable(inFlightSequence);
    j["inFlightTargetWordCount"] = nullable(inFlightTargetWordCount);
    j["updatedAt"] = updatedAt;
    return j;
}

namespace {

// A JSON string: printable ASCII as it is, anything else through the JSON library's escaping.
void outboxAppendText(QByteArray& out, const QString& text) {
    // These characters stand unescaped in a JSON string and fit one byte, so toLatin1 below loses
    // nothing. An empty text passes too and becomes two quotes.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\';
    });
    if (!plain) {
        // The dumped string brings its own quotes, hence the early return.
        out += JsonUtil::dump(Json(JsonUtil::s(text)));
        return;
    }
    out += '"';
    out += text.toLatin1();
    out += '"';
}

void outboxAppendNumber(QByteArray& out, const std::optional<qint64>& v) {
    out += v ? QByteArray::number(*v) : QByteArrayLiteral("null");
}

} // namespace

QString RoomWordCountOutbox::toText() const {
    QByteArray out;
    out.reserve(320);
    out += "{\"schemaVersion\":";
    out += QByteArray::number(schemaVersion);
    out += ",\"userId\":";
    out += QByteArray::number(userId);
    out += ",\"roomId\":";
    out += QByteArray::number(roomId);
    out += ",\"deviceUuid\":";
    outboxAppendText(out, deviceUuid);
    out += ",\"targetWordCount\":";
    out += QByteArray::number(targetWordCount);
    out += ",\"cumulativeInput\":";
    out += cumulativeInput ? "true" : "false";
    out += ",\"reportSessionId\":";
    if (reportSessionId) {
        outboxAppendText(out, *reportSessionId);
    } else {
        out += "null";
    }
    out += ",\"lastIssuedSequence\":";
    out += QByteArray::number(lastIssuedSequence);
    out += ",\"lastAckedSequence\":";
    out += QByteArray::number(lastAckedSequence);
    out += ",\"inFlightSequence\":";
    outboxAppendNumber(out, inFlightSequence);
    out += ",\"inFlightTargetWordCount\":";
    outboxAppendNumber(out, inFlightTargetWordCount);
    out += ",\"updatedAt\":";
    out += QByteArray::number(updatedAt);
    out += '}';
    return QString::fromUtf8(out);
}

// User, room, target and a non-empty device are required; the other fields fall back to defaults.
// A cumulativeInput that does not read as true marks the delta-based form, which
// migrateToCumulativeInput then converts.
RoomWordCountOutbox RoomWordCountOutbox::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw RoomWordCountOutboxFormatError("outbox is not a json object");
    }
    if (outboxInt(json, "schemaVersion") != std::optional<qint64>(schemaVersion)) {
        throw RoomWordCountOutboxFormatError("unsupported room word-count outbox schema");
    }
    const std::optional<qint64> user = outboxInt(json, "userId");
    const std::optional<qint64> room = outboxInt(json, "roomId");
    const std::optional<qint64> target = outboxInt(json, "targetWordCount");
    const QString device = RoomJsonNumber::textOf(json, "deviceUuid").value_or(QString());
    if (!user || !room || !target || device.isEmpty()) {
        throw RoomWordCountOutboxFormatError("invalid room word-count outbox");
    }
    // A negative target is raised to 0. The constructor stamps the present time, which stays
    // unless updatedAt was stored.
    RoomWordCountOutbox outbox(device, *room, std::max<qint64>(*target, 0), *user);
    outbox.reportSessionId = RoomJsonNumber::textOf(json, "reportSessionId");
    outbox.cumulativeInput = RoomJsonNumber::isTrue(json, "cumulativeInput");
    outbox.lastIssuedSequence = outboxInt(json, "lastIssuedSequence").value_or(0);
    outbox.lastAckedSequence = outboxInt(json, "lastAckedSequence").value_or(0);
    outbox.inFlightSequence = outboxInt(json, "inFlightSequence");
    outbox.inFlightTargetWordCount = outboxInt(json, "inFlightTargetWordCount");
    if (const std::optional<qint64> at = outboxInt(json, "updatedAt")) {
        outbox.updatedAt = *at;
    }
    return outbox;
}

// The target becomes absolute and no lower than the server's count: 120 with 150 on the server
// gives 150, 120 with 90 stays 120. An outbox that is already cumulative keeps its session.
void RoomWordCountOutbox::migrateToCumulativeInput(qint64 serverWordCount) {
    if (cumulativeInput) {
        return;
    }
    cumulativeInput = true;
    targetWordCount = std::max({targetWordCount, serverWordCount, qint64(0)});
    dropSession();
}

// The target stays, so the words still owed can be reported in the next session.
void RoomWordCountOutbox::dropSession() {
    reportSessionId.reset();
    lastIssuedSequence = 0;
    lastAckedSequence = 0;
    inFlightSequence.reset();
    inFlightTargetWordCount.reset();
}

namespace {

// The end of one write or deletion, shared by everyone waiting for it. Once the store has
// answered, its waiters resume at once, in that answer's own event; an end reached inside a
// call of the repository (a store that failed or had nothing to do) resumes them from the event
// loop instead, never inside the caller.
struct OutboxDone {
    bool done = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    // Awaiting a finished signal does not suspend; otherwise the handle waits until outboxComplete
    // resumes it. A stored error is thrown into each waiter.
    struct Awaiter {
        std::shared_ptr<OutboxDone> signal;
        bool await_ready() const noexcept { return signal->done; }
        void await_suspend(std::coroutine_handle<> h) { signal->waiters.push_back(h); }
        void await_resume() const {
            if (signal->error) {
                std::rethrow_exception(signal->error);
            }
        }
    };
};

} // namespace

// pendingDone is the test for a waiting save, and pending is read only after it holds. tail is the
// completion of the operation asked for last.
struct RoomWordCountOutboxRepository::State {
    std::shared_ptr<CompletionSignal> tail;
    qint64 operations = 0;
    // Calls of the repository now running: ends reached inside them resume nobody at once.
    int calls = 0;
    // The save asked for and not yet handed to the store, encoded when handed over.
    std::optional<RoomWordCountOutbox> pending;
    HiveDurability pendingDurability = HiveDurability::deferred;
    std::shared_ptr<OutboxDone> pendingDone;
    // A save merged into it asked for the end of the turn.
    bool pendingEndOfTurn = false;
    // A hand-over is posted for the end of the turn.
    bool turnPosted = false;
    // The lazy window: it hands the pending save over when it closes.
    std::unique_ptr<ClockTimer> window;
    // The key under which the program's pending saves hand a lazy save over; registered while
    // a lazy one waits.
    QString pendingSaveKey;
    bool pendingSaveRegistered = false;
};

namespace {

using OutboxState = RoomWordCountOutboxRepository::State;

// Counts a repository call for the length of a scope, early returns included, so that
// outboxComplete can tell an end reached inside the call from a later answer of the store.
struct OutboxCall {
    explicit OutboxCall(OutboxState& s) : state(s) { ++state.calls; }
    ~OutboxCall() { --state.calls; }
    OutboxCall(const OutboxCall&) = delete;
    OutboxCall& operator=(const OutboxCall&) = delete;
    OutboxState& state;
};

void outboxComplete(const std::shared_ptr<OutboxState>& state, const std::shared_ptr<OutboxDone>& done,
                    std::exception_ptr error) {
    if (done->done) {
        return;
    }
    // Set before the first resume, since a resumed coroutine may await the same signal again.
    done->done = true;
    done->error = std::move(error);
    std::vector<std::coroutine_handle<>> waiters;
    waiters.swap(done->waiters);
    QCoreApplication* app = QCoreApplication::instance();
    for (std::coroutine_handle<> h : waiters) {
        if (state->calls > 0 && app) {
            QMetaObject::invokeMethod(
                app, [h] { h.resume(); }, Qt::QueuedConnection);
        } else {
            h.resume();
        }
    }
}

// The awaiter in the coroutine's frame keeps the signal alive, even when State has let go of it.
QCoro::Task<void> outboxAwait(std::shared_ptr<OutboxDone> done) {
    OutboxDone::Awaiter end{std::move(done)};
    co_await end;
}

// The settings store changes its memory when a write is asked for and puts the writes on disk
// in that order, so each write starts at once and the queue only orders the completions.
QCoro::Task<void> outboxEnqueue(std::shared_ptr<OutboxState> state, QCoro::Task<void> write) {
    // A QCoro task starts eagerly, so this part runs during the call and the new tail is in place
    // before the next operation looks for its predecessor.
    ++state->operations;
    std::shared_ptr<CompletionSignal> previous = state->tail;
    auto mine = std::make_shared<CompletionSignal>();
    state->tail = mine;
    std::exception_ptr error;
    try {
        co_await write;
    } catch (...) {
        error = std::current_exception();
    }
    try {
        // If B's answer comes before that of the earlier A, B waits here and still completes
        // second. A's error is swallowed, because B reports only its own.
        co_await CompletionSignal::wait(previous);
    } catch (...) {
    }
    mine->complete(error);
    if (error) {
        std::rethrow_exception(error);
    }
}

// Success and failure of the write both reach outboxComplete, so no waiter is left suspended by an
// error.
QCoro::Task<void> outboxSettle(std::shared_ptr<OutboxState> state, QCoro::Task<void> write,
                               std::shared_ptr<OutboxDone> done) {
    std::exception_ptr error;
    try {
        co_await write;
    } catch (...) {
        error = std::current_exception();
    }
    outboxComplete(state, done, error);
}

// Takes the waiting save out, ending its window; none when no save waits.
std::shared_ptr<OutboxDone> outboxTakePending(OutboxState& state) {
    // The caller still has to empty pending: a hand-over reads it afterwards, a deletion throws it
    // away. turnPosted stays set, as the posted call still comes and then finds pendingEndOfTurn
    // false.
    std::shared_ptr<OutboxDone> done = std::move(state.pendingDone);
    state.pendingDone.reset();
    state.pendingEndOfTurn = false;
    if (state.window) {
        state.window->cancel();
    }
    if (state.pendingSaveRegistered) {
        state.pendingSaveRegistered = false;
        PendingSaveUtil::unregisterCallback(state.pendingSaveKey);
    }
    return done;
}

// Hands the waiting save, if any, to the store.
void outboxHandOver(const std::shared_ptr<OutboxState>& state) {
    if (!state->pendingDone) {
        return;
    }
    const OutboxCall call(*state);
    // The slot is emptied before the store is called, so a save made during that call starts a new
    // one instead of joining a write already encoded.
    std::shared_ptr<OutboxDone> done = outboxTakePending(*state);
    const RoomWordCountOutbox outbox = std::move(*state->pending);
    state->pending.reset();
    const HiveDurability durability = state->pendingDurability;
    // With the store closed no answer will come, so the waiters get an error instead.
    if (!HiveUtil::isInitialized()) {
        outboxComplete(state, done,
                       std::make_exception_ptr(RoomWordCountOutboxFormatError("settings store closed")));
        return;
    }
    // Encoded once for all the saves merged into it. The store is asked before the coroutines
    // below take the write, which keeps its own order equal to the order of the hand-overs.
    QCoro::Task<void> write =
        HiveUtil().setBool(RoomWordCountOutboxRepository::keyFor(outbox.userId), outbox.toText(), durability);
    ErrorZone::spawn(outboxSettle(state, outboxEnqueue(state, std::move(write)), std::move(done)));
}

QCoro::Task<void> outboxFlush(std::shared_ptr<OutboxState> state) {
    outboxHandOver(state);
    // Read after the hand-over, the tail covers the save just handed over and, through the chain,
    // those before it. Later operations are not waited for.
    std::shared_ptr<CompletionSignal> tail = state->tail;
    // The wait needs the signal alone, so a flush does not hold on to the State.
    state.reset();
    try {
        co_await CompletionSignal::wait(tail);
    } catch (...) {
    }
}

// The program's pending saves (exit, sign-out) hand a lazy save over and wait for it; its
// failure is the reporter's to log, not the exit's to stop at.
QCoro::Task<void> outboxFlushPending(std::weak_ptr<OutboxState> weak) {
    // If the State is gone, the repository's destructor has already handed its save over.
    if (std::shared_ptr<OutboxState> state = weak.lock()) {
        QCoro::Task<void> flushed = outboxFlush(std::move(state));
        co_await flushed;
    }
}

} // namespace

RoomWordCountOutboxRepository::RoomWordCountOutboxRepository() : _state(std::make_shared<State>()) {
    // A completed first tail lets the first operation end without a predecessor.
    _state->tail = std::make_shared<CompletionSignal>();
    _state->tail->complete();
    // The State's address keeps the keys of repositories alive at the same time apart.
    _state->pendingSaveKey =
        QStringLiteral("roomWordCountOutbox:") + QString::number(reinterpret_cast<quintptr>(_state.get()), 16);
}

RoomWordCountOutboxRepository::~RoomWordCountOutboxRepository() {
    outboxHandOver(_state);
}

qint64 RoomWordCountOutboxRepository::operationCount() const {
    return _state->operations;
}

QString RoomWordCountOutboxRepository::keyFor(qint64 userId) {
    return QStringLiteral("roomWordCountOutboxV2:") + QString::number(userId);
}

// The copy is taken during the call, so the caller may change its outbox before the task ends. Of
// three saves with targets 100, 105 and 112 in one window, only 112 is written and the three tasks
// end together.
QCoro::Task<void> RoomWordCountOutboxRepository::save(RoomWordCountOutbox& outbox, HiveDurability durability,
                                                      OutboxSaveTiming timing) {
    const OutboxCall call(*_state);
    outbox.updatedAt = Clock::instance().nowMs();
    // The slot holds one outbox and another user's has another key, so it must be written, not
    // overwritten.
    if (_state->pendingDone && _state->pending->userId != outbox.userId) {
        outboxHandOver(_state);
    }
    _state->pending = outbox;
    // The first save sets the durability; a later one can raise it to synced, but a deferred one
    // does not lower it.
    if (!_state->pendingDone) {
        _state->pendingDurability = durability;
        _state->pendingDone = std::make_shared<OutboxDone>();
    } else if (durability == HiveDurability::synced) {
        _state->pendingDurability = durability;
    }
    std::weak_ptr<State> weak = _state;
    if (timing == OutboxSaveTiming::endOfTurn) {
        _state->pendingEndOfTurn = true;
        if (!_state->turnPosted) {
            _state->turnPosted = true;
            QTimer::singleShot(0, [weak] {
                if (std::shared_ptr<State> state = weak.lock()) {
                    state->turnPosted = false;
                    // False when a flush or a deletion emptied the slot meanwhile; a lazy save
                    // made after that keeps its own window.
                    if (state->pendingEndOfTurn) {
                        outboxHandOver(state);
                    }
                }
            });
        }
    } else if (!_state->pendingEndOfTurn && !(_state->window && _state->window->isActive())) {
        // Later lazy saves do not restart the window: with saves at 0, 100 and 200 ms the
        // hand-over still comes at 250 ms, so steady typing cannot put it off.
        _state->window = Clock::instance().singleShot(lazyWriteMs, [weak] {
            if (std::shared_ptr<State> state = weak.lock()) {
                outboxHandOver(state);
            }
        });
        if (!_state->pendingSaveRegistered) {
            _state->pendingSaveRegistered = true;
            PendingSaveUtil::registerCallback(_state->pendingSaveKey, [weak] { return outboxFlushPending(weak); });
        }
    }
    return outboxAwait(_state->pendingDone);
}

std::optional<RoomWordCountOutbox> RoomWordCountOutboxRepository::load(qint64 userId) {
    const QString key = keyFor(userId);
    try {
        // A waiting save is newer than the stored entry, so it is read first; the way through JSON
        // gives it the same checks.
        if (_state->pendingDone && _state->pending->userId == userId) {
            return RoomWordCountOutbox::fromJson(_state->pending->toJson());
        }
        const QString text = HiveUtil().getString(key);
        if (text.isEmpty()) {
            return std::nullopt;
        }
        const std::optional<Json> json = JsonUtil::tryParse(text);
        if (!json || !json->is_object()) {
            throw RoomWordCountOutboxFormatError("outbox is not a json object");
        }
        return RoomWordCountOutbox::fromJson(*json);
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("读取拼字房字数补报缓存失败: ") + QString::fromUtf8(e.what()));
    }
    // Reached only after a failed read. A waiting save of this user is dropped along with the
    // stored entry.
    ErrorZone::spawn(outboxQuietly(remove(userId)));
    return std::nullopt;
}

QCoro::Task<void> RoomWordCountOutboxRepository::remove(qint64 userId) {
    const OutboxCall call(*_state);
    const QString key = keyFor(userId);
    std::shared_ptr<OutboxDone> dropped;
    if (_state->pendingDone && _state->pending->userId == userId) {
        // The deletion supersedes the waiting save; its waiters end with the deletion.
        dropped = outboxTakePending(*_state);
        _state->pending.reset();
    } else {
        // Another user's save was asked for first, so it goes to the store ahead of the deletion.
        outboxHandOver(_state);
    }
    auto done = std::make_shared<OutboxDone>();
    ErrorZone::spawn(outboxSettle(_state, outboxEnqueue(_state, HiveUtil().remove(key)), done));
    if (dropped) {
        // This second settle waits on the deletion's signal and passes its error on to the tasks
        // of the dropped save.
        ErrorZone::spawn(outboxSettle(_state, outboxAwait(done), dropped));
    }
    return outboxAwait(done);
}

QCoro::Task<void> RoomWordCountOutboxRepository::flush() {
    return outboxFlush(_state);
}
