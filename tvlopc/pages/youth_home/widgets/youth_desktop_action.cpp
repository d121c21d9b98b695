/*
 * Implements a clickable widget whose look comes from a supplied painter and whose usability
 * follows from its click handler. Mouse, keyboard and the accessible press action all lead to
 * activate(), which runs that handler. Changes of handler, selection or hover ask for a repaint
 * and emit stateChanged, and the painter receives the state anew at each paint. Child widgets are
 * made transparent to the mouse, so the action itself gets the clicks.
 */
#include "pages/youth_home/widgets/youth_desktop_action.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

class YouthDesktopActionAccessible : public QAccessibleWidget {
public:
    explicit YouthDesktopActionAccessible(YouthDesktopAction* action)
        : QAccessibleWidget(action, QAccessible::Button) {}
    YouthDesktopAction* action() const { return static_cast<YouthDesktopAction*>(widget()); }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.disabled = !action()->isUsable();
        s.focusable = action()->isUsable();
        // Selectable is reported only together with selected, so an ordinary button is not
        // announced as an unselected choice.
        s.selectable = action()->isSelected();
        s.selected = action()->isSelected();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return action()->label();
        return QAccessibleWidget::text(t);
    }
    // The content below the button is not announced.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QStringList actionNames() const override {
        return action()->isUsable() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) action()->activate();
    }
    QString localizedActionDescription(const QString&) const override { return action()->label(); }
};

// Qt tries the object's class name and then those of its base classes, so subclasses arrive here
// under the base's name. Returning null leaves other objects to Qt's remaining factories.
QAccessibleInterface* yhaFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("YouthDesktopAction") && object && object->isWidgetType()) {
        return new YouthDesktopActionAccessible(static_cast<YouthDesktopAction*>(object));
    }
    return nullptr;
}

void yhaPassThrough(QObject* object) {
    if (auto* w = qobject_cast<QWidget*>(object)) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        for (QObject* c : w->children()) yhaPassThrough(c);
    }
}

} // namespace

void YouthDesktopAction::installAccessibility() {
    // A static local is initialised once, so the factory is registered a single time however many
    // actions are built.
    static const bool installed = [] {
        QAccessible::installFactory(yhaFactory);
        return true;
    }();
    (void)installed;
}

YouthDesktopAction::YouthDesktopAction(const QString& label, std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), _onClick(std::move(onClick)) {
    installAccessibility();
    setAccessibleName(label);
    setAttribute(Qt::WA_Hover);
    refreshLook();
}

void YouthDesktopAction::setOnClick(std::function<void()> onClick) {
    const bool was = isUsable();
    _onClick = std::move(onClick);
    // Cleared directly and not through setHovered(), so that losing the handler emits one
    // stateChanged and not two.
    if (!isUsable()) _hovered = false;
    // Swapping one handler for another changes nothing visible and stays silent. Gaining or losing
    // one, or setting an empty one again, refreshes the look and emits.
    if (was != isUsable() || !isUsable()) {
        refreshLook();
        Q_EMIT stateChanged(state());
    }
}

void YouthDesktopAction::setLabel(const QString& label) {
    setAccessibleName(label);
}

void YouthDesktopAction::setSelected(bool selected) {
    if (_selected == selected) return;
    _selected = selected;
    update();
    Q_EMIT stateChanged(state());
}

void YouthDesktopAction::setPainter(Painter painter) {
    _painter = std::move(painter);
    update();
}

void YouthDesktopAction::activate() {
    if (_onClick) {
        // The handler may replace itself (or this action): run a copy.
        const std::function<void()> run = _onClick;
        run();
    }
}

void YouthDesktopAction::refreshLook() {
    setCursor(isUsable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Focus comes by Tab only: a click does not take it, and an unusable action is skipped.
    setFocusPolicy(isUsable() ? Qt::TabFocus : Qt::NoFocus);
    update();
}

void YouthDesktopAction::setHovered(bool hovered) {
    // Only entering is refused when unusable; leaving always goes through, so a hover cannot
    // stick.
    if (hovered && !isUsable()) return;
    if (_hovered == hovered) return;
    _hovered = hovered;
    update();
    Q_EMIT stateChanged(state());
}

void YouthDesktopAction::enterEvent(QEnterEvent*) {
    setHovered(true);
}

void YouthDesktopAction::leaveEvent(QEvent*) {
    setHovered(false);
}

void YouthDesktopAction::mousePressEvent(QMouseEvent* e) {
    _pressed = e->button() == Qt::LeftButton && isUsable();
    // Accepted even when nothing will happen, so that a press on an unusable action does not reach
    // the parent.
    e->accept();
}

void YouthDesktopAction::mouseReleaseEvent(QMouseEvent* e) {
    // A click needs the left button pressed and released on the action; dragging off before the
    // release cancels it.
    const bool click = _pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    _pressed = false;
    e->accept();
    // Runs last, after the flag is cleared and the event accepted, because the handler may destroy
    // this action.
    if (click) activate();
}

void YouthDesktopAction::keyPressEvent(QKeyEvent* e) {
    if (isUsable() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)) {
        activate();
        return;
    }
    // Other keys, and all keys while unusable, go to QWidget, which lets them travel on to the
    // parent.
    QWidget::keyPressEvent(e);
}

void YouthDesktopAction::childEvent(QChildEvent* e) {
    // Content never takes the pointer, so a click on it is a click on the action.
    if (e->added()) yhaPassThrough(e->child());
    QWidget::childEvent(e);
}

void YouthDesktopAction::showEvent(QShowEvent* e) {
    // Children added to the content after it was parented here.
    for (QObject* c : children()) yhaPassThrough(c);
    QWidget::showEvent(e);
}

void YouthDesktopAction::paintEvent(QPaintEvent*) {
    // Without a painter nothing is drawn and only the child widgets show.
    if (!_painter) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    _painter(p, rect(), state());
}
