#pragma once
// The controller of the catalogue beside the editor: the five tabs, the page mode, the list
// orders, the active chapter, the sidebar width and collapse, the chapter-tree and outline
// layouts with their scroll states and pending reveal requests, the outline filter and the
// selected mind map, and the operations the writer starts from the catalogue (create,
// rename, retype, delete, format, the four menus). The open book itself is always read from
// BookEditorLogic; this controller never keeps a copy.
#include "entity/book/book_entity.h"
#include "pages/book/logics/book_menu_layout.h"
#include "widget/custom_popover_menu.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class BookEditorLogic;
class EditorBodyTabManagerLogic;
class EditorConfigLogic;
class QWidget;

namespace BookMenuText {
inline constexpr const char* deleteFailed = "删除失败，请稍后重试";
inline constexpr const char* formatting = "正在排版";
inline constexpr const char* formatDone = "排版完成";
inline constexpr const char* formatFailed = "排版失败";
inline constexpr const char* readingChapterFile = "正在读取章节文件";
inline constexpr const char* importTitleCut = "章节标题超过255字，超出内容已放入正文";
inline constexpr const char* noChapterToExport = "没有可导出章节";
inline constexpr const char* timeDisplayUnavailable = "时间显示暂不可用";
inline constexpr const char* noSplitWithCorrection = "多分栏编辑不能使用智能纠错";
}  // namespace BookMenuText

// The selected tab of the catalogue's header. Tab switches are immediate.
class BookMenuTabController : public QObject {
    Q_OBJECT
public:
    BookMenuTabController(int length, int initialIndex, QObject* parent = nullptr);
    int index() const { return _index; }
    int length() const { return _length; }
    // Out-of-range indices are ignored; the signal fires on every accepted call.
    void animateTo(int index);

Q_SIGNALS:
    void indexChanged(int index);

private:
    int _length;
    int _index;
};

class BookMenuLogic : public QObject {
    Q_OBJECT
public:
    static constexpr double minSidebarWidth = 250;
    static constexpr double maxSidebarWidth = 400;
    static constexpr int chapterTabIndex = 0;
    static constexpr int outlineTabIndex = 1;
    static constexpr int mindMapTabIndex = 4;
    static constexpr int titleMaxLength = 40;
    static constexpr const char* descOrderKey = "IS_BOOK_MENU_DESC_ORDER";
    static constexpr const char* outlineDescOrderKey = "IS_BOOK_MENU_OUTLINE_DESC_ORDER";

    enum PageMode {
        tabsMode = 0,
        outlineSortMode = 1,
        chapterSortMode = 2,
        batchEditMode = 3,
        chapterTrashMode = 4,
        characterTrashMode = 5,
        foreshadowTrashMode = 6,
        mindMapTrashMode = 7,
    };

    static const QStringList& tabTitles();
    // "全部", then the six outline kinds (index n shows the items of type n).
    static const QStringList& outlineFilterTitles();
    // The outline kinds of types 1 to 6.
    static const QStringList& outlineTypeNames();

    // The config defaults to the registered EditorConfigLogic.
    explicit BookMenuLogic(EditorConfigLogic* config = nullptr);
    ~BookMenuLogic() override;

    void onInit();
    void onClose();
    bool isClosed() const { return _closed; }

    // ---- book access ----
    // The open book of the registered BookEditorLogic (an empty book when none).
    BookEntity& book();
    QString bookId();
    // Reloads the open book; the editor drops this controller's layouts on the way.
    QCoro::Task<void> updateBookInfo();
    // Drops both cached layouts; does not repaint.
    void refreshCatalog();
    // The book's record of a chapter changed in place (a save): the cached layouts take its
    // rows anew and keep every other row. Does not repaint.
    void refreshChapterRows(const QString& chapterId);

    // ---- layouts and scroll states ----
    std::shared_ptr<const BookMenuLayout> chapterLayout();
    QList<ChapterEntity> showOutlineList();
    std::shared_ptr<const BookMenuLayout> outlineLayout();
    BookMenuScrollState& chapterScrollState() { return _chapterScrollState; }
    // The state of the current outline filter, created when missing.
    BookMenuScrollState& outlineScrollState();

