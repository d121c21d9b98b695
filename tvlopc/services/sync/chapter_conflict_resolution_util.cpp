#include "services/sync/chapter_conflict_resolution_util.h"

#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_chapter_conflict.h"
#include "data/local/mapper/writer/tb_chapter_history.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/tb_base.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/log_util.h"

#include <QMap>
#include <exception>
#include <memory>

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
SyncUtil& conflictSyncEngine() {
    return SyncUtil::instance();
}

struct RestoredBook {
    QString id;
    QString name;
    int chapters = 0;
};

// A chapter taken back from the cloud comes back with its book and volume where those were
// deleted for good here and the deletion has not gone up (it waits for the conflict).
QCoro::Task<void> restoreParents(tvlo::db::SqlTransaction& txn, ChapterEntity chapter,
                                 QList<RestoredBook>& restored) {
    const TBBase base(&txn);
    const qint64 now = TBBase::now();
    const std::string bookId = JsonUtil::s(chapter.bookId.value());
    co_await base.rawUpdate(
        "UPDATE book SET expunged=0, deletedAt=0, dirty=1, updatedAt=? WHERE id=? AND expunged=1",
        tvlo::db::sqlArgs(now, bookId));
    if (!chapter.volumeId.isEmpty()) {
        co_await base.rawUpdate(
            "UPDATE book_volume SET expunged=0, deletedAt=0, dirty=1, updatedAt=? WHERE id=? AND expunged=1",
            tvlo::db::sqlArgs(now, JsonUtil::s(chapter.volumeId)));
    }
    for (RestoredBook& book : restored) {
        if (book.id == chapter.bookId.value()) {
            ++book.chapters;
            co_return;
        }
    }
    const TBBase::SqlRows rows =
        co_await base.rawQuery("SELECT name FROM book WHERE id=?", tvlo::db::sqlArgs(bookId));
    const Json name = rows.empty() ? Json() : rows.front().value("name", Json());
    restored.append(RestoredBook{chapter.bookId.value(),
                                 name.is_string() ? JsonUtil::q(name.get<std::string>()) : QString(), 1});
}

// Trashed copies made for the cloud's texts kept against a deletion here, by original id, so
// that several chapters of one deleted book come back into one trashed book.
struct TrashHomes {
    QMap<QString, QString> books;
    QMap<QString, QString> volumes;
};

// A fresh, unsynced copy of a stored book or volume row; the deleted original keeps its id,
// so its deletion still goes up. A book copy stands ungrouped.
QCoro::Task<QString> trashedRowCopy(const TBBase& base, std::string table, const Json& row, qint64 deletedAt,
                                    std::optional<QString> bookId) {
    Json copy = row;
    const QString fresh = IDUtil::getId();
    const qint64 now = TBBase::now();
    copy["id"] = JsonUtil::s(fresh);
    copy["usn"] = 0;
    copy["dirty"] = 1;
    copy["expunged"] = 0;
    copy["deletedAt"] = deletedAt;
    copy["updatedAt"] = now;
    if (table == "book") {
        copy["groupId"] = "";
        copy["recentChapterId"] = ""; // one of the deleted rows
    }
    if (bookId) {
        copy["bookId"] = JsonUtil::s(*bookId);
    }
    std::string names;
    std::string marks;
    tvlo::db::SqlArgs args;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        names += (names.empty() ? "" : ",") + it.key();
        marks += marks.empty() ? "?" : ",?";
        args.push_back(it.value());
    }
    co_await base.rawInsert("INSERT INTO " + table + "(" + names + ") VALUES(" + marks + ")", args);
    co_return fresh;
}

QCoro::Task<std::optional<Json>> conflictStoredRow(const TBBase& base, const std::string& table,
                                                   const QString& id) {
    const TBBase::SqlRows rows =
        co_await base.rawQuery("SELECT * FROM " + table + " WHERE id=?", tvlo::db::sqlArgs(JsonUtil::s(id)));
    if (rows.empty() || !rows.front().is_object()) {
        co_return std::nullopt;
    }
    co_return rows.front();
}

// The cloud's text of a chapter whose deletion the writer keeps goes to the trash under a
// fresh id, where the writer can still restore it: into a trashed copy of its book when the
// book went too, else into its book's chapter trash (with a trashed copy of its volume when
// that went). It syncs up as any trash entry.
QCoro::Task<void> keepCloudTextInTrash(tvlo::db::SqlTransaction& txn, ChapterEntity cloud,
                                       TrashHomes& homes) {
    const TBBase base(&txn);
    const qint64 now = TBBase::now();
    const QString bookId = cloud.bookId.value();
    const std::optional<Json> book = co_await conflictStoredRow(base, "book", bookId);
    if (!book) {
        LogUtil::w(QStringLiteral("保留本地删除，章节所属书籍不存在，云端版本仅存入章节历史: ") +
                   cloud.id.value());
        co_return;
    }
    const bool bookGone = TBBase::parseInt(book->value("expunged", Json())).value_or(0) == 1;
    ChapterEntity copy = cloud;
    copy.id = IDUtil::getId();
    if (bookGone) {
        if (!homes.books.contains(bookId)) {
            homes.books.insert(bookId, co_await trashedRowCopy(base, "book", *book, now, std::nullopt));
        }
        copy.bookId = homes.books.value(bookId);
    }
    if (!copy.volumeId.isEmpty()) {
        const QString volumeId = copy.volumeId;
        const std::optional<Json> volume = co_await conflictStoredRow(base, "book_volume", volumeId);
        const bool volumeGone =
            volume && TBBase::parseInt(volume->value("expunged", Json())).value_or(0) == 1;
        if (!volume) {
            copy.volumeId.clear();
        } else if (bookGone || volumeGone) {
            if (!homes.volumes.contains(volumeId)) {
                // Inside a trashed book the volume stands as it was; in a live book it is trashed.
                homes.volumes.insert(volumeId,
                                     co_await trashedRowCopy(base, "book_volume", *volume, bookGone ? 0 : now,
                                                             copy.bookId.value()));
            }
            copy.volumeId = homes.volumes.value(volumeId);
        }
    }
    copy.usn = 0;
    copy.conflict = 0;
    copy.expunged = 0;
    copy.deletedAt = bookGone ? 0 : now;
    copy.updatedAt = now;
    const TBChapter chapters(&txn);
    co_await chapters.createChapter(copy, false, true);
    LogUtil::i(QStringLiteral("保留本地删除，云端版本已移入回收站 oldId=%1, newId=%2")
                   .arg(cloud.id.value(), copy.id.value()));
}

