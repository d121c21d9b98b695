/*
 * Lists trashed rows, deletes them for good by hand or by timer, and restores chapters. A timer
 * callback arms its successor and starts checkTrashData, which goes through the same list and
 * hardDelete methods that are open to other callers, but hands them a cut-off time. Each of those
 * deletes wraps its own removal steps in runPurge, where decidePurge first reads the stored row in
 * the same transaction and may call the delete off. Volume, group and memo group deletes and the
 * chapter restore open their own transactions without that check. Events and file removal wait
 * until the transaction has reported success.
 */
#include "services/trash/trash_util.h"

#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_book_character_mention.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_memo_asset.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "platform/clock/clock.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/log_util.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using tvlo::db::sqlArgs;
using tvlo::db::SqlTransaction;

namespace {

// The sort is stable, so items deleted at the same millisecond, such as several trashed together,
// keep the order the mapper gave them.
template <typename R> void newestDeletionFirst(QList<R>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const R& a, const R& b) { return a.deletedAt > b.deletedAt; });
}

// The planning rows of a purged book go with it.
QCoro::Task<void> removePlanningRowsOfBook(const TBBase& bound, QString bookId) {
    // Mappers named, never temporaries inside the awaited expression.
    TBBookCharacterRelation relations(bound.txn);
    // Relations, mentions, scan records, characters and groups are deleted by book id alone, with
    // no word on whether the server knew them. The book's own delete stands for them.
    co_await relations.deleteByBookId(bookId);
    TBBookCharacterMention mentions(bound.txn);
    co_await mentions.deleteByBook(bookId);
    TBCharacterScanMeta scans(bound.txn);
    co_await scans.deleteByBook(bookId);
    TBBookCharacter characters(bound.txn);
    co_await characters.deleteByBookId(bookId);
    TBBookCharacterGroup groups(bound.txn);
    co_await groups.deleteByBookId(bookId);
    // Foreshadows and mind maps are synced on their own: the server learns of their deletion
    // from their tombstones, as it does for chapters.
    TBBookForeshadow foreshadows(bound.txn);
    // Must stay a hardDelete call, unlike the plain deletes above, because these rows are pushed
    // separately from the book.
    co_await foreshadows.hardDeleteByBookId(bookId);
    TBBookMindMap mindMaps(bound.txn);
    co_await mindMaps.hardDeleteByBookId(bookId);
}

// A purged chapter also loses the foreshadow anchors planted or paid off in it and the
// mind-map nodes that point at it.
QCoro::Task<void> clearPlanningBindingsOfChapter(const TBBase& bound, QString chapterId) {
    // The foreshadows and mind maps themselves stay; what goes is their reference to the chapter,
    // which would otherwise name a row that has been purged.
    TBBookForeshadow foreshadows(bound.txn);
    co_await foreshadows.clearChapterBindings(chapterId);
    TBBookMindMap mindMaps(bound.txn);
    co_await mindMaps.clearTargetBindings(chapterId);
}

// Inside a delete's transaction: whether the row may go and whether the server never saw it.
// The stored row is read, since a restore or a sync may have come between the list and this
// transaction, and its usn always decides between removing it and leaving a tombstone. A
// user's delete otherwise takes the row as listed. A timed run goes only while the row is
// still in the trash (and no tombstone yet) since no later than the cut-off.
struct PurgeDecision {
    // False leaves everything as it is: runPurge then never calls the kind's removal step.
    bool proceed = true;
    // Handed on to the mapper's hard delete. True removes the row outright, false leaves a
    // tombstone for the next push.
    bool neverSynced = false;
};

