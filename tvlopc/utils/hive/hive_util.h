#pragma once
// The persistent settings store "settings" in <application support>/hive. Every preference
// and small persisted state lives here under a string key. All values are held in memory
// after init: reads are immediate, writes change memory at once and complete when the frame
// is synced to disk, or for a deferred write when it is in the file (writes are persisted in
// the order issued, off the UI thread).
#include "utils/hive/hive_value.h"

#include <QString>
#include <qcoro/qcorotask.h>
#include <stdexcept>

// The store could not be opened (folder not writable, lock held by another process).
class HiveOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write could not be persisted; the value stays changed in memory.
class HiveWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// When a write's task ends.
enum class HiveDurability {
    // Once the frame is synced to stable storage.
    synced,
    // Once the frame is written to the file, which outlives a killed process (the page cache
    // holds it). The next synced write, a sync at most HiveUtil::deferredSyncMs later, or closing
    // the store puts it on stable storage; only an OS crash or power loss before that loses it.
    // For state whose loss the reader recovers from by redoing work a peer already accepted.
    deferred,
};

// What the store's file did since the store opened (tests and benchmarks).
struct HiveDiskStats {
    qint64 appends = 0;    // batches of frames appended to the data file
    qint64 syncs = 0;      // syncs of the data file (with an append or on their own)
    bool unsynced = false; // frames written without a sync still wait for one
};

class HiveUtil {
public:
    static constexpr qint64 deferredSyncMs = 1000;

    // Opens the store; throws HiveOpenError. Reading or writing before init is a programming
    // error (asserted).
    static QCoro::Task<void> init();
    static bool isInitialized();
    // Flushes pending writes, releases the lock and forgets the store (tests, and the second
    // process check).
    static void closeForTesting();
    static HiveDiskStats diskStats();

    // Typed reads. An absent key (or one holding the none value) gives the typed default; a
    // value of another type throws HiveTypeError naming the key and both types. getDouble
    // also reads an integer; getInt does not read a double. getStringList and getIntList
    // also read a mixed list whose elements are all texts or all integers.
    QString getString(const QString& key) const;
    bool getBool(const QString& key, bool defaultValue = false) const;
    qint64 getInt(const QString& key) const;
    double getDouble(const QString& key) const;
    QStringList getStringList(const QString& key) const;
    QList<qint64> getIntList(const QString& key) const;
    bool containsKey(const QString& key) const;
    // The raw value, none when absent.
    HiveValue get(const QString& key) const;

    // The store's general write: any supported value (boolean, text, list, JSON text). Memory
    // changes before this returns, to the value as it reads back from the file (integers keep
    // their value up to 2^53). The task fails with HiveWriteError when the frame could not be
    // persisted; memory stays changed. A key over 255 bytes in UTF-8 throws
    // std::invalid_argument at once and changes nothing. Writes reach the file in the order
    // asked for, whatever their durability.
    QCoro::Task<void> setBool(const QString& key, HiveValue value,
                              HiveDurability durability = HiveDurability::synced) const;
    QCoro::Task<void> setInt(const QString& key, qint64 value) const;
    QCoro::Task<void> setDouble(const QString& key, double value) const;
    // Removing an absent key completes at once.
    QCoro::Task<void> remove(const QString& key) const;
    // Rewrites the file with the live entries only, so that a removed value no longer lies
    // in an older frame of it.
    QCoro::Task<void> compact() const;
};
