#pragma once
// The canvas as an accessible object: one child per visible node, taken from the painter's
// entries, with a press action (select) and a long-press action (edit the topic).
#include "mindmap_engine/src/rendering/mind_map_painter.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <optional>

namespace mindmap {

class MindMapWidget;

class MindMapWidgetAccessible : public QAccessibleWidget {
public:
    static inline const QString longPressAction = QStringLiteral("longPress");

    explicit MindMapWidgetAccessible(MindMapWidget* widget);
    ~MindMapWidgetAccessible() override;

    // Installs the factory that gives every map canvas this interface; once per process.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    // The selected node the keys act on, while the canvas has the focus.
    QAccessibleInterface* focusChild() const override;
    // The place among the children of the node with this id, or -1 when it is not shown.
    int indexOfNode(const QString& nodeId) const;

private:
    // Rebuilt only when the painter says the entries changed.
    void refresh() const;
    void release() const;

    MindMapWidget* _canvas;
    mutable std::optional<MindMapPainter> _lastPainter;
    mutable QList<QAccessible::Id> _ids;
    mutable QStringList _keys; // the semantics key of each child
};

} // namespace mindmap
