/*
 * Builds the memo page's popover menus: one for a single note, one for the whole page. Both item
 * builders look at the page's current mode and return a list fitting it, and the show methods
 * place that list at a point or at a button. The entries hold no logic of their own: each calls
 * the page or one of its parts for trash, batch, groups or search. The mode is read only while
 * building, so a list should be built just before it is shown.
 */
#include "pages/memo/memo_page_menus.h"

#include "pages/memo/dialogs/memo_settings_dialog.h"
#include "pages/memo/memo_batch_actions.h"
#include "pages/memo/memo_group_actions.h"
#include "pages/memo/memo_note_list.h"
#include "pages/memo/memo_page.h"
#include "pages/memo/memo_search_opener.h"
#include "pages/memo/memo_trash_mode.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/content_visibility_menus.h"
#include "widget/custom_popover_menu.h"

#include <QPointer>
#include <QStringList>

// Checks the trash first, then batch mode, and returns from either, so a note gets the items of
// one mode only. In batch mode the call can also change the selection, so it isn't a mere query.
QList<CustomPopoverMenuItem> MemoPageMenus::noteItems(const MemoNoteEntity& note) {
    // QPointer needs this class to be a QObject. The callbacks keep this guard and not a plain
    // this, because they run after the method has returned.
    QPointer<MemoPageMenus> self(this);
    const QColor red = ThemeUtil::errorColor();
    // This menu shows text only, so the helper fills the icon with an empty string.
    auto item = [](const QString& title, std::function<void()> action, std::optional<QColor> color = std::nullopt) {
        return CustomPopoverMenuItem{title, color, QString(), std::move(action), std::nullopt};
    };
    QList<CustomPopoverMenuItem> items;
    if (_page.isTrashMode()) {
        // The note is captured as a copy, so the entry doesn't depend on the list still holding
        // the object that was clicked.
        items << item(QStringLiteral("恢复条目"), [self, note] {
            if (self) ErrorZone::spawn(self->_page.trash().restore(note));
        });
        items << item(
            QStringLiteral("彻底删除"), [self, note] {
                if (self) self->_page.trash().showHardDeleteDialog(note);
            },
            red);
        return items;
    }
    MemoBatchActions& batch = _page.batch();
    if (batch.isActive()) {
        // This may add the clicked note to the selection, so it has to come before the ids are
        // copied. Otherwise the visibility entries would work on the earlier selection.
        batch.selectIfEmpty(note);
        // Begin and end come from two calls, so selectedIds() must return a reference to the same
        // set; iterators of two separate copies could not be paired.
        const QStringList selected(batch.selectedIds().begin(), batch.selectedIds().end());
        items << item(QStringLiteral("移动分组"), [self] {
            if (self) self->_page.batch().showMoveGroupMenu();
        });
        items << item(batch.pinActionTitle(), [self] {
            if (self) ErrorZone::spawn(self->_page.batch().togglePinned());
        });
        items << item(
            QStringLiteral("删除条目"), [self] {
                if (self) self->_page.batch().showDeleteDialog();
            },
            red);
        items << ContentVisibilityMenus::batch(ContentVisibilityTarget::memoNote, selected);
        items << item(QStringLiteral("取消批量"), [self] {
            if (self) self->_page.batch().exit();
        });
        return items;
    }
    // Outside batch mode the same batch methods are used, but with a set holding just this note.
    // This gives one note and many the same path for moving, pinning and deleting.
    const QSet<QString> one{note.id.value()};
    items << item(QStringLiteral("移动分组"), [self, one] {
        if (self) self->_page.batch().showMoveGroupMenu(one);
    });
    // A pinnedAt below 1 counts as not pinned: 0 offers "置顶条目", 1 or more "取消置顶". This picks only
    // the title; togglePinned gets the id and not the wanted state.
    items << item(note.pinnedAt < 1 ? QStringLiteral("置顶条目") : QStringLiteral("取消置顶"), [self, one] {
        if (self) ErrorZone::spawn(self->_page.batch().togglePinned(one));
    });
    items << ContentVisibilityMenus::target(note.visibilityHidden, note.id.value(), note.visibilitySyncError,
                                            ContentVisibilityTarget::memoNote);
    // Passes the clicked note on, while the entry in the page's own menu enters batch mode without
    // one.
    items << item(QStringLiteral("批量操作"), [self, note] {
        if (self) self->_page.batch().enter(note);
    });
    items << item(
        QStringLiteral("删除条目"), [self, one] {
            if (self) self->_page.batch().showDeleteDialog(one);
        },
        red);
    return items;
}

