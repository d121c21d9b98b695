/*
 * Reads, writes and merges chapter rows, moving heavy text work off the caller's path. Listing
 * queries page through the table and can decode on a worker, while inserts and text saves are
 * packed into one job that rawRun hands a connection, with the result passed back through a shared
 * pointer. The static functions ending in On do the same work for code that already holds a
 * connection. Ordinary edits mark a row dirty; applySyncChapter takes a server row and decides by
 * usn, dirty, conflict and expunged whether to create, drop, ignore, set aside or overwrite, using
 * the conflict and history tables on the same txn.
 */
#include "data/local/mapper/writer/tb_chapter.h"

#include "data/local/mapper/writer/tb_chapter_conflict.h"
#include "data/local/mapper/writer/tb_chapter_history.h"
#include "data/local/mapper/writer/record_columns.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"

#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/query_condition_builder.h"

#include "data/local/sqlite/sqlite_connection.h"
#include "extension/text_ext.h"

#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <qcoro/qcorofuture.h>

using tvlo::db::sqlArgs;

namespace {
// A view without a copy: the byte array has to outlive it and stay unchanged meanwhile.
std::string_view bytesOf(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// The UTF-8 of a chapter text for its save. The last text a save on this (database) thread
// encoded is kept with its bytes: the next save of that chapter encodes only what typing changed
// since, and takes the rest from them.
QByteArray chapterSaveEncoding(const QString& id, const QString& text) {
    // The id, text and bytes belong together: the bytes are the encoding of exactly this text, and
    // reuse relies on that.
    struct Last {
        QString id;
        QString text;
        QByteArray bytes;
    };
    // One entry for each thread, so no lock is needed. Saving chapter A, then B, then A again
    // encodes A in full the second time, because B replaced the entry.
    thread_local Last last;
    QByteArray bytes =
        last.id == id ? TextExt::toUtf8Reusing(text, last.text, last.bytes) : TextExt::toUtf8(text);
    // Replaced on each call, even when the save then turns out to change nothing, so the next call
    // compares with the newest text.
    last = Last{id, text, bytes};
    return bytes;
}

// Whether a chapter's stored content holds exactly these bytes. Text is compared in place a
// slice at a time: reading a 1.5 MB value out copies it whole, and a save while typing differs
// in length anyway, which the value's size tells without reading it.
bool chapterContentEquals(tvlo::db::SqliteConnection& connection, const std::string& table, qint64 rowid,
                          std::string_view storedType, std::string_view bytes) {
    // A NULL content counts as equal to an empty text, so saving an empty chapter over it is no
    // difference.
    if (storedType == "null") {
        return bytes.empty();
    }
    if (storedType == "text" || storedType == "blob") {
        const tvlo::db::SqliteBlob stored(connection, table, "content", rowid);
        return stored.equals(bytes);
    }
    // Other storage types, integer and real, are read as text through an ordinary query. A row
    // that has disappeared compares as different.
    tvlo::db::SqliteStatement read(connection, "SELECT content FROM " + table + " WHERE rowid=?");
    read.bindInt(1, rowid);
    return read.step() && read.textAt(0) == bytes;
}
} // namespace

// The column list drives both the insert statement and the values bound to it in createChapter, so
// a new column has to be added here to be stored at all.
const SyncTable& TBChapter::chapterTable() {
    static const SyncTable t{"book_chapter",
                             {"id", "bookId", "volumeId", "title", "content", "lastInputPosition",
                              "wordCount", "type", "sort", "usn", "conflict", "dirty", "expunged",
                              "createdAt", "updatedAt", "deletedAt"}};
    return t;
}

// The columns of chapterTable without content, for reads that must not load the text. The two
// lists are kept by hand: a column added to one belongs in the other too.
const std::string& TBChapter::columnsWithoutContent() {
    static const std::string columns = "id,bookId,volumeId,title,lastInputPosition,wordCount,type,sort,usn,"
                                       "conflict,dirty,expunged,createdAt,updatedAt,deletedAt";
    return columns;
}

// Fetches page by page and appends in query order. If pageSize were 100, 250 rows would take
// offsets 0, 100 and 200 and end on the short third page; exactly 200 rows would need a third,
// empty query. A filter field left unset adds no restriction for volume, book or outline.
QCoro::Task<QList<ChapterEntity>> TBChapter::findChapterList(ChapterListFilter filter) const {
    QueryConditionBuilder where;
    if (filter.bookId) {
        where.addEquals("bookId", filter.bookId->toStdString());
    }
    if (filter.volumeId) {
        where.addEquals("volumeId", filter.volumeId->toStdString());
    }
    where.addFlag("conflict", filter.isConflict);
    where.addFlag("dirty", filter.isDirty);
    // Type 0 is the body text and anything above it counts as outline: true selects type > 0,
    // false selects type = 0.
    if (filter.isOutline) {
        where.conditions.push_back(*filter.isOutline ? "type > ?" : "type = ?");
        where.arguments.emplace_back(0);
    }
    where.addIsDeleted(filter.isDeleted);
    where.addFlag("expunged", filter.isExpunged);
    const std::string columns = filter.containsContent ? std::string("*") : columnsWithoutContent();
    const std::string sql = "SELECT " + columns + " FROM " + table().name + " WHERE " +
                            where.joinConditions() + " ORDER BY sort LIMIT ?, ?";
    QList<ChapterEntity> out;
    for (qint64 page = 1;; ++page) {
        // A fresh copy for each page: the offset and the row count follow the condition's
        // arguments, and appending to the shared list would pile them up.
        SqlArgs args = where.arguments;
        args.emplace_back((page - 1) * pageSize);
        args.emplace_back(pageSize);
        SqlRows rows = co_await rawQuery(sql, args);
        // Taken before the rows may be moved into the worker's lambda; afterwards rows.size()
        // would no longer tell whether the page was full.
        const size_t fetched = rows.size();
        if (filter.decodeOnWorker) {
            auto decoding = QtConcurrent::run([rows = std::move(rows)] {
                QList<ChapterEntity> decoded;
                decoded.reserve(qsizetype(rows.size()));
                for (const auto& row : rows) {
                    decoded.append(ChapterEntity::fromJson(row));
                }
                return decoded;
            });
            // Awaited before the next page is queried, so pages decoded on a worker still arrive
            // in sort order.
            QList<ChapterEntity> decoded = co_await decoding;
            out.append(std::move(decoded));
        } else {
            out.reserve(out.size() + qsizetype(rows.size()));
            for (const auto& row : rows) {
                out.append(ChapterEntity::fromJson(row));
            }
        }
        if (fetched != size_t(pageSize)) {
            break;
        }
    }
    co_return out;
}

// Looks at the id alone: trashed and expunged rows are returned too, and callers have to check
// those fields themselves.
QCoro::Task<std::optional<ChapterEntity>> TBChapter::findChapter(QString id) const {
    const std::string sql = "SELECT * FROM " + table().name + " WHERE id=?";
    const SqlRows rows = co_await rawQuery(sql, sqlArgs(id.toStdString()));
    if (rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<ChapterEntity> out = ChapterEntity::fromJson(rows.front());
    co_return out;
}

QCoro::Task<qint64> TBChapter::createChapter(ChapterEntity& chapter, bool isSyncData,
                                             bool isMergeData) const {
    // The create rule of every table, with the row built on the database's thread: encoding a
    // chapter's text and reading the record back cost more than the statement, and an import
    // stores thousands of chapters in a row.
    struct Built {
        ChapterEntity record;
        qint64 rowId = 0;
    };
    // Shared between this coroutine and the job, and holding its own copy of the chapter, so the
    // job never touches the caller's object.
    auto built = std::make_shared<Built>(Built{chapter, 0});
    // Applied before the job is queued, so the record that gets encoded already carries the values
    // of the create rule.
    RecordColumns::applyCreateRule(built->record, isMergeData, isSyncData);
    const SyncTable* target = &table();
    std::function<void(tvlo::db::SqliteConnection&)> job = [built, target](tvlo::db::SqliteConnection& c) {
        // Encoded and decoded once before the insert, so the record handed back has the form a
        // stored one has after reading.
        built->record = RowCodec<ChapterEntity>::decode(RowCodec<ChapterEntity>::encode(built->record));
        built->rowId = c.insert(RecordColumns::insertSql(target->name, target->columns),
                                RecordColumns::values(built->record, target->columns));
    };
    QCoro::Task<void> inserting = rawRun(std::move(job));
    co_await inserting;
    // The caller's chapter changes only after the insert has succeeded; if awaiting it throws, the
    // chapter keeps its old values.
    chapter = std::move(built->record);
    co_return built->rowId;
}

// Compares with the whole stored row. With no such row the answer is false, so updateChapter goes
// on to its statement, which then changes no row and reports false as well. The chapter must have
// an id, since value() throws without one.
QCoro::Task<bool> TBChapter::checkIgnoreUpdate(ChapterEntity chapter) const {
    const auto stored = co_await findChapter(chapter.id.value());
    if (!stored) {
        co_return false;
    }
    co_return chapter.isEqualTo(&*stored);
}

namespace {
// One statement for both the awaited read and the read on a given connection, so the two cannot
// drift apart.
std::string chapterStateSql(const std::string& table) {
    return "SELECT " + TBChapter::columnsWithoutContent() + " FROM " + table + " WHERE id=?";
}

std::optional<ChapterEntity> chapterStateOf(const TBBase::SqlRows& rows) {
    if (rows.empty()) {
        return std::nullopt;
    }
    return ChapterEntity::fromJson(rows.front());
}
} // namespace

QCoro::Task<std::optional<ChapterEntity>> TBChapter::findChapterState(QString id) const {
    const SqlRows rows = co_await rawQuery(chapterStateSql(table().name), sqlArgs(id.toStdString()));
    co_return chapterStateOf(rows);
}

// The counterpart of findChapterState for code already running on the connection, where nothing
// can be awaited. It reads the chapter table itself, whatever table() returns.
std::optional<ChapterEntity> TBChapter::chapterStateOn(tvlo::db::SqliteConnection& connection, const QString& id) {
    return chapterStateOf(connection.query(chapterStateSql(chapterTable().name), sqlArgs(id.toStdString())));
}

// Checks in a fixed order: missing, same, movedOn, then different or written. Since same comes
// before movedOn, a row that already holds the new text counts as saved even when it no longer
// matches basedOn. With write false nothing is stored and basedOn is not looked at.
ChapterTextSaveOutcome TBChapter::saveChapterTextOn(tvlo::db::SqliteConnection& connection, const std::string& name,
                                                    const ChapterTextSave& save, bool write,
                                                    const std::optional<ChapterTextBase>& basedOn) {
    ChapterTextSaveOutcome result;
    const QByteArray id = TextExt::toUtf8(save.id);
    const QByteArray title = TextExt::toUtf8(save.title);
    // The one UTF-8 copy of the text: compared with the stored bytes, then bound.
    const QByteArray content = chapterSaveEncoding(save.id, save.content);
    {
        // typeof() does not load the value: the content is compared by chapterContentEquals.
        tvlo::db::SqliteStatement read(connection, "SELECT rowid, title, lastInputPosition, deletedAt, expunged, "
                                                   "typeof(content) FROM " +
                                                       name + " WHERE id=?");
        read.bindText(1, id);
        // A row that is trashed or expunged counts as missing, so a late save cannot put text into
        // a deleted chapter. NULL in either column is taken as 0, meaning live.
        if (!read.step() || read.intAt(3).value_or(0) != 0 || read.intAt(4).value_or(0) == 1) {
            result.result = ChapterTextSaveResult::missing;
            return result;
        }
        // The cheap comparisons come first, so a changed title or cursor position skips the
        // content. The word count is not compared: a save differing only there is reported as same
        // and not written.
        if (read.textAt(1) == bytesOf(title) && read.intAt(2) == save.lastInputPosition &&
            chapterContentEquals(connection, name, read.intAt(0).value_or(0), read.textAt(5), bytesOf(content))) {
            result.result = ChapterTextSaveResult::same;
            return result;
        }
        // The row differs from the new text; now it must still hold the title and content the edit
        // started from. If basedOn has "A", the row "B" and the save "C", the result is movedOn
        // and "B" stays. The cursor position is no part of this check.
        if (write && basedOn) {
            const QByteArray baseTitle = TextExt::toUtf8(basedOn->title);
            const QByteArray baseContent = TextExt::toUtf8(basedOn->content);
            if (read.textAt(1) != bytesOf(baseTitle) ||
                !chapterContentEquals(connection, name, read.intAt(0).value_or(0), read.textAt(5),
                                      bytesOf(baseContent))) {
                result.result = ChapterTextSaveResult::movedOn;
                return result;
            }
        }
    }
    if (!write) {
        result.result = ChapterTextSaveResult::different;
        return result;
    }
    // The reading statement went out of scope with the block above, so it is no longer open on the
    // row when this one writes it.
    tvlo::db::SqliteStatement update(connection,
                                     "UPDATE " + name +
                                         " SET title=?, content=?, lastInputPosition=?, wordCount=?, "
                                         "dirty=1, updatedAt=? WHERE id=?");
    update.bindText(1, title);
    update.bindText(2, content);
    update.bindInt(3, save.lastInputPosition);
    update.bindInt(4, save.wordCount);
    update.bindInt(5, save.updatedAt);
    update.bindText(6, id);
    // An UPDATE returns no rows, so the first step runs it and ends the loop.
    while (update.step()) {
    }
    if (connection.changes() == 0) {
        result.result = ChapterTextSaveResult::missing;
        return result;
    }
    result.result = ChapterTextSaveResult::written;
    // Hashes the same bytes that were bound, so the hash describes exactly what the row now holds.
    // For other outcomes contentHash keeps its default.
    if (save.hashContent) {
        result.contentHash = TextExt::sha256Hex(content);
    }
    return result;
}

// Comparison and write run in a single job, so no other job on that connection comes between the
// check against basedOn and the UPDATE. The arguments are captured by value because the job runs
// outside this coroutine.
QCoro::Task<ChapterTextSaveOutcome> TBChapter::saveChapterText(ChapterTextSave save, bool write,
                                                              std::optional<ChapterTextBase> basedOn) const {
    auto result = std::make_shared<ChapterTextSaveOutcome>();
    const std::string name = table().name;
    std::function<void(tvlo::db::SqliteConnection&)> job = [save, write, basedOn, name,
                                                            result](tvlo::db::SqliteConnection& connection) {
        *result = saveChapterTextOn(connection, name, save, write, basedOn);
    };
    co_await rawRun(std::move(job));
    const ChapterTextSaveOutcome outcome = *result;
    co_return outcome;
}

// Returns none only when no row has the id. Trashed and expunged chapters come back with deletedAt
// and expunged filled in, which leaves the decision to the caller.
std::optional<ChapterScanSource> TBChapter::chapterScanSourceOn(tvlo::db::SqliteConnection& connection,
                                                                const std::string& table, const QString& id,
                                                                bool withContent) {
    const std::string sql = std::string("SELECT type, deletedAt, expunged") + (withContent ? ", content" : "") +
                            " FROM " + table + " WHERE id=?";
    tvlo::db::SqliteStatement read(connection, sql);
    const QByteArray idBytes = TextExt::toUtf8(id);
    read.bindText(1, idBytes);
    if (!read.step()) {
        return std::nullopt;
    }
    ChapterScanSource source{read.intAt(0).value_or(0), read.intAt(1).value_or(0), read.intAt(2).value_or(0), {}};
    if (withContent) {
        // The column exists only in the longer SELECT, hence index 3 under the same condition. The
        // view points into the statement's memory, and fromUtf8 copies it before the statement is
        // closed.
        const std::string_view content = read.textAt(3);
        source.content = QString::fromUtf8(content.data(), qsizetype(content.size()));
    }
    return source;
}

QCoro::Task<std::optional<ChapterScanSource>> TBChapter::findChapterScanSource(QString id, bool withContent) const {
    auto result = std::make_shared<std::optional<ChapterScanSource>>();
    const std::string name = table().name;
    std::function<void(tvlo::db::SqliteConnection&)> job = [name, id, withContent,
                                                            result](tvlo::db::SqliteConnection& connection) {
        *result = chapterScanSourceOn(connection, name, id, withContent);
    };
    co_await rawRun(std::move(job));
    co_return *result;
}

// Returns false both when the stored row already equals the chapter and when no row has the id.
// The chapter passed in is changed too: a local edit gets dirty 1 and a new updatedAt, server data
// gets dirty 0 and keeps the updatedAt it came with.
QCoro::Task<bool> TBChapter::updateChapter(ChapterEntity& chapter, bool isSyncData,
                                           bool containsContent) const {
    const bool unchanged = co_await checkIgnoreUpdate(chapter);
    if (unchanged) {
        co_return false;
    }
    if (isSyncData) {
        chapter.dirty = 0;
    } else {
        chapter.dirty = 1;
        chapter.updatedAt = now();
    }
    // The id, bookId and createdAt are not among the columns written, so an update cannot move a
    // chapter to another book or alter when it was created.
    std::vector<std::string> columns{"volumeId", "title"};
    if (containsContent) {
        columns.push_back("content");
    }
    // Without containsContent the stored text stays as it is, so a chapter read without content
    // can be updated and not wipe it.
    for (const char* c : {"lastInputPosition", "wordCount", "type", "sort", "usn", "conflict", "dirty",
                          "expunged", "updatedAt", "deletedAt"}) {
        columns.push_back(c);
    }
    const std::string sql = WriterMapperUtil::updateByIdSql(table().name, columns);
    const SqlArgs args = WriterMapperUtil::updateByIdArgs(chapter.toJson(), columns);
    const int changed = co_await rawUpdate(sql, args);
    co_return changed > 0;
}

QCoro::Task<int> TBChapter::softDeleteChapter(QString id) const {
    co_return co_await softDeleteRow(chapterTable(), Json(id.toStdString()));
}

QCoro::Task<int> TBChapter::restoreChapter(QString id) const {
    co_return co_await restoreRow(chapterTable(), Json(id.toStdString()));
}

// A row the server never saw can be removed outright, as no other computer has to learn of it; one
// that was synced takes the path through hardDeleteRow.
QCoro::Task<int> TBChapter::hardDeleteChapter(QString id, bool neverSynced) const {
    if (neverSynced) {
        co_return co_await deleteChapterFromDB(id);
    }
    co_return co_await hardDeleteRow(chapterTable(), Json(id.toStdString()), false);
}

QCoro::Task<int> TBChapter::deleteChapterFromDB(QString id) const {
    co_return co_await deleteRowFromDB(table().name, Json(id.toStdString()));
}

// One statement for each id in list order. An error ends the loop, and the ids before it have
// already been handled.
QCoro::Task<void> TBChapter::deleteBatchChapterFromDB(QList<QString> ids) const {
    for (const QString& id : ids) {
        co_await deleteChapterFromDB(id);
    }
}

// Trashed and expunged chapters count too. The result is 0 both for a volume without such chapters
// and for one whose highest sort is 0, so the caller cannot tell these apart.
QCoro::Task<qint64> TBChapter::getChapterMaxSort(QString bookId, QString volumeId, bool isOutline) const {
    const std::string sql =
        std::string("SELECT MAX(sort) FROM book_chapter WHERE bookId = ? AND volumeId = ? AND ") +
        (isOutline ? "type > ?" : "type = ?");
    const SqlRows rows = co_await rawQuery(sql, sqlArgs(bookId.toStdString(), volumeId.toStdString(), 0));
    if (rows.empty() || rows.front().empty()) {
        co_return 0;
    }
    // MAX over no rows still yields one row, holding NULL; that fails to parse as a number and
    // becomes 0.
    co_return parseInt(rows.front().begin().value()).value_or(0);
}

// Counts trashed and expunged rows as well, since no condition leaves them out.
QCoro::Task<qint64> TBChapter::getTotalRow(std::optional<QString> volumeId, std::optional<bool> isConflict,
                                           std::optional<bool> isDirty) const {
    QueryConditionBuilder where;
    if (volumeId) {
        where.addEquals("volumeId", volumeId->toStdString());
    }
    where.addFlag("conflict", isConflict);
    where.addFlag("dirty", isDirty);
    const std::string sql = "SELECT COUNT(id) FROM book_chapter WHERE " + where.joinConditions();
    const SqlRows rows = co_await rawQuery(sql, where.arguments);
    co_return firstInt(rows);
}

// The values stand in the order of the columns, one for each. The statement names book_chapter
// directly instead of asking table(), and updatedAt comes from now(), so this is for edits made
// here and not for server data.
QCoro::Task<int> TBChapter::changeColumns(std::vector<std::string> columns, std::vector<Json> values,
                                          QString id) const {
    const std::string sql = WriterMapperUtil::changeColumnsSql("book_chapter", columns);
    const SqlArgs args = WriterMapperUtil::changeColumnsArgs(values, now(), id.toStdString());
    co_return co_await rawUpdate(sql, args);
}

QCoro::Task<int> TBChapter::updateChapterTitle(QString id, QString title) const {
    std::vector<std::string> columns{"title"};
    std::vector<Json> values{Json(title.toStdString())};
    co_return co_await changeColumns(columns, values, id);
}

QCoro::Task<int> TBChapter::updateChapterSort(QString id, qint64 sort) const {
    std::vector<std::string> columns{"sort"};
    std::vector<Json> values{Json(sort)};
    co_return co_await changeDifferingColumns(columns, values, id);
}

QCoro::Task<int> TBChapter::updateChapterType(QString id, qint64 type) const {
    std::vector<std::string> columns{"type"};
    std::vector<Json> values{Json(type)};
    co_return co_await changeColumns(columns, values, id);
}

// Volume and position go into one statement, so a chapter never sits in its new volume with the
// sort of the old one.
QCoro::Task<int> TBChapter::updateChapterVolume(QString id, QString volumeId, qint64 sort) const {
    std::vector<std::string> columns{"volumeId", "sort"};
    std::vector<Json> values{Json(volumeId.toStdString()), Json(sort)};
    co_return co_await changeDifferingColumns(columns, values, id);
}

QCoro::Task<int> TBChapter::changeDifferingColumns(std::vector<std::string> columns, std::vector<Json> values,
                                                   QString id) const {
    const std::string sql = WriterMapperUtil::changeDifferingColumnsSql("book_chapter", columns);
    const SqlArgs args = WriterMapperUtil::changeDifferingColumnsArgs(values, now(), id.toStdString());
    co_return co_await rawUpdate(sql, args);
}

// Works through the cases in order, and each early return relies on the ones before it. The steps
// span several tables and read before they write, so they hold together only inside one
// transaction.
QCoro::Task<void> TBChapter::applySyncChapter(ChapterEntity pulled, bool markScanStale) const {
    const TBChapter chapters(txn);
    const TBChapterConflict conflicts(txn);
    const QString id = pulled.id.value();
    // Done before the row is compared, so a body chapter marks its book's scan stale even when the
    // pull then changes nothing. Outline chapters, with a type above 0, do not.
    if (markScanStale && pulled.type == 0) {
        TBCharacterScanMeta scans(txn);
        co_await scans.markStale(pulled.bookId.value());
    }
    const auto local = co_await chapters.findChapter(id);
    // A chapter unknown here is created as synced and without conflict. If the server has already
    // expunged it there is nothing to delete, and no row is made.
    if (!local) {
        if (pulled.expunged != 1) {
            pulled.conflict = 0;
            co_await chapters.createChapter(pulled, true);
        }
        co_return;
    }
    // Comes before the usn and dirty checks: a permanent delete from the server removes the row
    // even when it holds unsynced edits.
    if (pulled.expunged == 1) {
        co_await chapters.deleteChapterFromDB(id);
        co_return;
    }
    if (local->usn >= pulled.usn) {
        co_return; // nothing newer: pulling a row again changes nothing
    }
    // A chapter with an open conflict counts as unsynced even when its dirty flag is 0, so a newer
    // pull cannot overwrite the text still being decided on.
    const bool unsynced = local->dirty == 1 || local->conflict == 1;
    // Only title and content decide. Differences in sort, volume or word count raise no conflict;
    // the server's values then replace the local ones further down.
    const bool sameText = local->title.value() == pulled.title.value() && local->content == pulled.content;
    if (unsynced && !sameText) {
        // The writer's text stays; the cloud copy waits beside it until the writer settles it.
        ChapterEntity cloud = pulled;
        cloud.conflict = 0;
        const auto stored = co_await conflicts.findChapterState(id);
        // While a conflict is open, a newer pull replaces the waiting cloud copy, so there is one
        // copy for a chapter at most from this path.
        if (stored) {
            co_await conflicts.updateChapter(cloud, true, true);
        } else {
            co_await conflicts.createChapter(cloud, true);
        }
        // Taking over the pulled usn keeps the same pull from being handled twice. With local usn
        // 5 and pulled 8 the row gets usn 8; pulling 8 again stops at the usn check, while 9
        // refreshes the cloud copy. Dirty stays 1 because the local text has not reached the
        // server.
        const std::string sql = "UPDATE book_chapter SET conflict=1, usn=?, dirty=1, updatedAt=? WHERE id=?";
        co_await rawUpdate(sql, sqlArgs(pulled.usn, now(), id.toStdString()));
        co_return;
    }
    // A dirty row gets this far only with the same text, so nothing written elsewhere is lost by
    // keeping the deletion. The raised usn makes later pulls of this version stop early.
    if (local->expunged == 1 && local->dirty == 1) {
        // Deleted here with the text the cloud still has: the deletion stays, as the
        // successor of the cloud's row.
        co_await rawUpdate("UPDATE book_chapter SET usn=? WHERE id=?", sqlArgs(pulled.usn, id.toStdString()));
        co_return;
    }
    // Differing text gets this far only when the local row is neither dirty nor in conflict, so it
    // is a synced text about to be replaced. An empty content is not worth a history entry.
    if (!sameText && !local->content.isEmpty()) {
        // Another computer's push may have been stored over this one's without the server
        // asking (a stale push): the text it replaces stays in the chapter's history.
        const TBChapterHistory histories(txn);
        QCoro::Task<std::optional<bool>> comparing =
            histories.isLatestHistoryEqual(id, local->title.value(), local->content, local->wordCount);
        const std::optional<bool> kept = co_await std::move(comparing);
        // Both false and no value lead to a snapshot; it is skipped only when the latest history
        // entry is known to hold this text.
        if (kept != true) {
            HistoryEntity snapshot;
            snapshot.chapterId = id;
            snapshot.title = local->title.value();
            snapshot.content = local->content;
            snapshot.wordCount = local->wordCount;
            QCoro::Task<qint64> creating = histories.createHistory(snapshot);
            co_await std::move(creating);
            // Trimmed after the insert, so the new snapshot counts towards the limit.
            QCoro::Task<int> trimming = histories.clearExcessHistory(id, TBChapterHistory::maxHistoryCount);
            co_await std::move(trimming);
        }
    }
    pulled.conflict = 0;
    // Written as server data with its content: dirty becomes 0 and updatedAt stays the server's.
    co_await chapters.updateChapter(pulled, true, true);
    // The local record was read before the update, so it still shows the old flag. An open
    // conflict gets here only when both texts agree, which settles it, and the waiting cloud copy
    // is dropped.
    if (local->conflict == 1) {
        co_await conflicts.deleteChapterFromDB(id);
    }
}

// A record read without its content has no text to hold against the row, so that column is named
// as one to ignore.
QCoro::Task<void> TBChapter::acknowledgeSync(ChapterEntity pushed, qint64 usn,
                                             bool readWithoutContent) const {
    std::vector<std::string> ignored;
    if (readWithoutContent) {
        ignored.push_back("content");
    }
    QCoro::Task<void> acknowledging = TBBase::acknowledgeSync(chapterTable(), pushed, usn, ignored);
    co_await std::move(acknowledging);
}
