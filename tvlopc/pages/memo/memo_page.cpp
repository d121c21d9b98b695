/*
 * Builds the memo page's views, wires them to the parts that hold its state, and runs the
 * coroutines that load, open, create and switch notes. A tap or menu action begins a transition on
 * the open note, waits until that note may be left, then changes the list context and reloads. The
 * generation number from beginTransition() ties these steps together: a step that resumes and
 * finds a newer number stops. After a wait the page itself may be gone, so the coroutines hold a
 * QPointer to it and test that before touching members. List and editor are redrawn from the
 * parts' current state by refreshNoteList() and refreshEditorPanel().
 */
#include "pages/memo/memo_page.h"

#include "data/local/mapper/writer/tb_memo_note.h"
#include "pages/memo/logics/memo_save_coordinator.h"
#include "pages/memo/memo_batch_actions.h"
#include "pages/memo/memo_group_actions.h"
#include "pages/memo/memo_note_list.h"
#include "pages/memo/memo_open_note_controller.h"
#include "pages/memo/memo_page_menus.h"
#include "pages/memo/memo_search_opener.h"
#include "pages/memo/memo_sync_reactions.h"
#include "pages/memo/memo_trash_mode.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "pages/memo/widgets/memo_editor_panel.h"
#include "pages/memo/widgets/memo_group_bar.h"
#include "pages/memo/widgets/memo_list_panel.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "platform/rich_text/rich_text_document.h"
#include "utils/error_zone.h"
#include "utils/id_util.h"
#include "utils/theme_util.h"
#include "widget/content_visibility_refresh.h"
#include "widget/workspace_frame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// Swallows pointer input over the page while a sync runs; keys pass (it never takes focus).
class MemoSyncBlocker : public QWidget {
public:
    // Without a system background the widget paints nothing, so the page stays visible beneath it
    // while it takes the pointer.
    explicit MemoSyncBlocker(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("memoSyncBlocker"));
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // An ignored mouse event would travel on to the parent widget, here the page; accepting it
    // ends it at the blocker. The same holds for the four handlers below.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }
};
} // namespace

MemoPage::MemoPage(std::function<void()> showBookshelf, bool isActive, QWidget* parent)
    : QWidget(parent), onShowBookshelf(std::move(showBookshelf)), _isActive(isActive) {
    setObjectName(QStringLiteral("MemoPage"));
    QPointer<MemoPage> self(this);
    _contentVisibilityRefresh = std::make_unique<ContentVisibilityRefresh>(this, false, [self] {
        if (self) self->refreshContentVisibility();
    });
    // The trash part does not exist yet, so the controller gets a callback instead of a value.
    // isTrashMode() reads as false until _trash is set.
    _openNote = std::make_unique<MemoOpenNoteController>([self] { return self && self->isTrashMode(); });
    _list = std::make_unique<MemoNoteList>();
    _sync = std::make_unique<MemoSyncReactions>(*this);
    _trash = std::make_unique<MemoTrashMode>(*this);
    _batch = std::make_unique<MemoBatchActions>(*this);
    _groups = std::make_unique<MemoGroupActions>(*this);
    _search = std::make_unique<MemoSearchOpener>(*this);
    _menus = std::make_unique<MemoPageMenus>(*this);
    // Needs the parts above: the top bar and the preview bar come from _trash, and the first
    // refresh reads _list, _openNote and _batch.
    buildFrame();
    connect(_openNote.get(), &MemoOpenNoteController::documentReleasing, this, &MemoPage::_detachEditor);
    // setText() emits textChanged when the text differs, so a title replaced by the controller
    // also comes back to it through titleEdited(). The cursor is set afterwards because setText()
    // moves it to the end.
    connect(_openNote.get(), &MemoOpenNoteController::titleReplaced, this, [this](const QString& text, int cursor) {
        _editorPanel->titleField()->setText(text);
        _editorPanel->titleField()->setCursorPosition(cursor);
    });
    connect(_openNote.get(), &MemoOpenNoteController::noteLoaded, this, [this] {
        refreshEditorPanel();
        refreshNoteList();
    });
    connect(_openNote.get(), &MemoOpenNoteController::noteStored, this, &MemoPage::_showStoredNote);
    // Started last, when the views and connections it relies on are in place.
    ErrorZone::spawn(_loadData());
}

