/*
 * Connects press areas and text fields to screen readers and the keyboard. install() registers
 * pressControlFactory, which Qt asks for an interface when a widget is queried, and an
 * application-wide filter that names text fields and handles Ctrl+Tab. PressControlAccessible
 * reads its PressTarget at each query, so the target's setters store a value first and then send a
 * change event if accessibility is active. Widgets forward key and focus events to keyPress,
 * focusIn and focusOut; a reader's action comes in through doAction and ends in the same press()
 * and showMenu().
 */
#include "widget/press_control.h"

#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/small_views.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextDocumentFragment>
#include <QWidget>

namespace {

// Roles whose "on" is spoken as selected; for other roles state() reports the same flag as
// checked.
bool isSelectionRole(QAccessible::Role role) {
    return role == QAccessible::PageTab || role == QAccessible::ListItem || role == QAccessible::MenuItem ||
           role == QAccessible::TreeItem;
}

// Qt keeps one interface per object, so every answer here is worked out from the target when
// asked, and a later setter call needs no new interface.
class PressControlAccessible : public QAccessibleWidget {
public:
    PressControlAccessible(QWidget* widget, PressTarget* target)
        : QAccessibleWidget(widget, QAccessible::PushButton), _target(target) {}

    QAccessible::Role role() const override {
        // A role set on the target wins even when nothing can be pressed. Otherwise the answer
        // changes as canPress() and canShowMenu() change.
        if (auto r = _target->accessibleRoleOverride()) return *r;
        return _target->canPress() || _target->canShowMenu() ? QAccessible::PushButton : QAccessible::Client;
    }

