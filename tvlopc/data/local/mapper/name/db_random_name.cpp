/*
 * Reads and fills the random_name table. The queries get the shared handle from NameDB, opening
 * the database if needed, and turn rows into entities. The two inserts work on the executor they
 * are given instead, so the caller decides when their rows are committed.
 */
#include "data/local/mapper/name/db_random_name.h"

#include "data/local/mapper/name/name_db.h"

using tvlo::db::sqlArgs;

namespace {

QList<RandomNameEntity> toEntities(const tvlo::db::SqlRows& rows) {
    QList<RandomNameEntity> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        out.append(RandomNameEntity::fromJson(row));
    }
    return out;
}

} // namespace

QCoro::Task<QList<RandomNameEntity>> DBRandomName::findRandomNameList(QString type,
                                                                      std::optional<QString> location) {
    std::string sql = "SELECT * FROM random_name WHERE type=?";
    tvlo::db::SqlArgs args = sqlArgs(JsonUtil::s(type));
    // An absent location drops the condition, so every location counts; an empty text would still
    // be compared. The arguments must follow the marks: type, then location if any, then the
    // limit.
    if (location) {
        sql += " AND location=?";
        args.emplace_back(JsonUtil::s(*location));
    }
    // SQLite shuffles all matching rows before the limit cuts them, so one call never returns the
    // same row twice.
    sql += " ORDER BY RANDOM() LIMIT ?";
    args.emplace_back(randomPickLimit);
    std::shared_ptr<tvlo::db::SqliteDatabase> db = co_await NameDB::instance().db();
    const tvlo::db::SqlRows rows = co_await db->query(sql, args);
    co_return toEntities(rows);
}

QCoro::Task<QList<RandomNameEntity>> DBRandomName::findPersonNameParts(QString category, QString condition) {
    std::shared_ptr<tvlo::db::SqliteDatabase> db = co_await NameDB::instance().db();
    // In the order of the marks: type, category, location "1", location "2", condition. The
    // condition binds only the location "2" rows.
    const tvlo::db::SqlArgs args = sqlArgs(std::string("1"), JsonUtil::s(category), std::string("1"),
                                           std::string("2"), JsonUtil::s(condition));
    const tvlo::db::SqlRows rows = co_await db->query(
        "SELECT * FROM random_name WHERE type = ? AND category = ? AND (location = ? OR (location = ? AND "
        "condition = ?)) AND TRIM(content) <> ''",
        args);
    co_return toEntities(rows);
}

QCoro::Task<qint64> DBRandomName::getTotalRow() {
    std::shared_ptr<tvlo::db::SqliteDatabase> db = co_await NameDB::instance().db();
    const tvlo::db::SqlRows rows = co_await db->query("SELECT COUNT(id) FROM random_name");
    if (rows.empty() || rows.front().empty()) {
        co_return 0;
    }
    // Read by position, because the column is named after the expression COUNT(id).
    const Json& value = rows.front().begin().value();
    co_return value.is_number_integer() ? value.get<qint64>() : 0;
}

QCoro::Task<void> DBRandomName::createRandomSlice(QList<RandomNameEntity> records,
                                                  tvlo::db::SqlExecutor* transaction) {
    // The job owns a copy of the records, since it runs on the database's thread and not in this
    // coroutine.
    std::function<void(tvlo::db::SqliteConnection&)> job = [records](tvlo::db::SqliteConnection& c) {
        tvlo::db::SqliteStatement insert(
            c, "INSERT INTO random_name(type, location, category, condition, content) VALUES(?, ?, ?, ?, ?)");
        for (const RandomNameEntity& r : records) {
            insert.bindAll(sqlArgs(JsonUtil::s(*r.type), JsonUtil::s(*r.location), JsonUtil::s(*r.category),
                                   JsonUtil::s(*r.condition), JsonUtil::s(*r.content)));
            insert.step();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next record needs this.
            insert.reset();
        }
    };
    co_await transaction->run(std::move(job));
}

QCoro::Task<qint64> DBRandomName::createRandom(RandomNameEntity record, tvlo::db::SqlExecutor* transaction) {
    const tvlo::db::SqlArgs args =
        sqlArgs(JsonUtil::s(*record.type), JsonUtil::s(*record.location), JsonUtil::s(*record.category),
                JsonUtil::s(*record.condition), JsonUtil::s(*record.content));
    co_return co_await transaction->insert(
        "INSERT INTO random_name(type, location, category, condition, content) VALUES(?, ?, ?, ?, ?)", args);
}
