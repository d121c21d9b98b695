// What the character panel does: loading, the row actions, the create entry and the more-menu
// with everything it reaches.
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "pages/book/characters/character_mention_service.h"
#include "pages/book/characters/dialogs/book_character_appearance_dialog.h"
#include "pages/book/characters/dialogs/book_character_edit_dialog.h"
#include "pages/book/characters/dialogs/book_character_group_management_dialog.h"
#include "pages/book/characters/dialogs/book_character_relation_dialog.h"
#include "pages/book/characters/dialogs/book_character_sort_dialog.h"
#include "pages/book/characters/utils/character_roster.h"
#include "pages/book/characters/widgets/book_character_list_widget.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/single_selection_dialog.h"

#include <QListView>

// ---- loading ----

void BookCharacterListWidget::requestLoad() {
    // A hidden panel (another tab shown, the catalog collapsed) reads nothing until it shows.
    if (!isVisible()) {
        // showEvent picks this up, so several requests made while hidden end in one read.
        _loadDue = true;
        return;
    }
    if (_loadRunning) {
        // Requests made during a read collapse into a single further pass of the loop in _load.
        _loadQueued = true;
        return;
    }
    ErrorZone::spawn(_load());
}

// At most one of these loops runs for a panel, and it repeats while requests came in during the
// read. The lists are replaced together and after a successful read, so the views do not see half
// a roster. Callers that use this directly instead of requestLoad get a read even when the panel
// is hidden.
QCoro::Task<void> BookCharacterListWidget::_load() {
    if (_loadRunning) {
        // The running load reads once more when it ends.
        _loadQueued = true;
        co_return;
    }
    // The panel can be destroyed while the read is suspended; the coroutine frame lives on, but
    // this does not.
    QPointer<BookCharacterListWidget> self(this);
    _loadRunning = true;
    // Cleared before reading, since this read also serves the request that was put off while
    // hidden.
    _loadDue = false;
    do {
        _loadQueued = false;
        const int generation = ++_loadGeneration;
        ++_rosterReads;
        const QString bookId = _bookId;
        CharacterRoster roster;
        bool ok = true;
        try {
            QCoro::Task<CharacterRoster> reading = CharacterRoster::load(bookId);
            roster = co_await std::move(reading);
        } catch (const std::exception&) {
            // The account's database closed meanwhile: the lists stay as they were.
            ok = false;
        }
        // The running flag needs no reset here, because it went away with the panel.
        if (!self) co_return;
        // In a do-while loop, continue jumps to the condition, so a request queued during a failed
        // read is still served.
        if (!ok || generation != _loadGeneration) continue;
        QList<CharacterListEntry> entries;
        entries.reserve(roster.characters.size());
        for (BookCharacterEntity& c : roster.characters) entries.append(CharacterListEntry(std::move(c)));
        // The rows still index the old entries at this point. Nothing suspends between here and
        // render, so no paint can happen with the two out of step.
        _entries = std::move(entries);
        _groups = std::move(roster.groups);
        _outlines = std::move(roster.settingOutlines);
        _loading = false;
        render();
        // The load still counts as running while this signal is sent, so a slot that asks for
        // another load queues it and the loop picks it up.
        Q_EMIT loaded();
    } while (_loadQueued);
    _loadRunning = false;
}

// ---- rows ----

QSet<QString> BookCharacterListWidget::boundOutlineIds(const QString& exceptCharacterId) const {
    // The outlines the edit dialog must not offer. The character being edited is left out so that
    // its own binding stays selectable; creating a character passes an empty id, so bindings of
    // existing characters count.
    QSet<QString> ids;
    for (const CharacterListEntry& e : _entries) {
        if (e.character.id.value() != exceptCharacterId && !e.character.outlineChapterId.isEmpty()) {
            ids.insert(e.character.outlineChapterId);
        }
    }
    return ids;
}

