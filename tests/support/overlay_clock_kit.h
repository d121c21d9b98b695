#pragma once
// Waiting for views driven by a manual clock: the clock moves only while no reply is out, so a
// slow peer is never mistaken for a time-out; and the topmost overlay that is not closing.
#include "data/http/network_client_factory.h"
#include "platform/overlay/overlay_manager.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace tvlo::test {

// Runs events and steps the clock (only while no reply is out) until the condition holds.
inline bool waitStepping(ManualClock& clock, const std::function<bool()>& done, qint64 stepMs = 20) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30'000) {
        QCoreApplication::processEvents();
        if (done()) {
            return true;
        }
        if (NetworkClient::repliesInFlight() == 0) {
            clock.advance(stepMs);
        }
        QThread::msleep(1);
    }
    return done();
}

// Lets animations and queued deliveries finish.
inline void settleStepping(ManualClock& clock) {
    for (int i = 0; i < 20; ++i) {
        clock.advance(20);
        QCoreApplication::processEvents();
    }
}

inline QWidget* topOverlayContent() {
    const auto d = OverlayManager::instance().dialogs();
    for (auto it = d.crbegin(); it != d.crend(); ++it) {
        if ((*it)->state() != OverlayEntry::State::closing) {
            return (*it)->content();
        }
    }
    return nullptr;
}

} // namespace tvlo::test
