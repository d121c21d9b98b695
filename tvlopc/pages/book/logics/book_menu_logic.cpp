#include "pages/book/logics/book_menu_logic.h"

#include "pages/book/logics/book_editor_logic.h"
#include "platform/router/service_locator.h"

// The least the editor page needs; the catalogue fills in the rest.

BookMenuLogic::BookMenuLogic() = default;
BookMenuLogic::~BookMenuLogic() = default;

void BookMenuLogic::onInit() {}
void BookMenuLogic::onClose() { _closed = true; }

BookEntity& BookMenuLogic::book() {
    static BookEntity empty;
    if (auto* editor = ServiceLocator::instance().find<BookEditorLogic>()) {
        return editor->book();
    }
    return empty;
}

QString BookMenuLogic::bookId() { return book().id; }

QCoro::Task<void> BookMenuLogic::updateBookInfo() {
    if (auto* editor = ServiceLocator::instance().find<BookEditorLogic>()) {
        co_await editor->getBook();
    }
}

void BookMenuLogic::refreshCatalog() {}

void BookMenuLogic::selectTab(int index) {
    _currentTabIndex = index;
    Q_EMIT changed();
}

void BookMenuLogic::setPageMode(int mode) { _pageMode = mode; }

void BookMenuLogic::selectMindMap(const QString& mindMapId) {
    if (_selectedMindMapId != mindMapId) {
        _selectedMindMapId = mindMapId;
        Q_EMIT changed();
    }
}

void BookMenuLogic::updateActiveChapter(const QString& chapterId) {
    _activeChapterId = chapterId;
    Q_EMIT changed();
}

void BookMenuLogic::autoScrollToChapter(const ChapterEntity&, bool, std::function<bool()>) {}
void BookMenuLogic::revealSearchVolume(const QString&, std::function<bool()>) {}
void BookMenuLogic::replaceCatalogIdentities(const QHash<QString, QString>&, const QHash<QString, QString>&) {}

void BookMenuLogic::setSidebarWidth(double width) {
    _sidebarWidth = width;
    Q_EMIT changed();
}

void BookMenuLogic::updateCollapseStatus() {
    _isCollapsed = !_isCollapsed;
    if (_isCollapsed) {
        _expandedSidebarWidth = _sidebarWidth;
        setSidebarWidth(0);
    } else {
        setSidebarWidth(_expandedSidebarWidth);
    }
}
