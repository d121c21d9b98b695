/*
 * Stores and reads books: lists, the trash, one book with its whole catalogue, single-column
 * changes and the merge with synced data. The general list reads go through bookQuery, which joins
 * the totals kept in book_totals; findBook then adds chapters, volumes and outlines through
 * TBChapter and TBVolume. Whole-record writes pass through updateBook, which skips a record equal
 * to the stored one, while narrow edits go through changeColumns or their own UPDATE. A local
 * change sets dirty to 1 and server data sets it to 0; applySyncBook relies on that flag and on
 * usn to choose which side wins.
 */
#include "data/local/mapper/writer/tb_book.h"

#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/query_condition_builder.h"

using tvlo::db::sqlArgs;

namespace {
// Lacks id, which selects the row, and createdAt, so an update never changes the creation time.
const std::vector<std::string> kBookUpdateColumns{"groupId", "recentChapterId", "cover", "coverPreset",
                                              "mindMapMarkerJson", "name", "author", "tag", "quickInput", "sort",
                                              "usn", "dirty", "expunged", "updatedAt", "deletedAt"};
} // namespace

const SyncTable& TBBook::table() {
    static const SyncTable t{"book",
                             {"id", "groupId", "recentChapterId", "cover", "coverPreset", "mindMapMarkerJson", "name",
                              "author", "tag", "quickInput", "sort", "usn", "dirty", "expunged", "createdAt",
                              "updatedAt", "deletedAt"}};
    return t;
}

namespace {
// Every column of book as "main", the visibility columns when asked, and the five totals each
// book keeps in book_totals, up to " WHERE ".
std::string tbBookSelect(bool withVisibility) {
    std::string sql = "SELECT main.*";
    if (withVisibility) {
        sql += ", " + ContentVisibilityQuery::bookFields();
    }
    // The LEFT JOIN keeps a book without a totals row, and COALESCE turns its missing totals into
    // 0.
    sql += ", COALESCE(t.volumeCount, 0) AS volumeCount"
           ", COALESCE(t.chapterCount, 0) AS chapterCount"
           ", COALESCE(t.outlineCount, 0) AS outlineCount"
           ", COALESCE(t.chapterWordCount, 0) AS chapterWordCount"
           ", COALESCE(t.outlineWordCount, 0) AS outlineWordCount"
           " FROM book main LEFT JOIN book_totals t ON t.bookId = main.id"
           " WHERE ";
    return sql;
}
QList<BookEntity> tbBookEntitiesOf(const tvlo::db::SqlRows& rows) {
    QList<BookEntity> out;
    out.reserve(qsizetype(rows.size()));
    for (const auto& row : rows) {
        out.append(BookEntity::fromJson(row));
    }
    return out;
}
} // namespace

// The conditions follow " WHERE " directly, so they must form a complete expression and must not
// be empty.
std::string TBBook::bookQuery(const std::string& conditions, bool withVisibility) {
    return tbBookSelect(withVisibility) + conditions + " ORDER BY sort";
}

QCoro::Task<QList<BookEntity>> TBBook::findDeletedBookPage(std::optional<DeletedBookCursor> after, int limit) const {
    // The page's ids first (keyset on deletedAt, id, both descending), then the totals of
    // those ids only: a trash over many chapters must not aggregate all of them per page.
    std::string page = "SELECT id FROM book WHERE deletedAt > 0 AND expunged = 0";
    SqlArgs args;
    // With the cursor (500, "m") the next page holds rows with deletedAt below 500, and those at
    // exactly 500 with an id below "m". The id breaks ties, so books deleted in the same moment
    // are neither repeated nor skipped.
    if (after) {
        page += " AND (deletedAt < ? OR (deletedAt = ? AND id < ?))";
        args.emplace_back(after->deletedAt);
        args.emplace_back(after->deletedAt);
        args.emplace_back(after->id.toStdString());
    }
    page += " ORDER BY deletedAt DESC, id DESC LIMIT ?";
    args.emplace_back(limit);
    // The outer query sorts again because a join does not promise to keep the order of the page.
    const std::string sql =
        "WITH page AS (" + page +
        ") SELECT main.*, COALESCE(t.volumeCount, 0) AS volumeCount, COALESCE(t.chapterCount, 0) AS chapterCount,"
        " COALESCE(t.outlineCount, 0) AS outlineCount, COALESCE(t.chapterWordCount, 0) AS chapterWordCount,"
        " COALESCE(t.outlineWordCount, 0) AS outlineWordCount"
        " FROM book main JOIN page ON page.id = main.id LEFT JOIN book_totals t ON t.bookId = main.id"
        " ORDER BY main.deletedAt DESC, main.id DESC";
    const SqlRows rows = co_await rawQuery(sql, args);
    co_return tbBookEntitiesOf(rows);
}

