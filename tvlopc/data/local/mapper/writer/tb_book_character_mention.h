#pragma once
// book_character_mention: how often each character occurs in each chapter, per scan
// generation. Local only (no sync columns); rows are handed out as plain column maps. The scan
// writes the rows itself (CharacterMentionService); this mapper reads and deletes them.
#include "data/local/tb_base.h"

#include <optional>

class TBBookCharacterMention : public TBBase {
public:
    using TBBase::TBBase;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    // The character's rows of the generation with at least one mention (no order).
    QCoro::Task<SqlRows> findMentionsByCharacter(QString characterId, qint64 generation);
    // A row holding the contentHash the chapter was scanned with, or nothing.
    QCoro::Task<std::optional<Json>> findChapterScan(QString chapterId, qint64 generation);
    // The same on the connection, on the database's thread.
    static std::optional<Json> chapterScanOn(tvlo::db::SqliteConnection& connection, const QString& chapterId,
                                             qint64 generation);
    QCoro::Task<int> deleteChapterGeneration(QString chapterId, qint64 generation);
    QCoro::Task<int> deleteOtherGenerations(QString bookId, qint64 generation);
    QCoro::Task<int> deleteByChapter(QString chapterId);
    QCoro::Task<int> deleteByCharacter(QString characterId);
    QCoro::Task<int> deleteByBook(QString bookId);
};
