#include "pages/memo/memo_page.h"

#include "data/account/account.h"
#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_memo_asset.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "pages/memo/logics/memo_asset_reference_logic.h"
#include "pages/memo/logics/memo_save_coordinator.h"
#include "pages/memo/utils/memo_delta_codec.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "pages/memo/widgets/memo_image_embed_builder.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "pages/memo/widgets/memo_readonly_viewer.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "pages/memo/widgets/memo_toolbar.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/error_zone.h"
#include "utils/id_util.h"
#include "utils/pending_save_util.h"
#include "widget/content_visibility_refresh.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>

namespace {
QString memoPagePendingKey(const MemoPage* page) {
    return QStringLiteral("MemoPage@") + QString::number(reinterpret_cast<quintptr>(page), 16);
}

bool memoListHolds(const QList<MemoNoteEntity>& list, const QString& id) {
    for (const MemoNoteEntity& n : list) {
        if (n.id.value() == id) return true;
    }
    return false;
}
} // namespace

MemoPage::MemoPage(std::function<void()> showBookshelf, bool isActive, QWidget* parent)
    : QWidget(parent), onShowBookshelf(std::move(showBookshelf)), _isActive(isActive) {
    setObjectName(QStringLiteral("MemoPage"));
    QPointer<MemoPage> self(this);
    _contentVisibilityRefresh = std::make_unique<ContentVisibilityRefresh>(this, false, [self] {
        if (self) self->refreshContentVisibility();
    });
    _leftPanelWidth = MemoListSettings::storedPanelWidth();
    _titleFormatter = std::make_unique<MemoTitleInputFormatter>();
    _memoSaveCoordinator = std::make_unique<MemoSaveCoordinator>(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> saving = self->_persistCurrentMemoSnapshot();
            co_await saving;
        },
        [self](std::exception_ptr e) {
            if (self) self->_reportMemoSaveFailure(e);
        },
        [self] {
            if (self) self->_saveFailureReported = false;
        });
    _loginSubscription = eventBus().on<LoginSuccessEvent>([self](const LoginSuccessEvent&) {
        if (self) self->_handleAccountChanged();
    });
    _logoutSubscription = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self) self->_handleAccountChanged();
    });
    _syncStateSubscription = eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self) self->_handleSyncStateUpdate(e);
    });
    _isSyncing = SyncUtil::flags().isSyncing;
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult r) -> QCoro::Task<void> {
        if (!self) co_return;
        QCoro::Task<void> repairing = self->_handleIdentityRepair(r);
        co_await repairing;
    });
    _trashCleanSubscription = eventBus().on<AutoCleanMemoTrashEvent>([self](const AutoCleanMemoTrashEvent&) {
        if (!self || !self->_isTrashMode || self->_enteringTrash) return;
        self->_clearCurrentNoteEditor();
        ErrorZone::spawn(self->_loadData());
    });
    PendingSaveUtil::registerCallback(memoPagePendingKey(this), [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        QCoro::Task<void> saving = self->_saveMemo();
        co_await saving;
    });
    buildFrame();
    ErrorZone::spawn(_loadData());
}

MemoPage::~MemoPage() {
    _isDisposed = true;
    ++_loadGeneration;
    ++_noteLoadGeneration;
    PendingSaveUtil::unregisterCallback(memoPagePendingKey(this));
    SyncUtil::unregisterIdentityRepairListener(this);
    _loginSubscription.cancel();
    _logoutSubscription.cancel();
    _syncStateSubscription.cancel();
    _trashCleanSubscription.cancel();
    _titleListening = false;
    // The editor lets go of the document before it goes.
    if (_bodyEditor) _bodyEditor->setController(nullptr);
    if (_toolbar) _toolbar->setEditor(nullptr, {});
    _disposeEditorController();
    _contentVisibilityRefresh.reset();
}

void MemoPage::setActive(bool active) {
    if (_isActive == active) return;
    _isActive = active;
    if (_topBarTrailing) _topBarTrailing->setVisible(active);
}

// ---- loading the list ----------------------------------------------------------------