    // ---- tabs, filter and modes ----
    BookMenuTabController* tabController() const { return _tabController; }
    int currentTabIndex() const { return _currentTabIndex; }
    void selectTab(int index);
    bool isMindMapTab() const { return _currentTabIndex == mindMapTabIndex; }
    int outlineSelectedIndex() const { return _outlineSelectedIndex; }
    void setOutlineSelectedIndex(int index);
    int pageMode() const { return _pageMode; }
    // Any mode but 0 cancels the pending reveal requests; does not repaint.
    void setPageMode(int mode);
    // Sets a mode, cancels the pending requests and repaints.
    void enterPageMode(int mode);
    void enterCharacterTrash() { enterPageMode(characterTrashMode); }
    void enterForeshadowTrash() { enterPageMode(foreshadowTrashMode); }
    void enterMindMapTrash() { enterPageMode(mindMapTrashMode); }

    bool isDescOrder() const { return _isDescOrder; }
    bool isOutlineDescOrder() const { return _isOutlineDescOrder; }
    bool isCharacterDescOrder() const { return _isCharacterDescOrder; }
    bool isForeshadowDescOrder() const { return _isForeshadowDescOrder; }
    bool isMindMapDescOrder() const { return _isMindMapDescOrder; }
    void switchCharacterListOrder();
    void switchForeshadowListOrder();
    void switchMindMapListOrder();

    // ---- active chapter, mind map and reveal ----
    std::optional<QString> activeChapterId() const { return _activeChapterId; }
    void setActiveChapterId(std::optional<QString> id) { _activeChapterId = std::move(id); }
    std::optional<QString> selectedMindMapId() const { return _selectedMindMapId; }
    void setSelectedMindMapId(std::optional<QString> id) { _selectedMindMapId = std::move(id); }
    // Notifies only when the selection changes; none clears it.
    void selectMindMap(std::optional<QString> mindMapId);
    void updateActiveChapter(const QString& chapterId);
    // Selects the tab holding the chapter and asks its list to reveal it.
    void autoScrollToChapter(const ChapterEntity& chapter, bool animated = true, std::function<bool()> isCurrent = {});
    // Expands the volume and puts its row at the top; an empty volume id scrolls to the top.
    void revealSearchVolume(const QString& volumeId, std::function<bool()> isCurrent);
    // After a sync gave records new ids: pending requests follow, layouts are dropped.
    void replaceCatalogIdentities(const QHash<QString, QString>& chapterIds, const QHash<QString, QString>& volumeIds);

    // ---- volumes and sidebar ----
    void onLeftClickVolume(const VolumeEntity& volume);
    double sidebarWidth() const { return _sidebarWidth; }
    double expandedSidebarWidth() const { return _expandedSidebarWidth; }
    void setSidebarWidth(double width);
    bool isCollapsed() const { return _isCollapsed; }
    void updateCollapseStatus();

    // Registered by the planning list views; the header's add and more buttons call them.
    std::function<void()> onCreateCharacter;
    std::function<void(QWidget* anchor)> onCharacterMore;
    std::function<void()> onCreateForeshadow;
    std::function<void(QWidget* anchor)> onForeshadowMore;
    std::function<void()> onCreateMindMap;
    std::function<void(QWidget* anchor)> onMindMapMore;
    // Opens the catalogue's time-display setting dialog, when one is registered.
    std::function<void()> showTimeDisplayDialog;

    // Toasts and the loading overlay; HUDUtil unless replaced (tests record them).
    std::function<void(QString)> showToast;
    std::function<void(QString)> showLoading;

    // ---- operations (book_menu_logic_operations.cpp) ----
    QCoro::Task<void> onLeftClickChapter(ChapterEntity chapter);
    QCoro::Task<void> openChapterInNewPane(ChapterEntity chapter);
    void onRightClickChapter(const ChapterEntity& chapter, QPointF globalPosition);
    void onRightClickVolume(const VolumeEntity& volume, QPointF globalPosition);
    void onClickAdd(QWidget* anchor);
    void moreFunction(QWidget* anchor);

    // The entries of the four menus (the views and tests read them).
    QList<CustomPopoverMenuItem> addMenuItems();
    QList<CustomPopoverMenuItem> chapterMenuItems(const ChapterEntity& chapter);
    QList<CustomPopoverMenuItem> volumeMenuItems(const VolumeEntity& volume);
    QList<CustomPopoverMenuItem> moreMenuItems(int tab);

