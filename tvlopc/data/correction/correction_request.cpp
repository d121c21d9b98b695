// The request lifecycle of the proofreading session: quote, confirmation and submission,
// the task and result fetch, cancelling, adopting task replies, polling and giving up a
// request the server no longer holds. A request that may have reached the server is never
// dropped on the client's own initiative: its record is stored before it is sent and the
// task is found again by its client request id, the server's idempotency key.
#include "data/correction/correction_edits.h"
#include "data/correction/correction_session.h"
#include "data/correction/correction_texts.h"
#include "extension/text_ext.h"
#include "platform/clock/clock.h"
#include "utils/log_util.h"

#include <QPointer>
#include <QUuid>

namespace {

const QString kQueued = QStringLiteral("QUEUED");
const QString kRunning = QStringLiteral("RUNNING");
const QString kSucceeded = QStringLiteral("SUCCEEDED");
const QString kTaskNotFound = QStringLiteral("TASK_NOT_FOUND");

// _accept refuses a reply whose status is not in this list, so a new server status has to be added
// here first.
bool knownStatus(const QString& status) {
    static const QStringList statuses = {kQueued,
                                         kRunning,
                                         kSucceeded,
                                         QStringLiteral("FAILED"),
                                         QStringLiteral("CANCELLED"),
                                         QStringLiteral("QUEUE_EXPIRED")};
    return statuses.contains(status);
}

// Codes with which the server turns a submission down for good.
bool rejectsSubmission(const QString& code) {
    // Only these codes let start drop the pending record after a failed submission. With other
    // codes the task may exist, so the record stays and is looked up.
    static const QStringList codes = {QStringLiteral("QUOTE_EXPIRED"),    QStringLiteral("QUOTE_CHANGED"),
                                      QStringLiteral("QUOTE_USED"),       QStringLiteral("TIER_UNAVAILABLE"),
                                      QStringLiteral("QUEUE_FULL"),       QStringLiteral("INSUFFICIENT_GOLD"),
                                      QStringLiteral("REQUEST_CONFLICT"), QStringLiteral("INVALID_REQUEST"),
                                      QStringLiteral("TEXT_TOO_LONG"),    QStringLiteral("INVALID_UNICODE")};
    return codes.contains(code);
}

QString logText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

// ---- start --------------------------------------------------------------------------------

QCoro::Task<void> CorrectionSession::start(QString bookId, QString chapterId, QString text) {
    if (!_account()) {
        co_return;
    }
    if (!canStart() || bookId != _bookId || chapterId != _chapterId) {
        co_return;
    }
    try {
        CorrectionEdits::unicode(text);
    } catch (const CorrectionFormatError&) {
        _message = QStringLiteral("正文包含无效字符，请检查后重试");
        _notify();
        co_return;
    }
    const CorrectionTierEntity tier = *selectedTier();
    // Counted in code points, so an emoji stored as a surrogate pair counts once. The quote's
    // actualChars must equal this number.
    const qint64 count = TextExt::codePointLength(text);
    if (count > tier.maxChars) {
        _message = correctionTextLimitMessage(count, tier.maxChars, tier.name);
        _notify();
        co_return;
    }
    const QString hash = CorrectionEdits::hash(text);
    const qint64 generation = ++_generation;
    // A refresh that finds its generation outdated returns without clearing this flag. Left set,
    // it would turn away every later refresh.
    _refreshing = false;
    _cancelPoll();
    const qint64 viewGeneration = _viewGeneration;
    _phase = QStringLiteral("quoting");
    _message.clear();
    // Notifications and waits can end the session's life, so self is checked after them before a
    // member is touched.
    QPointer<CorrectionSession> self(this);
    _notify();

    // Reads members through this, so it may be called only after self has been checked.
    const auto stillOnThisText = [&] {
        return _visible && _viewGeneration == viewGeneration && _text == text;
    };
    // Tells the error handling whether the save had finished; while it is false, nothing has been
    // submitted.
    bool stored = false;
    std::optional<CorrectionApiError> apiError;
    bool otherError = false;
    try {
        const QString tierId = tier.tierId;
        const CorrectionQuoteEntity quote = co_await _api.quote(tierId, text);
        if (!self || !_current(generation)) {
            co_return;
        }
        if (!stillOnThisText()) {
            goto closing;
        }
        // The quote must be for exactly this text and tier; a differing hash, tier or count ends
        // the attempt before anything is confirmed or stored.
        if (quote.originalHash != hash || quote.tierId != tier.tierId || quote.actualChars != count) {
            throw CorrectionApiError::invalidQuote();
        }
        _phase = QStringLiteral("confirming");
        _notify();
        if (!self) {
            co_return;
        }
        // A quote that costs nothing goes on without asking.
        if (quote.gold > 0) {
            // The local copy keeps the callback alive during the wait, even if the member is
            // replaced or the session is destroyed.
            const ConfirmQuote confirm = _confirmQuote;
            const bool confirmed = co_await confirm(quote);
            if (!self || !_current(generation)) {
                co_return;
            }
            if (!confirmed) {
                goto closing;
            }
        }
        // The confirmation may have taken a while, so the text is compared again and the quote's
        // expiry is tested only now.
        if (!stillOnThisText()) {
            goto closing;
        }
        if (Clock::instance().nowMs() >= quote.expiresAt) {
            _message = QStringLiteral("报价已过期，请重新开始检查");
            goto closing;
        }

        // The record is shared, and its pointer serves as the identity of the request: after a
        // wait, _accept, refresh and cancel compare it with _pending to see whether their request
        // is still the one in hand.
        auto record = std::make_shared<CorrectionPendingEntity>();
        record->userId = *_userId;
        record->clientRequestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        record->quoteId = quote.quoteId;
        record->bookId = bookId;
        record->chapterId = chapterId;
        record->originalHash = hash;
        record->expiresAt = quote.expiresAt;
        _pending = record;
        // Traces of the previous request go before the new one is sent, so that its task, edits or
        // cancel mark are not taken for the new one's.
        _task.reset();
        _edits.clear();
        _resultText.reset();
        _resultTaskId.reset();
        _stale = false;
        _textUpdated = false;
        _cancelSentTaskId.reset();
        _notFoundWatch.reset();
        _phase = QStringLiteral("submitting");
        _notify();
        if (!self) {
            co_return;
        }
        const CorrectionPendingEntity toStore = *record;
        // Must finish before the submission. If it throws, stored stays false and the request can
        // be dropped, because the server has not seen it.
        co_await _store.save(toStore);
        stored = true;
        if (!self || !_current(generation)) {
            co_return;
        }
        const CorrectionSubmitBody body{
            record->clientRequestId, record->quoteId, tier.tierId, text, bookId, chapterId};
        const CorrectionTaskEntity created = co_await _api.submit(body);
        if (!self || !_current(generation)) {
            co_return;
        }
        co_await _accept(created);
    } catch (const CorrectionApiError& e) {
        // The error is only kept here and handled after the try block, since a catch handler
        // cannot contain co_await.
        apiError = e;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("纠错提交失败: ") + logText(e));
        otherError = true;
    }
    if (!self || !_current(generation)) {
        co_return;
    }
    if (apiError) {
        _message = apiError->message;
        // The phase test matters: the same code during quoting says nothing about a submission,
        // and a record that was pending before must not be erased for it.
        if (!apiError->task && _phase == QLatin1String("submitting") && rejectsSubmission(apiError->code)) {
            _pending.reset();
            _task.reset();
            co_await _saveIgnoringFailure(std::nullopt);
        } else if (apiError->task) {
            const CorrectionTaskEntity& t = *apiError->task;
            // The server answered with a task, so that task is attached instead. The record is
            // rebuilt from the task's own fields; with a task id it needs no quote id for later
            // lookups.
            auto rebuilt = std::make_shared<CorrectionPendingEntity>();
            rebuilt->userId = *_userId;
            rebuilt->clientRequestId = t.clientRequestId;
            rebuilt->taskId = t.taskId;
            rebuilt->chapterId = t.chapterId;
            rebuilt->bookId = t.bookId;
            rebuilt->originalHash = t.originalHash;
            _pending = rebuilt;
            _task.reset();
            const CorrectionTaskEntity attached = t;
            try {
                // A failure is only logged: the rebuilt record stays pending, and the refresh at
                // the end asks for the task again.
                co_await _accept(attached);
            } catch (const std::exception& e) {
                LogUtil::w(QStringLiteral("纠错任务采用失败: ") + logText(e));
            }
        }
        if (!self || !_current(generation)) {
            co_return;
        }
        if (apiError->code == QLatin1String("INSUFFICIENT_GOLD")) {
            [[maybe_unused]] auto balance = refreshBalance();
        } else if (apiError->code == QLatin1String("TEXT_TOO_LONG")) {
            // The text passed the length test against the local tier, yet the server refused it,
            // so the catalog is loaded again.
            co_await refreshCatalog(true);
        }
    } else if (otherError) {
        // Only a failed save proves that nothing was sent. After it the outcome is unknown, and
        // the record stays pending so that the task can still be found.
        if (_phase == QLatin1String("submitting") && !stored) {
            _pending.reset();
            _task.reset();
            _message = QStringLiteral("本地任务记录保存失败，请重试");
        } else {
            _message = QStringLiteral("请求尚未确认，请查询任务状态后再试");
        }
    }

closing:
    if (!self || !_current(generation)) {
        co_return;
    }
    // Must be cleared before the calls below, because refresh returns at once while the phase is
    // "submitting".
    _phase.clear();
    _notify();
    // A cancel made during the submission, before the task id was known, has only set this mark;
    // the request itself goes out now.
    if (self && _pending && _pending->cancelRequested) {
        co_await cancel(false);
    }
    // Also restarts the polling that was stopped at the beginning, since refresh sets the next
    // timer when it ends.
    if (self && _visible && _pending) {
        co_await refresh(false);
    }
}