// The actions hold a copy of the character and a guarded pointer, because a reload may replace the
// entries, or the panel may go away, while the menu is open.
QList<CustomPopoverMenuItem> BookCharacterListWidget::itemMenuItems(const BookCharacterEntity& character) {
    QPointer<BookCharacterListWidget> self(this);
    QList<CustomPopoverMenuItem> items;
    items.append({QStringLiteral("编辑角色"), std::nullopt, QString(),
                  [self, character] {
                      if (self) self->_openEdit(character);
                  },
                  std::nullopt});
    // The outline entry appears for a bound id even if that outline is gone; _openOutline settles
    // that when the entry is used.
    if (!character.outlineChapterId.isEmpty()) {
        const QString outlineId = character.outlineChapterId;
        items.append({QStringLiteral("打开大纲"), std::nullopt, QString(),
                      [self, outlineId] {
                          if (self) self->_openOutline(outlineId);
                      },
                      std::nullopt});
    }
    items.append({QStringLiteral("出场记录"), std::nullopt, QString(),
                  [self, character] {
                      if (self) self->_showAppearances(character);
                  },
                  std::nullopt});
    items.append({QStringLiteral("删除角色"), ThemeUtil::errorColor(), QString(),
                  [self, character] {
                      if (self) self->_delete(character);
                  },
                  std::nullopt});
    return items;
}

// The point is in screen coordinates: a right click passes the event's global position, the
// keyboard path the mapped centre of the row.
void BookCharacterListWidget::_showItemMenu(const BookCharacterEntity& character, QPoint globalPos) {
    CustomPopoverMenu menu;
    menu.width = itemMenuWidth;
    menu.anchorContext = this;
    menu.items = itemMenuItems(character);
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

namespace {
// The part shared by editing, viewing and creating. The caller still sets startEditing and, for an
// existing character, the character itself.
BookCharacterEditDialog panelEditDialog(const QString& bookId, const QList<ChapterEntity>& outlines,
                                        const QList<BookCharacterGroupEntity>& groups, QSet<QString> unavailable,
                                        std::function<void()> onSaved) {
    BookCharacterEditDialog d;
    d.bookId = bookId;
    *d.outlines = outlines;
    *d.groups = groups;
    d.unavailableOutlineIds = std::move(unavailable);
    d.onSaved = std::move(onSaved);
    return d;
}
} // namespace

// Differs from _openDetails in startEditing alone. The dialog gets copies of the character,
// outlines and groups as of the last load.
void BookCharacterListWidget::_openEdit(const BookCharacterEntity& character) {
    QPointer<BookCharacterListWidget> self(this);
    BookCharacterEditDialog d = panelEditDialog(_bookId, _outlines, _groups, boundOutlineIds(character.id.value()), [self] {
        if (self) self->_afterCharacterSaved();
    });
    d.character = character;
    d.startEditing = true;
    d.show();
}

void BookCharacterListWidget::_openDetails(const BookCharacterEntity& character) {
    QPointer<BookCharacterListWidget> self(this);
    BookCharacterEditDialog d = panelEditDialog(_bookId, _outlines, _groups, boundOutlineIds(character.id.value()), [self] {
        if (self) self->_afterCharacterSaved();
    });
    d.character = character;
    d.startEditing = false;
    d.show();
}

// Searches the outlines of the last load and does not go to the database.
void BookCharacterListWidget::_openOutline(const QString& outlineId) {
    // A bound outline that is gone (deleted, or no longer a setting outline) opens nothing.
    const auto it = std::find_if(_outlines.cbegin(), _outlines.cend(),
                                 [&](const ChapterEntity& o) { return o.id.value() == outlineId; });
    if (it == _outlines.cend()) return;
    // Without a registered book menu there is no pane to open into, and the call does nothing.
    if (BookMenuLogic* menu = ServiceLocator::instance().find<BookMenuLogic>()) {
        ErrorZone::spawn(menu->openChapterInNewPane(*it));
    }
}

void BookCharacterListWidget::_showAppearances(const BookCharacterEntity& character) {
    QPointer<BookCharacterListWidget> self(this);
    // The callback calls _load and not requestLoad, so the counts are read again even if the panel
    // was hidden in the meantime.
    BookCharacterAppearanceDialog::show(_bookId, character, QString(), [self] {
        if (self) ErrorZone::spawn(self->_load());
    });
}

void BookCharacterListWidget::_delete(const BookCharacterEntity& character) {
    QPointer<BookCharacterListWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除角色");
    alert.content = QStringLiteral("删除后角色会进入回收站，正文和绑定的角色设定大纲不会被删除。");
    alert.dismissible = false;
    // The move to the trash hangs on this callback alone; closing the alert any other way changes
    // nothing.
    alert.onConfirm = [self, character] {
        if (self) ErrorZone::spawn(self->_trash(character));
    };
    alert.show();
}

// The character is taken by value, because the callback that passed it may be destroyed while this
// coroutine is suspended.
QCoro::Task<void> BookCharacterListWidget::_trash(BookCharacterEntity character) {
    QPointer<BookCharacterListWidget> self(this);
    const QString bookId = _bookId;
    const QString characterId = character.id.value();
    // The trashed name must not keep its counts: the stale mark goes with the move.
    auto body = [bookId, characterId](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        // Both mappers are built on the same transaction, so the move and the stale mark belong
        // together.
        TBBookCharacter characters(&txn);
        QCoro::Task<int> trashing = characters.softDeleteCharacter(characterId);
        co_await std::move(trashing);
        TBCharacterScanMeta meta(&txn);
        QCoro::Task<qint64> marking = meta.markStale(bookId);
        co_await std::move(marking);
    };
    // A coroutine lambda reads its captures from the closure object and not from its own frame.
    // Keeping body as a named local holds that object alive until the transaction has been
    // awaited.
    QCoro::Task<bool> running = TBBase::runTransaction(body);
    const bool ok = co_await std::move(running);
    // On failure the list is not read again, since the roster on screen still holds.
    if (!ok) {
        QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("删除失败，请稍后重试"));
        co_await std::move(toast);
        co_return;
    }
    // The character is already in the trash here; a panel that is gone merely misses the refresh.
    if (self) self->_afterCharacterSaved();
}

