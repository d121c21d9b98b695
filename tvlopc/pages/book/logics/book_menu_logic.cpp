/*
 * Keeps the state of the catalogue panel: tab, outline filter, sort orders, volume expansion,
 * active chapter and sidebar width. Rows come from two cached layouts built on demand from the
 * open book; code that changes the book's structure, an order or a filter must reset the cache
 * concerned before changed() is emitted, or the view gets old rows. Scroll targets wait as reveal
 * requests, one state for the chapters and one per outline filter, and are dropped when their tab
 * or filter is left. The editor is looked up on each use and may be absent.
 */
#include "pages/book/logics/book_menu_logic.h"

#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/utils/book_menu_time_util.h"
#include "platform/router/service_locator.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"

BookMenuTabController::BookMenuTabController(int length, int initialIndex, QObject* parent)
    : QObject(parent), _length(length), _index(initialIndex) {}

// An index out of range is ignored, while choosing the current tab again still emits. The index is
// stored first, so slots that call index() read the new one.
void BookMenuTabController::animateTo(int index) {
    if (index < 0 || index >= _length) {
        return;
    }
    _index = index;
    Q_EMIT indexChanged(index);
}

const QStringList& BookMenuLogic::tabTitles() {
    // Positions here are tab indexes, so the order has to agree with chapterTabIndex and
    // outlineTabIndex.
    static const QStringList titles{QStringLiteral("章节"), QStringLiteral("大纲"), QStringLiteral("角色"),
                                    QStringLiteral("伏笔"), QStringLiteral("脑图")};
    return titles;
}

const QStringList& BookMenuLogic::outlineTypeNames() {
    static const QStringList names{QStringLiteral("作品大纲"), QStringLiteral("分卷大纲"),
                                   QStringLiteral("章节大纲"), QStringLiteral("灵感记录"),
                                   QStringLiteral("角色设定"), QStringLiteral("其他大纲")};
    return names;
}

const QStringList& BookMenuLogic::outlineFilterTitles() {
    // The leading entry shifts the names by one, which makes filter n the outline type n, as
    // showOutlineList() compares them; 0 lets all types through.
    static const QStringList titles = QStringList{QStringLiteral("全部")} + outlineTypeNames();
    return titles;
}

BookMenuLogic::BookMenuLogic(EditorConfigLogic* config) : _configLogic(config) {
    showToast = [](QString text) { HUDUtil::showToast(text); };
    showLoading = [](QString text) {
        HUDLoadingArgs args;
        args.msg = text;
        HUDUtil::showLoading(args);
    };
}

// Covers destruction without onClose(); disconnecting a connection that is already cut does
// nothing.
BookMenuLogic::~BookMenuLogic() { QObject::disconnect(_timeConnection); }

BookEditorLogic* BookMenuLogic::_editor() const { return ServiceLocator::instance().find<BookEditorLogic>(); }

EditorBodyTabManagerLogic* BookMenuLogic::_paneManager() const {
    return ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
}

// The config given to the constructor wins over the registered one.
EditorConfigLogic* BookMenuLogic::_config() const {
    if (_configLogic) {
        return _configLogic;
    }
    return ServiceLocator::instance().find<EditorConfigLogic>();
}

void BookMenuLogic::_toast(const QString& text) {
    if (showToast) {
        showToast(text);
    }
}