    QAccessible::State state() const override {
        // Qt fills in its own flags, such as focus and visibility; the target's are laid over
        // them.
        QAccessible::State s = QAccessibleWidget::state();
        if (_target->isActionDisabled()) s.disabled = true;
        // Unset and false differ: an unset tab is not selectable at all, while false makes it
        // selectable and not selected.
        if (auto on = _target->accessibleChecked()) {
            if (isSelectionRole(role())) {
                s.selectable = true;
                s.selected = *on;
            } else {
                s.checkable = true;
                s.checked = *on;
            }
        }
        if (_target->canShowMenu()) s.hasPopup = true;
        if (auto open = _target->accessibleExpanded()) {
            s.expandable = true;
            s.expanded = *open;
            s.collapsed = !*open;
        }
        return s;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return PressControl::nameOf(widget());
        if (t == QAccessible::Value) {
            const QString value = _target->accessibleValue();
            if (!value.isEmpty()) return value;
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names;
        if (_target->canPress()) names << pressAction();
        if (_target->canShowMenu()) names << showMenuAction();
        // Qt's own actions follow the target's; the check keeps a name from being listed twice.
        for (const QString& n : QAccessibleWidget::actionNames())
            if (!names.contains(n)) names << n;
        return names;
    }

    void doAction(const QString& name) override {
        // A reader acts without any key or mouse event, so the disabled states must be tested here
        // too. The early return also blocks the base class's actions.
        if (!widget()->isEnabled() || _target->isActionDisabled()) return;
        if (name == pressAction() && _target->canPress()) {
            _target->press();
        } else if (name == showMenuAction() && _target->canShowMenu()) {
            _target->showMenu();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        // One key stands for the press here; keyPress takes Return and Enter as well.
        if (name == pressAction()) return {QStringLiteral("Space")};
        if (name == showMenuAction()) return {QStringLiteral("Shift+F10")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    // Not owned. It is the same object as the widget, reached by the factory's cast, so the two
    // live equally long.
    PressTarget* _target;
};

// A text the kit paints itself: read as a label.
class PaintedTextAccessible : public QAccessibleWidget {
public:
    explicit PaintedTextAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        // Returned even when empty, without the base class's fallbacks.
        if (t == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

// Dynamic property holding the role as an int: setDeclaredRole writes it and the factory reads it.
const char* const declaredRoleProperty = "tvloAccessibleRole";

// A plain widget with the role its page declared; a label is named by its text.
class DeclaredRoleAccessible : public QAccessibleWidget {
public:
    DeclaredRoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (auto* label = qobject_cast<QLabel*>(widget())) return plainText(label->text());
        }
        return QAccessibleWidget::text(t);
    }
    // Markup goes first, then simplified() trims and joins runs of white space, so "<b>Sound</b>
    // level" becomes "Sound level".
    static QString plainText(QString t) {
        if (Qt::mightBeRichText(t)) t = QTextDocumentFragment::fromHtml(t).toPlainText();
        return t.simplified();
    }
};

// A widget without an interface of its own: the program's frame while it is a top-level window,
// else a plain area.
class PlainWidgetAccessible : public QAccessibleWidget {
public:
    explicit PlainWidgetAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Client) {}
    QAccessible::Role role() const override {
        // isWindow() is also true for popups, dialogs and tool windows; the type test leaves those
        // as plain areas.
        return widget()->isWindow() && widget()->windowType() == Qt::Window ? QAccessible::Window
                                                                            : QAccessible::Client;
    }
};

// The first match wins, and null lets Qt try further. Qt calls this with the object's class name
// and then those of its bases until a factory answers, so a test for "QWidget" can match a
// subclass too. Qt keeps the returned interface and deletes it.
QAccessibleInterface* pressControlFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    const QVariant declared = object->property(declaredRoleProperty);
    // Tested before the PressTarget cast: a declared role replaces the press area's interface, and
    // with it the press and menu actions.
    if (declared.isValid()) return new DeclaredRoleAccessible(widget, QAccessible::Role(declared.toInt()));
    // The kit's press areas, and any view of a page that is a press target of its own.
    if (auto* target = dynamic_cast<PressTarget*>(object)) return new PressControlAccessible(widget, target);
    if (className == QLatin1String("ElidedTextView") || className == QLatin1String("UserNickname"))
        return new PaintedTextAccessible(widget);
    // Declared without its own meta-object: known by its type.
    if (dynamic_cast<EmptyDataPlaceholder*>(widget)) return new PaintedTextAccessible(widget);
    // A plain top-level window is the program's frame, named by its title. Asked whether it is
    // one whenever a reader asks: a view named before it was put in its place was a window then.
    if (className == QLatin1String("QWidget") && widget->isWindow() && widget->windowType() == Qt::Window)
        return new PlainWidgetAccessible(widget);
    // The popover menu's card (a plain widget of the kit).
    if (className == QLatin1String("QWidget") && object->objectName() == QLatin1String("customPopoverMenu"))
        return new QAccessibleWidget(widget, QAccessible::PopupMenu);
    return nullptr;
}

// Focus outline laid over its parent as a child widget. It lets the mouse through and takes no
// focus, so the parent is clicked and tabbed as before. focusIn and focusOut find it by its object
// name, which must stay the same in all three places.
class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = ThemeUtil::titleColor();
        c.setAlphaF(0.6);
        p.setPen(QPen(c, 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide is centred on its path, so the path moves in by 1 on each side to keep the
        // stroke inside: a widget of 100 by 40 gets a path of 98 by 38.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

// Gives the parent's focusNextPrevChild to the filter (a multi-line field's own refuses).
struct FocusMover : QWidget {
    // focusNextPrevChild is protected in QWidget; naming it through this subclass gives a member
    // pointer that works on any widget. By default the call climbs to the window, which moves on
    // from its focus widget, so the field is still the starting point.
    static void move(QWidget* from, bool next) {
        QWidget* parent = from->parentWidget();
        if (!parent) return;
        (parent->*(&FocusMover::focusNextPrevChild))(next);
    }
};

// Ctrl+Tab and Ctrl+Shift+Tab leave a multi-line field, whatever Tab means inside it.
class KeyboardConventions : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, so it sees events before their receivers do. Naming a field
    // never consumes the event; only a handled Ctrl+Tab returns true.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // FocusIn catches a label or placeholder that was set after the field was shown.
        if ((event->type() == QEvent::Show || event->type() == QEvent::FocusIn) && watched->isWidgetType())
            nameField(static_cast<QWidget*>(watched));
        // A new placeholder repaints its field: a name taken from the old one follows.
        if (event->type() == QEvent::Paint) {
            // Only a line edit named from its placeholder is followed here. One named from a label
            // waits for its next Show or FocusIn.
            auto* line = qobject_cast<QLineEdit*>(watched);
            if (line && line->property(fromPlaceholderProperty).toBool() &&
                line->placeholderText() != line->accessibleName())
                nameField(line);
        }
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift+Tab usually arrives as Key_Backtab, so both keys are accepted.
        if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) ||
            !(key->modifiers() & Qt::ControlModifier))
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!qobject_cast<QTextEdit*>(w) && !qobject_cast<QPlainTextEdit*>(w)) return false;
        // Backtab or Shift means backwards: Ctrl+Tab passes true, Ctrl+Shift+Tab false.
        FocusMover::move(w, !(key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier)));
        return true;
    }

