#include "pages/book/logics/book_global_search_logic.h"

#include "data/account/account.h"
#include "data/local/writer_db.h"
#include "data/local/database_operation_gate.h"
#include "event/events.h"
#include "pages/book/utils/book_global_search_access.h"
#include "pages/book/utils/book_search_loader.h"
#include "platform/clock/clock.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

#include <QGuiApplication>
#include <QPointer>

BookGlobalSearchLogic::BookGlobalSearchLogic() {
    _sessionGeneration = Account::instance().sessionGeneration();
    if (const qint64 id = Account::instance().userId(); id != 0) {
        _userId = id;
    }
    connect(&_keywordController, &RichTextEditingController::changed, this, [this] { _onKeywordChanged(); });
    QPointer<BookGlobalSearchLogic> self(this);
    auto& bus = eventBus();
    _subscriptions.push_back(bus.on<ContentVisibilityChangedEvent>([self](const ContentVisibilityChangedEvent& e) {
        if (self && e.displayChanged) {
            self->_visibilityChanged();
        }
    }));
    auto access = [self](const auto&) {
        if (self) {
            self->_checkAccess();
        }
    };
    _subscriptions.push_back(bus.on<UserInfoUpdatedEvent>(access));
    _subscriptions.push_back(bus.on<AccountSessionChangedEvent>(access));
    _subscriptions.push_back(bus.on<LoginSuccessEvent>(access));
    _subscriptions.push_back(bus.on<LogoutSuccessEvent>(access));
    _subscriptions.push_back(bus.on<TokenInvalidEvent>([self](const TokenInvalidEvent&) {
        if (self) {
            self->_tokenInvalidated = true;
            self->_checkAccess();
        }
    }));
    auto refresh = [self](const auto&) {
        if (self) {
            self->_scheduleDataRefresh();
        }
    };
    _subscriptions.push_back(bus.on<EditorDeleteChapterEvent>(refresh));
    _subscriptions.push_back(bus.on<AutoCleanChapterTrashEvent>(refresh));
    _subscriptions.push_back(bus.on<AutoCleanBookTrashEvent>(refresh));
    _subscriptions.push_back(bus.on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self && e.status == SyncStatus::finished) {
            self->_scheduleDataRefresh();
        }
    }));
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult) -> QCoro::Task<void> {
        if (self) {
            self->_scheduleDataRefresh();
        }
        co_return;
    });
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
    }
}

BookGlobalSearchLogic::~BookGlobalSearchLogic() {
    dispose();
}

bool BookGlobalSearchLogic::composing() const {
    const TextRange& c = _keywordController.value().composing;
    return c.start >= 0 && c.end >= 0 && c.start != c.end;
}

bool BookGlobalSearchLogic::canSearch() const {
    return !_disposed && !_tokenInvalidated && _userId && *_userId == Account::instance().userId() &&
           BookGlobalSearchAccess::isCurrentSession(_sessionGeneration);
}

std::optional<QString> BookGlobalSearchLogic::accessMessage() const {
    const Account& account = Account::instance();
    if (_tokenInvalidated || account.sessionGeneration() != _sessionGeneration || !_userId ||
        *_userId != account.userId() || !account.isLogin()) {
        return QString::fromUtf8(BookGlobalSearchLogicText::sessionEnded);
    }
    return std::nullopt;
}

void BookGlobalSearchLogic::_notify() {
    if (!_disposed) {
        Q_EMIT changed();
    }
}

void BookGlobalSearchLogic::_stopTimers() {
    _debounceTimer.reset();
    _refreshTimer.reset();
}

void BookGlobalSearchLogic::_onKeywordChanged() {
    if (_disposed) {
        return;
    }
    const QString text = _keywordController.text();
    const bool nowComposing = composing();
    if (text == _lastText && nowComposing == _lastComposing) {
        return;
    }
    _lastText = text;
    _lastComposing = nowComposing;
    _stopTimers();
    ++_requestGeneration;
    _keyword = text.trimmed();
    _results.clear();
    _cursor.reset();
    _hasMore = _searched = _searching = _loadingMore = false;
    _errorMessage.reset();
    Q_EMIT scrollToTopRequested();
    _notify();
    if (nowComposing || _keyword.isEmpty() || !canSearch()) {
        return;
    }
    QPointer<BookGlobalSearchLogic> self(this);
    _debounceTimer = Clock::instance().singleShot(debounceMs, [self] {
        if (self) {
            ErrorZone::spawn(self->search());
        }
    });
}

