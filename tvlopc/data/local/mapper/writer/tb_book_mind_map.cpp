/*
 * Stores mind maps whose documents can be large, so the heavy work on them is kept off the
 * caller's thread. Bulk edits follow one path: read the rows, hand them to a pool task that parses
 * and rewrites the documents, write back only those that changed, then free the list on the pool.
 * Small edits are single UPDATE statements, and the document has two of them: one that throws when
 * the map is not live, and one that writes only over the text it was based on. Trash, tombstones
 * and removal work through deletedAt, expunged and DELETE.
 */
#include "data/local/mapper/writer/tb_book_mind_map.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/query_condition_builder.h"
#include "data/local/writer_schema_sql.h"
#include "utils/future_result.h"
#include "utils/leaf_task_pool.h"
#include "utils/mind_map/mind_map_document_util.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

using tvlo::db::sqlArgs;

namespace {

// What a rewrite needs of a row. dirty and updatedAt are carried along as read, so that
// clearTargetBindings can write them back unchanged for server data.
struct StoredDocument {
    std::string id;
    QString text;
    Json dirty;
    Json updatedAt;
};

// Only documents that really changed get one of these, so each entry stands for one UPDATE.
struct RewrittenDocument {
    StoredDocument stored;
    std::string text; // the new document as stored (UTF-8), encoded on the pool
};

std::vector<StoredDocument> storedDocuments(const tvlo::db::SqlRows& rows) {
    std::vector<StoredDocument> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        const Json& doc = row["documentJson"];
        // An id that is not a JSON string is kept as its dumped text, so a number 12 becomes "12".
        // A document that is not text, such as NULL, becomes a null QString and still takes its
        // place in the list.
        out.push_back({row["id"].is_string() ? row["id"].get<std::string>() : JsonUtil::dump(row["id"]),
                       doc.is_string() ? JsonUtil::q(doc.get<std::string>()) : QString(), row["dirty"],
                       row["updatedAt"]});
    }
    return out;
}

// Documents are independent: they are parsed and re-encoded in parallel, in list order. This
// runs as a task of the global pool, so the parallel part goes to a pool of its own: waiting
// here for the global pool would wait for ever where that pool has one thread.
template <typename Rewrite>
std::vector<RewrittenDocument> rewriteEach(std::vector<StoredDocument> docs, const Rewrite& rewrite) {
    // One slot for each document, made before the parallel part starts. Each call writes only its
    // own slot, so no lock is needed, and a slot still empty afterwards means the document stays
    // as it is.
    std::vector<std::optional<QString>> texts(docs.size());
    std::vector<size_t> indexes(docs.size());
    for (size_t i = 0; i < indexes.size(); ++i) {
        // blockingMap hands out the elements of a sequence, so the positions themselves are that
        // sequence. The position links a document to its slot.
        indexes[i] = i;
    }
    // Returns only when all calls are done, which is why the lambda may capture the local lists by
    // reference. rewrite runs on several threads at once and must only read what it shares.
    QtConcurrent::blockingMap(&leafTaskPool(), indexes, [&](size_t i) { texts[i] = rewrite(docs[i].text); });
    // Each 1 MiB document's UTF-8 form is made here too: on the UI thread it cost a millisecond
    // a map between two statements. The old text is dropped here as well, so that the UI
    // thread never frees it.
    std::vector<RewrittenDocument> out;
    // Runs on one thread again and keeps the list order. Of three documents where only the second
    // changed, the result holds that one alone.
    for (size_t i = 0; i < docs.size(); ++i) {
        if (texts[i]) {
            docs[i].text = QString();
            out.push_back({std::move(docs[i]), JsonUtil::s(*texts[i])});
        }
    }
    return out;
}

// These take the rows as read: turning 100 MiB of stored text into strings is work for the
// pool, not for the UI thread.
std::vector<RewrittenDocument> withoutBindings(tvlo::db::SqlRows rows, QSet<QString> targetIds) {
    return rewriteEach(storedDocuments(rows), [&targetIds](const QString& text) -> std::optional<QString> {
        std::optional<Json> doc = MindMapDocumentUtil::_decode(text);
        // root must point into doc: the clearing works through this pointer, and the text returned
        // below is made from doc.
        Json* root = doc ? MindMapDocumentUtil::_root(*doc) : nullptr;
        // A text that cannot be decoded, a document without a root and one where the clearing
        // reports no change all end here, so their stored text and times stay untouched.
        if (!root || !MindMapDocumentUtil::_clearTargetBindingFromNode(*root, targetIds)) {
            return std::nullopt;
        }
        return JsonUtil::dumpQ(*doc);
    });
}

std::vector<RewrittenDocument> withoutMarkers(tvlo::db::SqlRows rows, QSet<QString> markerIds) {
    return rewriteEach(storedDocuments(rows), [&markerIds](const QString& text) {
        // An empty result again means that the row is not written.
        return MindMapDocumentUtil::clearNodeMarkers(text, markerIds);
    });
}

