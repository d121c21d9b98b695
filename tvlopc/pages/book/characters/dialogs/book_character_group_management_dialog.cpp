/*
 * Shows a book's character groups in a dialog where they can be created, renamed, dissolved and
 * dragged into a new order. The content widget keeps the group list and a count of characters per
 * group; _load() reads both from the database and rebuild() turns them into rows. A change is
 * written to the database, then announced through the event bus and the opener's callback; create,
 * rename and dissolve read the list again afterwards, while a reorder rereads it only when saving
 * fails. The widget can be destroyed while a coroutine waits or a callback runs, so code that goes
 * on afterwards holds a QPointer and checks it before touching members.
 */
#include "pages/book/characters/dialogs/book_character_group_management_dialog.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/dialogs/character_single_field_dialog.h"
#include "pages/book/characters/utils/character_groups.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QString gmDialogTag() {
    return QString::fromLatin1(BookCharacterGroupManagementDialog::tag);
}

// An id without a replacement maps to itself, so callers can pass any id through here.
QString gmMapped(const IdReplacements& map, const QString& id) {
    return map.value(id, id);
}

// Both parameters are taken by value and so live in the coroutine's frame: the repair does not
// depend on the listener that started it staying alive. If the content is already gone, nothing is
// done.
QCoro::Task<void> gmRepair(QPointer<BookCharacterGroupManagementContent> content, SyncIdentityRepairResult result) {
    if (!content) {
        co_return;
    }
    QCoro::Task<void> repair = content->_handleIdentityRepair(result);
    co_await std::move(repair);
}

// The name area: the name cut to one line and the count at its right; highlighted while
// hovered, a tap renames.
MouseHover* gmNameArea(const QString& name, int count, QWidget* parent) {
    auto* area = new MouseHover(parent);
    area->setObjectName(QStringLiteral("groupNameArea"));
    area->setAccessibleName(name);
    area->setCursor(Qt::PointingHandCursor);
    const QString countText = QString::number(count) + QStringLiteral("个角色");
    // The name and the count text are copied into the painter, so a row goes on painting the
    // values it was built with; a changed name or count needs a new row.
    area->setPainter([area, name, countText](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r).adjusted(4, 6, 0, -6), 6, 6);
        }
        QFont countFont = area->font();
        countFont.setPixelSize(12);
        const int countWidth = QFontMetrics(countFont).horizontalAdvance(countText);
        const QRect textRect = r.adjusted(16, 0, -10, 0);
        QFont nameFont = area->font();
        nameFont.setPixelSize(14);
        p.setFont(nameFont);
        p.setPen(ThemeUtil::titleColor());
        // The count gets its width first and the name takes what is left. With r 400 wide,
        // textRect is 400 - 16 - 10 = 374; a count 40 wide leaves 374 - 40 - 12 = 322 for the
        // name. The lower bound of 0 keeps a very narrow row from giving a negative width.
        const int nameRoom = std::max(0, textRect.width() - countWidth - 12);
        const QString shown = QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, nameRoom);
        const QRect nameRect(textRect.left(), textRect.top(), nameRoom, textRect.height());
        p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
        // The width is measured on the shortened text, so the count follows the visible name with
        // a gap of 12 instead of sticking to the right edge: a name 100 wide puts it at 112 from
        // the left of textRect.
        const int nameWidth = QFontMetrics(nameFont).horizontalAdvance(shown);
        p.setFont(countFont);
        p.setPen(ThemeUtil::mutedTextColor());
        p.drawText(QRect(textRect.left() + nameWidth + 12, textRect.top(), countWidth + 2, textRect.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, countText);
    });
    return area;
}

// "解散": red text, a deeper red while hovered.
MouseHover* gmDissolveButton(QWidget* parent) {
    auto* button = new MouseHover(parent);
    button->setObjectName(QStringLiteral("groupDissolve"));
    button->setAccessibleName(QStringLiteral("解散"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(BookCharacterGroupManagementContent::dissolveWidth, CharacterReorderRow::rowHeight);
    button->setPainter([button](QPainter& p, const QRect& r, bool hovering) {
        QFont f = button->font();
        f.setPixelSize(13);
        p.setFont(f);
        const QColor red = characterDangerColor();
        p.setPen(hovering ? red.darker(130) : red);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("解散"));
    });
    return button;
}

} // namespace

