#include "pages/book/logics/editor_chapter_services.h"

#include "utils/hud_util.h"
#include "widget/custom_alert_dialog.h"

namespace {
EditorChapterServices defaults() {
    EditorChapterServices s;
    s.scanChapterMentions = [](QString, QString) -> QCoro::Task<void> { co_return; };
    s.loadCharacters = [](QString) -> QCoro::Task<QList<BookCharacterEntity>> { co_return QList<BookCharacterEntity>{}; };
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
