// Step 7's second half, the push of word-count plans, and the hand-off of a plan conflict to
// the writer, which the plan pull shares. The server answers a plan push that contradicts
// its plan with a conflict carrying the cloud plan: an ended cloud plan is stored and the
// push goes again; an active one is put to the writer, whose choice is written and pushed.
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_code_word_plan.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/tb_base.h"
#include "services/plan/code_word_plan_conflict_util.h"
#include "services/plan/code_word_plan_util.h"
#include "services/sync/sync_util.h"
#include "utils/log_util.h"

#include <cmath>

namespace {
const QString kPlanStateBroken = QStringLiteral("本机码字计划状态异常，请重新同步");
const QString kPlanConflictAgain = QStringLiteral("码字计划冲突，请重新同步");
const QString kPlanReplyBroken = QStringLiteral("码字计划同步响应异常");
const QString kPlanTransactionFailed = QStringLiteral("事务操作失败");

// The reason the server gave, as text; the default when it gave none.
QString planConflictReason(const Json& data) {
    const Json reason = data.value("conflictReason", Json());
    if (reason.is_string()) {
        const QString text = JsonUtil::q(reason.get<std::string>());
        return text.isEmpty() ? kPlanConflictAgain : text;
    }
    if (reason.is_null()) {
        return kPlanConflictAgain;
    }
    // A reason that is neither text nor null is shown as its JSON, so a bare 17 reads as "17".
    return JsonUtil::q(JsonUtil::dump(reason));
}

// The cloud plan of a conflict reply: an object with a text id, else none.
std::optional<CodeWordPlanEntity> planFromConflict(const Json& data) {
    const Json cloud = data.value("cloudPlan", Json());
    if (!cloud.is_object() || !cloud.value("id", Json()).is_string()) {
        return std::nullopt;
    }
    return CodeWordPlanEntity::fromJson(cloud);
}
} // namespace

SyncUtil::CodeWordPlanConflictPrompt& SyncUtil::codeWordPlanConflictPrompt() {
    // A function-local static, so one prompt serves all SyncUtil objects. It is returned by
    // reference for the interface to fill in; until then it is empty, and a conflict between
    // active plans is reported instead of asked.
    static CodeWordPlanConflictPrompt prompt;
    return prompt;
}

QCoro::Task<bool> SyncUtil::_pushCodeWordPlan(bool allowConflictRetry) {
    std::weak_ptr<SyncUtil*> self = _self;
    auto alive = [self] {
        auto s = self.lock();
        return s && *s;
    };
    // Counts only the rounds that stored an ended cloud plan. The check comes after the increment,
    // so exactly maxCodeWordPlanRestarts such rounds are allowed and the next one stops the push.
    int endedCloudRestarts = 0;
    for (;;) {
        const TBCodeWordPlan plans;
        // Read anew in each round, because an identity repair, a stored cloud plan or the writer's
        // choice changes what has to go up.
        QList<CodeWordPlanEntity> dirty = co_await plans.findPlanList(true);
        if (dirty.isEmpty()) {
            co_return true;
        }
        const qint64 userId = Account::instance().userId();
        Json body = Json::array();
        QStringList ids;
        for (CodeWordPlanEntity& plan : dirty) {
            plan.userId = userId;
            body.push_back(plan.toJson());
            ids.append(plan.id.value());
        }
        SyncRequest push;
        push.data = std::move(body);
        const API api = API::pushCodeWordPlan();
        const ResponseEntity reply = co_await _requestSync(api, push);
        if (!alive()) {
            co_return false;
        }
        if (reply.status != 200 || !reply.data.is_object()) {
            const _IdentityRepairStatus status = co_await _repairIdentityConflict(
                reply, SyncDataCategory::codeWordPlan, QStringLiteral("codeWordPlan"), ids);
            if (!alive()) {
                co_return false;
            }
            // The repair may have changed the local plans, so the body is built again from the
            // table instead of being resent.
            if (status == _IdentityRepairStatus::repaired) {
                continue;
            }
            if (status == _IdentityRepairStatus::notConflict) {
                LogUtil::e(QStringLiteral("上传码字计划失败:") + reply.message);
                _fireEvent(SyncStateUpdateEvent(_pushRefusalText(reply), SyncStatus::error));
            }
            co_return false;
        }
        const Json& data = reply.data;
        // Only a boolean true marks a conflict; a text "true" or a number 1 does not.
        if (data.value("conflict", Json()) == Json(true)) {
            // Once retries are used up the cloud plan is not even read, so a conflict of either
            // kind ends the push with the server's reason.
            const std::optional<CodeWordPlanEntity> cloud = allowConflictRetry ? planFromConflict(data) : std::nullopt;
            if (!cloud) {
                _fireEvent(SyncStateUpdateEvent(planConflictReason(data), SyncStatus::error));
                co_return false;
            }
            if (cloud->isActive()) {
                // The writer chooses between two running plans, so there must be a local one to
                // set against the cloud's. Without it there is nothing to ask.
                const std::optional<CodeWordPlanEntity> local = co_await plans.findActivePlan();
                if (!alive()) {
                    co_return false;
                }
                if (!local) {
                    _fireEvent(SyncStateUpdateEvent(kPlanStateBroken, SyncStatus::error));
                    co_return false;
                }
                // An empty result means the conflict was not settled, and any event has already
                // been fired there. Both true and false mean a choice was stored, and the push
                // goes on either way.
                const std::optional<bool> kept = co_await _resolveCodeWordPlanConflict(*local, *cloud);
                if (!kept || !alive()) {
                    co_return false;
                }
                // The writer is asked at most once per push; another conflict after this choice is
                // an error.
                allowConflictRetry = false;
                continue;
            }
            // A server that answers every push with another ended plan would restart the step
            // without end.
            if (++endedCloudRestarts > maxCodeWordPlanRestarts) {
                _fireEvent(SyncStateUpdateEvent(kPlanConflictAgain, SyncStatus::error));
                co_return false;
            }
            // Copied for the transaction, which works from its own record and not from the reply.
            const CodeWordPlanEntity ended = *cloud;
            auto store = [ended](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
                const TBCodeWordPlan bound(&txn);
                co_await bound.storeSyncPlan(ended);
            };
            const bool stored = co_await TBBase::runTransaction(store);
            if (!alive()) {
                co_return false;
            }
            if (!stored) {
                _fireEvent(SyncStateUpdateEvent(kPlanTransactionFailed, SyncStatus::error));
                co_return false;
            }
            continue;
        }
        const Json usnMap = data.value("usnMap", Json());
        if (!usnMap.is_object()) {
            _fireEvent(SyncStateUpdateEvent(kPlanReplyBroken, SyncStatus::error));
            co_return false;
        }
        const QList<CodeWordPlanEntity> sent = dirty;
        auto acknowledge = [sent, usnMap](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            const TBCodeWordPlan bound(&txn);
            QList<qint64> usns;
            for (const CodeWordPlanEntity& plan : sent) {
                // The lookup is guarded because the const operator[] of the JSON library must not
                // be used with a missing key.
                const std::string key = JsonUtil::s(plan.id.value());
                const Json value = usnMap.contains(key) ? usnMap[key] : Json();
                // Leaving here is not a failure, so what was written before the gap is committed.
                // With plans A, B and C sent and no number for B, A is acknowledged while B and C
                // are left untouched.
                if (!value.is_number()) {
                    // The rest stay dirty for the next cycle; the cursor stays where it is.
                    co_return;
                }
                // A number sent in floating form loses its fraction: 7.0 and 7.9 both give 7.
                const qint64 usn = value.is_number_integer() ? value.get<qint64>()
                                                             : qint64(std::trunc(value.get<double>()));
                co_await bound.acknowledgeSync(plan, usn);
                usns.append(usn);
            }
            // Reached only when each plan sent had a number. It shares the transaction with the
            // acknowledgements, so the cursor does not get ahead of the rows.
            co_await SyncUtil::_advanceLastSyncUsn(txn, usns);
        };
        const bool committed = co_await TBBase::runTransaction(acknowledge);
        if (!alive()) {
            co_return false;
        }
        if (!committed) {
            _fireEvent(SyncStateUpdateEvent(kPlanTransactionFailed, SyncStatus::error));
            co_return false;
        }
        SyncStateUpdateEvent progress(reply.message, SyncStatus::syncing);
        progress.syncDataDirection = SyncDataDirection::push;
        progress.syncDataCategory = SyncDataCategory::codeWordPlan;
        progress.syncDataIdList = ids;
        _fireEvent(progress);
        eventBus().fire(CodeWordPlanUpdatedEvent());
        co_return true;
    }
}

