#pragma once
// The message of the toast on screen, the empty text when none is shown.
#include "platform/overlay/overlay_manager.h"
#include "widget/app_hud.h"

#include <QString>

namespace tvlo::test {

inline QString shownToastText() {
    OverlayEntry* e = OverlayManager::instance().toastEntry();
    auto* toast = e ? dynamic_cast<AppHudToast*>(e->content()) : nullptr;
    return toast ? toast->message() : QString();
}

} // namespace tvlo::test
