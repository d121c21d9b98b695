/*
 * Runs single SQL statements, whole transactions and generic row operations (count, find, soft
 * delete, restore, hard delete). The raw calls pack their SQL and arguments into a callable, and
 * _withDatabase runs it on txn when that is set, otherwise on the current writer database.
 * Failures there reach the caller as exceptions, while runTransaction reports them as false. The
 * row operations are built on the raw calls, with table names concatenated into the SQL and values
 * bound as arguments.
 */
#include "data/local/tb_base.h"

#include "platform/clock/clock.h"

#include <charconv>

using tvlo::db::SqlExecutor;
using tvlo::db::SqlTransaction;

qint64 TBBase::now() {
    return Clock::instance().nowMs();
}

// Accepts integers and decimal text: "42" gives 42, while "", "12a", null and booleans give
// nullopt.
std::optional<qint64> TBBase::parseInt(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_number_float()) {
        text = JsonUtil::formatDouble(value.get<double>()); // "3.0" does not parse, as intended
    } else {
        return std::nullopt;
    }
    qint64 out = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars takes a leading minus but no plus, so the plus is stepped over. A lone "+"
    // then leaves begin == end and is rejected below.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    auto [ptr, ec] = std::from_chars(begin, end, out);
    // Reaching end matters because from_chars stops without error at the first foreign character:
    // "12a" would otherwise pass as 12. A number beyond 64 bits sets ec.
    if (ec != std::errc() || ptr != end || begin == end) {
        return std::nullopt;
    }
    return out;
}

// Meant for single-column results, since it reads the first value of the first row. No rows gives
// 0, but a null or non-integer value throws, as SUM over no rows would.
qint64 TBBase::firstInt(const SqlRows& rows) {
    if (rows.empty() || rows.front().empty()) {
        return 0;
    }
    const Json& value = rows.front().begin().value();
    const auto parsed = parseInt(value);
    if (!parsed) {
        throw std::invalid_argument("FormatException: 无法解析为整数: " + JsonUtil::dump(value));
    }
    return *parsed;
}

namespace {

// A statement's text and arguments, held once and shared by every copy of the callable that
// carries them to the database (the gate and the session layer copy it). The statement moves
// them on to the database's worker, which binds and frees them: a 1 MB document argument is
// neither copied nor freed on the calling thread, where freeing it stalled the window.
struct StatementInput {
    std::string sql;
    TBBase::SqlArgs args;
};

template <typename T>
using ExecutorCall = QCoro::Task<T> (SqlExecutor::*)(std::string, TBBase::SqlArgs);

// Runs once: the input is handed on, not kept.
template <typename T>
std::function<QCoro::Task<T>(SqlExecutor&)> statementOf(ExecutorCall<T> call, std::string sql,
                                                        TBBase::SqlArgs args) {
    // Every copy points at this one input, so a call through one empties it for the others;
    // running the statement again needs a new statementOf.
    auto input = std::make_shared<StatementInput>(StatementInput{std::move(sql), std::move(args)});
    return [call, input](SqlExecutor& ex) { return (ex.*call)(std::move(input->sql), std::move(input->args)); };
}

} // namespace

template <typename T>
QCoro::Task<T> TBBase::_withDatabase(const char* label,
                                     std::function<QCoro::Task<T>(SqlExecutor&)> statement) const {
    try {
        // Inside a transaction the statement has to run on txn itself; the route through WriterDB
        // below would not use that transaction object.
        if (txn) {
            co_return co_await statement(*txn);
        }
        auto onDatabase = [statement = std::move(statement)](WriterDatabase db) { return statement(*db); };
        // Awaited here, not returned as a task, so that exceptions thrown while the statement runs
        // reach the handlers below.
        co_return co_await WriterDB::instance().useCurrentDatabase(std::move(onDatabase));
    } catch (const WriterDatabaseSessionChangedException&) {
        // Handled ahead of the general case so that a session change reaches the caller without
        // being logged as a failed statement.
        throw;
    } catch (const std::exception& e) {
        DbLog::e(QString::fromUtf8(label) + QStringLiteral(" 失败: ") + QString::fromUtf8(e.what()));
        throw;
    }
}

QCoro::Task<TBBase::SqlRows> TBBase::rawQuery(std::string sql, SqlArgs args) const {
    auto statement = statementOf<SqlRows>(&SqlExecutor::query, std::move(sql), std::move(args));
    co_return co_await _withDatabase<SqlRows>("rawQuery", std::move(statement));
}

QCoro::Task<qint64> TBBase::rawInsert(std::string sql, SqlArgs args) const {
    auto statement = statementOf<qint64>(&SqlExecutor::insert, std::move(sql), std::move(args));
    co_return co_await _withDatabase<qint64>("rawInsert", std::move(statement));
}

QCoro::Task<int> TBBase::rawUpdate(std::string sql, SqlArgs args) const {
    auto statement = statementOf<int>(&SqlExecutor::change, std::move(sql), std::move(args));
    co_return co_await _withDatabase<int>("rawUpdate", std::move(statement));
}

