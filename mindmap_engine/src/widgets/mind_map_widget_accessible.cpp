#include "mindmap_engine/src/widgets/mind_map_widget_accessible.h"

#include "mindmap_engine/src/widgets/mind_map_widget.h"

#include <QPointer>

namespace mindmap {

namespace {

// One painted node; no QObject of its own, its parent is the canvas.
class MindMapAccessibleNode : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    MindMapAccessibleNode(MindMapWidget* canvas, SemanticsEntry entry) : _canvas(canvas), _entry(std::move(entry)) {}

    bool isValid() const override { return !_canvas.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return _canvas ? _canvas->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return _canvas ? QAccessible::queryAccessibleInterface(_canvas) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? _entry.label : QString(); }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!_canvas)
            return {};
        const QRect local = _entry.rect.toAlignedRect();
        return {_canvas->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return _entry.button ? QAccessible::Button : QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        s.selected = _entry.selected;
        s.disabled = !_entry.enabled;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (_entry.onTap)
            names << pressAction();
        if (_entry.onLongPress)
            names << MindMapWidgetAccessible::longPressAction;
        return names;
    }
    QString localizedActionName(const QString& name) const override {
        return name == MindMapWidgetAccessible::longPressAction ? QStringLiteral("长按")
                                                               : QAccessibleActionInterface::localizedActionName(name);
    }
    void doAction(const QString& name) override {
        if (!_canvas)
            return;
        if (name == pressAction() && _entry.onTap)
            _entry.onTap();
        else if (name == MindMapWidgetAccessible::longPressAction && _entry.onLongPress)
            _entry.onLongPress();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<MindMapWidget> _canvas;
    SemanticsEntry _entry;
};

QAccessibleInterface* mmAccessibleFactory(const QString&, QObject* object) {
    if (auto* canvas = qobject_cast<MindMapWidget*>(object))
        return new MindMapWidgetAccessible(canvas);
    return nullptr;
}

} // namespace

MindMapWidgetAccessible::MindMapWidgetAccessible(MindMapWidget* widget)
    : QAccessibleWidget(widget, QAccessible::Canvas), _canvas(widget) {}

MindMapWidgetAccessible::~MindMapWidgetAccessible() {
    release();
}

void MindMapWidgetAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(&mmAccessibleFactory);
        return true;
    }();
    (void)installed;
}

void MindMapWidgetAccessible::release() const {
    for (QAccessible::Id id : std::as_const(_ids))
        QAccessible::deleteAccessibleInterface(id);
    _ids.clear();
}

void MindMapWidgetAccessible::refresh() const {
    if (!_canvas || !_canvas->controller() || !_canvas->initialViewReady()) {
        release();
        _lastPainter.reset();
        return;
    }
    MindMapPainter painter = _canvas->currentPainter();
    if (_lastPainter && !painter.shouldRebuildSemantics(*_lastPainter))
        return;
    release();
    for (SemanticsEntry& entry : painter.semanticsBuilder(QSizeF(_canvas->size())))
        _ids.append(QAccessible::registerAccessibleInterface(new MindMapAccessibleNode(_canvas, std::move(entry))));
    _lastPainter.emplace(std::move(painter));
}

int MindMapWidgetAccessible::childCount() const {
    refresh();
    return static_cast<int>(_ids.size());
}

QAccessibleInterface* MindMapWidgetAccessible::child(int index) const {
    return index >= 0 && index < _ids.size() ? QAccessible::accessibleInterface(_ids[index]) : nullptr;
}

int MindMapWidgetAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (int i = 0; i < _ids.size(); ++i)
        if (QAccessible::accessibleInterface(_ids[i]) == child)
            return i;
    return -1;
}

QAccessibleInterface* MindMapWidgetAccessible::childAt(int x, int y) const {
    refresh();
    for (int i = static_cast<int>(_ids.size()) - 1; i >= 0; --i)
        if (QAccessibleInterface* node = child(i); node && node->rect().contains(x, y))
            return node;
    return nullptr;
}

} // namespace mindmap
