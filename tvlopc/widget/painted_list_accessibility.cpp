/*
 * Lets a screen reader walk a painted list as a list with row children. The constructor enters the
 * view in a registry; paintedListFactory looks there when Qt wants an interface and makes the
 * list's one. Row interfaces are made on first request, cached by index, and read the
 * PaintedListSource anew for each query. They reach it through the registry, so they turn invalid
 * once the view's entry is gone. rowsChanged must follow a change of rows, as it drops the cached
 * interfaces.
 */
#include "widget/painted_list_accessibility.h"

#include "utils/theme_util.h"
#include "widget/painted_accessibility.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

namespace {

// Maps a view to its accessibility object without owning either. The constructor adds the entry
// and the destructor takes it out.
QHash<const QObject*, PaintedListAccessibility*>& registry() {
    static QHash<const QObject*, PaintedListAccessibility*> views;
    return views;
}

// One row. It has no QObject of its own and reads the view each time, so it stays true to
// what is painted until the rows are others (then it is released).
class PaintedListRowAccessible : public PaintedAccessibleLeaf, public QAccessibleActionInterface {
public:
    PaintedListRowAccessible(QWidget* view, int index) : PaintedAccessibleLeaf(view), _index(index) {}
    const QWidget* view() const { return _view; }
    int index() const { return _index; }

    // False once the view or its registry entry is gone, or when the list has shrunk to _index
    // rows or fewer. row() dereferences source() unchecked, so the queries test this first.
    bool isValid() const override { return source() && _index < source()->paintedRowCount(); }

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return row().name;
        if (t == QAccessible::Description) return row().description;
        return {};
    }
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect local = row().rect;
        return local.isEmpty() ? QRect() : QRect(_view->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return isValid() ? row().role : QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const PaintedListRow r = row();
        const bool item = r.role == QAccessible::ListItem;
        s.focusable = item;
        s.focused = item && _view->hasFocus() && source()->paintedCurrentRow() == _index;
        s.selectable = item;
        s.selected = r.selected;
        // Unset means no check mark at all, while a set false reads as checkable but unticked.
        // expanded below works the same way: false gives expandable and collapsed.
        if (r.checked) {
            s.checkable = true;
            s.checked = *r.checked;
        }
        if (r.expanded) {
            s.expandable = true;
            s.expanded = *r.expanded;
            s.collapsed = !*r.expanded;
        }
        if (r.hasMenu) s.hasPopup = true;
        // With a view 400 high, a row from y 400 on is offscreen, but one from 390 with height 32
        // still shows 10 pixels and is not.
        s.offscreen = r.rect.isEmpty() || !r.rect.intersects(_view->rect());
        s.invisible = !_view->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        if (!isValid()) return {};
        const PaintedListRow r = row();
        QStringList names;
        if (r.pressable) names << pressAction();
        if (r.hasMenu) names << showMenuAction();
        return names;
    }
    void doAction(const QString& name) override {
        if (!isValid()) return;
        const PaintedListRow r = row();
        // The action may replace the rows and release this interface: nothing after it.
        if (name == pressAction() && r.pressable) {
            source()->pressPaintedRow(_index);
        } else if (name == showMenuAction() && r.hasMenu) {
            source()->showPaintedRowMenu(_index);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        // The same keys PaintedListKeys::keyPress takes; they are named whether or not this row
        // offers the action.
        if (name == pressAction()) return {QStringLiteral("Return")};
        if (name == showMenuAction()) return {QStringLiteral("Shift+F10")};
        return {};
    }

private:
    PaintedListSource* source() const {
        // Looked up each time instead of stored, so a row asked after the accessibility object is
        // gone finds null, not a dead pointer.
        PaintedListAccessibility* a = PaintedListAccessibility::of(_view);
        return a ? a->source() : nullptr;
    }
    PaintedListRow row() const { return source()->paintedRow(_index); }

    int _index;
};

// The view: a list whose children are the rows.
class PaintedListViewAccessible : public QAccessibleWidget {
public:
    explicit PaintedListViewAccessible(QWidget* view) : QAccessibleWidget(view, QAccessible::List) {}