MemoPage::~MemoPage() {
    // Set first, so that a refresh triggered by the teardown below returns at once instead of
    // touching the views.
    _isDisposed = true;
    _list->invalidate();
    _openNote->cancelPendingLoad();
    // The editor lets go of the document before it goes.
    _detachEditor();
    // The parts are destroyed after this body but before QObject drops its connections. Without
    // the disconnect, a signal sent while the controller goes would reach a page whose members are
    // partly gone.
    disconnect(_openNote.get(), nullptr, this, nullptr);
    _contentVisibilityRefresh.reset();
}

void MemoPage::setActive(bool active) {
    if (_isActive == active) return;
    _isActive = active;
    // The trailing status views show while the page is active; the "more" button beside them is
    // not touched.
    if (_topBarTrailing) _topBarTrailing->setVisible(active);
}

const QList<MemoGroupEntity>& MemoPage::groupList() const { return _list->groups(); }
const QList<MemoNoteEntity>& MemoPage::noteList() const { return _list->notes(); }
const std::optional<MemoNoteEntity>& MemoPage::currentNote() const { return _openNote->currentNote(); }
const QList<MemoAssetEntity>& MemoPage::currentAssets() const { return _openNote->currentAssets(); }
std::optional<QString> MemoPage::selectedGroupId() const { return _list->selectedGroupId(); }
qint64 MemoPage::allNoteCount() const { return _list->allCount(); }
qint64 MemoPage::ungroupedNoteCount() const { return _list->ungroupedCount(); }
int MemoPage::loadGeneration() const { return _list->loadGeneration(); }
// This and the next two queries answer false while their part is not built, so they can be asked
// during construction. The accessors that dereference a part directly have no such guard.
bool MemoPage::isSyncing() const { return _sync && _sync->isSyncing(); }
bool MemoPage::isTrashMode() const { return _trash && _trash->isActive(); }
bool MemoPage::isBatchMode() const { return _batch && _batch->isActive(); }
const QSet<QString>& MemoPage::selectedNoteIds() const { return _batch->selectedIds(); }
bool MemoPage::isCurrentNoteReadOnly() const { return _openNote->isUnreadable(); }
RichTextDocument* MemoPage::documentController() const { return _openNote->document(); }
MemoSaveCoordinator& MemoPage::saveCoordinator() const { return _openNote->saveCoordinator(); }
QWidget* MemoPage::topBarStack() const { return _topBarStack; }
double MemoPage::leftPanelWidth() const { return _listPanel->panelWidth(); }
QLineEdit* MemoPage::titleField() const { return _editorPanel->titleField(); }
MemoRichEditor* MemoPage::bodyEditor() const { return _editorPanel->bodyEditor(); }
MemoNoteListView* MemoPage::noteListView() const { return _listPanel->listView(); }
QWidget* MemoPage::resizeHandle() const { return _listPanel->resizeHandle(); }
MemoGroupBar* MemoPage::groupBar() const { return _listPanel->groupBar(); }

// ---- passing between the parts -------------------------------------------------------

QCoro::Task<void> MemoPage::_loadData() {
    QPointer<MemoPage> self(this);
    _openNote->cancelPendingLoad();
    QCoro::Task<std::optional<MemoNoteList::Loaded>> loading = _list->load(isTrashMode());
    std::optional<MemoNoteList::Loaded> loaded = co_await loading;
    if (!self || !loaded) co_return;
    const std::optional<MemoNoteEntity> open = _openNote->currentNote();
    // An open note that is about to vanish from the list has its assets reconciled first, while
    // its entity is still at hand. That wait gives another load time to start, hence the
    // isCurrent() check before the result is applied.
    if (open && !MemoNoteList::listHolds(loaded->notes, open->id.value())) {
        QCoro::Task<void> reconciling = MemoOpenNoteController::reconcileAssets(open);
        co_await reconciling;
        if (!self || !_list->isCurrent(*loaded)) co_return;
    }
    _list->apply(std::move(*loaded));
    // The current note is read again rather than taken from the copy above, since another one may
    // have been opened during the wait.
    if (_openNote->currentNote() && !_list->holds(_openNote->currentNote()->id.value())) _openNote->clear();
    // Runs after apply(), because the batch selection is compared with the new rows.
    _batch->keepListed(_list->notes());
    refreshNoteList();
    refreshEditorPanel();
}

void MemoPage::refreshContentVisibility() {
    // The new transition makes a running create or switch with an older generation stop at its
    // next check, so it cannot open a note over the refreshed list.
    _openNote->beginTransition();
    _openNote->cancelPendingLoad();
    ErrorZone::spawn(_loadData());
}

void MemoPage::_tapNote(const MemoNoteEntity& note) {
    // In batch mode a tap changes the selection and leaves the open note alone.
    if (_batch->isActive()) {
        _batch->toggle(note);
        return;
    }
    ErrorZone::spawn(_selectNote(note));
}