QCoro::Task<std::optional<bool>> SyncUtil::_resolveCodeWordPlanConflict(CodeWordPlanEntity local,
                                                                       CodeWordPlanEntity cloud) {
    // A copy, not a reference: it keeps the callable alive while the writer decides, even if the
    // shared prompt is replaced in the meantime.
    const CodeWordPlanConflictPrompt prompt = codeWordPlanConflictPrompt();
    if (!prompt) {
        _fireEvent(SyncStateUpdateEvent(kPlanConflictAgain, SyncStatus::error));
        co_return std::nullopt;
    }
    std::weak_ptr<SyncUtil*> self = _self;
    QCoro::Task<bool> asking = prompt(local, cloud);
    const bool keepLocal = co_await asking;
    if (auto s = self.lock(); !s || !*s) {
        co_return std::nullopt;
    }
    const QDateTime now = CodeWordPlanUtil::now();
    // With one id on both sides a single row stands for both plans, and writing the two records
    // would make one overwrite the other. The write below therefore treats the other plan
    // separately only when the ids differ.
    const bool sameId = local.id.value() == cloud.id.value();
    if (keepLocal) {
        CodeWordPlanConflictUtil::applyLocalChoice(local, cloud, now);
    } else {
        CodeWordPlanConflictUtil::applyCloudChoice(local, cloud, now);
    }
    // The records are captured after the choice was applied to them, and all writes of that choice
    // share one transaction, so the table cannot end up with only one of the two plans updated.
    auto write = [local, cloud, keepLocal, sameId](tvlo::db::SqlTransaction& txn) mutable -> QCoro::Task<void> {
        const TBCodeWordPlan plans(&txn);
        if (keepLocal) {
            if (!sameId) {
                // The end of the cloud plan goes up with the next push.
                const std::optional<CodeWordPlanEntity> existing = co_await plans.findById(cloud.id.value());
                if (existing) {
                    co_await plans.updatePlan(cloud);
                } else {
                    co_await plans.createPlan(cloud, false, true);
                }
            }
            co_await plans.updatePlan(local);
            co_return;
        }
        // A local plan under another id keeps its own row and is updated there. Under the same id
        // this step is skipped, as the cloud record stored next takes that row.
        if (!sameId) {
            co_await plans.updatePlan(local);
        }
        co_await plans.storeSyncPlan(cloud);
    };
    const bool committed = co_await TBBase::runTransaction(write);
    if (auto s = self.lock(); !s || !*s) {
        co_return std::nullopt;
    }
    if (!committed) {
        _fireEvent(SyncStateUpdateEvent(kPlanTransactionFailed, SyncStatus::error));
        co_return std::nullopt;
    }
    // Fired after the commit, so listeners that read the plans again find the writer's choice in
    // place.
    eventBus().fire(CodeWordPlanUpdatedEvent());
    co_return keepLocal;
}