QCoro::Task<int> TBBase::rawDelete(std::string sql, SqlArgs args) const {
    auto statement = statementOf<int>(&SqlExecutor::change, std::move(sql), std::move(args));
    co_return co_await _withDatabase<int>("rawDelete", std::move(statement));
}

QCoro::Task<void> TBBase::rawRun(std::function<void(tvlo::db::SqliteConnection&)> fn) const {
    // The bool only gives _withDatabase a value to return. The lambda is a coroutine that reads fn
    // from its closure, so the std::function holding it must live until the task ends.
    std::function<QCoro::Task<bool>(SqlExecutor&)> statement = [fn](SqlExecutor& ex) -> QCoro::Task<bool> {
        co_await ex.run(fn);
        co_return true;
    };
    co_await _withDatabase<bool>("rawRun", std::move(statement));
}

// Does not look at txn: the action must work through the SqlTransaction it receives. Exceptions
// end here, so the result is the caller's only sign of failure.
QCoro::Task<bool> TBBase::runTransaction(std::function<QCoro::Task<void>(SqlTransaction&)> action) {
    try {
        auto onDatabase = [action](WriterDatabase db) { return db->transaction(action); };
        co_await WriterDB::instance().useCurrentDatabase(std::move(onDatabase));
        co_return true;
    } catch (const WriterDatabaseSessionChangedException&) {
        co_return false;
    } catch (const std::exception& e) {
        DbLog::e(QStringLiteral("runTransaction 失败: ") + QString::fromUtf8(e.what()));
        co_return false;
    } catch (...) {
        DbLog::e(QStringLiteral("runTransaction 失败: 未知错误"));
        co_return false;
    }
}

// Without isDirty both clean and dirty rows count. Soft-deleted and expunged rows are included
// too; "WHERE 1=1" lets the filter be appended with AND.
QCoro::Task<qint64> TBBase::getTotalRow(std::string table, std::optional<bool> isDirty) const {
    std::string sql = "SELECT COUNT(id) FROM " + table + " WHERE 1=1";
    if (isDirty) {
        sql += *isDirty ? " AND dirty=1" : " AND dirty=0";
    }
    co_return firstInt(co_await rawQuery(sql));
}

// Does not filter on deletedAt, so a soft-deleted row is found as well.
QCoro::Task<std::optional<Json>> TBBase::findRow(std::string table, Json id) const {
    const auto rows = co_await rawQuery("SELECT * FROM " + table + " WHERE id=?", tvlo::db::sqlArgs(id));
    if (rows.empty()) {
        co_return std::nullopt;
    }
    co_return rows.front();
}

QCoro::Task<int> TBBase::softDeleteRow(const SyncTable& table, Json id) const {
    // Read once, so updatedAt and deletedAt carry the same time.
    const qint64 t = now();
    co_return co_await rawUpdate("UPDATE " + table.name + " SET dirty=1, updatedAt=?, deletedAt=? WHERE id=?",
                                 tvlo::db::sqlArgs(t, t, id));
}

// A deletedAt of 0 marks a live row. expunged is left alone, so this does not undo the mark set by
// hardDeleteRow.
QCoro::Task<int> TBBase::restoreRow(const SyncTable& table, Json id) const {
    co_return co_await rawUpdate("UPDATE " + table.name + " SET dirty=1, updatedAt=?, deletedAt=0 WHERE id=?",
                                 tvlo::db::sqlArgs(now(), id));
}

// Only a row that was never synced is physically removed. Any other stays in the table with
// expunged=1 and dirty=1, so the deletion remains recorded as an unsynced change.
QCoro::Task<int> TBBase::hardDeleteRow(const SyncTable& table, Json id, bool neverSynced) const {
    if (neverSynced) {
        co_return co_await deleteRowFromDB(table.name, id);
    }
    const qint64 t = now();
    // Naming deletedAt for a table without that column would make the whole statement fail, hence
    // the two forms.
    if (table.hasDeletedAt) {
        co_return co_await rawUpdate("UPDATE " + table.name +
                                         " SET expunged=1, dirty=1, updatedAt=?, deletedAt=? WHERE id=?",
                                     tvlo::db::sqlArgs(t, t, id));
    }
    co_return co_await rawUpdate("UPDATE " + table.name + " SET expunged=1, dirty=1, updatedAt=? WHERE id=?",
                                 tvlo::db::sqlArgs(t, id));
}

QCoro::Task<int> TBBase::deleteRowFromDB(std::string table, Json id) const {
    co_return co_await rawDelete("DELETE FROM " + table + " WHERE id=?", tvlo::db::sqlArgs(id));
}

// Deletes one id at a time and opens no transaction itself. If the third of five ids throws, the
// last two are not attempted; an empty list does nothing.
QCoro::Task<void> TBBase::deleteBatchFromDB(std::string table, std::vector<Json> ids) const {
    for (const auto& id : ids) {
        co_await deleteRowFromDB(table, id);
    }
}
