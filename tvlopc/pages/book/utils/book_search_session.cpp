/*
 * Keeps the validity of one opening in a shared state that copies of the handle point to. Signing
 * out, switching user or a new session generation is noticed when isCurrent() compares with the
 * live account, while a rejected token or dispose() sets a lasting flag.
 */
#include "pages/book/utils/book_search_session.h"

#include "data/account/account.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/utils/book_global_search_access.h"

struct BookSearchSession::State {
    int sessionGeneration = 0;
    std::optional<qint64> userId;
    bool disposed = false;
    EventSubscription tokenListener;
};

BookSearchSession::BookSearchSession(int sessionGeneration, std::optional<qint64> userId)
    : _state(std::make_shared<State>()) {
    _state->sessionGeneration = sessionGeneration;
    // With no user given and none signed in (id 0), userId stays empty and the session is not
    // current from the start.
    if (userId) {
        _state->userId = userId;
    } else if (const qint64 current = Account::instance().userId(); current != 0) {
        _state->userId = current;
    }
    // The state owns the subscription, so a strong capture in its handler could keep the state
    // alive through itself.
    std::weak_ptr<State> weak = _state;
    _state->tokenListener = eventBus().on<TokenInvalidEvent>([weak](const TokenInvalidEvent&) {
        if (auto state = weak.lock()) {
            state->disposed = true;
        }
    });
}

bool BookSearchSession::isCurrent() const {
    return _state && !_state->disposed && _state->userId && *_state->userId == Account::instance().userId() &&
           BookGlobalSearchAccess::isCurrentSession(_state->sessionGeneration);
}

void BookSearchSession::dispose() const {
    if (_state) {
        _state->disposed = true;
        _state->tokenListener.cancel();
    }
}

bool BookSearchSession::isDisposed() const {
    return !_state || _state->disposed;
}

int BookSearchSession::sessionGeneration() const {
    return _state ? _state->sessionGeneration : 0;
}

std::optional<qint64> BookSearchSession::userId() const {
    return _state ? _state->userId : std::nullopt;
}
