/*
 * Shows a book's characters as a relation graph beside a management pane that holds a list, a form
 * or a character selector. The content widget owns the state: user actions change its fields,
 * refresh the projection when focus or batch moved, and call rebuild(), which passes the state to
 * the child views. Saving and deleting end in _load(), which replaces both record lists and drops
 * ids that no longer exist. Sync events start the same load, and an identity repair first rewrites
 * the ids held in memory. Coroutines check that the widget still exists before they touch it after
 * a wait.
 */
#include "pages/book/characters/dialogs/book_character_relation_dialog.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "event/events.h"
#include "pages/book/characters/widgets/book_character_relation_graph.h"
#include "pages/book/characters/widgets/book_character_relation_panels.h"
#include "pages/book/characters/widgets/book_character_selector_panel.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>

namespace {

// A free coroutine, so that the pointer and the result are copied into its own frame; a lambda
// coroutine would read its captures from a lambda object that may be gone. A repair that arrives
// after the widget was destroyed ends here.
QCoro::Task<void> relDialogRepair(QPointer<BookCharacterRelationContent> content, SyncIdentityRepairResult result) {
    if (!content) {
        co_return;
    }
    QCoro::Task<void> repair = content->_handleIdentityRepair(result);
    co_await std::move(repair);
}

// An id without a replacement maps to itself, so this can be applied to ids whether or not the
// repair touched them: with x replaced by y, x gives y and z stays z.
QString relDialogMap(const IdReplacements& map, const QString& id) {
    return map.value(id, id);
}

} // namespace

// ---- BookCharacterRelationDialog ---------------------------------------------------------

QPointer<BookCharacterRelationContent> BookCharacterRelationDialog::show() const {
    const QString dialogTag = QString::fromLatin1(tag);
    // The builder can return only the frame, so the shared holder carries the content out. The
    // pointer returned is null if the builder has not run when showDialog returns.
    auto holder = std::make_shared<QPointer<BookCharacterRelationContent>>();
    const QString book = bookId;
    const QList<BookCharacterEntity> known = characters;
    CharacterDialogFrame::showDialog(dialogTag, [dialogTag, book, known, holder] {
        auto* content = new BookCharacterRelationContent(dialogTag, book, known);
        CharacterDialogFrame::Options o;
        o.tag = dialogTag;
        o.title = QStringLiteral("角色关系图");
        o.content = content;
        o.width = BookCharacterRelationContent::dialogWidth;
        o.height = BookCharacterRelationContent::dialogHeight;
        o.maxHeight = BookCharacterRelationContent::dialogHeight;
        o.contentInset = QMargins(24, 14, 24, 20);
        auto* frame = new CharacterDialogFrame(o);
        // The frame needs the content in its options, so the content is built first and learns its
        // frame afterwards. That is why rebuild() tests _frame before it requests a size.
        content->setFrame(frame);
        *holder = content;
        return frame;
    });
    return *holder;
}

QPointer<BookCharacterRelationContent> BookCharacterRelationDialog::open(const QString& bookId,
                                                                         const QList<BookCharacterEntity>& characters) {
    return BookCharacterRelationDialog{bookId, characters}.show();
}

// ---- set-up and disposal -------------------------------------------------------------------

BookCharacterRelationContent::BookCharacterRelationContent(QString dialogTag, QString bookId,
                                                           const QList<BookCharacterEntity>& characters,
                                                           QWidget* parent)
    : QWidget(parent), _dialogTag(std::move(dialogTag)), _bookId(std::move(bookId)) {
    setObjectName(QStringLiteral("bookCharacterRelationContent"));
    // These records only fill the first view; _load() replaces them with the stored rows.
    for (const BookCharacterEntity& c : characters) {
        _characters.append(std::make_shared<BookCharacterEntity>(c));
    }
    _graphController = new BookCharacterRelationGraphController(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _tabs = new QWidget(this);
    _tabsLayout = new QHBoxLayout(_tabs);
    _tabsLayout->setContentsMargins(0, 0, 0, 0);
    _tabsLayout->setSpacing(20);
    column->addWidget(_tabs);
    auto* panes = new QHBoxLayout;
    panes->setSpacing(18);
    _graphPanel = new BookCharacterRelationGraphPanel(this);
    panes->addWidget(_graphPanel, 5);
    _management = new QWidget(this);
    _management->setObjectName(QStringLiteral("relationManagementPane"));
    _managementLayout = new QVBoxLayout(_management);
    _managementLayout->setContentsMargins(0, 0, 0, 0);
    panes->addWidget(_management, 4);
    column->addLayout(panes, 1);

    // The projection has to exist before rebuild(), which hands it to the graph and takes the
    // relation list from it.
    _refreshProjection();
    QPointer<BookCharacterRelationContent> self(this);
    SyncUtil::registerIdentityRepairListener(
        this, [self](SyncIdentityRepairResult result) { return relDialogRepair(self, std::move(result)); });
    _syncSubscription = eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& event) {
        if (self) {
            self->_handleSyncStateUpdate(event);
        }
    });
    rebuild();
    ErrorZone::spawn(_load());
}

