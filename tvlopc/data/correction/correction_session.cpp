/*
 * Keeps the state of one text check for the signed-in user: it binds the check to an account,
 * holds it against the attached chapter text and offers its suggestions until that text moves on.
 * attach() and the balance and catalog refreshes first go through _account(), which reloads the
 * stored request when the user or the session generation has changed. Coroutines note a counter
 * before they wait and compare it afterwards, so a late reply changes nothing. The attached text,
 * the result text and the task id together decide whether suggestions may be used.
 */
#include "data/correction/correction_session.h"

#include "data/account/account.h"
#include "data/correction/correction_edits.h"
#include "extension/text_ext.h"
#include "platform/clock/clock.h"
#include "utils/log_util.h"

#include <QPointer>

namespace {

// Until the panel installs its dialog nothing that costs points is submitted.
QCoro::Task<bool> declineQuote(CorrectionQuoteEntity) {
    co_return false;
}

} // namespace

// The session is created on first use and never deleted, so no destructor runs at program exit,
// when other static objects may already be gone.
CorrectionSession& CorrectionSession::instance() {
    static CorrectionSession* session = new CorrectionSession(Dependencies{
        CorrectionCurrentTaskStore::settings(),
        []() -> std::optional<qint64> {
            const Account& account = Account::instance();
            // user() is dereferenced only after isLogin() has said yes.
            if (!account.isLogin()) {
                return std::nullopt;
            }
            return account.user()->userId;
        },
        []() -> qint64 { return Account::instance().sessionGeneration(); },
        declineQuote,
    });
    return *session;
}

// An empty confirmQuote is replaced by declineQuote, so _confirmQuote can be called without a null
// check.
CorrectionSession::CorrectionSession(Dependencies dependencies, QObject* parent)
    : QObject(parent), _store(std::move(dependencies.store)),
      _userIdProvider(std::move(dependencies.userIdProvider)),
      _sessionGenerationProvider(std::move(dependencies.sessionGenerationProvider)),
      _confirmQuote(dependencies.confirmQuote ? std::move(dependencies.confirmQuote)
                                              : ConfirmQuote(declineQuote)) {}

// Defined here rather than in the header because destroying _pollTimer needs the complete
// ClockTimer type, which the header only declares.
CorrectionSession::~CorrectionSession() = default;

void CorrectionSession::setConfirmQuote(ConfirmQuote confirm) {
    _confirmQuote = confirm ? std::move(confirm) : ConfirmQuote(declineQuote);
}

// ---- binding and reset --------------------------------------------------------------

bool CorrectionSession::_account() {
    // Binds the session to the current account and returns false when nobody is signed in. The
    // signed-out branch clears memory only; the stored record stays, so the same user can pick it
    // up after signing in again.
    const std::optional<qint64> id = _userIdProvider();
    if (!id) {
        _clearMemory();
        // Set after _clearMemory(), which would wipe it.
        _message = QStringLiteral("请先登录后使用文本纠错");
        _notify();
        return false;
    }
    const qint64 sessionGeneration = _sessionGenerationProvider();
    // The user id alone is not enough: the same user signing in again has a new session generation
    // and must be bound afresh.
    if (_userId == id && _sessionGeneration == sessionGeneration) {
        return true;
    }
    // Must come before the two assignments below, because it resets both the user id and the
    // session generation.
    _clearMemory();
    _userId = id;
    _sessionGeneration = sessionGeneration;
    const std::optional<CorrectionPendingEntity> stored = _store.read();
    // A record of another user, or one without a request id, is not adopted.
    if (stored && stored->userId == *id && !stored->clientRequestId.isEmpty()) {
        _pending = std::make_shared<CorrectionPendingEntity>(*stored);
    }
    return true;
}

// Tells a resumed coroutine whether its situation still holds: memory has not been cleared since,
// and the account providers still report the user and session that were bound.
bool CorrectionSession::_current(qint64 generation) const {
    return generation == _generation && _userId && _userIdProvider() == _userId &&
           _sessionGenerationProvider() == _sessionGeneration;
}

// Raising the counters makes replies still under way fail their checks. _catalogRequest needs no
// raise, since refreshCatalog() also compares _generation. Listeners are not told here; that is
// left to the callers.
void CorrectionSession::_clearMemory() {
    ++_generation;
    ++_viewGeneration;
    ++_balanceRequest;
    _cancelPoll();
    _tiers.clear();
    _selectedTierId.clear();
    _pending.reset();
    _task.reset();
    _edits.clear();
    _message.clear();
    _catalogError.reset();
    _taskError.reset();
    _phase.clear();
    _catalogLoading = false;
    _balance.reset();
    _balanceLoading = false;
    _visible = false;
    _refreshing = false;
    _cancelling = false;
    _stale = false;
    _textUpdated = false;
    _userId.reset();
    _sessionGeneration = -1;
    _chapterId.clear();
    _bookId.clear();
    _setText(QString());
    _resultText.reset();
    _resultTaskId.reset();
    _cancelSentTaskId.reset();
    _notFoundWatch.reset();
}

