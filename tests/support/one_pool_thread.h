#pragma once
// Qt's global thread pool limited to one thread while this lives, as on a machine with one
// CPU: a pool task that waits for other work of the same pool then never ends, so a test of a
// road that uses the pool shows such a wait instead of passing on a machine with many cores.
#include <QThreadPool>

namespace tvlo::test {
class OnePoolThread {
public:
    OnePoolThread() : _was(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    ~OnePoolThread() { QThreadPool::globalInstance()->setMaxThreadCount(_was); }
    OnePoolThread(const OnePoolThread&) = delete;
    OnePoolThread& operator=(const OnePoolThread&) = delete;

private:
    int _was;
};
} // namespace tvlo::test
