/*
 * Stores writing statistics in book_statistic and sums them per local day. A row recorded here
 * enters through saveWritingStatistic, which inserts it once and accepts a repeat only if the
 * stored values agree; a pulled row enters through applySyncStatistic, which inserts or updates
 * it. Rows from a sync are written with dirty 0, local and merged ones with dirty 1. Date queries
 * and day groups go by createdAt, the time of recording.
 */
#include "data/local/mapper/writer/tb_statistic.h"

#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/mapper/writer/writing_statistic_summary.h"
#include "data/local/query_condition_builder.h"

#include <QTimeZone>

using tvlo::db::sqlArgs;
using WriterMapperUtil::epochMs;
using WriterMapperUtil::localDayStart;

namespace {
// createdAt is missing on purpose of the day grouping: an update can change a row's figures but
// never move it to another day.
const std::vector<std::string> kStatisticUpdateColumns{"inputSeconds",   "timingVersion", "sessionSeconds", "idleSeconds",
                                              "inputWordCount", "usn",           "dirty",          "updatedAt"};

QList<StatisticEntity> toStatistics(const TBBase::SqlRows& rows) {
    QList<StatisticEntity> out;
    out.reserve(qsizetype(rows.size()));
    for (const auto& row : rows) {
        out.append(StatisticEntity::fromJson(row));
    }
    return out;
}
} // namespace

const SyncTable& TBStatistic::table() {
    static const SyncTable t{"book_statistic",
                             {"id", "inputSeconds", "timingVersion", "sessionSeconds", "idleSeconds",
                              "inputWordCount", "usn", "dirty", "createdAt", "updatedAt"},
                             false};
    return t;
}

