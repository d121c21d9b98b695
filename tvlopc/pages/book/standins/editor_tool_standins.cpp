/*
 * Answers a request for the correction panel with a toast until the logic is closed, and closes
 * the sidebar's panel by toggling it.
 */
#include "pages/book/standins/editor_tool_standins.h"

#include "pages/book/logics/right_sidebar_logic.h"
#include "platform/router/service_locator.h"
#include "utils/hud_util.h"

void TextSmartCorrectionLogic::switchTextSmartCorrectionPanel() {
    if (!_closed) {
        HUDUtil::showToast(QString::fromUtf8(EditorToolText::correctionUnavailable));
    }
}

void TextSmartCorrectionLogic::closeTextSmartCorrectionPanel() {
    ++_closeCount;
    auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
    // The toggle runs only while this panel is current; otherwise it would request the panel
    // instead of closing it.
    if (sidebar && sidebar->currentPanel() == FeaturePanelType::smartCorrection) {
        sidebar->togglePanel(FeaturePanelType::smartCorrection);
    }
}
