#include "support/accessibility_walk.h"

#include "widget/press_control.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextEdit>
#include <QTest>
#include <QWidget>

namespace tvlo::test {
namespace {

QString describe(const QWidget* w) {
    QString s = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) s += QLatin1Char('#') + w->objectName();
    const QString name = PressControl::nameOf(w);
    if (!name.isEmpty()) s += QStringLiteral(" \"%1\"").arg(name);
    return s;
}

// A press area that takes a tap now.
bool takesTap(QWidget* w) {
    auto* target = dynamic_cast<PressTarget*>(w);
    return target && (target->canPress() || target->canShowMenu());
}

// A view the pointer presses, whether or not it is one of the kit's controls. A class that
// handles the press itself cannot be told from C++ without pressing it, which would act; what
// every such view of this program does show is the pointing hand, set on the view that takes
// the press (its labels inherit it). Stock buttons take a press by their nature. Text fields,
// scroll views' viewports (their rows are painted list items) and the mind-map canvas are
// pressed for a place, not an action.
bool pointerPresses(QWidget* w) {
    if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) return false;
    // A line edit's own clear button belongs to the field.
    if (qobject_cast<QLineEdit*>(w->parentWidget())) return false;
    if (qobject_cast<QAbstractButton*>(w)) return true;
    if (!w->testAttribute(Qt::WA_SetCursor) || w->cursor().shape() != Qt::PointingHandCursor) return false;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractScrollArea*>(w) || w->inherits("mindmap::MindMapWidget"))
        return false;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w) return false;
    return true;
}

// A view that acts on a press: the pointer's kind or a kit control taking a tap. A part of a
// control that leaves the press to it (a label in a button) is not one of its own.
bool actsOnPress(QWidget* w) {
    // A kit control knows whether a press does anything now (the current tab does not).
    if (dynamic_cast<PressTarget*>(w)) return takesTap(w);
    if (!pointerPresses(w)) return false;
    for (QWidget* up = w->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
        if (takesTap(up) || qobject_cast<QAbstractButton*>(up)) return false;
    return true;
}

// Unavailable now: a key does nothing and Tab may pass it by.
bool isUnavailable(QWidget* w) {
    if (!w->isEnabled()) return true;
    if (auto* target = dynamic_cast<PressTarget*>(w); target && target->isActionDisabled()) return true;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface && iface->state().disabled;
}

bool isEnabledControl(QWidget* w) {
    return actsOnPress(w) && w->isVisible() && !isUnavailable(w);
}

// The list or table a control is an item of, if any.
QWidget* listOf(QWidget* w) {
    QWidget* parent = w->parentWidget();
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(w);
    QAccessibleInterface* list = parent ? QAccessible::queryAccessibleInterface(parent) : nullptr;
    if (!item || !list) return nullptr;
    const bool isList = list->role() == QAccessible::List || list->role() == QAccessible::Table;
    const bool isItem = item->role() == QAccessible::ListItem || item->role() == QAccessible::Cell;
    return isList && isItem ? parent : nullptr;
}

// An item the keyboard reaches through its list: another item of the list is the list's stop
// (in `visited` when given, else one that takes the focus) and the arrows move among them.
bool reachedThroughList(QWidget* w, const QSet<QWidget*>* visited = nullptr) {
    QWidget* list = listOf(w);
    if (!list) return false;
    for (QWidget* sibling : list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (sibling == w || listOf(sibling) != list) continue;
        if (visited ? visited->contains(sibling) : isEnabledControl(sibling) && (sibling->focusPolicy() & Qt::TabFocus))
            return true;
    }
    return false;
}

bool isPlainRole(QAccessible::Role role) {
    return role == QAccessible::Client || role == QAccessible::Pane || role == QAccessible::NoRole ||
           role == QAccessible::Window || role == QAccessible::Grouping || role == QAccessible::Graphic ||
           role == QAccessible::StaticText;
}

// Every showing view a press acts on is a named control with Press that takes the focus.
void checkPressedViews(QWidget* root, QStringList& problems, const QSet<QObject*>& reported) {
    QList<QWidget*> views = root->findChildren<QWidget*>();
    views.prepend(root);
    for (QWidget* w : views) {
        if (!w->isVisible() || reported.contains(w) || !actsOnPress(w)) continue;
        const QString who = describe(w);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (!iface) {
            problems << who + QStringLiteral(": pressed by the pointer but not in the accessible tree");
            continue;
        }
        if (isPlainRole(iface->role()))
            problems << QStringLiteral("%1: pressed by the pointer but a plain area (role %2)").arg(who).arg(int(iface->role()));
        if (iface->text(QAccessible::Name).trimmed().isEmpty()) problems << who + QStringLiteral(": no name");
        QAccessibleActionInterface* actions = iface->actionInterface();
        const QStringList names = actions ? actions->actionNames() : QStringList{};
        // Stock buttons offer no actions while disabled; a slider is pressed for a place.
        const bool slider = iface->role() == QAccessible::Slider && iface->valueInterface();
        if (!slider && !isUnavailable(w) && !names.contains(QAccessibleActionInterface::pressAction()) &&
            !names.contains(QAccessibleActionInterface::toggleAction()) &&
            !names.contains(QAccessibleActionInterface::showMenuAction()))
            problems << who + QStringLiteral(": pressed by the pointer without a Press action");
        if (!isUnavailable(w) && !(w->focusPolicy() & Qt::TabFocus))
            problems << who + QStringLiteral(": pressed by the pointer but cannot take the focus");
    }
}

void walk(QAccessibleInterface* iface, QStringList& problems, QSet<QObject*>& seen, QSet<QObject*>& reported,
          int depth) {
    if (!iface || depth > 64) return;
    QObject* object = iface->object();
    if (object && seen.contains(object)) return;
    if (object) seen.insert(object);
    if (iface->state().invisible) return;
    auto* w = object && object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
    if (w && !w->isVisible()) return;
    if (w && takesTap(w)) {
        reported.insert(w);
        const QString who = describe(w);
        const QAccessible::Role role = iface->role();
        if (role == QAccessible::Client || role == QAccessible::Pane || role == QAccessible::NoRole)
            problems << QStringLiteral("%1: a tap on a plain area (role %2)").arg(who).arg(int(role));
        if (iface->text(QAccessible::Name).trimmed().isEmpty()) problems << who + QStringLiteral(": no name");
        auto* target = dynamic_cast<PressTarget*>(w);
        QAccessibleActionInterface* actions = iface->actionInterface();
        const QStringList names = actions ? actions->actionNames() : QStringList{};
        if (target->canPress() && !names.contains(QAccessibleActionInterface::pressAction()))
            problems << who + QStringLiteral(": no Press action");
        if (target->canShowMenu() && !names.contains(QAccessibleActionInterface::showMenuAction()))
            problems << who + QStringLiteral(": no ShowMenu action");
        if (isEnabledControl(w) && !(w->focusPolicy() & Qt::TabFocus) && !reachedThroughList(w))
            problems << who + QStringLiteral(": cannot take the focus");
    }
    // A painted row: named, and opened by its Press action.
    if (!object && iface->role() == QAccessible::ListItem && !iface->state().invisible) {
        const QString name = iface->text(QAccessible::Name);
        QAccessibleInterface* list = iface->parent();
        const QString where = list && list->object() ? describe(static_cast<QWidget*>(list->object())) : QString();
        if (name.trimmed().isEmpty()) problems << where + QStringLiteral(": a list item without a name");
        QAccessibleActionInterface* actions = iface->actionInterface();
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            problems << QStringLiteral("%1: list item \"%2\" without a Press action").arg(where, name);
    }
    for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), problems, seen, reported, depth + 1);
}

} // namespace

