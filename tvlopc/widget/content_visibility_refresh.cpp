/*
 * Runs a given callback when the display of hidden content changes and, if asked, when a sync
 * finishes, for as long as the view it belongs to exists.
 */
#include "widget/content_visibility_refresh.h"

#include "event/events.h"

ContentVisibilityRefresh::ContentVisibilityRefresh(QWidget* view, bool refreshAfterSync,
                                                   std::function<void()> refreshContentVisibility)
    : QObject(view), _view(view), _refreshAfterSync(refreshAfterSync), _refresh(std::move(refreshContentVisibility)) {
    // As a child of the view this object dies with it; the weak pointer makes a late event
    // harmless.
    QPointer<ContentVisibilityRefresh> self = this;
    _subscriptions.push_back(eventBus().on<ContentVisibilityChangedEvent>([self](const ContentVisibilityChangedEvent& e) {
        if (self && e.displayChanged) self->refresh();
    }));
    if (_refreshAfterSync) {
        _subscriptions.push_back(eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
            if (self && e.status == SyncStatus::finished) self->refresh();
        }));
    }
}

ContentVisibilityRefresh::~ContentVisibilityRefresh() {
    _subscriptions.clear();
}

void ContentVisibilityRefresh::refresh() {
    // An empty std::function would throw when called, so a missing callback is skipped.
    if (_view && _refresh) {
        _refresh();
    }
}
