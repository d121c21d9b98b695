#pragma once
// The memo notebook, the workspace's 备忘录 tab: groups and notes load into the list on the
// left, a click opens a note in the editor on the right, and every change of its title or
// body is stored in order, one pass at a time, with no save button. The page holds the views
// and passes between its parts: the open note (load, edit, save, leave), the list and its
// groups, batch actions, trash mode, search, the sync reactions and the menus.
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_group_entity.h"
#include "entity/memo/memo_note_entity.h"

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ContentVisibilityRefresh;
class MemoBatchActions;
class MemoGroupActions;
class MemoEditorPanel;
class MemoGroupBar;
class MemoListPanel;
class MemoNoteList;
class MemoNoteListView;
class MemoOpenNoteController;
class MemoPageMenus;
class MemoRichEditor;
class MemoSaveCoordinator;
class MemoSearchOpener;
class MemoSyncReactions;
class MemoTrashMode;
class QLineEdit;
class QStackedWidget;
class RichTextDocument;

class MemoPage : public QWidget {
    Q_OBJECT
public:
    MemoPage(std::function<void()> onShowBookshelf, bool isActive, QWidget* parent = nullptr);
    ~MemoPage() override;

    std::function<void()> onShowBookshelf;
    void setActive(bool active);
    bool isActive() const { return _isActive; }

    void refreshContentVisibility();

    // The parts.
    MemoOpenNoteController& openNote() const { return *_openNote; }
    MemoNoteList& list() const { return *_list; }
    MemoBatchActions& batch() const { return *_batch; }
    MemoGroupActions& groups() const { return *_groups; }
    MemoTrashMode& trash() const { return *_trash; }
    MemoSearchOpener& search() const { return *_search; }
    MemoPageMenus& menus() const { return *_menus; }

    // What the page shows, for the parts, the workspace and tests.
    const QList<MemoGroupEntity>& groupList() const;
    const QList<MemoNoteEntity>& noteList() const;
    const std::optional<MemoNoteEntity>& currentNote() const;
    const QList<MemoAssetEntity>& currentAssets() const;
    std::optional<QString> selectedGroupId() const;
    qint64 allNoteCount() const;
    qint64 ungroupedNoteCount() const;
    int loadGeneration() const;
    bool isSyncing() const;
    bool isTrashMode() const;
    bool isBatchMode() const;
    const QSet<QString>& selectedNoteIds() const;
    bool isCurrentNoteReadOnly() const;
    RichTextDocument* documentController() const;
    MemoSaveCoordinator& saveCoordinator() const;
    double leftPanelWidth() const;
    QLineEdit* titleField() const;
    MemoRichEditor* bodyEditor() const;
    MemoNoteListView* noteListView() const;
    QWidget* resizeHandle() const;
    MemoGroupBar* groupBar() const;
    QWidget* topBarStack() const;

    // The steps the parts build on.
    QCoro::Task<void> _loadData();
    void _tapNote(const MemoNoteEntity& note);
    QCoro::Task<void> _selectNote(MemoNoteEntity note);
    QCoro::Task<void> _createNote();
    // Changes the list context (group or trash) through the transition protocol.
    QCoro::Task<void> _switchContext(std::optional<QString> groupId, bool trashMode);
    QCoro::Task<void> _pickImage();
    QCoro::Task<void> _openBookshelfPage();
    // An empty list with no note open and no selection, in the trash mode set now.
    void showEmptyList();
    // The notes of a group, out of the trash and batch mode; the caller loads them.
    void showNotesOfGroup(const QString& groupId);
    void refreshNoteList();
    void refreshEditorPanel();
    void applyEditability();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFrame();
    QWidget* _topBarWidget();
    QWidget* _leftPanelWidget();
    QWidget* _editorPanelWidget();
    void _refreshModeViews();
    void _detachEditor();
    void _showStoredNote(const MemoNoteEntity& note);

    bool _isActive = false;
    bool _isDisposed = false;
    std::unique_ptr<ContentVisibilityRefresh> _contentVisibilityRefresh;

    // Parts; the open note goes last, after every part that reaches it.
    std::unique_ptr<MemoOpenNoteController> _openNote;
    std::unique_ptr<MemoNoteList> _list;
    std::unique_ptr<MemoTrashMode> _trash;
    std::unique_ptr<MemoBatchActions> _batch;
    std::unique_ptr<MemoGroupActions> _groups;
    std::unique_ptr<MemoSearchOpener> _search;
    std::unique_ptr<MemoSyncReactions> _sync;
    std::unique_ptr<MemoPageMenus> _menus;

    // Views
    MemoListPanel* _listPanel = nullptr;
    MemoEditorPanel* _editorPanel = nullptr;
    QWidget* _syncBlocker = nullptr;
    QWidget* _topBarTrailing = nullptr;
    QStackedWidget* _topBarStack = nullptr;
};
