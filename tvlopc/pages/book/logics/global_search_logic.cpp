/*
 * Turns keyword edits, account events, sync results and application activation into searches or
 * resets. An edit clears what is shown and starts the debounce, while a data event starts the
 * shorter refresh timer, whose search keeps the results until new ones arrive. Both timers end in
 * the virtual search(). The request number is the shared guard: raising it makes a suspended
 * search or selection drop its answer.
 */
#include "pages/book/logics/global_search_logic.h"

#include "data/account/account.h"
#include "event/events.h"
#include "platform/clock/clock.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"

#include <QGuiApplication>
#include <QPointer>

GlobalSearchLogicBase::GlobalSearchLogicBase() {
    _sessionGeneration = Account::instance().sessionGeneration();
    connect(&_keywordController, &RichTextEditingController::changed, this, [this] { _onKeywordChanged(); });
    QPointer<GlobalSearchLogicBase> self(this);
    auto& bus = eventBus();
    _subscriptions.push_back(
        bus.on<ContentVisibilityChangedEvent>([self](const ContentVisibilityChangedEvent& e) {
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
    _subscriptions.push_back(bus.on<LoginSuccessEvent>(access));
    _subscriptions.push_back(bus.on<LogoutSuccessEvent>(access));
    _subscriptions.push_back(bus.on<TokenInvalidEvent>([self](const TokenInvalidEvent&) {
        if (self) {
            // Set before _checkAccess() so that canSearch() already fails there. Nothing sets it
            // back, so the dialog stays closed to searching even while the session number still
            // matches.
            self->_tokenInvalidated = true;
            self->_checkAccess();
        }
    }));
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

GlobalSearchLogicBase::~GlobalSearchLogicBase() {
    dispose();
}

bool GlobalSearchLogicBase::composing() const {
    const TextRange& c = _keywordController.value().composing;
    // A negative or collapsed range means no composition: {2, 5} counts as composing, {3, 3} and
    // {-1, -1} do not.
    return c.start >= 0 && c.end >= 0 && c.start != c.end;
}

bool GlobalSearchLogicBase::canSearch() const {
    return !_disposed && !_tokenInvalidated && _sessionHolds(_sessionGeneration);
}

void GlobalSearchLogicBase::_notify() {
    if (!_disposed) {
        Q_EMIT changed();
    }
}

void GlobalSearchLogicBase::_stopTimers() {
    _debounceTimer.reset();
    _refreshTimer.reset();
}

void GlobalSearchLogicBase::_onKeywordChanged() {
    if (_disposed) {
        return;
    }
    const QString text = _keywordController.text();
    const bool nowComposing = composing();
    // A signal that changes neither the text nor the composing state, such as a mere caret move,
    // must not wipe the results.
    if (text == _lastText && nowComposing == _lastComposing) {
        return;
    }
    _lastText = text;
    _lastComposing = nowComposing;
    _stopTimers();
    // A search in flight stops matching this number and then leaves the loading flags alone, so
    // they are cleared here.
    ++_requestGeneration;
    _keyword = text.trimmed();
    _clearResults();
    _hasMore = _searched = _searching = _loadingMore = false;
    _errorMessage.reset();
    Q_EMIT scrollToTopRequested();
    _notify();
    // The reset above applies even when nothing is searched. The end of a composition comes back
    // through this method, because the composing state differs from the last one, and then starts
    // the debounce.
    if (nowComposing || _keyword.isEmpty() || !canSearch()) {
        return;
    }
    QPointer<GlobalSearchLogicBase> self(this);
    _debounceTimer = Clock::instance().singleShot(debounceMs, [self] {
        if (self) {
            ErrorZone::spawn(self->search());
        }
    });
}

void GlobalSearchLogicBase::setViewingResult() {
    if (_disposed || _viewingResult) {
        return;
    }
    _viewingResult = true;
    ++_requestGeneration;
    _stopTimers();
    _notify();
}

void GlobalSearchLogicBase::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) {
        return;
    }
    _checkAccess();
    _scheduleDataRefresh();
}

void GlobalSearchLogicBase::_scheduleDataRefresh() {
    if (_disposed || _viewingResult || !canSearch() || _keyword.isEmpty() || composing()) {
        return;
    }
    QPointer<GlobalSearchLogicBase> self(this);
    // A new timer replaces the waiting one, so events at 0 and 100 ms lead to one search at 280
    // ms.
    _refreshTimer = Clock::instance().singleShot(refreshMs, [self] {
        if (self) {
            ErrorZone::spawn(self->search(false, true));
        }
    });
}

// Unlike other data events this empties the list at once, since its rows may no longer be meant to
// show. The keyword stays, so the refresh can fill the list again.
void GlobalSearchLogicBase::_visibilityChanged() {
    if (_disposed) {
        return;
    }
    ++_requestGeneration;
    _debounceTimer.reset();
    _clearResults();
    _hasMore = _searching = _loadingMore = false;
    _notify();
    _scheduleDataRefresh();
}

void GlobalSearchLogicBase::_checkAccess() {
    if (_disposed) {
        return;
    }
    if (!canSearch()) {
        // With the session gone, running answers are dropped and both results and typed text are
        // wiped. With the session intact the method only notifies.
        ++_requestGeneration;
        _stopTimers();
        _clearResults();
        _hasMore = _searching = _loadingMore = false;
        _errorMessage.reset();
        if (!_keywordController.text().isEmpty()) {
            _keywordController.setValue(TextEditingValue::of(QString(), 0));
        }
    }
    _notify();
}

void GlobalSearchLogicBase::dispose() {
    if (_disposed) {
        return;
    }
    // Set first, so that whatever the following steps trigger finds the object disposed and
    // returns early.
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
