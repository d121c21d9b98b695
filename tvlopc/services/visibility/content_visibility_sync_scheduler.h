#pragma once
// Funnels the visibility sync runs: one run per account session at a time. Concurrent
// requests of one session share the run in flight; a pushing request that arrives during a
// pull-only run waits for it and then runs once with push. No timer, no delay.
#include "data/local/sqlite/async_primitives.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class ContentVisibilitySyncScheduler {
public:
    // The key of the current session, none when nothing may run (signed out, not ready).
    using KeyFunction = std::function<std::optional<int>()>;
    using Runner = std::function<QCoro::Task<bool>(bool push)>;

    ContentVisibilitySyncScheduler(KeyFunction key, Runner runner);

    QCoro::Task<bool> run(bool push);
    // The queued push behind a pull-only run of the same key.
    QCoro::Task<bool> _pushAfter(int key, tvlo::db::AsyncCompletion<bool> inFlight);

    bool isRunning() const { return _inFlight.has_value(); }

private:
    struct InFlight {
        int key = 0;
        bool push = false;
        quint64 serial = 0;
        tvlo::db::AsyncCompletion<bool> result;
    };
    QCoro::Task<void> _start(InFlight flight);

    KeyFunction _key;
    Runner _runner;
    std::optional<InFlight> _inFlight;
    quint64 _serial = 0;
};
