/*
 * Carries out the group commands of the memo page. A dialog hands its confirmed input to a
 * coroutine, which writes through the group mapper or the trash service and then has the page load
 * anew. Each coroutine can outlive this object, so a guarded pointer is checked after waits before
 * the page is touched. Dissolving also involves the open note: its edits are held back and stored
 * first, and its group is cleared in memory afterwards.
 */
#include "pages/memo/memo_group_actions.h"

#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "pages/memo/memo_note_list.h"
#include "pages/memo/memo_open_note_controller.h"
#include "pages/memo/memo_page.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/single_field_dialog.h"

#include <QPointer>

namespace {
constexpr int memoGroupNameLimit = 40;

void memoGroupToast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }
} // namespace

QCoro::Task<void> MemoGroupActions::tapChip(std::optional<QString> groupId) {
    // No value and an empty string are different selections here: the first is the list of every
    // note, the second the ungrouped notes.
    if (_page.isTrashMode() || groupId == _page.selectedGroupId()) co_return;
    QCoro::Task<void> switching = _page._switchContext(groupId, false);
    co_await switching;
}

void MemoGroupActions::showCreateDialog() {
    QPointer<MemoGroupActions> self(this);
    SingleFieldDialog d;
    d.title = QStringLiteral("新建分组");
    d.hintText = QStringLiteral("请输入分组名称");
    d.maxLength = memoGroupNameLimit;
    d.onConfirm = [self](const QString& name) {
        if (self) ErrorZone::spawn(self->create(name));
    };
    d.show();
}

QCoro::Task<void> MemoGroupActions::create(QString name) {
    QPointer<MemoGroupActions> self(this);
    MemoGroupEntity group;
    group.id = IDUtil::getId();
    group.name = name;
    // Starting at -1 gives the first group 0. With groups at 0 and 3 the new one gets 4 and so
    // stands last.
    qint64 sort = -1;
    for (const MemoGroupEntity& g : _page.groupList()) sort = std::max<qint64>(sort, g.sort);
    group.sort = sort + 1;
    TBMemoGroup groups;
    QCoro::Task<qint64> creating = groups.createMemoGroup(group);
    co_await creating;
    // The group is already stored at this point; only the reload is left out when the page has
    // gone.
    if (!self) co_return;
    QCoro::Task<void> reloading = _page._loadData();
    co_await reloading;
}

void MemoGroupActions::showRenameDialog(const MemoGroupEntity& group) {
    QPointer<MemoGroupActions> self(this);
    SingleFieldDialog d;
    d.title = QStringLiteral("重命名分组");
    d.initialText = group.name;
    d.hintText = QStringLiteral("请输入新的分组名称");
    d.maxLength = memoGroupNameLimit;
    d.onConfirm = [self, group](const QString& name) {
        if (self) ErrorZone::spawn(self->rename(group, name));
    };
    d.show();
}

QCoro::Task<void> MemoGroupActions::rename(MemoGroupEntity group, QString name) {
    QPointer<MemoGroupActions> self(this);
    try {
        TBMemoGroup groups;
        const QString id = group.id.value();
        QCoro::Task<std::optional<MemoGroupEntity>> reading = groups.findMemoGroup(id);
        const std::optional<MemoGroupEntity> stored = co_await reading;
        if (!self) co_return;
        // The entity was captured when the dialog opened, so the row is read again: a sync may
        // have removed or expunged the group since.
        bool gone = !stored || stored->expunged == 1;
        // An unchanged name ends here with no write, no reload and no toast.
        if (!gone && stored->name == name) co_return;
        if (!gone) {
            // Only the name: a pull between the read and this write keeps its sync columns.
            QCoro::Task<int> writing = groups.updateMemoGroupName(id, name);
            const int written = co_await writing;
            // No row written means that the group went between the read and the write, which is
            // told like a group that was missing from the start.
            gone = written == 0;
            if (!self) co_return;
        }
        QCoro::Task<void> reloading = _page._loadData();
        co_await reloading;
        if (!self) co_return;
        memoGroupToast(gone ? QStringLiteral("分组已不存在") : QStringLiteral("重命名成功"));
    } catch (const WriterDatabaseSessionChangedException&) {
        // Ends quietly: the database session this rename belonged to is over, so there is nobody
        // to tell about it.
        co_return;
    } catch (const std::exception&) {
        memoGroupToast(QStringLiteral("重命名失败，请重试"));
    }
}

void MemoGroupActions::showDissolveDialog(const MemoGroupEntity& group) {
    QPointer<MemoGroupActions> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("解散分组");
    alert.content = QStringLiteral("解散后，组内备忘录会移至“未分组”，备忘录本身不会被删除。是否确认解散？");
    alert.confirmText = QStringLiteral("解散");
    alert.onConfirm = [self, group] {
        if (self) ErrorZone::spawn(self->dissolve(group));
    };
    alert.show();
}

QCoro::Task<void> MemoGroupActions::dissolve(MemoGroupEntity group) {
    // A second confirmation during a running dissolve is ignored, which also keeps the hold and
    // its release paired.
    if (_dissolving) co_return;
    QPointer<MemoGroupActions> self(this);
    _dissolving = true;
    MemoOpenNoteController& note = _page.openNote();
    // Typing during the dissolve is only noted, and releaseChanges turns it into a save request at
    // the end.
    note.holdChanges();
    const int g = note.beginTransition();
    const QString id = group.id.value();
    try {
        QCoro::Task<bool> flushing = note.flushBeforeTransition();
        const bool flushed = co_await flushing;
        // Goes on only when the open note's text is stored and no other transition began during
        // the flush. Otherwise the group stays as it is.
        if (self && flushed && note.transitionGeneration() == g) {
            TBMemoGroup groups;
            QCoro::Task<std::optional<MemoGroupEntity>> reading = groups.findMemoGroup(id);
            const std::optional<MemoGroupEntity> stored = co_await reading;
            if (self && (!stored || stored->expunged == 1)) {
                memoGroupToast(QStringLiteral("分组已不存在"));
                QCoro::Task<void> reloading = _page._loadData();
                co_await reloading;
            } else if (self) {
                QCoro::Task<bool> dissolving = TrashUtil::instance().deleteMemoGroup(*stored);
                const bool ok = co_await dissolving;
                if (self && !ok) {
                    memoGroupToast(QStringLiteral("分组解散失败，请重试"));
                    QCoro::Task<void> reloading = _page._loadData();
                    co_await reloading;
                } else if (self) {
                    // The open note is held in memory apart from the list, so the reload alone
                    // would leave it naming the dissolved group.
                    if (const std::optional<MemoNoteEntity>& open = note.currentNote(); open && open->groupId == id) {
                        note.setGroupId(open->id.value(), QString());
                    }
                    // An empty id selects the ungrouped notes, which is where the notes of the
                    // group now are.
                    _page.list().selectGroup(QString());
                    QCoro::Task<void> reloading = _page._loadData();
                    co_await reloading;
                    if (self) memoGroupToast(QStringLiteral("分组已解散"));
                }
            }
        }
    } catch (const WriterDatabaseSessionChangedException&) {
    } catch (const std::exception&) {
        if (self) memoGroupToast(QStringLiteral("分组解散失败，请重试"));
    }
    // Both handlers above fall through to this point instead of returning, so that a failure or a
    // session change also lifts the hold and allows the next dissolve.
    if (!self) co_return;
    _dissolving = false;
    note.releaseChanges();
}