// ---- adopting a task reply ---------------------------------------------------------------------

QCoro::Task<void> CorrectionSession::_accept(CorrectionTaskEntity reply) {
    // The reply must match the pending request in every one of these fields. The test comes before
    // any change, so a foreign reply leaves the state as it was.
    if (!_pending || reply.taskId.isEmpty() || reply.clientRequestId != _pending->clientRequestId ||
        reply.chapterId != _pending->chapterId || reply.bookId != _pending->bookId ||
        reply.originalHash != _pending->originalHash || !knownStatus(reply.status)) {
        throw CorrectionApiError::invalidTask();
    }
    _notFoundWatch.reset();
    // Removes the message only if it is the one a failed task query or cancel left; other messages
    // stay.
    if (_taskError && _message == *_taskError) {
        _message.clear();
    }
    _taskError.reset();
    // Replies to overlapping calls can arrive out of order. With RUNNING held, a late QUEUED for
    // the same task is dropped without a save, and a finished task ignores further replies.
    if (_task && _task->taskId == reply.taskId &&
        (_task->isTerminal() || (_task->status == kRunning && reply.status == kQueued))) {
        co_return; // a task never moves backwards
    }
    // Has to be worked out before _task is replaced below. A first or different task counts as a
    // change as well.
    const bool accountingChanged =
        !_task || _task->taskId != reply.taskId || _task->accountingStatus != reply.accountingStatus;
    QPointer<CorrectionSession> self(this);
    const qint64 generation = _generation;
    const Record record = _pending;
    record->taskId = reply.taskId;
    // A task that runs or has ended needs no cancel any more; with the mark left on, start would
    // call cancel again.
    if (reply.isTerminal() || reply.status == kRunning) {
        record->cancelRequested = false;
    }
    _task = std::move(reply);
    const CorrectionPendingEntity toStore = *record;
    // Memory is updated first, so if this save fails the caller gets the exception while the new
    // task is already in place.
    co_await _store.save(toStore);
    if (accountingChanged && self && _current(generation) && _pending == record) {
        // Not awaited, so the balance loads alongside the catalog. Starting it may still run other
        // code, hence the check of self afterwards.
        [[maybe_unused]] auto balance = refreshBalance();
        if (!self) {
            co_return;
        }
        co_await refreshCatalog(true);
    }
}

