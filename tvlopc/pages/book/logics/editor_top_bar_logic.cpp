#include "pages/book/logics/editor_top_bar_logic.h"

QCoro::Task<void> EditorTopBarLogic::releaseLock(QString) {
    // No lock is ever started, so there is nothing to leave.
    co_return;
}