// The table name and id are taken by value because the coroutine can suspend while its caller
// moves on. The transaction is a reference and has to outlive the await.
QCoro::Task<PurgeDecision> decidePurge(SqlTransaction& txn, std::string table, QString id,
                                       bool listedNeverSynced, std::optional<qint64> cutOff) {
    const TBBase bound(&txn);
    // The table name is one of ours, never outside input.
    const std::string sql = "SELECT usn, deletedAt, expunged FROM " + table + " WHERE id=?";
    // The id is bound as a parameter, while the table name has to be joined into the text, since a
    // placeholder cannot stand for an identifier.
    const tvlo::db::SqlArgs args = sqlArgs(id.toStdString());
    const tvlo::db::SqlRows rows = co_await bound.rawQuery(sql, args);
    if (rows.empty()) {
        // With no stored row a timed run has nothing to check and stops. A user's delete still
        // goes on with the flag from the list, so the removal steps for dependent rows run all the
        // same.
        co_return cutOff ? PurgeDecision{false, false} : PurgeDecision{true, listedNeverSynced};
    }
    const Json& stored = rows.front();
    // A column that is absent or does not parse counts as 0. For deletedAt that means "not in the
    // trash", so a timed run leaves such a row alone.
    auto column = [&stored](const char* name) {
        const auto it = stored.find(name);
        return it == stored.end() ? qint64(0) : TBBase::parseInt(*it).value_or(0);
    };
    // The cut-off itself is included, as in purgeExpired. With a cut-off of 1000, a stored
    // deletedAt of 1000 goes and 1001 stays; 0 means the row was restored after it was listed, and
    // it stays too.
    if (cutOff && (column("expunged") == 1 || column("deletedAt") <= 0 || column("deletedAt") > *cutOff)) {
        co_return PurgeDecision{false, false};
    }
    // The stored usn overrides the listed one. An item listed with usn 0 that a sync has since
    // raised to 7 gives neverSynced = false and so leaves a tombstone, and the server learns of
    // the delete.
    co_return PurgeDecision{true, column("usn") == 0};
}

// Runs a permanent delete in one transaction after decidePurge; true only when it committed
// and the row went.
QCoro::Task<bool> runPurge(std::string table, QString id, bool listedNeverSynced,
                           std::optional<qint64> cutOff,
                           std::function<QCoro::Task<void>(SqlTransaction&, bool neverSynced)> remove) {
    // Shared between this frame and the copies of the closure that the transaction runner may
    // make, so the answer can be read here once the transaction is over.
    auto skipped = std::make_shared<bool>(false);
    // A coroutine lambda reads its captures through the closure object and does not copy them into
    // its frame. The closure therefore stays in a named local until the transaction has been
    // awaited; an inline temporary could be gone at the first suspension.
    auto action = [table, id, listedNeverSynced, cutOff, remove,
                   skipped](SqlTransaction& txn) -> QCoro::Task<void> {
        QCoro::Task<PurgeDecision> deciding = decidePurge(txn, table, id, listedNeverSynced, cutOff);
        const PurgeDecision decision = co_await deciding;
        if (!decision.proceed) {
            *skipped = true;
            // Returning normally ends the transaction without an error, so its result alone cannot
            // tell a skipped purge from a finished one. The flag set before this makes the
            // difference.
            co_return;
        }
        // Runs in the transaction that made the decision, so no restore can slip in between the
        // check and the delete.
        QCoro::Task<void> removing = remove(txn, decision.neverSynced);
        co_await removing;
    };
    QCoro::Task<bool> committing = TBBase::runTransaction(action);
    const bool ok = co_await committing;
    // A skipped purge answers false even though its transaction committed, so purgeExpired does
    // not count it and hardDeleteChapter fires no events for it.
    co_return ok && !*skipped;
}

// Deletes for good every listed item whose time is up, in list order; an item whose delete
// did not commit, or that the stored row no longer allows, is left. Answers how many went.
template <typename R>
QCoro::Task<int> purgeExpired(QList<R> items, std::function<QCoro::Task<bool>(R, qint64)> purge,
                              QString logPrefix) {
    int purged = 0;
    // Taken once, so the whole list is measured against the same instant however long the deletes
    // take. With a retention of 30 days and now at day 40, the cut-off is day 10: an item trashed
    // on day 10 goes, one trashed later stays.
    const qint64 cutOff = Clock::instance().nowMs() - TrashUtil::retentionMs;
    for (const R& item : items) {
        // A first sieve on the listed values that saves a transaction per item still in its time.
        // The binding check is made again on the stored row in decidePurge.
        if (item.deletedAt > cutOff)
            continue;
        QCoro::Task<bool> deleting = purge(item, cutOff);
        const bool ok = co_await deleting;
        // A refused or failed item does not stop the others. If it is still in the trash, the next
        // run lists it again.
        if (!ok)
            continue;
        LogUtil::i(logPrefix + item.id.value());
        ++purged;
    }
    co_return purged;
}

