#pragma once
// The ordered ids of the selected nodes; the first is the one keyboard commands act on. Each
// change hands a new SelectNodesEvent to the callback, then fires changed().
#include "mindmap_engine/src/widgets/mind_map_events.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace mindmap {

class SelectionManager : public QObject {
    Q_OBJECT

public:
    using SelectionCallback = std::function<void(std::shared_ptr<const MindMapEvent>)>;

    explicit SelectionManager(SelectionCallback onSelectionChanged, QObject* parent = nullptr)
        : QObject(parent), _onSelectionChanged(std::move(onSelectionChanged)) {}

    QStringList selectedNodeIds() const { return _selected; }

    void selectNode(const QString& id);
    void selectNodes(const QStringList& ids);
    void toggleSelection(const QString& id);
    void removeFromSelection(const QString& id);
    void clearSelection();
    // Empties the selection without an event and releases the listeners.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void selectionChanged();

    QStringList _selected;
    SelectionCallback _onSelectionChanged;
};

} // namespace mindmap
