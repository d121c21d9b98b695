/*
 * Subscribes to login, logout and sync-state events and registers an identity repair listener,
 * then turns them into calls on the page. During a sync, events for memo categories only set a
 * flag, and the finishing event turns that flag into one reload. The reload and the id repair both
 * take a transition number from the open-note controller and stop after an await if that number
 * has moved on. An account change waits for nothing: it clears the open note at once and then
 * loads.
 */
#include "pages/memo/memo_sync_reactions.h"

#include "data/local/mapper/writer/tb_memo_note.h"
#include "pages/memo/memo_batch_actions.h"
#include "pages/memo/memo_note_list.h"
#include "pages/memo/memo_open_note_controller.h"
#include "pages/memo/memo_page.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"

#include <QPointer>

namespace {
bool memoSyncCategory(const std::optional<SyncDataCategory>& c) {
    return c && (*c == SyncDataCategory::memoGroup || *c == SyncDataCategory::memoNote ||
                 *c == SyncDataCategory::memoAsset);
}
} // namespace

MemoSyncReactions::MemoSyncReactions(MemoPage& page) : _page(page) {
    // The callbacks hold a QPointer, so one that runs after this object is gone finds null and
    // does nothing.
    QPointer<MemoSyncReactions> self(this);
    _loginSubscription = eventBus().on<LoginSuccessEvent>([self](const LoginSuccessEvent&) {
        if (self) self->handleAccountChanged();
    });
    _logoutSubscription = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self) self->handleAccountChanged();
    });
    _syncStateSubscription = eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self) self->handleSyncStateUpdate(e);
    });
    // Picks up a sync that was already running at construction; otherwise _syncing would stay
    // false until the next event.
    _syncing = SyncUtil::flags().isSyncing;
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult r) -> QCoro::Task<void> {
        if (!self) co_return;
        QCoro::Task<void> repairing = self->handleIdentityRepair(r);
        co_await repairing;
    });
}

MemoSyncReactions::~MemoSyncReactions() {
    SyncUtil::unregisterIdentityRepairListener(this);
    _loginSubscription.cancel();
    _logoutSubscription.cancel();
    _syncStateSubscription.cancel();
}

void MemoSyncReactions::handleSyncStateUpdate(const SyncStateUpdateEvent& event) {
    // Every status but these two counts as running, so the page is told only when the yes/no value
    // flips and not on each progress event.
    const bool running = event.status != SyncStatus::finished && event.status != SyncStatus::error;
    if (running != _syncing) {
        _syncing = running;
        _page.applyEditability();
    }
    if (event.status == SyncStatus::syncing && memoSyncCategory(event.syncDataCategory)) {
        _memoSyncTouched = true;
        return;
    }
    if (event.status == SyncStatus::finished && _memoSyncTouched) {
        // Cleared before the refresh starts, so a second finished event without new memo data does
        // not reload again.
        _memoSyncTouched = false;
        ErrorZone::spawn(refreshAfterMemoSync());
    } else if (event.status == SyncStatus::error) {
        // A failed sync drops the mark without a reload.
        _memoSyncTouched = false;
    }
}

