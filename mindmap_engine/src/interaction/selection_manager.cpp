/*
 * Each operation edits the list first and then calls selectionChanged, so the callback and the
 * signal's listeners both see the new selection. Calls that would change nothing return without
 * notifying.
 */
#include "mindmap_engine/src/interaction/selection_manager.h"

namespace mindmap {

void SelectionManager::selectionChanged() {
    if (_onSelectionChanged)
        _onSelectionChanged(std::make_shared<const SelectNodesEvent>());
    Q_EMIT changed();
}

void SelectionManager::selectNode(const QString& id) {
    if (_selected.size() == 1 && _selected.front() == id)
        return;
    _selected = QStringList{id};
    selectionChanged();
}

void SelectionManager::selectNodes(const QStringList& ids) {
    // Order counts: the same ids in another order are a change, since the first id may differ.
    if (_selected == ids)
        return;
    _selected = ids;
    selectionChanged();
}

void SelectionManager::toggleSelection(const QString& id) {
    // A newly added id goes last, so the first one stays in place.
    if (!_selected.removeOne(id))
        _selected.append(id);
    selectionChanged();
}

void SelectionManager::removeFromSelection(const QString& id) {
    if (_selected.removeAll(id) > 0)
        selectionChanged();
}

void SelectionManager::clearSelection() {
    if (_selected.isEmpty())
        return;
    _selected.clear();
    selectionChanged();
}

void SelectionManager::dispose() {
    _selected.clear();
    _onSelectionChanged = nullptr;
    disconnect(this, &SelectionManager::changed, nullptr, nullptr);
}

} // namespace mindmap
