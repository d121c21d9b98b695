/*
 * Runs searches and the opening of a result as coroutines around the kind's own reads. Both
 * remember the request number and keyword, wait for pending saves, ask the kind, and use the
 * answer only if the remembered values still hold. search() raises the number while select() only
 * reads it, so a search or edit begun meanwhile voids the selection. After each wait the object
 * may be gone, hence the guarded pointer.
 */
#pragma once
// The member definitions of GlobalSearchLogic, included only by the file of a kind that
// instantiates it.
#include "pages/book/logics/global_search_logic.h"

#include "data/local/database_operation_gate.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

#include <QPointer>
#include <QSet>

// The null pointers carry nothing but the tuple type, from which _on() deduces the list of events.
template <class Kind> GlobalSearchLogic<Kind>::GlobalSearchLogic() {
    _on(static_cast<typename Kind::AccessEvents*>(nullptr), &GlobalSearchLogic::_checkAccess);
    _on(static_cast<typename Kind::RefreshEvents*>(nullptr), &GlobalSearchLogic::_scheduleDataRefresh);
}

// Disposing here, ahead of the base destructor, ends timers and subscriptions while _kind and
// _results still exist.
template <class Kind> GlobalSearchLogic<Kind>::~GlobalSearchLogic() {
    dispose();
}

template <class Kind>
template <class... Events>
void GlobalSearchLogic<Kind>::_on(std::tuple<Events...>*,
                                  [[maybe_unused]] void (GlobalSearchLogicBase::*react)()) {
    // The fold below adds one subscription per event type. An empty tuple adds none and leaves
    // react unused.
    QPointer<GlobalSearchLogicBase> self(this);
    (_subscriptions.push_back(eventBus().on<Events>([self, react](const Events&) {
        if (self) {
            (self.data()->*react)();
        }
    })),
     ...);
}

template <class Kind> void GlobalSearchLogic<Kind>::_clearResults() {
    _results.clear();
    _cursor.reset();
}

template <class Kind> QCoro::Task<void> GlobalSearchLogic<Kind>::search(bool more, bool preserveResults) {
    QPointer<GlobalSearchLogic> self(this);
    // A search started directly replaces the one still waiting for the debounce, which would
    // otherwise repeat it.
    _debounceTimer.reset();
    if (!canSearch()) {
        _checkAccess();
        co_return;
    }
    if (_viewingResult || composing() || _keyword.isEmpty()) {
        co_return;
    }
    // Paging waits its turn, whereas a fresh search may overtake a running one by taking a new
    // number.
    if (more && (_searching || _loadingMore || !_hasMore)) {
        co_return;
    }
    // Raised only after the guards, so a refused call does not cancel the request in flight.
    const int request = ++_requestGeneration;
    const QString keyword = _keyword;
    const std::optional<Cursor> start = more ? _cursor : std::nullopt;
    int limit = pageSize;
    // A refresh reads as many rows as are shown, so a list paged to 90 does not shrink to 30. With
    // 12 rows the limit stays 30.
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
        // Saved first, so that the read can find text that was still waiting to be written.
        QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
        co_await std::move(flushing);
        if (isCurrent()) {
            QCoro::Task<typename Kind::Page> reading = _kind.read(start, isCurrent, keyword, limit);
            const typename Kind::Page page = co_await std::move(reading);
            if (isCurrent()) {
                if (more) {
                    // Data may shift between two page reads, so rows already shown are skipped: A,
                    // B followed by a page of B, C gives A, B, C.
                    QSet<QString> shown;
                    for (const Result& r : std::as_const(self->_results)) {
                        shown.insert(Kind::identity(r));
                    }
                    for (const Result& r : page.results) {
                        if (!shown.contains(Kind::identity(r))) {
                            self->_results.append(r);
                        }
                    }
                } else {
                    self->_results = page.results;
                }
                self->_hasMore = page.hasMore;
                // The cursor follows the last row of the page, even if that row was a duplicate
                // and not appended, so the next read moves on.
                if (page.results.isEmpty()) {
                    self->_cursor.reset();
                } else {
                    self->_cursor = Kind::cursorOf(page.results.last());
                }
            }
        }
    } catch (const WriterDatabaseSessionChangedException&) {
        if (isCurrent()) {
            self->_errorMessage = QString::fromUtf8(GlobalSearchText::databaseSessionChanged);
        }
    } catch (...) {
        // The failure of an outdated request is neither shown nor logged.
        if (isCurrent()) {
            self->_errorMessage = QString::fromUtf8(Kind::searchFailed);
            LogUtil::e(QString::fromUtf8(Kind::searchFailedLog) +
                           ErrorZone::describe(std::current_exception()),
                       std::nullopt, false);
        }
    }
    // Weaker than isCurrent() on purpose: canSearch() is not asked, so the loading flags also end
    // when the session was lost during the read. A newer request has raised the number and owns
    // the flags itself.
    if (self && !self->_disposed && self->_requestGeneration == request) {
        self->_searching = false;
        self->_loadingMore = false;
        self->_notify();
    }
}

template <class Kind>
QCoro::Task<std::optional<typename Kind::Target>> GlobalSearchLogic<Kind>::select(Result result) {
    QPointer<GlobalSearchLogic> self(this);
    if (!canSearch() || _viewingResult || _opening || _searching || _loadingMore || composing()) {
        co_return std::nullopt;
    }
    // Remembered without raising it, so a search or keyword change during the check makes this
    // selection return nothing.
    const int request = _requestGeneration;
    const QString keyword = _keyword;
    _opening = true;
    _notify();
    auto isCurrent = [self, request, keyword] {
        return self && self->canSearch() && self->_requestGeneration == request && self->_keyword == keyword;
    };
    std::optional<Target> target;
    try {
        QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
        co_await std::move(flushing);
        if (isCurrent()) {
            QCoro::Task<std::optional<Target>> checking = _kind.recheck(result, keyword, _sessionGeneration);
            std::optional<Target> found = co_await std::move(checking);
            if (isCurrent()) {
                if (found) {
                    target = std::move(found);
                } else {
                    // The chosen row no longer exists, so the list is reloaded in place. _opening
                    // stays set until that search ends, which blocks another selection meanwhile.
                    ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(Kind::resultGone)));
                    QCoro::Task<void> refreshing = search(false, true);
                    co_await std::move(refreshing);
                }
            }
        }
    } catch (...) {
        if (isCurrent()) {
            ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(Kind::openFailed)));
            LogUtil::e(QStringLiteral("打开搜索结果失败：") + ErrorZone::describe(std::current_exception()),
                       std::nullopt, false);
        }
        target.reset();
    }
    // Cleared even for an outdated request: the guard at the top admits one selection at a time,
    // so the flag can belong to no other.
    if (self) {
        self->_opening = false;
        self->_notify();
    }
    co_return target;
}
