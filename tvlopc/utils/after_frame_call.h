#pragma once
// One call after the current frame, however often it is asked for meanwhile: measurements that
// read the layout of the current text wait for it, and at most one of each kind is pending.
#include <QObject>
#include <functional>

class AfterFrameCall {
public:
    // Runs fn once the event loop has finished the current frame, unless the context went first.
    // A request while one is pending joins it (fn of the first request runs).
    void request(QObject* context, std::function<void()> fn);
    bool isPending() const { return _pending; }

private:
    bool _pending = false;
};
