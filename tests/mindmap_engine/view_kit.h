#pragma once
// Helpers of the view tests: running the posted work, and with it the view's after-frame
// calls.
#include <QCoreApplication>
#include <QElapsedTimer>

namespace mindmap::test {

// Until the condition holds, within a generous ceiling.
template <typename Condition> bool settleUntil(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A few rounds of posted work: a frame and the work it posts in turn.
inline void settle() {
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

} // namespace mindmap::test
