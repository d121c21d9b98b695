/*
 * Presents the map canvas and its inline topic field to screen readers through Qt's accessibility
 * classes. Qt asks the factory for an object's interface; the canvas then answers child queries
 * from a list of registered node interfaces, one per entry the painter gives, with the open topic
 * field placed after them. Before a rebuild, the current painter is compared with the one the list
 * was made from, so an unchanged map keeps its node objects. The lists of ids and keys run in
 * parallel, and an index found in one serves the other. Text offsets count committed text only.
 */
#include "mindmap_engine/src/widgets/mind_map_widget_accessible.h"

#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "mindmap_engine/src/widgets/mind_map_widget_editors.h"

#include <QPointer>

namespace mindmap {

// The inline topic field as a reader meets it: an editable text of the canvas with the topic
// (the input method's composition left out), its caret and selection.
class MindMapTopicEditorAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MindMapTopicEditorAccessible(MindMapTopicEditor* field)
        : QAccessibleWidget(field, QAccessible::EditableText), _field(field) {}

    QAccessibleInterface* parent() const override {
        // The canvas; the overlay between them is no object of the tree.
        QWidget* canvas = _field->parentWidget() ? _field->parentWidget()->parentWidget() : nullptr;
        // Without a grandparent widget the field is not on a canvas, and Qt's own parent lookup
        // answers.
        return canvas ? QAccessible::queryAccessibleInterface(canvas) : QAccessibleWidget::parent();
    }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return _field->accessibleName().isEmpty() ? QStringLiteral("节点主题") : _field->accessibleName();
        case QAccessible::Value:
            return committed();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.focusable = true;
        s.multiLine = _field->look().multiLine;
        s.selectableText = true;
        return s;
    }
    // The explicit cast matters: with two base classes the text interface lies at another address
    // than the object, and a void pointer can't be adjusted by the caller afterwards.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // QAccessibleTextInterface, in offsets of the committed text.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        // Both outputs are set to 0 first, so an unknown index or a collapsed selection still
        // gives the caller defined values.
        const TopicEditModel& m = _field->model();
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && !m.collapsed()) {
            *startOffset = editCommittedOffset(m, m.selectionStart());
            *endOffset = editCommittedOffset(m, m.selectionEnd());
        }
    }
    int selectionCount() const override {
        const TopicEditModel& m = _field->model();
        // Compares the committed offsets, not the raw ones: a selection whose two ends map to the
        // same committed place has no text for a reader and counts as none.
        return editCommittedOffset(m, m.selectionStart()) != editCommittedOffset(m, m.selectionEnd()) ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    // Removing the selection collapses it to the caret, through the same path as setting one, so
    // it also does nothing during composition.
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0)
            setCursorPosition(cursorPosition());
    }
    void setSelection(int, int startOffset, int endOffset) override {
        if (_field->model().isComposing())
            return; // the input method owns the text while it composes
        // Past the composition check, committed and raw offsets are the same, so the caller's
        // numbers go into the model without conversion. The edit is made on a copy and handed over
        // by apply.
        TopicEditModel next = _field->model();
        const int length = static_cast<int>(next.text.size());
        // Base and extent are clamped one by one and not sorted, which keeps the direction: 7 to 3
        // leaves the caret at 3.
        next.base = std::clamp(startOffset, 0, length);
        next.extent = std::clamp(endOffset, 0, length);
        _field->apply(std::move(next));
    }
    int cursorPosition() const override {
        const TopicEditModel& m = _field->model();
        return editCommittedOffset(m, m.extent);
    }
    void setCursorPosition(int position) override { setSelection(0, position, position); }
    // Out-of-range requests are narrowed, not refused. The end is clamped to at least the start,
    // so on a text of 10 characters (4, 50) gives the last six and (6, 2) gives an empty string.
    QString text(int startOffset, int endOffset) const override {
        const QString all = committed();
        const int start = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        const int end = std::clamp(endOffset, start, static_cast<int>(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(committed().size()); }
    // Gives the screen rectangle of one character, measured between its caret box and the next one
    // in the field's prepared layout.
    QRect characterRect(int offset) const override {
        const TopicEditModel& m = _field->model();
        int at = offset;
        // The layout includes the composition, so committed offsets after its start are moved past
        // it. With a composition at 3 to 5, offset 4 becomes 6 while offset 3 stays.
        if (m.isComposing() && at > m.composing->start)
            at += m.composing->end - m.composing->start;
        const MindMapTopicEditor::Look& look = _field->look();
        const auto prepared = _field->prepared();
        const QRectF box = prepared->caretBox(at);
        const QRectF next = prepared->caretBox(std::min(at + 1, static_cast<int>(m.text.size())));
        // The distance to the next caret box is the width only on the same line and to the right.
        // At a line's last character or the end of the text it is 1, so the rectangle is never
        // empty from that cause.
        const double width = next.y() == box.y() && next.x() > box.x() ? next.x() - box.x() : 1;
        // Caret boxes are in unscaled layout units: padding and text top are added before scaling,
        // while look.offset is already in widget pixels and is not scaled.
        const QRectF local(look.offset.x() + (look.padding.left + box.x()) * look.sx,
                           look.offset.y() + (look.textTop + box.y()) * look.sy, width * look.sx,
                           box.height() * look.sy);
        const QRect r = local.toAlignedRect();
        return {_field->mapToGlobal(r.topLeft()), r.size()};
    }
    int offsetAtPoint(const QPoint& point) const override {
        const TopicEditModel& m = _field->model();
        return editCommittedOffset(m, _field->indexAtWidget(QPointF(_field->mapFromGlobal(point))));
    }
    void scrollToSubstring(int, int) override {}
    // The text has no formatting to report, so it is described as one run from 0 to its end; an
    // offset beyond the end stretches the run to that offset.
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = std::max(characterCount(), offset);
        return {};
    }

private:
    QString committed() const { return editCommittedText(_field->model()); }

    MindMapTopicEditor* _field;
};

