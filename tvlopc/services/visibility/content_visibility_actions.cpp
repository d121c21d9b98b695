// The writer's visibility actions: hide or show items, switch the display of hidden items,
// and re-submit blocked changes. Each ends in a toast of its own; a session that ended while
// an action waited ends it without one.
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_content_visibility.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/tb_base.h"
#include "data/local/writer_db.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_backend.h"
#include "utils/alert_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

#include <memory>
#include <stdexcept>

namespace {
using tvlo::db::sqlArgs;

const QString kVisibilitySignInFirst = QStringLiteral("请先登录后使用内容隐藏");

// An exception_ptr reveals its type only by being rethrown and caught. The pointer must not be
// null, so callers test for a failure first.
bool isVisibilitySessionChange(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WriterDatabaseSessionChangedException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The toast is awaited before the dialog opens. With no dialog bound, the toast is all that
// happens.
QCoro::Task<void> askVisibilitySignIn() {
    QCoro::Task<void> toast = HUDUtil::showToast(kVisibilitySignInFirst);
    co_await toast;
    auto& open = ContentVisibilityServiceBackend::loginDialog();
    if (open) {
        const QString tag = QString::fromLatin1(ContentVisibilityServiceBackend::loginTag);
        QCoro::Task<void> dialog = open(tag);
        co_await dialog;
    }
}

// The target counts when it lives: not removed for good and, for books and notes, not in
// the trash (a group only needs to exist).
QCoro::Task<bool> visibilityTargetLives(tvlo::db::SqlTransaction& txn, std::string type, QString id) {
    // Placeholders bind values, not table names, so the type is joined into the SQL and must be
    // validated first, as setHidden does with isValid. For a group the text ends in "expunged=0
    // LIMIT 1"; the other types get "AND deletedAt=0" in between.
    std::string sql = "SELECT 1 FROM " + type + " WHERE id=? AND expunged=0";
    if (type != ContentVisibilityKind::bookGroup) {
        sql += " AND deletedAt=0";
    }
    sql += " LIMIT 1";
    const TBBase::SqlRows rows = co_await txn.query(sql, sqlArgs(JsonUtil::s(id)));
    co_return !rows.empty();
}
} // namespace

std::function<QCoro::Task<void>(QString tag)>& ContentVisibilityServiceBackend::loginDialog() {
    static std::function<QCoro::Task<void>(QString tag)> open;
    return open;
}

bool ContentVisibilityServiceBackend::_isCurrent(int generation) {
    const Account& account = Account::instance();
    // A matching generation is not enough: while signed out no session counts as current.
    return account.isLogin() && account.sessionGeneration() == generation;
}

QCoro::Task<void> ContentVisibilityServiceBackend::_accountTransaction(
    int generation, std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> action) {
    auto guarded = [generation, action](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        // Checked inside the transaction because the session can change while the database is
        // being waited for. Throwing here keeps the action from running against another session's
        // data.
        if (!_isCurrent(generation)) {
            throw WriterDatabaseSessionChangedException();
        }
        QCoro::Task<void> work = action(txn);
        co_await work;
    };
    auto onDatabase = [guarded](WriterDatabase db) { return db->transaction(guarded); };
    QCoro::Task<void> run = WriterDB::instance().useOnlineDatabase(std::move(onDatabase));
    co_await run;
}

QCoro::Task<bool> ContentVisibilityServiceBackend::setHidden(QString targetType, QStringList ids, bool hidden) {
    // Works on the ids as given: "a", "a", "b" leaves two. Ids that differ here but resolve to the
    // same target are each handled below.
    ids.removeDuplicates();
    if (ids.isEmpty()) {
        co_return false;
    }
    // Taken before the first await; every later check compares with this number to notice a
    // session that changed during a wait.
    const int generation = Account::instance().sessionGeneration();
    // Only hiding asks for a sign-in. Showing items while signed out ends at the next check,
    // returning false without a toast.
    if (hidden && !Account::instance().isLogin()) {
        // The writer repeats the action once signed in.
        QCoro::Task<void> ask = askVisibilitySignIn();
        co_await ask;
        co_return false;
    }
    if (!_isCurrent(generation)) {
        co_return false;
    }
    std::exception_ptr failure;
    // Shared because the action is copied into a std::function; a plain captured int would be
    // counted up in a copy and stay 0 here.
    auto counted = std::make_shared<int>(0);
    try {
        // Pending saves go first, and a failing flush lands in the catch below, so no visibility
        // is written when they could not be stored.
        QCoro::Task<void> flush = PendingSaveUtil::flushAll();
        co_await flush;
        if (!_isCurrent(generation)) {
            co_return false;
        }
        auto action = [targetType, ids, hidden, counted](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            const std::string type = targetType.toStdString();
            if (!ContentVisibilityKind::isValid(type)) {
                throw std::invalid_argument("无效的内容类型");
            }
            const TBContentVisibility visibility(&txn);
            for (const QString& id : ids) {
                const QString resolved = ContentVisibilityPolicy::resolveId(targetType, id);
                const bool lives = co_await visibilityTargetLives(txn, type, resolved);
                // Targets that are gone are skipped rather than failing the batch: of three ids
                // with one deleted, two are written and the action still succeeds.
                if (lives) {
                    co_await visibility.setHidden(targetType, resolved, hidden);
                    ++*counted;
                }
            }
        };
        QCoro::Task<void> write = _accountTransaction(generation, action);
        co_await write;
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the error is kept and the toasts are
        // shown after the block.
        failure = std::current_exception();
    }
    if (!failure) {
        // The write has finished, but its result belongs to a session that is over, so there is no
        // notice, no sync mark and no toast.
        if (!_isCurrent(generation)) {
            co_return false;
        }
        if (*counted == 0) {
            QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("项目已删除或不可用"));
            co_await toast;
            co_return false;
        }
        ContentVisibilityPreferences::notify();
        // Marks the change for an engine that already exists; a null result means there is none to
        // tell and does not affect the outcome.
        if (SyncUtil* engine = SyncUtil::existing()) {
            engine->setIsExistsDirty(true);
        }
        QCoro::Task<void> toast =
            HUDUtil::showToast(hidden ? QStringLiteral("已隐藏") : QStringLiteral("已取消隐藏"));
        co_await toast;
        co_return true;
    }
    if (isVisibilitySessionChange(failure)) {
        co_return false;
    }
    // The error is logged even when the session has moved on, whereas the toast below needs it to
    // be current.
    LogUtil::e(QStringLiteral("内容显隐设置失败：") + ErrorZone::describe(failure), std::nullopt, false);
    if (_isCurrent(generation)) {
        QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("显隐设置未保存，请先同步后重试"));
        co_await toast;
    }
    co_return false;
}