BookCharacterRelationContent::~BookCharacterRelationContent() {
    // QPointers to this widget are cleared only by the base class destructor, so the flag covers
    // the time until then. The repair listener was registered under this and is removed by the
    // same key.
    _disposed = true;
    SyncUtil::unregisterIdentityRepairListener(this);
    _syncSubscription = EventSubscription();
}

// ---- loading -------------------------------------------------------------------------------

QCoro::Task<void> BookCharacterRelationContent::_load() {
    QPointer<BookCharacterRelationContent> self(this);
    // Loads can overlap, for example when a sync event arrives during the reload after a save. The
    // first then holds generation 1 and the second 2; the first finds 2 when it resumes and
    // returns, so older rows don't overwrite newer ones. The book id is compared as well, because
    // an identity repair can replace it during the read.
    const int generation = ++_loadGeneration;
    const QString bookId = _bookId;
    TBBookCharacter characterTable;
    TBBookCharacterRelation relationTable;
    TBBookCharacter::ListFilter characterFilter;
    characterFilter.bookId = bookId;
    characterFilter.isDeleted = false;
    characterFilter.isExpunged = false;
    TBBookCharacterRelation::ListFilter relationFilter;
    relationFilter.bookId = bookId;
    relationFilter.isDeleted = false;
    relationFilter.isExpunged = false;
    // QCoro tasks start when they are called, so both reads are under way before the first is
    // awaited.
    QCoro::Task<QList<BookCharacterEntity>> characterRead = characterTable.findCharacterList(characterFilter);
    QCoro::Task<QList<BookCharacterRelationEntity>> relationRead = relationTable.findRelationList(relationFilter);
    QList<BookCharacterEntity> characters = co_await std::move(characterRead);
    QList<BookCharacterRelationEntity> relations = co_await std::move(relationRead);
    if (!self || self->_disposed || self->_loadGeneration != generation || self->_bookId != bookId) {
        co_return;
    }
    QList<CharacterPtr> loaded;
    QSet<QString> ids;
    loaded.reserve(characters.size());
    for (BookCharacterEntity& c : characters) {
        // The id is noted first, since the next statement moves the record away.
        ids.insert(CharacterGraphRecords::id(c));
        loaded.append(std::make_shared<BookCharacterEntity>(std::move(c)));
    }
    QList<RelationPtr> kept;
    kept.reserve(relations.size());
    for (BookCharacterRelationEntity& r : relations) {
        // A relation whose ends are not both loaded has nothing to join.
        if (ids.contains(r.characterAId) && ids.contains(r.characterBId)) {
            kept.append(std::make_shared<BookCharacterRelationEntity>(std::move(r)));
        }
    }
    self->_characters = loaded;
    self->_relations = kept;
    // Forgets the batches of characters that are gone. The empty key stands for the whole graph
    // and is kept.
    for (auto it = self->_batchByFocus.begin(); it != self->_batchByFocus.end();) {
        if (!it.key().isEmpty() && !ids.contains(it.key())) {
            it = self->_batchByFocus.erase(it);
        } else {
            ++it;
        }
    }
    // A form slot whose character is gone is emptied, here and for B below. _saveRelation() then
    // refuses until another character is picked, while the typed texts stay.
    if (!ids.contains(self->_characterAId)) {
        self->_characterAId.clear();
    }
    if (!ids.contains(self->_characterBId)) {
        self->_characterBId.clear();
    }
    self->_refreshProjection();
    self->rebuild();
}

// The list shares its records with _characters instead of copying them. relationRefs() does the
// same, which is what lets findRelation() recognise a relation by its pointer.
CharacterRefList BookCharacterRelationContent::characterRefs() const {
    CharacterRefList out;
    out.reserve(_characters.size());
    for (const CharacterPtr& c : _characters) {
        out.append(c);
    }
    return out;
}

RelationRefList BookCharacterRelationContent::relationRefs() const {
    RelationRefList out;
    out.reserve(_relations.size());
    for (const RelationPtr& r : _relations) {
        out.append(r);
    }
    return out;
}

