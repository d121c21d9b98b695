/*
 * Leads from a foreshadow to one of its anchors in the editor. The plant or payoff fields are
 * picked, the chapter read and the anchor located, and only then is the chapter opened and the
 * range selected, so a lost anchor leaves the active pane as it was. The tab manager and the tab
 * are held by guarded pointers and checked again after awaits, since they can go away meanwhile.
 */
#include "pages/book/foreshadows/utils/foreshadow_chapter_navigation.h"

#include "data/local/mapper/writer/tb_chapter.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "platform/router/service_locator.h"

QCoro::Task<bool> ForeshadowChapterNavigation::open(BookForeshadowEntity f, ForeshadowAnchorType type) {
    const bool plant = type == ForeshadowAnchorType::plant;
    const QString chapterId = plant ? f.plantChapterId : f.payoffChapterId;
    const QString text = plant ? f.plantText : f.payoffText;
    const qint64 hint = plant ? f.plantOffsetHint : f.payoffOffsetHint;
    const QString prefix = plant ? f.plantPrefix : f.payoffPrefix;
    const QString suffix = plant ? f.plantSuffix : f.payoffSuffix;
    if (chapterId.isEmpty() || text.isEmpty()) co_return false;

    TBChapter chapters;
    QCoro::Task<std::optional<ChapterEntity>> reading = chapters.findChapter(chapterId);
    const std::optional<ChapterEntity> chapter = co_await std::move(reading);
    if (!chapter || chapter->deletedAt != 0 || chapter->expunged == 1) co_return false;

    QPointer<EditorBodyTabManagerLogic> manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
    if (!manager) co_return false;
    QString searched = chapter->content;
    if (const std::optional<EditorPaneSession> pane = manager->findPaneByChapterId(chapterId)) {
        EditorBodyTabLogic* shown = manager->getTabLogic(pane->id);
        // The tab is asked for its current chapter too, so that another chapter's text is not
        // searched in its place.
        if (shown && shown->currentChapterId() == chapterId) searched = shown->contentController().text();
    }
    const std::optional<ForeshadowAnchorLocation> at =
        ForeshadowAnchorLocator::locate(searched, text, hint, prefix, suffix);
    // An ambiguous match counts as lost: no jump rather than one to the wrong occurrence.
    if (!at || at->ambiguous) co_return false;

    QCoro::Task<bool> opening = manager->openChapterInActivePane(chapterId);
    const bool opened = co_await std::move(opening);
    if (!opened || !manager) co_return false;
    QPointer<EditorBodyTabLogic> tab = manager->getActiveTabLogic();
    if (!tab) co_return false;
    // The offset was found in searched and the length is that of the stored anchor text, both in
    // UTF-16 units.
    QCoro::Task<bool> selecting = tab->openChapterAt(chapterId, at->offset, int(text.size()));
    const bool selected = co_await std::move(selecting);
    if (!selected || !tab) co_return false;

    // The selection stands by now: a missing menu or editor logic skips its own update and the
    // result stays true.
    if (auto* menu = ServiceLocator::instance().find<BookMenuLogic>()) menu->updateActiveChapter(chapterId);
    if (auto* editor = ServiceLocator::instance().find<BookEditorLogic>()) {
        QCoro::Task<void> recording = editor->updateBookRecentChapterId(chapterId);
        co_await std::move(recording);
    }
    if (tab) tab->focusContentEditor();
    co_return true;
}
