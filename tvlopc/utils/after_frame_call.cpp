#include "utils/after_frame_call.h"

#include <QTimer>

void AfterFrameCall::request(QObject* context, std::function<void()> fn) {
    if (_pending) {
        return;
    }
    _pending = true;
    // The call object lives in the context: the timer goes with it.
    QTimer::singleShot(0, context, [this, fn = std::move(fn)] {
        _pending = false;
        fn();
    });
}