QList<BookCharacterEntity> BookCharacterRelationContent::characterValues() const {
    QList<BookCharacterEntity> out;
    out.reserve(_characters.size());
    for (const CharacterPtr& c : _characters) {
        out.append(*c);
    }
    return out;
}

// An empty id means no focus or an unfilled slot, so it doesn't count as a character.
bool BookCharacterRelationContent::hasCharacter(const QString& id) const {
    if (id.isEmpty()) {
        return false;
    }
    for (const CharacterPtr& c : _characters) {
        if (CharacterGraphRecords::id(*c) == id) {
            return true;
        }
    }
    return false;
}

QString BookCharacterRelationContent::_name(const QString& id) const {
    for (const CharacterPtr& c : _characters) {
        if (CharacterGraphRecords::id(*c) == id) {
            return c->name;
        }
    }
    return QStringLiteral("已删除角色");
}

// Derives the projection from the records, the focus and the batch, but draws nothing; callers
// follow it with rebuild().
void BookCharacterRelationContent::_refreshProjection() {
    const CharacterRefList characters = characterRefs();
    const RelationRefList relations = relationRefs();
    CharacterRelationGraphProjection projection =
        CharacterRelationGraphProjection::build(characters, _focusCharacterId, _batchIndex, relations);
    if (projection.focusCharacterId() != _focusCharacterId) {
        // The focused character is gone: the whole graph at its remembered batch.
        _batchIndex = _batchByFocus.value(QString(), 0);
        projection = CharacterRelationGraphProjection::build(characters, QString(), _batchIndex, relations);
    }
    // The projection may settle on another batch than the one asked for. Its values are taken
    // back, so that fields, view and remembered batch agree: asked for batch 3 and answered with
    // 1, the dialog shows and remembers 1.
    _focusCharacterId = projection.focusCharacterId();
    _batchIndex = projection.batchIndex();
    _batchByFocus.insert(_focusCharacterId, _batchIndex);
    _projection = projection;
}

// ---- focus ---------------------------------------------------------------------------------

void BookCharacterRelationContent::_focusCharacter(const QString& characterId, bool fromSelector) {
    // A tap on the focused character changes nothing. The same choice made in the selector must
    // still go through, because it has to close the selector and bring the graph forward.
    if (characterId == _focusCharacterId && !fromSelector) {
        return;
    }
    _focusCharacterId = characterId;
    // Each focus returns to the batch last shown for it, and a character focused for the first
    // time starts at 0.
    _batchIndex = _batchByFocus.value(characterId, 0);
    if (fromSelector) {
        _graphTabSelected = true;
        _selectorMode.clear();
    }
    _refreshProjection();
    rebuild();
}

void BookCharacterRelationContent::_selectCharacterFromGraph(const QString& characterId) {
    _focusCharacter(characterId);
}

void BookCharacterRelationContent::_showAllRelations() {
    if (_focusCharacterId.isEmpty()) {
        return;
    }
    _focusCharacterId.clear();
    _batchIndex = _batchByFocus.value(QString(), 0);
    _refreshProjection();
    rebuild();
}

// The selector lives in the management pane, which arrange() hides in the expanded wide layout and
// under the graph tab in the narrow one. Both flags are therefore reset, whichever layout is
// active; _startCreate() and _beginEdit() do the same for the form.
void BookCharacterRelationContent::_openBrowseSelector(bool isolated) {
    _expanded = false;
    _graphTabSelected = false;
    _selectorMode = isolated ? QStringLiteral("isolated") : QStringLiteral("browse");
    rebuild();
}

// The index is not checked here; _refreshProjection() takes over whichever index the projection
// reports.
void BookCharacterRelationContent::_setBatch(int index) {
    _batchIndex = index;
    _refreshProjection();
    rebuild();
}

void BookCharacterRelationContent::_toggleExpanded() {
    _expanded = !_expanded;
    rebuild();
}

void BookCharacterRelationContent::_selectTab(bool graph) {
    _graphTabSelected = graph;
    rebuild();
}

// The slot, "a" or "b", becomes the selector mode. The selector takes the form's place in the
// pane, but the form's state stays in the fields, so the form comes back with its texts.
void BookCharacterRelationContent::_pickCharacter(const QString& slot) {
    _selectorMode = slot;
    rebuild();
}

void BookCharacterRelationContent::_chooseFromSelector(const BookCharacterEntity& character) {
    const QString id = CharacterGraphRecords::id(character);
    if (_selectorMode == QLatin1String("browse") || _selectorMode == QLatin1String("isolated")) {
        _focusCharacter(id, true);
        // Comes after _focusCharacter(), whose rebuild() has by then given the graph panel the
        // projection for the new focus.
        _graphController->focusCharacter(id);
        return;
    }
    if (_selectorMode == QLatin1String("a")) {
        _characterAId = id;
    } else if (_selectorMode == QLatin1String("b")) {
        _characterBId = id;
    }
    // With the mode cleared and _formOpen still set, rebuild() shows the form again with the slot
    // filled.
    _selectorMode.clear();
    rebuild();
}

