#include "utils/motion_preferences.h"

namespace {
bool g_reduceMotion = false;
bool g_accessibleNavigation = false;
} // namespace

bool MotionPreferences::reduceMotion() {
    return g_reduceMotion;
}

bool MotionPreferences::accessibleNavigation() {
    return g_accessibleNavigation;
}

void MotionPreferences::setReduceMotion(bool on) {
    g_reduceMotion = on;
}

void MotionPreferences::setAccessibleNavigation(bool on) {
    g_accessibleNavigation = on;
}
