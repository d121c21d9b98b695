#pragma once
// code_word_plan: the revisions of the word-count plans. Plans are never deleted here; a
// plan ends by an update of its status and end date.
#include "data/local/tb_base.h"
#include "entity/plan/code_word_plan_entity.h"

class TBCodeWordPlan : public TBBase {
public:
    using TBBase::TBBase;

    // Newest effective date, then the higher revision, then the later update.
    QCoro::Task<std::optional<CodeWordPlanEntity>> findActivePlan() const;
    QCoro::Task<std::optional<CodeWordPlanEntity>> findById(QString id) const;
    // Oldest effective date first.
    QCoro::Task<QList<CodeWordPlanEntity>> findPlanList(std::optional<bool> isDirty = std::nullopt) const;
    QCoro::Task<qint64> createPlan(CodeWordPlanEntity& plan, bool isSyncData = false, bool isMergeData = false) const;
    // No comparison: every column but id is written, createdAt included.
    QCoro::Task<int> updatePlan(CodeWordPlanEntity& plan, bool isSyncData = false) const;
    // A pushed plan came back with its usn: when the row still equals what was sent (userId
    // aside) it is stored whole as sent, clean, with that usn; otherwise only its usn rises
    // and it stays dirty. Nothing when the row is gone.
    QCoro::Task<void> acknowledgeSync(CodeWordPlanEntity pushed, qint64 usn) const;
    // A plan from the server stored clean: inserted when no plan has its id, else written
    // over that plan.
    QCoro::Task<void> storeSyncPlan(CodeWordPlanEntity plan) const;
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt) const;

    // The fifteen column values in table order.
    static tvlo::db::SqlArgs _values(const CodeWordPlanEntity& plan);

private:
    static QList<CodeWordPlanEntity> toPlans(const SqlRows& rows);
};