// ---- creating and after a save ----

void BookCharacterListWidget::_openCreate() {
    QPointer<BookCharacterListWidget> self(this);
    // No character is set on this dialog, which is what tells creating from viewing: both pass
    // startEditing as false.
    BookCharacterEditDialog d = panelEditDialog(_bookId, _outlines, _groups, boundOutlineIds(QString()), [self] {
        if (self) self->_afterCharacterSaved();
    });
    d.startEditing = false;
    d.show();
}

// Runs after a save and after a move to the trash. The list read and the highlight refresh in the
// open editors are started independently, so neither waits for the other.
void BookCharacterListWidget::_afterCharacterSaved() {
    ErrorZone::spawn(_load());
    if (auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>()) {
        ErrorZone::spawn(manager->refreshAllCharacterHighlights());
    }
}

// ---- the more-menu ----

QList<CustomPopoverMenuItem> BookCharacterListWidget::moreMenuItems() {
    QPointer<BookCharacterListWidget> self(this);
    // The catalog's flag wins over the panel's own copy. The label names the order the entry
    // switches to, so a descending list offers the ascending one.
    const bool descending = _menu ? _menu->isCharacterDescOrder() : _descending;
    // Builds one entry from a title, an icon file and a member function. The guard is tested when
    // the entry is used, not when the menu is built.
    auto entry = [self](const QString& title, const char* icon, void (BookCharacterListWidget::*action)()) {
        return CustomPopoverMenuItem{title, std::nullopt, QStringLiteral("assets/svgs/") + QLatin1String(icon),
                                     [self, action] {
                                         if (self) (self.data()->*action)();
                                     },
                                     std::nullopt};
    };
    return {
        entry(QStringLiteral("角色关系"), "character_relation.svg", &BookCharacterListWidget::_showRelations),
        entry(descending ? QStringLiteral("角色正序") : QStringLiteral("角色倒序"), "sort.svg",
              &BookCharacterListWidget::_switchOrder),
        entry(QStringLiteral("角色排序"), "article_sort.svg", &BookCharacterListWidget::_showSort),
        entry(QStringLiteral("分组管理"), "group_edit.svg", &BookCharacterListWidget::_showGroupManagement),
        entry(QStringLiteral("出场统计"), "full_search.svg", &BookCharacterListWidget::_showStatisticsMenu),
        entry(QStringLiteral("高亮设置"), "edit.svg", &BookCharacterListWidget::_showHighlightSetting),
        entry(QStringLiteral("回收站"), "trash_stroke.svg", &BookCharacterListWidget::_showTrash),
    };
}

void BookCharacterListWidget::_showMore(QWidget* anchor) {
    CustomPopoverMenu menu;
    menu.width = moreMenuWidth;
    menu.anchorContext = anchor ? anchor : this;
    menu.items = moreMenuItems();
    menu.show();
}