namespace {

const QString& nodeKeyPrefix() {
    static const QString prefix = QStringLiteral("mind-map-node-");
    return prefix;
}

// One painted node; no QObject of its own, its parent is the canvas.
class MindMapAccessibleNode : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The entry is a snapshot from the time the list was built. A changed label, rectangle or
    // selection reaches the reader through a new object made by refresh, not through this one.
    MindMapAccessibleNode(MindMapWidget* canvas, SemanticsEntry entry) : _canvas(canvas), _entry(std::move(entry)) {}

    // The guarded pointer turns null when the canvas is destroyed, and a reader still holding this
    // node then finds it invalid; the other methods that use the canvas check it as well.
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
        // The entry's rectangle is in canvas coordinates. Rounding goes outward, so 10.4 to 20.2
        // becomes 10 to 21 and no painted edge is cut off.
        const QRect local = _entry.rect.toAlignedRect();
        return {_canvas->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return _entry.button ? QAccessible::Button : QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        s.selected = _entry.selected;
        s.disabled = !_entry.enabled;
        // Entries with another key prefix are not map nodes and take no focus. A node has no
        // keyboard focus of its own: it counts as focused while it is selected and the canvas
        // holds the focus.
        if (_entry.key.startsWith(nodeKeyPrefix())) {
            s.focusable = true;
            s.focused = _entry.selected && _canvas && _canvas->hasFocus();
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    // Offers just the actions that have a callback in the entry; doAction tests the callbacks
    // again, so an unoffered name does nothing.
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

// The class name is ignored and the object's real type decides. Null tells Qt to go on to its
// other factories, which keeps ordinary widgets on their standard interfaces.
QAccessibleInterface* mmAccessibleFactory(const QString&, QObject* object) {
    if (auto* canvas = qobject_cast<MindMapWidget*>(object))
        return new MindMapWidgetAccessible(canvas);
    if (auto* field = qobject_cast<MindMapTopicEditor*>(object))
        return new MindMapTopicEditorAccessible(field);
    return nullptr;
}

// The topic field while it is open on the canvas.
MindMapTopicEditor* openTopicField(const MindMapWidget* canvas) {
    MindMapTopicEditor* field = canvas ? canvas->topicEditor() : nullptr;
    return field && field->isVisible() ? field : nullptr;
}

} // namespace

MindMapWidgetAccessible::MindMapWidgetAccessible(MindMapWidget* widget)
    : QAccessibleWidget(widget, QAccessible::Canvas), _canvas(widget) {}

MindMapWidgetAccessible::~MindMapWidgetAccessible() {
    release();
}

void MindMapWidgetAccessible::install() {
    // The initializer of a local static runs on the first call only, so repeated calls don't
    // register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&mmAccessibleFactory);
        return true;
    }();
    (void)installed;
}

// The node objects belong to Qt's registry and have no QObject whose destruction would remove
// them, so they have to be deleted by id. It is const because the child queries reach it through
// refresh; the lists are mutable for that.
void MindMapWidgetAccessible::release() const {
    for (QAccessible::Id id : std::as_const(_ids))
        QAccessible::deleteAccessibleInterface(id);
    _ids.clear();
    _keys.clear();
}

void MindMapWidgetAccessible::refresh() const {
    // Before the first view there is nothing to list. Dropping the last painter as well forces a
    // full rebuild once the canvas is ready, even if the map is the same as before.
    if (!_canvas || !_canvas->controller() || !_canvas->initialViewReady()) {
        release();
        _lastPainter.reset();
        return;
    }
    MindMapPainter painter = _canvas->currentPainter();
    if (_lastPainter && !painter.shouldRebuildSemantics(*_lastPainter))
        return;
    release();
    for (SemanticsEntry& entry : painter.semanticsBuilder(QSizeF(_canvas->size()))) {
        // The key is copied first, because the next statement moves the entry into its node
        // object.
        _keys.append(entry.key);
        _ids.append(QAccessible::registerAccessibleInterface(new MindMapAccessibleNode(_canvas, std::move(entry))));
    }
    _lastPainter.emplace(std::move(painter));
}

// The nodes, then the topic field while it is open.
int MindMapWidgetAccessible::childCount() const {
    refresh();
    // With four nodes and an open field the count is 5, and child(4) is the field.
    return static_cast<int>(_ids.size()) + (openTopicField(_canvas) ? 1 : 0);
}

// Reads the list as last built and does not refresh, so indexes keep the meaning they had when the
// count was taken. Index -1, which a failed lookup passes on, gives null.
QAccessibleInterface* MindMapWidgetAccessible::child(int index) const {
    if (index == _ids.size())
        if (MindMapTopicEditor* field = openTopicField(_canvas))
            return QAccessible::queryAccessibleInterface(field);
    return index >= 0 && index < _ids.size() ? QAccessible::accessibleInterface(_ids[index]) : nullptr;
}

int MindMapWidgetAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (int i = 0; i < _ids.size(); ++i)
        if (QAccessible::accessibleInterface(_ids[i]) == child)
            return i;
    MindMapTopicEditor* field = openTopicField(_canvas);
    // The field is matched by its widget, not by interface pointer. Node interfaces return a null
    // object and can't be taken for it.
    if (field && child && child->object() == field)
        return static_cast<int>(_ids.size());
    return -1;
}

