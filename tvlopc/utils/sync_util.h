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
    virtual int autoSyncDuration() const { return storedAutoSyncDuration(); }

    // Automatic sync interval, placeholders until the engine lands: the unavailable engine
    // answers the minutes stored under autoSyncDuration, stores a new choice and runs no timer.
    static constexpr const char* autoSyncDurationKey = "autoSyncDuration";
    static int storedAutoSyncDuration();
    virtual QCoro::Task<void> setAutoSyncDuration(int minutes);
    virtual void checkAutoSyncTimer() {}
};