private:
    // A text field a page left unnamed is named by its label or placeholder. The name given
    // here is remembered so that a later label or placeholder replaces it, and a name the page
    // sets itself is kept.
    static void nameField(QWidget* w) {
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QTextEdit*>(w) && !qobject_cast<QPlainTextEdit*>(w)) return;
        const QString own = w->accessibleName();
        const QString given = w->property(givenNameProperty).toString();
        // Both strings start empty, so the field is named, say "City". If its label later reads
        // "Town", own still equals given and the name is replaced. If the page sets "Home", the
        // two differ and it stays.
        if (!own.isEmpty() && own != given) return;
        const QString name = PressControl::fieldName(w);
        // Keeps setAccessibleName from being called again on every show and focus.
        if (name == own) return;
        // Must be the same text as the name set below, or the next call would take that name for
        // the page's own and stop updating it.
        w->setProperty(givenNameProperty, name);
        w->setProperty(fromPlaceholderProperty, !name.isEmpty() && name == placeholderOf(w));
        w->setAccessibleName(name);
    }
    static QString placeholderOf(const QWidget* w) {
        if (auto* line = qobject_cast<const QLineEdit*>(w)) return line->placeholderText();
        if (auto* edit = qobject_cast<const QTextEdit*>(w)) return edit->placeholderText();
        if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return plain->placeholderText();
        return {};
    }
    static constexpr const char* givenNameProperty = "tvloGivenFieldName";
    static constexpr const char* fromPlaceholderProperty = "tvloNameFromPlaceholder";
};

} // namespace

// Only stores the role: unlike the setters below it sends no event, and role() picks it up at the
// next query.
void PressTarget::setAccessibleRole(QAccessible::Role role) { _role = role; }

// The value is stored before the event goes out, so a reader that queries in reply gets the new
// one. An equal value sends nothing. The setters below keep the same order.
void PressTarget::setAccessibleValue(const QString& value) {
    if (_value == value) return;
    _value = value;
    QWidget* w = pressWidget();
    if (w && QAccessible::isActive()) {
        QAccessibleValueChangeEvent ev(w, value);
        QAccessible::updateAccessibility(&ev);
    }
}

void PressTarget::setAccessibleChecked(std::optional<bool> on) {
    if (_checked == on) return;
    _checked = on;
    QWidget* w = pressWidget();
    if (w && QAccessible::isActive()) {
        // The state in a change event marks which flags changed, not their new values. Both are
        // marked because the role decides which one applies; the present value is read through
        // state().
        QAccessible::State changed;
        changed.checked = true;
        changed.selected = true;
        QAccessibleStateChangeEvent ev(w, changed);
        QAccessible::updateAccessibility(&ev);
    }
}

