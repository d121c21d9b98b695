/*
 * Makes a set of press controls act as one group for the keyboard and for a screen reader. Adding
 * an option tags it with its group, gives it the role that fits the kind and installs the group as
 * its event filter, so arrow presses come here before the option sees them. An arrow moves the
 * focus and leaves the checked state alone; setCurrent is what changes that. Options are held by
 * weak pointers and a deleted one keeps its slot, so the indexes of the others do not shift.
 */
#include "widget/choice_group.h"

#include "widget/press_control.h"

#include <QKeyEvent>
#include <QScrollArea>
#include <QWidget>

namespace {
const char* const groupProperty = "tvloChoiceGroup";
} // namespace

ChoiceGroup::ChoiceGroup(QWidget* container, Kind kind) : QObject(container), _kind(kind) {
    if (kind == Kind::tabs) PressControl::setDeclaredRole(container, QAccessible::PageTabList);
    if (kind == Kind::rows) PressControl::setDeclaredRole(container, QAccessible::List);
}

void ChoiceGroup::add(QWidget* option, bool current) {
    auto* target = dynamic_cast<PressTarget*>(option);
    if (!target) return;
    option->setProperty(groupProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    // The property holds a plain pointer, so it is emptied when the group goes and of() then finds
    // nothing. Passing the option as context drops the connection if the option is deleted first.
    connect(this, &QObject::destroyed, option, [option] { option->setProperty(groupProperty, QVariant()); });
    target->setAccessibleRole(_kind == Kind::tabs   ? QAccessible::PageTab
                              : _kind == Kind::rows ? QAccessible::ListItem
                                                    : QAccessible::RadioButton);
    _options.append(option);
    if (current) _current = int(_options.size()) - 1;
    target->setAccessibleChecked(current);
    // The current option has no tap of its own, yet a reader and the arrows reach it.
    if (option->focusPolicy() == Qt::NoFocus) option->setFocusPolicy(Qt::TabFocus);
    option->installEventFilter(this);
}

void ChoiceGroup::setCurrent(int index) {
    _current = index >= 0 && index < _options.size() ? index : -1;
    for (int i = 0; i < _options.size(); ++i) {
        if (auto* target = dynamic_cast<PressTarget*>(_options[i].data())) target->setAccessibleChecked(i == _current);
    }
}

void ChoiceGroup::setCurrent(const QWidget* option) {
    // An option that is not in the list leaves -1, which unchecks the whole group.
    int index = -1;
    for (int i = 0; i < _options.size(); ++i) {
        if (_options[i] == option) index = i;
    }
    setCurrent(index);
}

QList<QWidget*> ChoiceGroup::options() const {
    QList<QWidget*> out;
    for (const QPointer<QWidget>& o : _options) {
        if (o) out << o;
    }
    return out;
}

ChoiceGroup* ChoiceGroup::of(const QWidget* option) {
    if (!option) return nullptr;
    auto* group = qobject_cast<QObject*>(option->property(groupProperty).value<QObject*>());
    return dynamic_cast<ChoiceGroup*>(group);
}

bool ChoiceGroup::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Arrows from the number pad carry the keypad modifier and still count; with Shift, Ctrl or
    // another modifier the key goes on to the option.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    int step = 0;
    // A list's rows go up and down only: Left and Right stay the row's own.
    const bool across = _kind != Kind::rows;
    switch (key->key()) {
    case Qt::Key_Left:
        if (!across) return false;
        [[fallthrough]];
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Right:
        if (!across) return false;
        [[fallthrough]];
    case Qt::Key_Down:
        step = 1;
        break;
    default:
        return false;
    }
    moveFocus(static_cast<QWidget*>(watched), step);
    return true;
}

void ChoiceGroup::moveFocus(QWidget* from, int step) {
    const QList<QWidget*> list = options();
    const int at = int(list.indexOf(from));
    if (at < 0) return;
    const int n = int(list.size());
    for (int i = 1; i < n; ++i) {
        // The remainder of a negative number is negative in C++, hence the added n: with four
        // options, going back from 0 gives -1, then 3. Hidden, disabled and unfocusable options
        // are stepped over, and the loop ends before it returns to the start, so the focus stays
        // put when no other option can take it.
        QWidget* next = list[((at + step * i) % n + n) % n];
        if (next->isVisible() && next->isEnabled() && next->focusPolicy() != Qt::NoFocus) {
            next->setFocus(Qt::TabFocusReason);
            // As Tab does, an option moved to inside a scrolled row comes into view.
            for (QWidget* up = next->parentWidget(); up; up = up->parentWidget()) {
                if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                    scroll->ensureWidgetVisible(next);
                    break;
                }
            }
            return;
        }
    }
}
