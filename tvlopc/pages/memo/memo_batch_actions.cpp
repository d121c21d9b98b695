/*
 * Holds the multi-selection of the memo list and runs pinning, deleting and moving on it. An
 * action takes explicit ids or falls back to the selection, does nothing in trash mode or without
 * ids, and has the open note flushed before it writes. Afterwards the selection is dropped and the
 * page reloaded. The object may be destroyed during a wait, so the coroutines check a QPointer
 * before touching members again.
 */
#include "pages/memo/memo_batch_actions.h"

#include "data/local/mapper/writer/tb_memo_note.h"
#include "pages/memo/dialogs/memo_move_group_dialog.h"
#include "pages/memo/memo_open_note_controller.h"
#include "pages/memo/memo_page.h"
#include "platform/clock/clock.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "widget/custom_alert_dialog.h"

#include <QPointer>
#include <QStringList>

namespace {
// The ids of a set in list order, then those the list no longer holds.
QList<QString> memoBatchOrderedIds(const QSet<QString>& ids, const QList<MemoNoteEntity>& list) {
    // Removing from the remaining ids also keeps a note listed twice from being added twice. The
    // leftovers are sorted because a QSet has no stable order: ids a, b, c, z with the list b, a
    // give b, a, c, z.
    QList<QString> out;
    QSet<QString> left = ids;
    for (const MemoNoteEntity& n : list) {
        if (left.remove(n.id.value())) out.append(n.id.value());
    }
    QStringList rest(left.begin(), left.end());
    rest.sort();
    out.append(rest);
    return out;
}

} // namespace

void MemoBatchActions::enter(std::optional<MemoNoteEntity> note) {
    if (_page.isTrashMode()) return;
    _active = true;
    if (note) _selectedIds.insert(note->id.value());
    _page.refreshNoteList();
}

void MemoBatchActions::exit() {
    reset();
    _page.refreshNoteList();
}

// Changes the state without redrawing; exit adds the refresh.
void MemoBatchActions::reset() {
    _active = false;
    _selectedIds.clear();
}

void MemoBatchActions::toggle(const MemoNoteEntity& note) {
    const QString id = note.id.value();
    // remove returns false when the id was not selected, and then it is added. Deselecting the
    // last note leaves batch mode on.
    if (!_selectedIds.remove(id)) _selectedIds.insert(id);
    _page.refreshNoteList();
}

void MemoBatchActions::selectIfEmpty(const MemoNoteEntity& note) {
    if (!_active || !_selectedIds.isEmpty()) return;
    _selectedIds.insert(note.id.value());
    _page.refreshNoteList();
}

// Drops selected ids that the given list no longer contains. Batch mode ends when nothing remains,
// also if nothing was selected before; the list is not redrawn here.
void MemoBatchActions::keepListed(const QList<MemoNoteEntity>& notes) {
    QSet<QString> listed;
    for (const MemoNoteEntity& n : notes) listed.insert(n.id.value());
    _selectedIds.intersect(listed);
    if (_selectedIds.isEmpty()) _active = false;
}

void MemoBatchActions::replaceIds(const IdReplacements& notes) {
    QSet<QString> selected;
    // An id without a replacement maps to itself, and two ids replaced by the same one merge into
    // a single entry.
    for (const QString& id : std::as_const(_selectedIds)) selected.insert(notes.value(id, id));
    _selectedIds = selected;
}

QList<MemoNoteEntity> MemoBatchActions::selectedNotes() const {
    QList<MemoNoteEntity> out;
    for (const MemoNoteEntity& n : _page.noteList()) {
        if (_selectedIds.contains(n.id.value())) out.append(n);
    }
    return out;
}

QString MemoBatchActions::pinActionTitle() const {
    const QList<MemoNoteEntity> selected = selectedNotes();
    // An empty selection offers pinning. A mixed one does too: pinnedAt values of 5 and 0 make
    // this false, and unpinning is offered only when all are pinned.
    bool allPinned = !selected.isEmpty();
    for (const MemoNoteEntity& n : selected) allPinned = allPinned && n.pinnedAt > 0;
    return allPinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶条目");
}

QCoro::Task<void> MemoBatchActions::endAndReload() {
    // exit also redraws the list, which is needed only when batch mode was on; an action on
    // explicit ids may run outside it.
    if (_active) exit();
    else _selectedIds.clear();
    QCoro::Task<void> reloading = _page._loadData();
    co_await reloading;
}

