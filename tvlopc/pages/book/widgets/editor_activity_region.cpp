#include "pages/book/widgets/editor_activity_region.h"

#include "platform/router/service_locator.h"

#include <QChildEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QVariant>
#include <QWidget>

namespace {
const char* const activityRegionProperty = "editorActivityRegion";
} // namespace

EditorActivityRegion::EditorActivityRegion(QWidget* view, EditorWorkSurface surface)
    : QObject(view), _view(view), _surface(surface) {
    view->setProperty(activityRegionProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    watch(view);
}

bool EditorActivityRegion::isInNestedRegion(QObject* watched) const {
    // A region inside this one (the find box over the panes) speaks for its own views.
    for (QObject* o = watched; o && o != _view; o = o->parent()) {
        if (o->property(activityRegionProperty).value<QObject*>()) {
            return true;
        }
    }
    return false;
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

void EditorActivityRegion::report(EditorActivityType type) {
    auto* reminder = ServiceLocator::instance().find<EditorFishingReminderLogic>();
    if (!reminder) {
        return;
    }
    reminder->activateSurface(_surface);
    if (_surface != EditorWorkSurface::mainDocument) {
        return;
    }
    // One event reaches every watched view from the inner one outwards: counted once.
    if (type == EditorActivityType::scroll) {
        const qint64 now = Clock::instance().monotonicMs();
        if (_lastScrollActivityAt && now - *_lastScrollActivityAt < scrollGapMs) {
            return;
        }
        _lastScrollActivityAt = now;
    }
    reminder->recordActivity(type);
}

bool EditorActivityRegion::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        watch(static_cast<QChildEvent*>(event)->child());
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel: {
        if (isInNestedRegion(watched)) {
            break;
        }
        // A press that a view leaves to its parent reaches the filters once per view, as a copy
        // with the same time and place: it counts once, for the innermost region.
        auto* input = static_cast<QSinglePointEvent*>(event);
        const SeenPointerEvent seen{event->type(), input->timestamp(), input->globalPosition()};
        static std::optional<SeenPointerEvent> activityRegionLastSeen;
        if (activityRegionLastSeen && *activityRegionLastSeen == seen) {
            break;
        }
        activityRegionLastSeen = seen;
        report(event->type() == QEvent::MouseButtonPress ? EditorActivityType::selection
                                                         : EditorActivityType::scroll);
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