// The content is created inside the builder passed to showDialog(). The changed callback goes to
// the content, which calls it after a stored change; it may be empty.
void BookCharacterGroupManagementDialog::show(const QString& bookId, std::function<void()> changed) {
    const QString dialogTag = gmDialogTag();
    CharacterDialogFrame::showDialog(dialogTag, [dialogTag, bookId, changed] {
        auto* content = new BookCharacterGroupManagementContent(bookId, changed);
        CharacterDialogFrame::Options o;
        o.tag = dialogTag;
        o.title = QStringLiteral("分组管理");
        o.content = content;
        o.width = BookCharacterGroupManagementContent::dialogWidth;
        o.height = BookCharacterGroupManagementContent::dialogHeight;
        o.maxHeight = BookCharacterGroupManagementContent::dialogMaxHeight;
        // The button's callback holds a guarded pointer, so a click that arrives after the content
        // is destroyed does nothing.
        QPointer<BookCharacterGroupManagementContent> self(content);
        o.actions = {new CharacterDialogButton(
                         QStringLiteral("新建分组"),
                         [self] {
                             if (self) {
                                 self->_showCreateDialog();
                             }
                         },
                         true, false, 90),
                     new CharacterDialogButton(QStringLiteral("关闭"),
                                               [dialogTag] { CharacterDialogFrame::dismiss(dialogTag); })};
        return new CharacterDialogFrame(o);
    });
}

// ---- set-up --------------------------------------------------------------------------------