QCoro::Task<void> MemoPage::_loadData() {
    QPointer<MemoPage> self(this);
    const int load = ++_loadGeneration;
    const int session = Account::instance().sessionGeneration();
    ++_noteLoadGeneration;
    const bool trash = _isTrashMode;
    const MemoListSettings settings = MemoListSettings::read();
    std::optional<QString> selected = _selectedGroupId;
    auto stillCurrent = [self, load, session] {
        return self && !self->_isDisposed && self->_loadGeneration == load &&
               Account::instance().sessionGeneration() == session;
    };

    QList<MemoGroupEntity> groups;
    QList<MemoNoteEntity> notes;
    qint64 allCount = 0;
    qint64 ungroupedCount = 0;
    try {
        TBMemoGroup groupMapper;
        TBMemoNote noteMapper;
        QCoro::Task<QList<MemoGroupEntity>> listingGroups = groupMapper.findMemoGroupList(std::nullopt, false);
        groups = co_await listingGroups;
        const ContentVisibilityScope scope = ContentVisibilityPreferences::memos();
        MemoNoteListFilter live;
        live.visibility = scope;
        live.isDeleted = false;
        live.isExpunged = false;
        // One pass for every count: the row's flags sit behind its long texts.
        QCoro::Task<QHash<QString, qint64>> counting = noteMapper.getTotalRowByGroup(live);
        const QHash<QString, qint64> counts = co_await counting;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) allCount += it.value();
        ungroupedCount = counts.value(QString());
        for (MemoGroupEntity& g : groups) g.noteCount = counts.value(g.id.value());
        if (selected && !selected->isEmpty()) {
            bool found = false;
            for (const MemoGroupEntity& g : groups) found = found || g.id.value() == *selected;
            if (!found) selected.reset();
        }
        MemoNoteListFilter listFilter;
        listFilter.isExpunged = false;
        listFilter.sortField = settings.sortField;
        listFilter.descending = settings.sortDescending;
        // Rows show a preview only; the gallery's cards read the Delta for their pictures.
        listFilter.previewOnly = !settings.isGallery() || trash;
        if (trash) {
            listFilter.isDeleted = true;
        } else {
            listFilter.visibility = scope;
            listFilter.groupId = selected;
            listFilter.isDeleted = false;
        }
        QCoro::Task<QList<MemoNoteEntity>> listing = noteMapper.findMemoNoteList(listFilter);
        notes = co_await listing;
    } catch (const WriterDatabaseSessionChangedException&) {
        co_return;
    } catch (...) {
        if (!stillCurrent()) co_return;
        throw;
    }
    if (!stillCurrent()) co_return;
    if (_currentNote && !memoListHolds(notes, _currentNote->id.value())) {
        const MemoNoteEntity leaving = *_currentNote;
        QCoro::Task<void> reconciling = _reconcileMemoAssets(leaving);
        co_await reconciling;
        if (!stillCurrent()) co_return;
    }
    _groupList = groups;
    _allNoteCount = allCount;
    _ungroupedNoteCount = ungroupedCount;
    _selectedGroupId = selected;
    _noteList = notes;
    if (_currentNote && !memoListHolds(_noteList, _currentNote->id.value())) _clearCurrentNoteEditor();
    for (auto it = _selectedNoteIds.begin(); it != _selectedNoteIds.end();) {
        if (!memoListHolds(_noteList, *it)) it = _selectedNoteIds.erase(it);
        else ++it;
    }
    if (_selectedNoteIds.isEmpty()) _isBatchMode = false;
    _refreshNoteList();
    _refreshEditorPanel();
}

// ---- opening a note ------------------------------------------------------------------

void MemoPage::_tapNote(const MemoNoteEntity& note) {
    if (_isBatchMode) {
        const QString id = note.id.value();
        if (_selectedNoteIds.contains(id)) _selectedNoteIds.remove(id);
        else _selectedNoteIds.insert(id);
        _refreshNoteList();
        return;
    }
    ErrorZone::spawn(_selectNote(note));
}

