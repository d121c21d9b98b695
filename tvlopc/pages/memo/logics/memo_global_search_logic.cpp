#include "pages/memo/logics/memo_global_search_logic.h"

#include "data/account/account.h"
#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/writer_db.h"
#include "event/events.h"
#include "pages/book/utils/book_global_search_access.h"
#include "platform/clock/clock.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

#include <QFuture>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>
#include <QtConcurrent>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

bool isMemoSearchSessionCurrent(int sessionGeneration) { return BookGlobalSearchAccess::isCurrentSession(sessionGeneration); }

// ---- paging ------------------------------------------------------------------------------

QCoro::Task<MemoSearchPage> collectMemoSearchPage(std::optional<MemoSearchCursor> cursor, MemoSearchIsCurrent isCurrent,
                                                  QString keyword, MemoSearchBatchFetcher fetchBatch, int limit) {
    MemoSearchPage page;
    if (keyword.isEmpty() || limit <= 0) co_return page;
    auto current = [&isCurrent] { return !isCurrent || isCurrent(); };
    QList<MemoSearchResult> found;
    while (current()) {
        QCoro::Task<std::vector<Json>> fetching = fetchBatch(cursor);
        std::vector<Json> batch = co_await fetching;
        ++page.batches;
        if (!current() || batch.empty()) break;
        const Json last = batch.back();
        MemoSearchMatchRequest request{std::move(batch), keyword};
        QFuture<QList<MemoSearchResult>> matching = QtConcurrent::run(matchMemoSearchCandidates, std::move(request));
        const QList<MemoSearchResult> matched = co_await matching;
        ++page.workerRuns;
        if (!current()) break;
        found.append(matched);
        if (found.size() > limit) {
            page.hasMore = true;
            page.results = found.mid(0, limit);
            co_return page;
        }
        MemoSearchCursor next;
        next.id = last.contains("id") && last["id"].is_string() ? JsonUtil::q(last["id"].get<std::string>()) : QString();
        next.updatedAt = last.contains("updatedAt") && last["updatedAt"].is_number_integer() ? last["updatedAt"].get<qint64>() : 0;
        if (cursor && *cursor == next) throw std::logic_error("备忘录搜索游标未推进");
        cursor = next;
    }
    if (!current()) found.clear();
    page.results = found;
    co_return page;
}

QCoro::Task<MemoSearchPage> MemoSearchRepository::search(std::optional<MemoSearchCursor> cursor,
                                                         MemoSearchIsCurrent isCurrent, QString keyword,
                                                         int limit) const {
    auto action = [cursor, isCurrent, keyword, limit](WriterDatabase db) -> QCoro::Task<MemoSearchPage> {
        const ContentVisibilityScope scope = ContentVisibilityPreferences::memos();
        MemoSearchBatchFetcher fetch = [db, keyword, scope](std::optional<MemoSearchCursor> from)
            -> QCoro::Task<std::vector<Json>> {
            TBMemoNote notes(db.get());
            std::optional<QString> id;
            std::optional<qint64> updatedAt;
            if (from) {
                id = from->id;
                updatedAt = from->updatedAt;
            }
            QCoro::Task<TBBase::SqlRows> reading = notes.findSearchCandidates(id, updatedAt, keyword, scope);
            TBBase::SqlRows rows = co_await reading;
            co_return std::vector<Json>(rows.begin(), rows.end());
        };
        QCoro::Task<MemoSearchPage> collecting = collectMemoSearchPage(cursor, isCurrent, keyword, fetch, limit);
        MemoSearchPage page = co_await collecting;
        co_return page;
    };
    QCoro::Task<MemoSearchPage> running = WriterDB::instance().useOnlineDatabase(std::move(action));
    MemoSearchPage page = co_await running;
    co_return page;
}

// ---- the controller ------------------------------------------------------------------------

