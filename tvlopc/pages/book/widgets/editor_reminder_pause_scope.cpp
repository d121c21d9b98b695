/*
 * Ties a reminder pause to the widget's lifetime: construction takes a token, destruction gives it
 * back, and a change of surface does both, so at most one token is held.
 */
#include "pages/book/widgets/editor_reminder_pause_scope.h"

#include "platform/router/service_locator.h"

#include <QVBoxLayout>

EditorReminderPauseScope::EditorReminderPauseScope(EditorWorkSurface surface, QWidget* child, QWidget* parent)
    : QWidget(parent), _surface(surface) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    take();
}

EditorReminderPauseScope::~EditorReminderPauseScope() {
    release();
}

void EditorReminderPauseScope::setSurface(EditorWorkSurface surface) {
    if (surface == _surface) {
        return;
    }
    // The old token goes back before the new one is requested.
    release();
    _surface = surface;
    take();
}

void EditorReminderPauseScope::take() {
    // Without a reminder controller no token is taken, and release then does nothing.
    if (auto* reminder = ServiceLocator::instance().find<EditorFishingReminderLogic>()) {
        _token = reminder->pause(_surface);
    }
}

void EditorReminderPauseScope::release() {
    if (_token) {
        _token->release();
        _token.reset();
    }
}