QCoro::Task<bool> MemoPage::_leaveCurrentNote(int generation) {
    QPointer<MemoPage> self(this);
    const std::optional<MemoNoteEntity> leaving = _currentNote;
    QCoro::Task<bool> flushing = _flushMemoBeforeTransition();
    const bool flushed = co_await flushing;
    if (self && transitionStepForTesting) transitionStepForTesting();
    if (!self || !flushed || _transitionGeneration != generation) co_return false;
    // The leaving note as it is stored now: the flush may have written it.
    std::optional<MemoNoteEntity> left = leaving;
    if (left && _currentNote && _currentNote->id.value() == left->id.value()) left = _currentNote;
    QCoro::Task<void> reconciling = _reconcileMemoAssets(left);
    co_await reconciling;
    if (self && transitionStepForTesting) transitionStepForTesting();
    co_return self && _transitionGeneration == generation;
}

QCoro::Task<bool> MemoPage::_storeOpenNoteChanges() {
    QPointer<MemoPage> self(this);
    // The editor stays live until the caller takes it away: keys typed during a pass ask for
    // one more, and the last check runs with no wait before the caller's next step.
    while (self && _memoSaveCoordinator->savedRevision() < _memoSaveCoordinator->requestedRevision()) {
        try {
            QCoro::Task<void> saving = _memoSaveCoordinator->savePending();
            co_await saving;
        } catch (...) {
            co_return false; // the failure callback has told the writer
        }
    }
    co_return bool(self);
}

QCoro::Task<void> MemoPage::_selectNote(MemoNoteEntity note) {
    if (_currentNote && _currentNote->id.value() == note.id.value()) co_return;
    QPointer<MemoPage> self(this);
    const int g = ++_transitionGeneration;
    QCoro::Task<bool> leaving = _leaveCurrentNote(g);
    const bool proceed = co_await leaving;
    if (!self || !proceed) co_return;
    QCoro::Task<void> loading = _loadNoteIntoEditor(note, g);
    co_await loading;
}

QCoro::Task<void> MemoPage::_loadNoteIntoEditor(MemoNoteEntity note, int generation, std::function<bool()> isCurrent) {
    if (isCurrent && !isCurrent()) co_return;
    QPointer<MemoPage> self(this);
    const int n = ++_noteLoadGeneration;
    auto still = [self, n, generation, isCurrent] {
        return self && !self->_isDisposed && self->_noteLoadGeneration == n &&
               self->_transitionGeneration == generation && (!isCurrent || isCurrent());
    };
    TBMemoNote noteMapper;
    std::optional<ContentVisibilityScope> scope;
    if (!_isTrashMode) scope = ContentVisibilityPreferences::memos();
    QCoro::Task<std::optional<MemoNoteEntity>> reading = noteMapper.findMemoNote(note.id.value(), scope);
    const std::optional<MemoNoteEntity> row = co_await reading;
    if (self && transitionStepForTesting) transitionStepForTesting();
    if (!still() || !row) co_return;
    if (!_currentNote || _currentNote->id.value() != row->id.value()) {
        QCoro::Task<void> reconciling = _reconcileMemoAssets(*row);
        co_await reconciling;
        if (self && transitionStepForTesting) transitionStepForTesting();
        if (!still()) co_return;
    }
    QCoro::Task<QList<MemoAssetEntity>> listing = MemoAssetReferenceLogic::shownAssets(row->contentDelta, row->id.value());
    const QList<MemoAssetEntity> assets = co_await listing;
    if (self && transitionStepForTesting) transitionStepForTesting();
    if (!still()) co_return;
    // What was typed into the open note while this one loaded goes in before its editor does.
    QCoro::Task<bool> storing = _storeOpenNoteChanges();
    const bool stored = co_await storing;
    if (!still() || !stored) co_return;

    _titleListening = false;
    if (_bodyEditor) _bodyEditor->setController(nullptr);
    if (_toolbar) _toolbar->setEditor(nullptr, {});
    _disposeEditorController();
    _currentNote = *row;
    _currentAssets = assets;
    _documentController = std::make_unique<RichTextDocument>();
    _registerImageEmbeds();
    const bool loaded = MemoDeltaCodec::load(*_documentController, row->contentDelta);
    _currentNoteUnreadable = !loaded && !row->contentDelta.trimmed().isEmpty();
    _titleFormatter = std::make_unique<MemoTitleInputFormatter>(row->title);
    _lastTitleText = row->title;
    _titleField->setText(row->title);
    _titleField->setCursorPosition(0);
    _resetMemoSaveTracking();
    _titleListening = true;
    _documentChangeSubscription = connect(_documentController.get(), &RichTextDocument::changed, this,
                                          [this](int, int, int) { _handleMemoChanged(); });
    _refreshEditorPanel();
    _refreshNoteList();
}