    // A new chapter at the end of the volume (null: the loose chapters). Without a title it
    // takes the next chapter title of that list. The highest sort is read and the row
    // inserted in one transaction, so quick repeated creations never share a sort.
    QCoro::Task<void> createChapter(std::optional<VolumeEntity> volume, std::optional<QString> title = std::nullopt);
    static QString parseNextChapterTitle(const QList<ChapterEntity>& chapters);
    QCoro::Task<void> createVolume(QString title);
    // Writes the title column only; the book is not reloaded.
    QCoro::Task<void> renameVolume(QString volumeId, QString title);
    // Writes the type column only, reloads the panes showing the item.
    QCoro::Task<void> changeOutlineType(QString chapterId, int type);
    // After the confirmation. False (with the delete-failed toast) when nothing changed.
    // One transaction moving the chapters to the trash: their outline bindings and mentions
    // go, and the book's stored recent chapter is cleared when it is among them. False when
    // the transaction failed (nothing changed then).
    static QCoro::Task<bool> trashChapters(QString bookId, QSet<QString> chapterIds);
    QCoro::Task<bool> deleteChapter(ChapterEntity chapter);
    QCoro::Task<bool> deleteVolume(VolumeEntity volume);
    QCoro::Task<void> deleteBook();
    // Flips the order of the chapter tree (tab 0) or of the outline list (tab 1).
    void toggleListOrder(int tab);
    QCoro::Task<void> formatAllChapters();

    // The dialogs the menus open.
    void showCreateChapterOfVolumeDialog();
    void showCreateChapterDialog(std::optional<VolumeEntity> volume);
    void showCreateVolumeDialog();
    void showRenameVolumeDialog(const VolumeEntity& volume);
    void showEditOutlineDialog(const ChapterEntity& chapter);
    void showCreateOutlineDialog();
    void showDeleteChapterDialog(const ChapterEntity& chapter);
    void showDeleteVolumeDialog(const VolumeEntity& volume);
    void showDeleteBookDialog();
    // Picks a .txt or .docx file and imports it as one chapter (importChapterFile).
    void importChapter();
    // Reads the file; on success asks for the target volume, else toasts why it was refused.
    QCoro::Task<void> importChapterFile(QString path);
    // A chapter titled after the file at the end of the volume ("" = loose chapters); a title
    // over 255 code points moves its rest into the text, with a toast. False when not written.
    QCoro::Task<bool> createImportChapter(QString content, QString title, QString volumeId);
    void exportChapters(const QList<ChapterEntity>& chapters);
    void exportVolume(const VolumeEntity& volume);
    void exportBook();

Q_SIGNALS:
    // Repaint: the catalogue views rebuild.
    void changed();

private:
    BookEditorLogic* _editor() const;
    EditorBodyTabManagerLogic* _paneManager() const;
    void _focusOpenedChapter(const QString& chapterId);
    QCoro::Task<bool> _deleteThroughPanes(QSet<QString> chapterIds, std::function<QCoro::Task<bool>()> action);
    EditorConfigLogic* _config() const;
    void _onTabChanged();
    void _expandChapterVolume(const QString& chapterId);
    void _cancelPendingLocations();
    void _toast(const QString& text);
    // At the end of its volume's body chapters, in one transaction; false when not written.
    static QCoro::Task<bool> _insertChapterAtEnd(ChapterEntity chapter);
    QCoro::Task<bool> _createChapterOnce(QString bookId, QString volumeId, QString title, QString content);

    QPointer<EditorConfigLogic> _configLogic;
    BookMenuTabController* _tabController = nullptr;
    int _currentTabIndex = 0;
    int _outlineSelectedIndex = 0;
    int _pageMode = 0;
    bool _isDescOrder = false;
    bool _isOutlineDescOrder = false;
    bool _isCharacterDescOrder = false;
    bool _isForeshadowDescOrder = false;
    bool _isMindMapDescOrder = false;
    BookMenuScrollState _chapterScrollState;
    std::map<int, BookMenuScrollState> _outlineScrollStates;
    std::shared_ptr<const BookMenuLayout> _chapterLayout;
    std::shared_ptr<const BookMenuLayout> _outlineLayout;
    std::optional<QString> _activeChapterId;
    std::optional<QString> _selectedMindMapId;
    double _sidebarWidth = 250;
    double _expandedSidebarWidth = 250;
    bool _isCollapsed = false;
    bool _closed = false;
    bool _isFormatting = false;
    QMetaObject::Connection _timeConnection;
};
