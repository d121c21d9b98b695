/*
 * Builds and serves the interfaces through which a screen reader sees items that are only painted.
 * setNodes registers one leaf per painted node with QAccessible and keeps its id, or notes the
 * widget of a hosted node; child, indexOf, childAt and find then answer from these two parallel
 * lists. The widget's own interface forwards its child queries there. Leaves keep a copy of node
 * and transform, so a change in the scene shows only after the next setNodes.
 */
#include "widget/painted_accessibility.h"

#include <QWidget>

namespace {

// One box or label of the graph. It has no QObject of its own; its parent is the widget.
class CharacterGraphAccessibleNode : public PaintedAccessibleLeaf, public QAccessibleActionInterface {
public:
    CharacterGraphAccessibleNode(QWidget* widget, CharacterGraphSemanticsNode node,
                                 const QTransform& sceneToWidget)
        : PaintedAccessibleLeaf(widget), _node(std::move(node)), _sceneToWidget(sceneToWidget) {}

    bool isValid() const override { return !_view.isNull(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            return _node.label;
        }
        if (t == CharacterGraphAccessibility::keyText) {
            return _node.key;
        }
        return QString();
    }
    QRect rect() const override {
        if (!_view) {
            return QRect();
        }
        // Rounded outwards so that the whole item is covered: a mapped rectangle at 10.2, 5.5 of
        // 20 by 10 becomes 10, 5 of 21 by 11.
        const QRect local = _sceneToWidget.mapRect(_node.rect).toAlignedRect();
        return QRect(_view->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override {
        return _node.button ? QAccessible::Button : QAccessible::StaticText;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.disabled = !_node.enabled;
        s.selectable = _node.enabled;
        s.selected = _node.selected;
        s.focusable = _node.enabled;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The caller gets a void pointer and takes it for the action interface, so it must point
        // at that one of the two bases, which the cast selects.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        return _node.onTap ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && _node.onTap) {
            _node.onTap();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    CharacterGraphSemanticsNode _node;
    QTransform _sceneToWidget;
};

} // namespace

QWindow* PaintedAccessibleLeaf::window() const { return _view ? _view->window()->windowHandle() : nullptr; }

QAccessibleInterface* PaintedAccessibleLeaf::parent() const {
    return _view ? QAccessible::queryAccessibleInterface(_view) : nullptr;
}

CharacterGraphAccessibility::CharacterGraphAccessibility(QWidget* widget) : _widget(widget) {}

CharacterGraphAccessibility::~CharacterGraphAccessibility() {
    release();
}

void CharacterGraphAccessibility::release() {
    for (QAccessible::Id id : std::as_const(_ids)) {
        // An id of 0 stands for a hosted widget, whose interface was not registered here and is
        // not deleted here.
        if (id) QAccessible::deleteAccessibleInterface(id);
    }
    _ids.clear();
    _hosted.clear();
}

void CharacterGraphAccessibility::setNodes(const QList<CharacterGraphSemanticsNode>& nodes,
                                           const QTransform& sceneToWidget) {
    release();
    for (const CharacterGraphSemanticsNode& node : nodes) {
        // Both lists grow by one entry per node, painted or hosted, so an index means the same
        // node in each and follows the order given.
        _hosted.append(node.hosted);
        _ids.append(node.hosted ? QAccessible::Id(0)
                                : QAccessible::registerAccessibleInterface(
                                      new CharacterGraphAccessibleNode(_widget, node, sceneToWidget)));
    }
}

QAccessibleInterface* CharacterGraphAccessibility::child(int index) const {
    if (index < 0 || index >= _ids.size()) return nullptr;
    if (_ids[index] == 0) {
        QWidget* hosted = _hosted[index];
        // A hosted widget destroyed since setNodes leaves a null pointer, so an index below
        // count() can still give null.
        return hosted ? QAccessible::queryAccessibleInterface(hosted) : nullptr;
    }
    return QAccessible::accessibleInterface(_ids[index]);
}

int CharacterGraphAccessibility::indexOf(const QAccessibleInterface* child) const {
    if (!child) return -1;
    for (int i = 0; i < _ids.size(); ++i) {
        // Hosted widgets are matched by object. The null check matters: painted leaves have a null
        // object() and would otherwise equal an entry whose widget is gone.
        if (_ids[i] == 0 ? (_hosted[i] && child->object() == _hosted[i].data())
                         : QAccessible::accessibleInterface(_ids[i]) == child) {
            return i;
        }
    }
    return -1;
}

QAccessibleInterface* CharacterGraphAccessibility::childAt(const QPoint& global) const {
    for (int i = int(_ids.size()) - 1; i >= 0; --i) {
        // A hidden or destroyed hosted widget is passed over, so that an item below it can be
        // found.
        if (_ids[i] == 0 && (!_hosted[i] || !_hosted[i]->isVisible())) continue;
        QAccessibleInterface* node = child(i);
        if (node && node->rect().contains(global)) {
            return node;
        }
    }
    return nullptr;
}

QAccessibleInterface* CharacterGraphAccessibility::find(const QString& key) const {
    for (int i = 0; i < _ids.size(); ++i) {
        QAccessibleInterface* node = child(i);
        if (node && node->text(keyText) == key) {
            return node;
        }
    }
    return nullptr;
}

// The nodes are borrowed and must outlive this interface. Since the child queries are overridden,
// a real child widget is listed only when it is among the nodes as a hosted one.
CharacterGraphAccessibleWidget::CharacterGraphAccessibleWidget(QWidget* widget,
                                                               const CharacterGraphAccessibility* nodes,
                                                               QAccessible::Role role)
    : QAccessibleWidget(widget, role), _nodes(nodes) {}

int CharacterGraphAccessibleWidget::childCount() const {
    return _nodes ? _nodes->count() : 0;
}

QAccessibleInterface* CharacterGraphAccessibleWidget::child(int index) const {
    return _nodes ? _nodes->child(index) : nullptr;
}

int CharacterGraphAccessibleWidget::indexOfChild(const QAccessibleInterface* child) const {
    return _nodes ? _nodes->indexOf(child) : -1;
}

QAccessibleInterface* CharacterGraphAccessibleWidget::childAt(int x, int y) const {
    return _nodes ? _nodes->childAt(QPoint(x, y)) : nullptr;
}
