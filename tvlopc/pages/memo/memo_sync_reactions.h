#pragma once
// The memo notebook beside the cloud sync and the account: pointer input pauses while a sync
// runs (typing goes on), a sync that touched memo data reloads the list and shows a text it
// pulled into the open note without losing keys typed meanwhile, id
// repairs are taken over, and an account change starts afresh.
#include "data/local/sync_identity_repair_result.h"
#include "event/event_bus.h"
#include "event/events.h"

#include <QObject>
#include <qcoro/qcorotask.h>

class MemoPage;

class MemoSyncReactions : public QObject {
    Q_OBJECT
public:
    explicit MemoSyncReactions(MemoPage& page);
    ~MemoSyncReactions() override;

    bool isSyncing() const { return _syncing; }

private:
    void handleSyncStateUpdate(const SyncStateUpdateEvent& event);
    QCoro::Task<void> refreshAfterMemoSync();
    QCoro::Task<void> handleIdentityRepair(SyncIdentityRepairResult result);
    void handleAccountChanged();

    MemoPage& _page;
    bool _syncing = false;
    bool _memoSyncTouched = false;
    EventSubscription _loginSubscription;
    EventSubscription _logoutSubscription;
    EventSubscription _syncStateSubscription;
};
