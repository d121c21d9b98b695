#pragma once
// book_chapter: body chapters (type 0) and outline items (types 1 to 6). The conflict mapper
// derives from it and reads and writes book_chapter_conflict in the operations that take the
// mapper's table; trash, restore, permanent deletion, max sort and counts stay on book_chapter.
#include "data/local/tb_base.h"
#include "entity/book/chapter_entity.h"

struct ChapterListFilter {
    std::optional<QString> bookId;
    std::optional<QString> volumeId;
    std::optional<bool> isConflict;
    std::optional<bool> isDirty;
    std::optional<bool> isOutline; // true: type > 0, false: type = 0
    std::optional<bool> isDeleted;
    std::optional<bool> isExpunged;
    bool containsContent = false; // false: every column but content
    // Rows turned into records on a pool thread: a long book's texts would stall the window.
    bool decodeOnWorker = false;
};

// The texts an editor pane writes; a save changes only these columns, dirty and updatedAt.
struct ChapterTextSave {
    QString id;
    QString title;
    QString content;
    qint64 lastInputPosition = -1;
    qint64 wordCount = 0;
    qint64 updatedAt = 0;
    // Also hash the written text for the mention scan that follows the save.
    bool hashContent = false;
};

// The stored title and content a save was based on: with it, the save writes only while the
// row still holds them.
struct ChapterTextBase {
    QString title;
    QString content;
};

// missing: no live row (none, trashed or expunged); same: title, content and caret equal the
// stored ones; different: they differ and nothing was written; written: the row was updated;
// movedOn: the row no longer holds the texts the save was based on, and nothing was written.
enum class ChapterTextSaveResult { missing, same, different, written, movedOn };

struct ChapterTextSaveOutcome {
    ChapterTextSaveResult result = ChapterTextSaveResult::missing;
    // Written with hashContent: the SHA-256 of the very bytes written, in the mention scan's
    // form (lower-case hex of the UTF-8 text).
    QString contentHash;
};

// What a save that wrote a body chapter hands to its mention scan, so that the scan neither
// reads the text back nor encodes it again. The text is shared with the save's copy.
struct ChapterSavedText {
    QString content;
    QString contentHash;
};

// What the mention scan needs of a chapter; content stays empty when read without it.
struct ChapterScanSource {
    qint64 type = 0;
    qint64 deletedAt = 0;
    qint64 expunged = 0;
    QString content;
};

class TBChapter : public TBBase {
public:
    using TBBase::TBBase;

    static constexpr int pageSize = 10000;
    static const SyncTable& chapterTable();
    // Every column but content, for lists read without the text.
    static const std::string& columnsWithoutContent();

    // The table the mapper's own reads and writes use.
    virtual const SyncTable& table() const { return chapterTable(); }

