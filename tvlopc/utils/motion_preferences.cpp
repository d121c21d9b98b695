/*
 * Keeps two process-wide flags and one shared signal that both setters emit, so a follower is told
 * that something changed but not which flag, and has to read the flags again.
 */
#include "utils/motion_preferences.h"

#include <QObject>

namespace {
bool g_reduceMotion = false;
bool g_accessibleNavigation = false;

class MotionNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

MotionNotifier& motionNotifier() {
    static MotionNotifier notifier;
    return notifier;
}
} // namespace

bool MotionPreferences::reduceMotion() {
    return g_reduceMotion;
}

bool MotionPreferences::accessibleNavigation() {
    return g_accessibleNavigation;
}

void MotionPreferences::setReduceMotion(bool on) {
    // Setting the same value again notifies nobody. Otherwise the flag is stored before the
    // signal, so followers called directly read the new value.
    if (g_reduceMotion == on) return;
    g_reduceMotion = on;
    Q_EMIT motionNotifier().changed();
}

void MotionPreferences::setAccessibleNavigation(bool on) {
    if (g_accessibleNavigation == on) return;
    g_accessibleNavigation = on;
    Q_EMIT motionNotifier().changed();
}

QMetaObject::Connection MotionPreferences::follow(QObject* context, std::function<void()> changed) {
    return QObject::connect(&motionNotifier(), &MotionNotifier::changed, context, std::move(changed));
}

#include "motion_preferences.moc"