// The limit is inclusive. Only id, usn and deletedAt are selected, so these entities serve as keys
// and must not be written back as whole books.
QCoro::Task<QList<BookEntity>> TBBook::findDeletedBookKeys(qint64 deletedUpTo) const {
    const std::string sql = "SELECT id, usn, deletedAt FROM book WHERE deletedAt > 0 AND deletedAt <= ? AND "
                            "expunged = 0 ORDER BY deletedAt DESC, id DESC";
    const SqlArgs args = sqlArgs(deletedUpTo);
    const SqlRows rows = co_await rawQuery(sql, args);
    co_return tbBookEntitiesOf(rows);
}

QCoro::Task<QList<BookEntity>> TBBook::queryBooks(std::string conditions, SqlArgs args, bool withVisibility) const {
    const std::string sql = bookQuery(conditions, withVisibility);
    const SqlRows rows = co_await rawQuery(sql, args);
    co_return tbBookEntitiesOf(rows);
}

// Finds the book first, then loads its catalogue in steps: chapters outside volumes, the volumes
// with their chapters, and the outlines. No transaction is opened here, so a write between two
// steps can show in the later ones only.
QCoro::Task<std::optional<BookEntity>> TBBook::findBook(QString id, bool withCatalogue,
                                                        BookFindOptions options) const {
    QueryConditionBuilder where;
    if (options.visibility) {
        where.conditions.push_back(options.visibility->bookCondition("main"));
    }
    where.addEquals("id", id.toStdString());
    // Only false restricts the book itself. With true the book is found whether it is deleted or
    // not, while the chapter and volume filters below do receive true.
    if (options.isDeleted && !*options.isDeleted) {
        where.addIsDeleted(false);
    }
    where.addFlag("expunged", options.isExpunged);
    const std::string conditions = where.joinConditions();
    const QList<BookEntity> books = co_await queryBooks(conditions, where.arguments, options.visibility.has_value());
    if (books.isEmpty()) {
        co_return std::nullopt;
    }
    std::optional<BookEntity> book = books.front();
    if (!withCatalogue) {
        co_return book;
    }
    const TBChapter chapters;
    const TBVolume volumes;
    ChapterListFilter loose;
    loose.bookId = id;
    // An empty id is not the same as none: the chapters outside volumes are asked for with an
    // empty volumeId, the outlines below with no volumeId at all.
    loose.volumeId = QString();
    loose.isOutline = false;
    loose.isDeleted = options.isDeleted;
    loose.isExpunged = options.isExpunged;
    loose.containsContent = options.containsContent;
    loose.decodeOnWorker = options.decodeOnWorker;
    // With 10 chapters and 4 outlines the total is 14; 3 loose chapters report (3, 14), a volume
    // of 7 (10, 14) and the outlines (14, 14). The total comes from book_totals and the loaded
    // count from the filtered lists, so nothing here forces them to meet.
    const qint64 total = book->chapterCount + book->outlineCount;
    qint64 loaded = 0;
    auto report = [&options, &loaded, total](qsizetype more) {
        loaded += more;
        if (options.onChaptersLoaded) {
            options.onChaptersLoaded(loaded, total);
        }
    };
    book->chapterList = co_await chapters.findChapterList(loose);
    report(book->chapterList.size());

    VolumeListFilter volumeFilter;
    volumeFilter.bookId = id;
    volumeFilter.isDeleted = options.isDeleted;
    volumeFilter.isExpunged = options.isExpunged;
    book->volumeList = co_await volumes.findVolumeList(volumeFilter);
    // One query per volume, each awaited before the next; an empty volume still reports, with an
    // unchanged count.
    for (VolumeEntity& volume : book->volumeList) {
        ChapterListFilter inVolume = loose;
        inVolume.volumeId = volume.id.value();
        volume.chapterList = co_await chapters.findChapterList(inVolume);
        report(volume.chapterList.size());
    }

    ChapterListFilter outline = loose;
    outline.volumeId.reset();
    outline.isOutline = true;
    book->outlineList = co_await chapters.findChapterList(outline);
    report(book->outlineList.size());
    co_return book;
}