// ---- the form ------------------------------------------------------------------------------

void BookCharacterRelationContent::_setFormTexts(const QString& aToB, const QString& bToA,
                                                 const QString& description) {
    _aToBText = aToB;
    _bToAText = bToA;
    _descriptionText = description;
}

void BookCharacterRelationContent::_startCreate() {
    _formOpen = true;
    _expanded = false;
    _graphTabSelected = false;
    _selectorMode.clear();
    // A null _editingRelation is what marks a creation, both for _saveRelation() and for the
    // form's inputs.
    _editingRelation.reset();
    // A new relation starts from the focused character if it is still loaded; the other end is
    // left for the writer to pick.
    _characterAId = hasCharacter(_focusCharacterId) ? _focusCharacterId : QString();
    _characterBId.clear();
    _setFormTexts({}, {}, {});
    rebuild();
}

// Compares pointers, not ids. A load fills the list with new objects, so a reference that a view
// took earlier is no longer found even though its id still exists. Null gives null.
BookCharacterRelationContent::RelationPtr BookCharacterRelationContent::findRelation(const RelationRef& relation) const {
    for (const RelationPtr& r : _relations) {
        if (r == relation) {
            return r;
        }
    }
    // Not one of the loaded records: edit a copy.
    return relation ? std::make_shared<BookCharacterRelationEntity>(*relation) : nullptr;
}

void BookCharacterRelationContent::_beginEdit(const RelationRef& relation) {
    if (!relation) {
        return;
    }
    _formOpen = true;
    _expanded = false;
    _graphTabSelected = false;
    _selectorMode.clear();
    _editingRelation = findRelation(relation);
    _characterAId = relation->characterAId;
    _characterBId = relation->characterBId;
    // The texts are edited in fields of their own, so cancelling leaves the loaded record as it
    // was.
    _setFormTexts(relation->aToBLabel, relation->bToALabel, relation->description);
    rebuild();
}

// Resets the form state except the two character slots, which _startCreate() and _beginEdit() set
// again before the form is next shown.
void BookCharacterRelationContent::_closeForm() {
    _formOpen = false;
    _selectorMode.clear();
    _editingRelation.reset();
    _isSaving = false;
    _setFormTexts({}, {}, {});
    rebuild();
}

// Checks the input, writes the row, reloads and closes the form. _isSaving is set before the first
// wait, so a second click during the write returns at once.
QCoro::Task<void> BookCharacterRelationContent::_saveRelation() {
    if (_isSaving) {
        co_return;
    }
    const QString a = _characterAId;
    const QString b = _characterBId;
    if (a.isEmpty() || b.isEmpty() || a == b) {
        HUDUtil::showToast(QStringLiteral("请选择两个不同的角色"));
        co_return;
    }
    // Two characters can have one relation, whichever way round: an existing pair X, Y also rules
    // out Y, X. The edited relation is skipped by id, since after a reload the list holds another
    // object for it.
    for (const RelationPtr& r : _relations) {
        if (_editingRelation && CharacterGraphRecords::id(*r) == CharacterGraphRecords::id(*_editingRelation)) {
            continue;
        }
        if ((r->characterAId == a && r->characterBId == b) || (r->characterAId == b && r->characterBId == a)) {
            HUDUtil::showToast(QStringLiteral("这两个角色已经存在关系"));
            co_return;
        }
    }
    QPointer<BookCharacterRelationContent> self(this);
    _isSaving = true;
    rebuild();
    const bool creating = !_editingRelation;
    BookCharacterRelationEntity record;
    if (creating) {
        record.id = IDUtil::getId();
        record.bookId = _bookId;
    } else {
        // Starts from a copy, which keeps the id and the columns the form doesn't edit, and leaves
        // the loaded record unchanged if the write fails.
        record = *_editingRelation;
    }
    record.characterAId = a;
    record.characterBId = b;
    record.aToBLabel = _aToBText.trimmed();
    record.bToALabel = _bToAText.trimmed();
    record.description = _descriptionText.trimmed();
    bool failed = false;
    bool vanished = false;
    try {
        TBBookCharacterRelation table;
        if (creating) {
            QCoro::Task<qint64> create = table.createRelation(record);
            co_await std::move(create);
        } else {
            // Only what the form edits: a sync may have changed the row's other columns.
            QCoro::Task<int> update = table.updateRelationForm(record);
            // The number of rows changed. Zero means that the relation was no longer there to
            // update, for example because a sync gave it another id.
            const int changed = co_await std::move(update);
            vanished = changed == 0;
        }
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("保存角色关系失败: ") + QString::fromUtf8(e.what()));
        failed = true;
    } catch (...) {
        failed = true;
    }
    // If the dialog was closed during the write, the result of the write stands and just the view
    // update is dropped.
    if (!self || self->_disposed) {
        co_return;
    }
    // The form stays open with its texts in both cases. Without clearing _isSaving, the guard at
    // the top would turn away every later attempt.
    if (failed || vanished) {
        self->_isSaving = false;
        self->rebuild();
        HUDUtil::showToast(failed ? QStringLiteral("保存失败，请稍后重试")
                                  : QStringLiteral("关系数据已在同步中更新，请重新打开后再编辑"));
        co_return;
    }
    // Reloads before the form closes, so that the list behind it already has the change. _isSaving
    // stays set meanwhile, which prevents a second save of the same form.
    QCoro::Task<void> reload = self->_load();
    co_await std::move(reload);
    if (self && !self->_disposed) {
        self->_isSaving = false;
        self->_closeForm();
    }
}