BookCharacterGroupManagementContent::BookCharacterGroupManagementContent(QString bookId, std::function<void()> changed,
                                                                         QWidget* parent)
    : QWidget(parent), _bookId(std::move(bookId)), _changed(std::move(changed)) {
    setObjectName(QStringLiteral("groupManagementContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(characterDialogHint(QStringLiteral("按住四线图标可调整分组顺序；解散分组不会删除角色"), this));

    _list = new DragReorderList;
    _list->setObjectName(QStringLiteral("groupList"));
    // The scroll area fills what it holds; the box shows the dialog's own surface.
    _list->widget()->setAutoFillBackground(false);
    _area = new CharacterListArea(QStringLiteral("暂无角色分组，点击下方新建分组"), _list, this);
    column->addWidget(_area, 1);

    QPointer<BookCharacterGroupManagementContent> self(this);
    _driver = std::make_unique<CharacterReorderDriver>(
        _list, [this](const QString& id, int, bool last) { return _item(id, last); },
        [self](int from, int to) {
            if (self) {
                self->_onReorder(from, to);
            }
        });
    // The listener is registered under this object's address, and the destructor must remove it
    // with the same key. The lambda is not a coroutine itself: it hands self to gmRepair(), whose
    // frame keeps its own copy.
    SyncUtil::registerIdentityRepairListener(
        this, [self](SyncIdentityRepairResult result) { return gmRepair(self, std::move(result)); });
    // The first rebuild() gives the area a state to show before the load started below has
    // delivered its result.
    rebuild();
    ErrorZone::spawn(_load());
}

BookCharacterGroupManagementContent::~BookCharacterGroupManagementContent() {
    SyncUtil::unregisterIdentityRepairListener(this);
}

// ---- loading and view ------------------------------------------------------------------------

QCoro::Task<void> BookCharacterGroupManagementContent::_load() {
    QPointer<BookCharacterGroupManagementContent> self(this);
    // Each load takes the next number and applies its result only if that number is still the
    // latest. If load 1 is waiting when load 2 starts, the generation is 2, so load 1 is dropped
    // even when it finishes last and cannot overwrite newer data.
    const int generation = ++_loadGeneration;
    QCoro::Task<CharacterGroups::Roster> reading = CharacterGroups::readRoster(_bookId);
    CharacterGroups::Roster roster = co_await std::move(reading);
    // A load that finishes after the dialog closed, or after a newer load began, is dropped.
    if (!self || self->_loadGeneration != generation) {
        co_return;
    }
    // Only groups that have characters get an entry; a row for an empty group reads 0 by default.
    // Characters whose groupId belongs to no listed group are counted under a key that no row
    // looks up.
    QMap<QString, int> counts;
    for (const BookCharacterEntity& c : std::as_const(roster.characters)) {
        ++counts[c.groupId];
    }
    // List and counts are replaced together, with no wait in between, so rebuild() never pairs a
    // new list with old counts.
    self->_groupList = std::move(roster.groups);
    self->_characterCounts = std::move(counts);
    self->_loading = false;
    // Counts only loads whose result was applied; a dropped load returns before this.
    ++self->_finishedLoads;
    self->rebuild();
}

void BookCharacterGroupManagementContent::rebuild() {
    // _load() does not set _loading again, so a later reload leaves the present rows on screen
    // until the new list is in.
    if (_loading) {
        _area->showLoading();
        return;
    }
    if (_groupList.isEmpty()) {
        // The driver's ids are cleared as well, so that it does not keep rows for groups that no
        // longer exist.
        _driver->setIds({});
        _area->showEmpty();
        return;
    }
    QStringList ids;
    ids.reserve(_groupList.size());
    for (const BookCharacterGroupEntity& g : _groupList) {
        // A group in _groupList must have an id: it is dereferenced here and in the other loops
        // over the list without a check.
        ids.append(*g.id);
    }
    _driver->setIds(ids);
    _area->showContent();
}

DragReorderRow BookCharacterGroupManagementContent::_item(const QString& groupId, bool last) {
    // The row works on a copy of the group. The tap handlers below keep that copy, because a
    // reload replaces _groupList and would leave a pointer into it dangling.
    BookCharacterGroupEntity group;
    for (const BookCharacterGroupEntity& g : _groupList) {
        if (*g.id == groupId) {
            group = g;
            break;
        }
    }
    auto* row = new CharacterReorderRow(!last);
    row->setObjectName(QStringLiteral("groupRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    MouseHover* name = gmNameArea(group.name, _characterCounts.value(groupId, 0), row);
    QPointer<BookCharacterGroupManagementContent> self(this);
    setCharacterTap(name, [self, group] {
        if (self) {
            self->_showRenameDialog(group);
        }
    });
    line->addWidget(name, 1);
    MouseHover* dissolve = gmDissolveButton(row);
    setCharacterTap(dissolve, [self, group] {
        if (self) {
            self->_confirmDelete(group);
        }
    });
    line->addWidget(dissolve);
    QWidget* handle = characterDragHandle(handleWidth, row);
    line->addWidget(handle);
    return DragReorderRow{0, row, handle};
}

// ---- dissolving ----------------------------------------------------------------------------

void BookCharacterGroupManagementContent::_confirmDelete(const BookCharacterGroupEntity& group) {
    QPointer<BookCharacterGroupManagementContent> self(this);
    CharacterDialogFrame::Confirmation c;
    // The group's id is part of the tag, so confirmations for different groups have different
    // tags.
    c.tag = gmDialogTag() + QStringLiteral("-delete-") + *group.id;
    c.title = QStringLiteral("解散分组");
    c.text = QStringLiteral("解散后，组内角色会移到未分组，角色本身不会被删除。");
    c.confirmLabel = QStringLiteral("解散");
    c.destructive = true;
    c.width = 360;
    c.maxHeight = 680;
    c.onConfirm = [self, group] {
        if (self) {
            ErrorZone::spawn(self->_deleteGroup(group));
        }
    };
    CharacterDialogFrame::showConfirmation(c);
}

// The group is passed by value because the coroutine outlives the call that starts it; a reference
// could dangle after the first wait.
QCoro::Task<void> BookCharacterGroupManagementContent::_deleteGroup(BookCharacterGroupEntity group) {
    QPointer<BookCharacterGroupManagementContent> self(this);
    const QString groupId = *group.id;
    // The action captures only the id, not the widget, so the transaction can finish after the
    // dialog is closed. It is a local of this coroutine, which keeps its captures alive while the
    // transaction runs.
    auto action = [groupId](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBBookCharacter characters(&txn);
        // Releasing the characters and deleting the group share one transaction: if it fails,
        // neither takes effect, and no character is left pointing to a deleted group.
        co_await characters.clearGroupBinding(groupId);
        TBBookCharacterGroup groups(&txn);
        // Whether the server knows the group is read here: a sync since the load may have
        // given it a usn, and then only a tombstone tells the server.
        const std::optional<BookCharacterGroupEntity> stored = co_await groups.findGroup(groupId);
        // If the group's row is already gone there is nothing to delete, but the characters are
        // still released and the transaction can commit.
        if (stored) {
            co_await groups.hardDeleteGroup(groupId, !stored->isSynced());
        }
    };
    const bool committed = co_await TBBase::runTransaction(action);
    if (!self) {
        co_return;
    }
    if (committed) {
        self->_notifyChanged();
    } else {
        HUDUtil::showToast(QStringLiteral("分组解散失败"));
    }
    // The opener's callback may have closed the dialog.
    if (!self) {
        co_return;
    }
    // The reload also runs after a failure, so the list shows what is stored in either case.
    QCoro::Task<void> reload = self->_load();
    co_await std::move(reload);
}

// The content may be destroyed when this returns. A caller that goes on to use members must check
// its own QPointer first, and nothing here touches a member after the callback.
void BookCharacterGroupManagementContent::_notifyChanged() {
    eventBus().fire(CharacterDataChangedEvent(_bookId));
    // A copy: the opener's reload may close this dialog.
    const std::function<void()> changed = _changed;
    if (changed) {
        changed();
    }
}

// ---- creating and renaming -------------------------------------------------------------------

void BookCharacterGroupManagementContent::_showCreateDialog() {
    QPointer<BookCharacterGroupManagementContent> self(this);
    CharacterSingleFieldDialog d;
    d.tag = gmDialogTag() + QStringLiteral("-create");
    d.title = QStringLiteral("新建分组");
    d.hint = QStringLiteral("请输入分组名称");
    d.confirmLabel = QStringLiteral("创建");
    d.maxLength = maxNameLength;
    d.onConfirm = [self](const QString& name) {
        if (self) {
            ErrorZone::spawn(self->_createGroup(name));
        }
    };
    d.show();
}

// The present groups are passed along with the new name. An empty result means no group was
// created: the list stays as it is, and neither the event nor the callback is triggered.
QCoro::Task<void> BookCharacterGroupManagementContent::_createGroup(QString name) {
    QPointer<BookCharacterGroupManagementContent> self(this);
    QCoro::Task<std::optional<BookCharacterGroupEntity>> creating =
        CharacterGroups::create(_bookId, name, _groupList);
    const std::optional<BookCharacterGroupEntity> group = co_await std::move(creating);
    if (group && self) {
        self->changedThenReload();
    }
}

// The reload is spawned, not awaited, so the calling coroutine ends without waiting for the new
// list.
void BookCharacterGroupManagementContent::changedThenReload() {
    QPointer<BookCharacterGroupManagementContent> self(this);
    _notifyChanged();
    // The opener's callback may have closed the dialog.
    if (self) {
        ErrorZone::spawn(self->_load());
    }
}

void BookCharacterGroupManagementContent::_showRenameDialog(const BookCharacterGroupEntity& group) {
    QPointer<BookCharacterGroupManagementContent> self(this);
    // Only the id is kept for the confirm callback; the group's other fields may have changed by
    // the time the new name is entered.
    const QString groupId = *group.id;
    CharacterSingleFieldDialog d;
    d.tag = gmDialogTag() + QStringLiteral("-rename-") + groupId;
    d.title = QStringLiteral("重命名分组");
    d.hint = QStringLiteral("请输入新的分组名称");
    d.confirmLabel = QStringLiteral("确定");
    d.initialValue = group.name;
    d.maxLength = maxNameLength;
    d.onConfirm = [self, groupId](const QString& name) {
        if (self) {
            ErrorZone::spawn(self->_renameGroup(groupId, name));
        }
    };
    d.show();
}

QCoro::Task<void> BookCharacterGroupManagementContent::_renameGroup(QString groupId, QString name) {
    // The group's own name is no conflict: renaming to it stores the group again.
    if (CharacterGroups::nameTaken(_groupList, name, groupId)) {
        HUDUtil::showToast(QStringLiteral("分组名称已存在"));
        co_return;
    }
    // The name is set in memory before the write, so that a name check made before the reload
    // already sees it. The rows are not rebuilt here; they follow with the reload.
    for (BookCharacterGroupEntity& g : _groupList) {
        if (*g.id == groupId) {
            g.name = name;
        }
    }
    QPointer<BookCharacterGroupManagementContent> self(this);
    // Only the name: a group renamed here and reordered or pulled elsewhere keeps the rest.
    TBBookCharacterGroup groups;
    // The writer is a local of this coroutine, so the update completes even if the dialog is
    // closed meanwhile; only the notification and the reload are then left out.
    QCoro::Task<int> update = groups.updateGroupName(groupId, name);
    co_await std::move(update);
    if (self) {
        self->changedThenReload();
    }
}

// ---- reordering ----------------------------------------------------------------------------

void BookCharacterGroupManagementContent::_onReorder(int from, int to) {
    // Both indexes must lie inside the list, since QList::move() requires it. A drop on the row's
    // own place ends here and saves nothing.
    if (from == to || from < 0 || to < 0 || from >= _groupList.size() || to >= _groupList.size()) {
        return;
    }
    // The target is the row's final index: moving 0 to 2 in A, B, C gives B, C, A. The rows are
    // rebuilt before anything is stored, so the new order shows at once.
    _groupList.move(from, to);
    rebuild();
    QList<BookCharacterGroupEntity*> sequence;
    sequence.reserve(_groupList.size());
    for (BookCharacterGroupEntity& g : _groupList) {
        sequence.append(&g);
    }
    // The pointers in sequence lead into _groupList, whereas the result is plain pairs of id and
    // sort number. The queued save holds those pairs and so stays valid when the list is replaced.
    const QList<QPair<QString, qint64>> sorts = characterNumbering(sequence);
    QPointer<BookCharacterGroupManagementContent> self(this);
    // Each queued save carries the order as it was after its own drag. If its turn comes after the
    // content is gone, it writes nothing and reports false. The captures are read only before the
    // first wait, and saveOrder() takes its own copy of the pairs.
    _saves.enqueue([self, sorts]() -> QCoro::Task<bool> {
        if (!self) {
            co_return false;
        }
        QCoro::Task<bool> saving = self->saveOrder(sorts);
        const bool ok = co_await std::move(saving);
        co_return ok;
    });
}

QCoro::Task<bool> BookCharacterGroupManagementContent::saveOrder(QList<QPair<QString, qint64>> sorts) {
    QPointer<BookCharacterGroupManagementContent> self(this);
    auto action = [sorts](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        // Only rows whose stored sort differs are written; a group removed by a sync meanwhile
        // changes no row, and the others still commit.
        TBBookCharacterGroup groups(&txn);
        QCoro::Task<int> writing = groups.updateGroupSorts(sorts);
        co_await std::move(writing);
    };
    // The result is reported even when the dialog was closed during the write. After a success no
    // reload is needed, because _onReorder() has already put the rows in this order.
    const bool committed = co_await TBBase::runTransaction(action);
    if (!self) {
        co_return committed;
    }
    if (committed) {
        self->_notifyChanged();
        co_return true;
    }
    // Failed: the stored order is shown again.
    HUDUtil::showToast(QStringLiteral("分组排序保存失败"));
    QCoro::Task<void> reload = self->_load();
    co_await std::move(reload);
    co_return false;
}

// ---- identity repair -----------------------------------------------------------------------

QCoro::Task<void> BookCharacterGroupManagementContent::_handleIdentityRepair(SyncIdentityRepairResult result) {
    const IdReplacements books = result.bookReplacements();
    const IdReplacements groups = result.replacementsFor(QStringLiteral("characterGroup"));
    const QString newBookId = gmMapped(books, _bookId);
    // The repair concerns this dialog if the book's id changes, or if a listed group's id or book
    // id is replaced. Otherwise the view is left alone and nothing is read.
    bool touched = newBookId != _bookId;
    for (const BookCharacterGroupEntity& g : std::as_const(_groupList)) {
        touched = touched || groups.contains(*g.id) || books.contains(g.bookId);
    }
    if (!touched) {
        co_return;
    }
    // The new book id must be in place before _load() below, which reads the groups by _bookId.
    // That load also makes an earlier one, still reading under the old id, drop its result.
    _bookId = newBookId;
    for (BookCharacterGroupEntity& g : _groupList) {
        g.id = gmMapped(groups, *g.id);
        g.bookId = gmMapped(books, g.bookId);
    }
    QMap<QString, int> counts;
    for (auto it = _characterCounts.cbegin(); it != _characterCounts.cend(); ++it) {
        // Counts are added, not assigned, because two old ids may map to the same new one: with a
        // holding 2 and b holding 3, both replaced by c, c gets 5.
        counts[gmMapped(groups, it.key())] += it.value();
    }
    _characterCounts = counts;
    // Rebuilding at once gives the driver the new ids, without waiting for the read that follows.
    rebuild();
    QCoro::Task<void> reload = _load();
    co_await std::move(reload);
}