QCoro::Task<void> ContentVisibilityServiceBackend::toggleDisplay(bool memo) {
    const int generation = Account::instance().sessionGeneration();
    if (ContentVisibilityServiceBackend::_displaySessions().contains(generation)) {
        co_return; // a switch of this session is running
    }
    // Entered before the first await, so a second click during the flush finds the generation and
    // returns. The removal after the try block must be reached on every path, so nothing inside
    // that block may return.
    ContentVisibilityServiceBackend::_displaySessions().insert(generation);
    // Records how far the switch got, since the failure text below depends on it: an error from
    // flushAll reports unsaved content, one from the store an unsaved setting.
    enum class Stage { access, flush, store } stage = Stage::access;
    std::exception_ptr failure;
    try {
        if (!Account::instance().isLogin()) {
            QCoro::Task<void> ask = askVisibilitySignIn();
            co_await ask;
        } else if (Account::instance().sessionGeneration() == generation) {
            // The new value is fixed before the flush, so it is the opposite of what was in force
            // when the action began.
            const bool value = !ContentVisibilityPreferences::showHidden(memo);
            stage = Stage::flush;
            QCoro::Task<void> flush = PendingSaveUtil::flushAll();
            co_await flush;
            if (_isCurrent(generation)) {
                stage = Stage::store;
                QCoro::Task<void> store = ContentVisibilityPreferences::setShowHidden(value, memo);
                co_await store;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    ContentVisibilityServiceBackend::_displaySessions().remove(generation);
    if (!failure || isVisibilitySessionChange(failure)) {
        co_return;
    }
    // Compares the generation alone, without _isCurrent, so a failure while signed out, such as
    // one from the sign-in dialog, still gets its toast.
    if (Account::instance().sessionGeneration() == generation) {
        const QString text = stage == Stage::access  ? QStringLiteral("显隐设置暂不可用，请稍后重试")
                             : stage == Stage::flush ? QStringLiteral("内容尚未保存，请稍后重试")
                                                     : QStringLiteral("显示设置未保存，请稍后重试");
        QCoro::Task<void> toast = HUDUtil::showToast(text);
        co_await toast;
    }
    LogUtil::e(QStringLiteral("切换显隐失败：") + ErrorZone::describe(failure), std::nullopt, false);
}

QCoro::Task<void> ContentVisibilityServiceBackend::retry() {
    AlertRequest dialog;
    dialog.title = QStringLiteral("重试显隐");
    dialog.content = QStringLiteral("将用本机显隐设置重新同步冲突项目，是否继续？");
    dialog.cancelText = QStringLiteral("取消");
    dialog.confirmText = QStringLiteral("确定");
    dialog.tag = QString::fromLatin1(retryTag);
    // The confirmed work is spawned on its own, so retry completes once the dialog has been
    // requested, not when rows were re-submitted.
    dialog.onConfirm = [] { ErrorZone::spawn(_retryConfirmed()); };
    AlertUtil::show(dialog);
    co_return;
}

QCoro::Task<void> ContentVisibilityServiceBackend::_retryConfirmed() {
    const int generation = Account::instance().sessionGeneration();
    if (!_isCurrent(generation)) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        // This read is outside the write transaction, so rows can change before resubmit runs;
        // resubmit therefore looks up each one again.
        auto read = [](WriterDatabase db) -> QCoro::Task<QList<ContentVisibilityEntity>> {
            const TBContentVisibility visibility(db.get());
            QCoro::Task<QList<ContentVisibilityEntity>> rows = visibility.pending(true);
            const QList<ContentVisibilityEntity> out = co_await rows;
            co_return out;
        };
        QCoro::Task<QList<ContentVisibilityEntity>> reading = WriterDB::instance().useOnlineDatabase(std::move(read));
        const QList<ContentVisibilityEntity> waiting = co_await reading;
        if (!_isCurrent(generation)) {
            co_return;
        }
        auto resubmit = [waiting](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            const TBContentVisibility visibility(&txn);
            for (const ContentVisibilityEntity& row : waiting) {
                // A row read with localRevision 5 is skipped if it is now at 6, is no longer dirty
                // or has gone. If it is still dirty at 5, it is written again.
                const auto now = co_await visibility.find(row.targetType, row.targetId);
                // A row that was settled or changed meanwhile keeps what it has.
                if (!now || now->dirty == 0 || now->localRevision != row.localRevision) {
                    continue;
                }
                // Writes the hidden value the row already has, so the writer's choice stays as it
                // was.
                co_await visibility.setHidden(now->targetType, now->targetId, now->hidden == 1);
            }
        };
        QCoro::Task<void> write = _accountTransaction(generation, resubmit);
        co_await write;
        if (_isCurrent(generation)) {
            ContentVisibilityPreferences::notify();
            // Started only after the re-submitted rows are written, so the sync can find them. It
            // is not awaited, so its outcome does not decide whether the retry failed.
            ErrorZone::spawn(SyncUtil::instance().doSync(SyncTriggerSource::manual));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    if (_isCurrent(generation)) {
        QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("重试未完成，请稍后再试"));
        co_await toast;
    }
    if (!isVisibilitySessionChange(failure)) {
        LogUtil::e(QStringLiteral("重试显隐失败：") + ErrorZone::describe(failure), std::nullopt, false);
    }
}
