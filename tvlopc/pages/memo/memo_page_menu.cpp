// The memo page's command menu "更多操作": one set of items in normal mode, another in batch
// mode; and the entries it opens (settings, global search).
#include "pages/memo/dialogs/memo_settings_dialog.h"
#include "pages/memo/memo_page.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/content_visibility_menus.h"
#include "widget/custom_popover_menu.h"

#include <QStringList>

// Builds the items anew for each opening, from the mode, selection and group at that moment. The
// list doesn't follow later changes.
QList<CustomPopoverMenuItem> MemoPage::_moreMenuItemList() {
    QPointer<MemoPage> self(this);
    const QColor red = ThemeUtil::errorColor();
    // Takes the icon before the action and the colour last, because most callers leave the colour
    // out. CustomPopoverMenuItem is filled by position in another order: title, colour, icon,
    // action.
    auto item = [](const QString& title, const QString& icon, std::function<void()> action,
                   std::optional<QColor> color = std::nullopt) {
        return CustomPopoverMenuItem{title, color, icon, std::move(action), std::nullopt};
    };
    QList<CustomPopoverMenuItem> items;
    if (_isBatchMode) {
        // The visibility entries get this copy of the ids. The move, pin and delete entries pass
        // none and leave the choice of notes to the page's methods.
        const QStringList selected(_selectedNoteIds.begin(), _selectedNoteIds.end());
        items << item(QStringLiteral("移动分组"), QStringLiteral("assets/svgs/group_move.svg"), [self] {
            if (self) self->_showMoveGroupMenu();
        });
        // Every entry carries an icon, so that all the texts start at one line.
        items << item(_pinActionTitle(), QStringLiteral("assets/svgs/push_pin.svg"), [self] {
            if (self) ErrorZone::spawn(self->_togglePinnedOfSelected());
        });
        items << item(
            QStringLiteral("删除条目"), QStringLiteral("assets/svgs/trash_stroke.svg"), [self] {
                if (self) self->_showBatchDeleteDialog();
            },
            red);
        QList<CustomPopoverMenuItem> visibility = ContentVisibilityMenus::batch(ContentVisibilityTarget::memoNote, selected);
        for (CustomPopoverMenuItem& v : visibility) {
            // These items come from a shared helper, and the icon is picked by exact title: "隐藏所选"
            // gets the closed eye, any other title the open one. Rewording that title in the
            // helper would change the icon here without an error.
            v.icon = v.title == QStringLiteral("隐藏所选") ? QStringLiteral("assets/svgs/eye_close.svg")
                                                           : QStringLiteral("assets/svgs/eye_open.svg");
        }
        items << visibility;
        items << item(QStringLiteral("取消批量"), QStringLiteral("assets/svgs/close.svg"), [self] {
            if (self) self->_exitBatchMode();
        });
        return items;
    }
    items << item(QStringLiteral("新建条目"), QStringLiteral("assets/svgs/add_circle_stroke.svg"), [self] {
        if (self) ErrorZone::spawn(self->_createNote());
    });
    items << item(QStringLiteral("新建分组"), QStringLiteral("assets/svgs/group_add.svg"), [self] {
        if (self) self->_showCreateGroupDialog();
    });
    // Renaming and dissolving are offered only while a loaded group is selected, not for an unset
    // or empty group id.
    if (const std::optional<MemoGroupEntity> group = _selectedMemoGroup()) {
        // The copy goes into both callbacks, which can run after this optional has gone out of
        // scope.
        const MemoGroupEntity g = *group;
        items << item(QStringLiteral("重命名分组"), QStringLiteral("assets/svgs/group_edit.svg"), [self, g] {
            if (self) self->_showRenameGroupDialog(g);
        });
        items << item(
            QStringLiteral("解散分组"), QStringLiteral("assets/svgs/group_delete.svg"), [self, g] {
                if (self) self->_showDeleteGroupDialog(g);
            },
            red);
    }
    items << ContentVisibilityMenus::display(true);
    items << item(QStringLiteral("全局搜索"), QStringLiteral("assets/svgs/full_search.svg"), [self] {
        if (self) ErrorZone::spawn(self->_openGlobalSearch());
    });
    items << item(QStringLiteral("批量操作"), QStringLiteral("assets/svgs/batch.svg"), [self] {
        // Starts batch mode without a first note, unlike the long press in the list, which passes
        // one.
        if (self) self->_enterBatchMode();
    });
    items << item(QStringLiteral("备忘设置"), QStringLiteral("assets/svgs/settings_stroke.svg"), [self] {
        if (self) self->_showSettingsDialog();
    });
    items << item(
        QStringLiteral("条目回收"), QStringLiteral("assets/svgs/trash_stroke.svg"), [self] {
            if (self) ErrorZone::spawn(self->_enterTrashMode());
        },
        red);
    return items;
}

void MemoPage::_onTapMoreBtn(QWidget* anchor) {
    CustomPopoverMenu menu;
    menu.anchorContext = anchor;
    menu.autoWidth = true;
    // The items are built right before the menu opens, so they match the page's state at the tap.
    menu.items = _moreMenuItemList();
    menu.show();
}

void MemoPage::_showSettingsDialog() {
    QPointer<MemoPage> self(this);
    MemoSettingsDialog dialog;
    dialog.initialSection = MemoSettingsSection::list;
    // Each change reported by the dialog reloads the data, and the list then reads the settings
    // again.
    dialog.onChanged = [self] {
        if (self) ErrorZone::spawn(self->_loadData());
    };
    dialog.show();
}