void BookMenuLogic::onInit() {
    if (HiveUtil::isInitialized()) {
        _isDescOrder = HiveUtil().getBool(QString::fromLatin1(descOrderKey), false);
        _isOutlineDescOrder = HiveUtil().getBool(QString::fromLatin1(outlineDescOrderKey), false);
    }

    const BookEditorLogic* editor = _editor();
    std::optional<ChapterEntity> recent;
    // When the editor has a search target, the recent chapter is neither marked active nor
    // revealed, so it does not compete with the hit for the scroll position.
    if (editor && !editor->searchTarget()) {
        const BookEntity& b = editor->book();
        if (const ChapterEntity* c = b.getChapterEntity(b.recentChapterId)) {
            recent = *c;
        }
        // The id becomes active even if no record with it is found; the jump below needs the
        // record.
        if (!b.recentChapterId.isEmpty()) {
            _activeChapterId = b.recentChapterId;
        }
    }
    // Without the expansion the chapter has no row, and a jump to it would leave the scroll
    // position where it was.
    if (recent && recent->type == 0) {
        _expandChapterVolume(recent->id);
    }
    const EditorConfigLogic* config = _config();
    const bool jump = recent && config && config->isJumpToRecentChapter();
    // A recent record of type 3 opens the outline tab if jumping is on; with jumping off the
    // chapter tab opens whatever the type.
    const int initialTab = jump && recent->type > 0 ? outlineTabIndex : chapterTabIndex;
    _tabController = new BookMenuTabController(tabTitles().size(), initialTab, this);
    // Set before the signal is connected, so the first tab choice emits no changed().
    _currentTabIndex = initialTab;
    connect(_tabController, &BookMenuTabController::indexChanged, this, [this] { _onTabChanged(); });
    if (jump) {
        BookMenuScrollState& state = initialTab == outlineTabIndex ? outlineScrollState() : _chapterScrollState;
        state.reveal(BookMenuRow::chapterRowId(recent->id));
    }
    _timeConnection = connect(&BookMenuTimeUtil::changes(), &BookMenuTimeChanges::changed, this, [this] {
        if (!_closed) {
            Q_EMIT changed();
        }
    });
}

void BookMenuLogic::onClose() {
    _cancelPendingLocations();
    QObject::disconnect(_timeConnection);
    if (_tabController) {
        // Deletion waits for the event loop, so closing from within a slot of the controller's own
        // signal does not destroy the sender. With the pointer null, selectTab() takes its direct
        // path.
        _tabController->deleteLater();
        _tabController = nullptr;
    }
    _closed = true;
}

// Refers to the editor's live book, so expanding or collapsing a volume through it changes the
// record itself. Without an editor, callers get a shared empty book and their loops find nothing.
BookEntity& BookMenuLogic::book() {
    static BookEntity empty;
    if (BookEditorLogic* editor = _editor()) {
        return editor->book();
    }
    return empty;
}

QString BookMenuLogic::bookId() {
    const BookEntity& b = book();
    return b.id.slot().value_or(QString());
}

QCoro::Task<void> BookMenuLogic::updateBookInfo() {
    if (BookEditorLogic* editor = _editor()) {
        co_await editor->getBook();
    }
}

// Only drops the caches and emits nothing: the next chapterLayout() or outlineLayout() call
// rebuilds them, and the caller has to signal the view.
void BookMenuLogic::refreshCatalog() {
    _chapterLayout.reset();
    _outlineLayout.reset();
}

void BookMenuLogic::refreshChapterRows(const QString& chapterId) {
    for (std::shared_ptr<const BookMenuLayout>* cached : {&_chapterLayout, &_outlineLayout}) {
        // A layout not built yet will read the live records anyway.
        if (!*cached) {
            continue;
        }
        // The cache gets a new object instead of an edit in place, so a view that still holds the
        // previous layout keeps consistent rows. If no row shows the chapter, the cached object
        // stays the same.
        if (std::optional<BookMenuLayout> next = (*cached)->withChapterFrom(book(), chapterId)) {
            *cached = std::make_shared<const BookMenuLayout>(std::move(*next));
        }
    }
}

std::shared_ptr<const BookMenuLayout> BookMenuLogic::chapterLayout() {
    if (!_chapterLayout) {
        _chapterLayout = std::make_shared<const BookMenuLayout>(BookMenuLayout::chapters(book(), _isDescOrder));
    }
    return _chapterLayout;
}

QList<ChapterEntity> BookMenuLogic::showOutlineList() {
    QList<ChapterEntity> list;
    for (const ChapterEntity& item : book().outlineList) {
        if (_outlineSelectedIndex == 0 || item.type == _outlineSelectedIndex) {
            list.append(item);
        }
    }
    // Reverses the filtered copy; the book's own order is untouched.
    if (_isOutlineDescOrder) {
        std::reverse(list.begin(), list.end());
    }
    return list;
}

std::shared_ptr<const BookMenuLayout> BookMenuLogic::outlineLayout() {
    if (!_outlineLayout) {
        _outlineLayout = std::make_shared<const BookMenuLayout>(BookMenuLayout::outlines(showOutlineList()));
    }
    return _outlineLayout;
}