QCoro::Task<void> BookGlobalSearchLogic::search(bool more, bool preserveResults) {
    QPointer<BookGlobalSearchLogic> self(this);
    _debounceTimer.reset();
    if (!canSearch()) {
        _checkAccess();
        co_return;
    }
    if (_viewingResult || composing() || _keyword.isEmpty()) {
        co_return;
    }
    if (more && (_searching || _loadingMore || !_hasMore)) {
        co_return;
    }
    const int request = ++_requestGeneration;
    const QString keyword = _keyword;
    const std::optional<BookSearchCursor> start = more ? _cursor : std::nullopt;
    int limit = pageSize;
    if (preserveResults && _results.size() > pageSize) {
        limit = int(_results.size());
    }
    if (!more && !preserveResults) {
        _results.clear();
    }
    _searching = !more;
    _loadingMore = more;
    _errorMessage.reset();
    _searched = true;
    ++_searchesStarted;
    _notify();
    auto isCurrent = [self, request, keyword] {
        return self && self->canSearch() && self->_requestGeneration == request && self->_keyword == keyword;
    };
    try {
        QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
        co_await std::move(flushing);
        if (isCurrent()) {
            QCoro::Task<BookSearchPage> reading = _repository.search(start, isCurrent, keyword, limit);
            BookSearchPage page = co_await std::move(reading);
            if (isCurrent()) {
                if (more) {
                    QSet<QString> shown;
                    for (const BookSearchResult& r : std::as_const(self->_results)) {
                        shown.insert(r.identity());
                    }
                    for (const BookSearchResult& r : std::as_const(page.results)) {
                        if (!shown.contains(r.identity())) {
                            self->_results.append(r);
                        }
                    }
                } else {
                    self->_results = page.results;
                }
                self->_hasMore = page.hasMore;
                if (page.results.isEmpty()) {
                    self->_cursor.reset();
                } else {
                    self->_cursor = page.results.last().cursor();
                }
            }
        }
    } catch (const WriterDatabaseSessionChangedException&) {
        if (isCurrent()) {
            self->_errorMessage = QString::fromUtf8(BookGlobalSearchLogicText::databaseSessionChanged);
        }
    } catch (...) {
        if (isCurrent()) {
            self->_errorMessage = QString::fromUtf8(BookGlobalSearchLogicText::searchFailed);
            LogUtil::e(QStringLiteral("书籍搜索失败：") + ErrorZone::describe(std::current_exception()), std::nullopt,
                       false);
        }
    }
    if (self && !self->_disposed && self->_requestGeneration == request) {
        self->_searching = false;
        self->_loadingMore = false;
        self->_notify();
    }
}

QCoro::Task<std::optional<BookSearchTarget>> BookGlobalSearchLogic::select(BookSearchResult result) {
    QPointer<BookGlobalSearchLogic> self(this);
    if (!canSearch() || _viewingResult || _opening || _searching || _loadingMore || composing()) {
        co_return std::nullopt;
    }
    const int request = _requestGeneration;
    const QString keyword = _keyword;
    _opening = true;
    _notify();
    auto isCurrent = [self, request, keyword] {
        return self && self->canSearch() && self->_requestGeneration == request && self->_keyword == keyword;
    };
    auto finish = [self] {
        if (self) {
            self->_opening = false;
            self->_notify();
        }
    };
    try {
        QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
        co_await std::move(flushing);
        if (!isCurrent()) {
            finish();
            co_return std::nullopt;
        }
        BookSearchTarget target;
        target.id = result.id;
        target.source = result.source;
        target.keyword = keyword;
        target.titleMatched = result.titleMatched;
        target.sessionGeneration = _sessionGeneration;
        target.userId = _userId.value_or(0);
        const QString id = BookSearchLoader::resolveId(target);
        const int source = result.source;
        auto action = [source, id, keyword](WriterDatabase db) -> QCoro::Task<std::vector<Json>> {
            BookSearchQuery query(*db, ContentVisibilityPreferences::books());
            QCoro::Task<std::vector<Json>> reading = query.readRows(source, QStringList{id}, keyword);
            std::vector<Json> rows = co_await std::move(reading);
            co_return rows;
        };
        QCoro::Task<std::vector<Json>> checking = WriterDB::instance().useOnlineDatabase(action);
        const std::vector<Json> rows = co_await std::move(checking);
        if (!isCurrent()) {
            finish();
            co_return std::nullopt;
        }
        if (rows.empty()) {
            ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(BookGlobalSearchLogicText::hitChanged)));
            QCoro::Task<void> refreshing = search(false, true);
            co_await std::move(refreshing);
            finish();
            co_return std::nullopt;
        }
        finish();
        co_return target;
    } catch (...) {
        if (isCurrent()) {
            ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(BookGlobalSearchLogicText::openFailed)));
            LogUtil::e(QStringLiteral("打开搜索结果失败：") + ErrorZone::describe(std::current_exception()),
                       std::nullopt, false);
        }
        finish();
        co_return std::nullopt;
    }
}

void BookGlobalSearchLogic::setViewingResult() {
    if (_disposed || _viewingResult) {
        return;
    }
    _viewingResult = true;
    ++_requestGeneration;
    _stopTimers();
    _notify();
}

void BookGlobalSearchLogic::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) {
        return;
    }
    _checkAccess();
    _scheduleDataRefresh();
}

void BookGlobalSearchLogic::_scheduleDataRefresh() {
    if (_disposed || _viewingResult || !canSearch() || _keyword.isEmpty() || composing()) {
        return;
    }
    QPointer<BookGlobalSearchLogic> self(this);
    _refreshTimer = Clock::instance().singleShot(refreshMs, [self] {
        if (self) {
            ErrorZone::spawn(self->search(false, true));
        }
    });
}

void BookGlobalSearchLogic::_visibilityChanged() {
    if (_disposed) {
        return;
    }
    ++_requestGeneration;
    _debounceTimer.reset();
    _results.clear();
    _cursor.reset();
    _hasMore = _searching = _loadingMore = false;
    _notify();
    _scheduleDataRefresh();
}

void BookGlobalSearchLogic::_checkAccess() {
    if (_disposed) {
        return;
    }
    if (!canSearch()) {
        ++_requestGeneration;
        _stopTimers();
        _results.clear();
        _cursor.reset();
        _hasMore = _searching = _loadingMore = false;
        _errorMessage.reset();
        if (!_keywordController.text().isEmpty()) {
            _keywordController.setValue(TextEditingValue::of(QString(), 0));
        }
    }
    _notify();
}

void BookGlobalSearchLogic::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    ++_requestGeneration;
    _stopTimers();
    _subscriptions.clear();
    SyncUtil::unregisterIdentityRepairListener(this);
    if (qGuiApp) {
        disconnect(qGuiApp, nullptr, this, nullptr);
    }
    disconnect(&_keywordController, nullptr, this, nullptr);
}
