#pragma once
// Reloads a list view when the set of shown items changes: when hiding, unhiding or the
// show-hidden choice changed what is displayed, and (for lists fed by the sync) after a
// finished sync. Owned by the view, so it ends with it.
#include "event/event_bus.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class ContentVisibilityRefresh : public QObject {
public:
    ContentVisibilityRefresh(QWidget* view, bool refreshAfterSync, std::function<void()> refreshContentVisibility);
    ~ContentVisibilityRefresh() override;

    bool refreshAfterSync() const { return _refreshAfterSync; }

private:
    void refresh();
    QPointer<QWidget> _view;
    bool _refreshAfterSync;
    std::function<void()> _refresh;
    std::vector<EventSubscription> _subscriptions;
};
