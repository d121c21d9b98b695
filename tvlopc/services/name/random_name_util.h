#pragma once
// The random-name table: copies the shipped asset into the name database when the table
// holds too few rows, at most once at a time per process, in one transaction. Readers wait
// for ensureInitialized first.
#include "entity/name/random_name_entity.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

class RandomNameUtil {
public:
    // A table above this many rows is taken as filled and never reloaded.
    static constexpr qint64 reloadThreshold = 30000;
    static constexpr int insertSliceSize = 200;

    // Start-up: starts the load and returns at once; a failure is only logged.
    static void initData();
    // Completes when the table is ready; fails with the load's error. One load at a time;
    // a successful load is kept for the process, a failed one is dropped so the next call
    // starts over.
    static QCoro::Task<void> ensureInitialized();

    // The asset's rows: header dropped, five trimmed fields per line, lines of another field
    // count or with blank content skipped.
    static QList<RandomNameEntity> parseRows(const QString& text);
    // "插入原始数据完成，耗时:1.2340秒" for 1234 ms.
    static QString elapsedMessage(qint64 ms);

    // Where the asset is read from (tests point it at a fixture file); empty restores the
    // shipped asset.
    static void setAssetPathForTesting(const QString& path);
    // Forgets the held load (tests that change the application-support folder).
    static void resetForTesting();

    // The load itself, unshared: count, and reload a table of 30,000 rows or fewer.
    static QCoro::Task<void> _initialize();
};
