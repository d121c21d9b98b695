#pragma once
// Where each character's names occur in each body chapter: one chapter rescanned after a
// save, a whole book scanned incrementally (unchanged chapters skipped) or rebuilt into a
// fresh generation that replaces the old rows once it has finished. All scans of one book run
// one at a time in call order; the name matching runs on a background worker over copies.
#include "data/local/mapper/writer/tb_chapter.h"
#include "entity/character/book_character_entity.h"
#include "pages/book/characters/utils/character_name_matcher.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QPromise>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

struct CharacterMentionPosition {
    qint64 offset = 0; // UTF-16 code units into the chapter text
    qint64 length = 0;
    QString text;
    bool operator==(const CharacterMentionPosition&) const = default;
};

struct CharacterChapterMentions {
    QString characterId;
    QList<CharacterMentionPosition> positions; // empty still writes a row with count 0
};

// Progress of a whole-book scan: chapters finished (skipped ones included) of all in the scan.
struct CharacterScanProgress {
    int scanned = 0;
    int total = 0;
};

// What the matching worker gets: the chapter text and the characters' matchable names in
// roster order. Its reply maps every character id to its accepted matches.
struct CharacterScanMessage {
    QString content;
    QList<CharacterMatchNames> characters;
};
using CharacterScanReply = QHash<QString, QList<CharacterMentionPosition>>;

class CharacterMentionService {
public:
    static CharacterMentionService& instance();

    // Rescans one chapter after every scan of its book queued earlier; never fails (errors
    // are logged and leave the book's statistics stale).
    QCoro::Task<void> scanChapter(QString bookId, QString chapterId);
    // The editor's save: queues the chapter's rescan of the text the save wrote and returns at
    // once, so typing never waits behind a book scan. A rescan of the chapter that has not
    // started yet takes this save's text instead of its own. The rescan reads only the
    // chapter's state: a chapter gone or turned into an outline item meanwhile loses its rows.
    void queueChapterScan(const QString& bookId, const QString& chapterId, ChapterSavedText saved);
    // Scans the whole book, or rebuilds it into a fresh generation; true when every chapter
    // was scanned. onProgress runs after each chapter.
    QCoro::Task<bool> scanBook(QString bookId, bool rebuild,
                               std::function<void(CharacterScanProgress)> onProgress = {});

    // Runs the task after every task queued earlier for the book and answers its result.
    QCoro::Task<bool> _enqueueBookScan(QString bookId, std::function<QCoro::Task<bool>()> task);
    // True while a scan of the book is queued or running.
    bool _isBookQueued(const QString& bookId) const { return _queues.contains(bookId); }

    // The worker's pure function.
    static CharacterScanReply _scanMentions(const CharacterScanMessage& message);
    static CharacterScanReply _scanMentions(const CharacterNameMatcher& matcher, const QString& content);
    // Lower-case hex SHA-256 of the characters' ids and matchable names, sorted by id: it
    // changes whenever a character comes or goes or a matchable name changes.
    static QString _matcherHash(const QList<BookCharacterEntity>& characters);
    // How many matching workers were started (process-wide).
    static int _workerRuns();

    // Lower-case hex SHA-256 of the chapter text in UTF-8 (lone surrogates as U+FFFD).
    static QString contentHash(const QString& chapterText);
    // Deletes the chapter's rows of the generation, then writes one row per character. True
    // when committed.
    static QCoro::Task<bool> writeChapterMentions(QString bookId, QString chapterId, qint64 generation,
                                                  QString chapterText,
                                                  QList<CharacterChapterMentions> mentions);

private:
    CharacterMentionService() = default;

    struct Job {
        std::function<QCoro::Task<bool>()> task;
        std::shared_ptr<QPromise<bool>> done;
        QString mergeChapterId; // set for a save's rescan that later saves may join
        std::shared_ptr<ChapterSavedText> saved; // its text, replaced by each save that joins
    };
    QFuture<bool> _enqueue(const QString& bookId, Job job);
    QCoro::Task<void> _runQueue(QString bookId);
    // Without saved, the text is read from the database.
    QCoro::Task<bool> _scanChapterSafely(QString bookId, QString chapterId,
                                         std::shared_ptr<const ChapterSavedText> saved = {});
    QCoro::Task<void> _scanChapter(QString bookId, QString chapterId, std::shared_ptr<const ChapterSavedText> saved);
    QCoro::Task<bool> _scanBook(QString bookId, bool rebuild, std::function<void(CharacterScanProgress)> onProgress);
    QCoro::Task<void> _markScanStaleSafely(QString bookId);

    QHash<QString, std::deque<Job>> _queues; // an entry while the book has a scan queued or running
};
