#include "pages/book/standins/editor_tool_standins.h"

#include "utils/hud_util.h"

void EditorSearchBoxLogic::switchSearchBarDisplay() {
    if (!_closed) {
        HUDUtil::showToast(QString::fromUtf8(EditorToolText::findReplaceUnavailable));
    }
}

void BookFullSearchLogic::switchFullSearchPanel() {
    if (!_closed) {
        HUDUtil::showToast(QString::fromUtf8(EditorToolText::fullSearchUnavailable));
    }
}

void TextSmartCorrectionLogic::switchTextSmartCorrectionPanel() {
    if (!_closed) {
        HUDUtil::showToast(QString::fromUtf8(EditorToolText::correctionUnavailable));
    }
}