void BookCharacterRelationContent::_confirmDeleteRelation(const RelationRef& relation) {
    if (!relation) {
        return;
    }
    // The shared pointer keeps the record alive while the confirmation is open, even if a load
    // replaces the list in the meantime.
    const RelationPtr target = findRelation(relation);
    QPointer<BookCharacterRelationContent> self(this);
    CharacterDialogFrame::Confirmation c;
    c.tag = QStringLiteral("book-character-relation-delete-") + CharacterGraphRecords::id(*target);
    c.title = QStringLiteral("删除关系");
    c.text = QStringLiteral("确定删除这条角色关系吗？");
    c.confirmLabel = QStringLiteral("删除");
    c.destructive = true;
    c.width = 350;
    c.maxHeight = 260;
    c.onConfirm = [self, target] {
        if (self) {
            ErrorZone::spawn(self->deleteRelation(target));
        }
    };
    CharacterDialogFrame::showConfirmation(c);
}

QCoro::Task<void> BookCharacterRelationContent::deleteRelation(RelationPtr relation) {
    QPointer<BookCharacterRelationContent> self(this);
    const QString id = CharacterGraphRecords::id(*relation);
    // The stored row decides, not the loaded copy: a sync since the load may have given the
    // relation a usn, and then only a tombstone tells the server. A failure is logged by the
    // runner; the reload then still shows the relation.
    auto action = [id](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        // The table works on the transaction, so the check of the stored row and its removal
        // belong together.
        TBBookCharacterRelation table(&txn);
        const std::optional<BookCharacterRelationEntity> stored = co_await table.findRelation(id);
        // A row that is missing or already expunged needs no further deletion.
        if (!stored || stored->expunged == 1) {
            co_return;
        }
        // The flag is true for a stored usn of 0 and false for, say, 12, where the tombstone has
        // to remain.
        co_await table.hardDeleteRelation(id, stored->usn == 0);
    };
    QCoro::Task<bool> removing = TBBase::runTransaction(action);
    // Awaited while action is still in scope: a lambda coroutine reads its captures, here the id,
    // from the lambda object.
    co_await std::move(removing);
    if (!self || self->_disposed) {
        co_return;
    }
    QCoro::Task<void> reload = self->_load();
    co_await std::move(reload);
    // Closes the form only if it is editing the deleted relation. The test is by id because the
    // load has replaced the objects, and a form for another relation stays open.
    if (self && !self->_disposed && self->_formOpen && self->_editingRelation &&
        CharacterGraphRecords::id(*self->_editingRelation) == id) {
        self->_closeForm();
    }
}

// ---- sync ----------------------------------------------------------------------------------

void BookCharacterRelationContent::_handleSyncStateUpdate(const SyncStateUpdateEvent& event) {
    // The category is optional and is tested before it is read. A finished sync reloads whatever
    // its category; other states do so only for characters and their relations. Several events in
    // a row may start several loads, of which the generation counter lets the last one through.
    const bool concerns = event.syncDataCategory && (*event.syncDataCategory == SyncDataCategory::character ||
                                                     *event.syncDataCategory == SyncDataCategory::characterRelation);
    if (event.status == SyncStatus::finished || concerns) {
        ErrorZone::spawn(_load());
    }
}

