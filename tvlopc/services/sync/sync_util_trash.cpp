// The first member of the pull chain: rows other devices deleted for good. Each page is
// applied in one transaction: the rows go with what depends on them, and the references other
// rows hold to them are cleared. Unsynced writing named by the trash is kept under a new id
// instead of being lost.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "data/local/mapper/writer/tb_feature_sync_state.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_memo_asset.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/sync_identity_repair_util.h"
#include "data/local/tb_base.h"
#include "entity/book/trash_entity.h"
#include "services/sync/sync_feedback_policy.h"
#include "services/sync/sync_util.h"
#include "services/sync/sync_util_members.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"

#include <stdexcept>

namespace {
using tvlo::db::sqlArgs;
using TrashTxn = tvlo::db::SqlTransaction;

// Sent as the request's count and also compared with the size of each reply: fewer than 1000
// records means the trash is exhausted. The two uses must agree, or a complete page would be taken
// for the last one.
constexpr int kTrashPageSize = 1000;
// Ids per IN (...) list, well below SQLite's limit of bound values.
constexpr qsizetype kTrashIdChunk = 500;

// The page's ids sorted by kind, each list in page order.
struct TrashLists {
    // Filled in the order the records arrive, with no check for repeats, so the steps that use
    // these lists must cope with the same id twice.
    QStringList groups, books, volumes, chapters, memoGroups, memoNotes, memoAssets, characters, characterGroups,
        relations, foreshadows, mindMaps;

