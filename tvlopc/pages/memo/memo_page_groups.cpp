// The memo page's groups: the bar of chips above the list, creating, renaming and dissolving a
// group. Dissolving never deletes a note; its notes, trashed ones too, become ungrouped.
#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "pages/memo/memo_page.h"
#include "pages/memo/widgets/memo_group_bar.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/single_field_dialog.h"

namespace {
// Shared by the create and rename dialogs, so that a name accepted by one also fits the other.
constexpr int memoGroupNameLimit = 40;

void memoGroupToast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }
} // namespace

QWidget* MemoPage::_groupBarWidget() {
    _groupBar = new MemoGroupBar();
    QPointer<MemoPage> self(this);
    _groupBar->onTap = [self](const std::optional<QString>& id) {
        if (self) ErrorZone::spawn(self->_tapGroupChip(id));
    };
    return _groupBar;
}

// Looks the selected id up in the loaded groups and returns a copy. An unset id, an empty id and
// an id missing from the list all give nullopt, so callers can offer group commands only for a
// real group.
std::optional<MemoGroupEntity> MemoPage::_selectedMemoGroup() const {
    if (!_selectedGroupId || _selectedGroupId->isEmpty()) return std::nullopt;
    for (const MemoGroupEntity& g : _groupList) {
        if (g.id.value() == *_selectedGroupId) return g;
    }
    return std::nullopt;
}

QCoro::Task<void> MemoPage::_tapGroupChip(std::optional<QString> groupId) {
    // A tap on the chip already selected does nothing. An unset id and an empty one are different
    // choices here, so going from one to the other does switch.
    if (_isTrashMode || groupId == _selectedGroupId) co_return;
    QCoro::Task<void> switching = _switchContext(groupId, false);
    co_await switching;
}

void MemoPage::_showCreateGroupDialog() {
    QPointer<MemoPage> self(this);
    SingleFieldDialog d;
    d.title = QStringLiteral("新建分组");
    d.hintText = QStringLiteral("请输入分组名称");
    d.maxLength = memoGroupNameLimit;
    d.onConfirm = [self](const QString& name) {
        if (self) ErrorZone::spawn(self->_createMemoGroup(name));
    };
    d.show();
}

// The name is taken by value, because the coroutine can be suspended after the caller's string is
// gone.
QCoro::Task<void> MemoPage::_createMemoGroup(QString name) {
    QPointer<MemoPage> self(this);
    MemoGroupEntity group;
    group.id = IDUtil::getId();
    group.name = name;
    qint64 sort = -1;
    // Starting from -1 gives the first group sort 0. With sorts 0, 3 and 5 the new group gets 6
    // and so the highest value.
    for (const MemoGroupEntity& g : _groupList) sort = std::max<qint64>(sort, g.sort);
    group.sort = sort + 1;
    TBMemoGroup groups;
    QCoro::Task<qint64> creating = groups.createMemoGroup(group);
    co_await creating;
    // The page may have been destroyed during the wait. self lives in the coroutine's own frame,
    // so it can be checked before any member is touched.
    if (!self) co_return;
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
}

void MemoPage::_showRenameGroupDialog(const MemoGroupEntity& group) {
    QPointer<MemoPage> self(this);
    SingleFieldDialog d;
    d.title = QStringLiteral("重命名分组");
    d.initialText = group.name;
    d.hintText = QStringLiteral("请输入新的分组名称");
    d.maxLength = memoGroupNameLimit;
    // The group is captured as a copy, since the reference passed in may not live until the user
    // confirms.
    d.onConfirm = [self, group](const QString& name) {
        if (self) ErrorZone::spawn(self->_renameMemoGroup(group, name));
    };
    d.show();
}