    int childCount() const override {
        PaintedListAccessibility* a = accessibility();
        return a ? a->source()->paintedRowCount() : 0;
    }
    QAccessibleInterface* child(int index) const override {
        PaintedListAccessibility* a = accessibility();
        // The bounds are tested here because a->row() would make and cache an interface for
        // whatever index it gets.
        return a && index >= 0 && index < a->source()->paintedRowCount() ? a->row(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        PaintedListAccessibility* a = accessibility();
        return a ? a->indexOf(child) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        PaintedListAccessibility* a = accessibility();
        if (!a) return nullptr;
        const int at = a->source()->paintedRowAt(widget()->mapFromGlobal(QPoint(x, y)));
        return at >= 0 ? a->row(at) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        PaintedListAccessibility* a = accessibility();
        if (!a || !widget()->hasFocus()) return nullptr;
        const int current = a->source()->paintedCurrentRow();
        return current >= 0 && current < a->source()->paintedRowCount() ? a->row(current) : nullptr;
    }

private:
    PaintedListAccessibility* accessibility() const { return PaintedListAccessibility::of(object()); }
};

QAccessibleInterface* paintedListFactory(const QString&, QObject* object) {
    // Null leaves the object to Qt's other factories. The widget test also makes the static_cast
    // below valid.
    if (!object || !object->isWidgetType() || !registry().contains(object)) return nullptr;
    return new PaintedListViewAccessible(static_cast<QWidget*>(object));
}

} // namespace

PaintedListAccessibility::PaintedListAccessibility(QWidget* view, PaintedListSource* source)
    : _view(view), _source(source) {
    static const bool installed = [] {
        QAccessible::installFactory(paintedListFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Must come before the query: that may call paintedListFactory, which refuses a view not yet
    // in the registry.
    registry().insert(view, this);
    // An interface made for the view while it was being built is the plain one: it goes.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(view);
    if (made && !dynamic_cast<PaintedListViewAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

PaintedListAccessibility::~PaintedListAccessibility() {
    release();
    // The key is read from _view, so this has to run while the view still exists, as it does for a
    // member of the view's class.
    registry().remove(_view.data());
}

PaintedListAccessibility* PaintedListAccessibility::of(const QObject* view) {
    return view ? registry().value(view) : nullptr;
}

void PaintedListAccessibility::release() {
    for (QAccessible::Id id : std::as_const(_rows)) QAccessible::deleteAccessibleInterface(id);
    _rows.clear();
}

void PaintedListAccessibility::rowsChanged() {
    // Done even with no reader active, since a kept interface would speak for whatever row now has
    // its index. It precedes the event so that a reader asking in reply gets new interfaces.
    release();
    if (_view && QAccessible::isActive()) {
        QAccessibleEvent ev(_view.data(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&ev);
    }
}

void PaintedListAccessibility::currentChanged() {
    if (!_view || !_view->hasFocus() || !QAccessible::isActive()) return;
    const int current = _source->paintedCurrentRow();
    if (current < 0 || current >= _source->paintedRowCount()) return;
    QAccessibleEvent ev(row(current), QAccessible::Focus);
    QAccessible::updateAccessibility(&ev);
}

void PaintedListAccessibility::stateChanged(int index, QAccessible::State changed) {
    if (!_view || !QAccessible::isActive() || index < 0 || index >= _source->paintedRowCount()) return;
    // The flags set in changed say which states differ, not their new values; a reader gets those
    // from state().
    QAccessibleStateChangeEvent ev(row(index), changed);
    QAccessible::updateAccessibility(&ev);
}

QAccessibleInterface* PaintedListAccessibility::row(int index) {
    auto it = _rows.constFind(index);
    if (it != _rows.cend()) return QAccessible::accessibleInterface(*it);
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(new PaintedListRowAccessible(_view, index));
    _rows.insert(index, id);
    return QAccessible::accessibleInterface(id);
}

int PaintedListAccessibility::indexOf(const QAccessibleInterface* row) const {
    const auto* mine = dynamic_cast<const PaintedListRowAccessible*>(row);
    // Two lists can each have a row 3, so the view is compared too; a row whose index is not in
    // the cache gives -1.
    return mine && mine->view() == _view && _rows.contains(mine->index()) ? mine->index() : -1;
}

namespace PaintedListKeys {

bool keyPress(QKeyEvent* e, PaintedListSource& source, const std::function<void(int)>& move) {
    // Arrows and Enter on the keypad carry this modifier and would fail the comparisons below.
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    const int key = e->key();
    // Handled before the current row is checked, so the arrows reach move even when no row is
    // current.
    if (mods == Qt::NoModifier && (key == Qt::Key_Down || key == Qt::Key_Up)) {
        move(key == Qt::Key_Down ? 1 : -1);
        e->accept();
        return true;
    }
    const int current = source.paintedCurrentRow();
    if (current < 0 || current >= source.paintedRowCount()) return false;
    if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        // A held key presses once; its repeats are still accepted so that they do not go on to a
        // parent.
        if (!e->isAutoRepeat()) source.pressPaintedRow(current);
        e->accept();
        return true;
    }
    if ((key == Qt::Key_Menu && mods == Qt::NoModifier) || (key == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        source.showPaintedRowMenu(current);
        e->accept();
        return true;
    }
    return false;
}

void paintRing(QPainter& p, const QRectF& rect, double radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor ring = ThemeUtil::titleColor();
    ring.setAlphaF(0.6);
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    // The pen is centred on the outline, so 1 of its 2 units falls outside rect.
    p.drawRoundedRect(rect, radius, radius);
    p.restore();
}

} // namespace PaintedListKeys