void BookCharacterListWidget::_showRelations() {
    // The dialog gets the whole roster in load order, whatever search or direction the panel
    // shows.
    BookCharacterRelationDialog::open(_bookId, characters());
}

// Leaves _descending alone: the catalog owns the order, and the panel follows through the
// connection made in installCatalogActions.
void BookCharacterListWidget::_switchOrder() {
    if (_menu) _menu->switchCharacterListOrder();
}

void BookCharacterListWidget::_showSort() {
    QPointer<BookCharacterListWidget> self(this);
    BookCharacterSortDialog::show(_bookId, [self] {
        if (self) ErrorZone::spawn(self->_load());
    });
}

void BookCharacterListWidget::_showGroupManagement() {
    QPointer<BookCharacterListWidget> self(this);
    BookCharacterGroupManagementDialog::show(_bookId, [self] {
        if (self) ErrorZone::spawn(self->_load());
    });
}

void BookCharacterListWidget::_showTrash() {
    if (_menu) _menu->enterCharacterTrash();
}

void BookCharacterListWidget::_showHighlightSetting() {
    // The callback guards the config and not the panel, so a choice still takes effect when the
    // panel has closed in the meantime.
    QPointer<EditorConfigLogic> config = _config;
    SingleSelectionDialog d;
    d.tag = QStringLiteral("book-character-highlight-style");
    d.title = QStringLiteral("角色名字高亮样式");
    // The position in this list is the mode index that is read below and written on confirm, so
    // the texts cannot be reordered freely.
    d.options = {QStringLiteral("关闭"), QStringLiteral("文字颜色"), QStringLiteral("浅色背景"), QStringLiteral("下划线")};
    d.initialIndex = config ? config->characterHighlightModeIndex() : 0;
    d.onConfirm = [config](int index) {
        if (config) config->setCharacterHighlightModeIndex(index);
    };
    d.show();
}

void BookCharacterListWidget::_showStatisticsMenu() {
    QPointer<BookCharacterListWidget> self(this);
    SingleSelectionDialog d;
    d.tag = QStringLiteral("book-character-statistics");
    d.title = QStringLiteral("出场统计");
    d.options = {QStringLiteral("扫描统计"), QStringLiteral("重建统计")};
    d.initialIndex = 0;
    d.onConfirm = [self](int index) {
        if (!self) return;
        // Position 0 scans at once; position 1 goes through the confirmation in _rebuild, because
        // it replaces the stored counts.
        if (index == 0) self->_scanIncremental();
        else self->_rebuild();
    };
    d.show();
}

void BookCharacterListWidget::_rebuild() {
    QPointer<BookCharacterListWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("重建出场统计");
    alert.content = QStringLiteral("将重新扫描全书正文并替换已有统计缓存。角色与正文不会被修改。");
    alert.dismissible = false;
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->_scan(true));
    };
    alert.show();
}

void BookCharacterListWidget::_scanIncremental() {
    ErrorZone::spawn(_scan(false));
}

// Shared by both scans; rebuild picks the loading text and is handed on to the service. Failure by
// result and failure by exception end in the same toast.
QCoro::Task<void> BookCharacterListWidget::_scan(bool rebuild) {
    QPointer<BookCharacterListWidget> self(this);
    HUDLoadingArgs loading;
    loading.msg = rebuild ? QStringLiteral("正在重建出场统计") : QStringLiteral("正在扫描出场统计");
    // A whole-book scan may outlast the indicator's usual limit; it stays until the scan ends.
    loading.displayTime = 3'600'000;
    QCoro::Task<void> showing = HUDUtil::showLoading(loading);
    co_await std::move(showing);
    const QString bookId = _bookId;
    bool ok = false;
    try {
        QCoro::Task<bool> scanning = CharacterMentionService::instance().scanBook(bookId, rebuild);
        ok = co_await std::move(scanning);
    } catch (const std::exception&) {
        // Swallowing the exception lets the code reach the toast, which is what removes the
        // loading indicator.
        ok = false;
    }
    // The toast takes the loading indicator away first.
    QCoro::Task<void> toast = HUDUtil::showToast(ok ? QStringLiteral("出场统计已更新") : QStringLiteral("出场统计更新失败"));
    co_await std::move(toast);
    if (!self) co_return;
    // Reads again after a failed scan too. If another load is running, this returns at once and
    // that load makes a further pass.
    QCoro::Task<void> reloading = self->_load();
    co_await std::move(reloading);
}
