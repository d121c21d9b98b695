#pragma once
// Whether the writer asked for reduced motion or uses accessible (keyboard-only) navigation:
// views that animate jump instead. Held in memory; the preference views set them.
#include <QMetaObject>
#include <functional>

class QObject;

class MotionPreferences {
public:
    static bool reduceMotion();
    static bool accessibleNavigation();
    static void setReduceMotion(bool on);
    static void setAccessibleNavigation(bool on);
    // Either flag: animations give way to jumps.
    static bool animationsDisabled() { return reduceMotion() || accessibleNavigation(); }
    // Calls changed after every change of either flag, while context lives.
    static QMetaObject::Connection follow(QObject* context, std::function<void()> changed);
};
