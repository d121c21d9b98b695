#include "pages/book/logics/editor_chapter_services.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "utils/hud_util.h"
#include "widget/custom_alert_dialog.h"

namespace {
EditorChapterServices defaults() {
    EditorChapterServices s;
    s.scanChapterMentions = [](QString, QString) -> QCoro::Task<void> { co_return; };
    s.loadCharacters = [](QString bookId) -> QCoro::Task<QList<BookCharacterEntity>> {
        BookCharacterListFilter filter;
        filter.bookId = bookId;
        filter.isDeleted = false;
        filter.isExpunged = false;
        QList<BookCharacterEntity> list = co_await TBBookCharacter().findCharacterList(filter);
        co_return list;
    };
    s.isResolvingConflictChapter = [](QString) { return false; };
    s.updateExistsChapter = [](const ChapterEntity&) {};
    s.recentChapterChanged = [](QString) {};
    s.recordEditorInput = [] {};
    s.showAlert = [](QString text) {
        CustomAlertDialog alert;
        alert.content = text;
        alert.dismissible = false;
        alert.show();
    };
    s.showToast = [](QString text) { HUDUtil::showToast(text); };
    return s;
}
}  // namespace

EditorChapterServices& EditorChapterServices::instance() {
    static EditorChapterServices s = defaults();
    return s;
}

void EditorChapterServices::reset() {
    instance() = defaults();
}