// The first use of a filter creates its state with offset 0, so each filter remembers its own
// scroll position.
BookMenuScrollState& BookMenuLogic::outlineScrollState() { return _outlineScrollStates[_outlineSelectedIndex]; }

// With a controller the change arrives through indexChanged in _onTabChanged(), which also cancels
// requests. Without one the index is set directly and nothing is cancelled.
void BookMenuLogic::selectTab(int index) {
    if (_tabController) {
        _tabController->animateTo(index);
        return;
    }
    if (index >= 0 && index < tabTitles().size()) {
        _currentTabIndex = index;
        Q_EMIT changed();
    }
}

void BookMenuLogic::_onTabChanged() {
    const int index = _tabController ? _tabController->index() : _currentTabIndex;
    if (index != _currentTabIndex) {
        _currentTabIndex = index;
        // A request left on a hidden tab would otherwise move its list when the user comes back.
        // Choosing the same tab again keeps its request.
        if (index != chapterTabIndex) {
            _chapterScrollState.cancel();
        }
        if (index != outlineTabIndex) {
            for (auto& [filter, state] : _outlineScrollStates) {
                state.cancel();
            }
        }
    }
    Q_EMIT changed();
}

void BookMenuLogic::setOutlineSelectedIndex(int index) {
    if (index == _outlineSelectedIndex) {
        return;
    }
    // Must precede the index change, because outlineScrollState() picks the state by the selected
    // filter.
    outlineScrollState().cancel();
    _outlineSelectedIndex = index;
    _outlineLayout.reset();
    Q_EMIT changed();
}

// Emits nothing and keeps requests when the mode is tabsMode; enterPageMode() cancels them in
// either case and signals.
void BookMenuLogic::setPageMode(int mode) {
    _pageMode = mode;
    if (mode != tabsMode) {
        _cancelPendingLocations();
    }
}

void BookMenuLogic::enterPageMode(int mode) {
    setPageMode(mode);
    _cancelPendingLocations();
    Q_EMIT changed();
}

void BookMenuLogic::switchCharacterListOrder() {
    // This order, like the foreshadow and mind-map ones, is not an input of the cached layouts, so
    // no reset is needed.
    _isCharacterDescOrder = !_isCharacterDescOrder;
    Q_EMIT changed();
}

void BookMenuLogic::switchForeshadowListOrder() {
    _isForeshadowDescOrder = !_isForeshadowDescOrder;
    Q_EMIT changed();
}

void BookMenuLogic::switchMindMapListOrder() {
    _isMindMapDescOrder = !_isMindMapDescOrder;
    Q_EMIT changed();
}

void BookMenuLogic::selectMindMap(std::optional<QString> mindMapId) {
    if (_selectedMindMapId != mindMapId) {
        _selectedMindMapId = std::move(mindMapId);
        Q_EMIT changed();
    }
}

void BookMenuLogic::updateActiveChapter(const QString& chapterId) {
    _activeChapterId = chapterId;
    Q_EMIT changed();
}

// Stops at the first volume that holds the chapter; a loose chapter matches none and changes
// nothing. The layout is dropped only if the volume was collapsed.
void BookMenuLogic::_expandChapterVolume(const QString& chapterId) {
    for (VolumeEntity& volume : book().volumeList) {
        const bool holds = std::any_of(volume.chapterList.cbegin(), volume.chapterList.cend(),
                                       [&](const ChapterEntity& c) { return c.id.value() == chapterId; });
        if (!holds) {
            continue;
        }
        if (!volume.isExpanded) {
            volume.isExpanded = true;
            _chapterLayout.reset();
        }
        return;
    }
}

