#pragma once
// The cloud sync engine as the shell uses it. The engine itself is installed by the sync
// service; until then the unavailable engine answers: no unsynchronised data can exist
// without it, and a requested sync tells the writer that cloud sync is unavailable.
#include <memory>
#include <qcoro/qcorotask.h>

enum class SyncTriggerSource { manual, automatic, beforeExit };

class SyncUtil {
public:
    virtual ~SyncUtil() = default;
    static SyncUtil& instance();
    // Creates the process's engine (start-up); later calls keep the first.
    static SyncUtil& create();
    static void install(std::unique_ptr<SyncUtil> engine);

    virtual QCoro::Task<bool> refreshExistsDirtyData();
    virtual QCoro::Task<void> doSync(SyncTriggerSource triggerSource = SyncTriggerSource::manual);
    virtual int autoSyncDuration() const { return 0; }
};