// A kind's trash list: trashed and not yet a tombstone, newest deletion first, through the
// kind's mapper and its list call.
template <typename Mapper, typename Filter, typename Find>
auto listTrashed(Filter filter, Find find) -> decltype(find(std::declval<Mapper&>(), filter)) {
    // Both flags are set here whatever the caller passed; its other fields, such as a book id,
    // still narrow the list.
    filter.isDeleted = true;
    filter.isExpunged = false;
    Mapper mapper;
    // The mapper is a local of this coroutine and is passed by reference, so it stays alive until
    // the read below has finished.
    auto reading = find(mapper, filter);
    auto items = co_await std::move(reading);
    newestDeletionFirst(items);
    co_return items;
}

// The mappers' list calls differ in name and filter type. These adapters give them one shape, so
// listTrashed can serve all six kinds.
const auto findBooks = [](TBBook& m, BookListFilter f) { return m.findBookList(std::move(f)); };
const auto findChapters = [](TBChapter& m, ChapterListFilter f) { return m.findChapterList(std::move(f)); };
const auto findMemos = [](TBMemoNote& m, MemoNoteListFilter f) { return m.findMemoNoteList(std::move(f)); };
const auto findCharacters = [](TBBookCharacter& m, BookCharacterListFilter f) {
    return m.findCharacterList(std::move(f));
};
const auto findForeshadows = [](TBBookForeshadow& m, BookForeshadowListFilter f) {
    return m.findForeshadowList(std::move(f));
};
const auto findMindMaps = [](TBBookMindMap& m, BookMindMapListFilter f) { return m.findMindMapList(std::move(f)); };

// One row of the timed run's table: the kind's name in the log lines, its run (the log prefix
// of each item it purged in, how many went out) and the notice raised when any went.
struct ExpiringKind {
    QString name;
    std::function<QCoro::Task<int>(QString logPrefix)> purge;
    // Empty for kinds that have no event, so it has to be tested before it is called.
    std::function<void()> announce;
};

// Pointers to the public list methods, so a timed run reads the same lists as any other caller.
template <typename R> using TrashList = QCoro::Task<QList<R>> (TrashUtil::*)();
// Default arguments are not part of a member pointer's type, so a call through it must always pass
// the cut-off explicitly.
template <typename R> using TrashPurge = QCoro::Task<bool> (TrashUtil::*)(R, std::optional<qint64>);

template <typename R>
QCoro::Task<int> purgeKindNow(TrashUtil* trash, TrashList<R> list, TrashPurge<R> purge, QString logPrefix) {
    // The list is read when the kind's turn comes and not when the table is built. checkTrashData
    // relies on this to miss rows that an earlier kind has already purged.
    QCoro::Task<QList<R>> listing = (trash->*list)();
    const QList<R> items = co_await std::move(listing);
    // The plain qint64 becomes a filled optional here, which is what turns the shared hardDelete
    // method into a timed purge with the stricter check in decidePurge.
    std::function<QCoro::Task<bool>(R, qint64)> one = [trash, purge](R item, qint64 cutOff) {
        return (trash->*purge)(std::move(item), cutOff);
    };
    QCoro::Task<int> run = purgeExpired(items, one, logPrefix);
    const int purged = co_await std::move(run);
    co_return purged;
}

// A plain call that starts the coroutine with copies, so nothing it needs lives in a lambda.
template <typename R>
std::function<QCoro::Task<int>(QString)> purgeKind(TrashUtil* trash, TrashList<R> list, TrashPurge<R> purge) {
    return [trash, list, purge](QString logPrefix) { return purgeKindNow<R>(trash, list, purge, std::move(logPrefix)); };
}

} // namespace

TrashUtil& TrashUtil::instance() {
    // Created on the first call and never deleted, so its destructor does not run at process exit.
    static TrashUtil* service = new TrashUtil();
    return *service;
}