QCoro::Task<QList<BookEntity>> TBBook::findBookList(BookListFilter filter) const {
    QueryConditionBuilder where;
    if (filter.visibility) {
        where.conditions.push_back(filter.visibility->bookCondition("main"));
    }
    // An empty groupId with includeOrphanedGroups also matches books whose group is missing or
    // expunged, including a NULL groupId. Any other given id must match exactly, and no id at all
    // means the books of every group. The OR stands in its own parentheses because the conditions
    // are joined with others.
    if (filter.groupId && filter.groupId->isEmpty() && filter.includeOrphanedGroups) {
        where.conditions.push_back("(main.groupId = ? OR NOT EXISTS (SELECT 1 FROM book_group g WHERE g.id = "
                                   "main.groupId AND g.expunged = 0))");
        where.arguments.emplace_back("");
    } else if (filter.groupId) {
        where.addEquals("groupId", filter.groupId->toStdString());
    }
    where.addFlag("dirty", filter.isDirty);
    where.addIsDeleted(filter.isDeleted);
    where.addFlag("expunged", filter.isExpunged);
    const std::string conditions = where.joinConditions();
    co_return co_await queryBooks(conditions, where.arguments, filter.visibility.has_value());
}

QCoro::Task<qint64> TBBook::getTotalRow(std::optional<bool> isDirty) const {
    co_return co_await TBBase::getTotalRow("book", isDirty);
}

QCoro::Task<qint64> TBBook::createBook(BookEntity& book, bool isSyncData, bool isMergeData) const {
    // insertRecord takes the two flags in the opposite order to createBook.
    co_return co_await insertRecord(table(), book, isMergeData, isSyncData);
}

// Compares the serialized forms, so any differing field counts as a change. A book that is not
// stored gives false, and the UPDATE that follows then matches no row.
QCoro::Task<bool> TBBook::checkIgnoreUpdate(BookEntity book) const {
    const auto stored = co_await findBook(book.id.value());
    if (!stored) {
        co_return false;
    }
    BookEntity current = *stored;
    // Taken from the incoming book, since the stored row has no such value and the two would
    // otherwise differ.
    current.userId = book.userId; // not a column
    co_return JsonUtil::dump(current.toJson()) == JsonUtil::dump(book.toJson());
}

QCoro::Task<qint64> TBBook::updateBook(BookEntity& book, bool isSyncData) const {
    // Must come before dirty and updatedAt are set: the fresh time would make every local record
    // look changed.
    const bool unchanged = co_await checkIgnoreUpdate(book);
    if (unchanged) {
        co_return 0;
    }
    if (isSyncData) {
        // updatedAt stays as the server sent it.
        book.dirty = 0;
    } else {
        book.dirty = 1;
        book.updatedAt = now();
    }
    const std::string sql = WriterMapperUtil::updateByIdSql("book", kBookUpdateColumns);
    const SqlArgs args = WriterMapperUtil::updateByIdArgs(book.toJson(), kBookUpdateColumns);
    co_return co_await rawUpdate(sql, args);
}

QCoro::Task<int> TBBook::deleteBookFromDB(QString id) const {
    co_return co_await deleteRowFromDB("book", Json(id.toStdString()));
}

// Opens no transaction of its own: if one deletion fails, the loop ends and the earlier ones stand
// unless the caller rolls them back.
QCoro::Task<void> TBBook::deleteBatchBookFromDB(QList<QString> ids) const {
    for (const QString& id : ids) {
        co_await deleteBookFromDB(id);
    }
}

QCoro::Task<int> TBBook::softDeleteBook(QString id) const {
    // One reading of the clock, so updatedAt and deletedAt are equal. The groupId is cleared too,
    // which is why restoreBook cannot return the book to its former group.
    const qint64 t = now();
    co_return co_await rawUpdate("UPDATE book SET groupId=?, dirty=1, updatedAt=?, deletedAt=? WHERE id=?",
                                 sqlArgs("", t, t, id.toStdString()));
}

