#pragma once
// character_scan_meta: one row per book describing its mention scan. Status 0 = mentions
// current, 1 = a scan is running, 2 = stale; a book without a row counts as stale.
#include "data/local/tb_base.h"

#include <optional>

class TBCharacterScanMeta : public TBBase {
public:
    using TBBase::TBBase;

    enum ScanStatus : qint64 { current = 0, scanning = 1, stale = 2 };

    struct Meta {
        QString bookId;
        qint64 activeGeneration = 1;
        qint64 targetGeneration = 1;
        QString matcherHash;
        qint64 scanStatus = stale;
        qint64 totalChapters = 0;
        qint64 scannedChapters = 0;
        std::optional<qint64> lastScanAt; // now when absent
    };

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    QCoro::Task<std::optional<Json>> findMeta(QString bookId);
    // The same on the connection, on the database's thread.
    static std::optional<Json> metaOn(tvlo::db::SqliteConnection& connection, const QString& bookId);
    QCoro::Task<qint64> saveMeta(Meta meta);
    // Only the status becomes stale; the generations, fingerprint, chapter counts and last scan
    // time stay (defaults for a book without a row). Atomic only on a bound transaction.
    QCoro::Task<qint64> markStale(QString bookId);
    QCoro::Task<int> deleteByBook(QString bookId);
};
