/*
 * Holds the session facts in memory and reports their changes; each change is stored before the
 * signal, so that directly connected listeners read the new state.
 */
#include "data/account/account_session_state.h"

AccountSessionState& AccountSessionState::instance() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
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
    if (_userId == userId) {
        return;
    }
    _userId = userId;
    // Whoever holds data of the previous user (an open editor) must learn that it changed.
    Q_EMIT sessionChanged(_generation);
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