void PressTarget::setAccessibleExpanded(std::optional<bool> expanded) {
    if (_expanded == expanded) return;
    _expanded = expanded;
    QWidget* w = pressWidget();
    if (w && QAccessible::isActive()) {
        QAccessible::State changed;
        // state() derives both flags from one value, so they are reported together.
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent ev(w, changed);
        QAccessible::updateAccessibility(&ev);
    }
}

// The widget itself stays enabled, so Qt still delivers its mouse events. keyPress and doAction
// are what check this flag, through the virtual isActionDisabled().
void PressTarget::setActionDisabled(bool disabled) {
    if (_actionDisabled == disabled) return;
    _actionDisabled = disabled;
    QWidget* w = pressWidget();
    if (w && QAccessible::isActive()) {
        QAccessible::State changed;
        changed.disabled = true;
        QAccessibleStateChangeEvent ev(w, changed);
        QAccessible::updateAccessibility(&ev);
    }
}

namespace PressControl {

void install() {
    // The static initialiser runs the work once, however often install() is called. The first call
    // must come after the application object exists, since later calls would not add the filter.
    // The application owns the filter.
    static const bool installed = [] {
        QAccessible::installFactory(pressControlFactory);
        if (qApp) qApp->installEventFilter(new KeyboardConventions(qApp));
        return true;
    }();
    (void)installed;
}

bool keyPress(PressTarget& target, QKeyEvent* event) {
    // Enter on the number pad carries KeypadModifier; without the mask it would fail the
    // NoModifier tests.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (mods == Qt::NoModifier && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // Handing the key back lets a parent use Space or Enter when this area has no press.
        if (!target.canPress()) return false;
        // A repeat or a disabled action does nothing but still takes the key, so holding Enter
        // presses once and the key does not reach the parent.
        if (!event->isAutoRepeat() && !target.isActionDisabled()) target.press();
        event->accept();
        return true;
    }
    // A combo box opens its list with Down as well.
    if (mods == Qt::NoModifier && key == Qt::Key_Down && target.accessibleRoleOverride() == QAccessible::ComboBox &&
        target.canPress()) {
        if (!target.isActionDisabled()) target.press();
        event->accept();
        return true;
    }
    const bool menuKey = (key == Qt::Key_Menu && mods == Qt::NoModifier) ||
                         (key == Qt::Key_F10 && mods == Qt::ShiftModifier);
    // Without a menu the key falls through to false and goes to the base class.
    if (menuKey && target.canShowMenu()) {
        target.showMenu();
        event->accept();
        return true;
    }
    return false;
}

void focusIn(QWidget* widget, QFocusEvent* event) {
    // Other reasons do show the ring, including Tab, a shortcut and a plain setFocus() from code.
    if (event->reason() == Qt::MouseFocusReason) return;
    // Direct children only, since a press area nested inside may have a ring of the same name.
    QWidget* ring = widget->findChild<QWidget*>(QStringLiteral("focusRing"), Qt::FindDirectChildrenOnly);
    if (!ring) ring = new FocusRing(widget);
    // Size and stacking are set at each focus, because the widget may have been resized or given
    // new children since the ring was made.
    ring->setGeometry(widget->rect());
    ring->raise();
    ring->show();
}

// The ring is hidden and kept for the next focusIn. If none was made yet, nothing happens.
void focusOut(QWidget* widget) {
    if (auto* ring = widget->findChild<QWidget*>(QStringLiteral("focusRing"), Qt::FindDirectChildrenOnly))
        ring->hide();
}

