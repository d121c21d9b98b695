#pragma once
// book_character: a book's roster. Reads also carry what the mention scan counted for each
// character (in the scan's active generation) and the book's scan status.
#include "data/local/tb_base.h"
#include "entity/character/book_character_entity.h"

#include <optional>

struct BookCharacterListFilter {
    std::optional<QString> bookId{};
    std::optional<bool> isDirty{};
    std::optional<bool> isExpunged{};
    std::optional<bool> isDeleted{};
};

class TBBookCharacter : public TBBase {
public:
    using TBBase::TBBase;

    using ListFilter = BookCharacterListFilter;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    QCoro::Task<std::optional<BookCharacterEntity>> findCharacter(QString id);
    // Ordered by sort, createdAt, id.
    QCoro::Task<QList<BookCharacterEntity>> findCharacterList(ListFilter filter = {});
    // The book's live characters in roster order with what the mention scan matches (id,
    // book, name, aliases) and nothing counted: the scan after every save reads this.
    QCoro::Task<QList<BookCharacterEntity>> findMatchableCharacters(QString bookId);
    // The same on the connection, on the database's thread.
    static QList<BookCharacterEntity> matchableCharactersOn(tvlo::db::SqliteConnection& connection,
                                                            const QString& bookId);
    // The record, then mentionCount, chapterCount and characterScanStatus (0, 0, 2 when absent).
    static BookCharacterEntity _characterFromRow(const Json& row);

    QCoro::Task<qint64> createCharacter(BookCharacterEntity& character, bool isSyncData = false,
                                        bool isMergeData = false);
    // Always writes (no comparison with the stored row), createdAt included.
    QCoro::Task<int> updateCharacter(BookCharacterEntity& character, bool isSyncData = false);
    static tvlo::db::SqlArgs _values(const BookCharacterEntity& character);
    // What the edit form changes (name, group, aliases, summary, tags, attributes, outline,
    // colour) with dirty and updatedAt, on a row that still exists: what a sync wrote to the
    // other columns meanwhile stays. The number of rows changed.
    QCoro::Task<int> updateCharacterForm(BookCharacterEntity& character);

    // Each (id, sort) where the live row (not trashed, not expunged) holds another sort: only
    // sort with dirty and updatedAt. The number of rows changed.
    QCoro::Task<int> updateCharacterSorts(QList<QPair<QString, qint64>> sorts);

    QCoro::Task<int> softDeleteCharacter(QString id);
    QCoro::Task<int> restoreCharacter(QString id);
    QCoro::Task<int> hardDeleteCharacter(QString id, bool neverSynced);
    QCoro::Task<int> deleteCharacterFromDB(QString id);
    QCoro::Task<int> deleteByBookId(QString bookId);
    // Trashed characters count, expunged ones do not; 0 for an empty roster.
    QCoro::Task<qint64> getMaxSort(QString bookId);
    // Every character of the group (trashed and expunged too) becomes ungrouped and dirty.
    QCoro::Task<int> clearGroupBinding(QString groupId);
    QCoro::Task<int> clearOutlineBinding(QString chapterId);
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt);

    static const std::vector<std::string>& columns();
};
