/*
 * Keeps the undo and redo stacks as bookkeeping only: no operation runs here. undo and redo move
 * the newest entry to the other stack and return a copy, which the caller has to apply; an empty
 * stack gives nullopt.
 */
#include "mindmap_engine/src/history/history_manager.h"

namespace mindmap {

void HistoryManager::recordOperation(std::shared_ptr<const Operation> operation,
                                     const QStringList& selectionBefore, const QStringList& selectionAfter) {
    _undoStack.push_back({std::move(operation), selectionBefore, selectionAfter});
    _redoStack.clear();
    // Trimmed after the push, so with a limit of 0 or less the new entry goes at once and nothing
    // can be undone.
    while (_undoStack.size() > static_cast<std::size_t>(std::max(maxHistorySize, 0))) {
        _undoStack.pop_front();
    }
}

std::optional<HistoryEntry> HistoryManager::undo() {
    if (_undoStack.empty()) {
        return std::nullopt;
    }
    HistoryEntry entry = std::move(_undoStack.back());
    _undoStack.pop_back();
    _redoStack.push_back(entry);
    return entry;
}

std::optional<HistoryEntry> HistoryManager::discardLast() {
    if (_undoStack.empty()) {
        return std::nullopt;
    }
    HistoryEntry entry = std::move(_undoStack.back());
    _undoStack.pop_back();
    return entry;
}

std::optional<HistoryEntry> HistoryManager::redo() {
    if (_redoStack.empty()) {
        return std::nullopt;
    }
    HistoryEntry entry = std::move(_redoStack.back());
    _redoStack.pop_back();
    _undoStack.push_back(entry);
    return entry;
}

} // namespace mindmap