// Moves the ids held in memory to their replacements, so that focus, form slots and remembered
// batches still mean the same records. Without it, a focus on x after x became y would be unknown
// to the next load, and the dialog would fall back to the whole graph.
QCoro::Task<void> BookCharacterRelationContent::_handleIdentityRepair(SyncIdentityRepairResult result) {
    QPointer<BookCharacterRelationContent> self(this);
    const IdReplacements books = result.replacementsFor(QStringLiteral("book"));
    const IdReplacements characters = result.replacementsFor(QStringLiteral("character"));
    const IdReplacements relations = result.replacementsFor(QStringLiteral("characterRelation"));
    // Keys can't be changed in place, so a new map is filled. If two old ids end up as one, the
    // later in key order wins: with a replaced by c, batches a: 2 and c: 1 leave c: 1.
    QMap<QString, int> batches;
    for (auto it = _batchByFocus.cbegin(); it != _batchByFocus.cend(); ++it) {
        batches.insert(relDialogMap(characters, it.key()), it.value());
    }
    _batchByFocus = batches;
    _bookId = relDialogMap(books, _bookId);
    _focusCharacterId = relDialogMap(characters, _focusCharacterId);
    _characterAId = relDialogMap(characters, _characterAId);
    _characterBId = relDialogMap(characters, _characterBId);
    for (const CharacterPtr& c : _characters) {
        c->id = relDialogMap(characters, CharacterGraphRecords::id(*c));
        c->bookId = relDialogMap(books, c->bookId);
    }
    // The edited relation may be a copy, or an object that a load has since removed from the list,
    // and then needs its own entry. The pointer test keeps it from being mapped twice, which with
    // x to y and y to z would turn x into z.
    QList<RelationPtr> records = _relations;
    if (_editingRelation && !records.contains(_editingRelation)) {
        records.append(_editingRelation);
    }
    for (const RelationPtr& r : records) {
        r->id = relDialogMap(relations, CharacterGraphRecords::id(*r));
        r->bookId = relDialogMap(books, r->bookId);
        r->characterAId = relDialogMap(characters, r->characterAId);
        r->characterBId = relDialogMap(characters, r->characterBId);
    }
    // Nothing has been awaited up to here, so the view changes to the new ids in one step. The
    // load that follows raises the generation, and with that a read begun under the old ids is
    // discarded.
    if (!_disposed) {
        _refreshProjection();
        rebuild();
    }
    QCoro::Task<void> reload = _load();
    co_await std::move(reload);
    Q_UNUSED(self);
}

// ---- views ---------------------------------------------------------------------------------

void BookCharacterRelationContent::resizeEvent(QResizeEvent*) {
    // Rebuilds only when the width crosses wideMinWidth, not at each step of a resize; exactly
    // wideMinWidth still counts as wide.
    const bool narrow = width() < wideMinWidth;
    if (narrow != _narrow) {
        // Set before rebuild(), which can resize the frame and so lead back into this handler; the
        // nested call then finds nothing changed.
        _narrow = narrow;
        // The expand toggle is offered only in the wide layout.
        rebuild();
    }
}

// Brings the views in line with the fields: frame size and graph inputs first, then the content of
// the management pane, and last the visibility of both panes.
void BookCharacterRelationContent::rebuild() {
    if (_frame) {
        const int w = _expanded ? enlargedWidth : dialogWidth;
        const int h = _expanded ? enlargedHeight : dialogHeight;
        _frame->setRequestedSize(w, h, h);
    }
    BookCharacterRelationGraphPanel::Inputs in;
    in.projection = _projection;
    // Names the focus and batch on show, such as "c7:2" for batch 2 of c7, or ":0" for the first
    // batch of the whole graph.
    in.layoutKey = _focusCharacterId + QLatin1Char(':') + QString::number(_batchIndex);
    in.controller = _graphController;
    in.focusName = _name(_focusCharacterId);
    in.expanded = _expanded;
    in.canToggleExpand = !_narrow;
    // Off while the form is open, since a tap on a relation would run _beginEdit() and overwrite
    // the typed texts.
    in.enabled = !_formOpen;
    QPointer<BookCharacterRelationContent> self(this);
    // Wraps a handler so that it does nothing once the widget is gone and otherwise gets the live
    // widget as its first argument. The caller's own arguments follow: onBatchChanged(2) becomes
    // f(widget, 2).
    auto guard = [self](auto f) {
        return [self, f](auto&&... args) {
            if (self) {
                f(self.data(), args...);
            }
        };
    };
    in.onSearch = guard([](BookCharacterRelationContent* s) { s->_openBrowseSelector(false); });
    in.onShowIsolated = guard([](BookCharacterRelationContent* s) { s->_openBrowseSelector(true); });
    in.onShowAll = guard([](BookCharacterRelationContent* s) { s->_showAllRelations(); });
    in.onToggleExpand = guard([](BookCharacterRelationContent* s) { s->_toggleExpanded(); });
    in.onBatchChanged = guard([](BookCharacterRelationContent* s, int index) { s->_setBatch(index); });
    in.onCharacterTap = guard([](BookCharacterRelationContent* s, const QString& id) { s->_selectCharacterFromGraph(id); });
    in.onRelationTap = guard([](BookCharacterRelationContent* s, const RelationRef& r) { s->_beginEdit(r); });
    _graphPanel->setInputs(std::move(in));
    rebuildManagement();
    arrange();
}