// ---- refresh ----------------------------------------------------------------------------------

QCoro::Task<void> CorrectionSession::refresh(bool allowHidden) {
    // During a submission the server may not know the task yet. Start calls refresh itself once
    // the submission has ended.
    if (_refreshing || (!_visible && !allowHidden) || !_pending || _phase == QLatin1String("submitting")) {
        co_return;
    }
    QPointer<CorrectionSession> self(this);
    const Record record = _pending;
    const qint64 generation = _generation;
    _refreshing = true;
    _cancelPoll();
    // Tests self first, so no member is read after the session is gone.
    const auto sameRequest = [&] { return self && _current(generation) && _pending == record; };

    std::optional<CorrectionApiError> apiError;
    bool otherError = false;
    try {
        CorrectionTaskEntity fetched;
        if (!record->taskId.isEmpty()) {
            const QString taskId = record->taskId;
            fetched = co_await _api.task(taskId);
        } else {
            // Without a task id, for example after a restart between the save and the reply, the
            // request's own ids find the task.
            const QString clientRequestId = record->clientRequestId;
            const QString quoteId = record->quoteId;
            fetched = co_await _api.byRequest(clientRequestId, quoteId);
        }
        if (!sameRequest()) {
            goto closing;
        }
        co_await _accept(fetched);
        if (!sameRequest()) {
            goto closing;
        }
        // The edits' offsets hold only for the submitted text. If the text changed before a result
        // was held, the result is stale: a queued task is then marked for cancelling, while a
        // running or finished one is left alone.
        if (belongsToChapter() && !_resultText && _textHash() != record->originalHash) {
            _stale = true;
            if (_task->status == kQueued) {
                record->cancelRequested = true;
            }
        }
        if (record->cancelRequested && _task->status == kQueued) {
            // _accept has filled in the task id by now, so cancel sends its request instead of
            // calling refresh back.
            co_await cancel(false);
            if (!self) {
                co_return;
            }
        }
        if (_current(generation) && _visible && belongsToChapter() && !_stale) {
            if (_task->status != kSucceeded) {
                goto closing;
            }
            // The result for this task and this exact text is already held, so it is not fetched
            // again.
            if (_resultTaskId == _task->taskId && _resultText == _text) {
                goto closing;
            }
            // The earlier comparison is skipped while a result text is held, so the hash is
            // compared again before fetching.
            if (_textHash() != record->originalHash) {
                _stale = true;
                goto closing;
            }
            const QString captured = _text;
            const qint64 viewGeneration = _viewGeneration;
            const QString taskId = _task->taskId;
            const CorrectionResultEntity result = co_await _api.result(taskId);
            if (!self) {
                co_return;
            }
            // Anything that changed during the fetch makes the result useless for the current
            // view. It is dropped silently, and a later refresh can fetch it again.
            if (_current(generation) && _visible && _viewGeneration == viewGeneration && _text == captured &&
                belongsToChapter() && !_stale) {
                // Offsets in another unit would hit the wrong places: after one emoji, a code
                // point offset is already one less than the UTF-16 offset.
                if (result.offsetEncoding != QLatin1String("UTF16") || result.taskId != record->taskId ||
                    result.chapterId != record->chapterId || result.originalHash != record->originalHash) {
                    throw CorrectionFormatError("结果所属正文不匹配");
                }
                // Validation throws before the result text and id are set, so a list that does not
                // fit is not remembered as fetched.
                _edits = CorrectionEdits::validate(captured, result.edits);
                _resultText = captured;
                _resultTaskId = result.taskId;
            }
        }
    } catch (const CorrectionApiError& e) {
        apiError = e;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("纠错任务查询失败: ") + logText(e));
        otherError = true;
    }
    if (!self || !_current(generation)) {
        co_return;
    }
    if (apiError) {
        bool released = false;
        if (_pending == record) {
            const CorrectionApiError error = *apiError;
            released = co_await _releaseExpired(error, record, generation);
            if (!self || !_current(generation)) {
                co_return;
            }
        }
        if (!released) {
            // Without a task id, "not found" may only mean that the submission has not arrived
            // yet, so a waiting message replaces the server's.
            const QString text = apiError->code == kTaskNotFound && record->taskId.isEmpty()
                                     ? QStringLiteral("提交状态待确认，正在重试。")
                                     : apiError->message;
            // Kept beside the message so that the next accepted reply can recognise and remove it.
            _taskError = text;
            _message = text;
        }
    } else if (otherError) {
        _taskError = QStringLiteral("结果暂未获取，请刷新重试");
        _message = *_taskError;
        _edits.clear();
    }