QString restoredText(const QList<RestoredBook>& restored) {
    QStringList parts;
    for (const RestoredBook& book : restored) {
        const QString name = book.name.trimmed().isEmpty() ? QStringLiteral("未命名书籍") : book.name;
        parts << QStringLiteral("《%1》中的%2个章节").arg(name).arg(book.chapters);
    }
    return QStringLiteral("云端有更新，已恢复") + parts.join(QStringLiteral("，"));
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

        // A chapter deleted here against a newer cloud version: the deletion may stay only
        // with the cloud's text kept in the chapter history and in the trash, and taking the
        // cloud version brings the chapter back with its book and volume.
        QList<ChapterEntity> decided;
        QMap<QString, ChapterEntity> keptInHistory;
        QSet<QString> restoring;
        for (const ChapterEntity& chapter : chapters) {
            const bool deletedHere = chapter.expunged == 1;
            if (keepLocal && !deletedHere) {
                decided.append(chapter);
                continue;
            }
            QCoro::Task<std::optional<ChapterEntity>> recovering =
                conflictSyncEngine().recoverMissingConflictChapter(chapter.id.value());
            const std::optional<ChapterEntity> cloud = co_await recovering;
            if (!cloud) {
                result.status = ChapterConflictResolutionStatus::cloudUnavailable;
                co_return result;
            }
            if (keepLocal) {
                decided.append(chapter);
                keptInHistory.insert(chapter.id.value(), *cloud);
            } else {
                decided.append(*cloud);
                if (deletedHere) {
                    restoring.insert(chapter.id.value());
                }
            }
        }

        QSet<QString> ids;
        for (const ChapterEntity& chapter : decided) {
            ids.insert(chapter.id.value());
        }
        auto restored = std::make_shared<QList<RestoredBook>>();
        auto apply = [decided, keepLocal, keptInHistory, restoring, restored]() -> QCoro::Task<bool> {
            auto action = [decided, keepLocal, keptInHistory, restoring,
                           restored](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
                restored->clear();
                TrashHomes homes;
                const TBChapter rows(&txn);
                const TBChapterConflict copies(&txn);
                for (ChapterEntity chapter : decided) {
                    const QString id = chapter.id.value();
                    chapter.conflict = 0;
                    if (keepLocal) {
                        if (const auto cloud = keptInHistory.constFind(id);
                            cloud != keptInHistory.constEnd()) {
                            HistoryEntity history;
                            history.chapterId = id;
                            history.title = cloud->title.value();
                            history.content = cloud->content;
                            history.wordCount = cloud->wordCount;
                            const TBChapterHistory histories(&txn);
                            co_await histories.createHistory(history);
                            co_await keepCloudTextInTrash(txn, *cloud, homes);
                        }
                        // Dirty with the usn the pull gave it: the next push sends the local
                        // text as the successor of the cloud version.
                        co_await rows.updateChapter(chapter, false, true);
                        LogUtil::i(QStringLiteral("使用本地章节: ") + id);
                    } else {
                        co_await rows.updateChapter(chapter, true, true);
                        LogUtil::i(QStringLiteral("使用服务端章节: ") + id);
                        if (restoring.contains(id)) {
                            co_await restoreParents(txn, chapter, *restored);
                        }
                    }
                    co_await copies.deleteChapterFromDB(id);
                }
            };
            const bool committed = co_await TBBase::runTransaction(action);
            if (committed) {
                SyncUtil& sync = conflictSyncEngine();
                const bool conflicts = co_await sync.checkExistsConflictData();
                conflictSyncEngine().setIsExistsConflict(conflicts);
                if (!restored->isEmpty()) {
                    ErrorZone::spawn(HUDUtil::showToast(restoredText(*restored)));
                }
            }
            co_return committed;
        };
        auto begin = [](const QSet<QString>& marked) { conflictSyncEngine().beginResolvingConflictChapters(marked); };
        auto end = [](const QSet<QString>& marked) { conflictSyncEngine().endResolvingConflictChapters(marked); };
        auto reload = [](QSet<QString> marked) -> QCoro::Task<void> {
            QCoro::Task<void> reloading = conflictSyncEngine().reloadResolvedConflictChapters(marked);
            co_await reloading;
        };
        auto afterSync = []() -> QCoro::Task<void> {
            QCoro::Task<void> syncing = conflictSyncEngine().doSync(SyncTriggerSource::recovery);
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
