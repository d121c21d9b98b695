// The repair of ids the server refused, as the push sees it: the per-push counter, the
// replacements remembered for the signed-in account, and the views that hold ids, told one
// after another before the push retries.
#include "data/account/account.h"
#include "data/local/sync_identity_repair_util.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace {

struct IdentityListenerEntry {
    // Serves as a key and is only compared, never dereferenced, so it may point to a deleted view;
    // alive tells whether the view still exists.
    const QObject* owner = nullptr;
    // Views register from their constructors and may be deleted without unregistering.
    QPointer<QObject> alive;
    SyncUtil::IdentityRepairListener listener;
    quint64 token = 0; // tells a replaced registration from its successor
};

// One state for the whole process, kept outside the engine object, so registrations and remembered
// ids do not depend on one engine's lifetime.
struct IdentityRepairState {
    std::vector<IdentityListenerEntry> listeners; // in registration order
    quint64 nextToken = 0;
    qint64 userId = 0; // the account the remembered replacements belong to
    // For each data type, a refused id mapped to its newest replacement.
    IdReplacementsByType remembered;
};

IdentityRepairState& identityState() {
    static IdentityRepairState state;
    return state;
}

QString identityIdList(const QStringList& ids) {
    return QLatin1Char('[') + ids.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Runs one listener to its end; its failure is logged under the prefix and goes no further.
QCoro::Task<void> identityRunListener(SyncUtil::IdentityRepairListener listener, SyncIdentityRepairResult result,
                                      QString failurePrefix) {
    std::exception_ptr error;
    try {
        // The coroutine's parameters are its own copies, so a listener may unregister or replace
        // itself while it runs. The call stands inside the try because it can throw before there
        // is a task to await.
        QCoro::Task<void> running = listener(result);
        co_await running;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        LogUtil::e(failurePrefix + ErrorZone::describe(error));
    }
}

} // namespace

// Gives the id back unchanged when nobody is signed in, when the replacements belong to another
// account or when none is known. One lookup is enough, because remembering a repair also redirects
// older entries.
QString SyncUtil::resolveIdentity(const QString& dataType, const QString& id) {
    if (id.isEmpty()) {
        return id;
    }
    const qint64 userId = Account::instance().userId();
    const IdentityRepairState& state = identityState();
    if (userId == 0 || state.userId != userId) {
        return id;
    }
    return state.remembered.value(dataType).value(id, id);
}

// An owner has one registration at most, and a second call replaces the first in its place in the
// order. A view that registers after a repair is given the remembered replacements, so it need not
// have been present.
void SyncUtil::registerIdentityRepairListener(const QObject* owner, IdentityRepairListener listener) {
    if (!owner || !listener) {
        return;
    }
    IdentityRepairState& state = identityState();
    // Owners deleted without unregistering leave nothing behind.
    state.listeners.erase(std::remove_if(state.listeners.begin(), state.listeners.end(),
                                         [](const IdentityListenerEntry& e) { return !e.alive; }),
                          state.listeners.end());
    // If a view registers twice before the event loop runs, say with tokens 5 and 6, the replay
    // queued with 5 finds the entry at 6 and does nothing, so only the newer listener is called.
    const quint64 token = ++state.nextToken;
    IdentityListenerEntry entry{owner, QPointer<QObject>(const_cast<QObject*>(owner)), std::move(listener), token};
    auto it = std::find_if(state.listeners.begin(), state.listeners.end(),
                           [owner](const IdentityListenerEntry& e) { return e.owner == owner; });
    if (it != state.listeners.end()) {
        *it = std::move(entry);
    } else {
        state.listeners.push_back(std::move(entry));
    }
    const qint64 userId = Account::instance().userId();
    if (userId == 0 || state.userId != userId) {
        return;
    }
    // A snapshot from the time of registering. Later repairs reach the view through the normal
    // notification, as its entry is already in the list.
    const SyncIdentityRepairResult remembered{state.remembered};
    if (remembered.isEmpty()) {
        return;
    }
    // Replayed once the caller has returned: views register from their constructors.
    QTimer::singleShot(0, owner, [owner, token, userId, remembered] {
        // Qt drops the call if the owner, its context object, is deleted first. The list is
        // searched anew because the entry may have been replaced or removed since.
        const IdentityRepairState& now = identityState();
        if (Account::instance().userId() != userId) {
            return; // another account signed in meanwhile
        }
        for (const IdentityListenerEntry& e : now.listeners) {
            if (e.owner == owner && e.token == token && e.alive) {
                // The listener can start running inside this call and change the list, so the
                // function returns right after it without touching the loop's iterator again.
                ErrorZone::spawn(
                    identityRunListener(e.listener, remembered, QStringLiteral("恢复页面同步标识失败: ")));
                return;
            }
        }
    });
}

// Also cancels a replay still waiting, which will find no entry. A notification round already
// under way works on its own copy and can still call the listener while the owner lives.
void SyncUtil::unregisterIdentityRepairListener(const QObject* owner) {
    auto& listeners = identityState().listeners;
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [owner](const IdentityListenerEntry& e) { return e.owner == owner; }),
                    listeners.end());
}