MemoGlobalSearchLogic::MemoGlobalSearchLogic() {
    _sessionGeneration = Account::instance().sessionGeneration();
    connect(&_keywordController, &RichTextEditingController::changed, this, [this] { _onKeywordChanged(); });
    QPointer<MemoGlobalSearchLogic> self(this);
    auto& bus = eventBus();
    _subscriptions.push_back(bus.on<ContentVisibilityChangedEvent>([self](const ContentVisibilityChangedEvent& e) {
        if (self && e.displayChanged) self->_visibilityChanged();
    }));
    auto recheck = [self](const auto&) {
        if (self) self->_recheckSession();
    };
    _subscriptions.push_back(bus.on<UserInfoUpdatedEvent>(recheck));
    _subscriptions.push_back(bus.on<LoginSuccessEvent>(recheck));
    _subscriptions.push_back(bus.on<LogoutSuccessEvent>(recheck));
    _subscriptions.push_back(bus.on<TokenInvalidEvent>([self](const TokenInvalidEvent&) {
        if (!self) return;
        self->_sessionInvalidated = true;
        self->_recheckSession();
    }));
    auto refresh = [self](const auto&) {
        if (self) self->_scheduleDataRefresh();
    };
    _subscriptions.push_back(bus.on<MemoDataChangedEvent>(refresh));
    _subscriptions.push_back(bus.on<AutoCleanMemoTrashEvent>(refresh));
    _subscriptions.push_back(bus.on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self && e.status == SyncStatus::finished) self->_scheduleDataRefresh();
    }));
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult) -> QCoro::Task<void> {
        if (self) self->_scheduleDataRefresh();
        co_return;
    });
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
    }
}

MemoGlobalSearchLogic::~MemoGlobalSearchLogic() { dispose(); }

bool MemoGlobalSearchLogic::composing() const {
    const TextRange& c = _keywordController.value().composing;
    return c.start >= 0 && c.end >= 0 && c.start != c.end;
}

bool MemoGlobalSearchLogic::canSearch() const {
    return !_disposed && !_sessionInvalidated && isMemoSearchSessionCurrent(_sessionGeneration);
}

void MemoGlobalSearchLogic::_notify() {
    if (!_disposed) Q_EMIT changed();
}

void MemoGlobalSearchLogic::_cancelTimers() {
    _keywordTimer.reset();
    _refreshTimer.reset();
}

void MemoGlobalSearchLogic::_onKeywordChanged() {
    if (_disposed) return;
    const QString text = _keywordController.text();
    const bool nowComposing = composing();
    if (text == _lastText && nowComposing == _lastComposing) return;
    _lastText = text;
    _lastComposing = nowComposing;
    _cancelTimers();
    ++_searchGeneration;
    _keyword = text.trimmed();
    _results.clear();
    _cursor.reset();
    _hasMore = _searched = _loading = _loadingMore = false;
    _errorMessage.reset();
    Q_EMIT scrollToTopRequested();
    _notify();
    if (nowComposing || _keyword.isEmpty() || !canSearch()) return;
    QPointer<MemoGlobalSearchLogic> self(this);
    _keywordTimer = Clock::instance().singleShot(keywordDelayMs, [self] {
        if (self) ErrorZone::spawn(self->search());
    });
}

QCoro::Task<void> MemoGlobalSearchLogic::search(bool more, bool preserveResults) {
    QPointer<MemoGlobalSearchLogic> self(this);
    _keywordTimer.reset();
    if (!canSearch()) {
        _recheckSession();
        co_return;
    }
    if (composing() || _keyword.isEmpty()) co_return;
    if (more && (_loading || _loadingMore || !_hasMore)) co_return;
    const int g = ++_searchGeneration;
    const QString keyword = _keyword;
    const std::optional<MemoSearchCursor> start = more ? _cursor : std::nullopt;
    const int limit = preserveResults && _results.size() > pageSize ? int(_results.size()) : pageSize;
    if (!more && !preserveResults) _results.clear();
    _loading = !more;
    _loadingMore = more;
    _errorMessage.reset();
    _searched = true;
    ++_searchesStarted;
    _notify();
    auto isCurrent = [self, g, keyword] {
        return self && self->canSearch() && self->_searchGeneration == g && self->_keyword == keyword;
    };
    try {
        QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
        co_await flushing;
        if (isCurrent()) {
            QCoro::Task<MemoSearchPage> reading = _repository.search(start, isCurrent, keyword, limit);
            const MemoSearchPage page = co_await reading;
            if (isCurrent()) {
                if (more) {
                    QSet<QString> shown;
                    for (const MemoSearchResult& r : std::as_const(self->_results)) shown.insert(r.id);
                    for (const MemoSearchResult& r : page.results) {
                        if (!shown.contains(r.id)) self->_results.append(r);
                    }
                } else {
                    self->_results = page.results;
                }
                self->_hasMore = page.hasMore;
                if (page.results.isEmpty()) self->_cursor.reset();
                else self->_cursor = MemoSearchCursor{page.results.last().id, page.results.last().updatedAt};
            }
        }
    } catch (const WriterDatabaseSessionChangedException&) {
        if (isCurrent()) self->_errorMessage = QString::fromUtf8(MemoGlobalSearchText::databaseSessionChanged);
    } catch (...) {
        if (isCurrent()) {
            self->_errorMessage = QString::fromUtf8(MemoGlobalSearchText::searchFailed);
            LogUtil::e(QStringLiteral("备忘录搜索失败：") + ErrorZone::describe(std::current_exception()), std::nullopt,
                       false);
        }
    }
    if (self && !self->_disposed && self->_searchGeneration == g) {
        self->_loading = false;
        self->_loadingMore = false;
        self->_notify();
    }
}