// The narrow layout shows one pane, chosen by _graphTabSelected, and ignores _expanded. The wide
// layout has no tabs and shows both panes, or the graph alone when expanded.
void BookCharacterRelationContent::arrange() {
    clearCharacterLayout(_tabsLayout);
    if (_narrow) {
        _tabs->show();
        _tabsLayout->addWidget(_paneTab(QStringLiteral("关系图"), _graphTabSelected, true, _tabs));
        _tabsLayout->addWidget(_paneTab(QStringLiteral("关系列表"), !_graphTabSelected, false, _tabs));
        _tabsLayout->addStretch(1);
        _graphPanel->setVisible(_graphTabSelected);
        _management->setVisible(!_graphTabSelected);
    } else {
        _tabs->hide();
        _graphPanel->show();
        _management->setVisible(!_expanded);
    }
}

// The selected state is fixed when the tab is made, because the painter captures it by value. A
// change of tab therefore goes through arrange(), which makes both tabs anew.
QWidget* BookCharacterRelationContent::_paneTab(const QString& text, bool selected, bool graph, QWidget* parent) {
    auto* tab = new MouseHover(parent);
    tab->setObjectName(QStringLiteral("relationPaneTab"));
    tab->setAccessibleName(text);
    tab->setProperty("selected", selected);
    tab->setCursor(Qt::PointingHandCursor);
    QFont f = tab->font();
    f.setPixelSize(14);
    f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    tab->setFont(f);
    // Measured with the font the painter uses, weight included, so that the heavier text of the
    // selected tab fits as well.
    tab->setFixedContentSize(QSize(QFontMetrics(f).horizontalAdvance(text) + 8, 30));
    tab->setPainter([text, selected, tab](QPainter& p, const QRect& r, bool) {
        p.setFont(tab->font());
        p.setPen(selected ? ThemeUtil::titleColor() : ThemeUtil::mutedTextColor());
        // Leaves the lowest 4 px out of the text area, so in a tab 30 high the text is centred in
        // 26 and keeps clear of the underline.
        p.drawText(r.adjusted(0, 0, 0, -4), Qt::AlignCenter, text);
        if (selected) {
            CustomUnderlineTabIndicator indicator;
            indicator.width = 16;
            indicator.paint(p, QRectF(r));
        }
    });
    QPointer<BookCharacterRelationContent> self(this);
    setCharacterTap(tab, [self, graph] {
        if (self) {
            self->_selectTab(graph);
        }
    });
    return tab;
}

