#pragma once
// The memo notebook, the workspace's 备忘录 tab: groups and notes load into the list on the
// left, a click opens a note in the editor on the right, and every change of its title or
// body is stored in order, one pass at a time, with no save button. Every action that
// replaces the note in the editor flushes first, reconciles the leaving note's images and
// continues only while its generation is current.
#include "data/local/sync_identity_repair_result.h"
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_group_entity.h"
#include "entity/memo/memo_note_entity.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/memo/utils/memo_search_text.h"
#include "pages/memo/utils/memo_title_input_formatter.h"

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ContentVisibilityRefresh;
class MemoGroupBar;
struct CustomPopoverMenuItem;
class MemoNoteListView;
class MemoRichEditor;
class MemoSaveCoordinator;
class MemoToolbar;
class QLabel;
class QLineEdit;
class QStackedWidget;
class RichTextDocument;
class EmptyDataPlaceholder;

class MemoPage : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* unreadableNotice = "备忘录内容无法读取，已以只读方式打开";

    MemoPage(std::function<void()> onShowBookshelf, bool isActive, QWidget* parent = nullptr);
    ~MemoPage() override;

    std::function<void()> onShowBookshelf;
    void setActive(bool active);
    bool isActive() const { return _isActive; }

    void refreshContentVisibility();

    // What the page shows, for the workspace and tests.
    const QList<MemoGroupEntity>& groupList() const { return _groupList; }
    const QList<MemoNoteEntity>& noteList() const { return _noteList; }
    const std::optional<MemoNoteEntity>& currentNote() const { return _currentNote; }
    const QList<MemoAssetEntity>& currentAssets() const { return _currentAssets; }
    std::optional<QString> selectedGroupId() const { return _selectedGroupId; }
    qint64 allNoteCount() const { return _allNoteCount; }
    qint64 ungroupedNoteCount() const { return _ungroupedNoteCount; }
    bool isSyncing() const { return _isSyncing; }
    bool isTrashMode() const { return _isTrashMode; }
    bool isCurrentNoteReadOnly() const { return _currentNoteUnreadable; }
    double leftPanelWidth() const { return _leftPanelWidth; }
    RichTextDocument* documentController() const { return _documentController.get(); }
    QLineEdit* titleField() const { return _titleField; }
    MemoRichEditor* bodyEditor() const { return _bodyEditor; }
    MemoNoteListView* noteListView() const { return _noteListView; }
    QWidget* resizeHandle() const { return _resizeHandle; }
    MemoSaveCoordinator& saveCoordinator() const { return *_memoSaveCoordinator; }

    // The operations other parts of the notebook (groups, batch, trash, search) build on.
    QCoro::Task<void> _loadData();
    void _tapNote(const MemoNoteEntity& note);
    QCoro::Task<void> _selectNote(MemoNoteEntity note);
    QCoro::Task<void> _createNote();
    QCoro::Task<void> _loadNoteIntoEditor(MemoNoteEntity note, int generation, std::function<bool()> isCurrent = {});
    void _clearCurrentNoteEditor();
    QCoro::Task<void> _saveMemo();
    QCoro::Task<bool> _flushMemoBeforeTransition();
    // A transition's first steps: flush, then reconcile the leaving note's images; false when
    // the flush failed or the generation moved on.
    QCoro::Task<bool> _leaveCurrentNote(int generation);
    // Waits until every change the open note's editor was given is stored, so that taking the
    // editor away right after loses no key; false when a save failed (the note stays open).
    QCoro::Task<bool> _storeOpenNoteChanges();
    // Called after each wait of a note transition while the leaving note is still open.
    std::function<void()> transitionStepForTesting;
    QCoro::Task<void> _reconcileMemoAssets(std::optional<MemoNoteEntity> note);
    QCoro::Task<void> _pickImage();
    QCoro::Task<void> _openBookshelfPage();
    // Changes the list context (group or trash) through the transition protocol.
    QCoro::Task<void> _switchContext(std::optional<QString> groupId, bool trashMode);
    static void _applyPersistedMemoState(MemoNoteEntity& target, const MemoNoteEntity& source);
    bool _sortNoteList();  // true when the order changed

    // Batch actions on one note or the selection (memo_page_batch.cpp).
    bool isBatchMode() const { return _isBatchMode; }
    const QSet<QString>& selectedNoteIds() const { return _selectedNoteIds; }
    void _enterBatchMode(std::optional<MemoNoteEntity> note = std::nullopt);
    void _exitBatchMode();
    void _toggleSelected(const MemoNoteEntity& note);
    QList<MemoNoteEntity> _selectedNoteList() const;
    QString _pinActionTitle() const;
    QCoro::Task<void> _togglePinnedOfSelected(std::optional<QSet<QString>> noteIds = std::nullopt);
    void _showBatchDeleteDialog(std::optional<QSet<QString>> noteIds = std::nullopt);
    QCoro::Task<void> _deleteNotes(QSet<QString> noteIds);
    void _showMoveGroupMenu(std::optional<QSet<QString>> noteIds = std::nullopt);
    QCoro::Task<void> _moveNotesToGroup(QSet<QString> noteIds, QString groupId);
    // After a pin, move or delete: batch mode ends (or the one-note selection clears), then a load.
    QCoro::Task<void> _endBatchActionAndReload();
    // The items of a note's secondary-click menu; in batch mode an empty selection takes the
    // note first.
    QList<CustomPopoverMenuItem> _noteContextMenuItems(const MemoNoteEntity& note);
    void _showNoteContextMenu(const MemoNoteEntity& note, QPoint globalPos);
    // Groups (memo_page_groups.cpp).
    std::optional<MemoGroupEntity> _selectedMemoGroup() const;
    MemoGroupBar* groupBar() const { return _groupBar; }
    QCoro::Task<void> _tapGroupChip(std::optional<QString> groupId);
    void _showCreateGroupDialog();
    QCoro::Task<void> _createMemoGroup(QString name);
    void _showRenameGroupDialog(const MemoGroupEntity& group);
    QCoro::Task<void> _renameMemoGroup(MemoGroupEntity group, QString name);
    void _showDeleteGroupDialog(const MemoGroupEntity& group);
    QCoro::Task<void> _deleteMemoGroup(MemoGroupEntity group);
    bool isDeletingGroup() const { return _isDeletingGroup; }
    // Trash (memo_page_trash.cpp).
    QCoro::Task<void> _enterTrashMode();
    QCoro::Task<void> _exitTrashMode();
    // Switches the list between the trash and the notes, with no note open and no selection.
    void _setTrashModeShown(bool trash);
    QCoro::Task<void> _restoreNote(MemoNoteEntity note);
    void _showHardDeleteDialog(MemoNoteEntity note);
    QCoro::Task<void> _hardDelete(MemoNoteEntity note);
    QCoro::Task<bool> _hardDeleteSilently(MemoNoteEntity note);
    void _showCleanTrashDialog();
    QCoro::Task<void> _cleanTrash();
    QString _trashPreviewLine(const MemoNoteEntity& note) const;
    // The top bar's command menu and its targets (memo_page_menu.cpp).
    QList<CustomPopoverMenuItem> _moreMenuItemList();
    void _onTapMoreBtn(QWidget* anchor);
    void _showSettingsDialog();
    // The memo search (memo_page_search.cpp).
    QCoro::Task<void> _openGlobalSearch();
    QCoro::Task<void> _openSearchTarget(MemoSearchTarget target);
    bool isOpeningSearch() const { return _isOpeningSearch; }
    QWidget* topBarStack() const;

    int transitionGeneration() const { return _transitionGeneration; }
    int loadGeneration() const { return _loadGeneration; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Frame
    void buildFrame();
    QWidget* _groupBarWidget();
    QWidget* _memoTrashTopBarWidget();
    QWidget* _cleanTrashBtnWidget();
    QWidget* _trashPreviewWidget();
    void _refreshModeViews();
    QWidget* _topBarWidget();
    QWidget* _leftPanelWidget();
    QWidget* _editorPanelWidget();
    void _refreshNoteList();
    void _refreshEditorPanel();
    void _applyEditability();
    void _disposeEditorController();
    // Saving
    void _handleMemoChanged();
    QCoro::Task<void> _persistCurrentMemoSnapshot();
    void _updateCurrentNoteInList();
    void _reportMemoSaveFailure(std::exception_ptr error);
    void _resetMemoSaveTracking();
    void _titleEdited(const QString& text);
    // Sync and account
    void _handleSyncStateUpdate(const SyncStateUpdateEvent& event);
    QCoro::Task<void> _handleIdentityRepair(SyncIdentityRepairResult result);
    QCoro::Task<void> _refreshAfterMemoSync();
    void _handleAccountChanged();
    void _registerImageEmbeds();
    bool _openImageAt(QPointF viewportPoint);

    bool _isActive = false;
    std::unique_ptr<ContentVisibilityRefresh> _contentVisibilityRefresh;
    std::unique_ptr<MemoTitleInputFormatter> _titleFormatter;
    QString _lastTitleText;
    bool _titleListening = false;
    QSet<QString> _selectedNoteIds;
    EventSubscription _loginSubscription;
    EventSubscription _logoutSubscription;
    EventSubscription _syncStateSubscription;
    EventSubscription _trashCleanSubscription;
    QMetaObject::Connection _documentChangeSubscription;
    QList<MemoGroupEntity> _groupList;
    QList<MemoNoteEntity> _noteList;
    QList<MemoAssetEntity> _currentAssets;
    std::optional<MemoNoteEntity> _currentNote;
    std::unique_ptr<RichTextDocument> _documentController;
    std::optional<QString> _selectedGroupId;
    qint64 _allNoteCount = 0;
    qint64 _ungroupedNoteCount = 0;
    bool _isBatchMode = false;
    bool _isTrashMode = false;
    // Entering the trash cleans expired notes and then loads; the clean-up notice it raises
    // would only start a second load that drops the first.
    bool _enteringTrash = false;
    bool _memoSyncTouched = false;
    bool _isSyncing = false;
    bool _saveFailureReported = false;
    bool _isDeletingGroup = false;
    bool _memoChangedWhileDeletingGroup = false;
    bool _isDisposed = false;
    bool _currentNoteUnreadable = false;
    std::unique_ptr<MemoSaveCoordinator> _memoSaveCoordinator;
    int _loadGeneration = 0;
    int _noteLoadGeneration = 0;
    int _transitionGeneration = 0;
    double _leftPanelWidth = 300;

    // Views
    QWidget* _leftPanel = nullptr;
    QStackedWidget* _listStack = nullptr;
    MemoNoteListView* _noteListView = nullptr;
    EmptyDataPlaceholder* _emptyList = nullptr;
    EmptyDataPlaceholder* _emptyTrash = nullptr;
    QWidget* _resizeHandle = nullptr;
    double _dragStartX = 0;
    bool _dragging = false;
    QPointF _imagePressPoint;
    QStackedWidget* _editorStack = nullptr;
    QLabel* _editorEmptyLabel = nullptr;
    QLineEdit* _titleField = nullptr;
    QLabel* _unreadableLabel = nullptr;
    MemoRichEditor* _bodyEditor = nullptr;
    MemoToolbar* _toolbar = nullptr;
    QWidget* _syncBlocker = nullptr;
    QWidget* _topBarTrailing = nullptr;
    QStackedWidget* _topBarStack = nullptr;
    MemoGroupBar* _groupBar = nullptr;
    QWidget* _titleRow = nullptr;
    QWidget* _toolbarRow = nullptr;
    QWidget* _trashPreviewBar = nullptr;
    bool _isOpeningSearch = false;
};

// Selects the first match of the target's keyword in the title field or in the body, and
// brings a body match into view.
void revealMemoSearchTarget(RichTextDocument* document, MemoRichEditor* body, const MemoSearchTarget& target,
                            QLineEdit* title);