// Takes the note by value: the coroutine outlives the tap, and a reference into the list could
// dangle after a reload.
QCoro::Task<void> MemoPage::_selectNote(MemoNoteEntity note) {
    QCoro::Task<void> selecting = _openNote->select(std::move(note));
    co_await selecting;
}

// Leaves the open note, inserts an empty row, reloads the list and opens the new row. If another
// transition starts after the insert, the row stays stored but is not opened: with g = 5 and a
// later beginTransition() giving 6, the check after the reload returns.
QCoro::Task<void> MemoPage::_createNote() {
    if (isTrashMode()) co_return;
    QPointer<MemoPage> self(this);
    const int g = _openNote->beginTransition();
    QCoro::Task<bool> leaving = _openNote->leave(g);
    const bool proceed = co_await leaving;
    if (!self || !proceed) co_return;
    MemoNoteEntity note;
    note.id = IDUtil::getId();
    // "All" (no value) and "ungrouped" (empty string) both give an empty group id, so a note
    // created under either is ungrouped.
    note.groupId = _list->selectedGroupId().value_or(QString());
    note.pinnedAt = 0;
    TBMemoNote noteMapper;
    QCoro::Task<qint64> creating = noteMapper.createMemoNote(note);
    co_await creating;
    if (!self) co_return;
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
    if (!self || _openNote->transitionGeneration() != g) co_return;
    // Prefers the row as the reload read it, with the values the database holds; the local entity
    // serves when the list does not contain it.
    MemoNoteEntity entry = note;
    for (const MemoNoteEntity& n : _list->notes()) {
        if (n.id.value() == note.id.value()) entry = n;
    }
    QCoro::Task<void> loading = _openNote->load(entry, g);
    co_await loading;
    if (!self || _openNote->transitionGeneration() != g) co_return;
    // The new note takes the keyboard at its title, unless the writer went on elsewhere.
    const QWidget* focused = QApplication::focusWidget();
    QLineEdit* title = _editorPanel->titleField();
    // isAncestorOf() is false for a widget in another window, so focus in a dialog is left where
    // it is.
    if ((!focused || focused == this || isAncestorOf(focused)) && title->isVisible()) {
        title->setFocus(Qt::OtherFocusReason);
    }
}

// Moving between groups skips the storing block and lets _loadData() decide whether the open note
// still belongs to the list. Entering or leaving the trash also stores pending changes and closes
// the note. If leaving or storing fails, mode and group stay as they were.
QCoro::Task<void> MemoPage::_switchContext(std::optional<QString> groupId, bool trashMode) {
    QPointer<MemoPage> self(this);
    const int g = _openNote->beginTransition();
    QCoro::Task<bool> leaving = _openNote->leave(g);
    const bool proceed = co_await leaving;
    if (!self || !proceed) co_return;
    if (trashMode != isTrashMode()) {
        QCoro::Task<bool> storing = _openNote->storeChanges();
        const bool stored = co_await storing;
        // Checked after the store because a tap during the wait may have begun a newer transition,
        // whose note must not be cleared here.
        if (!self || !stored || _openNote->transitionGeneration() != g) co_return;
        _openNote->clear();
    }
    // Mode and group are set before the reload, since _loadData() reads the mode when it starts.
    _trash->setActive(trashMode);
    _list->selectGroup(groupId);
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
}

QCoro::Task<void> MemoPage::_pickImage() {
    QPointer<MemoRichEditor> body(_editorPanel->bodyEditor());
    // Evaluated when the controller asks, not when the picker opens. It gives the start of the
    // selection, or -1 if the editor is gone or its memoHasCaret property is not true.
    auto insertionPoint = [body]() -> int {
        RichTextEditor* view = body ? body->editor() : nullptr;
        return view && view->property("memoHasCaret").toBool() ? view->selectionStart() : -1;
    };
    auto placeCaret = [body](int at) {
        if (body) body->editor()->setSelection(at, 0);
    };
    QCoro::Task<void> picking = _openNote->pickImage(insertionPoint, placeCaret);
    co_await picking;
}

QCoro::Task<void> MemoPage::_openBookshelfPage() {
    QPointer<MemoPage> self(this);
    const int g = _openNote->beginTransition();
    // Flushes the open note without closing it, so it is still there on return. A failed flush or
    // a newer transition keeps the user on this page, with focus and batch mode unchanged.
    QCoro::Task<bool> flushing = _openNote->flushBeforeTransition();
    const bool flushed = co_await flushing;
    if (!self || !flushed || _openNote->transitionGeneration() != g || _isDisposed) co_return;
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (_batch->isActive()) _batch->exit();
    if (onShowBookshelf) onShowBookshelf();
}

