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

private:
    // Rebuilt only when the painter says the entries changed.
    void refresh() const;
    void release() const;

    MindMapWidget* _canvas;
    mutable std::optional<MindMapPainter> _lastPainter;
    mutable QList<QAccessible::Id> _ids;
};

} // namespace mindmap