// Reads the group again first, since the copy from the dialog may be out of date. A missing or
// expunged row counts as gone, and an unchanged name ends without write, reload or message.
QCoro::Task<void> MemoPage::_renameMemoGroup(MemoGroupEntity group, QString name) {
    QPointer<MemoPage> self(this);
    try {
        TBMemoGroup groups;
        const QString id = group.id.value();
        QCoro::Task<std::optional<MemoGroupEntity>> reading = groups.findMemoGroup(id);
        const std::optional<MemoGroupEntity> stored = co_await reading;
        if (!self) co_return;
        bool gone = !stored || stored->expunged == 1;
        if (!gone && stored->name == name) co_return;
        if (!gone) {
            // Only the name: a pull between the read and this write keeps its sync columns.
            QCoro::Task<int> writing = groups.updateMemoGroupName(id, name);
            const int written = co_await writing;
            // No row written means that the group vanished between the read and the write. The
            // list is reloaded in this case too, and only the message differs.
            gone = written == 0;
            if (!self) co_return;
        }
        QCoro::Task<void> reloading = _loadData();
        co_await reloading;
        if (!self) co_return;
        memoGroupToast(gone ? QStringLiteral("分组已不存在") : QStringLiteral("重命名成功"));
    } catch (const WriterDatabaseSessionChangedException&) {
        // When the database session changed, the rename ends without a message.
        co_return;
    } catch (const std::exception&) {
        memoGroupToast(QStringLiteral("重命名失败，请重试"));
    }
}

void MemoPage::_showDeleteGroupDialog(const MemoGroupEntity& group) {
    QPointer<MemoPage> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("解散分组");
    alert.content = QStringLiteral("解散后，组内备忘录会移至“未分组”，备忘录本身不会被删除。是否确认解散？");
    alert.confirmText = QStringLiteral("解散");
    alert.onConfirm = [self, group] {
        if (self) ErrorZone::spawn(self->_deleteMemoGroup(group));
    };
    alert.show();
}

// Saves the open note, reads the group again, dissolves it and reloads. _isDeletingGroup stops a
// second run from starting before the first is done.
QCoro::Task<void> MemoPage::_deleteMemoGroup(MemoGroupEntity group) {
    if (_isDeletingGroup) co_return;
    QPointer<MemoPage> self(this);
    _isDeletingGroup = true;
    _memoChangedWhileDeletingGroup = false;
    // Takes a new transition number. If it becomes 8 here and another transition raises it to 9
    // during the flush, the check below fails and the group is left as it is. A failed flush has
    // the same effect.
    const int g = ++_transitionGeneration;
    const QString id = group.id.value();
    try {
        QCoro::Task<bool> flushing = _flushMemoBeforeTransition();
        const bool flushed = co_await flushing;
        if (self && flushed && _transitionGeneration == g) {
            TBMemoGroup groups;
            QCoro::Task<std::optional<MemoGroupEntity>> reading = groups.findMemoGroup(id);
            const std::optional<MemoGroupEntity> stored = co_await reading;
            if (self && (!stored || stored->expunged == 1)) {
                memoGroupToast(QStringLiteral("分组已不存在"));
                QCoro::Task<void> reloading = _loadData();
                co_await reloading;
            } else if (self) {
                // Passes the row just read, not the copy that the dialog was opened with.
                QCoro::Task<bool> dissolving = TrashUtil::instance().deleteMemoGroup(*stored);
                const bool ok = co_await dissolving;
                if (self && !ok) {
                    memoGroupToast(QStringLiteral("分组解散失败，请重试"));
                    QCoro::Task<void> reloading = _loadData();
                    co_await reloading;
                } else if (self) {
                    // The note in memory must drop the group id as well, or it would still name
                    // the dissolved group. The selection is cleared before the reload for the same
                    // reason.
                    if (_currentNote && _currentNote->groupId == id) _currentNote->groupId = QString();
                    _selectedGroupId = QString();
                    QCoro::Task<void> reloading = _loadData();
                    co_await reloading;
                    if (self) memoGroupToast(QStringLiteral("分组已解散"));
                }
            }
        }
    } catch (const WriterDatabaseSessionChangedException&) {
    } catch (const std::exception&) {
        if (self) memoGroupToast(QStringLiteral("分组解散失败，请重试"));
    }
    if (!self) co_return;
    // The branches above fall through to this point instead of returning while the page lives. An
    // early return would leave the flag set and block each later attempt to dissolve a group.
    _isDeletingGroup = false;
    // A change noted during the dissolving is handled now. The mark is cleared first, so that it
    // isn't handled twice.
    if (_memoChangedWhileDeletingGroup) {
        _memoChangedWhileDeletingGroup = false;
        _handleMemoChanged();
    }
}