TrashUtil::TrashUtil() {
    // Building the object is enough to start the cleaning: the first run is due 5 seconds later,
    // and each run arms the following one.
    scheduleRun(firstRunDelayMs);
}

TrashUtil::~TrashUtil() {
    // The pending callback holds this object's pointer, so it must not fire once the object is
    // gone.
    if (_timer)
        _timer->cancel();
}

void TrashUtil::scheduleRun(qint64 delayMs) {
    // The periodic run keeps its phase: the next one is armed before this one starts, so a
    // slow run does not push the following ones back.
    _timer = Clock::instance().singleShot(delayMs, [this, delayMs] {
        // The shorter second delay puts the runs on a 600-second grid counted from the start: the
        // first at 5 s, the second 595 s later at 600 s, then 1200 s and so on.
        const qint64 next = delayMs == firstRunDelayMs ? runIntervalMs - firstRunDelayMs : runIntervalMs;
        scheduleRun(next);
        // Started without waiting for it; the timer callback returns while the run goes on.
        ErrorZone::spawn(checkTrashData());
    });
}

qint64 TrashUtil::remainingMs(qint64 deletedAt) {
    // Zero or negative once the retention period is over. An item trashed 29 days ago has
    // 86'400'000 ms left.
    return deletedAt + retentionMs - Clock::instance().nowMs();
}