QCoro::Task<void> CorrectionSession::clearForAccountChange() {
    QPointer<CorrectionSession> self(this);
    // Memory goes first, so nothing of the old account can be read while the store is still
    // writing.
    _clearMemory();
    co_await _saveIgnoringFailure(std::nullopt);
    if (self) {
        _notify();
    }
}

// A failed write is logged and swallowed, so the session carries on with what it has in memory.
QCoro::Task<void> CorrectionSession::_saveIgnoringFailure(std::optional<CorrectionPendingEntity> record) {
    try {
        co_await _store.save(std::move(record));
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("纠错任务记录写入失败: ") + QString::fromUtf8(e.what()));
    }
}

// Text changes must go through here: assigning _text directly would leave the cached length and
// hash of the previous text in place.
void CorrectionSession::_setText(const QString& text) {
    _text = text;
    _textChars.reset();
    _textHashValue.reset();
}

const QString& CorrectionSession::_textHash() const {
    if (!_textHashValue) {
        _textHashValue = CorrectionEdits::hash(_text);
    }
    return *_textHashValue;
}

// ---- panel ------------------------------------------------------------------------------

QCoro::Task<void> CorrectionSession::attach(QString bookId, QString chapterId, QString text) {
    if (!_account()) {
        co_return;
    }
    QPointer<CorrectionSession> self(this);
    ++_viewGeneration;
    _textUpdated = false;
    _message.clear();
    _visible = true;
    _chapterId = chapterId;
    _bookId = bookId;
    _setText(text);
    _cancelSentTaskId.reset();
    // A result from an earlier visit is dropped if the chapter was edited in the meantime, because
    // its positions refer to the old text.
    if (belongsToChapter() && _resultText && *_resultText != _text) {
        _stale = true;
        _edits.clear();
    }
    _notify();
    // Listeners run inside _notify() and may destroy the session, hence the check before any
    // member is touched again.
    if (!self) {
        co_return;
    }
    const qint64 generation = _generation;
    // Not awaited, so a slow balance does not hold up the catalog.
    [[maybe_unused]] auto balance = refreshBalance();
    if (!self) {
        co_return;
    }
    co_await refreshCatalog(false);
    // Panel, account and request can all have changed during the wait; without a pending request
    // there is no status to ask for.
    if (!self || !_current(generation) || !_visible || !_pending) {
        co_return;
    }
    co_await refresh(false);
}

void CorrectionSession::hide() {
    _visible = false;
    ++_viewGeneration;
    _cancelPoll();
    // A check that is queued or not yet confirmed is withdrawn when the panel closes; a running
    // one goes on.
    if (canCancel()) {
        [[maybe_unused]] auto withdrawn = cancel(false);
    }
}

// ---- balance and catalog -----------------------------------------------------------------

QCoro::Task<std::optional<qint64>> CorrectionSession::_balanceWithin(qint64 ms) {
    // The timer and the request race to complete the same object, and an empty result stands for
    // both timeout and failure. The copies handed out must share one state for this to work.
    tvlo::db::AsyncCompletion<std::optional<qint64>> done;
    std::unique_ptr<ClockTimer> timeout =
        Clock::instance().singleShot(ms, [done]() mutable { done.complete(std::optional<qint64>()); });
    // Everything arrives as a parameter, which the coroutine frame keeps. The request can
    // therefore outlive this function after a timeout, and it does not touch the session.
    auto fetch = [](CorrectionApi api,
                    tvlo::db::AsyncCompletion<std::optional<qint64>> result) -> QCoro::Task<void> {
        try {
            const qint64 value = co_await api.balance();
            result.complete(std::optional<qint64>(value));
        } catch (...) {
            result.complete(std::optional<qint64>());
        }
    };
    [[maybe_unused]] auto running = fetch(_api, done);
    const std::optional<qint64> value = co_await done;
    timeout->cancel();
    co_return value;
}

