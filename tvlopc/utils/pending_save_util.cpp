#include "utils/pending_save_util.h"

#include <QObject>
#include <map>
#include <qcoro/qcorosignal.h>

namespace {
struct Registry : QObject {
    Q_OBJECT
public:
    std::map<QString, PendingSaveUtil::Callback> callbacks;
    bool running = false;
    std::exception_ptr lastError;
Q_SIGNALS:
    void done();
};
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}
}  // namespace

void PendingSaveUtil::registerCallback(const QString& key, Callback callback) {
    registry().callbacks[key] = std::move(callback);
}

void PendingSaveUtil::unregisterCallback(const QString& key) {
    registry().callbacks.erase(key);
}

int PendingSaveUtil::count() {
    return static_cast<int>(registry().callbacks.size());
}

QCoro::Task<void> PendingSaveUtil::flushAll() {
    Registry& r = registry();
    if (r.running) {
        co_await qCoro(&r, &Registry::done);
        if (r.lastError) {
            std::rethrow_exception(r.lastError);
        }
        co_return;
    }
    r.running = true;
    r.lastError = nullptr;
    std::vector<Callback> callbacks;
    for (const auto& [key, cb] : r.callbacks) {
        callbacks.push_back(cb);
    }
    for (const auto& cb : callbacks) {
        try {
            co_await cb();
        } catch (...) {
            if (!r.lastError) {
                r.lastError = std::current_exception();
            }
        }
    }
    r.running = false;
    std::exception_ptr error = r.lastError;
    Q_EMIT r.done();
    if (error) {
        std::rethrow_exception(error);
    }
}

#include "pending_save_util.moc"
