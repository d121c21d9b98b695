#include "pages/book/widgets/editor_activity_region.h"

#include "platform/router/service_locator.h"

#include <QChildEvent>
#include <QEvent>
#include <QWidget>

EditorActivityRegion::EditorActivityRegion(QWidget* view, EditorWorkSurface surface)
    : QObject(view), _surface(surface) {
    watch(view);
}

void EditorActivityRegion::watch(QObject* object) {
    if (!object->isWidgetType()) {
        return;
    }
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        watch(child);
    }
}

bool EditorActivityRegion::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        watch(static_cast<QChildEvent*>(event)->child());
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        if (auto* reminder = ServiceLocator::instance().find<EditorFishingReminderLogic>()) {
            reminder->activateSurface(_surface);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
