/*
 * Stores code word plans and carries them through sync. Creating and updating bind the same value
 * list and set the dirty flag by the origin of the change: 1 for local and merged plans, 0 for
 * sync data. The two sync methods look the plan up by id first, then write through these same
 * methods, so a pulled or acknowledged plan ends up clean.
 */
#include "data/local/mapper/writer/tb_code_word_plan.h"

#include "data/local/query_condition_builder.h"

using tvlo::db::sqlArgs;

// The order must match the column list in createPlan, and id must stay first because updatePlan
// moves it to the end.
tvlo::db::SqlArgs TBCodeWordPlan::_values(const CodeWordPlanEntity& plan) {
    return sqlArgs(plan.id.value().toStdString(), plan.userId, plan.seriesId.toStdString(), plan.revision,
                   plan.cycleType, plan.dailyTarget, plan.cycleTargetMode, plan.cycleTarget,
                   plan.effectiveDate.toStdString(), plan.endDate.toStdString(), plan.status, plan.usn, plan.dirty,
                   plan.createdAt, plan.updatedAt);
}

QList<CodeWordPlanEntity> TBCodeWordPlan::toPlans(const SqlRows& rows) {
    QList<CodeWordPlanEntity> out;
    out.reserve(qsizetype(rows.size()));
    for (const auto& row : rows) {
        out.append(CodeWordPlanEntity::fromJson(row));
    }
    return out;
}

// Among plans of status 1 the latest effectiveDate wins, then the higher revision, then the last
// update: revisions 1 and 2 for the same day give revision 2.
QCoro::Task<std::optional<CodeWordPlanEntity>> TBCodeWordPlan::findActivePlan() const {
    const SqlRows rows = co_await rawQuery(
        "SELECT * FROM code_word_plan WHERE status=? ORDER BY effectiveDate DESC, revision DESC, updatedAt DESC LIMIT 1",
        sqlArgs(1));
    if (rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<CodeWordPlanEntity> out = CodeWordPlanEntity::fromJson(rows.front());
    co_return out;
}

QCoro::Task<std::optional<CodeWordPlanEntity>> TBCodeWordPlan::findById(QString id) const {
    const SqlRows rows = co_await rawQuery("SELECT * FROM code_word_plan WHERE id=?", sqlArgs(id.toStdString()));
    if (rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<CodeWordPlanEntity> out = CodeWordPlanEntity::fromJson(rows.front());
    co_return out;
}

// Oldest first, the reverse of findActivePlan.
QCoro::Task<QList<CodeWordPlanEntity>> TBCodeWordPlan::findPlanList(std::optional<bool> isDirty) const {
    QueryConditionBuilder where;
    where.addFlag("dirty", isDirty);
    const std::string sql = "SELECT * FROM code_word_plan WHERE " + where.joinConditions() +
                            " ORDER BY effectiveDate ASC, revision ASC, createdAt ASC";
    const SqlRows rows = co_await rawQuery(sql, where.arguments);
    QList<CodeWordPlanEntity> out = toPlans(rows);
    co_return out;
}

// A local plan gets one time for both stamps, so they start equal. Sync and merge data keep the
// stamps they came with. The flags are set on the caller's record, which then matches the stored
// row.
QCoro::Task<qint64> TBCodeWordPlan::createPlan(CodeWordPlanEntity& plan, bool isSyncData, bool isMergeData) const {
    if (isSyncData) {
        plan.dirty = 0;
    } else {
        plan.dirty = 1;
        if (!isMergeData) {
            const qint64 t = now();
            plan.createdAt = t;
            plan.updatedAt = t;
        }
    }
    // Taken only after the flags and stamps are set, since the list holds their present values.
    const SqlArgs args = _values(plan);
    co_return co_await rawInsert("INSERT INTO code_word_plan(id, userId, seriesId, revision, cycleType, dailyTarget, "
                                 "cycleTargetMode, cycleTarget, effectiveDate, endDate, status, usn, dirty, "
                                 "createdAt, updatedAt) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                                 args);
}

// Every column is written, createdAt and usn included, so the record must be complete and not just
// hold the changed fields.
QCoro::Task<int> TBCodeWordPlan::updatePlan(CodeWordPlanEntity& plan, bool isSyncData) const {
    if (isSyncData) {
        plan.dirty = 0;
    } else {
        plan.dirty = 1;
        plan.updatedAt = now();
    }
    SqlArgs args = _values(plan);
    // id is copied before the erase destroys it. The 15 values then run from userId to updatedAt
    // with id last, fitting the 14 SET columns and the WHERE.
    const Json id = args.front();
    args.erase(args.begin());
    args.push_back(id);
    co_return co_await rawUpdate("UPDATE code_word_plan SET userId=?, seriesId=?, revision=?, cycleType=?, "
                                 "dailyTarget=?, cycleTargetMode=?, cycleTarget=?, effectiveDate=?, endDate=?, "
                                 "status=?, usn=?, dirty=?, createdAt=?, updatedAt=? WHERE id=?",
                                 args);
}

// An unchanged plan is written clean with the new usn. One edited while the push was under way
// keeps its values and dirty flag, so the edit still counts as unsent.
QCoro::Task<void> TBCodeWordPlan::acknowledgeSync(CodeWordPlanEntity pushed, qint64 usn) const {
    const std::optional<CodeWordPlanEntity> stored = co_await findById(pushed.id.value());
    if (!stored) {
        co_return;
    }
    CodeWordPlanEntity current = *stored;
    current.userId = pushed.userId; // set only for sending
    if (JsonUtil::dump(current.toJson()) == JsonUtil::dump(pushed.toJson())) {
        pushed.usn = usn;
        co_await updatePlan(pushed, true);
        co_return;
    }
    // The usn never goes down: a stored 7 stays when 5 arrives. NULL counts as 0, and the cast is
    // needed because SQLite ranks any text above any integer.
    co_await rawUpdate("UPDATE code_word_plan SET usn=MAX(CAST(COALESCE(usn,0) AS INTEGER),?) WHERE id=?",
                       sqlArgs(usn, pushed.id.value().toStdString()));
}

// Neither usn nor dirty flag is compared here: the pulled plan replaces whatever row holds its id.
QCoro::Task<void> TBCodeWordPlan::storeSyncPlan(CodeWordPlanEntity plan) const {
    const std::optional<CodeWordPlanEntity> existing = co_await findById(plan.id.value());
    if (existing) {
        co_await updatePlan(plan, true);
    } else {
        co_await createPlan(plan, true);
    }
}

QCoro::Task<qint64> TBCodeWordPlan::getTotalRow(std::optional<bool> isDirty) const {
    // The qualifier is needed because this method hides the base class's method of the same name.
    co_return co_await TBBase::getTotalRow("code_word_plan", isDirty);
}
