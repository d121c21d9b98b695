#pragma once
// The queries on random_name, the name parts of the random name generator. type "1" holds the
// parts of person names; location "1" and "2" are the two kinds of part of a list. Failures
// reach the caller unchanged and unlogged.
#include "data/local/sqlite/sqlite_database.h"
#include "entity/name/random_name_entity.h"

#include <QList>
#include <optional>
#include <qcoro/qcorotask.h>

class DBRandomName {
public:
    static constexpr int randomPickLimit = 21;

    // Up to 21 random rows of the type (and location).
    static QCoro::Task<QList<RandomNameEntity>>
    findRandomNameList(QString type, std::optional<QString> location = std::nullopt);
    // Every location "1" part of the category and the location "2" parts whose condition
    // matches; blank parts are left out. The caller separates the two locations.
    static QCoro::Task<QList<RandomNameEntity>> findPersonNameParts(QString category, QString condition);
    static QCoro::Task<qint64> getTotalRow();
    // Inserts on the given transaction of the name database (the loader fills the table in
    // one); the new row id. The record's id is not used.
    static QCoro::Task<qint64> createRandom(RandomNameEntity record, tvlo::db::SqlExecutor* transaction);
    // The same for a slice of records in one step on the database's thread: one prepared
    // statement, no round trip per row through the caller's thread.
    static QCoro::Task<void> createRandomSlice(QList<RandomNameEntity> records, tvlo::db::SqlExecutor* transaction);
};