QString TrashUtil::getRemainingTime(qint64 deletedAt) {
    const qint64 r = remainingMs(deletedAt);
    // Zero already counts as expired, which agrees with purgeExpired, where an item exactly at the
    // cut-off goes.
    if (r <= 0)
        return QStringLiteral("已过期");
    // Whole units, rounded down, and the rest is dropped. 90'061'000 ms gives "1天", 7'260'000 ms
    // gives "2小时", and 59'999 ms falls through to "0分钟".
    const qint64 days = r / dayMs;
    if (days > 0)
        return QString::number(days) + QStringLiteral("天");
    const qint64 hours = (r % dayMs) / 3'600'000;
    if (hours > 0)
        return QString::number(hours) + QStringLiteral("小时");
    return QString::number((r % 3'600'000) / 60'000) + QStringLiteral("分钟");
}

QCoro::Task<QList<BookEntity>> TrashUtil::getDeletedBooks() {
    // The empty filter sets no limit of its own; listTrashed adds the two trash flags.
    QCoro::Task<QList<BookEntity>> reading = listTrashed<TBBook>(BookListFilter{}, findBooks);
    auto listed = co_await std::move(reading);
    co_return listed;
}

QCoro::Task<QList<ChapterEntity>> TrashUtil::getAllDeletedChapters() {
    QCoro::Task<QList<ChapterEntity>> reading = listTrashed<TBChapter>(ChapterListFilter{}, findChapters);
    auto listed = co_await std::move(reading);
    co_return listed;
}

QCoro::Task<QList<ChapterEntity>> TrashUtil::getDeletedChaptersByBookId(QString bookId) {
    ChapterListFilter filter;
    // This limit survives listTrashed, which overwrites only the deleted and expunged flags.
    filter.bookId = bookId;
    QCoro::Task<QList<ChapterEntity>> reading = listTrashed<TBChapter>(filter, findChapters);
    auto listed = co_await std::move(reading);
    co_return listed;
}

QCoro::Task<QList<MemoNoteEntity>> TrashUtil::getAllDeletedMemos() {
    // No visibility scope: hidden notes are listed too.
    QCoro::Task<QList<MemoNoteEntity>> reading = listTrashed<TBMemoNote>(MemoNoteListFilter{}, findMemos);
    auto listed = co_await std::move(reading);
    co_return listed;
}

QCoro::Task<QList<BookCharacterEntity>> TrashUtil::getAllDeletedCharacters() {
    QCoro::Task<QList<BookCharacterEntity>> reading =
        listTrashed<TBBookCharacter>(BookCharacterListFilter{}, findCharacters);
    auto listed = co_await std::move(reading);
    co_return listed;
}

QCoro::Task<QList<BookForeshadowEntity>> TrashUtil::getAllDeletedForeshadows() {
    QCoro::Task<QList<BookForeshadowEntity>> reading =
        listTrashed<TBBookForeshadow>(BookForeshadowListFilter{}, findForeshadows);
    auto listed = co_await std::move(reading);
    co_return listed;
}

QCoro::Task<QList<BookMindMapEntity>> TrashUtil::getAllDeletedMindMaps() {
    QCoro::Task<QList<BookMindMapEntity>> reading =
        listTrashed<TBBookMindMap>(BookMindMapListFilter{}, findMindMaps);
    auto listed = co_await std::move(reading);
    co_return listed;
}

QCoro::Task<void> TrashUtil::checkTrashData() {
    // In this order: each kind's list is read after the kinds before it were purged, so the
    // chapters, characters, foreshadows and mind maps of a purged book are gone by then.
    // Characters, foreshadows and mind maps have no clean-up event.
    const QList<ExpiringKind> kinds = {
        {QStringLiteral("书籍"), purgeKind<BookEntity>(this, &TrashUtil::getDeletedBooks, &TrashUtil::hardDeleteBook),
         [] { eventBus().fire(AutoCleanBookTrashEvent()); }},
        {QStringLiteral("章节"),
         purgeKind<ChapterEntity>(this, &TrashUtil::getAllDeletedChapters, &TrashUtil::hardDeleteChapter),
         [] { eventBus().fire(AutoCleanChapterTrashEvent()); }},
        {QStringLiteral("备忘录"),
         purgeKind<MemoNoteEntity>(this, &TrashUtil::getAllDeletedMemos, &TrashUtil::hardDeleteMemo),
         [] { eventBus().fire(AutoCleanMemoTrashEvent()); }},
        {QStringLiteral("角色"),
         purgeKind<BookCharacterEntity>(this, &TrashUtil::getAllDeletedCharacters, &TrashUtil::hardDeleteCharacter),
         nullptr},
        {QStringLiteral("伏笔"),
         purgeKind<BookForeshadowEntity>(this, &TrashUtil::getAllDeletedForeshadows, &TrashUtil::hardDeleteForeshadow),
         nullptr},
        {QStringLiteral("脑图"),
         purgeKind<BookMindMapEntity>(this, &TrashUtil::getAllDeletedMindMaps, &TrashUtil::hardDeleteMindMap),
         nullptr},
    };
    // Holds one count per kind in the order of the table, so the loop below can match the two by
    // index.
    QList<int> purged;
    for (const ExpiringKind& kind : kinds) {
        QCoro::Task<int> run = kind.purge(QStringLiteral("清理过期%1，id=").arg(kind.name));
        // Awaited before the next kind starts. Running the kinds side by side would break the
        // order described above.
        const int count = co_await std::move(run);
        purged.append(count);
    }
    // Notices go out after the last kind is done, so a listener that reloads on the book event
    // already sees the chapters and the rest cleaned.
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        if (purged[i] <= 0)
            continue;
        if (kinds[i].announce)
            kinds[i].announce();
        LogUtil::i(QStringLiteral("清理了%1条过期%2数据").arg(purged[i]).arg(kinds[i].name));
    }
}

QCoro::Task<bool> TrashUtil::hardDeleteBook(BookEntity book, std::optional<qint64> expiredBefore) {
    const QString bookId = book.id.value();
    auto remove = [bookId](SqlTransaction& txn, bool neverSynced) -> QCoro::Task<void> {
        TBVolume volumes(&txn);
        TBChapter chapters(&txn);
        // Just the book is named, since a purged book takes its volumes and chapters along whether
        // or not they were trashed themselves.
        VolumeListFilter volumeFilter;
        volumeFilter.bookId = bookId;
        const QList<VolumeEntity> volumeList = co_await volumes.findVolumeList(volumeFilter);
        ChapterListFilter chapterFilter;
        chapterFilter.bookId = bookId;
        const QList<ChapterEntity> chapterList = co_await chapters.findChapterList(chapterFilter);
        for (const VolumeEntity& volume : volumeList) {
            // Each child goes by its own usn and not the book's. In a book with usn 5, a volume
            // with usn 0 is removed outright while one with usn 3 leaves a tombstone.
            co_await volumes.hardDeleteVolume(volume.id.value(), volume.usn == 0);
        }
        for (const ChapterEntity& chapter : chapterList) {
            co_await chapters.hardDeleteChapter(chapter.id.value(), chapter.usn == 0);
        }
        TBBase bound(&txn);
        co_await removePlanningRowsOfBook(bound, bookId);
        TBBook books(&txn);
        // The book row goes last, with the flag that decidePurge took from the stored row; the
        // children above used the values just read in this transaction.
        co_await books.hardDeleteBook(bookId, neverSynced);
    };
    QCoro::Task<bool> purging = runPurge("book", bookId, book.usn == 0, expiredBefore, remove);
    const bool ok = co_await purging;
    co_return ok;
}

