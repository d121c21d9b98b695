#pragma once
// The few facts of the account session that the database gate and the request road read:
// signed in or not, the user id, the bearer token and the session generation, which rises on
// every sign-in, sign-out and token change. The account session (Account) drives it; tests
// may drive it directly.
#include <QObject>
#include <QString>

class AccountSessionState : public QObject {
    Q_OBJECT
public:
    static AccountSessionState& instance();

    bool isLogin() const { return _userId != 0 && !_token.isEmpty(); }
    // 0 when signed out.
    qint64 userId() const { return isLogin() ? _userId : 0; }
    QString token() const { return _token; }
    int generation() const { return _generation; }

    // A new session (sign-in or token change): generation + 1, then sessionChanged.
    void beginSession(qint64 userId, const QString& token);
    // A new token whose user is not known yet: generation + 1, then sessionChanged; signed
    // out until setUserId.
    void beginToken(const QString& token);
    // The user of the current token has been fetched: the generation stays; sessionChanged
    // tells when the user id changed.
    void setUserId(qint64 userId);
    // The session restored at start-up: no generation change, no signal.
    void restore(qint64 userId, const QString& token);
    // Signed out: generation + 1, then sessionChanged.
    void clear();

Q_SIGNALS:
    // Emitted synchronously after the state changed; the new generation is already current.
    void sessionChanged(int generation);

private:
    AccountSessionState() = default;
    qint64 _userId = 0;
    QString _token;
    int _generation = 0;
};
