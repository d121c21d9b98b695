/*
 * Reports each typed insertion as session activity and passes the count of short ones to the top
 * bar's statistics.
 */
#include "pages/book/standins/editor_bottom_bar_logic.h"

#include "pages/book/logics/editor_top_bar_logic.h"
#include "platform/router/service_locator.h"
#include "utils/string_util.h"

void EditorBottomBarLogic::recordInput(const QString& inserted) {
    if (onDocumentInput) {
        onDocumentInput();
    }
    recordSessionActivity();
    // size() is in UTF-16 units: 40 still counts, 41 does not. The activity is recorded above, so
    // it is kept either way.
    if (inserted.size() > maxCountedInsertion) {
        return;
    }
    const int count = int(StringUtil::getTextContentCount(inserted));
    if (auto* topBar = ServiceLocator::instance().find<EditorTopBarLogic>()) {
        topBar->handleStatisticChange(count);
    }
}
