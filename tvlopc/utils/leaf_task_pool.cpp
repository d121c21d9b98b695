#include "utils/leaf_task_pool.h"

#include <QCoreApplication>

QThreadPool& leafTaskPool() {
    // Left to the end of the application object, as Qt's global pool is: its tasks finish before
    // the statics they may touch are destroyed at exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        qAddPostRoutine([] { leafTaskPool().waitForDone(); });
        return p;
    }();
    return *pool;
}