QCoro::Task<void> MemoSyncReactions::refreshAfterMemoSync() {
    QPointer<MemoSyncReactions> self(this);
    MemoOpenNoteController& note = _page.openNote();
    // Each await below lets other work run. If that work begins a transition, the numbers differ
    // and this refresh leaves the page to it.
    const int t = note.beginTransition();
    const std::optional<QString> openId =
        note.currentNote() ? std::optional<QString>(note.currentNote()->id.value()) : std::nullopt;
    TBMemoNote mapper;
    if (openId) {
        QCoro::Task<std::optional<MemoNoteEntity>> reading = mapper.findMemoNote(*openId);
        const std::optional<MemoNoteEntity> row = co_await reading;
        if (!self || note.transitionGeneration() != t) co_return;
        // A note the sync moved to another group gets its new group id first, so the flush below
        // already runs with it.
        if (row) note.setGroupId(*openId, row->groupId);
    }
    // Typing not yet saved has to go in before the reload; if the flush reports false, nothing is
    // reloaded.
    QCoro::Task<bool> flushing = note.flushBeforeTransition();
    const bool flushed = co_await flushing;
    if (!self || !flushed || note.transitionGeneration() != t) co_return;
    QCoro::Task<void> reloading = _page._loadData();
    co_await reloading;
    if (!self || note.transitionGeneration() != t || !openId || !note.currentNote()) co_return;
    // Read again because the flush may have changed the row since the first read.
    QCoro::Task<std::optional<MemoNoteEntity>> rereading = mapper.findMemoNote(*openId);
    const std::optional<MemoNoteEntity> row = co_await rereading;
    if (!self || note.transitionGeneration() != t) co_return;
    // The row must still belong to the list on show: a non-zero deletedAt fits only trash mode,
    // zero only the normal notes. Otherwise the note is closed below.
    if (row && row->expunged == 0 && (row->deletedAt != 0) == _page.isTrashMode()) {
        // Nothing of the open note's text came with the sync: editor, caret and undo stay.
        if (note.holdsStoredText(*row)) {
            note.adoptStoredColumns(*row);
            co_return;
        }
        // Another computer's text: shown with the caret where it was, unless keys typed since
        // went in first (then the pulled text is a note of its own and the editor stays).
        QPointer<RichTextEditor> body = _page.bodyEditor() ? _page.bodyEditor()->editor() : nullptr;
        const bool placed = body && body->property("memoHasCaret").toBool();
        const int caret = body ? body->selectionStart() : 0;
        QCoro::Task<bool> showing = note.showSyncedText(*row, t);
        const bool shown = co_await showing;
        if (!self || !shown) {
            if (self) _page.refreshNoteList();
            co_return;
        }
        if (body && placed) {
            // The new text may be shorter: with a character count of 4 the end is 3, so a caret
            // that was at 10 lands at 3.
            const int end = std::max(0, body->document()->characterCount() - 1);
            body->setSelection(std::min(caret, end), 0);
        }
    } else {
        note.clear();
        _page.refreshEditorPanel();
        _page.refreshNoteList();
    }
}

QCoro::Task<void> MemoSyncReactions::handleIdentityRepair(SyncIdentityRepairResult result) {
    const IdReplacements g = result.replacementsFor(QStringLiteral("memoGroup"));
    const IdReplacements n = result.replacementsFor(QStringLiteral("memoNote"));
    const IdReplacements a = result.replacementsFor(QStringLiteral("memoAsset"));
    if (g.isEmpty() && n.isEmpty() && a.isEmpty()) co_return;
    // The list and the batch part take the new ids whatever note is open, so they come before the
    // early return below.
    _page.list().replaceIds(g, n);
    _page.batch().replaceIds(n);
    MemoOpenNoteController& note = _page.openNote();
    if (!note.replaceIds(n, g, a)) {
        _page.refreshNoteList();
        co_return;
    }
    QPointer<MemoSyncReactions> self(this);
    const int t = note.beginTransition();
    TBMemoNote mapper;
    QCoro::Task<std::optional<MemoNoteEntity>> reading = mapper.findMemoNote(note.currentNote()->id.value());
    const std::optional<MemoNoteEntity> row = co_await reading;
    // Without a row under the new id the editor is left as it is.
    if (!self || note.transitionGeneration() != t || !row) co_return;
    QCoro::Task<void> loading = note.load(*row, t);
    co_await loading;
}

void MemoSyncReactions::handleAccountChanged() {
    // A mark left by the former account's sync must not cause a reload later.
    _memoSyncTouched = false;
    _page.openNote().clear();
    _page.refreshEditorPanel();
    ErrorZone::spawn(_page._loadData());
}