closing:
    if (!self || !_current(generation)) {
        co_return;
    }
    // Cleared before the notification, so that a refresh started from there is not turned away.
    _refreshing = false;
    _notify();
    if (self) {
        _poll();
    }
}

// ---- polling and release -------------------------------------------------------------------------

void CorrectionSession::_cancelPoll() {
    if (_pollTimer) {
        _pollTimer->cancel();
        _pollTimer.reset();
    }
}

void CorrectionSession::_poll() {
    _cancelPoll();
    // A missing task counts as unfinished, so polling goes on until a terminal status arrives. The
    // timer fires once and refresh sets the next, so the interval runs from the end of one query
    // to the start of the next.
    if (_visible && _pending && (!_task || !_task->isTerminal())) {
        QPointer<CorrectionSession> self(this);
        _pollTimer = Clock::instance().singleShot(pollIntervalMs, [self] {
            if (self) {
                [[maybe_unused]] auto next = self->refresh(false);
            }
        });
    }
}

QCoro::Task<bool> CorrectionSession::_releaseExpired(CorrectionApiError error, Record record,
                                                     qint64 generation) {
    // True here means that the request is no longer the current one; the callers then show no
    // error for it.
    if (!_current(generation) || _pending != record) {
        co_return true;
    }
    // "Not found" is final at once only when a task id is known, because the server had already
    // created that task.
    bool expired = error.code == QLatin1String("RESULT_EXPIRED") ||
                   error.code == QLatin1String("REQUEST_EXPIRED") ||
                   (error.code == kTaskNotFound && !record->taskId.isEmpty());
    if (!expired && error.code == kTaskNotFound) {
        // A delay of zero or less falls back to the default: 75 seconds, so 75000 ms.
        const qint64 graceMs =
            (error.retryForSeconds > 0 ? error.retryForSeconds : CorrectionApiError::defaultRetryForSeconds) *
            1000;
        if (record->quoteId.isEmpty() || record->expiresAt <= 0) {
            // Nothing tells when the request could still appear: wait out the grace period.
            if (!_notFoundWatch) {
                // The first miss starts the watch, and an accepted reply resets it. Monotonic time
                // keeps clock changes out: with 75 seconds, a first miss at 10000 ms expires from
                // 85000 ms on.
                _notFoundWatch = Clock::instance().monotonicMs();
            }
            expired = Clock::instance().monotonicMs() - *_notFoundWatch >= graceMs;
        } else {
            // An expired quote can no longer create a task: once the server still knows
            // none after its expiry plus the grace period, the submission never arrived.
            expired = Clock::instance().nowMs() >= record->expiresAt + graceMs;
        }
    }
    if (!expired) {
        co_return false;
    }
    QPointer<CorrectionSession> self(this);
    _cancelPoll();
    // Cleared before the save is awaited, so nothing queries the dead request meanwhile. The
    // caller's own pointer keeps the record alive.
    _pending.reset();
    _task.reset();
    _resultText.reset();
    _resultTaskId.reset();
    _notFoundWatch.reset();
    _cancelSentTaskId.reset();
    _edits.clear();
    _stale = false;
    _textUpdated = false;
    const QString text = error.code == QLatin1String("RESULT_EXPIRED")
                             ? QStringLiteral("结果已过期，请重新检查")
                             : QStringLiteral("任务记录已失效，请重新检查");
    _taskError = text;
    _message = text;
    co_await _saveIgnoringFailure(std::nullopt);
    if (self && _current(generation)) {
        [[maybe_unused]] auto balance = refreshBalance();
    }
    co_return true;
}