// Fills the pane with the first that applies: the selector if a mode is set, the form if it is
// open, otherwise the list. This order lets a selector opened from the form cover it and give way
// to it again.
void BookCharacterRelationContent::rebuildManagement() {
    const QString builtFor = _selectorMode;
    if (!_selectorMode.isEmpty() && _selector && _selectorBuiltFor == builtFor) {
        // Same mode: keep the panel and its search text.
        const SelectorInputs in = selectorInputs();
        _selector->setInputs(in.characters, in.selectedId, in.otherId);
        return;
    }
    clearCharacterLayout(_managementLayout);
    // The old selector went with the cleared layout, so the pointer is reset before the test above
    // can use it again.
    _selector = nullptr;
    _selectorBuiltFor.clear();
    QPointer<BookCharacterRelationContent> self(this);
    if (!_selectorMode.isEmpty()) {
        _managementLayout->addWidget(_characterSelectorPanel(_management));
        _selectorBuiltFor = builtFor;
        return;
    }
    if (_formOpen) {
        // The form is made anew on each pass through here, so everything it shows has to come from
        // the fields.
        BookCharacterRelationForm::Inputs in;
        in.characters = characterValues();
        in.characterAId = _characterAId;
        in.characterBId = _characterBId;
        in.aToBText = _aToBText;
        in.bToAText = _bToAText;
        in.descriptionText = _descriptionText;
        in.isEditing = static_cast<bool>(_editingRelation);
        in.isSaving = _isSaving;
        in.onCancel = [self] {
            if (self) {
                self->_closeForm();
            }
        };
        in.onSave = [self] {
            if (self) {
                ErrorZone::spawn(self->_saveRelation());
            }
        };
        // Deletion is offered only for an existing relation. The handler holds the record itself,
        // so it doesn't depend on what _editingRelation points to later.
        if (_editingRelation) {
            const RelationPtr editing = _editingRelation;
            in.onDelete = [self, editing] {
                if (self) {
                    self->_confirmDeleteRelation(editing);
                }
            };
        }
        in.onPickCharacter = [self](const QString& slot) {
            if (self) {
                self->_pickCharacter(slot);
            }
        };
        // Just stores the text, as do the two handlers below. A rebuild() here would replace the
        // form, and with it the input being typed in.
        in.onAToBChanged = [self](const QString& t) {
            if (self) {
                self->_aToBText = t;
            }
        };
        in.onBToAChanged = [self](const QString& t) {
            if (self) {
                self->_bToAText = t;
            }
        };
        in.onDescriptionChanged = [self](const QString& t) {
            if (self) {
                self->_descriptionText = t;
            }
        };
        _managementLayout->addWidget(new BookCharacterRelationForm(std::move(in), _management));
        return;
    }
    BookCharacterRelationListPanel::Inputs in;
    in.characters = characterValues();
    in.relations = _projection.allRelations();
    in.focusCharacterId = _focusCharacterId;
    in.onCreate = [self] {
        if (self) {
            self->_startCreate();
        }
    };
    in.onShowAll = [self] {
        if (self) {
            self->_showAllRelations();
        }
    };
    in.onEdit = [self](const RelationRef& r) {
        if (self) {
            self->_beginEdit(r);
        }
    };
    in.onDelete = [self](const RelationRef& r) {
        if (self) {
            self->_confirmDeleteRelation(r);
        }
    };
    _managementLayout->addWidget(new BookCharacterRelationListPanel(std::move(in), _management));
}

// Supplies the selector both when it is created and when it is updated in place. Picking for "a"
// with x and y in the slots gives selected x and other y; picking for "b" gives the reverse. In
// the browse modes otherId stays empty, as no second end is involved.
BookCharacterRelationContent::SelectorInputs BookCharacterRelationContent::selectorInputs() const {
    SelectorInputs in;
    const bool isolated = _selectorMode == QLatin1String("isolated");
    const bool browse = isolated || _selectorMode == QLatin1String("browse");
    if (isolated) {
        for (const CharacterRef& c : _projection.isolatedCharacters()) {
            in.characters.append(*c);
        }
    } else {
        in.characters = characterValues();
    }
    // A character cannot be both ends of a relation.
    if (browse) {
        in.selectedId = _focusCharacterId;
    } else if (_selectorMode == QLatin1String("a")) {
        in.selectedId = _characterAId;
        in.otherId = _characterBId;
    } else {
        in.selectedId = _characterBId;
        in.otherId = _characterAId;
    }
    return in;
}

QWidget* BookCharacterRelationContent::_characterSelectorPanel(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("relationSelectorBox"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const bool isolated = _selectorMode == QLatin1String("isolated");
    const bool browse = isolated || _selectorMode == QLatin1String("browse");
    auto* header = new QHBoxLayout;
    auto* title = DialogFrame::themedLabel(isolated ? QStringLiteral("未建立关系的角色")
                                           : browse ? QStringLiteral("查找角色")
                                                    : QStringLiteral("选择角色"),
                                           15, box, &ThemeUtil::titleColor, true);
    title->setObjectName(QStringLiteral("relationSelectorTitle"));
    header->addWidget(title, 1);
    QPointer<BookCharacterRelationContent> self(this);
    header->addWidget(new RelationTextAction(QStringLiteral("返回"), [self] {
        if (self) {
            // Clears just the mode, so the pane returns to the form if one is open and to the list
            // otherwise, with the slots unchanged.
            self->_selectorMode.clear();
            self->rebuild();
        }
    }, box));
    column->addLayout(header);
    const SelectorInputs in = selectorInputs();
    // Kept in _selector so that rebuildManagement() can pass new characters to this panel while
    // the mode stays the same.
    _selector = new BookCharacterSelectorPanel(in.characters, in.selectedId, in.otherId,
                                               [self](const BookCharacterEntity& c) {
                                                   if (self) {
                                                       self->_chooseFromSelector(c);
                                                   }
                                               },
                                               box);
    column->addWidget(_selector, 1);
    return box;
}
