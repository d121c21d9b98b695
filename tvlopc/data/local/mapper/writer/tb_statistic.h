#pragma once
// book_statistic: one row per batch of writing the editor saved (its id is the batch's id,
// createdAt the time it was recorded), read per local calendar day. Rows are never deleted.
#include "data/local/tb_base.h"
#include "entity/book/statistic_entity.h"

#include <QDateTime>

namespace TBStatisticText {
inline constexpr const char* batchConflict = "写作统计批次与已有记录不一致";
}

// A batch id already stored with other figures.
class StatisticBatchConflictError : public std::logic_error {
public:
    StatisticBatchConflictError() : std::logic_error(TBStatisticText::batchConflict) {}
};

class TBStatistic : public TBBase {
public:
    using TBBase::TBBase;

    static const SyncTable& table();

    QCoro::Task<std::optional<StatisticEntity>> findStatistic(QString id) const;
    // Oldest createdAt first.
    QCoro::Task<QList<StatisticEntity>> findStatisticList(std::optional<bool> isDirty = std::nullopt) const;
    // Rows with start <= createdAt < end.
    QCoro::Task<QList<StatisticEntity>> findStatisticListByDateRange(QDateTime start, QDateTime end) const;
    // The sum of inputWordCount over the rows with start <= createdAt < end, read on the
    // createdAt index without loading the rows.
    QCoro::Task<qint64> sumInputWordCountByDateRange(QDateTime start, QDateTime end) const;
    // Rows of the local calendar day of the date-time (midnight belongs to the new day).
    QCoro::Task<QList<StatisticEntity>> findStatisticByDate(QDateTime dateTime) const;
    // One entry per local day with rows, ascending; each entry's day is set and its figures
    // are the sums of the day's rows (session and idle seconds from validly timed rows only;
    // mixedTiming when the day holds any other row).
    QCoro::Task<QList<StatisticEntity>> findStatisticListByDayGroup() const;
    // A local row needs recordedAt (its createdAt) unless it is sync or merge data.
    QCoro::Task<qint64> createStatistic(StatisticEntity& row, bool isSyncData = false, bool isMergeData = false,
                                        std::optional<QDateTime> recordedAt = std::nullopt) const;
    // For sync only: writes the row clean (dirty 0), updatedAt as given; 0 when unchanged.
    QCoro::Task<int> updateStatistic(StatisticEntity& row) const;
    QCoro::Task<bool> checkIgnoreUpdate(StatisticEntity row) const;
    // A pushed row came back with its usn: clean when it still equals what was sent, else
    // only the usn rises and it stays dirty for the next push.
    QCoro::Task<void> acknowledgeSync(StatisticEntity pushed, qint64 usn) const;
    // A pulled row: inserted when missing, else its figures overwrite the local ones clean.
    QCoro::Task<void> applySyncStatistic(StatisticEntity pulled) const;
    // Stores a batch once. A batch saved again with the same figures and time is a success
    // that writes nothing; with other figures it throws StatisticBatchConflictError and the
    // stored row stays.
    QCoro::Task<void> saveWritingStatistic(StatisticEntity row, QDateTime recordedAt) const;
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt) const;

private:
    static QCoro::Task<void> saveOnDatabase(WriterDatabase db, StatisticEntity row, QDateTime recordedAt);
    static QCoro::Task<void> saveOn(tvlo::db::SqlExecutor* executor, StatisticEntity row, QDateTime recordedAt);
};
