#pragma once
// What a chapter pane needs of neighbouring subsystems, as replaceable hooks: the character
// mention rescan each save awaits, the book's characters for the name highlights, the sync
// engine's conflict-resolution mark, the open book's catalogue copy and the alert shown for
// a chapter that has gone. Defaults complete at once and do nothing.
#include "entity/book/chapter_entity.h"
#include "entity/character/book_character_entity.h"

#include <QList>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

struct EditorChapterServices {
    // Completes when the chapter's mentions were rescanned (failures are the scanner's own).
    std::function<QCoro::Task<void>(QString bookId, QString chapterId)> scanChapterMentions;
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
    // Shows an information alert (title "温馨提示", buttons "取消" and "确定").
    std::function<void(QString text)> showAlert;
    // Shows a short toast.
    std::function<void(QString text)> showToast;

    static EditorChapterServices& instance();
    // Back to the defaults (tests).
    static void reset();
};
