// The sync engine's side of chapter conflicts: which chapters a resolution covers (the editor
// skips their saves), the open editor's reload hook, and the healing of conflicts whose cloud
// copy is missing.
#include "data/http/http.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_chapter_conflict.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/tb_base.h"
#include "services/sync/sync_util.h"
#include "utils/log_util.h"

#include <coroutine>
#include <exception>
#include <vector>

// One fetch of a missing cloud copy that later callers for the same chapter wait on.
struct SyncConflictRecovery {
    bool done = false;
    // Read it only once done is set: it is empty while the fetch runs and also after a fetch that
    // ended without a copy.
    std::optional<ChapterEntity> result;
    // Set instead of result when the fetch threw, and rethrown to the first caller and to each
    // waiter.
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    // Waiters resume one after another in order of arrival, each running up to its next suspension
    // inside this loop. done is set first, so a caller that awaits the record during a resume
    // passes straight through. The loop walks a local list, which nothing a resumed coroutine does
    // to the record can change.
    void finish() {
        done = true;
        const std::vector<std::coroutine_handle<>> resuming = std::move(waiters);
        waiters.clear();
        for (std::coroutine_handle<> waiter : resuming) {
            waiter.resume();
        }
    }
};

namespace syncconflict {
struct Wait {
    // Shared ownership keeps the record readable for a waiter after the engine has taken it out of
    // its table.
    std::shared_ptr<SyncConflictRecovery> recovery;
    bool await_ready() const noexcept { return recovery->done; }
    // A parked handle is resumed by finish() and by nothing else, so the fetching caller has to
    // reach finish() on failure too.
    void await_suspend(std::coroutine_handle<> waiter) { recovery->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
};
} // namespace syncconflict

// A count and not a flag, because resolutions may overlap. Two begins for one chapter give 2, the
// first end lowers it to 1 and the chapter stays covered, and the second end removes it. Each
// begin needs its own end with the same ids.
void SyncUtil::beginResolvingConflictChapters(const QSet<QString>& chapterIds) {
    for (const QString& id : chapterIds) {
        _resolvingConflictCounts[id] = _resolvingConflictCounts.value(id, 0) + 1;
    }
}

void SyncUtil::endResolvingConflictChapters(const QSet<QString>& chapterIds) {
    for (const QString& id : chapterIds) {
        const int count = _resolvingConflictCounts.value(id, 0);
        if (count > 1) {
            _resolvingConflictCounts[id] = count - 1;
        } else {
            // Reached at 1, and at 0 for an id that was never begun, so the table keeps no zero or
            // negative counts.
            _resolvingConflictCounts.remove(id);
        }
    }
}

bool SyncUtil::isResolvingConflictChapter(const QString& chapterId) const {
    return _resolvingConflictCounts.value(chapterId, 0) > 0;
}

QCoro::Task<void> SyncUtil::reloadResolvedConflictChapters(QSet<QString> chapterIds) {
    if (chapterIds.isEmpty() || !conflictChapterReloader) {
        co_return;
    }
    // A copy: the page that set the hook may clear it while the reload runs.
    const auto reloader = conflictChapterReloader;
    QCoro::Task<void> reloading = reloader(chapterIds);
    co_await reloading;
}

QCoro::Task<std::optional<ChapterEntity>> SyncUtil::recoverMissingConflictChapter(QString chapterId) {
    // The fetch answers a stored copy at once; callers that come while it runs share it.
    std::weak_ptr<SyncUtil*> self = _self;
    // The coroutine can outlive the engine. After an await, members may be touched only if the
    // shared pointer still exists and the pointer inside it is not null.
    auto alive = [self] {
        auto s = self.lock();
        return s && *s;
    };
    if (!alive()) {
        co_return std::nullopt;
    }
    if (const auto running = _conflictRecoveries.value(chapterId)) {
        syncconflict::Wait wait{running};
        co_await wait;
        if (running->error) {
            std::rethrow_exception(running->error);
        }
        // A copy: returning the shared member itself would move it away from the other callers.
        const std::optional<ChapterEntity> shared = running->result;
        co_return shared;
    }
    auto recovery = std::make_shared<SyncConflictRecovery>();
    // Inserted before the fetch is called, since the task starts running at the call. A second
    // caller that arrives at its first suspension then finds the record instead of sending another
    // request.
    _conflictRecoveries.insert(chapterId, recovery);
    try {
        QCoro::Task<std::optional<ChapterEntity>> fetching = _recoverMissingConflictChapter(chapterId);
        recovery->result = co_await fetching;
    } catch (...) {
        // Held back and not let out here, because the table entry must go and the waiters must be
        // resumed before this caller fails.
        recovery->error = std::current_exception();
    }
    // Only its own record is removed, and before finish(), so a resumed waiter that asks again
    // starts a new fetch and does not get the old outcome. finish() itself runs even when the
    // engine is gone, or the waiters would hang.
    if (alive() && _conflictRecoveries.value(chapterId) == recovery) {
        _conflictRecoveries.remove(chapterId);
    }
    recovery->finish();
    if (recovery->error) {
        std::rethrow_exception(recovery->error);
    }
    const std::optional<ChapterEntity> result = recovery->result;
    co_return result;
}

QCoro::Task<std::optional<ChapterEntity>> SyncUtil::_recoverMissingConflictChapter(QString chapterId) {
    const TBChapterConflict copies;
    const std::optional<ChapterEntity> stored = co_await copies.findChapter(chapterId);
    if (stored) {
        co_return stored;
    }
    // One request, no retries: the dialog that asked can ask again.
    HttpRequestArgs args;
    args.queryParameters = Json{{"chapterId", JsonUtil::s(chapterId)}};
    const API api = API::pullChapterById();
    QCoro::Task<ResponseEntity> requesting = Http::request(api, std::move(args));
    const ResponseEntity reply = co_await requesting;
    if (reply.status != 200 || !reply.data.is_object()) {
        LogUtil::e(QStringLiteral("恢复冲突章节云端版本失败: ") + chapterId +
                   QStringLiteral(", status=%1, message=").arg(reply.status) + reply.message);
        co_return std::nullopt;
    }
    std::optional<ChapterEntity> cloud;
    try {
        cloud = ChapterEntity::fromJson(reply.data);
        // Called for its check alone: the transaction below needs the id, so a reply without one
        // should fail here, where the catch turns it into an empty result.
        cloud->id.value();
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("恢复冲突章节云端版本失败: ") + chapterId +
                   QStringLiteral(", status=%1, message=").arg(reply.status) + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
    cloud->conflict = 0;
    const ChapterEntity record = *cloud;
    // A coroutine lambda reads its captures from the closure object, so the closure is a local
    // that stays in place across the await below.
    auto action = [record](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        const TBChapterConflict mapper(&txn);
        ChapterEntity copy = record;
        // Looked up again inside the transaction, since a copy may have been stored while the
        // request ran.
        const std::optional<ChapterEntity> existing = co_await mapper.findChapterState(copy.id.value());
        if (existing) {
            co_await mapper.updateChapter(copy, true, true);
        } else {
            co_await mapper.createChapter(copy, true);
        }
    };
    const bool committed = co_await TBBase::runTransaction(action);
    if (!committed) {
        LogUtil::e(QStringLiteral("保存恢复的冲突章节云端版本失败: ") + chapterId);
        co_return std::nullopt;
    }
    LogUtil::i(QStringLiteral("已从服务端恢复冲突章节云端版本: ") + chapterId);
    // Set after record was taken, so it changes only the value the caller gets, not the one handed
    // to the mapper.
    cloud->dirty = 0;
    co_return cloud;
}

// Returns how many conflicts were healed, by recovery or by keeping the local chapter. Of four
// flagged chapters, one with its copy, one recovered, one deleted locally without recovery and one
// kept, it returns 2.
QCoro::Task<int> SyncUtil::repairMissingConflictData() {
    const bool any = co_await checkExistsConflictData();
    if (!any) {
        co_return 0;
    }
    std::weak_ptr<SyncUtil*> self = _self;
    ChapterListFilter filter;
    filter.isConflict = true;
    const TBChapter chapters;
    const QList<ChapterEntity> list = co_await chapters.findChapterList(filter);
    int healed = 0;
    for (const ChapterEntity& chapter : list) {
        const TBChapterConflict copies;
        const std::optional<ChapterEntity> copy = co_await copies.findChapterState(chapter.id.value());
        if (auto s = self.lock(); !s || !*s) {
            co_return healed;
        }
        if (copy) {
            continue;
        }
        QCoro::Task<std::optional<ChapterEntity>> recovering =
            recoverMissingConflictChapter(chapter.id.value());
        const std::optional<ChapterEntity> recovered = co_await recovering;
        // Tested before the result, because an empty result also comes back when the engine has
        // gone, and that must not lead to keeping the local chapter.
        if (auto s = self.lock(); !s || !*s) {
            co_return healed;
        }
        if (recovered) {
            ++healed;
            continue;
        }
        if (chapter.expunged == 1) {
            // Kept without the cloud's text, a deletion would remove that text everywhere: the
            // conflict waits until the copy can be had.
            LogUtil::e(QStringLiteral("本地已删除的冲突章节缺失云端版本，等待下次恢复: ") +
                       chapter.id.value());
            continue;
        }
        QCoro::Task<bool> keeping = _keepLocalForMissingConflict(chapter);
        const bool kept = co_await keeping;
        if (auto s = self.lock(); !s || !*s) {
            co_return healed;
        }
        healed += kept ? 1 : 0;
    }
    co_return healed;
}

QCoro::Task<bool> SyncUtil::_keepLocalForMissingConflict(ChapterEntity chapter) {
    std::weak_ptr<SyncUtil*> self = _self;
    // The flush comes before the read, so the row holds the editor's latest text, and before the
    // chapter is covered, because saves of covered chapters are skipped.
    QCoro::Task<void> flushing = _flushEditorNow();
    co_await flushing;
    const QString id = chapter.id.value();
    const TBChapter chapters;
    const std::optional<ChapterEntity> current = co_await chapters.findChapterState(id);
    if (auto s = self.lock(); !s || !*s) {
        co_return false;
    }
    const ChapterEntity record = current.value_or(chapter);
    const QSet<QString> ids{id};
    beginResolvingConflictChapters(ids);
    bool kept = false;
    std::exception_ptr error;
    try {
        auto action = [record](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            const TBChapter rows(&txn);
            ChapterEntity local = record;
            local.conflict = 0;
            co_await rows.updateChapter(local, false, false);
            // Clearing the flag and deleting any copy share one transaction, so a failure leaves
            // both as they were.
            const TBChapterConflict copies(&txn);
            co_await copies.deleteChapterFromDB(local.id.value());
        };
        kept = co_await TBBase::runTransaction(action);
        if (kept) {
            // Reloaded only after the commit and while the chapter is still covered, so the editor
            // cannot save its old text over the row in between.
            QCoro::Task<void> reloading = reloadResolvedConflictChapters(ids);
            co_await reloading;
        }
    } catch (...) {
        // Kept until the cover is lifted. Thrown at once, it would leave the count raised and the
        // chapter's saves skipped from then on.
        error = std::current_exception();
    }
    if (auto s = self.lock(); !s || !*s) {
        co_return false;
    }
    endResolvingConflictChapters(ids);
    if (error) {
        std::rethrow_exception(error);
    }
    if (kept) {
        setIsExistsDirty(true);
        LogUtil::e(QStringLiteral("冲突章节缺失云端版本且恢复失败，已保留本地章节: ") + id);
    } else {
        LogUtil::e(QStringLiteral("修复缺失云端版本的冲突章节失败: ") + id);
    }
    co_return kept;
}
