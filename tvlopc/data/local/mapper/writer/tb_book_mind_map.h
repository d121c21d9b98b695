#pragma once
// book_mind_map: a book's mind maps (title, sort and the stored document). Besides plain
// reads and writes it repairs documents when a chapter goes away for good (node bindings) and
// when a marker definition is deleted (node markers). Documents are parsed and re-encoded on a
// worker thread: a book's maps can be large.
#include "data/local/tb_base.h"
#include "entity/mind_map/book_mind_map_entity.h"

#include <QSet>
#include <optional>

struct BookMindMapListFilter {
    std::optional<QString> bookId{};
    std::optional<bool> isDirty{};
    std::optional<bool> isExpunged{};
    std::optional<bool> isDeleted{};
};

class TBBookMindMap : public TBBase {
public:
    using TBBase::TBBase;

    using ListFilter = BookMindMapListFilter;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    QCoro::Task<std::optional<BookMindMapEntity>> findMindMap(QString id);
    // The title alone, without the document; none when no row has the id.
    QCoro::Task<std::optional<QString>> findMindMapTitle(QString id);
    // By sort, then createdAt.
    QCoro::Task<QList<BookMindMapEntity>> findMindMapList(ListFilter filter = {});
    QCoro::Task<qint64> createMindMap(BookMindMapEntity& mindMap, bool isSyncData = false,
                                      bool isMergeData = false);
    // Always writes, createdAt included.
    QCoro::Task<int> updateMindMap(BookMindMapEntity& mindMap, bool isSyncData = false);
    QCoro::Task<int> updateMindMapTitle(QString id, QString title);
    // The editor's save: only the document, with dirty and updatedAt, of a live map, so that a
    // rename or a move meanwhile is kept. Fails with "脑图不存在或已删除" when no live row has
    // the id.
    QCoro::Task<void> updateMindMapDocument(QString id, QString documentJson);
    static constexpr const char* missingMindMapText = "脑图不存在或已删除";
    // The same, only while the live row still holds basedOn: 1 when written, 0 when the row
    // has moved on or is gone.
    QCoro::Task<int> updateMindMapDocumentOver(QString id, QString documentJson, QString basedOn);
    // The highest sort of the book's maps that are not expunged, plus 1; 0 when there is none.
    QCoro::Task<qint64> nextSort(QString bookId);
    QCoro::Task<int> softDeleteMindMap(QString id);
    QCoro::Task<int> restoreMindMap(QString id);
    QCoro::Task<int> hardDeleteMindMap(QString id, bool neverSynced);
    QCoro::Task<int> deleteMindMapFromDB(QString id);
    QCoro::Task<int> deleteByBookId(QString bookId);
    // The permanent delete of every row of a book deleted for good: the rows never synced
    // go, the others become tombstones for the next push (those already one stay as they are).
    QCoro::Task<int> hardDeleteByBookId(QString bookId);

    // Removes every node binding to the target from every map that is not expunged (all
    // books, trashed maps too); only changed maps are written, one statement each. Server data
    // (isSyncData) keeps each map's dirty flag and updatedAt. Unreadable documents are left
    // alone. Atomic only on a bound transaction.
    QCoro::Task<void> clearTargetBindings(QString targetId, bool isSyncData = false);
    // The same for several targets (a volume or a batch of chapters purged at once): each
    // document is parsed and written at most once.
    QCoro::Task<void> clearTargetBindings(QSet<QString> targetIds, bool isSyncData = false);
    // The number of nodes of the book's maps (not expunged) carrying a marker of the ids.
    QCoro::Task<qint64> countMarkerReferences(QString bookId, QSet<QString> markerIds);
    // Removes the markers of the ids from the book's maps; the number of maps changed.
    QCoro::Task<int> clearMarkersByBookId(QString bookId, QSet<QString> markerIds);
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt);

    static const std::vector<std::string>& columns();
};