// TabFocus doubles as the mark of a policy given here: only NoFocus is raised to it and only
// TabFocus is taken away. An owner's StrongFocus matches neither branch and stays. A widget for
// which ChoiceGroup::of finds a group keeps its Tab focus even when not pressable.
void updateFocusPolicy(QWidget* widget, bool pressable) {
    if (pressable && widget->focusPolicy() == Qt::NoFocus) {
        widget->setFocusPolicy(Qt::TabFocus);
    } else if (!pressable && widget->focusPolicy() == Qt::TabFocus && !ChoiceGroup::of(widget)) {
        widget->setFocusPolicy(Qt::NoFocus);
    }
}

QString nameOf(const QWidget* widget) {
    const QString own = widget->accessibleName();
    if (!own.isEmpty()) return own;
    // Depth first in child order: the order the labels are laid out in.
    for (QObject* child : widget->children()) {
        if (!child->isWidgetType()) continue;
        auto* w = static_cast<QWidget*>(child);
        // A nested press target is a control with its own name; without this test a row could be
        // named after the button inside it.
        if (w->isHidden() || dynamic_cast<PressTarget*>(w)) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            QString t = label->text();
            if (Qt::mightBeRichText(t)) t = QTextDocumentFragment::fromHtml(t).toPlainText();
            t = t.simplified();
            // A label without text, such as one showing a picture, does not end the search.
            if (!t.isEmpty()) return t;
            continue;
        }
        // The recursive call checks the child's accessible name first, so a named container counts
        // as well as a label.
        const QString inner = nameOf(w);
        if (!inner.isEmpty()) return inner;
    }
    return {};
}

QPoint centreInWindow(const QWidget* widget) {
    // For a widget of 100 by 40 placed at (20, 10) in its window, center() is (49, 19) and the
    // result (69, 29).
    return widget->mapTo(widget->window(), widget->rect().center());
}

void setDeclaredRole(QWidget* widget, QAccessible::Role role) {
    install(); // the role is served by the kit's factory, also where no press area was made yet
    // Must come before the query below, which makes an interface if there is none and would make
    // it without the role.
    widget->setProperty(declaredRoleProperty, int(role));
    // A label's interface is made as its text is set: the one made before the role was
    // declared goes, and the next query makes it with the role.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    // An interface that already has the role is kept, so repeated calls change nothing.
    if (made && made->role() != role) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

QString fieldName(const QWidget* field) {
    // The kit wraps its edits in a box of their own: the label may sit beside the box, inside
    // a heading of its own.
    const QWidget* level = field;
    // Searches everything below the parent, then below the grandparent. Only a label whose buddy
    // is this very field counts, so the labels of neighbouring fields are passed over.
    for (int depth = 0; depth < 2 && level->parentWidget(); ++depth, level = level->parentWidget()) {
        for (QLabel* label : level->parentWidget()->findChildren<QLabel*>()) {
            if (label->buddy() == field) {
                // The ampersand marks a shortcut letter and is not spoken: "&Name" becomes "Name".
                const QString text = DeclaredRoleAccessible::plainText(label->text()).remove(QLatin1Char('&'));
                if (!text.isEmpty()) return text;
            }
        }
    }
    if (auto* line = qobject_cast<const QLineEdit*>(field)) return line->placeholderText();
    if (auto* edit = qobject_cast<const QTextEdit*>(field)) return edit->placeholderText();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(field)) return plain->placeholderText();
    return {};
}

} // namespace PressControl

// Registers the factory before a reader can ask about this widget.
PressableWidget::PressableWidget(QWidget* parent) : QWidget(parent) { PressControl::install(); }

void PressableWidget::keyPressEvent(QKeyEvent* e) {
    // QWidget ignores a key it does not use, which lets it travel on to the parent.
    if (!PressControl::keyPress(*this, e)) QWidget::keyPressEvent(e);
}

void PressableWidget::focusInEvent(QFocusEvent* e) {
    PressControl::focusIn(this, e);
    QWidget::focusInEvent(e);
}

void PressableWidget::focusOutEvent(QFocusEvent* e) {
    PressControl::focusOut(this);
    QWidget::focusOutEvent(e);
}
