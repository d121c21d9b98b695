/*
 * Turns a widget into a message that screen readers speak. say() stores the role and the text on
 * the widget and attaches one event filter; a text set while the widget is hidden waits in its
 * accessible name until the filter sees the show event.
 */
#include "widget/spoken_status.h"

#include "widget/press_control.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace {

const char* const roleProperty = "tvloSpokenRole";

void announce(QWidget* view) {
    if (!view->isVisible() || view->accessibleName().isEmpty() || !QAccessible::isActive()) return;
    QAccessibleEvent event(view, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

// Announces the view each time it shows.
class AnnounceOnShow : public QObject {
public:
    // Being a child of the view, the filter is deleted with it. The object name is how say() finds
    // it and avoids adding a second, which would announce twice.
    explicit AnnounceOnShow(QWidget* view) : QObject(view) {
        setObjectName(QStringLiteral("spokenStatusFilter"));
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) announce(static_cast<QWidget*>(watched));
        return false;
    }
};

} // namespace

namespace SpokenStatus {

void say(QWidget* view, const QString& text, QAccessible::Role role) {
    if (!view) return;
    if (view->property(roleProperty).toInt() != int(role)) {
        view->setProperty(roleProperty, int(role));
        PressControl::setDeclaredRole(view, role);
    }
    if (!view->findChild<AnnounceOnShow*>(QStringLiteral("spokenStatusFilter"), Qt::FindDirectChildrenOnly))
        new AnnounceOnShow(view);
    // The name is set before announcing, because announce() stays silent for a view without one.
    if (view->accessibleName() == text) return;
    view->setAccessibleName(text); // a name change of its own for a reader on it
    announce(view);
}

void repeat(QWidget* view) {
    if (view) announce(view);
}

} // namespace SpokenStatus