QCoro::Task<void> MemoBatchActions::togglePinned(std::optional<QSet<QString>> noteIds) {
    // Copied before the first wait, so later changes of the selection do not alter which notes are
    // written.
    const QSet<QString> ids = noteIds.value_or(_selectedIds);
    if (_page.isTrashMode() || ids.isEmpty()) co_return;
    QPointer<MemoBatchActions> self(this);
    QCoro::Task<bool> flushing = _page.openNote().flushBeforeTransition();
    const bool flushed = co_await flushing;
    if (!self || !flushed) co_return;
    bool anyListed = false;
    bool allPinned = true;
    for (const MemoNoteEntity& n : _page.noteList()) {
        if (!ids.contains(n.id.value())) continue;
        anyListed = true;
        allPinned = allPinned && n.pinnedAt > 0;
    }
    // The pin states are read after the flush. If none of the ids is listed, allPinned is still
    // true from its start value, so anyListed makes that case pin instead of unpin.
    const bool pin = !(anyListed && allPinned);
    TBMemoNote notes;
    const QList<QString> ordered = memoBatchOrderedIds(ids, _page.noteList());
    QCoro::Task<void> writing = notes.setBatchMemoNotePinned(ordered, pin);
    co_await writing;
    if (!self) co_return;
    // The open note is held apart from the rows just written, so its controller is given the new
    // pin state as well.
    if (const std::optional<MemoNoteEntity>& open = _page.currentNote(); open && ids.contains(open->id.value())) {
        _page.openNote().setPinnedAt(open->id.value(), pin ? Clock::instance().nowMs() : 0);
    }
    ErrorZone::spawn(HUDUtil::showToast(pin ? QStringLiteral("置顶成功") : QStringLiteral("已取消置顶")));
    QCoro::Task<void> ending = endAndReload();
    co_await ending;
}

void MemoBatchActions::showDeleteDialog(std::optional<QSet<QString>> noteIds) {
    const QSet<QString> ids = noteIds.value_or(_selectedIds);
    if (_page.isTrashMode() || ids.isEmpty()) return;
    QPointer<MemoBatchActions> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除备忘录");
    alert.content = QStringLiteral("删除后可在回收站恢复，是否确认删除？");
    // The ids are captured by value, so the confirmation deletes the notes chosen when the dialog
    // opened, whatever is selected by then.
    alert.onConfirm = [self, ids] {
        if (self) ErrorZone::spawn(self->deleteNotes(ids));
    };
    alert.show();
}

// Common path of deleting and moving: args must return the values in the order of the placeholders
// in sql. False means that nothing was written or that this object is gone, so callers stop there.
QCoro::Task<bool> MemoBatchActions::writeEach(QSet<QString> noteIds, std::string sql, RowArgs args) {
    if (_page.isTrashMode() || noteIds.isEmpty()) co_return false;
    QPointer<MemoBatchActions> self(this);
    QCoro::Task<bool> flushing = _page.openNote().flushBeforeTransition();
    const bool flushed = co_await flushing;
    if (!self || !flushed) co_return false;
    TBMemoNote notes;
    // The ids are ordered once, before the first write. The loop then uses only the coroutine's
    // own data and finishes even if this object is destroyed meanwhile.
    for (const QString& id : memoBatchOrderedIds(noteIds, _page.noteList())) {
        QCoro::Task<int> writing = notes.rawUpdate(sql, args(id, Clock::instance().nowMs()));
        co_await writing;
    }
    co_return bool(self);
}

QCoro::Task<void> MemoBatchActions::deleteNotes(QSet<QString> noteIds) {
    QPointer<MemoBatchActions> self(this);
    // A soft delete: the row stays and gets a deletedAt, which readLiveMemoNote treats as gone.
    // updatedAt and deletedAt share one timestamp.
    QCoro::Task<bool> writing = writeEach(noteIds, "UPDATE memo_note SET dirty=?, updatedAt=?, deletedAt=? WHERE id=?",
                                          [](const QString& id, qint64 now) { return tvlo::db::sqlArgs(1, now, now, JsonUtil::s(id)); });
    if (!co_await writing || !self) co_return;
    QCoro::Task<void> ending = endAndReload();
    co_await ending;
}

void MemoBatchActions::showMoveGroupMenu(std::optional<QSet<QString>> noteIds) {
    const QSet<QString> ids = noteIds.value_or(_selectedIds);
    if (_page.isTrashMode() || ids.isEmpty()) return;
    QPointer<MemoBatchActions> self(this);
    // The first callback only reloads the page; the second starts the move with the ids captured
    // here.
    MemoMoveGroupDialog dialog(
        [self] {
            if (self) ErrorZone::spawn(self->_page._loadData());
        },
        [self, ids](const QString& groupId) {
            if (self) ErrorZone::spawn(self->moveNotesToGroup(ids, groupId));
        });
    dialog.show();
}

QCoro::Task<void> MemoBatchActions::moveNotesToGroup(QSet<QString> noteIds, QString groupId) {
    QPointer<MemoBatchActions> self(this);
    QCoro::Task<bool> writing =
        writeEach(noteIds, "UPDATE memo_note SET groupId=?, dirty=?, updatedAt=? WHERE id=?", [groupId](const QString& id, qint64 now) {
            return tvlo::db::sqlArgs(JsonUtil::s(groupId), 1, now, JsonUtil::s(id));
        });
    if (!co_await writing || !self) co_return;
    // Without this the open note would keep its old group, since the update went straight to the
    // table.
    if (const std::optional<MemoNoteEntity>& open = _page.currentNote(); open && noteIds.contains(open->id.value())) {
        _page.openNote().setGroupId(open->id.value(), groupId);
    }
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("移动成功")));
    QCoro::Task<void> ending = endAndReload();
    co_await ending;
}
