// The memo page's actions on one note or on the batch selection: pin or unpin, move to a group
// and move to the trash, each after the open note was saved, and the secondary-click menu.
#include "data/local/mapper/writer/tb_memo_note.h"
#include "pages/memo/dialogs/memo_move_group_dialog.h"
#include "pages/memo/memo_page.h"
#include "platform/clock/clock.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/content_visibility_menus.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"

#include <QStringList>

namespace {
// The ids of a set in list order, then those the list no longer holds.
QList<QString> memoBatchOrderedIds(const QSet<QString>& ids, const QList<MemoNoteEntity>& list) {
    // With ids {x, c, a} and a list of a, b, c the result is a, c, x. Removing an id once it is
    // found keeps a repeated row from adding it twice. The remainder is sorted because a QSet has
    // no fixed order.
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

// One statement per note, no transaction: a failing row ends the loop and keeps the ones
// before it. The time is read anew for each row.
QCoro::Task<void> memoBatchWriteEach(QList<QString> ids, std::string sql,
                                     std::function<tvlo::db::SqlArgs(const QString& id, qint64 now)> args) {
    // The parameters are taken by value and live in the coroutine frame, so they stay valid across
    // the waits even if the caller's objects are gone.
    TBMemoNote notes;
    for (const QString& id : ids) {
        QCoro::Task<int> writing = notes.rawUpdate(sql, args(id, Clock::instance().nowMs()));
        co_await writing;
    }
}
} // namespace

// Common end of the pin, delete and move actions. Outside batch mode there is just the selection
// to clear, as the reload redraws the list itself.
QCoro::Task<void> MemoPage::_endBatchActionAndReload() {
    if (_isBatchMode) _exitBatchMode();
    else _selectedNoteIds.clear();
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
}

// Without a note, batch mode starts with the selection as it stands. In the trash the call has no
// effect.
void MemoPage::_enterBatchMode(std::optional<MemoNoteEntity> note) {
    if (_isTrashMode) return;
    _isBatchMode = true;
    if (note) _selectedNoteIds.insert(note->id.value());
    _refreshNoteList();
}

void MemoPage::_exitBatchMode() {
    _isBatchMode = false;
    _selectedNoteIds.clear();
    // The mode and selection are reset even on a page being torn down; the redraw is what must not
    // happen then.
    if (!_isDisposed) _refreshNoteList();
}

void MemoPage::_toggleSelected(const MemoNoteEntity& note) {
    const QString id = note.id.value();
    // remove() tells whether the id was there, so one lookup decides between deselecting and
    // selecting. Deselecting the last note leaves batch mode on.
    if (!_selectedNoteIds.remove(id)) _selectedNoteIds.insert(id);
    _refreshNoteList();
}

// Selected notes in list order. An id the list no longer holds is left out, since there is no
// entity to return for it.
QList<MemoNoteEntity> MemoPage::_selectedNoteList() const {
    QList<MemoNoteEntity> out;
    for (const MemoNoteEntity& n : _noteList) {
        if (_selectedNoteIds.contains(n.id.value())) out.append(n);
    }
    return out;
}

QString MemoPage::_pinActionTitle() const {
    const QList<MemoNoteEntity> selected = _selectedNoteList();
    // The unpin title needs at least one selected note and all of them pinned. An empty or mixed
    // selection gives the pin title.
    bool allPinned = !selected.isEmpty();
    for (const MemoNoteEntity& n : selected) allPinned = allPinned && n.pinnedAt > 0;
    return allPinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶条目");
}

QCoro::Task<void> MemoPage::_togglePinnedOfSelected(std::optional<QSet<QString>> noteIds) {
    // Menu actions on a single note pass their own id set; without one the batch selection
    // applies. The ids are copied before the flush, so a selection changed during the wait does
    // not alter what is written.
    const QSet<QString> ids = noteIds.value_or(_selectedNoteIds);
    if (_isTrashMode || ids.isEmpty()) co_return;
    QPointer<MemoPage> self(this);
    QCoro::Task<bool> flushing = _flushMemoBeforeTransition();
    const bool flushed = co_await flushing;
    if (!self || !flushed) co_return;
    bool anyListed = false;
    bool allPinned = true;
    for (const MemoNoteEntity& n : _noteList) {
        if (!ids.contains(n.id.value())) continue;
        anyListed = true;
        allPinned = allPinned && n.pinnedAt > 0;
    }
    // Decided after the flush, from the list as it is then. With pinnedAt values 5, 0 and 9 not
    // all are pinned, so all three get pinned; with 5, 7 and 9 all three are unpinned. If none of
    // the ids is listed, they are pinned.
    const bool pin = !(anyListed && allPinned);
    TBMemoNote notes;
    const QList<QString> ordered = memoBatchOrderedIds(ids, _noteList);
    QCoro::Task<void> writing = notes.setBatchMemoNotePinned(ordered, pin);
    co_await writing;
    if (!self) co_return;
    // The open note is a separate copy, so its pinned time is brought in line with the row just
    // written. This clock reading is its own and need not equal the stored one.
    if (_currentNote && ids.contains(_currentNote->id.value())) {
        _currentNote->pinnedAt = pin ? Clock::instance().nowMs() : 0;
    }
    ErrorZone::spawn(HUDUtil::showToast(pin ? QStringLiteral("置顶成功") : QStringLiteral("已取消置顶")));
    QCoro::Task<void> ending = _endBatchActionAndReload();
    co_await ending;
}

void MemoPage::_showBatchDeleteDialog(std::optional<QSet<QString>> noteIds) {
    const QSet<QString> ids = noteIds.value_or(_selectedNoteIds);
    if (_isTrashMode || ids.isEmpty()) return;
    QPointer<MemoPage> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除备忘录");
    alert.content = QStringLiteral("删除后可在回收站恢复，是否确认删除？");
    // The ids are fixed when the dialog opens, so the confirmation covers the notes it was asked
    // for, whatever is selected by then.
    alert.onConfirm = [self, ids] {
        if (self) ErrorZone::spawn(self->_deleteNotes(ids));
    };
    alert.show();
}

QCoro::Task<void> MemoPage::_deleteNotes(QSet<QString> noteIds) {
    // Tested again although the dialog has checked it, because the mode may have changed before
    // the confirmation.
    if (_isTrashMode || noteIds.isEmpty()) co_return;
    QPointer<MemoPage> self(this);
    QCoro::Task<bool> flushing = _flushMemoBeforeTransition();
    const bool flushed = co_await flushing;
    if (!self || !flushed) co_return;
    // A soft delete: the row stays and gets a deletion time, which is what lets the trash restore
    // it. The arguments must follow the order of the placeholders: 1 for dirty, the same time for
    // updatedAt and deletedAt, then the id.
    QCoro::Task<void> writing = memoBatchWriteEach(
        memoBatchOrderedIds(noteIds, _noteList), "UPDATE memo_note SET dirty=?, updatedAt=?, deletedAt=? WHERE id=?",
        [](const QString& id, qint64 now) { return tvlo::db::sqlArgs(1, now, now, JsonUtil::s(id)); });
    co_await writing;
    if (!self) co_return;
    QCoro::Task<void> ending = _endBatchActionAndReload();
    co_await ending;
}

void MemoPage::_showMoveGroupMenu(std::optional<QSet<QString>> noteIds) {
    const QSet<QString> ids = noteIds.value_or(_selectedNoteIds);
    if (_isTrashMode || ids.isEmpty()) return;
    QPointer<MemoPage> self(this);
    // The first callback just reloads the list; the second receives the chosen group and moves the
    // ids captured when the dialog opened.
    MemoMoveGroupDialog dialog(
        [self] {
            if (self) ErrorZone::spawn(self->_loadData());
        },
        [self, ids](const QString& groupId) {
            if (self) ErrorZone::spawn(self->_moveNotesToGroup(ids, groupId));
        });
    dialog.show();
}

// Flushes the open note first, so that pending edits are stored before its row is changed here. If
// the flush fails, no note is moved.
QCoro::Task<void> MemoPage::_moveNotesToGroup(QSet<QString> noteIds, QString groupId) {
    if (_isTrashMode || noteIds.isEmpty()) co_return;
    QPointer<MemoPage> self(this);
    QCoro::Task<bool> flushing = _flushMemoBeforeTransition();
    const bool flushed = co_await flushing;
    if (!self || !flushed) co_return;
    // The lambda captures groupId by value, since it runs again for each row after earlier writes
    // have been awaited.
    QCoro::Task<void> writing = memoBatchWriteEach(
        memoBatchOrderedIds(noteIds, _noteList), "UPDATE memo_note SET groupId=?, dirty=?, updatedAt=? WHERE id=?",
        [groupId](const QString& id, qint64 now) { return tvlo::db::sqlArgs(JsonUtil::s(groupId), 1, now, JsonUtil::s(id)); });
    co_await writing;
    if (!self) co_return;
    // Keeps the open copy's group equal to the stored row. An exception from the write skips this,
    // the toast and the end of batch mode, so the selection remains.
    if (_currentNote && noteIds.contains(_currentNote->id.value())) _currentNote->groupId = groupId;
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("移动成功")));
    QCoro::Task<void> ending = _endBatchActionAndReload();
    co_await ending;
}