// The list was made on the pool and is freed there too: its last block, freed on the UI
// thread after the writes, had the allocator hand 100 MiB of pool pages back to the system
// there (15 ms and more).
void freeOnPool(std::vector<RewrittenDocument> written) {
    // The future of QtConcurrent::run does not wait when it is destroyed, unlike that of
    // std::async, so the caller goes on at once.
    QFuture<void> freeing = QtConcurrent::run([dropped = std::move(written)] {});
    Q_UNUSED(freeing);
}

} // namespace

const std::string& TBBookMindMap::createTableSQL() {
    return WriterSchemaSql::bookMindMap.createTableSQL;
}
const std::string& TBBookMindMap::createIndexSQL() {
    return WriterSchemaSql::bookMindMap.createIndexSQL;
}

const std::vector<std::string>& TBBookMindMap::columns() {
    // Insert and update below spell these columns out in their SQL. A column added or moved here
    // has to be changed in both statements too, or values land in the wrong columns.
    static const std::vector<std::string> c{"id",        "bookId",    "title",    "documentJson",
                                            "sort",      "usn",       "dirty",    "expunged",
                                            "createdAt", "updatedAt", "deletedAt"};
    return c;
}

QCoro::Task<std::optional<BookMindMapEntity>> TBBookMindMap::findMindMap(QString id) {
    const auto rows =
        co_await rawQuery("SELECT * FROM book_mind_map WHERE id=? LIMIT 1", sqlArgs(JsonUtil::s(id)));
    std::optional<BookMindMapEntity> out;
    if (!rows.empty()) {
        out = BookMindMapEntity::fromJson(rows.front());
    }
    co_return out;
}

QCoro::Task<QList<BookMindMapEntity>> TBBookMindMap::findMindMapList(ListFilter filter) {
    QueryConditionBuilder where;
    if (filter.bookId) {
        where.addEquals("bookId", JsonUtil::s(*filter.bookId));
    }
    where.addFlag("dirty", filter.isDirty);
    where.addFlag("expunged", filter.isExpunged);
    where.addIsDeleted(filter.isDeleted);
    SqlRows rows = co_await rawQuery("SELECT * FROM book_mind_map WHERE " + where.joinConditions() +
                                         " ORDER BY sort ASC, createdAt ASC",
                                     where.arguments);
    // A book's documents may hold a hundred MiB: they become records on a worker, not on the
    // caller's (the UI) thread.
    QFuture<QList<BookMindMapEntity>> converting = QtConcurrent::run([all = std::move(rows)] {
        // The rows were moved into the lambda, so the worker owns them and does not depend on the
        // waiting coroutine. One worker converts them in turn, which keeps the order of the query.
        QList<BookMindMapEntity> out;
        out.reserve(qsizetype(all.size()));
        for (const auto& row : all) {
            out.append(BookMindMapEntity::fromJson(row));
        }
        return out;
    });
    QList<BookMindMapEntity> out = co_await converting;
    co_return out;
}