// Searches the keys, whose positions equal those of the ids, so the result can go straight to
// child().
int MindMapWidgetAccessible::indexOfNode(const QString& nodeId) const {
    refresh();
    return static_cast<int>(_keys.indexOf(nodeKeyPrefix() + nodeId));
}

QAccessibleInterface* MindMapWidgetAccessible::focusChild() const {
    if (MindMapTopicEditor* field = openTopicField(_canvas))
        return QAccessible::queryAccessibleInterface(field);
    if (!_canvas || !_canvas->hasFocus() || !_canvas->controller())
        return nullptr;
    const QStringList selected = _canvas->controller()->getSelectedNodeIds();
    // Of several selected nodes the first one is reported. indexOfNode refreshes the list before
    // child reads it, and a selected node that is not shown yields -1 and thus null.
    return selected.isEmpty() ? nullptr : child(indexOfNode(selected.first()));
}

QAccessibleInterface* MindMapWidgetAccessible::childAt(int x, int y) const {
    refresh();
    if (MindMapTopicEditor* field = openTopicField(_canvas))
        if (QRect(field->mapToGlobal(QPoint(0, 0)), field->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(field);
    // Searched from the back, so where two nodes overlap the later entry is found.
    for (int i = static_cast<int>(_ids.size()) - 1; i >= 0; --i)
        if (QAccessibleInterface* node = child(i); node && node->rect().contains(x, y))
            return node;
    return nullptr;
}

} // namespace mindmap