QCoro::Task<std::optional<StatisticEntity>> TBStatistic::findStatistic(QString id) const {
    const SqlRows rows = co_await rawQuery("SELECT * FROM book_statistic WHERE id=?", sqlArgs(id.toStdString()));
    if (rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<StatisticEntity> out = StatisticEntity::fromJson(rows.front());
    co_return out;
}

QCoro::Task<QList<StatisticEntity>> TBStatistic::findStatisticList(std::optional<bool> isDirty) const {
    QueryConditionBuilder where;
    where.addFlag("dirty", isDirty);
    const std::string sql = "SELECT * FROM book_statistic WHERE " + where.joinConditions() + " ORDER BY createdAt";
    const SqlRows rows = co_await rawQuery(sql, where.arguments);
    QList<StatisticEntity> out = toStatistics(rows);
    co_return out;
}

// start is included and end is not, so ranges that meet at a boundary never count a row twice.
QCoro::Task<QList<StatisticEntity>> TBStatistic::findStatisticListByDateRange(QDateTime start, QDateTime end) const {
    const SqlRows rows =
        co_await rawQuery("SELECT * FROM book_statistic WHERE createdAt>=? AND createdAt<? ORDER BY createdAt",
                          sqlArgs(epochMs(start), epochMs(end)));
    QList<StatisticEntity> out = toStatistics(rows);
    co_return out;
}

// SUM over no rows is NULL; COALESCE turns that into 0 for an empty range.
QCoro::Task<qint64> TBStatistic::sumInputWordCountByDateRange(QDateTime start, QDateTime end) const {
    const SqlRows rows = co_await rawQuery(
        "SELECT COALESCE(SUM(inputWordCount),0) FROM book_statistic WHERE createdAt>=? AND createdAt<?",
        sqlArgs(epochMs(start), epochMs(end)));
    co_return firstInt(rows);
}

QCoro::Task<void> TBStatistic::acknowledgeSync(StatisticEntity pushed, qint64 usn) const {
    const std::vector<std::string> ignored;
    QCoro::Task<void> acknowledging = TBBase::acknowledgeSync(table(), std::move(pushed), usn, ignored);
    co_await std::move(acknowledging);
}

QCoro::Task<QList<StatisticEntity>> TBStatistic::findStatisticByDate(QDateTime dateTime) const {
    const QDate day = dateTime.toLocalTime().date();
    const QDateTime start = localDayStart(day);
    // The end is the start of the next calendar day, not start plus 24 hours, because a day on
    // which the clocks change is shorter or longer.
    const QDateTime end = localDayStart(day.addDays(1));
    co_return co_await findStatisticListByDateRange(start, end);
}

namespace {
// The local UTC offset (ms) of a createdAt between lo and hi, as SQL: one constant, or a CASE
// over the system zone's transitions in that span. Within one offset period the local day
// is plain arithmetic, so rows need no calendar conversion. The numbers are the zone's own,
// written as decimal literals (the expression appears more than once in the statement).
std::string offsetExpression(qint64 lo, qint64 hi, qint64& minOffset) {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(lo, QTimeZone::utc());
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(hi, QTimeZone::utc());
    qint64 offset = qint64(zone.offsetFromUtc(from)) * 1000;
    // The smallest offset of the span goes back to the caller, which uses it to tell whether a
    // local time could fall before the epoch.
    minOffset = offset;
    const auto transitions = zone.hasTransitions() ? zone.transitions(from, to) : QTimeZone::OffsetDataList();
    if (transitions.isEmpty()) {
        return std::to_string(offset);
    }
    std::string sql = "CASE";
    // offset holds the value in force before transition t, and moves on only after its branch is
    // written. For a zone going from +1 h to +2 h at T the result is CASE WHEN createdAt < T THEN
    // 3600000 ELSE 7200000 END, with minOffset 3600000. The branches need ascending times, since
    // the first match wins.
    for (const auto& t : transitions) {
        sql += " WHEN createdAt < " + std::to_string(t.atUtc.toMSecsSinceEpoch()) + " THEN " + std::to_string(offset);
        offset = qint64(t.offsetFromUtc) * 1000;
        minOffset = std::min(minOffset, offset);
    }
    return sql + " ELSE " + std::to_string(offset) + " END";
}
} // namespace

QCoro::Task<QList<StatisticEntity>> TBStatistic::findStatisticListByDayGroup() const {
    // Grouped in SQL, one row per local day: words and input seconds of every row, session
    // and idle seconds of the validly timed rows, and how many rows are and are not timed.
    QList<StatisticEntity> days;
    const SqlRows span = co_await rawQuery("SELECT MIN(createdAt) AS lo, MAX(createdAt) AS hi FROM book_statistic");
    const auto lo = span.empty() ? std::nullopt : parseInt(span.front().value("lo", Json()));
    const auto hi = span.empty() ? std::nullopt : parseInt(span.front().value("hi", Json()));
    // MIN and MAX over an empty table still answer one row, holding NULLs, so it is the missing
    // values that reveal there is nothing to group.
    if (!lo || !hi) {
        co_return days;
    }
    qint64 minOffset = 0;
    // SQL integer division rounds toward zero, which would put the last day of 1969 into day 0.
    // The longer form first steps down to the day's start: for -1 the adjusted remainder is
    // 86399999, -1 minus that is -86400000, and the division gives day -1. The short form is used
    // when the earliest createdAt plus the smallest offset is not negative.
    const std::string local = "(COALESCE(createdAt, 0) + " + offsetExpression(*lo, *hi, minOffset) + ")";
    // Floor division, also for local times before the epoch.
    const std::string dayNumber =
        *lo + minOffset >= 0 ? local + " / 86400000"
                             : "(" + local + " - ((" + local + " % 86400000) + 86400000) % 86400000) / 86400000";
    // A NULL in any of these columns keeps the test from being true, so the CASE takes its ELSE
    // branch and the row counts as untimed.
    static const std::string timed =
        "timingVersion = 1 AND sessionSeconds >= 0 AND idleSeconds >= 0 AND sessionSeconds >= idleSeconds";
    const std::string sql = "SELECT " + dayNumber +
                            " AS dayNumber, SUM(inputWordCount) AS inputWordCount, SUM(inputSeconds) AS "
                            "inputSeconds, SUM(CASE WHEN " +
                            timed + " THEN sessionSeconds ELSE 0 END) AS sessionSeconds, SUM(CASE WHEN " + timed +
                            " THEN idleSeconds ELSE 0 END) AS idleSeconds, SUM(CASE WHEN " + timed +
                            " THEN 1 ELSE 0 END) AS timedRows, COUNT(*) AS allRows FROM book_statistic GROUP BY "
                            "dayNumber ORDER BY dayNumber";
    const SqlRows rows = co_await rawQuery(sql);
    const QDate epochDay(1970, 1, 1);
    for (const auto& row : rows) {
        using WriterMapperUtil::intOf;
        StatisticEntity entry;
        // dayNumber counts local days from 1 January 1970: 19723 becomes 1 January 2024.
        entry.day = epochDay.addDays(intOf(row, "dayNumber"));
        StatisticEntity part;
        part.inputWordCount = intOf(row, "inputWordCount");
        part.inputSeconds = intOf(row, "inputSeconds");
        const qint64 timedRows = intOf(row, "timedRows");
        // Without a timed row, part keeps its default timing fields, so that a sum of 0 is not
        // mistaken for a measured time.
        if (timedRows > 0) {
            part.timingVersion = 1;
            part.sessionSeconds = intOf(row, "sessionSeconds");
            part.idleSeconds = intOf(row, "idleSeconds");
        }
        WritingStatisticSummary::add(entry, part);
        // With 2 timed rows out of 3, the sums go in as one timed part and a single blank entity
        // stands for the rest, however many there are. With 3 of 3 or 0 of 3, only the part is
        // added.
        if (timedRows > 0 && timedRows < intOf(row, "allRows")) {
            WritingStatisticSummary::add(entry, StatisticEntity()); // the day also holds untimed rows
        }
        days.append(entry);
    }
    co_return days;
}

// Sync data keeps its times and is clean; merge data keeps its times but is dirty; a local record
// is dirty, takes createdAt from recordedAt and gets a new updatedAt. Only the local case needs
// recordedAt, and it throws before any SQL runs if that is absent. The changes are made on the
// caller's row.
QCoro::Task<qint64> TBStatistic::createStatistic(StatisticEntity& row, bool isSyncData, bool isMergeData,
                                                 std::optional<QDateTime> recordedAt) const {
    if (isSyncData) {
        row.dirty = 0;
    } else {
        row.dirty = 1;
        if (!isMergeData) {
            if (!recordedAt) {
                throw std::invalid_argument("写作统计缺少记录时间");
            }
            row.createdAt = epochMs(*recordedAt);
            row.updatedAt = now();
        }
    }
    const Json json = row.toJson();
    SqlArgs args;
    std::string names;
    for (const auto& column : table().columns) {
        names += (names.empty() ? "" : ", ") + column;
        // A field that toJson leaves out is bound as NULL, so the arguments still line up with the
        // column names.
        args.push_back(json.contains(column) ? json[column] : Json(nullptr));
    }
    // The ten placeholders are written by hand and must match the number of columns in table().
    const std::string sql = "INSERT INTO book_statistic(" + names + ") VALUES(?,?,?,?,?,?,?,?,?,?)";
    co_return co_await rawInsert(sql, args);
}

QCoro::Task<bool> TBStatistic::checkIgnoreUpdate(StatisticEntity row) const {
    co_return co_await TBBase::checkIgnoreUpdate(table(), row);
}

QCoro::Task<int> TBStatistic::updateStatistic(StatisticEntity& row) const {
    // The check comes before any change: if it says to ignore the row, nothing is written, dirty
    // stays as it was and the answer is 0.
    const bool unchanged = co_await checkIgnoreUpdate(row);
    if (unchanged) {
        co_return 0;
    }
    row.dirty = 0;
    const std::string sql = WriterMapperUtil::updateByIdSql("book_statistic", kStatisticUpdateColumns);
    const SqlArgs args = WriterMapperUtil::updateByIdArgs(row.toJson(), kStatisticUpdateColumns);
    co_return co_await rawUpdate(sql, args);
}

// Makes a save repeatable. The first call inserts; a repeat with equal figures and record time
// does nothing; a different one, say 150 words where 120 are stored, throws instead of
// overwriting. usn, dirty and updatedAt are not compared, as they can change after the insert
// without the record being another one. The row must carry an id.
QCoro::Task<void> TBStatistic::saveOn(tvlo::db::SqlExecutor* executor, StatisticEntity row, QDateTime recordedAt) {
    const TBStatistic bound(executor);
    const auto stored = co_await bound.findStatistic(row.id.value());
    if (!stored) {
        const std::optional<QDateTime> at = recordedAt;
        co_await bound.createStatistic(row, false, false, at);
        co_return;
    }
    const bool same = stored->inputWordCount == row.inputWordCount && stored->inputSeconds == row.inputSeconds &&
                      stored->timingVersion == row.timingVersion && stored->sessionSeconds == row.sessionSeconds &&
                      stored->idleSeconds == row.idleSeconds && stored->createdAt == epochMs(recordedAt);
    if (!same) {
        throw StatisticBatchConflictError();
    }
}

QCoro::Task<void> TBStatistic::saveOnDatabase(WriterDatabase db, StatisticEntity row, QDateTime recordedAt) {
    co_await saveOn(db.get(), std::move(row), std::move(recordedAt));
}

QCoro::Task<void> TBStatistic::saveWritingStatistic(StatisticEntity row, QDateTime recordedAt) const {
    // Inside a caller's transaction the save has to use that executor, so that it sees the
    // transaction's earlier writes and shares its outcome.
    if (txn) {
        co_await saveOn(txn, std::move(row), std::move(recordedAt));
        co_return;
    }
    // One gate entry for both statements, so the database cannot change between them.
    auto onDatabase = [row, recordedAt](WriterDatabase db) { return saveOnDatabase(db, row, recordedAt); };
    // The lambda is no coroutine itself: it calls one whose parameters are all taken by value, so
    // the running save does not depend on the lambda's captures staying alive.
    co_await WriterDB::instance().useCurrentDatabase(std::move(onDatabase));
}

QCoro::Task<qint64> TBStatistic::getTotalRow(std::optional<bool> isDirty) const {
    co_return co_await TBBase::getTotalRow("book_statistic", isDirty);
}

// A pulled row with an unknown id is inserted as sync data with its own times. For a known id,
// updateStatistic decides whether the local row is replaced or left alone.
QCoro::Task<void> TBStatistic::applySyncStatistic(StatisticEntity pulled) const {
    const auto local = co_await findStatistic(pulled.id.value());
    if (!local) {
        co_await createStatistic(pulled, true);
        co_return;
    }
    co_await updateStatistic(pulled);
}
