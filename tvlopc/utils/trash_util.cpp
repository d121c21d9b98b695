/*
 * Keeps the trash: it lists deleted books and chapters, purges them once their retention time is
 * over, and moves volumes and chapters in and out of the deleted state. Creating the instance arms
 * a timer that re-arms itself and starts checkTrashData, which reads the deleted rows and passes
 * expired ones to the hard deletes. The deletes and the restore each gather their ids first, then
 * do their database work in one transaction and return whether it succeeded. Events go out only
 * after that work has succeeded. A usn of 0 is handed to the mappers as "never synced" with each
 * hard delete.
 */
#include "utils/trash_util.h"

#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_book_character_mention.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "main/error_zone.h"
#include "utils/log_util.h"

#include <algorithm>

using tvlo::db::sqlArgs;
using tvlo::db::SqlTransaction;

namespace {

// Ties keep the order the query returned, because the sort is stable.
template <typename R> void newestDeletionFirst(QList<R>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const R& a, const R& b) { return a.deletedAt > b.deletedAt; });
}

// The planning rows of a purged book go with it, synced or not.
QCoro::Task<void> removePlanningRowsOfBook(const TBBase& bound, QString bookId) {
    // Each mapper is built on bound.txn, so these deletes belong to the caller's transaction.
    // bound is held by reference across the suspensions; the caller must await this task while
    // bound is still in scope.
    co_await TBBookCharacterRelation(bound.txn).deleteByBookId(bookId);
    co_await TBBookCharacterMention(bound.txn).deleteByBook(bookId);
    co_await TBCharacterScanMeta(bound.txn).deleteByBook(bookId);
    co_await TBBookCharacter(bound.txn).deleteByBookId(bookId);
    co_await TBBookCharacterGroup(bound.txn).deleteByBookId(bookId);
    co_await TBBookForeshadow(bound.txn).deleteByBookId(bookId);
    co_await TBBookMindMap(bound.txn).deleteByBookId(bookId);
}

// A purged chapter also loses the foreshadow anchors planted or paid off in it and the
// mind-map nodes that point at it.
QCoro::Task<void> clearPlanningBindingsOfChapter(const TBBase& bound, QString chapterId) {
    co_await TBBookForeshadow(bound.txn).clearChapterBindings(chapterId);
    co_await TBBookMindMap(bound.txn).clearTargetBindings(chapterId);
}

} // namespace

// The first call also starts the purge schedule, through the constructor. The object is never
// deleted, so the this pointer captured by the timer callback stays valid until the process ends.
TrashUtil& TrashUtil::instance() {
    static TrashUtil* service = new TrashUtil();
    return *service;
}

TrashUtil::TrashUtil() { scheduleRun(firstRunDelayMs); }

TrashUtil::~TrashUtil() {
    // The pending callback captures this, so it must not fire after destruction.
    if (_timer) _timer->cancel();
}

void TrashUtil::scheduleRun(qint64 delayMs) {
    // The periodic run keeps its phase: the next one is armed before this one starts, so a
    // slow run does not push the following ones back.
    _timer = Clock::instance().singleShot(delayMs, [this, delayMs] {
        // The delay itself tells whether this was the first run. Subtracting the first delay puts
        // the second run runIntervalMs after the start, and later runs follow at full intervals.
        const qint64 next = delayMs == firstRunDelayMs ? runIntervalMs - firstRunDelayMs : runIntervalMs;
        scheduleRun(next);
        // A timer callback cannot await, so the run is handed over as a task of its own.
        ErrorZone::spawn(checkTrashData());
    });
}

// Zero or less means expired: checkTrashData purges at exactly 0, and getRemainingTime shows the
// expired text from the same point.
qint64 TrashUtil::remainingMs(qint64 deletedAt) {
    return deletedAt + retentionMs - Clock::instance().nowMs();
}

