#pragma once
// memo_note: the notes of the memo notebook. Note queries can leave out the notes the writer
// hid (a content_visibility row per note) and report each note's hidden state.
#include "data/local/mapper/writer/content_visibility_scope.h"
#include "data/local/tb_base.h"
#include "entity/memo/memo_note_entity.h"

#include <QHash>
#include <optional>

enum class MemoNoteSortField { updatedAt = 0, createdAt = 1, title = 2 };

struct MemoNoteListFilter {
    std::optional<ContentVisibilityScope> visibility{};
    std::optional<QString> groupId{}; // '' = ungrouped
    std::optional<bool> isDirty{};
    std::optional<bool> isExpunged{};
    std::optional<bool> isDeleted{};
    MemoNoteSortField sortField = MemoNoteSortField::updatedAt;
    bool descending = true;
    // A list that only shows rows: contentDelta comes back empty and plainText cut to its first
    // characters (a one-line preview), so that thousands of long notes load at once.
    bool previewOnly = false;
};

class TBMemoNote : public TBBase {
public:
    using TBBase::TBBase;

    static constexpr int searchPageSize = 60;

    using ListFilter = MemoNoteListFilter;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();
    // An index outside 0..2 means updatedAt.
    static MemoNoteSortField sortFieldFromIndex(int index);

    // The statements of findMemoNoteList and getTotalRowByGroup (exposed for the query-plan check).
    struct Statement {
        std::string sql;
        tvlo::db::SqlArgs args;
    };
    static Statement listStatement(const ListFilter& filter);
    static Statement countByGroupStatement(ListFilter filter);

    // No secondary order: equal sort values come in the database's order.
    QCoro::Task<QList<MemoNoteEntity>> findMemoNoteList(ListFilter filter = {});
    // Trashed and expunged notes too; a note hidden under the scope gives nothing.
    QCoro::Task<std::optional<MemoNoteEntity>>
    findMemoNote(QString id, std::optional<ContentVisibilityScope> visibility = std::nullopt);
    // One page (at most 60 rows) of live notes whose title or plain text contains the text
    // (case-sensitive), newest first and by id among equal times, each with its group name
    // ("未分组" without a live group). The next page starts after the cursor (the last row's
    // updatedAt and id); both cursor values or neither.
    QCoro::Task<SqlRows> findSearchCandidates(std::optional<QString> cursorId,
                                              std::optional<qint64> cursorUpdatedAt, QString searchText,
                                              ContentVisibilityScope visibility);
    QCoro::Task<qint64> createMemoNote(MemoNoteEntity& note, bool isMergeData = false,
                                       bool isSyncData = false);
    // Always writes.
    QCoro::Task<int> updateMemoNote(MemoNoteEntity& note, bool isSyncData = false);
    // The editor's save: title, contentDelta and plainText with dirty 1 and a new updatedAt,
    // by id on a row that is not expunged; group, pin, usn and trash state stay as stored (a
    // sync may have changed them since the note was opened). The rows written (0 or 1).
    QCoro::Task<int> updateMemoNoteContent(MemoNoteEntity& note);
    QCoro::Task<int> restoreMemoNote(QString id);
    // One clock reading for the whole batch; one statement per note, in list order.
    QCoro::Task<void> setBatchMemoNotePinned(QList<QString> ids, bool pinned);
    // Every note of the group that is not expunged (trashed too) becomes ungrouped and dirty.
    QCoro::Task<int> clearGroupBinding(QString groupId);
    QCoro::Task<int> deleteMemoNoteFromDB(QString id);
    QCoro::Task<void> deleteBatchMemoNoteFromDB(QList<QString> ids);
    QCoro::Task<int> hardDeleteMemoNote(QString id, bool neverSynced);
    // The count of findMemoNoteList's rows under the same filter (its order fields unused).
    QCoro::Task<qint64> getTotalRow(ListFilter filter = {});
    // getTotalRow of every group id at once (its groupId condition unused), in one pass over
    // the rows; '' holds the ungrouped notes. Groups without a note are absent.
    QCoro::Task<QHash<QString, qint64>> getTotalRowByGroup(ListFilter filter = {});
};
