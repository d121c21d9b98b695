/*
 * Keeps one process-wide table of callbacks for chapter editing. By default some reach the
 * database, the mention service, sync state or the dialogs, while others do nothing or return an
 * empty result unless someone assigns them. The table is built on first use and handed out by
 * mutable reference, so replacing a callback affects every later caller until reset.
 */
#include "pages/book/logics/editor_chapter_services.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "pages/book/characters/character_mention_service.h"
#include "services/sync/sync_util.h"
#include "utils/hud_util.h"
#include "widget/custom_alert_dialog.h"


namespace {
EditorChapterServices defaults() {
    EditorChapterServices s;
    // Queued, not awaited: a save must not wait behind a book scan of the same book.
    s.scanChapterMentions = [](QString bookId, QString chapterId, ChapterSavedText saved) -> QCoro::Task<void> {
        // The returned task finishes once the scan is queued; awaiting it says nothing about the
        // scan's result.
        CharacterMentionService::instance().queueChapterScan(bookId, chapterId, std::move(saved));
        co_return;
    };
    s.loadCharacters = [](QString bookId) -> QCoro::Task<QList<BookCharacterEntity>> {
        BookCharacterListFilter filter;
        filter.bookId = bookId;
        filter.isDeleted = false;
        filter.isExpunged = false;
        QList<BookCharacterEntity> list = co_await TBBookCharacter().findCharacterList(filter);
        co_return list;
    };
    s.isResolvingConflictChapter = [](QString chapterId) {
        // With no sync object there is no conflict being resolved, so the answer is false.
        const SyncUtil* sync = SyncUtil::existing();
        return sync && sync->isResolvingConflictChapter(chapterId);
    };
    s.updateExistsChapter = [](const ChapterEntity&) {};
    s.recentChapterChanged = [](QString) {};
    s.recordEditorInput = [] {};
    s.openBookName = [] { return QString(); };
    s.catalogueChapter = [](QString) { return std::optional<ChapterEntity>(); };
    s.showAlert = [](QString text) {
        CustomAlertDialog alert;
        alert.content = text;
        alert.dismissible = false;
        alert.show();
    };
    s.showToast = [](QString text) { HUDUtil::showToast(text); };
    s.loadForeshadows = [](QString bookId) -> QCoro::Task<QList<BookForeshadowEntity>> {
        BookForeshadowListFilter filter;
        filter.bookId = bookId;
        filter.status = BookForeshadowEntity::planted;
        filter.isDeleted = false;
        filter.isExpunged = false;
        QList<BookForeshadowEntity> list = co_await TBBookForeshadow().findForeshadowList(filter);
        co_return list;
    };
    s.locateForeshadowAnchor = &ForeshadowAnchorLocator::locate;
    return s;
}
}  // namespace

EditorChapterServices& EditorChapterServices::instance() {
    static EditorChapterServices s = defaults();
    return s;
}

void EditorChapterServices::reset() {
    // Assigns into the existing object, so references obtained from instance() stay valid, but
    // callbacks assigned earlier are lost.
    instance() = defaults();
}