QCoro::Task<std::optional<MemoSearchTarget>> MemoGlobalSearchLogic::select(MemoSearchResult result) {
    QPointer<MemoGlobalSearchLogic> self(this);
    if (!canSearch() || _opening || _loading || _loadingMore || composing()) co_return std::nullopt;
    const int g = _searchGeneration;
    const QString keyword = _keyword;
    _opening = true;
    _notify();
    auto isCurrent = [self, g, keyword] {
        return self && self->canSearch() && self->_searchGeneration == g && self->_keyword == keyword;
    };
    std::optional<MemoSearchTarget> target;
    try {
        QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
        co_await flushing;
        if (isCurrent()) {
            const QString id = SyncUtil::resolveIdentity(QStringLiteral("memoNote"), result.id);
            auto action = [id](WriterDatabase db) -> QCoro::Task<std::optional<MemoNoteEntity>> {
                TBMemoNote notes(db.get());
                QCoro::Task<std::optional<MemoNoteEntity>> reading =
                    notes.findMemoNote(id, ContentVisibilityPreferences::memos());
                std::optional<MemoNoteEntity> row = co_await reading;
                co_return row;
            };
            QCoro::Task<std::optional<MemoNoteEntity>> reading = WriterDB::instance().useOnlineDatabase(std::move(action));
            const std::optional<MemoNoteEntity> row = co_await reading;
            if (isCurrent()) {
                if (!row || row->deletedAt != 0 || row->expunged == 1) {
                    ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(MemoGlobalSearchText::noteGone)));
                    QCoro::Task<void> refreshing = search(false, true);
                    co_await refreshing;
                } else {
                    target = MemoSearchTarget{id, keyword, result.titleMatched, _sessionGeneration};
                }
            }
        }
    } catch (...) {
        if (isCurrent()) {
            ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(MemoGlobalSearchText::openFailed)));
            LogUtil::e(QStringLiteral("打开搜索结果失败：") + ErrorZone::describe(std::current_exception()), std::nullopt,
                       false);
        }
        target.reset();
    }
    if (self) {
        self->_opening = false;
        self->_notify();
    }
    co_return target;
}

void MemoGlobalSearchLogic::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    _recheckSession();
    _scheduleDataRefresh();
}

void MemoGlobalSearchLogic::_scheduleDataRefresh() {
    if (_disposed || !canSearch() || _keyword.isEmpty() || composing()) return;
    QPointer<MemoGlobalSearchLogic> self(this);
    _refreshTimer = Clock::instance().singleShot(refreshDelayMs, [self] {
        if (self) ErrorZone::spawn(self->search(false, true));
    });
}

void MemoGlobalSearchLogic::_visibilityChanged() {
    if (_disposed) return;
    ++_searchGeneration;
    _keywordTimer.reset();
    _results.clear();
    _cursor.reset();
    _hasMore = _loading = _loadingMore = false;
    _notify();
    _scheduleDataRefresh();
}

void MemoGlobalSearchLogic::_recheckSession() {
    if (_disposed) return;
    if (!canSearch()) {
        ++_searchGeneration;
        _cancelTimers();
        _results.clear();
        _cursor.reset();
        _hasMore = _loading = _loadingMore = false;
        _errorMessage.reset();
        if (!_keywordController.text().isEmpty()) _keywordController.setValue(TextEditingValue::of(QString(), 0));
    }
    _notify();
}

void MemoGlobalSearchLogic::dispose() {
    if (_disposed) return;
    _disposed = true;
    ++_searchGeneration;
    _cancelTimers();
    _subscriptions.clear();
    SyncUtil::unregisterIdentityRepairListener(this);
    if (qGuiApp) disconnect(qGuiApp, nullptr, this, nullptr);
    disconnect(&_keywordController, nullptr, this, nullptr);
}