QStringList accessibilityProblems(QWidget* root) {
    QStringList problems;
    QSet<QObject*> seen;
    QSet<QObject*> reported;
    walk(QAccessible::queryAccessibleInterface(root), problems, seen, reported, 0);
    checkPressedViews(root, problems, reported);
    return problems;
}

QStringList tabWalkProblems(QWidget* root, int maxSteps, bool namedStops) {
    QStringList problems;
    QWidget* start = QApplication::focusWidget();
    if (!start || !(root == start || root->isAncestorOf(start))) {
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
        start = QApplication::focusWidget();
    }
    if (!start) return {QStringLiteral("nothing under the view takes the focus")};
    QSet<QWidget*> visited{start};
    bool back = false;
    for (int step = 0; step < maxSteps; ++step) {
        QWidget* before = QApplication::focusWidget();
        // A multi-line field keeps Tab for itself; Ctrl+Tab leaves it.
        const auto* edit = qobject_cast<QTextEdit*>(before);
        const auto* plain = qobject_cast<QPlainTextEdit*>(before);
        // The mind-map canvas adds a child node on Tab.
        const bool keepsTab = (edit && !edit->tabChangesFocus()) || (plain && !plain->tabChangesFocus()) ||
                              before->inherits("mindmap::MindMapWidget");
        QTest::keyClick(before, Qt::Key_Tab, keepsTab ? Qt::ControlModifier : Qt::NoModifier);
        QWidget* now = QApplication::focusWidget();
        if (!now) {
            problems << QStringLiteral("Tab from %1 left no widget with the focus").arg(describe(before));
            break;
        }
        if (!now->isVisible()) problems << QStringLiteral("Tab stopped on an invisible %1").arg(describe(now));
        // A stop a reader can tell: a role of its own, or a name.
        if (QAccessibleInterface* iface = namedStops ? QAccessible::queryAccessibleInterface(now) : nullptr) {
            const QAccessible::Role role = iface->role();
            if ((role == QAccessible::Client || role == QAccessible::Pane || role == QAccessible::NoRole) &&
                iface->text(QAccessible::Name).trimmed().isEmpty())
                problems << QStringLiteral("Tab stopped on %1, a plain area without a name").arg(describe(now));
        }
        if (now == before) {
            problems << QStringLiteral("Tab stays on %1").arg(describe(now));
            break;
        }
        if (now == start) {
            back = true;
            break;
        }
        visited.insert(now);
    }
    if (!back && problems.isEmpty()) problems << QStringLiteral("the Tab walk never came back to its start");
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (isEnabledControl(w) && !visited.contains(w) && !reachedThroughList(w, &visited))
            problems << QStringLiteral("Tab never reached %1").arg(describe(w));
    }
    return problems;
}

QStringList accessibleChildNames(QAccessibleInterface* iface) {
    QStringList names;
    for (int i = 0; iface && i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        names << (child ? child->text(QAccessible::Name) : QString());
    }
    return names;
}

QAccessibleInterface* accessibleChildStartingWith(QAccessibleInterface* iface, const QString& text) {
    for (int i = 0; iface && i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (child && child->text(QAccessible::Name).startsWith(text)) return child;
    }
    return nullptr;
}

} // namespace tvlo::test
