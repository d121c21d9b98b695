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

void AccountSessionState::beginToken(const QString& token) {
    beginSession(0, token);
}

void AccountSessionState::setUserId(qint64 userId) {
    _userId = userId;
}

void AccountSessionState::restore(qint64 userId, const QString& token) {
    _userId = userId;
    _token = token;
}

void AccountSessionState::clear() {
    _userId = 0;
    _token.clear();
    ++_generation;
    Q_EMIT sessionChanged(_generation);
}
