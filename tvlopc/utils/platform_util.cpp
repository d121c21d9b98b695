/*
 * Picks the platform code at compile time from Qt's OS macros.
 */
#include "utils/platform_util.h"

#include <QtGlobal>

void PlatformUtil::init() {}

int PlatformUtil::getPlatform() {
#if defined(Q_OS_MACOS) || defined(Q_OS_LINUX)
    return desktopPlatform;
#else
    return otherPlatform;
#endif
}
