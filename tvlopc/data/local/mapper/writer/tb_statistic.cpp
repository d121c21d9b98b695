#include "data/local/mapper/writer/tb_statistic.h"

#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/mapper/writer/writing_statistic_summary.h"
#include "data/local/query_condition_builder.h"

using tvlo::db::sqlArgs;
using WriterMapperUtil::epochMs;
using WriterMapperUtil::localDayStart;

namespace {
const std::vector<std::string> kUpdateColumns{"inputSeconds",   "timingVersion", "sessionSeconds", "idleSeconds",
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

QCoro::Task<QList<StatisticEntity>> TBStatistic::findStatisticListByDateRange(QDateTime start, QDateTime end) const {
    const SqlRows rows =
        co_await rawQuery("SELECT * FROM book_statistic WHERE createdAt>=? AND createdAt<? ORDER BY createdAt",
                          sqlArgs(epochMs(start), epochMs(end)));
    QList<StatisticEntity> out = toStatistics(rows);
    co_return out;
}

QCoro::Task<QList<StatisticEntity>> TBStatistic::findStatisticByDate(QDateTime dateTime) const {
    const QDate day = dateTime.toLocalTime().date();
    const QDateTime start = localDayStart(day);
    const QDateTime end = localDayStart(day.addDays(1));
    co_return co_await findStatisticListByDateRange(start, end);
}

QList<StatisticEntity> TBStatistic::groupByDay(const QList<StatisticEntity>& rows) {
    // Rows come oldest first, so a row either joins the last day or starts a new one; the
    // last day's bounds are kept in milliseconds so most rows need no calendar conversion.
    QList<StatisticEntity> days;
    qint64 dayStart = 0;
    qint64 dayEnd = 0;
    for (const StatisticEntity& row : rows) {
        if (days.isEmpty() || row.createdAt < dayStart || row.createdAt >= dayEnd) {
            const QDate date = QDateTime::fromMSecsSinceEpoch(row.createdAt).date();
            dayStart = epochMs(localDayStart(date));
            dayEnd = epochMs(localDayStart(date.addDays(1)));
            if (days.isEmpty() || days.back().day.value() != date) {
                StatisticEntity entry;
                entry.day = date;
                days.append(entry);
            }
        }
        WritingStatisticSummary::add(days.back(), row);
    }
    return days;
}

QCoro::Task<QList<StatisticEntity>> TBStatistic::findStatisticListByDayGroup() const {
    const QList<StatisticEntity> rows = co_await findStatisticList();
    QList<StatisticEntity> days = groupByDay(rows);
    co_return days;
}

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
        args.push_back(json.contains(column) ? json[column] : Json(nullptr));
    }
    const std::string sql = "INSERT INTO book_statistic(" + names + ") VALUES(?,?,?,?,?,?,?,?,?,?)";
    co_return co_await rawInsert(sql, args);
}

QCoro::Task<bool> TBStatistic::checkIgnoreUpdate(StatisticEntity row) const {
    co_return co_await TBBase::checkIgnoreUpdate(table(), row);
}

QCoro::Task<int> TBStatistic::updateStatistic(StatisticEntity& row) const {
    const bool unchanged = co_await checkIgnoreUpdate(row);
    if (unchanged) {
        co_return 0;
    }
    row.dirty = 0;
    const std::string sql = WriterMapperUtil::updateByIdSql("book_statistic", kUpdateColumns);
    const SqlArgs args = WriterMapperUtil::updateByIdArgs(row.toJson(), kUpdateColumns);
    co_return co_await rawUpdate(sql, args);
}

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
    if (txn) {
        co_await saveOn(txn, std::move(row), std::move(recordedAt));
        co_return;
    }
    // One gate entry for both statements, so the database cannot change between them.
    auto onDatabase = [row, recordedAt](WriterDatabase db) { return saveOnDatabase(db, row, recordedAt); };
    co_await WriterDB::instance().useCurrentDatabase(std::move(onDatabase));
}

QCoro::Task<qint64> TBStatistic::getTotalRow(std::optional<bool> isDirty) const {
    co_return co_await TBBase::getTotalRow("book_statistic", isDirty);
}