// Shows only the largest unit that is not zero, rounded down. With 5,400,000 ms left (90 minutes)
// the text is "1小时", and with 45,000 ms left it is "0分钟", since the item has not expired yet.
QString TrashUtil::getRemainingTime(qint64 deletedAt) {
    const qint64 r = remainingMs(deletedAt);
    if (r <= 0) return QStringLiteral("已过期");
    const qint64 days = r / dayMs;
    if (days > 0) return QString::number(days) + QStringLiteral("天");
    const qint64 hours = (r % dayMs) / 3'600'000;
    if (hours > 0) return QString::number(hours) + QStringLiteral("小时");
    return QString::number((r % 3'600'000) / 60'000) + QStringLiteral("分钟");
}

QCoro::Task<QList<BookEntity>> TrashUtil::getDeletedBooks() {
    BookListFilter filter;
    filter.isDeleted = true;
    // Rows already marked as expunged are left out, so they are neither shown in the trash nor
    // purged a second time.
    filter.isExpunged = false;
    QList<BookEntity> books = co_await TBBook().findBookList(filter);
    newestDeletionFirst(books);
    co_return books;
}

QCoro::Task<QList<ChapterEntity>> TrashUtil::getAllDeletedChapters() {
    ChapterListFilter filter;
    filter.isDeleted = true;
    filter.isExpunged = false;
    QList<ChapterEntity> chapters = co_await TBChapter().findChapterList(filter);
    newestDeletionFirst(chapters);
    co_return chapters;
}

QCoro::Task<QList<ChapterEntity>> TrashUtil::getDeletedChaptersByBookId(QString bookId) {
    ChapterListFilter filter;
    filter.bookId = bookId;
    filter.isDeleted = true;
    filter.isExpunged = false;
    QList<ChapterEntity> chapters = co_await TBChapter().findChapterList(filter);
    newestDeletionFirst(chapters);
    co_return chapters;
}

// Each expired item is purged in its own transaction. One that reports failure is skipped and not
// counted, the others still go ahead, and the next run finds it again if it is still in the trash.
QCoro::Task<void> TrashUtil::checkTrashData() {
    int books = 0;
    int chapters = 0;
    const QList<BookEntity> bookList = co_await getDeletedBooks();
    for (const BookEntity& book : bookList) {
        if (remainingMs(book.deletedAt) > 0) continue;
        const bool ok = co_await hardDeleteBook(book);
        if (!ok) continue;
        LogUtil::i(QStringLiteral("清理过期书籍，id=") + book.id.value());
        ++books;
    }
    // Read after the books: chapters of a purged book are gone by now.
    const QList<ChapterEntity> chapterList = co_await getAllDeletedChapters();
    for (const ChapterEntity& chapter : chapterList) {
        if (remainingMs(chapter.deletedAt) > 0) continue;
        const bool ok = co_await hardDeleteChapter(chapter);
        if (!ok) continue;
        LogUtil::i(QStringLiteral("清理过期章节，id=") + chapter.id.value());
        ++chapters;
    }
    // Memo notes, characters, foreshadows and mind maps are to be cleaned here, in that order, with "清理过期备忘录/角色/伏笔/脑图，id=" and their summaries below.
    if (books > 0) {
        // Fired once per run after the loop, not per book, and only when something was purged, so
        // listeners reload once at most for books.
        eventBus().fire(AutoCleanBookTrashEvent());
        LogUtil::i(QStringLiteral("清理了%1条过期书籍数据").arg(books));
    }
    if (chapters > 0) {
        eventBus().fire(AutoCleanChapterTrashEvent());
        LogUtil::i(QStringLiteral("清理了%1条过期章节数据").arg(chapters));
    }
}

// The entity is taken by value because the coroutine may resume after the caller's object is gone.
QCoro::Task<bool> TrashUtil::hardDeleteBook(BookEntity book) {
    const QString bookId = book.id.value();
    const bool neverSynced = book.usn == 0;
    // The captures live in the closure, not in the coroutine it starts. Keeping the closure in a
    // local keeps them alive until the awaited transaction ends. The same pattern is used in the
    // methods below.
    auto action = [bookId, neverSynced](SqlTransaction& txn) -> QCoro::Task<void> {
        TBVolume volumes(&txn);
        TBChapter chapters(&txn);
        VolumeListFilter volumeFilter;
        volumeFilter.bookId = bookId;
        // Both lists are read inside the transaction, before anything is deleted, so the loops
        // work from a complete set of ids.
        const QList<VolumeEntity> volumeList = co_await volumes.findVolumeList(volumeFilter);
        ChapterListFilter chapterFilter;
        chapterFilter.bookId = bookId;
        const QList<ChapterEntity> chapterList = co_await chapters.findChapterList(chapterFilter);
        for (const VolumeEntity& volume : volumeList) {
            // The volume's own usn counts here, not the book's: a book that has been synced can
            // hold a volume or chapter that has not.
            co_await volumes.hardDeleteVolume(volume.id.value(), volume.usn == 0);
        }
        for (const ChapterEntity& chapter : chapterList) {
            co_await chapters.hardDeleteChapter(chapter.id.value(), chapter.usn == 0);
        }
        TBBase bound(&txn);
        co_await removePlanningRowsOfBook(bound, bookId);
        // The book row goes last, after the rows that refer to it by bookId.
        co_await TBBook(&txn).hardDeleteBook(bookId, neverSynced);
    };
    const bool ok = co_await TBBase::runTransaction(action);
    co_return ok;
}

QCoro::Task<bool> TrashUtil::hardDeleteChapter(ChapterEntity chapter) {
    const QString chapterId = chapter.id.value();
    const QString volumeId = chapter.volumeId;
    // Kept for the events below; a chapter without a book id yields an empty string.
    const QString bookId = chapter.bookId.slot().value_or(QString());
    const bool neverSynced = chapter.usn == 0;
    auto action = [chapterId, volumeId, neverSynced](SqlTransaction& txn) -> QCoro::Task<void> {
        TBChapter chapters(&txn);
        // The chapter is deleted before the rows of its volume are counted, so the count below
        // reflects this deletion.
        co_await chapters.hardDeleteChapter(chapterId, neverSynced);
        TBBase bound(&txn);
        co_await clearPlanningBindingsOfChapter(bound, chapterId);
        if (!volumeId.isEmpty()) {
            TBVolume volumes(&txn);
            const std::optional<VolumeEntity> volume = co_await volumes.findVolume(volumeId, true, false);
            if (volume) {
                const std::optional<QString> inVolume = volumeId;
                const qint64 remaining = co_await chapters.getTotalRow(inVolume);
                // The volume goes with its last chapter. If two chapters are purged in turn, the
                // first leaves a count of 1 and the volume stays; the second leaves 0 and the
                // volume is removed too. If the lookup finds no volume, this step is skipped.
                if (remaining == 0) {
                    co_await volumes.hardDeleteVolume(volumeId, volume->usn == 0);
                }
            }
        }
        // The history rows are removed in the same transaction, so they do not remain for a
        // chapter that is gone. The id is passed as a bound argument, not pasted into the SQL.
        co_await bound.rawDelete("DELETE FROM book_chapter_history WHERE chapterId=?",
                                 sqlArgs(chapterId.toStdString()));
    };
    const bool ok = co_await TBBase::runTransaction(action);
    // Listeners may read the database at once, so they are told only after the transaction has
    // succeeded. The planning data changed because the chapter's bindings were cleared above.
    if (ok) {
        eventBus().fire(ForeshadowDataChangedEvent(bookId));
        eventBus().fire(MindMapDataChangedEvent(bookId));
    }
    co_return ok;
}

QCoro::Task<bool> TrashUtil::deleteVolume(VolumeEntity volume) {
    const QString volumeId = volume.id.value();
    const QString bookId = volume.bookId.slot().value_or(QString());
    const bool neverSynced = volume.usn == 0;
    QStringList chapterIds;
    // The chapters to delete come from the list carried by the entity, not from a query, so the
    // caller must pass a volume with its chapterList filled.
    for (const ChapterEntity& chapter : volume.chapterList) chapterIds << chapter.id.value();
    auto action = [volumeId, bookId, neverSynced, chapterIds](SqlTransaction& txn) -> QCoro::Task<void> {
        TBChapter chapters(&txn);
        TBVolume volumes(&txn);
        for (const QString& id : chapterIds) {
            co_await chapters.softDeleteChapter(id);
        }
        const std::optional<QString> inVolume = volumeId;
        const qint64 rowsInVolume = co_await chapters.getTotalRow(inVolume);
        // A volume that still has chapter rows is only soft-deleted, which lets restoreChapter
        // bring it back together with one of them. With no rows there is nothing to restore later,
        // so it is removed for good at once.
        if (rowsInVolume > 0) {
            co_await volumes.softDeleteVolume(volumeId);
        } else {
            co_await volumes.hardDeleteVolume(volumeId, neverSynced);
        }
        TBBook books(&txn);
        const std::optional<BookEntity> book = co_await books.findBook(bookId);
        // Without this the book would go on naming a chapter that is now in the trash as its
        // recent one. A recent chapter from another volume is left as it is.
        if (book && !book->recentChapterId.isEmpty() && chapterIds.contains(book->recentChapterId)) {
            co_await books.updateBookRecentChapterId(bookId, QString());
        }
    };
    const bool ok = co_await TBBase::runTransaction(action);
    co_return ok;
}

QCoro::Task<bool> TrashUtil::restoreChapter(ChapterEntity chapter) {
    const QString chapterId = chapter.id.value();
    const QString volumeId = chapter.volumeId;
    auto action = [chapterId, volumeId](SqlTransaction& txn) -> QCoro::Task<void> {
        if (!volumeId.isEmpty()) {
            TBVolume volumes(&txn);
            const std::optional<VolumeEntity> volume = co_await volumes.findVolume(volumeId, true, false);
            if (volume) {
                // The volume is restored in the same transaction as the chapter, so the chapter
                // does not come back inside a volume that is still deleted. Only the given chapter
                // is restored here; a chapter without a volume id skips this step.
                co_await volumes.restoreVolume(volumeId);
            }
        }
        co_await TBChapter(&txn).restoreChapter(chapterId);
    };
    const bool ok = co_await TBBase::runTransaction(action);
    co_return ok;
}

// A group does not pass through the trash: its row is hard-deleted straight away, so restoring is
// not possible from here.
QCoro::Task<bool> TrashUtil::deleteGroup(GroupEntity group) {
    const QString groupId = group.id.value();
    const bool neverSynced = group.usn == 0;
    auto action = [groupId, neverSynced](SqlTransaction& txn) -> QCoro::Task<void> {
        co_await TBGroup(&txn).hardDeleteGroup(groupId, neverSynced);
    };
    const bool ok = co_await TBBase::runTransaction(action);
    co_return ok;
}
