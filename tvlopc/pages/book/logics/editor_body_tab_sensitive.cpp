// Sensitive-word detection of a pane: the fields' changes reach the pane's detection.
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_sensitive_logic.h"
#include "utils/error_zone.h"

// Hands a pane's title and body to the sensitive-word logic that the manager keeps for the pane's
// id. A full pass detects in both fields unless the pane is closed. A change in one field detects
// again only if its text changed, while the index follows the caret either way.
void EditorBodyTabLogic::detectAllSensitive() {
    EditorSensitiveLogic* sensitive = _manager ? _manager->getSensitiveLogic(_paneId) : nullptr;
    if (_closed || !sensitive) {
        return;
    }
    ErrorZone::spawn(sensitive->detectSensitive(&_titleController));
    ErrorZone::spawn(sensitive->detectSensitive(&_contentController));
}

void EditorBodyTabLogic::_followSensitive(RichTextEditingController& controller, bool textChanged) {
    EditorSensitiveLogic* sensitive = _manager ? _manager->getSensitiveLogic(_paneId) : nullptr;
    if (!sensitive) {
        return;
    }
    if (textChanged) {
        ErrorZone::spawn(sensitive->detectSensitive(&controller));
    }
    sensitive->onCursorChangedUpdateIndex(&controller);
}
