#pragma once
// Lets a view run one request at a time and recognise the answer of the request it started
// last: a token is current while the guard is busy and no start or cancel came after it.
#include <QtGlobal>
#include <optional>

class YouthRequestGuard {
public:
    // None while busy; otherwise busy, and the new generation as the token.
    std::optional<qint64> tryBegin();
    // False unless busy with this very token; otherwise idle again.
    bool complete(qint64 token);
    // Every outstanding token stops being current; a new start is possible at once.
    void cancel();
    bool isCurrent(qint64 token) const { return _busy && _generation == token; }
    bool isBusy() const { return _busy; }
    qint64 generation() const { return _generation; }

private:
    qint64 _generation = 0;
    bool _busy = false;
};
