#include "data/account/account_session_state.h"

AccountSessionState& AccountSessionState::instance() {
    static AccountSessionState* state = new AccountSessionState();
    return *state;
}

void AccountSessionState::beginSession(qint64 userId, const QString& token) {
    _userId = userId;
    _token = token;
    ++_generation;
    Q_EMIT sessionChanged(_generation);
}

void AccountSessionState::clear() {
    _userId = 0;
    _token.clear();
    ++_generation;
    Q_EMIT sessionChanged(_generation);
}