QCoro::Task<void> CorrectionSession::refreshBalance() {
    if (!_account()) {
        co_return;
    }
    QPointer<CorrectionSession> self(this);
    const qint64 request = ++_balanceRequest;
    const std::optional<qint64> userId = _userId;
    const qint64 sessionGeneration = _sessionGeneration;
    // self is tested first, so members are not read once the session is gone.
    const auto latest = [&] {
        return self && _balanceRequest == request && _userIdProvider() == userId &&
               _sessionGenerationProvider() == sessionGeneration;
    };
    _balanceLoading = true;
    _notify();
    const qint64 timeoutMs = balanceTimeoutMs;
    const std::optional<qint64> value = co_await _balanceWithin(timeoutMs);
    // An overtaken request leaves _balanceLoading alone; it now belongs to the newer request.
    if (!latest()) {
        co_return;
    }
    // A timeout or failure also lands here and replaces a known balance with none.
    _balance = value;
    _balanceLoading = false;
    _notify();
}

// With quietly set, neither the start nor a failure is shown. The tiers loaded earlier stay after
// a failure in both modes.
QCoro::Task<void> CorrectionSession::refreshCatalog(bool quietly) {
    if (!_account()) {
        co_return;
    }
    QPointer<CorrectionSession> self(this);
    const qint64 generation = _generation;
    const qint64 request = ++_catalogRequest;
    if (!quietly) {
        _catalogLoading = true;
        _notify();
    }
    std::optional<QList<CorrectionTierEntity>> loaded;
    QString failure;
    try {
        loaded = co_await _api.catalog();
    } catch (const CorrectionApiError& e) {
        failure = e.message;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("纠错档位解析失败: ") + QString::fromUtf8(e.what()));
        failure = QStringLiteral("档位加载失败，请重试");
    }
    if (!self || !_current(generation) || request != _catalogRequest) {
        co_return;
    }
    if (loaded) {
        // The message line is shared, so it is emptied only if it still shows the catalog's own
        // error.
        if (_catalogError && _message == *_catalogError) {
            _message.clear();
        }
        _catalogError.reset();
        _tiers = std::move(*loaded);
        const auto availableWithId = [this](const QString& id) {
            return std::any_of(_tiers.cbegin(), _tiers.cend(),
                               [&](const CorrectionTierEntity& t) { return t.tierId == id && t.available; });
        };
        // While a check is under way the choice stays, even if its tier has become unavailable or
        // has left the list.
        const bool keep = !_selectedTierId.isEmpty() && (isWorking() || availableWithId(_selectedTierId));
        if (!keep) {
            // The second tier is the default, or the sole one if there is just one. With three
            // tiers and the second unavailable, the first available one is taken; if none is
            // available the second is still selected, but canStart() stays false.
            const CorrectionTierEntity* preferred =
                _tiers.size() >= 2 ? &_tiers[1] : (_tiers.size() == 1 ? &_tiers[0] : nullptr);
            const auto firstAvailable = std::find_if(
                _tiers.cbegin(), _tiers.cend(), [](const CorrectionTierEntity& t) { return t.available; });
            if (preferred && preferred->available) {
                _selectedTierId = preferred->tierId;
            } else if (firstAvailable != _tiers.cend()) {
                _selectedTierId = firstAvailable->tierId;
            } else if (preferred) {
                _selectedTierId = preferred->tierId;
            } else {
                _selectedTierId.clear();
            }
        }
    } else if (!quietly) {
        _catalogError = failure;
        _message = failure;
    }
    // Also done after a quiet load: it may have overtaken a visible one, which then returns early
    // without resetting the flag.
    _catalogLoading = false;
    _notify();
}

void CorrectionSession::selectTier(const QString& tierId) {
    if (isWorking() || _catalogLoading) {
        return;
    }
    for (const CorrectionTierEntity& t : _tiers) {
        if (t.tierId == tierId && t.available) {
            _selectedTierId = tierId;
            _message.clear();
            _notify();
            return;
        }
    }
}

// ---- text and suggestions -------------------------------------------------------------------

void CorrectionSession::textChanged(const QString& chapterId, const QString& oldText,
                                    const QString& newText) {
    if (oldText == newText || chapterId != _chapterId) {
        return;
    }
    // Worked out before _setText(), because resultValid() and _textHash() must still see the old
    // text. The last case covers a finished check whose suggestions have not arrived yet.
    const bool matters = _visible && belongsToChapter() &&
                         (isWorking() || resultValid() ||
                          (!_stale && _task && _task->status == QLatin1String("SUCCEEDED") &&
                           _textHash() == _pending->originalHash));
    _setText(newText);
    // While apply() is writing, the editor reports the corrected text back through here; that
    // change is expected and must not make the result stale.
    if (belongsToChapter() && !(_applying && _resultText && newText == *_resultText)) {
        _stale = true;
        _textUpdated = _textUpdated || matters;
        _edits.clear();
        _resultText.reset();
        _resultTaskId.reset();
        // A queued check of the old text is of no more use.
        if (canCancel()) {
            [[maybe_unused]] auto withdrawn = cancel(false);
        }
    }
    _notify();
}

