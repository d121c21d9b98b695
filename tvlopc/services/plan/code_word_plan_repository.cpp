/*
 * Reads and writes plan records through TBCodeWordPlan and combines the active plan with word sums
 * from TBStatistic into a snapshot. Changing a plan's targets keeps the past intact: a plan from
 * an earlier day is closed and followed by a new revision, so earlier days keep the targets they
 * had. Status 1 marks a plan created here as running and status 2 one that has ended. Writers fire
 * the update event only after their database work has succeeded.
 */
#include "services/plan/code_word_plan_repository.h"

#include "data/local/mapper/writer/tb_code_word_plan.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "data/local/writer_db.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "services/plan/code_word_plan_util.h"
#include "utils/id_util.h"

#include <algorithm>

const CodeWordPlanSnapshot& CodeWordPlanSnapshot::empty() {
    static const CodeWordPlanSnapshot none;
    return none;
}

// The cast comes before the division, otherwise 1000 of 2000 words would give 0 instead of 0.5.
// 2500 of 2000 gives 1.25.
double CodeWordPlanSnapshot::todayProgress() const {
    if (!_plan || _plan->dailyTarget <= 0) {
        return 0;
    }
    return double(std::max<qint64>(_todayWords, 0)) / double(_plan->dailyTarget);
}

double CodeWordPlanSnapshot::cycleProgress() const {
    if (_cycleTarget <= 0) {
        return 0;
    }
    return double(std::max<qint64>(_cycleWords, 0)) / double(_cycleTarget);
}

const CodeWordPlanRepository& CodeWordPlanRepository::instance() {
    static const CodeWordPlanRepository repository;
    return repository;
}

QCoro::Task<std::optional<CodeWordPlanEntity>> CodeWordPlanRepository::findActive() const {
    const TBCodeWordPlan plans;
    std::optional<CodeWordPlanEntity> active = co_await plans.findActivePlan();
    co_return active;
}

QCoro::Task<QList<CodeWordPlanEntity>> CodeWordPlanRepository::findAll() const {
    const TBCodeWordPlan plans;
    QList<CodeWordPlanEntity> all = co_await plans.findPlanList();
    co_return all;
}

QCoro::Task<CodeWordPlanSnapshot> CodeWordPlanRepository::loadSnapshot() const {
    // The clock is read once, so the day, the cycle and the target all belong to the same moment
    // even if midnight passes between the queries.
    const QDateTime now = CodeWordPlanUtil::now();
    const TBCodeWordPlan plans;
    const std::optional<CodeWordPlanEntity> plan = co_await plans.findActivePlan();
    if (!plan) {
        co_return CodeWordPlanSnapshot::empty();
    }
    const TBStatistic statistics;
    const QDate today = now.date();
    const QDateTime dayStart = today.startOfDay();
    // The next midnight is found through the calendar, not by adding 24 hours, so a day of 23 or
    // 25 hours is still covered exactly.
    const QDateTime dayEnd = today.addDays(1).startOfDay();
    const qint64 todayWords = co_await statistics.sumInputWordCountByDateRange(dayStart, dayEnd);
    const QDateTime cycleStart = CodeWordPlanUtil::cycleStart(now, plan->cycleType);
    const QDateTime cycleEnd = CodeWordPlanUtil::cycleEndExclusive(now, plan->cycleType);
    const qint64 cycleWords = co_await statistics.sumInputWordCountByDateRange(cycleStart, cycleEnd);
    const qint64 cycleTarget = CodeWordPlanUtil::resolvedCycleTarget(*plan, now);
    co_return CodeWordPlanSnapshot(plan, todayWords, cycleWords, cycleTarget);
}

QCoro::Task<CodeWordPlanEntity> CodeWordPlanRepository::save(CodeWordPlanSaveArgs args) const {
    const QDateTime now = CodeWordPlanUtil::now();
    const QString today = CodeWordPlanUtil::dateKey(now);
    const QString yesterday = CodeWordPlanUtil::dateKey(now.date().addDays(-1));
    // In mode 1 the given cycle target is replaced: 2000 words a day become 14000 for a week or
    // 60000 for a 30-day month. This must happen before the lambda below copies args.
    if (args.cycleTargetMode == 1) {
        args.cycleTarget = qint64(CodeWordPlanUtil::daysInCycle(now, args.cycleType)) * args.dailyTarget;
    }
    // Carries the resulting plan out of the transaction; copies of the lambda share this one
    // object.
    auto saved = std::make_shared<CodeWordPlanEntity>();
    auto action = [args, today, yesterday, saved](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        const TBCodeWordPlan plans(&txn);
        std::optional<CodeWordPlanEntity> active = co_await plans.findActivePlan();
        // A second change on the same day edits the record, as closing it yesterday would put its
        // end before its start.
        if (active && active->effectiveDate == today) {
            active->cycleType = args.cycleType;
            active->dailyTarget = args.dailyTarget;
            active->cycleTargetMode = args.cycleTargetMode;
            active->cycleTarget = args.cycleTarget;
            co_await plans.updatePlan(*active);
            *saved = *active;
            co_return;
        }
        CodeWordPlanEntity next;
        next.id = IDUtil::getId();
        next.seriesId = IDUtil::getId();
        next.revision = 1;
        // The new revision stays in the old plan's series, whose last day is the one before the
        // new plan starts.
        if (active) {
            next.seriesId = active->seriesId;
            next.revision = active->revision + 1;
            active->status = 2;
            active->endDate = yesterday;
            co_await plans.updatePlan(*active);
        }
        next.cycleType = args.cycleType;
        next.dailyTarget = args.dailyTarget;
        next.cycleTargetMode = args.cycleTargetMode;
        next.cycleTarget = args.cycleTarget;
        next.effectiveDate = today;
        next.status = 1;
        co_await plans.createPlan(next);
        *saved = next;
    };
    // A coroutine lambda reads its captures from the closure object, so that object must outlive
    // the run; onDatabase keeps a copy in this frame until the await is over.
    auto onDatabase = [action](WriterDatabase db) { return db->transaction(action); };
    co_await WriterDB::instance().useCurrentDatabase(onDatabase);
    // A failed transaction throws at the await above, so listeners hear only of plans that were
    // stored.
    eventBus().fire(CodeWordPlanUpdatedEvent());
    CodeWordPlanEntity result = *saved;
    co_return result;
}

QCoro::Task<void> CodeWordPlanRepository::end() const {
    const TBCodeWordPlan plans;
    std::optional<CodeWordPlanEntity> active = co_await plans.findActivePlan();
    if (!active) {
        co_return;
    }
    active->status = 2;
    active->endDate = CodeWordPlanUtil::dateKey(CodeWordPlanUtil::now());
    co_await plans.updatePlan(*active);
    eventBus().fire(CodeWordPlanUpdatedEvent());
}