// Both refreshes come after the note and the rows are cleared, so the list takes its empty branch
// and the editor its placeholder.
void MemoPage::showEmptyList() {
    _batch->reset();
    _openNote->clear();
    _list->clearNotes();
    refreshNoteList();
    refreshEditorPanel();
}

void MemoPage::showNotesOfGroup(const QString& groupId) {
    _trash->setActive(false);
    _batch->reset();
    _list->selectGroup(groupId);
    refreshNoteList();
    refreshEditorPanel();
}

// Tries to replace the one changed row in place, which spares rebuilding the list after a save. If
// the list has no such entry, or the view cannot replace it, the whole list is refreshed.
void MemoPage::_showStoredNote(const MemoNoteEntity& note) {
    if (const std::optional<MemoNoteEntity> entry = _list->updateNote(note); entry && _listPanel && !noteList().isEmpty()) {
        if (_listPanel->listView()->replaceNote(*entry)) return;
    }
    refreshNoteList();
}

void MemoPage::_detachEditor() {
    if (_editorPanel) _editorPanel->detach();
}

// ---- the frame -----------------------------------------------------------------------

void MemoPage::buildFrame() {
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_topBarWidget());
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("memoBody"));
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_leftPanelWidget());
    row->addWidget(_editorPanelWidget(), 1);
    column->addWidget(body, 1);
    _syncBlocker = new MemoSyncBlocker(this);
    // The blocker is in no layout and gets its size by hand; eventFilter() keeps it equal to the
    // page on later resizes.
    _syncBlocker->setGeometry(rect());
    _syncBlocker->setVisible(isSyncing());
    installEventFilter(this);
    ThemeUtil::follow(this, [this] {
        QPalette pal = palette();
        // The automatic background fill paints with the palette's Window colour, so a theme change
        // is applied by replacing that colour.
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        setPalette(pal);
        update();
    });
    refreshNoteList();
    refreshEditorPanel();
}

QWidget* MemoPage::_topBarWidget() {
    QPointer<MemoPage> self(this);
    auto* tabs = new WorkspaceTopTabs(
        WorkspaceTab::memo,
        [self] {
            if (self) ErrorZone::spawn(self->_openBookshelfPage());
        },
        {});
    _topBarTrailing = new QWidget();
    auto* sync = new QHBoxLayout(_topBarTrailing);
    sync->setContentsMargins(0, 0, 0, 0);
    // An empty function means there are no status views, and the trailing area stays blank.
    if (const WorkspaceFrame::StatusViews& status = WorkspaceFrame::statusViews()) {
        for (QWidget* view : status()) sync->addWidget(view);
    }
    _topBarTrailing->setVisible(_isActive);
    QWidget* more = WorkspaceFrame::moreButton([self](QWidget* button) {
        if (self) self->_menus->showMore(button);
    });
    _topBarStack = new QStackedWidget();
    _topBarStack->setObjectName(QStringLiteral("memoTopBar"));
    // The order matters: _refreshModeViews() selects index 0 for the normal bar and 1 for the
    // trash bar.
    _topBarStack->addWidget(WorkspaceTopTabs::topBar(tabs, {_topBarTrailing, more}));
    _topBarStack->addWidget(_trash->buildTopBar());
    // A Maximum vertical policy caps the stack at its size hint, so the body below gets the spare
    // height.
    _topBarStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return _topBarStack;
}

QWidget* MemoPage::_leftPanelWidget() {
    _listPanel = new MemoListPanel();
    QPointer<MemoPage> self(this);
    MemoNoteListView* list = _listPanel->listView();
    list->onTap = [self](const MemoNoteEntity& note) {
        if (self) self->_tapNote(note);
    };
    list->onSecondaryTap = [self](const MemoNoteEntity& note, QPoint at) {
        if (self) self->_menus->showNoteMenu(note, at);
    };
    // A long press starts batch mode with the pressed note, except in the trash, where it does
    // nothing.
    list->onLongPress = [self](const MemoNoteEntity& note) {
        if (self && !self->isTrashMode()) self->_batch->enter(note);
    };
    _listPanel->groupBar()->onTap = [self](const std::optional<QString>& id) {
        if (self) ErrorZone::spawn(self->_groups->tapChip(id));
    };
    return _listPanel;
}

