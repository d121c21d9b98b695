#include "support/accessibility_walk.h"

#include "widget/press_control.h"

#include <QAccessible>
#include <QApplication>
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

bool isEnabledControl(QWidget* w) {
    auto* target = dynamic_cast<PressTarget*>(w);
    return takesTap(w) && w->isVisible() && w->isEnabled() && !target->isActionDisabled();
}

void walk(QAccessibleInterface* iface, QStringList& problems, QSet<QObject*>& seen, int depth) {
    if (!iface || depth > 64) return;
    QObject* object = iface->object();
    if (object && seen.contains(object)) return;
    if (object) seen.insert(object);
    if (iface->state().invisible) return;
    auto* w = object && object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
    if (w && !w->isVisible()) return;
    if (w && takesTap(w)) {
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
        if (isEnabledControl(w) && !(w->focusPolicy() & Qt::TabFocus))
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
    for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), problems, seen, depth + 1);
}

} // namespace

QStringList accessibilityProblems(QWidget* root) {
    QStringList problems;
    QSet<QObject*> seen;
    walk(QAccessible::queryAccessibleInterface(root), problems, seen, 0);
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
        if (isEnabledControl(w) && !visited.contains(w))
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
