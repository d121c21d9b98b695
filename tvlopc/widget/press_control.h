#pragma once
// What makes a press area a control for the keyboard and for screen readers: an accessible
// interface (role, name, state, Press and ShowMenu actions), Enter and Space to activate, the
// Menu key or Shift+F10 for the secondary tap, and a focus ring while the focus came from the
// keyboard. The press areas of the kit (MouseHover, the dialog action button, the switch)
// derive from PressTarget and forward their key and focus events here.
#include <QAccessible>
#include <QString>
#include <QWidget>
#include <optional>

class QFocusEvent;
class QKeyEvent;
class QWidget;

class PressTarget {
public:
    virtual ~PressTarget() = default;

    // Tabs, switches, choices and menu items say what they are; unset, a press area with a tap
    // is a push button and one without is a plain area.
    void setAccessibleRole(QAccessible::Role role);
    // Checked (check boxes, radio buttons) or selected (tabs, list and menu items); unset, the
    // control has no such state.
    void setAccessibleChecked(std::optional<bool> on);
    // What a combo box shows now; empty for other controls.
    void setAccessibleValue(const QString& value);
    // A row that folds (a volume): whether it shows what it holds; unset, it does not fold.
    void setAccessibleExpanded(std::optional<bool> expanded);
    std::optional<bool> accessibleExpanded() const { return _expanded; }
    std::optional<QAccessible::Role> accessibleRoleOverride() const { return _role; }
    std::optional<bool> accessibleChecked() const { return _checked; }
    virtual QString accessibleValue() const { return _value; }

    virtual bool canPress() const = 0;
    virtual void press() = 0;
    virtual bool canShowMenu() const { return false; }
    virtual void showMenu() {}
    // A button that is there but does nothing now (a dialog action without its action): a
    // reader hears it as unavailable and a key does nothing, while the pointer still sees it.
    virtual bool isActionDisabled() const { return _actionDisabled; }
    void setActionDisabled(bool disabled);

protected:
    virtual QWidget* pressWidget() = 0;

private:
    std::optional<QAccessible::Role> _role;
    std::optional<bool> _checked;
    std::optional<bool> _expanded;
    QString _value;
    bool _actionDisabled = false;
};

namespace PressControl {
// Registers the interfaces of the kit's press areas (once).
void install();
// Enter / Space press, Menu / Shift+F10 open the menu; true when the key was taken.
bool keyPress(PressTarget& target, QKeyEvent* event);
// Shows the focus ring unless the focus came from the pointer; hides it on focus out.
void focusIn(QWidget* widget, QFocusEvent* event);
void focusOut(QWidget* widget);
// Gives a press area Tab focus while it can be pressed, without lowering a policy set by its
// owner.
void updateFocusPolicy(QWidget* widget, bool pressable);
// The name a reader speaks: the accessible name, else the text of its labels in reading order.
QString nameOf(const QWidget* widget);
// The window position a keyboard press reports: the centre of the widget.
QPoint centreInWindow(const QWidget* widget);
// Gives a plain widget the role a reader announces (a heading label, the row holding a tab
// list). An interface made before is replaced.
void setDeclaredRole(QWidget* widget, QAccessible::Role role);
inline void setHeading(QWidget* label) { setDeclaredRole(label, QAccessible::Heading); }
// The name of a text field without one of its own: the text of the label it is the buddy of,
// else its placeholder.
QString fieldName(const QWidget* field);
} // namespace PressControl

// A plain widget that is a press target: its keys and focus go through the rule above.
class PressableWidget : public QWidget, public PressTarget {
    Q_OBJECT
public:
    explicit PressableWidget(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    QWidget* pressWidget() override { return this; }
};

// The same for a view of another kind (a label, a picture): its keys and focus go through the
// rule above.
template <class Base> class PressableView : public Base, public PressTarget {
public:
    using Base::Base;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (!PressControl::keyPress(*this, e)) Base::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        PressControl::focusIn(this, e);
        Base::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        PressControl::focusOut(this);
        Base::focusOutEvent(e);
    }
    QWidget* pressWidget() override { return this; }
};
