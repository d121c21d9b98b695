// The memo page beside the cloud sync and the account: pointer input and typing pause while a
// sync runs, a sync that touched memo data reloads the list and the open note, id repairs are
// taken over, and an account change starts afresh.
#include "data/local/mapper/writer/tb_memo_note.h"
#include "pages/memo/memo_page.h"
#include "utils/error_zone.h"

namespace {
// An event without a category does not count as memo data.
bool memoSyncCategory(const std::optional<SyncDataCategory>& c) {
    return c && (*c == SyncDataCategory::memoGroup || *c == SyncDataCategory::memoNote ||
                 *c == SyncDataCategory::memoAsset);
}

// An id without a replacement comes back unchanged, so callers can pass each id through without
// asking first.
QString memoReplaced(const IdReplacements& map, const QString& id) { return map.value(id, id); }
} // namespace

void MemoPage::_handleSyncStateUpdate(const SyncStateUpdateEvent& event) {
    // Any status other than finished and error counts as running.
    const bool running = event.status != SyncStatus::finished && event.status != SyncStatus::error;
    // Editability is applied only when the running state flips, not with each progress event.
    if (running != _isSyncing) {
        _isSyncing = running;
        _applyEditability();
    }
    // One sync can report memo categories many times. They are gathered in the flag, and the page
    // reloads once when the sync finishes. An error drops the flag without a reload.
    if (event.status == SyncStatus::syncing && memoSyncCategory(event.syncDataCategory)) {
        _memoSyncTouched = true;
        return;
    }
    if (event.status == SyncStatus::finished && _memoSyncTouched) {
        _memoSyncTouched = false;
        ErrorZone::spawn(_refreshAfterMemoSync());
    } else if (event.status == SyncStatus::error) {
        _memoSyncTouched = false;
    }
}

QCoro::Task<void> MemoPage::_refreshAfterMemoSync() {
    QPointer<MemoPage> self(this);
    // Takes a new transition number, which makes transitions already under way stale. The
    // comparisons after the awaits stop this one in the same way when a newer one starts.
    const int t = ++_transitionGeneration;
    const std::optional<QString> openId = _currentNote ? std::optional<QString>(_currentNote->id.value()) : std::nullopt;
    TBMemoNote mapper;
    if (openId) {
        QCoro::Task<std::optional<MemoNoteEntity>> reading = mapper.findMemoNote(*openId);
        const std::optional<MemoNoteEntity> row = co_await reading;
        if (!self || _transitionGeneration != t) co_return;
        // Only the group is taken over from the row. Title and body stay as typed, so the flush
        // below still notices edits that were not saved.
        if (row && _currentNote && _currentNote->id.value() == *openId) _currentNote->groupId = row->groupId;
    }
    // Must come before the reload, which would otherwise load the stored text over unsaved edits.
    // If the flush fails, the editor is left as it is.
    QCoro::Task<bool> flushing = _flushMemoBeforeTransition();
    const bool flushed = co_await flushing;
    if (!self || !flushed || _transitionGeneration != t) co_return;
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
    if (!self || _transitionGeneration != t || !openId || !_currentNote) co_return;
    // Read a second time, because the flush may have written the row since the first read.
    QCoro::Task<std::optional<MemoNoteEntity>> rereading = mapper.findMemoNote(*openId);
    const std::optional<MemoNoteEntity> row = co_await rereading;
    if (!self || _transitionGeneration != t) co_return;
    // A note stays open only if it belongs to the mode shown: deletedAt 0 fits the normal mode,
    // any other value fits the trash. A missing or expunged row closes the editor.
    if (row && row->expunged == 0 && (row->deletedAt != 0) == _isTrashMode) {
        QCoro::Task<void> loading = _loadNoteIntoEditor(*row, t);
        co_await loading;
    } else {
        _clearCurrentNoteEditor();
        _refreshEditorPanel();
        _refreshNoteList();
    }
}

QCoro::Task<void> MemoPage::_handleIdentityRepair(SyncIdentityRepairResult result) {
    const IdReplacements g = result.replacementsFor(QStringLiteral("memoGroup"));
    const IdReplacements n = result.replacementsFor(QStringLiteral("memoNote"));
    const IdReplacements a = result.replacementsFor(QStringLiteral("memoAsset"));
    if (g.isEmpty() && n.isEmpty() && a.isEmpty()) co_return;
    // No value stands for all notes and an empty string for the ungrouped ones. Neither is a group
    // id, so neither is replaced.
    if (_selectedGroupId && !_selectedGroupId->isEmpty()) _selectedGroupId = memoReplaced(g, *_selectedGroupId);
    for (MemoGroupEntity& group : _groupList) group.id = memoReplaced(g, group.id.value());
    for (MemoNoteEntity& note : _noteList) {
        note.id = memoReplaced(n, note.id.value());
        note.groupId = memoReplaced(g, note.groupId);
    }
    // Collected in a new set, as the old one is being iterated. Two ids with the same replacement
    // become one entry.
    QSet<QString> selected;
    for (const QString& id : std::as_const(_selectedNoteIds)) selected.insert(memoReplaced(n, id));
    _selectedNoteIds = selected;
    if (!_currentNote) {
        _refreshNoteList();
        co_return;
    }
    // A body refers to its images by asset id, so a replaced asset also calls for loading the open
    // note again.
    bool assetReplaced = false;
    for (const MemoAssetEntity& asset : std::as_const(_currentAssets)) assetReplaced = assetReplaced || a.contains(asset.id.value());
    // If the repair does not concern the open note, only the list is refreshed and the editor
    // keeps its content and caret.
    if (!n.contains(_currentNote->id.value()) && !g.contains(_currentNote->groupId) && !assetReplaced) {
        _refreshNoteList();
        co_return;
    }
    // Changed before the read, which looks the row up by the new id. A save that runs during the
    // await then uses the new id as well.
    _currentNote->id = memoReplaced(n, _currentNote->id.value());
    _currentNote->groupId = memoReplaced(g, _currentNote->groupId);
    QPointer<MemoPage> self(this);
    const int t = ++_transitionGeneration;
    TBMemoNote mapper;
    QCoro::Task<std::optional<MemoNoteEntity>> reading = mapper.findMemoNote(_currentNote->id.value());
    const std::optional<MemoNoteEntity> row = co_await reading;
    if (!self || _transitionGeneration != t || !row) co_return;
    QCoro::Task<void> loading = _loadNoteIntoEditor(*row, t);
    co_await loading;
}

void MemoPage::_handleAccountChanged() {
    // Memo changes reported before the account change must not cause a refresh when a later sync
    // finishes.
    _memoSyncTouched = false;
    _clearCurrentNoteEditor();
    _refreshEditorPanel();
    ErrorZone::spawn(_loadData());
}

void MemoPage::refreshContentVisibility() {
    // Raised before the new load starts, so that work still comparing an older number gives up
    // instead of showing its result over this one.
    ++_transitionGeneration;
    ++_noteLoadGeneration;
    ErrorZone::spawn(_loadData());
}
