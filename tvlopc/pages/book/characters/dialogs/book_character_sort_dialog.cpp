/*
 * Lets the user drag a book's characters into a new order within their group and stores that
 * order. A load splits the roster by group, and rebuild() turns each group that has characters
 * into a section with its own reorder driver. A finished drag changes the local lists at once,
 * then the whole book is renumbered and the write is queued; if the write fails, a reload brings
 * back the stored order. Identity repairs rewrite the held ids first and reload afterwards. Loads
 * may overlap, so a generation counter lets only the newest one apply its result.
 */
#include "pages/book/characters/dialogs/book_character_sort_dialog.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/utils/character_groups.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace {

// An id without a replacement comes back unchanged, so callers can pass ids through without
// testing them first.
QString csMapped(const IdReplacements& map, const QString& id) {
    return map.value(id, id);
}

// Both arguments are taken by value and so live in the coroutine frame, independent of the
// listener lambda that made the call. The QPointer covers a repair that arrives after the content
// is gone.
QCoro::Task<void> csRepair(QPointer<BookCharacterSortContent> content, SyncIdentityRepairResult result) {
    if (!content) {
        co_return;
    }
    QCoro::Task<void> repair = content->_handleIdentityRepair(result);
    co_await std::move(repair);
}

// A character row painted by itself (a book may list thousands): the name and, when there is
// one, the summary below it in small muted text, each on one line; the handle at the right.
class CsCharacterRow : public CharacterReorderRow {
public:
    CsCharacterRow(QString name, QString summary, bool separator)
        : CharacterReorderRow(separator), _name(std::move(name)), _summary(std::move(summary)) {
        setObjectName(QStringLiteral("characterSortRow"));
        setAccessibleName(_name);
        _handle = characterDragHandle(BookCharacterSortContent::handleWidth, this);
    }
    QWidget* handle() const { return _handle; }

protected:
    // No layout manages the handle, so it is pinned to the right edge again on every resize.
    void resizeEvent(QResizeEvent*) override { _handle->move(width() - _handle->width(), 0); }
    void paintEvent(QPaintEvent* event) override {
        CharacterReorderRow::paintEvent(event);
        // While the row is marked as the drag slot, only the base class painting runs and the text
        // is left out.
        if (property("dragSlot").toBool()) {
            return;
        }
        QPainter p(this);
        const int left = 16;
        // What is left for text after the margin, the handle and a gap of 8: a 400 px row with a
        // 40 px handle leaves 336. The clamp keeps a very narrow row from producing a negative
        // width.
        const int room = std::max(0, width() - left - _handle->width() - 8);
        QFont nameFont = font();
        nameFont.setPixelSize(14);
        // Measured with the same font the painter gets; with other metrics the elided text would
        // not match the room.
        const QFontMetrics nameMetrics(nameFont);
        p.setFont(nameFont);
        p.setPen(ThemeUtil::titleColor());
        if (_summary.isEmpty()) {
            p.drawText(QRect(left, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
                       nameMetrics.elidedText(_name, Qt::ElideRight, room));
            return;
        }
        QFont summaryFont = font();
        summaryFont.setPixelSize(12);
        const QFontMetrics summaryMetrics(summaryFont);
        const int gap = 3;
        // Centres both lines as one block. With a height of 64 and line heights of 20 and 17, top
        // is (64 - 20 - 3 - 17) / 2 = 12; the summary then starts at 35 and ends at 52, leaving 12
        // below.
        const int top = (height() - nameMetrics.height() - gap - summaryMetrics.height()) / 2;
        p.drawText(QRect(left, top, room, nameMetrics.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   nameMetrics.elidedText(_name, Qt::ElideRight, room));
        p.setFont(summaryFont);
        p.setPen(ThemeUtil::mutedTextColor());
        p.drawText(QRect(left, top + nameMetrics.height() + gap, room, summaryMetrics.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, summaryMetrics.elidedText(_summary, Qt::ElideRight, room));
    }

private:
    QString _name;
    QString _summary;
    QWidget* _handle = nullptr;
};

} // namespace

// The changed callback runs after each committed save, not when the dialog closes. The builder
// lambda captures copies, so it does not depend on the caller's arguments staying alive.
void BookCharacterSortDialog::show(const QString& bookId, std::function<void()> changed) {
    const QString dialogTag = QString::fromLatin1(tag);
    CharacterDialogFrame::showDialog(dialogTag, [dialogTag, bookId, changed] {
        auto* content = new BookCharacterSortContent(bookId, changed);
        CharacterDialogFrame::Options o;
        o.tag = dialogTag;
        o.title = QStringLiteral("角色排序");
        o.content = content;
        o.width = BookCharacterSortContent::dialogWidth;
        o.height = BookCharacterSortContent::dialogHeight;
        o.maxHeight = BookCharacterSortContent::dialogMaxHeight;
        o.actions = {new CharacterDialogButton(QStringLiteral("关闭"),
                                               [dialogTag] { CharacterDialogFrame::dismiss(dialogTag); })};
        return new CharacterDialogFrame(o);
    });
}

// ---- set-up --------------------------------------------------------------------------------

BookCharacterSortContent::BookCharacterSortContent(QString bookId, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), _bookId(std::move(bookId)), _changed(std::move(changed)) {
    setObjectName(QStringLiteral("characterSortContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(characterDialogHint(QStringLiteral("按住四线图标可调整同一分组内的角色顺序"), this));

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("characterSortScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    auto* sections = new QWidget;
    _sections = new QVBoxLayout(sections);
    _sections->setContentsMargins(0, 0, 0, 0);
    _sections->setSpacing(0);
    // The layout is already set at this point, as QScrollArea expects. The call also turns on
    // background filling for the widget, so switching that off has to come afterwards.
    _scroll->setWidget(sections);
    // The scroll area fills what it holds; the box shows the dialog's own surface.
    sections->setAutoFillBackground(false);
    _area = new CharacterListArea(QStringLiteral("暂无角色，点击右上角新建"), _scroll, this);
    column->addWidget(_area, 1);

    QPointer<BookCharacterSortContent> self(this);
    // Registered under this as the key, which the destructor uses to remove it again.
    SyncUtil::registerIdentityRepairListener(
        this, [self](SyncIdentityRepairResult result) { return csRepair(self, std::move(result)); });
    // Gives the area something to show before the load delivers; while _loading is set, rebuild()
    // stops at the loading view.
    rebuild();
    ErrorZone::spawn(_load());
}

BookCharacterSortContent::~BookCharacterSortContent() {
    SyncUtil::unregisterIdentityRepairListener(this);
}

// Null for a group without a section, for instance an empty group or any group during loading. The
// pointer is good only until the next rebuild(), which replaces the lists.
DragReorderList* BookCharacterSortContent::sectionList(const QString& groupId) const {
    auto it = _drivers.find(groupId);
    return it == _drivers.end() ? nullptr : it->second->list();
}

// ---- loading and view ------------------------------------------------------------------------

QCoro::Task<void> BookCharacterSortContent::_load() {
    QPointer<BookCharacterSortContent> self(this);
    // If loads 1 and 2 overlap and 1 finishes last, it finds the counter at 2 and leaves without
    // touching anything. self is tested first because the counter cannot be read once the widget
    // is deleted.
    const int generation = ++_loadGeneration;
    QCoro::Task<CharacterGroups::Roster> reading = CharacterGroups::readRoster(_bookId);
    CharacterGroups::Roster roster = co_await std::move(reading);
    if (!self || self->_loadGeneration != generation) {
        co_return;
    }
    QList<BookCharacterGroupEntity>& groups = roster.groups;
    const QList<BookCharacterEntity>& characters = roster.characters;
    QMap<QString, QList<BookCharacterEntity>> byGroup;
    QSet<QString> groupIds;
    // Each group gets an entry even if no character belongs to it. The map sorts by id, so the
    // display order comes from _groupList, not from here.
    for (const BookCharacterGroupEntity& g : std::as_const(groups)) {
        groupIds.insert(*g.id);
        byGroup.insert(*g.id, {});
    }
    byGroup.insert(QString(), {});
    // A group dissolved elsewhere leaves its characters with an id no loaded group has.
    for (const BookCharacterEntity& c : characters) {
        // A character whose group id is unknown, say g9 when only g1 and g2 were loaded, is listed
        // as ungrouped. Only its place changes; its groupId field keeps g9.
        byGroup[groupIds.contains(c.groupId) ? c.groupId : QString()].append(c);
    }
    // No await lies between these assignments and rebuild(), so the view cannot be built from new
    // groups and old characters.
    self->_groupList = std::move(groups);
    self->_charactersByGroup = std::move(byGroup);
    self->_loading = false;
    ++self->_finishedLoads;
    self->rebuild();
}

void BookCharacterSortContent::rebuild() {
    // The sections go; their lists are deleted later, as one of them may be ending a drag.
    clearCharacterLayout(_sections);
    // From here sectionList() finds nothing until the new sections have registered their drivers.
    _drivers.clear();
    if (_loading) {
        _area->showLoading();
        return;
    }
    bool any = false;
    for (const QList<BookCharacterEntity>& list : std::as_const(_charactersByGroup)) {
        any = any || !list.isEmpty();
    }
    if (!any) {
        _area->showEmpty();
        return;
    }
    QWidget* host = _scroll->widget();
    // Sections follow _groupList with the ungrouped one last. _saveOrder() walks the same order,
    // so what is read from top to bottom is what gets numbered.
    for (const BookCharacterGroupEntity& g : std::as_const(_groupList)) {
        if (!_charactersByGroup.value(*g.id).isEmpty()) {
            _sections->addWidget(_groupSection(*g.id, g.name, host));
        }
    }
    if (!_charactersByGroup.value(QString()).isEmpty()) {
        _sections->addWidget(_groupSection(QString(), QStringLiteral("未分组"), host));
    }
    // The stretch takes the spare height, which keeps a few short sections at the top.
    _sections->addStretch(1);
    _area->showContent();
}

QWidget* BookCharacterSortContent::_groupSection(const QString& groupId, const QString& name, QWidget* parent) {
    const QList<BookCharacterEntity>& characters = _charactersByGroup[groupId];
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("characterSortSection"));
    section->setProperty("groupId", groupId);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString header = name + QStringLiteral("（") + QString::number(characters.size()) + QStringLiteral("）");
    auto* title = characterOneLine(header, 13, &ThemeUtil::subtitleColor, section, true);
    title->setObjectName(QStringLiteral("characterSortSectionHeader"));
    title->setContentsMargins(16, 12, 16, 6);
    column->addWidget(title);
    auto* list = new DragReorderList(section);
    list->setObjectName(QStringLiteral("characterSortList"));
    list->setFitsRows(true);
    list->widget()->setAutoFillBackground(false);
    column->addWidget(list);

    QPointer<BookCharacterSortContent> self(this);
    // The row builder may use this directly because the driver is owned by _drivers and ends with
    // the widget. The drop callback goes through the QPointer and does nothing once the content is
    // gone.
    auto driver = std::make_unique<CharacterReorderDriver>(
        list, [this, groupId](const QString& id, int, bool last) { return _item(groupId, id, last); },
        [self, groupId](int from, int to) {
            if (self) {
                self->_onReorder(groupId, from, to);
            }
        });
    QStringList ids;
    ids.reserve(characters.size());
    for (const BookCharacterEntity& c : characters) {
        ids.append(*c.id);
    }
    driver->setIds(ids);
    // Ownership moves into the map; otherwise the driver would be destroyed on return and the list
    // would lose its callbacks.
    _drivers[groupId] = std::move(driver);
    return section;
}

// Looks the character up by id when the row is built, so it shows the current list's data. An id
// that is not found gives a row with a default entity's texts. The last row gets no separator.
DragReorderRow BookCharacterSortContent::_item(const QString& groupId, const QString& characterId, bool last) {
    BookCharacterEntity character;
    for (const BookCharacterEntity& c : _charactersByGroup[groupId]) {
        if (*c.id == characterId) {
            character = c;
            break;
        }
    }
    auto* row = new CsCharacterRow(character.name, character.summary, !last);
    return DragReorderRow{0, row, row->handle()};
}

// ---- reordering and saving -------------------------------------------------------------------

void BookCharacterSortContent::_onReorder(const QString& groupId, int from, int to) {
    auto entry = _charactersByGroup.find(groupId);
    // A drop on the same place saves nothing, and indexes that no longer fit the list are ignored.
    if (from == to || entry == _charactersByGroup.end() || from < 0 || to < 0 || from >= entry->size() ||
        to >= entry->size()) {
        return;
    }
    // The target is the final index: moving 0 to 2 in A, B, C, D gives B, C, A, D.
    entry->move(from, to);
    QStringList ids;
    ids.reserve(entry->size());
    for (const BookCharacterEntity& c : std::as_const(*entry)) {
        ids.append(*c.id);
    }
    // Only this section's rows change; the others keep their widgets.
    if (auto driver = _drivers.find(groupId); driver != _drivers.end()) {
        driver->second->setIds(ids);
    }
    _saveOrder();
}

void BookCharacterSortContent::_saveOrder() {
    // The pointers lead into the lists of _charactersByGroup, so they are used only within this
    // call, before those lists can change.
    QList<BookCharacterEntity*> sequence;
    for (const BookCharacterGroupEntity& g : std::as_const(_groupList)) {
        auto entry = _charactersByGroup.find(*g.id);
        if (entry == _charactersByGroup.end()) {
            continue;
        }
        for (BookCharacterEntity& c : *entry) {
            sequence.append(&c);
        }
    }
    if (auto ungrouped = _charactersByGroup.find(QString()); ungrouped != _charactersByGroup.end()) {
        for (BookCharacterEntity& c : *ungrouped) {
            sequence.append(&c);
        }
    }
    // Numbered now rather than when the save runs, so each queued save carries the order as it
    // stood after its own drag. The sequence spans the whole book: with A and B in a group and C
    // ungrouped, it is A, B, C.
    const QList<QPair<QString, qint64>> sorts = characterNumbering(sequence);
    QPointer<BookCharacterSortContent> self(this);
    _saves.enqueue([self, sorts]() -> QCoro::Task<bool> {
        if (!self) {
            co_return false;
        }
        // Captures belong to the lambda object, not to the coroutine frame, so after the await
        // only locals are used.
        QCoro::Task<bool> saving = self->writeOrder(sorts);
        const bool ok = co_await std::move(saving);
        co_return ok;
    });
}

QCoro::Task<bool> BookCharacterSortContent::writeOrder(QList<QPair<QString, qint64>> sorts) {
    QPointer<BookCharacterSortContent> self(this);
    // Copied before the first await because the event below needs it even if the dialog has closed
    // by then.
    const QString bookId = _bookId;
    auto action = [sorts](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        // Only sort, and only where the stored number differs: a rename, alias or group change
        // pulled since the load stays. A character removed by a sync meanwhile changes no row;
        // the others still commit.
        TBBookCharacter characters(&txn);
        QCoro::Task<int> writing = characters.updateCharacterSorts(sorts);
        co_await std::move(writing);
    };
    // The action is a named local, so the lambda and its captured numbers stay alive in this frame
    // until the transaction ends.
    const bool committed = co_await TBBase::runTransaction(action);
    if (committed) {
        // Fired whether or not the dialog is still open. Handlers may close it, which is why self
        // is tested only afterwards.
        eventBus().fire(CharacterDataChangedEvent(bookId));
        if (self) {
            // A copy is called because the callback could delete the content, and with it the
            // member function object while it runs.
            const std::function<void()> changed = self->_changed;
            if (changed) {
                changed();
            }
        }
        co_return true;
    }
    HUDUtil::showToast(QStringLiteral("角色排序保存失败"));
    // The drag has already changed the local lists, so reading the roster again is what undoes it
    // on screen.
    if (self) {
        QCoro::Task<void> reload = self->_load();
        co_await std::move(reload);
    }
    co_return false;
}

// ---- identity repair -----------------------------------------------------------------------

QCoro::Task<void> BookCharacterSortContent::_handleIdentityRepair(SyncIdentityRepairResult result) {
    const IdReplacements books = result.bookReplacements();
    const IdReplacements groups = result.replacementsFor(QStringLiteral("characterGroup"));
    const IdReplacements characters = result.replacementsFor(QStringLiteral("character"));
    const QString newBookId = csMapped(books, _bookId);
    // Nothing is rebuilt or reloaded unless the repair concerns the book, a listed group, a
    // character or a character's group id.
    bool touched = newBookId != _bookId;
    for (const BookCharacterGroupEntity& g : std::as_const(_groupList)) {
        touched = touched || groups.contains(*g.id);
    }
    for (const QList<BookCharacterEntity>& list : std::as_const(_charactersByGroup)) {
        for (const BookCharacterEntity& c : list) {
            touched = touched || characters.contains(*c.id) || groups.contains(c.groupId);
        }
    }
    if (!touched) {
        co_return;
    }
    // Has to change before the reload below, which reads the roster by _bookId.
    _bookId = newBookId;
    for (BookCharacterGroupEntity& g : _groupList) {
        g.id = csMapped(groups, *g.id);
        g.bookId = csMapped(books, g.bookId);
    }
    QMap<QString, QList<BookCharacterEntity>> byGroup;
    for (auto it = _charactersByGroup.begin(); it != _charactersByGroup.end(); ++it) {
        // The map keys need the same rewriting as the entities, since sections look their
        // characters up by group id. Should two old keys lead to one new id, their lists are
        // joined in map order instead of one replacing the other.
        QList<BookCharacterEntity>& list = byGroup[csMapped(groups, it.key())];
        for (BookCharacterEntity c : std::as_const(it.value())) {
            c.id = csMapped(characters, *c.id);
            c.bookId = csMapped(books, c.bookId);
            c.groupId = csMapped(groups, c.groupId);
            list.append(c);
        }
    }
    _charactersByGroup = byGroup;
    // Shows the repaired ids at once, so a drag made before the reload returns already saves under
    // them. The reload also raises the generation, which discards a load started with the old book
    // id.
    rebuild();
    QCoro::Task<void> reload = _load();
    co_await std::move(reload);
}