// ---- cancel -------------------------------------------------------------------------------------

QCoro::Task<void> CorrectionSession::cancel(bool force) {
    if (!_pending || !canCancel()) {
        co_return;
    }
    QPointer<CorrectionSession> self(this);
    const Record record = _pending;
    const qint64 generation = _generation;
    // Set and stored before anything is sent, so the wish to cancel outlives a restart and a task
    // id that is not yet known.
    record->cancelRequested = true;
    bool saveFailed = false;
    try {
        const CorrectionPendingEntity toStore = *record;
        co_await _store.save(toStore);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("纠错取消标记写入失败: ") + logText(e));
        saveFailed = true;
    }
    if (!self) {
        co_return;
    }
    // A failed save does not stop the cancelling: the message is shown and the request still goes
    // out.
    if (saveFailed && _current(generation)) {
        _taskError = QStringLiteral("取消状态待确认，请稍候");
        _message = *_taskError;
    }
    if (!_current(generation) || _pending != record) {
        co_return;
    }
    _notify();
    if (!self) {
        co_return;
    }
    if (record->taskId.isEmpty()) {
        // The lookup by request id finds the task and cancels it; during a submission the
        // closing step of start does it.
        if (_phase != QLatin1String("submitting")) {
            // Hidden sessions are allowed here, so the cancel goes through even when the view is
            // not visible.
            co_await refresh(true);
        }
        co_return;
    }
    // One cancel at a time, even with force. Without force a task is sent only one, so repeated
    // refreshes do not send it again.
    if (_cancelling || (!force && _cancelSentTaskId == record->taskId)) {
        co_return;
    }
    _cancelling = true;
    // Set before the wait, so a refresh running meanwhile already sees the cancel as sent.
    _cancelSentTaskId = record->taskId;
    std::optional<CorrectionApiError> apiError;
    bool otherError = false;
    try {
        const QString taskId = record->taskId;
        const CorrectionTaskEntity reply = co_await _api.cancel(taskId);
        if (self && _current(generation) && _pending == record) {
            co_await _accept(reply);
        }
    } catch (const CorrectionApiError& e) {
        apiError = e;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("纠错取消失败: ") + logText(e));
        otherError = true;
    }
    if (!self || !_current(generation)) {
        co_return;
    }
    bool released = false;
    if (apiError) {
        const CorrectionApiError error = *apiError;
        // The server may report the task as gone; then the request is released and no cancel error
        // is shown.
        released = co_await _releaseExpired(error, record, generation);
        if (!self || !_current(generation)) {
            co_return;
        }
    }
    if ((apiError && !released) || otherError) {
        _taskError = QStringLiteral("取消状态待确认，请刷新重试");
        _message = *_taskError;
    }
    _cancelling = false;
    _notify();
    if (self) {
        // Follows a task that has not ended yet. _poll replaces an existing timer, so a refresh
        // that called this leaves only one running.
        _poll();
    }
}