    // Read in pages of 10000 rows; all pages joined in sort order.
    QCoro::Task<QList<ChapterEntity>> findChapterList(ChapterListFilter filter = {}) const;
    QCoro::Task<std::optional<ChapterEntity>> findChapter(QString id) const;
    QCoro::Task<qint64> createChapter(ChapterEntity& chapter, bool isSyncData = false, bool isMergeData = false) const;
    // False when the stored row already equals the record, and false when no row was changed
    // (the chapter is gone): a save into a deleted chapter must not pass for a success.
    // Content is written only with containsContent; bookId and createdAt never change.
    QCoro::Task<bool> updateChapter(ChapterEntity& chapter, bool isSyncData = false,
                                    bool containsContent = false) const;
    QCoro::Task<bool> checkIgnoreUpdate(ChapterEntity chapter) const;
    // The row without its content.
    QCoro::Task<std::optional<ChapterEntity>> findChapterState(QString id) const;
    // Compares title, content and lastInputPosition with the stored row on the database
    // thread (the text is encoded there, once) and, when they differ and write is set, writes
    // them with wordCount, dirty = 1 and updatedAt: never the row's other columns.
    QCoro::Task<ChapterTextSaveOutcome> saveChapterText(ChapterTextSave save, bool write,
                                                        std::optional<ChapterTextBase> basedOn = std::nullopt) const;
    // The same two on the connection, for work that runs them in one turn of the database's
    // thread (inside its transaction): findChapterState's row of book_chapter, and the save.
    static std::optional<ChapterEntity> chapterStateOn(tvlo::db::SqliteConnection& connection, const QString& id);
    static ChapterTextSaveOutcome saveChapterTextOn(tvlo::db::SqliteConnection& connection, const std::string& table,
                                                    const ChapterTextSave& save, bool write,
                                                    const std::optional<ChapterTextBase>& basedOn);
    // The text is decoded on the database thread: a long chapter read by a scan would otherwise
    // pass through a JSON row and be decoded on the caller's thread. Without content only the
    // state columns are read (a save's rescan already holds the text).
    QCoro::Task<std::optional<ChapterScanSource>> findChapterScanSource(QString id, bool withContent = true) const;
    // The same on the connection, for a table of the caller's.
    static std::optional<ChapterScanSource> chapterScanSourceOn(tvlo::db::SqliteConnection& connection,
                                                                const std::string& table, const QString& id,
                                                                bool withContent);
    QCoro::Task<int> softDeleteChapter(QString id) const;
    QCoro::Task<int> restoreChapter(QString id) const;
    QCoro::Task<int> hardDeleteChapter(QString id, bool neverSynced) const;
    QCoro::Task<int> deleteChapterFromDB(QString id) const;
    QCoro::Task<void> deleteBatchChapterFromDB(QList<QString> ids) const;
    // Every row counts, trashed and expunged included; 0 when none.
    QCoro::Task<qint64> getChapterMaxSort(QString bookId, QString volumeId, bool isOutline) const;
    QCoro::Task<qint64> getTotalRow(std::optional<QString> volumeId = std::nullopt,
                                    std::optional<bool> isConflict = std::nullopt,
                                    std::optional<bool> isDirty = std::nullopt) const;

    // A pulled chapter on book_chapter (the mapper's own table is not used). Expunged deletes
    // the local row. A dirty or conflicting local chapter with a lower usn whose title or text
    // differs keeps its text: the pulled copy goes to book_chapter_conflict and the chapter
    // gets conflict 1 and the pulled usn; when the pulled copy equals it, it is written clean and
    // its cloud copy dropped, unless it was deleted here for good and not yet pushed: that
    // deletion stays, with the pulled usn (a differing text makes it a conflict instead). Any
    // other chapter of lower usn is overwritten as sync data. A chapter text marks its book's mention scan
    // stale unless the caller does that itself (once per book of a page).
    QCoro::Task<void> applySyncChapter(ChapterEntity pulled, bool markScanStale = true) const;
    // A pushed chapter of book_chapter came back with usn, as the volumes' rule; a chapter read
    // without its text (the permanent deletions) is compared without it.
    QCoro::Task<void> acknowledgeSync(ChapterEntity pushed, qint64 usn, bool readWithoutContent) const;

    // Local changes of single columns of book_chapter (plus dirty and updatedAt); changed rows.
    QCoro::Task<int> updateChapterTitle(QString id, QString title) const;
    // Sort and volume moves write only a live row whose values differ (0 otherwise).
    QCoro::Task<int> updateChapterSort(QString id, qint64 sort) const;
    QCoro::Task<int> updateChapterType(QString id, qint64 type) const;
    // Moves a chapter into a volume ('' = loose) at a sort position.
    QCoro::Task<int> updateChapterVolume(QString id, QString volumeId, qint64 sort) const;

private:
    QCoro::Task<int> changeColumns(std::vector<std::string> columns, std::vector<Json> values, QString id) const;
    QCoro::Task<int> changeDifferingColumns(std::vector<std::string> columns, std::vector<Json> values,
                                            QString id) const;
};
