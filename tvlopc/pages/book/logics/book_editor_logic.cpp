#include "pages/book/logics/book_editor_logic.h"

#include "data/local/mapper/writer/tb_book.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "platform/router/service_locator.h"

// Book access only; the page, keys, window close and id repair are filled in by the editor page.

BookEditorLogic::BookEditorLogic(QVariant routeArguments) {
    if (routeArguments.canConvert<BookEntity>()) {
        _book = routeArguments.value<BookEntity>();
    }
}

BookEditorLogic::~BookEditorLogic() = default;

void BookEditorLogic::onInit() {}
void BookEditorLogic::onReady() {}
void BookEditorLogic::onClose() { _closed = true; }

void BookEditorLogic::setImmersive(bool on) {
    _isImmersive = on;
    Q_EMIT changed();
}

QCoro::Task<void> BookEditorLogic::getBook(bool isInit) {
    if (isInit) {
        co_return;
    }
    TBBook books;
    std::optional<BookEntity> found = co_await books.findBook(_book.id, true, BookFindOptions{});
    if (!found) {
        co_return;
    }
    for (VolumeEntity& v : found->volumeList) {
        for (const VolumeEntity& old : _book.volumeList) {
            if (old.id == v.id) {
                v.isExpanded = old.isExpanded;
            }
        }
    }
    _book = *found;
    if (auto* menu = ServiceLocator::instance().find<BookMenuLogic>()) {
        menu->refreshCatalog();
    }
    Q_EMIT changed();
}

void BookEditorLogic::updateExistsChapter(const ChapterEntity& chapter) {
    if (ChapterEntity* c = _book.getChapterEntity(chapter.id)) {
        c->title = chapter.title;
        c->content = chapter.content;
        c->wordCount = chapter.wordCount;
        c->dirty = chapter.dirty;
        c->updatedAt = chapter.updatedAt;
    }
    Q_EMIT changed();
}

QCoro::Task<void> BookEditorLogic::updateBookRecentChapterId(QString chapterId) {
    _book.recentChapterId = chapterId;
    TBBook books;
    co_await books.updateBookRecentChapterId(_book.id, chapterId);
}

QCoro::Task<void> BookEditorLogic::flushPendingEdits() {
    if (auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>()) {
        co_await manager->saveOpenChaptersNow();
    }
}

QCoro::Task<void> BookEditorLogic::exitEditor(bool savePendingEdits) {
    if (savePendingEdits) {
        co_await flushPendingEdits();
    }
}

QCoro::Task<void> BookEditorLogic::onWindowClose() { co_return; }
void BookEditorLogic::onWindowFocus() {}
void BookEditorLogic::onWindowBlur() {}
QCoro::Task<void> BookEditorLogic::getQuickInputList() { co_return; }
QCoro::Task<void> BookEditorLogic::addQuickInputText(QString) { co_return; }
void BookEditorLogic::recordEditorInput() {}
void BookEditorLogic::registerEditorHotKey() {}
void BookEditorLogic::unregisterEditorHotKey() {}
void BookEditorLogic::onEditorHotKey(std::optional<EditorHotKeyType>, std::optional<int>) {}
void BookEditorLogic::replaceEditorIdentities(const QHash<QString, QHash<QString, QString>>&) {}
