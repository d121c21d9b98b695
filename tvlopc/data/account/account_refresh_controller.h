#pragma once
// Per-view reload scheduling and stale-reply checks for views that show account data.
// The controller owes a reload after the session changed or the view's data was invalidated
// and runs it once the session is settled for the view and the view is active. The guard
// tells, for each request, whether its reply may still be applied.
#include <QString>
#include <functional>
#include <map>
#include <memory>

class AccountRefreshController {
public:
    AccountRefreshController(std::function<void()> onInvalidate, std::function<void()> onRefresh, bool ready,
                             bool active, bool stale);

    void invalidate();
    void resume();
    void suspend();
    void setActive(bool active);
    void dispose() { _disposed = true; }

    bool ready() const { return _ready; }
    bool pending() const { return _stale; }
    bool active() const { return _active; }
    bool disposed() const { return _disposed; }

private:
    void flush();
    std::function<void()> _onInvalidate;
    std::function<void()> _onRefresh;
    bool _ready;
    bool _active;
    bool _stale;
    bool _disposed = false;
};

class AccountRequestGuard {
public:
    using Reader = std::function<int()>;
    using ReadyReader = std::function<bool()>;
    // Reads the account session by default.
    AccountRequestGuard();
    AccountRequestGuard(Reader generation, ReadyReader ready);

    // The check of one request: true while its reply may be applied.
    std::function<bool()> start(const QString& key = QString());
    void invalidate();
    void dispose();

private:
    struct State {
        std::map<QString, int> requestCounters;
        int guardGeneration = 0;
        bool disposed = false;
    };
    Reader _generation;
    ReadyReader _ready;
    std::shared_ptr<State> _state = std::make_shared<State>();
};
