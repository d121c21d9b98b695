#pragma once
// The undo and redo stacks of one controller, at most maxHistorySize entries.
#include "mindmap_engine/src/history/operation.h"

#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

namespace mindmap {

struct HistoryEntry {
    std::shared_ptr<const Operation> operation;
    QStringList selectionBefore;
    QStringList selectionAfter;
};

class HistoryManager {
public:
    explicit HistoryManager(int maxHistorySize = 50) : maxHistorySize(maxHistorySize) {}

    // Forgets every redo entry; past the limit the oldest entry goes for good.
    void recordOperation(std::shared_ptr<const Operation> operation, const QStringList& selectionBefore,
                         const QStringList& selectionAfter);
    std::optional<HistoryEntry> undo();
    std::optional<HistoryEntry> redo();
    // Takes the newest entry off for good: a refused step is not offered for redo.
    std::optional<HistoryEntry> discardLast();
    bool canUndo() const { return !_undoStack.empty(); }
    bool canRedo() const { return !_redoStack.empty(); }

    const std::deque<HistoryEntry>& undoStack() const { return _undoStack; }
    const std::deque<HistoryEntry>& redoStack() const { return _redoStack; }

    const int maxHistorySize;

private:
    std::deque<HistoryEntry> _undoStack; // newest last
    std::deque<HistoryEntry> _redoStack;
};

} // namespace mindmap
