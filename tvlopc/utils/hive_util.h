#pragma once
// The persistent settings store "settings" in <application support>/hive. Every preference
// and small persisted state lives here under a string key. All values are held in memory
// after init: reads are immediate, writes change memory at once and complete when the frame
// is on disk (writes are persisted in the order issued, off the UI thread).
#include "utils/hive_value.h"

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

class HiveUtil {
public:
    // Opens the store; throws HiveOpenError. Reading or writing before init is a programming
    // error (asserted).
    static QCoro::Task<void> init();
    static bool isInitialized();
    // Flushes pending writes, releases the lock and forgets the store (tests, and the second
    // process check).
    static void closeForTesting();

    QString getString(const QString& key) const;
    bool getBool(const QString& key, bool defaultValue = false) const;
    qint64 getInt(const QString& key) const;
    double getDouble(const QString& key) const;
    QStringList getStringList(const QString& key) const;
    QList<qint64> getIntList(const QString& key) const;
    bool containsKey(const QString& key) const;
    // The raw value, none when absent.
    HiveValue get(const QString& key) const;

    // The store's general write: any supported value (boolean, text, list, JSON text).
    QCoro::Task<void> setBool(const QString& key, HiveValue value) const;
    QCoro::Task<void> setInt(const QString& key, qint64 value) const;
    QCoro::Task<void> setDouble(const QString& key, double value) const;
    QCoro::Task<void> remove(const QString& key) const;
};