    // Pointers to members let one static table serve every instance. A code that is not in the
    // table, such as "4" or the empty text, gives null, and the caller then skips the record. The
    // pointer returned leads into this object and is good only while it lives.
    QStringList* listOf(const QString& code) {
        static const QMap<QString, QStringList TrashLists::*> kinds = {
            {"0", &TrashLists::groups},       {"1", &TrashLists::books},           {"2", &TrashLists::volumes},
            {"3", &TrashLists::chapters},     {"5", &TrashLists::memoGroups},      {"6", &TrashLists::memoNotes},
            {"7", &TrashLists::memoAssets},   {"8", &TrashLists::characters},      {"9", &TrashLists::relations},
            {"10", &TrashLists::characterGroups}, {"11", &TrashLists::foreshadows}, {"12", &TrashLists::mindMaps}};
        const auto it = kinds.constFind(code);
        return it == kinds.constEnd() ? nullptr : &(this->*(*it));
    }
};

// The progress events, in their fixed order.
struct TrashEventKind {
    QStringList TrashLists::*list;
    SyncDataCategory category;
};
// This order governs only the events sent after the commit. The order in which rows are removed is
// set separately in applyTrashPage, where relations go before characters, for instance.
const TrashEventKind kTrashEventOrder[] = {
    {&TrashLists::groups, SyncDataCategory::group},
    {&TrashLists::books, SyncDataCategory::book},
    {&TrashLists::volumes, SyncDataCategory::volume},
    {&TrashLists::chapters, SyncDataCategory::chapter},
    {&TrashLists::memoGroups, SyncDataCategory::memoGroup},
    {&TrashLists::memoNotes, SyncDataCategory::memoNote},
    {&TrashLists::memoAssets, SyncDataCategory::memoAsset},
    {&TrashLists::characters, SyncDataCategory::character},
    {&TrashLists::characterGroups, SyncDataCategory::characterGroup},
    {&TrashLists::relations, SyncDataCategory::characterRelation},
    {&TrashLists::foreshadows, SyncDataCategory::foreshadow},
    {&TrashLists::mindMaps, SyncDataCategory::mindMap},
};

// For 3 it gives "(?,?,?)". Callers ask only for chunks that hold at least one id, so the empty
// list "()" does not arise.
std::string trashInList(qsizetype n) {
    std::string marks;
    for (qsizetype i = 0; i < n; ++i) {
        marks += i == 0 ? "?" : ",?";
    }
    return "(" + marks + ")";
}

// The rows of a table whose id is in the list, a chunk at a time.
QCoro::Task<TBBase::SqlRows> trashRowsOf(TrashTxn& txn, std::string select, QStringList ids) {
    TBBase::SqlRows out;
    // 1200 ids take three queries, of 500, 500 and 200 ids; an empty list takes none. Rows come
    // back in whatever order SQLite finds them, and an id repeated in two different chunks brings
    // its row twice. Ids without a local row simply yield nothing.
    for (qsizetype at = 0; at < ids.size(); at += kTrashIdChunk) {
        const QStringList chunk = ids.mid(at, kTrashIdChunk);
        TBBase::SqlArgs args;
        for (const QString& id : chunk) {
            args.push_back(Json(JsonUtil::s(id)));
        }
        const std::string sql = select + " WHERE id IN " + trashInList(chunk.size());
        TBBase::SqlRows rows = co_await txn.query(sql, args);
        for (auto& row : rows) {
            out.push_back(std::move(row));
        }
    }
    co_return out;
}

// A missing key, a null and a value of another type all read as the empty text.
QString trashText(const Json& row, const char* key) {
    const Json v = row.value(key, Json());
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// Unsynced chapters (whose book this page does not take) and memo notes named by the trash
// would lose their text with the row. Chapters stay under fresh ids as new, trashed rows
// (usn 0, dirty 1, deletedAt now) that the next push sends up; notes stay under fresh ids where
// the writer left them, with their pictures; what pointed at them follows. Decided before any
// step of the page runs, so that rows the page itself makes dirty (notes of a deleted memo
// group) do not count.
QCoro::Task<void> keepUnsyncedTrashRows(TrashTxn& txn, TrashLists lists, IdReplacementsByType& keptNotes) {
    // A dirty chapter of a book on this page needs no rescue here: hasUnsyncedWriting counts it,
    // so applyTrashPage has already passed a live book of that kind to rehomeBook.
    const QSet<QString> deletedBooks(lists.books.begin(), lists.books.end());
    QStringList chapters;
    const std::string chapterSelect = "SELECT id, bookId, dirty, expunged FROM book_chapter";
    const TBBase::SqlRows chapterRows = co_await trashRowsOf(txn, chapterSelect, lists.chapters);
    for (const Json& row : chapterRows) {
        // Columns that are absent or cannot be parsed count as 0, so such a row is taken as clean
        // and not expunged. An expunged chapter is never kept, even when it is dirty.
        if (TBBase::parseInt(row.value("dirty", Json())).value_or(0) == 1 &&
            TBBase::parseInt(row.value("expunged", Json())).value_or(0) == 0 &&
            !deletedBooks.contains(trashText(row, "bookId"))) {
            chapters.append(trashText(row, "id"));
        }
    }
    QStringList notes;
    for (const QString& id : lists.memoNotes) {
        const bool unsynced = co_await syncmemo::holdsUnsyncedWork(txn, id);
        // A note named twice is listed once, because rehomeNote moves it to a new id and a second
        // call would be given an id already replaced.
        if (unsynced && !notes.contains(id)) {
            notes.append(id);
        }
    }
    // Both lists are complete before the first row is moved, so rehoming a chapter cannot change
    // the verdict on a note.
    if (!chapters.isEmpty()) {
        co_await synctrash::keepUnsyncedChapters(txn, chapters);
    }
    for (const QString& id : notes) {
        const IdReplacementsByType maps = co_await syncmemo::rehomeNote(txn, id);
        // Every note returns its own maps. They are gathered into one result so that the pull can
        // announce the whole page at once after the commit.
        synctrash::mergeReplacements(keptNotes, maps);
    }
}

QCoro::Task<void> deleteTrashBooks(TrashTxn& txn, QStringList ids) {
    // The planning rows are found by bookId. A book that was rehomed earlier on this page has its
    // rows under the new id, so this pass over the old id leaves them alone.
    for (const QString& id : ids) {
        co_await synctrash::deletePlanningRowsOfBook(txn, id);
    }
    const TBBook books(&txn);
    co_await books.deleteBatchBookFromDB(ids);
}

QCoro::Task<void> deleteTrashChapters(TrashTxn& txn, QStringList ids) {
    // Books whose chapter text goes get their mention scan again, once each.
    const std::string select = "SELECT id, bookId, type FROM book_chapter";
    // Read before the chapters are deleted, since the rows are the only place here that tells
    // which book each chapter belonged to.
    const TBBase::SqlRows rows = co_await trashRowsOf(txn, select, ids);
    QStringList staleBooks;
    for (const Json& row : rows) {
        const QString book = trashText(row, "bookId");
        // Type 0 alone marks the book stale. A missing type reads as -1 rather than 0, so it does
        // not set off a scan by accident.
        if (TBBase::parseInt(row.value("type", Json())).value_or(-1) == 0 && !staleBooks.contains(book)) {
            staleBooks.append(book);
        }
    }
    TBCharacterScanMeta scans(&txn);
    for (const QString& book : staleBooks) {
        co_await scans.markStale(book);
    }
    const TBChapter chapters(&txn);
    co_await chapters.deleteBatchChapterFromDB(ids);
    // The references, a chunk of ids per statement.
    const qint64 now = TBBase::now();
    // The cleanup works from the page's ids and not from the rows read above, so leftovers
    // pointing at a chapter that is already gone locally are cleared as well.
    for (qsizetype at = 0; at < ids.size(); at += kTrashIdChunk) {
        const QStringList chunk = ids.mid(at, kTrashIdChunk);
        const std::string in = trashInList(chunk.size());
        TBBase::SqlArgs idArgs;
        for (const QString& id : chunk) {
            idArgs.push_back(Json(JsonUtil::s(id)));
        }
        // The time comes first because its mark stands in the SET part, ahead of the IN list: for
        // ids a and b the values are now, a, b. The DELETE on mentions has no time mark and
        // therefore takes idArgs alone.
        TBBase::SqlArgs stamped{Json(now)};
        stamped.insert(stamped.end(), idArgs.begin(), idArgs.end());
        // Unlike the foreshadow updates below, this one sets dirty=1, so the emptied outline link
        // counts as a local change of the character.
        const std::string outlines =
            "UPDATE book_character SET outlineChapterId='', dirty=1, updatedAt=? WHERE outlineChapterId IN " + in;
        co_await txn.change(outlines, stamped);
        const std::string mentions = "DELETE FROM book_character_mention WHERE chapterId IN " + in;
        co_await txn.change(mentions, idArgs);
        // The planting goes: the foreshadow starts over with its planting text; a payoff alone
        // loses only its place. Neither is a local change. The plantings go first, so a
        // foreshadow planted here is not also counted as paid off here.
        const std::string plantings =
            "UPDATE book_foreshadow SET plantChapterId='', payoffChapterId='', payoffText='', payoffPrefix='', "
            "payoffSuffix='', plantOffsetHint=-1, payoffOffsetHint=-1, status=0, completedAt=0, updatedAt=? WHERE "
            "plantChapterId IN " +
            in;
        // Planted in a deleted chapter and paid off in a kept one, a foreshadow loses both places,
        // the payoff text and its completion. In the reverse case only the payoff's chapter and
        // offset are reset; its text and status remain. If the two chapters fall into different
        // chunks, the final fields are the same.
        co_await txn.change(plantings, stamped);
        const std::string payoffs =
            "UPDATE book_foreshadow SET payoffChapterId='', payoffOffsetHint=-1, updatedAt=? WHERE payoffChapterId IN " +
            in;
        co_await txn.change(payoffs, stamped);
    }
    // Every map is read once for the whole page.
    TBBookMindMap maps(&txn);
    // The ids of all chunks go in as one set, which also drops repeats.
    const QSet<QString> targets(ids.begin(), ids.end());
    co_await maps.clearTargetBindings(targets, true);
}

// What a page kept of writing the trash named: rehomed books, memo notes under fresh ids, and
// the books whose foreshadows or mind maps were kept as new rows.
struct TrashKept {
    // Each maps a type name to pairs of old id and new id. Nothing here is announced until the
    // page has been committed.
    IdReplacementsByType books;
    IdReplacementsByType notes;
    // Holds each book once, so a book with several kept foreshadows gets a single change event.
    QStringList foreshadowBooks;
    QStringList mindMapBooks;
};

// Everything worth keeping is moved to new ids first, and only then do the deletions run, so they
// can go by the page's ids without asking again what is unsynced. The exceptions are foreshadows
// and mind maps, which are judged one by one just before their own DELETE.
QCoro::Task<void> applyTrashPage(TrashTxn& txn, TrashLists lists, TrashKept& kept) {
    IdReplacementsByType& rehomed = kept.books;
    // A deleted book that holds unsynced writing goes to the bookshelf's trash under fresh ids
    // with everything of it; the page's deletions of its old ids then find nothing.
    const TBBook books(&txn);
    for (const QString& id : lists.books) {
        const std::optional<BookEntity> local = co_await books.findBook(id);
        // A book that is missing locally or already expunged has nothing to rescue, and its tables
        // are not searched for unsynced writing.
        const bool live = local && local->expunged != 1;
        const bool unsynced = live ? co_await synctrash::hasUnsyncedWriting(txn, id) : false;
        if (unsynced) {
            const IdReplacementsByType maps = co_await synctrash::rehomeBook(txn, id);
            synctrash::mergeReplacements(rehomed, maps);
        }
    }
    // Has to stand between the two neighbours: after the books are rehomed, because it skips
    // chapters whose book is on the page, and before any deletion, because it reads the rows that
    // are about to go.
    co_await keepUnsyncedTrashRows(txn, lists, kept.notes);

    const TBGroup groups(&txn);
    co_await groups.deleteBatchGroupFromDB(lists.groups);
    co_await deleteTrashBooks(txn, lists.books);
    const TBVolume volumes(&txn);
    co_await volumes.deleteBatchVolumeFromDB(lists.volumes);
    // Without this check a page that names no chapter would still go through all mind maps looking
    // for bindings to clear.
    if (!lists.chapters.isEmpty()) {
        co_await deleteTrashChapters(txn, lists.chapters);
    }

    TBMemoNote notes(&txn);
    for (const QString& id : lists.memoGroups) {
        // Clearing the binding may leave the notes of this group dirty. That is why the decision
        // on which notes hold unsynced work was made further up; taken after this loop, it would
        // mistake them for edited ones.
        co_await notes.clearGroupBinding(id);
        co_await txn.change("DELETE FROM memo_group WHERE id=?", sqlArgs(JsonUtil::s(id)));
    }
    co_await notes.deleteBatchMemoNoteFromDB(lists.memoNotes);
    TBMemoAsset assets(&txn);
    co_await assets.deleteBatchMemoAssetFromDB(lists.memoAssets);

    for (const QString& id : lists.relations) {
        co_await txn.change("DELETE FROM book_character_relation WHERE id=?", sqlArgs(JsonUtil::s(id)));
    }
    TBBookCharacter characters(&txn);
    for (const QString& id : lists.characterGroups) {
        co_await characters.clearGroupBinding(id);
        co_await txn.change("DELETE FROM book_character_group WHERE id=?", sqlArgs(JsonUtil::s(id)));
    }
    TBCharacterScanMeta scans(&txn);
    for (const QString& id : lists.characters) {
        // Looked up before the deletes because the row supplies the bookId whose scan must be
        // repeated. If the character is not there, only that mark is skipped; the deletes still
        // run and remove relations and mentions left behind under its id.
        const auto character = co_await characters.findCharacter(id);
        if (character) {
            co_await scans.markStale(character->bookId);
        }
        const std::string cid = JsonUtil::s(id);
        // A relation can name the character on either side, so the id is bound twice. Going by the
        // character also catches relations that the trash did not list themselves.
        co_await txn.change("DELETE FROM book_character_relation WHERE characterAId=? OR characterBId=?",
                            sqlArgs(cid, cid));
        co_await txn.change("DELETE FROM book_character_mention WHERE characterId=?", sqlArgs(cid));
        co_await txn.change("DELETE FROM book_character WHERE id=?", sqlArgs(cid));
    }
    // A foreshadow or mind map with unsent changes lives on as a new row, as its own pull
    // keeps it; the rest goes.
    for (const QString& id : lists.foreshadows) {
        // A value means the foreshadow was kept and names the book to notify. No value means there
        // was nothing to keep, and the row falls through to the DELETE.
        const std::optional<QString> book = co_await synccharacter::keepEditedForeshadow(txn, id);
        if (book) {
            if (!kept.foreshadowBooks.contains(*book)) {
                kept.foreshadowBooks.append(*book);
            }
            continue;
        }
        co_await txn.change("DELETE FROM book_foreshadow WHERE id=?", sqlArgs(JsonUtil::s(id)));
    }
    TBBookMindMap maps(&txn);
    for (const QString& id : lists.mindMaps) {
        const std::optional<BookMindMapEntity> local = co_await maps.findMindMap(id);
        // All four conditions must hold. A map that is unchanged, already in the local trash or
        // expunged is not kept and goes with the DELETE below.
        if (local && local->dirty == 1 && local->deletedAt == 0 && local->expunged != 1) {
            const BookMindMapEntity mine = *local;
            co_await SyncUtil::_preserveLocalMindMapAfterCloudDeletion(maps, mine);
            // A map without a book is still preserved; only the event is left out, as there is no
            // book to name in it.
            if (!mine.bookId.isEmpty() && !kept.mindMapBooks.contains(mine.bookId)) {
                kept.mindMapBooks.append(mine.bookId);
            }
            continue;
        }
        co_await txn.change("DELETE FROM book_mind_map WHERE id=?", sqlArgs(JsonUtil::s(id)));
    }
}
} // namespace

// The toast is started and not awaited, so the pull does not stand still while it is on screen.
void SyncUtil::_toastKept(const char* text) {
    ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(text)));
}

