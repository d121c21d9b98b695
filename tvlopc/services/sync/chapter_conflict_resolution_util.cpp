#include "services/sync/chapter_conflict_resolution_util.h"

#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_chapter_conflict.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/tb_base.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"

#include <exception>

QCoro::Task<bool> ChapterConflictResolutionSequence::run(
    Mark begin, QSet<QString> ids, Mark end, std::function<QCoro::Task<bool>()> apply,
    std::function<QCoro::Task<void>(QSet<QString>)> reload, std::function<QCoro::Task<void>()> afterSync) {
    const QSet<QString> marked = ids;
    begin(marked);
    std::exception_ptr error;
    bool applied = false;
    try {
        QCoro::Task<bool> applying = apply();
        applied = co_await applying;
        if (applied) {
            // Still marked: a save of the old text must not land over the decision.
            QCoro::Task<void> reloading = reload(marked);
            co_await reloading;
        }
    } catch (...) {
        error = std::current_exception();
    }
    end(marked);
    if (error) {
        std::rethrow_exception(error);
    }
    if (!applied) {
        co_return false;
    }
    QCoro::Task<void> syncing = afterSync();
    co_await syncing;
    co_return true;
}

namespace {
SyncUtil& engine() {
    return SyncUtil::instance();
}
} // namespace

QCoro::Task<ChapterConflictResolutionResult>
ChapterConflictResolutionUtil::_resolve(bool keepLocal, std::optional<QString> chapterId) {
    ChapterConflictResolutionResult result;
    try {
        QCoro::Task<void> flushing = SyncUtil::_flushEditorNow();
        co_await flushing;

        QList<ChapterEntity> chapters;
        const TBChapter mapper;
        if (!chapterId) {
            ChapterListFilter filter;
            filter.isConflict = true;
            filter.containsContent = true;
            chapters = co_await mapper.findChapterList(filter);
        } else {
            const std::optional<ChapterEntity> chapter = co_await mapper.findChapter(*chapterId);
            if (chapter && chapter->conflict == 1) {
                chapters.append(*chapter);
            }
        }
        if (chapters.isEmpty()) {
            result.status = ChapterConflictResolutionStatus::noConflict;
            co_return result;
        }

        QList<ChapterEntity> decided;
        if (keepLocal) {
            decided = chapters;
        } else {
            for (const ChapterEntity& chapter : chapters) {
                QCoro::Task<std::optional<ChapterEntity>> recovering =
                    engine().recoverMissingConflictChapter(chapter.id.value());
                const std::optional<ChapterEntity> cloud = co_await recovering;
                if (!cloud) {
                    result.status = ChapterConflictResolutionStatus::cloudUnavailable;
                    co_return result;
                }
                decided.append(*cloud);
            }
        }

        QSet<QString> ids;
        for (const ChapterEntity& chapter : decided) {
            ids.insert(chapter.id.value());
        }
        auto apply = [decided, keepLocal]() -> QCoro::Task<bool> {
            auto action = [decided, keepLocal](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
                const TBChapter rows(&txn);
                const TBChapterConflict copies(&txn);
                for (ChapterEntity chapter : decided) {
                    const QString id = chapter.id.value();
                    chapter.conflict = 0;
                    if (keepLocal) {
                        // Dirty with the usn the pull gave it: the next push sends the local
                        // text as the successor of the cloud version.
                        co_await rows.updateChapter(chapter, false, true);
                        LogUtil::i(QStringLiteral("使用本地章节: ") + id);
                    } else {
                        co_await rows.updateChapter(chapter, true, true);
                        LogUtil::i(QStringLiteral("使用服务端章节: ") + id);
                    }
                    co_await copies.deleteChapterFromDB(id);
                }
            };
            const bool committed = co_await TBBase::runTransaction(action);
            if (committed) {
                SyncUtil& sync = engine();
                const bool conflicts = co_await sync.checkExistsConflictData();
                engine().setIsExistsConflict(conflicts);
            }
            co_return committed;
        };
        auto begin = [](const QSet<QString>& marked) { engine().beginResolvingConflictChapters(marked); };
        auto end = [](const QSet<QString>& marked) { engine().endResolvingConflictChapters(marked); };
        auto reload = [](QSet<QString> marked) -> QCoro::Task<void> {
            QCoro::Task<void> reloading = engine().reloadResolvedConflictChapters(marked);
            co_await reloading;
        };
        auto afterSync = []() -> QCoro::Task<void> {
            QCoro::Task<void> syncing = engine().doSync(SyncTriggerSource::recovery);
            co_await syncing;
        };
        QCoro::Task<bool> sequence =
            ChapterConflictResolutionSequence::run(begin, ids, end, apply, reload, afterSync);
        const bool written = co_await sequence;
        result.status =
            written ? ChapterConflictResolutionStatus::resolved : ChapterConflictResolutionStatus::failed;
    } catch (...) {
        LogUtil::e(QStringLiteral("处理章节冲突失败: ") + ErrorZone::describe(std::current_exception()));
        result.status = ChapterConflictResolutionStatus::failed;
    }
    co_return result;
}