QCoro::Task<int> TBBook::restoreBook(QString id) const {
    co_return co_await rawUpdate("UPDATE book SET groupId=?, dirty=1, updatedAt=?, deletedAt=0 WHERE id=?",
                                 sqlArgs("", now(), id.toStdString()));
}

QCoro::Task<int> TBBook::hardDeleteBook(QString id, bool neverSynced) const {
    co_return co_await hardDeleteRow(table(), Json(id.toStdString()), neverSynced);
}

QCoro::Task<qint64> TBBook::getBookMaxSort(QString groupId) const {
    // MAX over no rows still yields one row, holding NULL, which ends as 0 below. Deleted books
    // are not filtered out; as softDeleteBook empties their groupId, they count towards the
    // maximum of the empty group.
    const SqlRows rows = co_await rawQuery("SELECT MAX(sort) FROM book WHERE groupId=?", sqlArgs(groupId.toStdString()));
    if (rows.empty() || rows.front().empty()) {
        co_return 0;
    }
    co_return parseInt(rows.front().begin().value()).value_or(0);
}

// Books with an empty groupId are left alone, so a second run finds nothing to change and does not
// mark them dirty again.
QCoro::Task<int> TBBook::repairOrphanedGroupBindings() const {
    co_return co_await rawUpdate(
        "UPDATE book SET groupId='', dirty=1, updatedAt=? WHERE expunged=0 AND (groupId IS NULL OR groupId<>'') AND "
        "NOT EXISTS (SELECT 1 FROM book_group g WHERE g.id=book.groupId AND g.expunged=0)",
        sqlArgs(now()));
}

// Merges one pulled book. The cases are tried in order: a deletion from the server wins over
// everything, an unknown book is created, a newer or equal local edit stays, a pending local
// deletion stays but takes the other fields, and otherwise the server's version replaces the row.
QCoro::Task<void> TBBook::applySyncBook(BookEntity pulled) const {
    const QString id = pulled.id.value();
    const auto local = co_await findBook(id);
    if (pulled.expunged == 1) {
        if (local) {
            co_await deleteBookFromDB(id);
        }
        co_return;
    }
    if (!local) {
        co_await createBook(pulled, true);
        co_return;
    }
    // With a local edit at usn 7, a pulled usn of 7 is ignored, while a pulled 8 goes on to the
    // checks below.
    if (local->dirty == 1 && local->usn >= pulled.usn) {
        co_return; // the local edit stays and is pushed later
    }
    if (local->expunged == 1 && local->dirty == 1) {
        // A permanent deletion not yet pushed is no older than a change made elsewhere: only
        // the writer's answer to a conflict of its chapters brings the book back. It takes
        // the cloud's fields meanwhile, so that it would return as the cloud has it.
        pulled.expunged = 1;
        // Keeps the local time of deletion, which the pulled book would otherwise overwrite.
        pulled.deletedAt = local->deletedAt;
        co_await updateBook(pulled, true);
        // updateBook has just set dirty to 0 for server data; without this the deletion would no
        // longer be marked for pushing. Calling it as a local change instead would replace the
        // server's updatedAt.
        co_await rawUpdate("UPDATE book SET dirty=1 WHERE id=?", sqlArgs(id.toStdString()));
        co_return;
    }
    co_await updateBook(pulled, true);
}

QCoro::Task<void> TBBook::acknowledgeSync(BookEntity pushed, qint64 usn) const {
    const std::vector<std::string> ignored;
    // The class name is needed because this method hides the inherited one of the same name.
    QCoro::Task<void> acknowledging = TBBase::acknowledgeSync(table(), pushed, usn, ignored);
    co_await std::move(acknowledging);
}

// A missing book, a value that is no text and a blank text all give an empty list. Otherwise "a;
// b;;c" gives "a", " b", "" and "c".
QCoro::Task<QStringList> TBBook::findBookQuickInputList(QString bookId) const {
    const SqlRows rows = co_await rawQuery("SELECT * FROM book WHERE id=?", sqlArgs(bookId.toStdString()));
    QStringList out;
    if (rows.empty()) {
        co_return out;
    }
    const Json value = rows.front().value("quickInput", Json());
    if (!value.is_string()) {
        co_return out;
    }
    const QString text = QString::fromStdString(value.get<std::string>());
    if (text.trimmed().isEmpty()) {
        co_return out;
    }
    out = text.split(QLatin1Char(';')); // pieces untrimmed, empty ones kept
    co_return out;
}

