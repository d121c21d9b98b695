#pragma once
// Pending edits of open editors: each editor registers a callback (one per key, run in the
// order of first registration) that writes what it has not
// saved yet; flushAll runs all of them so that nothing typed is lost before a sign-out, an
// exit or a visibility change.
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class PendingSaveUtil {
public:
    using Callback = std::function<QCoro::Task<void>()>;
    static void registerCallback(const QString& key, Callback callback);
    static void unregisterCallback(const QString& key);
    // Runs every registered callback; concurrent callers share one run. The first failure
    // is rethrown after all callbacks ran.
    static QCoro::Task<void> flushAll();
    static int count();
};
