#pragma once
// The store operations of word-count plans used by the views, and the progress snapshot of
// the active plan. Every local change fires CodeWordPlanUpdatedEvent. The repository holds no
// state: one constant instance serves everybody.
#include "entity/plan/code_word_plan_entity.h"

#include <QList>
#include <optional>
#include <qcoro/qcorotask.h>

// The active plan with today's and the current cycle's words and the cycle target resolved
// for today. Immutable; progress values are not capped at 1.
class CodeWordPlanSnapshot {
public:
    CodeWordPlanSnapshot() = default;
    CodeWordPlanSnapshot(std::optional<CodeWordPlanEntity> plan, qint64 todayWords, qint64 cycleWords,
                         qint64 cycleTarget)
        : _plan(std::move(plan)), _todayWords(todayWords), _cycleWords(cycleWords), _cycleTarget(cycleTarget) {}

    // No plan and zeros: every view's initial value.
    static const CodeWordPlanSnapshot& empty();

    const std::optional<CodeWordPlanEntity>& plan() const { return _plan; }
    qint64 todayWords() const { return _todayWords; }
    qint64 cycleWords() const { return _cycleWords; }
    qint64 cycleTarget() const { return _cycleTarget; }

    // 0 without a plan or a positive daily target; negative word totals count as 0.
    double todayProgress() const;
    // 0 without a positive cycle target; negative word totals count as 0.
    double cycleProgress() const;

private:
    std::optional<CodeWordPlanEntity> _plan;
    qint64 _todayWords = 0;
    qint64 _cycleWords = 0;
    qint64 _cycleTarget = 0;
};

struct CodeWordPlanSaveArgs {
    qint64 cycleType = 2;
    qint64 dailyTarget = 2000;
    qint64 cycleTargetMode = 1;
    qint64 cycleTarget = 60000;
};

class CodeWordPlanRepository {
public:
    static const CodeWordPlanRepository& instance();

    QCoro::Task<std::optional<CodeWordPlanEntity>> findActive() const;
    // Every revision: effective date, then revision, then creation, ascending.
    QCoro::Task<QList<CodeWordPlanEntity>> findAll() const;
    // The snapshot for the current moment; the empty one without an active plan. Database
    // failures reach the caller.
    QCoro::Task<CodeWordPlanSnapshot> loadSnapshot() const;
    // Makes the targets the active plan from today on and answers the plan active afterwards:
    // a plan that took effect today is edited in place; any other active plan ends yesterday
    // and a new revision of its series starts today; without one a new series starts. The
    // targets are not checked here (the setting dialog does). Both writes of a new revision
    // are one transaction: a failure leaves the old plan active, and reaches the caller.
    QCoro::Task<CodeWordPlanEntity> save(CodeWordPlanSaveArgs args) const;
    // Ends the active plan today (it still counts for today); nothing without one.
    QCoro::Task<void> end() const;
};