namespace {
// Compares every field because an id alone would also match a suggestion whose position has
// changed since it was shown.
bool sameEdit(const CorrectionEditEntity& a, const CorrectionEditEntity& b) {
    return a.id == b.id && a.start == b.start && a.end == b.end && a.original == b.original &&
           a.replacement == b.replacement && a.type == b.type;
}
} // namespace

void CorrectionSession::apply(const QString& chapterId, const TextWriter& writer,
                              const std::optional<CorrectionEditEntity>& edit, const QString& currentText) {
    // resultValid() comes first: it guarantees that _pending and _resultText are set before they
    // are dereferenced.
    if (!(resultValid() && chapterId == _pending->chapterId && currentText == *_resultText)) {
        _message = QStringLiteral("正文已更新，请重新检查");
        _stale = true;
        _textUpdated = _visible;
        _edits.clear();
        _notify();
        return;
    }
    if (_edits.isEmpty()) {
        return;
    }
    // A suggestion that is no longer in the list, such as one clicked twice, is ignored without a
    // message.
    if (edit && std::none_of(_edits.cbegin(), _edits.cend(),
                             [&](const CorrectionEditEntity& e) { return sameEdit(e, *edit); })) {
        return;
    }
    const QList<CorrectionEditEntity> sorted = CorrectionEdits::validate(currentText, _edits);
    const QList<CorrectionEditEntity> chosen = edit ? QList<CorrectionEditEntity>{*edit} : sorted;
    const QString newText = CorrectionEdits::apply(currentText, chosen);
    QList<CorrectionEditEntity> left;
    if (edit) {
        // The other suggestions are carried over to the new text and checked against it. When all
        // are applied, left stays empty.
        left = CorrectionEdits::validate(newText, CorrectionEdits::remaining(sorted, *edit));
    }
    QPointer<CorrectionSession> self(this);
    // Set before the writer runs, since textChanged() may be called from inside it and compares
    // the new text with _resultText.
    _resultText = newText;
    _edits = left;
    _applying = true;
    bool written = true;
    try {
        writer(newText);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("纠错采纳写入失败: ") + QString::fromUtf8(e.what()));
        written = false;
    } catch (...) {
        written = false;
    }
    if (!self) {
        return;
    }
    if (written) {
        // Needed for a writer that does not report its change through textChanged(); otherwise
        // _text would lag behind _resultText and resultValid() would fail.
        _setText(newText);
    } else {
        // The editor kept its own text (any change it made came through textChanged), so a
        // new check starts from what the writer sees.
        _stale = true;
        _edits.clear();
        _message = QStringLiteral("采纳未完成，请核对正文后重新检查");
    }
    _applying = false;
    _notify();
}

void CorrectionSession::ignore(const CorrectionEditEntity& edit) {
    if (!resultValid()) {
        return;
    }
    // Only the list shrinks; text and positions stay, so the remaining suggestions need no new
    // check.
    _edits.removeIf([&](const CorrectionEditEntity& e) { return e.id == edit.id; });
    _notify();
}

// ---- derived state --------------------------------------------------------------------------

bool CorrectionSession::isWorking() const {
    // A pending request whose task is still unknown counts as working, which keeps a second check
    // from being started.
    return !_phase.isEmpty() || (_pending && (!_task || !_task->isTerminal()));
}

bool CorrectionSession::canCancel() const {
    return _pending && (!_task || _task->status == QLatin1String("QUEUED"));
}

bool CorrectionSession::belongsToChapter() const {
    return _pending && _pending->chapterId == _chapterId && _pending->bookId == _bookId;
}

bool CorrectionSession::resultValid() const {
    // The task id comparison keeps suggestions of an earlier task from being shown for a newer
    // one.
    return !_stale && belongsToChapter() && _resultText && *_resultText == _text && _task && _resultTaskId &&
           *_resultTaskId == _task->taskId;
}

// The pointer refers into _tiers and is valid only until that list is replaced or cleared.
const CorrectionTierEntity* CorrectionSession::selectedTier() const {
    for (const CorrectionTierEntity& t : _tiers) {
        if (t.tierId == _selectedTierId) {
            return &t;
        }
    }
    return nullptr;
}

qint64 CorrectionSession::actualChars() const {
    if (!_textChars) {
        // Counts code points, not UTF-16 units: an emoji outside the basic plane is 1 here but 2
        // in QString::size().
        _textChars = TextExt::codePointLength(_text);
    }
    return *_textChars;
}

bool CorrectionSession::canStart() const {
    const CorrectionTierEntity* tier = selectedTier();
    // Neither the balance nor a length limit is tested here.
    return _visible && !_catalogLoading && !isWorking() && tier && tier->available && actualChars() > 0;
}
