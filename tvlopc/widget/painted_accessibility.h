#pragma once
// Accessibility for a painted view (the relation graph, the article body's pictures and
// cards): one QAccessibleInterface per painted item, children of the widget's own interface,
// so that each can be reached and pressed without a pointer.
//
// The view owns a CharacterGraphAccessibility, hands it the painter's semantics nodes and the
// scene-to-widget transform after each rebuild (setNodes), and makes its widget's interface
// a CharacterGraphAccessibleWidget (through QAccessible::installFactory).
#include <QAccessibleWidget>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <functional>

#include <QWidget>

// A leaf of a painted view's tree: no QObject and no children; its parent is the view.
class PaintedAccessibleLeaf : public QAccessibleInterface {
public:
    explicit PaintedAccessibleLeaf(QWidget* view) : _view(view) {}
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    QPointer<QWidget> _view;
};

// One accessibility node of a painted view, in scene coordinates.
struct CharacterGraphSemanticsNode {
    QRectF rect;
    // "character:<id>" or "relation:<id>:<edge index>" (0 = A to B, 1 = B to A).
    QString key;
    // "角色：甲", or "甲 对 乙 的称谓：师父".
    QString label;
    bool button = true;
    bool enabled = false;
    bool selected = false;
    Qt::LayoutDirection textDirection = Qt::LeftToRight;
    // Only while the view is interactive.
    std::function<void()> onTap;
    // A widget of its own placed in the view (an article's table or player): listed in its
    // place among the painted items, as its own interface; the fields above are unused.
    QPointer<QWidget> hosted;
};

class CharacterGraphAccessibility {
public:
    explicit CharacterGraphAccessibility(QWidget* widget);
    ~CharacterGraphAccessibility();
    CharacterGraphAccessibility(const CharacterGraphAccessibility&) = delete;
    CharacterGraphAccessibility& operator=(const CharacterGraphAccessibility&) = delete;

    // Replaces the nodes; earlier interfaces are released.
    void setNodes(const QList<CharacterGraphSemanticsNode>& nodes, const QTransform& sceneToWidget);

    QWidget* widget() const { return _widget; }
    int count() const { return int(_ids.size()); }
    QAccessibleInterface* child(int index) const;
    int indexOf(const QAccessibleInterface* child) const;
    // The node under a point in screen coordinates, the last one painted first.
    QAccessibleInterface* childAt(const QPoint& global) const;
    // The interface of the node with this key ("character:<id>", "relation:<id>:<edge>").
    QAccessibleInterface* find(const QString& key) const;

    // The QAccessible::UserText of a node's interface: its key.
    static constexpr QAccessible::Text keyText = QAccessible::UserText;

private:
    void release();

    QPointer<QWidget> _widget;
    // One entry a node: a registered interface, or 0 where the node is a hosted widget.
    QList<QAccessible::Id> _ids;
    QList<QPointer<QWidget>> _hosted;
};

// The graph widget's interface: a plain widget whose children are the graph's nodes.
class CharacterGraphAccessibleWidget : public QAccessibleWidget {
public:
    CharacterGraphAccessibleWidget(QWidget* widget, const CharacterGraphAccessibility* nodes,
                                   QAccessible::Role role = QAccessible::Graphic);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    const CharacterGraphAccessibility* _nodes;
};