void MemoPage::_registerImageEmbeds() {
    if (!_documentController) return;
    MemoDeltaCodec::registerImageText(*_documentController);
    _documentController->registerEmbed("image", MemoImageEmbedBuilder(_currentAssets).build());
}

void MemoPage::_disposeEditorController() {
    if (_documentChangeSubscription) disconnect(_documentChangeSubscription);
    _documentChangeSubscription = {};
    _documentController.reset();
}

void MemoPage::_clearCurrentNoteEditor() {
    ++_noteLoadGeneration;
    ++_transitionGeneration;
    _currentNote.reset();
    _currentAssets.clear();
    _titleListening = false;
    if (_bodyEditor) _bodyEditor->setController(nullptr);
    if (_toolbar) _toolbar->setEditor(nullptr, {});
    _disposeEditorController();
    _currentNoteUnreadable = false;
    _titleFormatter = std::make_unique<MemoTitleInputFormatter>();
    _lastTitleText.clear();
    if (_titleField) _titleField->clear();
    _resetMemoSaveTracking();
}

QCoro::Task<void> MemoPage::_createNote() {
    if (_isTrashMode) co_return;
    QPointer<MemoPage> self(this);
    const int g = ++_transitionGeneration;
    QCoro::Task<bool> leaving = _leaveCurrentNote(g);
    const bool proceed = co_await leaving;
    if (!self || !proceed) co_return;
    MemoNoteEntity note;
    note.id = IDUtil::getId();
    note.groupId = _selectedGroupId.value_or(QString());
    note.pinnedAt = 0;
    TBMemoNote noteMapper;
    QCoro::Task<qint64> creating = noteMapper.createMemoNote(note);
    co_await creating;
    if (!self) co_return;
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
    if (!self || _transitionGeneration != g) co_return;
    MemoNoteEntity entry = note;
    for (const MemoNoteEntity& n : _noteList) {
        if (n.id.value() == note.id.value()) entry = n;
    }
    QCoro::Task<void> loading = _loadNoteIntoEditor(entry, g);
    co_await loading;
}

QCoro::Task<void> MemoPage::_switchContext(std::optional<QString> groupId, bool trashMode) {
    QPointer<MemoPage> self(this);
    const int g = ++_transitionGeneration;
    QCoro::Task<bool> leaving = _leaveCurrentNote(g);
    const bool proceed = co_await leaving;
    if (!self || !proceed) co_return;
    if (trashMode != _isTrashMode) {
        QCoro::Task<bool> storing = _storeOpenNoteChanges();
        const bool stored = co_await storing;
        if (!self || !stored || _transitionGeneration != g) co_return;
        _clearCurrentNoteEditor();
    }
    _isTrashMode = trashMode;
    _selectedGroupId = groupId;
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
}

void MemoPage::_applyPersistedMemoState(MemoNoteEntity& target, const MemoNoteEntity& source) {
    target.groupId = source.groupId;
    target.title = source.title;
    target.contentDelta = source.contentDelta;
    target.plainText = source.plainText;
    target.pinnedAt = source.pinnedAt;
    target.usn = source.usn;
    target.dirty = source.dirty;
    target.expunged = source.expunged;
    target.createdAt = source.createdAt;
    target.updatedAt = source.updatedAt;
    target.deletedAt = source.deletedAt;
}

bool MemoPage::_sortNoteList() {
    const MemoListSettings settings = MemoListSettings::read();
    return MemoNoteListUtil::sortNotes(_noteList, settings.sortField, settings.sortDescending);
}

QCoro::Task<void> MemoPage::_openBookshelfPage() {
    QPointer<MemoPage> self(this);
    const int g = ++_transitionGeneration;
    QCoro::Task<bool> flushing = _flushMemoBeforeTransition();
    const bool flushed = co_await flushing;
    if (!self || !flushed || _transitionGeneration != g || _isDisposed) co_return;
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (_isBatchMode) {
        _isBatchMode = false;
        _selectedNoteIds.clear();
        _refreshNoteList();
    }
    if (onShowBookshelf) onShowBookshelf();
}
