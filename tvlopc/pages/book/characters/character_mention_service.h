#pragma once
// The write side of the character mention scan: one chapter's mention rows of one
// generation, replaced in one transaction. The matching itself (names, aliases, the
// whole-book pass and its scan state) builds on this.
#include <QList>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

struct CharacterMentionPosition {
    qint64 offset = 0; // UTF-16 code units into the chapter text
    qint64 length = 0;
    QString text;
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

class CharacterMentionService {
public:
    static CharacterMentionService& instance();

    // Scans the whole book, or rebuilds it into a fresh generation; true when every chapter
    // was scanned. onProgress runs after each chapter.
    QCoro::Task<bool> scanBook(QString bookId, bool rebuild,
                               std::function<void(CharacterScanProgress)> onProgress = {});

    // Lower-case hex SHA-256 of the chapter text in UTF-8 (lone surrogates as U+FFFD).
    static QString contentHash(const QString& chapterText);
    // Deletes the chapter's rows of the generation, then writes one row per character. True
    // when committed.
    static QCoro::Task<bool> writeChapterMentions(QString bookId, QString chapterId, qint64 generation,
                                                  QString chapterText,
                                                  QList<CharacterChapterMentions> mentions);
};
