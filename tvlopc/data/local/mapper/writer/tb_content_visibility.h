#pragma once
// content_visibility: whether a book, bookshelf group or memo note is hidden, one row per
// target, synchronised on its own (own cursor in feature_sync_state, own pending and blocked
// states, own receipts) so that hiding never touches the target's row.
// dirty: 0 in step, 1 waiting to be pushed, 2 blocked (syncError holds why).
#include "data/local/tb_base.h"
#include "entity/visibility/content_visibility_entity.h"

namespace TBContentVisibilityText {
inline constexpr const char* invalidTarget = "无效的内容标识";
inline constexpr const char* feature = "contentVisibility";
} // namespace TBContentVisibilityText

class TBContentVisibility : public TBBase {
public:
    using TBBase::TBBase;

    QCoro::Task<std::optional<ContentVisibilityEntity>> find(QString targetType, QString targetId) const;
    // dirty = 1, or dirty > 0 with includeBlocked; ordered by kind, then id.
    QCoro::Task<QList<ContentVisibilityEntity>> pending(bool includeBlocked = false) const;
    QCoro::Task<bool> hasDirty() const;
    // The local change: hidden as given, dirty 1, localRevision + 1, syncError cleared.
    // Throws std::invalid_argument for an unknown kind or an empty id.
    QCoro::Task<void> setHidden(QString targetType, QString targetId, bool hidden) const;
    // The pull cursor; 0 before the first pull.
    QCoro::Task<qint64> cursor() const;
    // Never moves the cursor back nor undoes initialized.
    QCoro::Task<void> saveCursor(qint64 cursor, bool initialized) const;
    QCoro::Task<void> applyCloud(ContentVisibilityEntity pulled) const;
    QCoro::Task<void> acknowledge(ContentVisibilityEntity pushed, ContentVisibilityEntity server,
                                  QString status) const;
    // Drops pending or blocked states whose target is missing or expunged; trashed targets
    // keep theirs.
    QCoro::Task<void> discardDeletedLocalTargets() const;
    QCoro::Task<void> replaceIdentity(QString targetType, QString oldId, QString newId) const;
    // Carries book_sync.lastSyncUsn over the visibility numbers that follow it without a gap.
    QCoro::Task<void> advanceContentSyncUsn() const;

private:
    QCoro::Task<void> storeCloud(ContentVisibilityEntity state) const;
    static QCoro::Task<void> advanceOn(tvlo::db::SqlExecutor* executor);
    static QCoro::Task<void> advanceOnDatabase(WriterDatabase db);
};