QCoro::Task<bool> TrashUtil::hardDeleteChapter(ChapterEntity chapter, std::optional<qint64> expiredBefore) {
    const QString chapterId = chapter.id.value();
    const QString volumeId = chapter.volumeId;
    // Kept for the events after the commit; a chapter without a book id sends them an empty one.
    const QString bookId = chapter.bookId.slot().value_or(QString());
    auto remove = [chapterId, volumeId](SqlTransaction& txn, bool neverSynced) -> QCoro::Task<void> {
        TBChapter chapters(&txn);
        co_await chapters.hardDeleteChapter(chapterId, neverSynced);
        TBBase bound(&txn);
        // Part of the same transaction, so a rolled-back purge also gives the foreshadows and mind
        // maps their links back.
        co_await clearPlanningBindingsOfChapter(bound, chapterId);
        if (!volumeId.isEmpty()) {
            TBVolume volumes(&txn);
            const std::optional<VolumeEntity> volume = co_await volumes.findVolume(volumeId, true, false);
            if (volume) {
                const std::optional<QString> inVolume = volumeId;
                // Counted after the chapter's own delete. A trashed volume goes along with the
                // last chapter counted in it; if one more is counted, the volume stays in the
                // trash with it.
                const qint64 remaining = co_await chapters.getTotalRow(inVolume);
                if (remaining == 0) {
                    co_await volumes.hardDeleteVolume(volumeId, volume->usn == 0);
                }
            }
        }
        // The history is deleted directly, whether or not the chapter itself leaves a tombstone.
        co_await bound.rawDelete("DELETE FROM book_chapter_history WHERE chapterId=?",
                                 sqlArgs(chapterId.toStdString()));
    };
    QCoro::Task<bool> purging = runPurge("book_chapter", chapterId, chapter.usn == 0, expiredBefore, remove);
    const bool ok = co_await purging;
    // Needed because clearing the bindings may have changed foreshadows and mind maps of this
    // book. A skipped or failed purge changed nothing and stays silent.
    if (ok) {
        eventBus().fire(ForeshadowDataChangedEvent(bookId));
        eventBus().fire(MindMapDataChangedEvent(bookId));
    }
    co_return ok;
}

