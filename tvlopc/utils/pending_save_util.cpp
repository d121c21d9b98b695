/*
 * Keeps one process-wide list of keyed save callbacks and runs them one after another in a
 * coroutine. The first flushAll caller does the work; callers arriving meanwhile wait for the
 * registry's done signal and end with the same outcome. Nothing is locked, so all calls belong on
 * one thread.
 */
#include "utils/pending_save_util.h"

#include <QObject>
#include <qcoro/qcorosignal.h>
#include <utility>
#include <vector>

namespace {
// Callbacks in registration order; replacing an owner's callback keeps its place.
struct Registry : QObject {
    Q_OBJECT
public:
    std::vector<std::pair<QString, PendingSaveUtil::Callback>> callbacks;
    bool running = false;
    // The outcome of the flush that just ended; joiners resume inside done() and read it.
    std::exception_ptr lastOutcome;
Q_SIGNALS:
    void done();
};
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}
}  // namespace

void PendingSaveUtil::registerCallback(const QString& key, Callback callback) {
    for (auto& entry : registry().callbacks) {
        if (entry.first == key) {
            entry.second = std::move(callback);
            return;
        }
    }
    registry().callbacks.emplace_back(key, std::move(callback));
}

void PendingSaveUtil::unregisterCallback(const QString& key) {
    auto& list = registry().callbacks;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == key) {
            list.erase(it);
            return;
        }
    }
}

int PendingSaveUtil::count() {
    return static_cast<int>(registry().callbacks.size());
}

QCoro::Task<void> PendingSaveUtil::flushAll() {
    Registry& r = registry();
    if (r.running) {
        co_await qCoro(&r, &Registry::done);
        std::exception_ptr outcome = r.lastOutcome;
        if (outcome) {
            std::rethrow_exception(outcome);
        }
        co_return;
    }
    r.running = true;
    // The run works on a copy, because a callback may register or unregister while one is
    // suspended, which would invalidate iterators into the live list. Such changes count from the
    // next flush.
    std::vector<Callback> callbacks;
    callbacks.reserve(r.callbacks.size());
    for (const auto& entry : r.callbacks) {
        callbacks.push_back(entry.second);
    }
    std::exception_ptr error;
    for (const auto& cb : callbacks) {
        try {
            co_await cb();
        } catch (...) {
            if (!error) {
                error = std::current_exception();
            }
        }
    }
    // Cleared before done is emitted, so a joiner that resumes inside the emit and flushes again
    // starts a new run instead of waiting.
    r.running = false;
    r.lastOutcome = error;
    Q_EMIT r.done();
    if (error) {
        std::rethrow_exception(error);
    }
}

#include "pending_save_util.moc"