namespace synctrash {

// Rows in the five dependent tables go without condition. Foreshadows and mind maps are handled
// apart because they can carry deletions that have not been sent yet, which the flag lets the
// caller retain.
QCoro::Task<void> deletePlanningRowsOfBook(Transaction& txn, QString bookId, bool keepUnsentDeletions) {
    static const char* const dependants[] = {"book_character_relation", "book_character_mention",
                                             "character_scan_meta",     "book_character",
                                             "book_character_group"};
    for (const char* table : dependants) {
        const std::string sql = std::string("DELETE FROM ") + table + " WHERE bookId=?";
        co_await txn.change(sql, sqlArgs(JsonUtil::s(bookId)));
    }
    static const char* const ownSynced[] = {"book_foreshadow", "book_mind_map"};
    for (const char* table : ownSynced) {
        std::string sql = std::string("DELETE FROM ") + table + " WHERE bookId=?";
        if (keepUnsentDeletions) {
            // With the flag set, a row with expunged=1 and dirty=1 stays. One with expunged=1 and
            // dirty=0 goes, and so does one with expunged=0 and dirty=1.
            sql += " AND NOT (expunged=1 AND dirty=1)";
        }
        co_await txn.change(sql, sqlArgs(JsonUtil::s(bookId)));
    }
}

// One hit in any of the five tables is enough, and the id is bound once for each. For chapters an
// open conflict counts like an edit. Changes to the book row itself or to its characters are not
// looked at, so they alone do not save a book.
QCoro::Task<bool> hasUnsyncedWriting(Transaction& txn, QString bookId) {
    const std::string id = JsonUtil::s(bookId);
    const TBBase::SqlRows unsynced =
        co_await txn.query("SELECT EXISTS(SELECT 1 FROM book_volume WHERE bookId=? AND dirty=1)"
                           " OR EXISTS(SELECT 1 FROM book_chapter WHERE bookId=? AND (dirty=1 OR conflict=1))"
                           " OR EXISTS(SELECT 1 FROM book_chapter_conflict WHERE bookId=? AND dirty=1)"
                           " OR EXISTS(SELECT 1 FROM book_foreshadow WHERE bookId=? AND dirty=1)"
                           " OR EXISTS(SELECT 1 FROM book_mind_map WHERE bookId=? AND dirty=1) AS unsynced",
                           sqlArgs(id, id, id, id, id));
    co_return TBBase::firstInt(unsynced) > 0;
}

QCoro::Task<IdReplacementsByType> rehomeBook(Transaction& txn, QString bookId) {
    const qint64 now = TBBase::now();
    const QStringList ids{bookId};
    IdReplacementsByType maps = co_await SyncIdentityRepairUtil::_repairBookAggregates(txn, ids, now);
    const QString fresh = maps.value(QStringLiteral("book")).value(bookId);
    const TBBook books(&txn);
    // An empty new id means the repair returned no replacement for this book. It counts as zero
    // rows moved and so ends in the same exception as a failed move to the trash.
    const int trashed = fresh.isEmpty() ? 0 : co_await books.softDeleteBook(fresh);
    // Exactly one row must have moved. The exception leaves applyTrashPage before it reaches its
    // deletions, so the old book is not removed on the strength of a failed rescue.
    if (trashed != 1) {
        throw std::runtime_error("云端已删除书籍移入回收站失败");
    }
    LogUtil::w(QStringLiteral("云端已删除的书籍含未同步内容，已换新标识移入回收站 oldId=%1, newId=%2")
                   .arg(bookId, fresh));
    co_return maps;
}

QCoro::Task<IdReplacements> keepUnsyncedChapters(Transaction& txn, QStringList ids) {
    const qint64 now = TBBase::now();
    const std::string chapterTable = "book_chapter";
    // The new ids are drawn up first, then put on the chapter rows, and then every reference is
    // rewritten from the same map. One time value serves all steps.
    const IdReplacements chapterMap =
        co_await SyncIdentityRepairUtil::_createReplacements(txn, chapterTable, ids);
    co_await SyncIdentityRepairUtil::_replacePrimaryKeys(txn, chapterTable, chapterMap, now);
    IdReplacementsByType maps;
    maps.insert(QStringLiteral("chapter"), chapterMap);
    co_await SyncIdentityRepairUtil::_rewriteAllReferences(txn, maps, now);
    // Runs after the ids have been replaced, so each statement addresses the new id, the map's
    // value; the old id, its key, appears only in the log.
    for (auto it = chapterMap.begin(); it != chapterMap.end(); ++it) {
        // The cloud copy of a conflict belongs to the deleted chapter, not to the kept text.
        co_await txn.change("DELETE FROM book_chapter_conflict WHERE id=?", sqlArgs(JsonUtil::s(it.value())));
        // The conflict flag is reset together with the removal of the conflict row, so the kept
        // chapter does not claim a conflict that has no cloud copy behind it.
        co_await txn.change("UPDATE book_chapter SET deletedAt=?, conflict=0 WHERE id=?",
                            sqlArgs(now, JsonUtil::s(it.value())));
        LogUtil::w(QStringLiteral("云端已删除的章节含未同步内容，已保留到回收站 oldId=%1, newId=%2")
                       .arg(it.key(), it.value()));
    }
    co_return chapterMap;
}

void mergeReplacements(IdReplacementsByType& into, const IdReplacementsByType& more) {
    for (auto type = more.begin(); type != more.end(); ++type) {
        // Creates the inner map when the type is new. Merging pair by pair matters: chapters a to
        // b and then c to d must both survive, whereas inserting the whole inner map would drop
        // the first pair. For a repeated old id the later value wins.
        IdReplacements& target = into[type.key()];
        for (auto it = type.value().begin(); it != type.value().end(); ++it) {
            target.insert(it.key(), it.value());
        }
    }
}

} // namespace synctrash

