#pragma once
// book: the bookshelf's books with their totals (volumes, chapters, outline items and their
// words, read in the same statement), the most recent chapter, quick-input phrases and the
// mind-map marker definitions. A book whose groupId is '' stands at the top level.
#include "data/local/mapper/writer/content_visibility_scope.h"
#include "data/local/tb_base.h"
#include "entity/book/book_entity.h"

#include <functional>

struct BookFindOptions {
    bool containsContent = false;     // the catalogue's chapters with their text
    std::optional<bool> isDeleted;    // only false is used: live books
    std::optional<bool> isExpunged;
    std::optional<ContentVisibilityScope> visibility;
    // The chapters' rows decoded off the UI thread (ChapterListFilter::decodeOnWorker).
    bool decodeOnWorker = false;
    // After each list of the catalogue: chapters and outline items loaded so far, of the
    // book's own count of them.
    std::function<void(qint64 loaded, qint64 total)> onChaptersLoaded;
};

struct BookListFilter {
    std::optional<QString> groupId;
    // With groupId '': also the books whose group is missing or expunged.
    bool includeOrphanedGroups = false;
    std::optional<bool> isDeleted;
    std::optional<bool> isDirty;
    std::optional<bool> isExpunged;
    std::optional<ContentVisibilityScope> visibility;
};

// Where a page of the trash ended: its last book.
struct DeletedBookCursor {
    qint64 deletedAt = 0;
    QString id;
};

class TBBook : public TBBase {
public:
    using TBBase::TBBase;

    static const SyncTable& table();

    // With the catalogue, the chapters and volumes are read by further unbound mappers, one
    // statement each: use it outside transactions only.
    QCoro::Task<std::optional<BookEntity>> findBook(QString id, bool withCatalogue = false,
                                                    BookFindOptions options = {}) const;
    // Ordered by sort; the five totals of every book come from the one statement.
    QCoro::Task<QList<BookEntity>> findBookList(BookListFilter filter = {}) const;
    // Trashed, not expunged books, newest deletion first (ties by id, descending), `limit`
    // after the cursor; the five totals are computed for the page's books only.
    QCoro::Task<QList<BookEntity>> findDeletedBookPage(std::optional<DeletedBookCursor> after, int limit) const;
    // id, usn and deletedAt of every trashed, not expunged book deleted no later than the time.
    QCoro::Task<QList<BookEntity>> findDeletedBookKeys(qint64 deletedUpTo) const;
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt) const;
    QCoro::Task<qint64> createBook(BookEntity& book, bool isSyncData = false, bool isMergeData = false) const;
    // 0 when skipped (the stored book, totals included, equals the record).
    QCoro::Task<qint64> updateBook(BookEntity& book, bool isSyncData = false) const;
    QCoro::Task<bool> checkIgnoreUpdate(BookEntity book) const;
    QCoro::Task<int> deleteBookFromDB(QString id) const;
    QCoro::Task<void> deleteBatchBookFromDB(QList<QString> ids) const;
    // Trash and restore both put the book at the top level.
    QCoro::Task<int> softDeleteBook(QString id) const;
    QCoro::Task<int> restoreBook(QString id) const;
    QCoro::Task<int> hardDeleteBook(QString id, bool neverSynced) const;
    // 0 when the group has no book.
    QCoro::Task<qint64> getBookMaxSort(QString groupId) const;
    // Books bound to a missing or expunged group move to the top level; changed rows.
    QCoro::Task<int> repairOrphanedGroupBindings() const;
    // A pulled book; one deleted here for good and not yet pushed stays deleted.
    QCoro::Task<void> applySyncBook(BookEntity pulled) const;
    QCoro::Task<void> acknowledgeSync(BookEntity pushed, qint64 usn) const;
    QCoro::Task<QStringList> findBookQuickInputList(QString bookId) const;
    QCoro::Task<int> updateBookQuickInputList(QString bookId, QStringList phrases) const;
    // The book's recent chapter alone (no catalogue counts); nullopt when the book is absent.
    QCoro::Task<std::optional<QString>> findRecentChapterId(QString bookId) const;
    QCoro::Task<int> updateBookRecentChapterId(QString bookId, QString chapterId) const;
    // The same two on the connection, inside the caller's transaction on the database's thread.
    static std::optional<QString> recentChapterIdOn(tvlo::db::SqliteConnection& connection, const QString& bookId);
    static int updateRecentChapterIdOn(tvlo::db::SqliteConnection& connection, const QString& bookId,
                                       const QString& chapterId);
    QCoro::Task<int> updateMindMapMarkerJson(QString bookId, QString markerJson) const;

    // Local changes of single columns (plus dirty and updatedAt); changed rows.
    QCoro::Task<int> updateBookName(QString id, QString name) const;
    QCoro::Task<int> updateBookSort(QString id, qint64 sort) const;
    // Moves a book into a group ('' = top level) at a sort position.
    QCoro::Task<int> updateBookGroup(QString id, QString groupId, qint64 sort) const;

    // The book query: every column of book as "main", the visibility columns with a scope, the
    // five totals the book keeps (book_totals), then " WHERE " + conditions + " ORDER BY sort".
    static std::string bookQuery(const std::string& conditions, bool withVisibility);

private:
    QCoro::Task<QList<BookEntity>> queryBooks(std::string conditions, SqlArgs args, bool withVisibility) const;
    QCoro::Task<int> changeColumns(std::vector<std::string> columns, std::vector<Json> values, QString id) const;
};
