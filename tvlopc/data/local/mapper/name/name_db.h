#pragma once
// The random-name database tvlo_db/name_database.db: shared by every account, opened
// without an operation gate on first use and kept open for the life of the process.
#include "data/local/sqlite/sqlite_database.h"

#include <memory>
#include <qcoro/qcorotask.h>

class NameDB {
public:
    static constexpr int version = 1;

    static NameDB& instance();

    // The open database. Callers arriving while the first open runs open too; the database
    // layer hands them all the same connection. A failed open leaves nothing behind, so the
    // next call tries again.
    QCoro::Task<std::shared_ptr<tvlo::db::SqliteDatabase>> db();

    static QString databasePath();
    // Closes and forgets the handle (tests that change the application-support folder).
    QCoro::Task<void> close();

private:
    NameDB() = default;
    std::shared_ptr<tvlo::db::SqliteDatabase> _db;
};