// The replacements are remembered before the listeners are told. The maps come by value, so they
// outlive the wait whatever the caller does with its own.
QCoro::Task<void> SyncUtil::_announceRehomedBooks(IdReplacementsByType maps) {
    const SyncIdentityRepairResult result{maps};
    _rememberIdentityRepair(result);
    std::weak_ptr<SyncUtil*> self = _self;
    QCoro::Task<void> notifying = _notifyIdentityRepairListeners(result);
    co_await notifying;
    // The object can be gone once the listeners have finished. The check goes through the local
    // weak pointer, which does not touch the object's members.
    if (auto s = self.lock(); !s || !*s) {
        co_return;
    }
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("云端已删除该书，本地未同步内容已移入回收站")));
}

// Gives true when the trash has been read to its end, and false after an error or when the object
// vanished during a wait. Pages committed before a failure stay applied.
QCoro::Task<bool> SyncUtil::_pullTrash(qint64 afterUsn, bool isFull) {
    if (isFull) {
        co_return true; // a first pull has nothing local to remove
    }
    // Copied ahead of the first wait, so that after each co_await the coroutine can ask whether
    // the object still exists before using any member.
    std::weak_ptr<SyncUtil*> self = _self;
    const API api = API::pullTrash();
    const std::optional<std::string> cursorKey = _memberCursorKey(api);
    QCoro::Task<qint64> resuming = syncpull::memberStart(cursorKey, afterUsn);
    qint64 cursor = co_await resuming;
    if (auto alive = self.lock(); !alive || !*alive) {
        co_return false;
    }
    for (;;) {
        SyncRequest request;
        request.queryParameters = Json{{"afterUsn", cursor}, {"count", kTrashPageSize}};
        const ResponseEntity reply = co_await _requestSync(api, request);
        if (auto alive = self.lock(); !alive || !*alive) {
            co_return false;
        }
        if (reply.status != 200 || !reply.data.is_array()) {
            LogUtil::e(QStringLiteral("下载垃圾失败:") + reply.message);
            _fireEvent(SyncStateUpdateEvent(reply.message, SyncStatus::error));
            co_return false;
        }
        const Json& page = reply.data;
        // Happens when the previous page was exactly full and nothing follows it, or when there is
        // no new trash at all.
        if (page.empty()) {
            co_return true;
        }
        // A record that names no row, or a full page that cannot say where the next starts,
        // ends the pull before anything is applied.
        TrashLists lists;
        // Overwritten by every record, so it ends as the value of the last one, and is empty if
        // that record has none. The paging therefore relies on records arriving in ascending
        // order.
        std::optional<qint64> lastUsn;
        QString unreadable;
        try {
            for (const Json& element : page) {
                const TrashEntity record =
                    TrashEntity::fromJson(element.is_object() ? element : Json::object());
                if (!record.dataId) {
                    throw std::runtime_error("云端垃圾记录缺少数据标识");
                }
                lastUsn = record.usn;
                // A record of an unknown kind is passed over, yet its usn has already been taken,
                // so the cursor moves beyond it and the pull does not stall there.
                if (QStringList* list = lists.listOf(record.dataType.value_or(QString()))) {
                    list->append(*record.dataId);
                }
            }
            // A short page may lack the number, as no request follows it. It is applied all the
            // same, only without raising the stored cursor.
            if (int(page.size()) >= kTrashPageSize && !lastUsn) {
                throw std::runtime_error("云端垃圾记录缺少更新序号");
            }
        } catch (const std::exception& e) {
            unreadable = QString::fromUtf8(e.what());
        }
        if (!unreadable.isEmpty()) {
            LogUtil::e(QStringLiteral("云端数据无法读取，本页未写入 url=%1, afterUsn=%2, error=%3")
                           .arg(api.url)
                           .arg(cursor)
                           .arg(unreadable));
            _fireEvent(SyncStateUpdateEvent(QString::fromUtf8(SyncFeedbackPolicy::cloudDataErrorText),
                                            SyncStatus::error));
            co_return false;
        }
        const bool fullPage = int(page.size()) >= kTrashPageSize;
        // Shared between the transaction's action and this coroutine, which reads the result after
        // the commit. The action empties it on entry, so a repeated run would not add to what an
        // earlier one collected.
        auto kept = std::make_shared<TrashKept>();
        auto action = [lists, kept, cursorKey, lastUsn](TrashTxn& txn) -> QCoro::Task<void> {
            *kept = TrashKept();
            co_await applyTrashPage(txn, lists, *kept);
            // Raised in the same transaction as the rows, so progress is stored only along with
            // the changes it stands for. If the page fails, a later pull can ask for it again.
            if (cursorKey && lastUsn) {
                TBFeatureSyncState states(&txn);
                co_await states.raiseLastUsn(*cursorKey, *lastUsn);
            }
        };
        const bool committed = co_await TBBase::runTransaction(action);
        if (auto alive = self.lock(); !alive || !*alive) {
            co_return false;
        }
        if (!committed) {
            LogUtil::e(QStringLiteral("下载垃圾数据成功，更新本地数据事务操作失败"));
            _fireEvent(SyncStateUpdateEvent(QStringLiteral("事务操作失败"), SyncStatus::error));
            co_return false;
        }
        // The new ids are made known before the progress events below name the old ones, so
        // listeners can follow a rehomed book first.
        if (!kept->books.isEmpty()) {
            const IdReplacementsByType maps = kept->books;
            QCoro::Task<void> announcing = _announceRehomedBooks(maps);
            co_await announcing;
            if (auto alive = self.lock(); !alive || !*alive) {
                co_return false;
            }
        }
        if (!kept->notes.isEmpty()) {
            const IdReplacementsByType maps = kept->notes;
            QCoro::Task<void> announcing = _announceRehomedMemoNotes(maps);
            co_await announcing;
            if (auto alive = self.lock(); !alive || !*alive) {
                co_return false;
            }
        }
        for (const QString& bookId : kept->foreshadowBooks) {
            eventBus().fire(ForeshadowDataChangedEvent(bookId));
        }
        for (const QString& bookId : kept->mindMapBooks) {
            eventBus().fire(MindMapDataChangedEvent(bookId));
        }
        // One toast for the page, however many books are concerned.
        if (!kept->foreshadowBooks.isEmpty()) {
            _toastKept(keptForeshadowText);
        }
        if (!kept->mindMapBooks.isEmpty()) {
            _toastKept(keptMindMapText);
        }
        for (const TrashEventKind& kind : kTrashEventOrder) {
            // These are the ids as the cloud named them. A row kept under a new id is still listed
            // by its old one, and so are ids that had no local row.
            const QStringList& ids = lists.*(kind.list);
            if (ids.isEmpty()) {
                continue;
            }
            SyncStateUpdateEvent progress(reply.message, SyncStatus::syncing);
            progress.syncDataDirection = SyncDataDirection::pull;
            progress.syncDataCategory = kind.category;
            progress.syncDataIdList = ids;
            _fireEvent(progress);
        }
        if (!fullPage) {
            co_return true;
        }
        // lastUsn is certain to hold a value here, as a full page without it was refused above.
        // With the cursor at 40, a last usn of 41 leads to a request after 41, while 40 or less
        // stops the pull. The page just committed stays applied either way.
        if (*lastUsn <= cursor) {
            // Asked again, the same page would come back without end.
            LogUtil::e(QStringLiteral("同步分页未前进 url=%1, afterUsn=%2").arg(api.url).arg(cursor));
            _fireEvent(SyncStateUpdateEvent(QStringLiteral("服务器返回的同步数据顺序异常"), SyncStatus::error));
            co_return false;
        }
        cursor = *lastUsn;
    }
}