void SyncUtil::_rememberIdentityRepair(const SyncIdentityRepairResult& result) {
    const qint64 userId = Account::instance().userId();
    if (userId == 0) {
        return;
    }
    IdentityRepairState& state = identityState();
    // Replacements of another account are dropped before new ones are merged, so the two never
    // mix.
    if (state.userId != userId) {
        state.remembered.clear();
        state.userId = userId;
    }
    for (auto type = result.replacements.begin(); type != result.replacements.end(); ++type) {
        IdReplacements& remembered = state.remembered[type.key()];
        const IdReplacements& fresh = type.value();
        // An id repaired twice resolves straight to its newest id.
        for (auto it = remembered.begin(); it != remembered.end(); ++it) {
            // With a to b remembered and b to c fresh, a now points to c, and the loop below adds
            // b to c. Both old ids then resolve in one step.
            if (auto next = fresh.find(it.value()); next != fresh.end()) {
                it.value() = next.value();
            }
        }
        for (auto it = fresh.begin(); it != fresh.end(); ++it) {
            remembered.insert(it.key(), it.value());
        }
    }
}

// Only the replacements go; the listeners stay registered. With the account at 0, ids resolve to
// themselves until the next repair is remembered.
void SyncUtil::_forgetIdentityRepairs() {
    IdentityRepairState& state = identityState();
    state.remembered.clear();
    state.userId = 0;
}

QCoro::Task<void> SyncUtil::_notifyIdentityRepairListeners(SyncIdentityRepairResult result) {
    // A copy, since listeners may register or unregister views while one of them is awaited. A
    // view added meanwhile is served by the replay, because the repair was remembered before this
    // round.
    std::vector<IdentityListenerEntry> snapshot = identityState().listeners;
    for (const IdentityListenerEntry& entry : snapshot) {
        // Checked just before each call, because an owner can be deleted while an earlier listener
        // is awaited.
        if (!entry.alive) {
            continue;
        }
        QCoro::Task<void> running =
            identityRunListener(entry.listener, result, QStringLiteral("更新页面同步标识失败: "));
        co_await running;
    }
}

// notConflict means the reply was no refusal of ids, and nothing was changed or reported. repaired
// means the new ids are stored, remembered and told to the views, so the push can retry. failed
// ends the attempt, with an error event unless the engine has gone.
QCoro::Task<_IdentityRepairStatus> SyncUtil::_repairIdentityConflict(ResponseEntity reply,
                                                                     SyncDataCategory category,
                                                                     QString dataType, QStringList ids) {
    const std::optional<SyncIdentityConflict> conflict =
        SyncIdentityRepairUtil::parseConflict(reply, dataType, ids);
    if (!conflict) {
        co_return _IdentityRepairStatus::notConflict;
    }
    const QStringList refused = conflict->ids;
    // Only successful repairs are counted, separately for each data type. Three are allowed, and a
    // fourth conflict stops here, which keeps push and repair from looping without end.
    if (_identityRepairCounts.value(dataType, 0) >= 3) {
        LogUtil::e(QStringLiteral("同步实体标识连续冲突，已停止自动修复: dataType=") + dataType +
                   QStringLiteral(", ids=") + identityIdList(refused));
        _fireEvent(SyncStateUpdateEvent(QStringLiteral("同步标识连续冲突，请稍后重试"), SyncStatus::error));
        co_return _IdentityRepairStatus::failed;
    }
    std::weak_ptr<SyncUtil*> self = _self;
    QCoro::Task<std::optional<SyncIdentityRepairResult>> repairing =
        SyncIdentityRepairUtil::repair(refused, dataType);
    const std::optional<SyncIdentityRepairResult> result = co_await repairing;
    if (auto s = self.lock(); !s || !*s) {
        co_return _IdentityRepairStatus::failed;
    }
    const IdReplacements replaced = result ? result->replacementsFor(dataType) : IdReplacements();
    // A partial repair counts as a failure: with three ids refused and two replaced, nothing is
    // remembered and no view is told.
    if (!result || replaced.size() != refused.size()) {
        LogUtil::e(QStringLiteral("同步实体标识自动修复失败: dataType=") + dataType + QStringLiteral(", ids=") +
                   identityIdList(refused));
        _fireEvent(SyncStateUpdateEvent(QStringLiteral("同步数据修复失败，请联系客服"), SyncStatus::error));
        co_return _IdentityRepairStatus::failed;
    }
    _identityRepairCounts[dataType] = _identityRepairCounts.value(dataType, 0) + 1;
    // Remembered before the views are told, so a view that resolves an id or registers during the
    // round already gets the new ids.
    _rememberIdentityRepair(*result);
    QCoro::Task<void> notifying = _notifyIdentityRepairListeners(*result);
    co_await notifying;
    if (auto s = self.lock(); !s || !*s) {
        co_return _IdentityRepairStatus::failed;
    }
    QStringList pairs;
    for (const QString& old : refused) {
        // Old and new ids alternate in one flat list: a replaced by x and b by y gives a, x, b, y.
        // Readers must take the entries two at a time.
        pairs << old << replaced.value(old);
    }
    SyncStateUpdateEvent event(QStringLiteral("已修复同步标识，正在重新上传"), SyncStatus::syncing);
    event.syncDataDirection = SyncDataDirection::push;
    event.syncDataCategory = category;
    event.syncDataIdList = pairs;
    _fireEvent(event);
    co_return _IdentityRepairStatus::repaired;
}
