/*
 * Builds UPDATE statements and their argument lists for the writing tables, and runs the two bulk
 * operations that need more than one statement execution. Each SQL builder has a matching argument
 * builder, and the two must receive the same columns in the same order because values are bound by
 * position. Table and column names are concatenated into the SQL, so they have to be fixed texts,
 * never input.
 */
#include "data/local/mapper/writer/writer_mapper_util.h"

#include "data/local/tb_base.h"

#include <memory>


namespace WriterMapperUtil {

std::string updateByIdSql(const std::string& table, const std::vector<std::string>& columns) {
    std::string sets;
    for (const auto& column : columns) {
        sets += (sets.empty() ? "" : ",") + column + "=?";
    }
    return "UPDATE " + table + " SET " + sets + " WHERE id=?";
}

tvlo::db::SqlArgs updateByIdArgs(const Json& row, const std::vector<std::string>& columns) {
    tvlo::db::SqlArgs args;
    args.reserve(columns.size() + 1);
    for (const auto& column : columns) {
        // An absent key is bound as null rather than skipped; skipping it would shift every later
        // value onto the wrong placeholder.
        args.push_back(row.contains(column) ? row[column] : Json(nullptr));
    }
    args.push_back(row.value("id", Json()));
    return args;
}

std::string changeColumnsSql(const std::string& table, const std::vector<std::string>& columns) {
    std::string sets;
    for (const auto& column : columns) {
        // Each column brings its own trailing comma because dirty=1 always follows, so even an
        // empty column list gives valid SQL.
        sets += column + "=?,";
    }
    return "UPDATE " + table + " SET " + sets + "dirty=1,updatedAt=? WHERE id=?";
}

tvlo::db::SqlArgs changeColumnsArgs(const std::vector<Json>& values, qint64 now, const Json& id) {
    tvlo::db::SqlArgs args(values.begin(), values.end());
    args.emplace_back(now);
    args.push_back(id);
    return args;
}

std::string changeDifferingColumnsSql(const std::string& table, const std::vector<std::string>& columns) {
    std::string differs;
    for (const auto& column : columns) {
        // IS NOT treats NULL as an ordinary value: a NULL sort differs from 3 and is updated,
        // whereas with <> the comparison would be NULL and the row skipped.
        differs += (differs.empty() ? "" : " OR ") + column + " IS NOT ?";
    }
    return changeColumnsSql(table, columns) +
           " AND COALESCE(deletedAt,0)=0 AND CAST(COALESCE(expunged,0) AS INTEGER)=0 AND (" + differs + ")";
}

tvlo::db::SqlArgs changeDifferingColumnsArgs(const std::vector<Json>& values, qint64 now, const Json& id) {
    tvlo::db::SqlArgs args = changeColumnsArgs(values, now, id);
    // The values are bound twice, first for SET and then for the comparison. For sort = 3 the
    // order is 3, now, id, 3.
    args.insert(args.end(), values.begin(), values.end());
    return args;
}

QCoro::Task<int> hardDeleteRowsOfBook(const TBBase& mapper, std::string table, QString bookId) {
    const std::string id = JsonUtil::s(bookId);
    // Deleting comes before marking. In the opposite order, never-synced rows would first become
    // tombstones, then be deleted and counted twice. With two rows at usn 0, two live synced rows
    // and one existing tombstone, the result is 2 + 2 = 4.
    std::string removeSql = "DELETE FROM " + table + " WHERE bookId=? AND COALESCE(CAST(usn AS INTEGER), 0)=0";
    tvlo::db::SqlArgs removeArgs = tvlo::db::sqlArgs(id);
    QCoro::Task<int> removing = mapper.rawDelete(std::move(removeSql), std::move(removeArgs));
    const int removed = co_await removing;
    const qint64 t = TBBase::now();
    std::string markSql =
        "UPDATE " + table + " SET expunged=1, dirty=1, updatedAt=?, deletedAt=? WHERE bookId=? AND expunged=0";
    tvlo::db::SqlArgs markArgs = tvlo::db::sqlArgs(t, t, id);
    QCoro::Task<int> marking = mapper.rawUpdate(std::move(markSql), std::move(markArgs));
    const int marked = co_await marking;
    co_return removed + marked;
}

QCoro::Task<int> changeDifferingColumnRows(const TBBase& mapper, std::string table, std::string column,
                                           QList<QPair<QString, qint64>> idValues) {
    const std::string sql = changeDifferingColumnsSql(table, {column});
    const qint64 now = TBBase::now();
    // The counter is shared with the job, which is moved into rawRun, so the total can still be
    // read here after the await.
    auto changed = std::make_shared<int>(0);
    auto job = [sql, now, idValues, changed](tvlo::db::SqliteConnection& connection) {
        tvlo::db::SqliteStatement update(connection, sql);
        for (const auto& [id, value] : idValues) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the reset precedes each bind.
            update.reset();
            update.bindAll(changeDifferingColumnsArgs({Json(value)}, now, Json(id.toStdString())));
            while (update.step()) {
            }
            *changed += connection.changes();
        }
    };
    co_await mapper.rawRun(std::move(job));
    co_return *changed;
}

// Only the stored row's keys are checked, so extra keys in the pushed copy are ignored. A key
// missing on one side equals null on the other.
bool sameColumns(const Json& storedRow, const Json& storedEncoded, const Json& pushed) {
    for (auto it = storedRow.begin(); it != storedRow.end(); ++it) {
        const Json a = storedEncoded.contains(it.key()) ? storedEncoded[it.key()] : Json(nullptr);
        const Json b = pushed.contains(it.key()) ? pushed[it.key()] : Json(nullptr);
        if (a != b) {
            return false;
        }
    }
    return true;
}

qint64 intOf(const Json& row, const char* key, qint64 fallback) {
    auto it = row.find(key);
    if (it == row.end()) {
        return fallback;
    }
    return TBBase::parseInt(*it).value_or(fallback);
}

qint64 epochMs(const QDateTime& dateTime) {
    return dateTime.toMSecsSinceEpoch();
}

QDateTime localDayStart(const QDate& date) {
    return date.startOfDay(); // local time; a midnight skipped by a clock change moves forward
}

} // namespace WriterMapperUtil
