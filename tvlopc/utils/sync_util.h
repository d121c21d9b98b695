#pragma once
// The process-wide cloud sync engine. One guarded cycle at a time saves pending edits, checks
// the device, reads the server's usn, pulls what changed on the server page by page and then
// pushes; every stage is reported as a SyncStateUpdateEvent with a readable error text.
// Between cycles it keeps the "unsynced changes exist" and "chapters in conflict exist" flags
// (re-checked every second) and runs the automatic-sync timer.
//
// Tests replace the engine with install(); an installed engine runs no timers until start().
#include "data/http/api.h"
#include "data/http/response_entity.h"
#include "event/event_bus.h"
#include "event/events.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <qcoro/qcorotask.h>

class ClockTimer;

enum class SyncTriggerSource { manual, automatic, login, beforeExit, retry, recovery };
QString syncTriggerSourceName(SyncTriggerSource source);

// The body, query and retry choice of one sync request.
struct SyncRequest {
    Json data = nullptr;
    Json queryParameters = nullptr;
    bool retryTransientNetwork = false;
};

class SyncUtil {
public:
    SyncUtil();
    virtual ~SyncUtil();
    SyncUtil(const SyncUtil&) = delete;
    SyncUtil& operator=(const SyncUtil&) = delete;

    static SyncUtil& instance();
    // Creates and starts the process's engine (start-up); later calls keep the first.
    static SyncUtil& create();
    static void install(std::unique_ptr<SyncUtil> engine);

    // The timers and listeners of a running engine: the automatic sync, a visibility sync now
    // and after every sign-in, and the one-second local-state check.
    void start();

    virtual QCoro::Task<void> doSync(SyncTriggerSource triggerSource = SyncTriggerSource::manual);
    // False when signed out, else checkExistsDirtyData; the flag follows.
    virtual QCoro::Task<bool> refreshExistsDirtyData();

    // Minutes between automatic syncs (settings key autoSyncDuration); below 1 means off.
    virtual int autoSyncDuration() const { return _autoSyncDuration; }
    static constexpr const char* autoSyncDurationKey = "autoSyncDuration";
    // Stores the value in the field and the settings; the caller then calls checkAutoSyncTimer.
    void setAutoSyncDuration(int minutes);
    virtual void checkAutoSyncTimer();
    bool isAutoSyncTimerActive() const;

    QCoro::Task<bool> checkExistsDirtyData();
    QCoro::Task<bool> checkExistsConflictData();
    bool isExistsDirty() const { return _isExistsDirty; }
    bool isExistsConflict() const { return _isExistsConflict; }
    void setIsExistsDirty(bool value);
    void setIsExistsConflict(bool value);
    // The latest reported state was an error (false while signed out).
    bool hasSyncError() const;
    SyncErrorKind lastErrorKind() const { return _lastErrorKind; }
    bool isSyncing() const { return _isSyncing; }
    // Whether the server holds changes newer than lastSyncUsn (one request, no retries).
    QCoro::Task<bool> checkServerData();

    // ---- steps of the cycle; open for the engine's tests ----------------------------
    static constexpr int maxAttempts = 3;
    // One sync request; GET (and retryTransientNetwork) requests are tried up to 3 times on
    // connection, timeout and server-unavailable failures, after 350 ms and 1 s.
    QCoro::Task<ResponseEntity> _requestSync(API api, SyncRequest request = {});
    // Completes the error fields (classified, reworded for errors) and publishes the event.
    void _fireEvent(const SyncStateUpdateEvent& event);
    QCoro::Task<void> _checkLocalDataState();
    // The pull chain of the cycle: every member from afterUsn; after all succeeded the cursor
    // becomes serverUsn, the server's usn read before the first member.
    QCoro::Task<bool> _doPull(qint64 afterUsn, bool isFull, qint64 serverUsn);
    QCoro::Task<bool> _doPush();
    static int _parseProgressInt(const Json& value);

    struct PullMember;

protected:
    QCoro::Task<void> _performSync();
    QCoro::Task<bool> _flushCurrentEditorData();
    QCoro::Task<bool> _bootstrapNewSyncFeatures();
    QCoro::Task<int> _estimateSyncProgressTotal(qint64 afterUsn, qint64 serverUsn, bool isFull);
    QCoro::Task<int> _getLocalPushTotal();
    bool _isCurrentLoginUser(qint64 userId) const;
    // One member of the pull chain, page by page.
    QCoro::Task<bool> _pullMember(const PullMember& member, qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullGroup(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullBook(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullVolume(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullChapter(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullStatistic(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullCodeWordPlan(qint64 afterUsn, bool isFull);

private:
    class PeriodicTimer;
    int _autoSyncDuration = 0;
    std::unique_ptr<PeriodicTimer> _autoSyncTimer;
    std::unique_ptr<PeriodicTimer> _localStateTimer;
    EventSubscription _loginSubscription;
    bool _isCheckingLocalState = false;
    bool _isExistsDirty = false;
    bool _isExistsConflict = false;
    bool _isSyncing = false;
    SyncTriggerSource _activeTrigger = SyncTriggerSource::manual;
    HttpFailureKind _lastHttpFailureKind = HttpFailureKind::none;
    int _lastHttpStatus = -1;
    bool _localDataSaved = false;
    bool _hasSyncError = false;
    SyncErrorKind _lastErrorKind = SyncErrorKind::none;
    int _progressTotal = 0;
    // Tells the timers' callbacks and the cycle's resumptions whether the engine still exists.
    std::shared_ptr<SyncUtil*> _self;
};
