#pragma once
// What a chapter pane needs of neighbouring subsystems, as replaceable hooks: the character
// mention rescan each save awaits, the book's characters for the name highlights, the sync
// engine's conflict-resolution mark, the open book's catalogue copy and the alert shown for
// a chapter that has gone, the planted foreshadows and where their anchors lie in the text,
// and the detail popups a tap on a highlight opens. Defaults complete at once and do nothing,
// except the two loaders, which read the open database, and the anchor locator.
#include "data/local/mapper/writer/tb_chapter.h"
#include "entity/book/chapter_entity.h"
#include "entity/character/book_character_entity.h"
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "pages/book/foreshadows/utils/foreshadow_anchor.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

struct EditorChapterServices {
    // Hands the saved chapter, with the text and hash the save wrote, to the mention rescan (by
    // default queued on the scanner, not awaited; failures are the scanner's own).
    std::function<QCoro::Task<void>(QString bookId, QString chapterId, ChapterSavedText saved)> scanChapterMentions;
    // The book's characters that are neither trashed nor expunged.
    std::function<QCoro::Task<QList<BookCharacterEntity>>(QString bookId)> loadCharacters;
    // True while a conflict resolution of the chapter runs; its saves are skipped then.
    std::function<bool(QString chapterId)> isResolvingConflictChapter;
    // The open book's catalogue copy takes a saved chapter's title, text, count, dirty, time.
    std::function<void(const ChapterEntity&)> updateExistsChapter;
    // The book's recentChapterId changed in the database.
    std::function<void(QString chapterId)> recentChapterChanged;
    // Activity for the idle reminder.
    std::function<void()> recordEditorInput;
    // The open book's name and its catalogue copy of a chapter: a chapter gone from the database
    // is still named to the writer by them. Defaults: no name, no copy.
    std::function<QString()> openBookName;
    std::function<std::optional<ChapterEntity>(QString chapterId)> catalogueChapter;
    // Shows an information alert (title "温馨提示", buttons "取消" and "确定").
    std::function<void(QString text)> showAlert;
    // Shows a short toast.
    std::function<void(QString text)> showToast;
    // The book's planted foreshadows (waiting for their payoff), neither trashed nor expunged.
    std::function<QCoro::Task<QList<BookForeshadowEntity>>(QString bookId)> loadForeshadows;
    // Finds an anchor in the text by its context (by default the foreshadow locator).
    std::function<std::optional<ForeshadowAnchorLocation>(const QString& text, const QString& anchorText,
                                                      qint64 offsetHint, const QString& prefix,
                                                      const QString& suffix)>
        locateForeshadowAnchor;
    // Open the detail popups of a tapped foreshadow or character; afterSave reloads the pane's
    // highlights once the dialog saved. Unset: a tap falls through to the character.
    std::function<void(BookForeshadowEntity foreshadow, std::function<void()> afterSave)> openForeshadowDetail;
    std::function<void(BookCharacterEntity character, std::function<void()> afterSave)> openCharacterDetail;

    static EditorChapterServices& instance();
    // Back to the defaults (tests).
    static void reset();
};