QCoro::Task<bool> TrashUtil::deleteVolume(VolumeEntity volume) {
    const QString volumeId = volume.id.value();
    const QString bookId = volume.bookId.slot().value_or(QString());
    QStringList chapterIds;
    // Only the chapters the caller's volume carries are trashed below; the row count that follows
    // asks the database instead.
    for (const ChapterEntity& chapter : volume.chapterList)
        chapterIds << chapter.id.value();
    auto action = [volumeId, bookId, chapterIds](SqlTransaction& txn) -> QCoro::Task<void> {
        TBChapter chapters(&txn);
        TBVolume volumes(&txn);
        for (const QString& id : chapterIds) {
            co_await chapters.softDeleteChapter(id);
        }
        const std::optional<QString> inVolume = volumeId;
        // Read after the soft deletes and in the same transaction. If any row is counted, the
        // volume goes to the trash as well, so restoreChapter can later bring it back with a
        // chapter.
        const qint64 rowsInVolume = co_await chapters.getTotalRow(inVolume);
        if (rowsInVolume > 0) {
            co_await volumes.softDeleteVolume(volumeId);
        } else {
            // The stored usn decides: a sync since the catalogue loaded may have given it one.
            const std::optional<VolumeEntity> stored = co_await volumes.findVolume(volumeId);
            // A volume that is missing or already a tombstone is left alone, and the rest of the
            // transaction still goes on.
            if (stored && stored->expunged != 1) {
                co_await volumes.hardDeleteVolume(volumeId, !stored->isSynced());
            }
        }
        TBBook books(&txn);
        const std::optional<BookEntity> book = co_await books.findBook(bookId);
        // The book's recent chapter is cleared only when it is one of those just trashed;
        // otherwise the book would keep pointing into the trash.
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
        // The volume is restored first and in the same transaction, so a chapter does not come
        // back into a volume that is still trashed. If the lookup finds none, the chapter is
        // restored alone.
        if (!volumeId.isEmpty()) {
            TBVolume volumes(&txn);
            const std::optional<VolumeEntity> volume = co_await volumes.findVolume(volumeId, true, false);
            if (volume) {
                co_await volumes.restoreVolume(volumeId);
            }
        }
        TBChapter chapters(&txn);
        co_await chapters.restoreChapter(chapterId);
    };
    const bool ok = co_await TBBase::runTransaction(action);
    co_return ok;
}

QCoro::Task<bool> TrashUtil::deleteGroup(GroupEntity group) {
    const QString groupId = group.id.value();
    auto action = [groupId](SqlTransaction& txn) -> QCoro::Task<void> {
        TBGroup groups(&txn);
        const std::optional<GroupEntity> stored = co_await groups.findGroup(groupId);
        // Leaving early is not an error, so the transaction still commits and the caller gets true
        // for a group that was already gone.
        if (!stored || stored->isExpunged())
            co_return;
        // Only the id comes from the caller; the stored row says whether the server must be told
        // of the delete.
        co_await groups.hardDeleteGroup(groupId, !stored->isSynced());
    };
    const bool ok = co_await TBBase::runTransaction(action);
    co_return ok;
}

QCoro::Task<bool> TrashUtil::hardDeleteMemo(MemoNoteEntity note, std::optional<qint64> expiredBefore) {
    const QString noteId = note.id.value();
    // The files are named inside the transaction and removed only after it committed, so a
    // rolled-back delete keeps the pictures its rows still point at.
    auto files = std::make_shared<QList<MemoAssetEntity>>();
    auto remove = [noteId, files](SqlTransaction& txn, bool neverSynced) -> QCoro::Task<void> {
        TBMemoAsset assets(&txn);
        MemoAssetListFilter filter;
        filter.noteId = noteId;
        QCoro::Task<QList<MemoAssetEntity>> listing = assets.findMemoAssetList(filter);
        const QList<MemoAssetEntity> listed = co_await listing;
        for (const MemoAssetEntity& a : listed) {
            // An asset without a local path has no file to remove here, but its row is still
            // deleted with the others below.
            if (a.localPath.isEmpty()) continue;
            // A picture pasted into another note lives on with that note.
            QCoro::Task<bool> asking = assets.isShownByOtherNote(a.id.value(), noteId);
            const bool shown = co_await asking;
            // Asked before the note and asset rows are deleted. A file another note still shows is
            // left out of the list and so stays on disk.
            if (!shown) files->append(a);
        }
        TBMemoNote notes(&txn);
        co_await notes.hardDeleteMemoNote(noteId, neverSynced);
        co_await assets.hardDeleteMemoAssetsByNoteId(noteId);
    };
    QCoro::Task<bool> purging = runPurge("memo_note", noteId, note.usn == 0, expiredBefore, remove);
    const bool ok = co_await purging;
    // The list may be filled even when the transaction then failed, so the result has to be
    // checked as well.
    if (ok && !files->isEmpty()) {
        const QList<MemoAssetEntity> gone = *files;
        QCoro::Task<void> deleting = deleteMemoAssetFiles(gone);
        co_await deleting;
    }
    co_return ok;
}

