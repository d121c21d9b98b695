#pragma once
// Checks a shown view as a keyboard or screen-reader user meets it: the accessible tree under
// a widget (every press area, and every showing view the pointer presses — one that shows the
// pointing hand, or a stock button — a named control with its actions that takes the focus)
// and a Tab walk through the real window (reaches every enabled one of them, stays on visible
// widgets, comes back to where it started). The items of a list or table whose one stop is an
// item, the arrows moving among them, are reached through that stop. Each returns the problems found, one line each.
#include <QAccessible>
#include <QStringList>

class QWidget;

namespace tvlo::test {

QStringList accessibilityProblems(QWidget* root);

// Sends Tab (Ctrl+Tab in a multi-line field or the mind-map canvas, which keep Tab) to the focused widget (the first Tab stop under root when none is) until the
// focus is back where it started, at most maxSteps times. With namedStops, a stop on a plain
// area without a name (a scroll area around the real controls) is a problem too.
QStringList tabWalkProblems(QWidget* root, int maxSteps = 400, bool namedStops = false);

// The names of an interface's children, in order.
QStringList accessibleChildNames(QAccessibleInterface* iface);
// The child whose name starts with the text, else null.
QAccessibleInterface* accessibleChildStartingWith(QAccessibleInterface* iface, const QString& text);

} // namespace tvlo::test