void MemoPageMenus::showNoteMenu(const MemoNoteEntity& note, QPoint globalPos) {
    CustomPopoverMenu menu;
    menu.items = noteItems(note);
    menu.autoWidth = true;
    // The point is in screen coordinates, so the caller has to map a widget position before
    // passing it.
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

// Handles batch and normal mode only and doesn't look at the trash. Its entries mostly match those
// for a note, but carry icons and act on the selection or the page.
QList<CustomPopoverMenuItem> MemoPageMenus::moreItems() {
    QPointer<MemoPageMenus> self(this);
    const QColor red = ThemeUtil::errorColor();
    auto item = [](const QString& title, const QString& icon, std::function<void()> action,
                   std::optional<QColor> color = std::nullopt) {
        return CustomPopoverMenuItem{title, color, icon, std::move(action), std::nullopt};
    };
    QList<CustomPopoverMenuItem> items;
    MemoBatchActions& batch = _page.batch();
    if (batch.isActive()) {
        // Fixes the ids for the visibility entries at build time. The other batch entries ask for
        // the batch part again when clicked and pass no ids.
        const QStringList selected(batch.selectedIds().begin(), batch.selectedIds().end());
        items << item(QStringLiteral("移动分组"), QStringLiteral("assets/svgs/group_move.svg"), [self] {
            if (self) self->_page.batch().showMoveGroupMenu();
        });
        // Every entry carries an icon, so that all the texts start at one line.
        items << item(batch.pinActionTitle(), QStringLiteral("assets/svgs/push_pin.svg"), [self] {
            if (self) ErrorZone::spawn(self->_page.batch().togglePinned());
        });
        items << item(
            QStringLiteral("删除条目"), QStringLiteral("assets/svgs/trash_stroke.svg"), [self] {
                if (self) self->_page.batch().showDeleteDialog();
            },
            red);
        QList<CustomPopoverMenuItem> visibility = ContentVisibilityMenus::batch(ContentVisibilityTarget::memoNote, selected);
        for (CustomPopoverMenuItem& v : visibility) {
            // The helper's items get their icon here, chosen by comparing the title text. Only an
            // exact "隐藏所选" gives the closed eye, so both places must use the same wording.
            v.icon = v.title == QStringLiteral("隐藏所选") ? QStringLiteral("assets/svgs/eye_close.svg")
                                                           : QStringLiteral("assets/svgs/eye_open.svg");
        }
        items << visibility;
        items << item(QStringLiteral("取消批量"), QStringLiteral("assets/svgs/close.svg"), [self] {
            if (self) self->_page.batch().exit();
        });
        return items;
    }
    items << item(QStringLiteral("新建条目"), QStringLiteral("assets/svgs/add_circle_stroke.svg"), [self] {
        if (self) ErrorZone::spawn(self->_page._createNote());
    });
    items << item(QStringLiteral("新建分组"), QStringLiteral("assets/svgs/group_add.svg"), [self] {
        if (self) self->_page.groups().showCreateDialog();
    });
    if (const std::optional<MemoGroupEntity> group = _page.list().selectedGroup()) {
        // Copied so that the two callbacks own their group, since the optional ends with this
        // block.
        const MemoGroupEntity g = *group;
        items << item(QStringLiteral("重命名分组"), QStringLiteral("assets/svgs/group_edit.svg"), [self, g] {
            if (self) self->_page.groups().showRenameDialog(g);
        });
        items << item(
            QStringLiteral("解散分组"), QStringLiteral("assets/svgs/group_delete.svg"), [self, g] {
                if (self) self->_page.groups().showDissolveDialog(g);
            },
            red);
    }
    items << ContentVisibilityMenus::display(true);
    items << item(QStringLiteral("全局搜索"), QStringLiteral("assets/svgs/full_search.svg"), [self] {
        if (self) ErrorZone::spawn(self->_page.search().openGlobalSearch());
    });
    items << item(QStringLiteral("批量操作"), QStringLiteral("assets/svgs/batch.svg"), [self] {
        if (self) self->_page.batch().enter();
    });
    items << item(QStringLiteral("备忘设置"), QStringLiteral("assets/svgs/settings_stroke.svg"), [self] {
        if (self) self->showSettingsDialog();
    });
    items << item(
        QStringLiteral("条目回收"), QStringLiteral("assets/svgs/trash_stroke.svg"), [self] {
            if (self) ErrorZone::spawn(self->_page.trash().enter());
        },
        red);
    return items;
}

void MemoPageMenus::showMore(QWidget* anchor) {
    CustomPopoverMenu menu;
    menu.anchorContext = anchor;
    menu.autoWidth = true;
    // Filled last, directly before showing, so that mode and selected group are those of the
    // click.
    menu.items = moreItems();
    menu.show();
}

void MemoPageMenus::showSettingsDialog() {
    QPointer<MemoPageMenus> self(this);
    MemoSettingsDialog dialog;
    dialog.initialSection = MemoSettingsSection::list;
    dialog.onChanged = [self] {
        // A changed setting can alter how the list is divided, so the page loads again on each
        // report and not only when the dialog closes.
        if (self) ErrorZone::spawn(self->_page._loadData());
    };
    dialog.show();
}
