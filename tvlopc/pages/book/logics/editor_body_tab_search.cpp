// Find and replace in a pane: bringing a range of the body into view and keeping the open find
// box on the active pane's text and caret.
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "platform/router/service_locator.h"
#include "utils/log_util.h"

void EditorBodyTabLogic::scrollToTextRange(TextRange range, bool moveSelection, int selectionLength) {
    const int length = int(_contentController.text().size());
    if (range.start < 0 || range.end < range.start || range.end > length || !revealTextRange) {
        return;
    }
    if (!revealTextRange(range) || !moveSelection) {
        return;
    }
    const TextSelection selection = selectionLength > 0
                                        ? TextSelection{range.start, range.start + selectionLength}
                                        : TextSelection::collapsed(range.end);
    if (selection.extentOffset > length) {
        LogUtil::d(
            QStringLiteral("光标操作失败，无效范围 selection:TextSelection(baseOffset: %1, extentOffset: %2)")
                .arg(selection.baseOffset)
                .arg(selection.extentOffset));
        return;
    }
    _contentController.setSelection(selection);
    if (selectionLength > 0 && !_contentFocused && focusBody) {
        focusBody();
    }
}

void EditorBodyTabLogic::_updateSearchBox(bool detect, bool cursor) {
    if (_closed || !_isActivePane()) {
        return;
    }
    auto* box = ServiceLocator::instance().find<EditorSearchBoxLogic>();
    if (!box || !box->isShown()) {
        return;
    }
    if (detect) {
        box->detectSearchAnnotations(true);
    }
    if (cursor) {
        box->onCursorChangedUpdateIndex(_contentController.selection());
    }
}