QCoro::Task<void> TrashUtil::deleteMemoAssetFiles(QList<MemoAssetEntity> assets) {
    for (const MemoAssetEntity& a : assets) {
        // The try stands inside the loop, so a file that cannot be deleted is logged and the next
        // one is still attempted. The rows are already gone by now, so nothing could be rolled
        // back anyway.
        try {
            const QString path = a.localPath;
            QCoro::Task<void> deleting = FileUtil::deleteFileFromSandBox(path);
            co_await deleting;
        } catch (const std::exception& e) {
            LogUtil::w(QStringLiteral("删除已移除的备忘录本地图片失败: assetId=%1, error=%2\n")
                           .arg(a.id.value(), QString::fromUtf8(e.what())));
        }
    }
}

QCoro::Task<bool> TrashUtil::hardDeleteCharacter(BookCharacterEntity character,
                                                 std::optional<qint64> expiredBefore) {
    const QString characterId = character.id.value();
    auto remove = [characterId](SqlTransaction& txn, bool neverSynced) -> QCoro::Task<void> {
        TBBookCharacterRelation relations(&txn);
        // Relations and mentions go before the character and in its transaction, so neither is
        // left naming a character that was purged.
        co_await relations.hardDeleteByCharacter(characterId);
        TBBookCharacterMention mentions(&txn);
        co_await mentions.deleteByCharacter(characterId);
        TBBookCharacter characters(&txn);
        co_await characters.hardDeleteCharacter(characterId, neverSynced);
    };
    QCoro::Task<bool> purging =
        runPurge("book_character", characterId, character.usn == 0, expiredBefore, remove);
    const bool ok = co_await purging;
    co_return ok;
}

QCoro::Task<bool> TrashUtil::hardDeleteForeshadow(BookForeshadowEntity foreshadow,
                                                  std::optional<qint64> expiredBefore) {
    const QString foreshadowId = foreshadow.id.value();
    auto remove = [foreshadowId](SqlTransaction& txn, bool neverSynced) -> QCoro::Task<void> {
        TBBookForeshadow foreshadows(&txn);
        // Nothing else is removed with a foreshadow, so the decision from the stored row is all
        // this step needs.
        co_await foreshadows.hardDeleteForeshadow(foreshadowId, neverSynced);
    };
    QCoro::Task<bool> purging =
        runPurge("book_foreshadow", foreshadowId, foreshadow.usn == 0, expiredBefore, remove);
    const bool ok = co_await purging;
    co_return ok;
}

QCoro::Task<bool> TrashUtil::hardDeleteMindMap(BookMindMapEntity mindMap,
                                               std::optional<qint64> expiredBefore) {
    const QString mindMapId = mindMap.id.value();
    auto remove = [mindMapId](SqlTransaction& txn, bool neverSynced) -> QCoro::Task<void> {
        TBBookMindMap mindMaps(&txn);
        // The flag comes from the row as stored in this transaction; the usn passed to runPurge
        // below matters only if that row no longer exists.
        co_await mindMaps.hardDeleteMindMap(mindMapId, neverSynced);
    };
    QCoro::Task<bool> purging = runPurge("book_mind_map", mindMapId, mindMap.usn == 0, expiredBefore, remove);
    const bool ok = co_await purging;
    co_return ok;
}

QCoro::Task<bool> TrashUtil::deleteMemoGroup(MemoGroupEntity group) {
    const QString groupId = group.id.value();
    auto action = [groupId](SqlTransaction& txn) -> QCoro::Task<void> {
        TBMemoGroup groups(&txn);
        // The stored row decides: it may have been synced or expunged since the caller read it.
        const std::optional<MemoGroupEntity> stored = co_await groups.findMemoGroup(groupId);
        if (!stored || stored->expunged == 1)
            co_return;
        TBMemoNote notes(&txn);
        // The notes survive the group. They are detached in the same transaction, so a failed
        // delete leaves them grouped as before.
        co_await notes.clearGroupBinding(groupId);
        co_await groups.hardDeleteMemoGroup(groupId, stored->usn == 0);
    };
    const bool ok = co_await TBBase::runTransaction(action);
    co_return ok;
}
