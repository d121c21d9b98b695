/*
 * Reads the characters, groups and setting outlines of one book through three mappers and gathers
 * them into one roster.
 */
#include "pages/book/characters/utils/character_roster.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_chapter.h"

// The id is taken by value because the coroutine suspends, and a reference could outlive the
// caller's string.
QCoro::Task<CharacterRoster> CharacterRoster::load(QString bookId) {
    BookCharacterListFilter characterFilter;
    characterFilter.bookId = bookId;
    characterFilter.isDeleted = false;
    characterFilter.isExpunged = false;
    BookCharacterGroupListFilter groupFilter;
    groupFilter.bookId = bookId;
    groupFilter.isExpunged = false;
    ChapterListFilter outlineFilter;
    outlineFilter.bookId = bookId;
    outlineFilter.isOutline = true;
    outlineFilter.isDeleted = false;
    outlineFilter.isExpunged = false;
    TBBookCharacter characterMapper;
    TBBookCharacterGroup groupMapper;
    TBChapter chapterMapper;
    // A QCoro task starts running when it is called, so the three reads are under way before the
    // first is awaited. Awaiting each call in place would run them one after another.
    QCoro::Task<QList<BookCharacterEntity>> readingCharacters = characterMapper.findCharacterList(characterFilter);
    QCoro::Task<QList<BookCharacterGroupEntity>> readingGroups = groupMapper.findGroupList(groupFilter);
    QCoro::Task<QList<ChapterEntity>> readingOutlines = chapterMapper.findChapterList(outlineFilter);
    CharacterRoster roster;
    roster.characters = co_await std::move(readingCharacters);
    roster.groups = co_await std::move(readingGroups);
    QList<ChapterEntity> outlines = co_await std::move(readingOutlines);
    for (ChapterEntity& o : outlines) {
        // The filter has no type condition, so other outlines are dropped here; the order of the
        // read is kept.
        if (o.type == 5) roster.settingOutlines.append(std::move(o));
    }
    co_return roster;
}