QWidget* MemoPage::_editorPanelWidget() {
    QPointer<MemoPage> self(this);
    _editorPanel = new MemoEditorPanel(_trash->buildPreviewBar(), [self] {
        return self ? self->currentAssets() : QList<MemoAssetEntity>();
    });
    QLineEdit* title = _editorPanel->titleField();
    // textChanged also fires for changes made by code, unlike textEdited. The cursor position goes
    // along with the text.
    connect(title, &QLineEdit::textChanged, this,
            [this, title](const QString& text) { _openNote->titleEdited(text, title->cursorPosition()); });
    connect(title, &QLineEdit::cursorPositionChanged, this, [this](int, int) { _openNote->titleCursorMoved(); });
    return _editorPanel;
}

// Brings top bar, group chips and editor panel in line with the current mode. Both refresh methods
// call it first, so the mode views follow even when one of them then ends early with an empty
// panel.
void MemoPage::_refreshModeViews() {
    const bool trash = isTrashMode();
    if (_topBarStack) _topBarStack->setCurrentIndex(trash ? 1 : 0);
    if (_listPanel) {
        MemoGroupBar* bar = _listPanel->groupBar();
        bar->setVisible(!trash);
        // The first two chips differ only in their id: no value selects all notes, an empty string
        // the ungrouped ones. A real group carries its own id, so the two cases must not be
        // merged.
        QList<MemoGroupBar::Chip> chips{{QStringLiteral("全部"), std::nullopt, allNoteCount()},
                                        {QStringLiteral("未分组"), QString(), ungroupedNoteCount()}};
        for (const MemoGroupEntity& g : groupList()) chips.append({g.name, g.id.value(), g.noteCount});
        bar->setChips(chips, selectedGroupId());
    }
    if (_editorPanel) _editorPanel->setTrashMode(trash, currentNote().has_value());
}

void MemoPage::refreshNoteList() {
    if (_isDisposed || !_listPanel) return;
    _refreshModeViews();
    const bool trash = isTrashMode();
    if (noteList().isEmpty()) {
        _listPanel->showEmpty(trash);
        return;
    }
    _listPanel->showList();
    // The view gets a complete snapshot instead of single changes, so mode, selection and open
    // note cannot disagree within one redraw.
    MemoNoteListView::State s;
    s.settings = MemoListSettings::read();
    s.trashMode = trash;
    // The trash is shown as one section without a heading value, in list order; otherwise the list
    // settings decide the sections.
    s.sections = trash ? QList<MemoNoteSection>{MemoNoteSection{std::nullopt, noteList()}}
                       : MemoNoteListUtil::sections(noteList(), s.settings);
    s.currentId = currentNote() ? currentNote()->id.value() : QString();
    s.batchMode = isBatchMode();
    s.selectedIds = selectedNoteIds();
    s.refreshToken = loadGeneration();
    s.retentionText = &MemoTrashMode::retentionText;
    s.trashLine = &MemoTrashMode::previewLine;
    _listPanel->listView()->setState(std::move(s));
}

void MemoPage::refreshEditorPanel() {
    if (_isDisposed || !_editorPanel) return;
    _refreshModeViews();
    RichTextDocument* document = _openNote->document();
    // A note can be current without a document to edit, and then the placeholder is shown as well.
    if (!currentNote() || !document) {
        _editorPanel->showEmpty(isTrashMode() ? QStringLiteral("选择条目后可恢复或彻底删除")
                                              : QStringLiteral("选择或新建一条备忘录"));
        return;
    }
    QPointer<MemoPage> self(this);
    _editorPanel->showNote(document, _openNote->isUnreadable(), [self] {
        if (self) ErrorZone::spawn(self->_pickImage());
    });
    // Follows showNote(), so that the writable state is applied to the note just put into the
    // panel.
    applyEditability();
    _editorPanel->setCurrentIndex(1);
}

void MemoPage::applyEditability() {
    const bool syncing = isSyncing();
    if (_syncBlocker) {
        _syncBlocker->setVisible(syncing);
        // Raised each time it is shown for a sync, to lie above sibling widgets that were added or
        // raised since.
        if (syncing) _syncBlocker->raise();
    }
    // Keys still reach the open note while a sync runs: it is never made read-only.
    if (_editorPanel) _editorPanel->setEditable(_openNote->isWritable());
}

bool MemoPage::eventFilter(QObject* watched, QEvent* event) {
    // The page filters its own events to catch its resize. The base call returns false, so the
    // resize still gets its normal handling.
    if (watched == this && event->type() == QEvent::Resize && _syncBlocker) _syncBlocker->setGeometry(rect());
    return QWidget::eventFilter(watched, event);
}
