#include "utils/leaf_task_pool.h"

QThreadPool& leafTaskPool() {
    // Never destroyed: a task may still be running while static objects go at exit.
    static QThreadPool* pool = new QThreadPool();
    return *pool;
}