void BookMenuLogic::autoScrollToChapter(const ChapterEntity& chapter, bool animated, std::function<bool()> isCurrent) {
    if (_closed || (isCurrent && !isCurrent())) {
        return;
    }
    // The argument may be an old copy, so the live record decides by its type which tab to open.
    const ChapterEntity* found = book().getChapterEntity(chapter.id);
    if (!found) {
        return;
    }
    const QString rowId = BookMenuRow::chapterRowId(found->id);
    BookMenuScrollState* state = nullptr;
    if (found->type < 1) {
        _expandChapterVolume(found->id);
        selectTab(chapterTabIndex);
        state = &_chapterScrollState;
    } else {
        // With filter 2 selected and an item of type 5, the filter falls back to 0, since the item
        // has no row under filter 2.
        if (_outlineSelectedIndex != 0 && _outlineSelectedIndex != found->type) {
            setOutlineSelectedIndex(0);
        }
        selectTab(outlineTabIndex);
        // Taken after the filter change, as each filter has a state of its own.
        state = &outlineScrollState();
    }
    state->reveal(rowId, false, animated, std::move(isCurrent));
    Q_EMIT changed();
}

void BookMenuLogic::revealSearchVolume(const QString& volumeId, std::function<bool()> isCurrent) {
    if (_closed || (isCurrent && !isCurrent())) {
        return;
    }
    // Stays null for an empty volume id, which makes the request point to the top of the list.
    std::optional<QString> rowId;
    if (!volumeId.isEmpty()) {
        VolumeEntity* target = nullptr;
        for (VolumeEntity& volume : book().volumeList) {
            if (volume.id.value() == volumeId) {
                target = &volume;
                break;
            }
        }
        // An unknown volume returns before the tab, the layout or a pending request is changed.
        if (!target) {
            return;
        }
        target->isExpanded = true;
        _chapterLayout.reset();
        rowId = BookMenuRow::volumeRowId(volumeId);
    }
    selectTab(chapterTabIndex);
    QPointer<BookMenuLogic> self(this);
    // The request may be asked after this object is closed or destroyed; the guarded pointer then
    // makes it stale before the caller's test runs.
    auto stillCurrent = [self, isCurrent] { return self && !self->_closed && (!isCurrent || isCurrent()); };
    _chapterScrollState.reveal(rowId, true, false, stillCurrent);
    Q_EMIT changed();
}

void BookMenuLogic::replaceCatalogIdentities(const QHash<QString, QString>& chapterIds,
                                             const QHash<QString, QString>& volumeIds) {
    QHash<QString, QString> rowIds;
    for (auto it = chapterIds.cbegin(); it != chapterIds.cend(); ++it) {
        rowIds.insert(BookMenuRow::chapterRowId(it.key()), BookMenuRow::chapterRowId(it.value()));
    }
    for (auto it = volumeIds.cbegin(); it != volumeIds.cend(); ++it) {
        rowIds.insert(BookMenuRow::volumeRowId(it.key()), BookMenuRow::volumeRowId(it.value()));
    }
    // Requests are moved to the new ids before the layouts are dropped, so they still find their
    // rows in the rebuilt ones.
    _chapterScrollState.replaceRowIds(rowIds);
    for (auto& [filter, state] : _outlineScrollStates) {
        state.replaceRowIds(rowIds);
    }
    refreshCatalog();
}

void BookMenuLogic::_cancelPendingLocations() {
    _chapterScrollState.cancel();
    for (auto& [filter, state] : _outlineScrollStates) {
        state.cancel();
    }
}

void BookMenuLogic::onLeftClickVolume(const VolumeEntity& volume) {
    // Otherwise a waiting reveal could scroll the list away from the volume just clicked.
    _chapterScrollState.cancel();
    for (VolumeEntity& v : book().volumeList) {
        // The argument may be a row's own copy, so the live volume is found by id; toggling the
        // copy would not reach the book.
        if (v.id.value() == volume.id.value()) {
            v.isExpanded = !v.isExpanded;
            break;
        }
    }
    _chapterLayout.reset();
    Q_EMIT changed();
}

void BookMenuLogic::setSidebarWidth(double width) {
    _sidebarWidth = width;
    Q_EMIT changed();
}

void BookMenuLogic::updateCollapseStatus() {
    _isCollapsed = !_isCollapsed;
    if (_isCollapsed) {
        _cancelPendingLocations();
        // Saved before the width becomes 0: a sidebar of 280 is stored as 280, shown as 0, and set
        // back to 280 by the next call. setSidebarWidth() signals in both cases.
        _expandedSidebarWidth = _sidebarWidth;
        setSidebarWidth(0);
    } else {
        setSidebarWidth(_expandedSidebarWidth);
    }
}
