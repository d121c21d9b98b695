#pragma once
// The token of one opening of a cross-book hit: current while it is not disposed, the same
// user is signed in and its account session generation is still the current one. A rejected
// token ends it for good. Copies share one state, so it can travel as a route argument.
#include <QMetaType>
#include <memory>
#include <optional>

class BookSearchSession {
public:
    BookSearchSession() = default; // an empty handle is never current
    explicit BookSearchSession(int sessionGeneration, std::optional<qint64> userId = std::nullopt);

    bool isCurrent() const;
    // Ends the session and its TokenInvalidEvent subscription (every copy).
    void dispose() const;
    bool isDisposed() const;
    int sessionGeneration() const;
    std::optional<qint64> userId() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

Q_DECLARE_METATYPE(BookSearchSession)