QCoro::Task<qint64> TBBookMindMap::createMindMap(BookMindMapEntity& mindMap, bool isSyncData,
                                                 bool isMergeData) {
    RecordColumns::applyCreateRule(mindMap, isMergeData, isSyncData);
    const tvlo::db::SqlArgs args = RecordColumns::values(mindMap, columns());
    co_return co_await rawInsert(
        "INSERT INTO book_mind_map(id, bookId, title, documentJson, sort, usn, dirty, "
        "expunged, createdAt, updatedAt, deletedAt) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        args);
}

QCoro::Task<int> TBBookMindMap::updateMindMap(BookMindMapEntity& mindMap, bool isSyncData) {
    RecordColumns::applyUpdateRule(mindMap, isSyncData);
    // The ten columns after id, in the order the SET list names them. The id follows as the 11th
    // argument, so mindMap.id must be set.
    static const std::vector<std::string> sets(columns().begin() + 1, columns().end());
    tvlo::db::SqlArgs args = RecordColumns::values(mindMap, sets);
    args.emplace_back(JsonUtil::s(*mindMap.id));
    co_return co_await rawUpdate("UPDATE book_mind_map SET bookId=?, title=?, documentJson=?, sort=?, usn=?, "
                                 "dirty=?, expunged=?, createdAt=?, updatedAt=?, deletedAt=? WHERE id=?",
                                 args);
}

// Leaves documentJson alone, so a rename cannot put an older copy of the document over one saved
// meanwhile.
QCoro::Task<int> TBBookMindMap::updateMindMapTitle(QString id, QString title) {
    co_return co_await rawUpdate("UPDATE book_mind_map SET title=?, dirty=1, updatedAt=? WHERE id=?",
                                 sqlArgs(JsonUtil::s(title), now(), JsonUtil::s(id)));
}

QCoro::Task<void> TBBookMindMap::updateMindMapDocument(QString id, QString documentJson) {
    QCoro::Task<int> writing = rawUpdate(
        "UPDATE book_mind_map SET documentJson=?, dirty=1, updatedAt=? WHERE id=? AND deletedAt=0 AND expunged=0",
        sqlArgs(JsonUtil::s(documentJson), now(), JsonUtil::s(id)));
    const int changed = co_await std::move(writing);
    // No row changed means that the map is gone, in the trash or expunged. Throwing keeps the
    // caller from taking the document as saved.
    if (changed == 0) {
        throw std::runtime_error(missingMindMapText);
    }
}

QCoro::Task<std::optional<QString>> TBBookMindMap::findMindMapTitle(QString id) {
    QCoro::Task<SqlRows> reading = rawQuery("SELECT title FROM book_mind_map WHERE id=?", sqlArgs(JsonUtil::s(id)));
    const SqlRows rows = co_await std::move(reading);
    // A missing map and a title that is not text, such as NULL, give the same nullopt. An empty
    // title is still returned as a title.
    if (rows.empty() || !rows.front()["title"].is_string()) {
        co_return std::nullopt;
    }
    std::optional<QString> title = JsonUtil::q(rows.front()["title"].get<std::string>());
    co_return title;
}

// Writes only if the stored document is still the one the edit started from. If the edit began on
// A and B was stored meanwhile, the result is 0 and B stays. IFNULL is needed because a comparison
// with NULL is never true in SQL, so a row without a document could not match. Maps that are not
// live give 0 as well, without an exception.
QCoro::Task<int> TBBookMindMap::updateMindMapDocumentOver(QString id, QString documentJson, QString basedOn) {
    QCoro::Task<int> writing = rawUpdate("UPDATE book_mind_map SET documentJson=?, dirty=1, updatedAt=? WHERE id=? AND "
                                         "deletedAt=0 AND expunged=0 AND IFNULL(documentJson,'')=?",
                                         sqlArgs(JsonUtil::s(documentJson), now(), JsonUtil::s(id), JsonUtil::s(basedOn)));
    const int changed = co_await std::move(writing);
    co_return changed;
}

QCoro::Task<qint64> TBBookMindMap::nextSort(QString bookId) {
    const auto rows =
        co_await rawQuery("SELECT MAX(sort) AS maxSort FROM book_mind_map WHERE bookId=? AND expunged=0",
                          sqlArgs(JsonUtil::s(bookId)));
    if (rows.empty()) {
        co_return 0;
    }
    // MAX over no rows still gives one row, holding NULL, which parseInt is expected to turn into
    // no value.
    const std::optional<qint64> max = parseInt(rows.front().value("maxSort", Json()));
    // With sorts 0, 1 and 4 the next is 5, and a book without maps starts at 0. Maps in the trash
    // count too, so a restored one does not share its place with a newer map.
    co_return max ? *max + 1 : 0;
}

QCoro::Task<int> TBBookMindMap::softDeleteMindMap(QString id) {
    const qint64 t = now();
    co_return co_await rawUpdate("UPDATE book_mind_map SET dirty=1, updatedAt=?, deletedAt=? WHERE id=?",
                                 sqlArgs(t, t, JsonUtil::s(id)));
}

QCoro::Task<int> TBBookMindMap::restoreMindMap(QString id) {
    // deletedAt=0 is also what both document updates ask for, so the map can be edited again from
    // here on.
    co_return co_await rawUpdate("UPDATE book_mind_map SET dirty=1, updatedAt=?, deletedAt=0 WHERE id=?",
                                 sqlArgs(now(), JsonUtil::s(id)));
}

QCoro::Task<int> TBBookMindMap::hardDeleteMindMap(QString id, bool neverSynced) {
    if (neverSynced) {
        // Never synced means that there is no other copy to tell about the deletion, so no
        // tombstone is kept.
        co_return co_await deleteMindMapFromDB(id);
    }
    const qint64 t = now();
    co_return co_await rawUpdate(
        "UPDATE book_mind_map SET expunged=1, dirty=1, updatedAt=?, deletedAt=? WHERE id=?",
        sqlArgs(t, t, JsonUtil::s(id)));
}

QCoro::Task<int> TBBookMindMap::deleteMindMapFromDB(QString id) {
    co_return co_await rawDelete("DELETE FROM book_mind_map WHERE id=?", sqlArgs(JsonUtil::s(id)));
}

QCoro::Task<int> TBBookMindMap::hardDeleteByBookId(QString bookId) {
    QCoro::Task<int> deleting = WriterMapperUtil::hardDeleteRowsOfBook(*this, "book_mind_map", std::move(bookId));
    co_return co_await deleting;
}

QCoro::Task<int> TBBookMindMap::deleteByBookId(QString bookId) {
    co_return co_await rawDelete("DELETE FROM book_mind_map WHERE bookId=?", sqlArgs(JsonUtil::s(bookId)));
}

QCoro::Task<void> TBBookMindMap::clearTargetBindings(QString targetId, bool isSyncData) {
    QSet<QString> ids;
    ids.insert(targetId);
    // The set version does the work, chosen by the type of the argument.
    co_await clearTargetBindings(ids, isSyncData);
}

QCoro::Task<void> TBBookMindMap::clearTargetBindings(QSet<QString> targetIds, bool isSyncData) {
    // Stops before the documents of all books are read for nothing.
    if (targetIds.isEmpty()) {
        co_return;
    }
    // There is no book condition, so maps of every book are read. Those in the trash are included,
    // and a map restored later does not come back with a binding to the target.
    SqlRows rows = co_await rawQuery(
        "SELECT id, documentJson, dirty, updatedAt FROM book_mind_map WHERE expunged = ? ORDER BY sort ASC, "
        "createdAt ASC",
        sqlArgs(0));
    QFuture<std::vector<RewrittenDocument>> future =
        QtConcurrent::run(withoutBindings, std::move(rows), std::move(targetIds));
    QCoro::Task<std::vector<RewrittenDocument>> taking = takeFinishedResult(std::move(future));
    std::vector<RewrittenDocument> changed = co_await std::move(taking);
    for (auto& doc : changed) {
        // For server data the row keeps its flag and time, so a clean map is not marked for a push
        // by this clearing. A local change sets dirty to 1 and takes the time of its own write.
        const Json dirty = isSyncData ? doc.stored.dirty : Json(1);
        const Json updatedAt = isSyncData ? doc.stored.updatedAt : Json(now());
        co_await rawUpdate("UPDATE book_mind_map SET documentJson=?, dirty=?, updatedAt=? WHERE id=?",
                           sqlArgs(std::move(doc.text), dirty, updatedAt, doc.stored.id));
    }
    // Must come after the last use of the list, which is moved away here.
    freeOnPool(std::move(changed));
}

QCoro::Task<qint64> TBBookMindMap::countMarkerReferences(QString bookId, QSet<QString> markerIds) {
    SqlRows rows = co_await rawQuery("SELECT id, documentJson, dirty, updatedAt FROM book_mind_map "
                                     "WHERE bookId = ? AND expunged = ?",
                                     sqlArgs(JsonUtil::s(bookId), 0));
    QFuture<qint64> future = QtConcurrent::run(
        [](tvlo::db::SqlRows all, QSet<QString> ids) {
            qint64 total = 0;
            // Reads the documents one after another within a single pool task. Nothing is
            // rewritten, so the parallel path is not used.
            for (const auto& doc : storedDocuments(all)) {
                // Adds up references, not maps: documents with 2, 0 and 3 of them give 5.
                total += MindMapDocumentUtil::countNodeMarkers(doc.text, ids);
            }
            return total;
        },
        std::move(rows), std::move(markerIds));
    const qint64 total = co_await future;
    co_return total;
}

QCoro::Task<int> TBBookMindMap::clearMarkersByBookId(QString bookId, QSet<QString> markerIds) {
    if (markerIds.isEmpty()) {
        co_return 0;
    }
    SqlRows rows = co_await rawQuery("SELECT id, documentJson, dirty, updatedAt FROM book_mind_map "
                                     "WHERE bookId = ? AND expunged = ?",
                                     sqlArgs(JsonUtil::s(bookId), 0));
    // Read once before the rewriting, so the maps changed by one call share the same updatedAt.
    // clearTargetBindings reads the clock for each map instead.
    const qint64 t = now();
    QFuture<std::vector<RewrittenDocument>> future =
        QtConcurrent::run(withoutMarkers, std::move(rows), std::move(markerIds));
    QCoro::Task<std::vector<RewrittenDocument>> taking = takeFinishedResult(std::move(future));
    std::vector<RewrittenDocument> changed = co_await std::move(taking);
    int count = 0;
    for (auto& doc : changed) {
        // Always marks the map dirty: unlike clearTargetBindings, this method has no mode for
        // server data.
        co_await rawUpdate("UPDATE book_mind_map SET documentJson=?, dirty=1, updatedAt=? WHERE id=?",
                           sqlArgs(std::move(doc.text), t, doc.stored.id));
        // Counts rewritten maps, not markers: a map that lost three markers adds 1.
        ++count;
    }
    freeOnPool(std::move(changed));
    co_return count;
}

QCoro::Task<qint64> TBBookMindMap::getTotalRow(std::optional<bool> isDirty) {
    co_return co_await TBBase::getTotalRow("book_mind_map", isDirty);
}