// The phrases must not contain ";", the separator that findBookQuickInputList splits on. An empty
// list is stored as an empty text and reads back as an empty list.
QCoro::Task<int> TBBook::updateBookQuickInputList(QString bookId, QStringList phrases) const {
    std::vector<std::string> columns{"quickInput"};
    std::vector<Json> values{Json(phrases.join(QLatin1Char(';')).toStdString())};
    co_return co_await changeColumns(columns, values, bookId);
}

namespace {
const char* const kRecentChapterIdSql = "SELECT recentChapterId FROM book WHERE id=?";

// Keeps two cases apart: nullopt when there is no such book, an empty id when the book has no
// recent chapter stored as text.
std::optional<QString> recentChapterIdOf(const TBBase::SqlRows& rows) {
    if (rows.empty()) {
        return std::nullopt;
    }
    const Json value = rows.front().value("recentChapterId", Json());
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}
} // namespace

QCoro::Task<std::optional<QString>> TBBook::findRecentChapterId(QString bookId) const {
    const SqlRows rows = co_await rawQuery(kRecentChapterIdSql, sqlArgs(bookId.toStdString()));
    co_return recentChapterIdOf(rows);
}

QCoro::Task<int> TBBook::updateBookRecentChapterId(QString bookId, QString chapterId) const {
    std::vector<std::string> columns{"recentChapterId"};
    std::vector<Json> values{Json(chapterId.toStdString())};
    co_return co_await changeColumns(columns, values, bookId);
}

// The blocking counterpart of findRecentChapterId for code that already holds a connection; both
// share the SQL and the reading of the row.
std::optional<QString> TBBook::recentChapterIdOn(tvlo::db::SqliteConnection& connection, const QString& bookId) {
    return recentChapterIdOf(connection.query(kRecentChapterIdSql, sqlArgs(bookId.toStdString())));
}

// Builds its statement with the same helpers as changeColumns, so both ways of writing this column
// stay alike.
int TBBook::updateRecentChapterIdOn(tvlo::db::SqliteConnection& connection, const QString& bookId,
                                    const QString& chapterId) {
    const std::string sql = WriterMapperUtil::changeColumnsSql("book", {"recentChapterId"});
    const SqlArgs args = WriterMapperUtil::changeColumnsArgs({Json(chapterId.toStdString())}, now(), bookId.toStdString());
    return connection.change(sql, args);
}

QCoro::Task<int> TBBook::updateMindMapMarkerJson(QString bookId, QString markerJson) const {
    co_return co_await rawUpdate("UPDATE book SET mindMapMarkerJson=?, dirty=1, updatedAt=? WHERE id=?",
                                 sqlArgs(markerJson.toStdString(), now(), bookId.toStdString()));
}

QCoro::Task<int> TBBook::updateBookName(QString id, QString name) const {
    std::vector<std::string> columns{"name"};
    std::vector<Json> values{Json(name.toStdString())};
    co_return co_await changeColumns(columns, values, id);
}

QCoro::Task<int> TBBook::updateBookSort(QString id, qint64 sort) const {
    std::vector<std::string> columns{"sort"};
    std::vector<Json> values{Json(sort)};
    co_return co_await changeColumns(columns, values, id);
}

// Both columns change in one statement, so the book is never seen in the new group with its old
// sort.
QCoro::Task<int> TBBook::updateBookGroup(QString id, QString groupId, qint64 sort) const {
    std::vector<std::string> columns{"groupId", "sort"};
    std::vector<Json> values{Json(groupId.toStdString()), Json(sort)};
    co_return co_await changeColumns(columns, values, id);
}

// Each value belongs to the column at the same position, so both lists need the same length and
// order. Unlike updateBook this compares nothing: writing the value already stored still runs the
// UPDATE.
QCoro::Task<int> TBBook::changeColumns(std::vector<std::string> columns, std::vector<Json> values, QString id) const {
    const std::string sql = WriterMapperUtil::changeColumnsSql("book", columns);
    const SqlArgs args = WriterMapperUtil::changeColumnsArgs(values, now(), id.toStdString());
    co_return co_await rawUpdate(sql, args);
}