// Chooses among three menus: trash first, then batch mode, then a single note. Except for the
// visibility entries, the actions test the page pointer when they run, as the menu may outlast the
// page.
QList<CustomPopoverMenuItem> MemoPage::_noteContextMenuItems(const MemoNoteEntity& note) {
    QPointer<MemoPage> self(this);
    const QColor red = ThemeUtil::errorColor();
    auto item = [](const QString& title, std::function<void()> action, std::optional<QColor> color = std::nullopt) {
        return CustomPopoverMenuItem{title, color, QString(), std::move(action), std::nullopt};
    };
    QList<CustomPopoverMenuItem> items;
    if (_isTrashMode) {
        items << item(QStringLiteral("恢复条目"), [self, note] {
            if (self) ErrorZone::spawn(self->_restoreNote(note));
        });
        items << item(
            QStringLiteral("彻底删除"), [self, note] {
                if (self) self->_showHardDeleteDialog(note);
            },
            red);
        return items;
    }
    if (_isBatchMode) {
        // Gives the batch menu a target when nothing is selected yet. With a selection present,
        // the menu acts on that selection and the clicked note is not added.
        if (_selectedNoteIds.isEmpty()) {
            _selectedNoteIds.insert(note.id.value());
            _refreshNoteList();
        }
        const QStringList selected(_selectedNoteIds.begin(), _selectedNoteIds.end());
        items << item(QStringLiteral("移动分组"), [self] {
            if (self) self->_showMoveGroupMenu();
        });
        // The title reflects the selection when the menu is built; the action works out pin or
        // unpin again when it runs.
        items << item(_pinActionTitle(), [self] {
            if (self) ErrorZone::spawn(self->_togglePinnedOfSelected());
        });
        items << item(
            QStringLiteral("删除条目"), [self] {
                if (self) self->_showBatchDeleteDialog();
            },
            red);
        items << ContentVisibilityMenus::batch(ContentVisibilityTarget::memoNote, selected);
        items << item(QStringLiteral("取消批量"), [self] {
            if (self) self->_exitBatchMode();
        });
        return items;
    }
    // The single-note actions pass this set explicitly, so they work without changing the batch
    // selection.
    const QSet<QString> one{note.id.value()};
    items << item(QStringLiteral("移动分组"), [self, one] {
        if (self) self->_showMoveGroupMenu(one);
    });
    items << item(note.pinnedAt < 1 ? QStringLiteral("置顶条目") : QStringLiteral("取消置顶"), [self, one] {
        if (self) ErrorZone::spawn(self->_togglePinnedOfSelected(one));
    });
    items << ContentVisibilityMenus::target(note.visibilityHidden, note.id.value(), note.visibilitySyncError,
                                            ContentVisibilityTarget::memoNote);
    items << item(QStringLiteral("批量操作"), [self, note] {
        if (self) self->_enterBatchMode(note);
    });
    items << item(
        QStringLiteral("删除条目"), [self, one] {
            if (self) self->_showBatchDeleteDialog(one);
        },
        red);
    return items;
}

void MemoPage::_showNoteContextMenu(const MemoNoteEntity& note, QPoint globalPos) {
    CustomPopoverMenu menu;
    // Building the items can select the clicked note and redraw the list, so in batch mode this
    // happens before the menu appears.
    menu.items = _noteContextMenuItems(note);
    menu.autoWidth = true;
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}
