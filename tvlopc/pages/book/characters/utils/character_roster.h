#pragma once
// What the character views read of a book at once: its live characters (with their appearance
// counts), its groups that are not expunged and its live character-setting outlines (type 5).
#include "entity/book/chapter_entity.h"
#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_group_entity.h"

#include <QList>
#include <qcoro/qcorotask.h>

struct CharacterRoster {
    QList<BookCharacterEntity> characters;
    QList<BookCharacterGroupEntity> groups;
    QList<ChapterEntity> settingOutlines; // without content

    // The three reads run side by side.
    static QCoro::Task<CharacterRoster> load(QString bookId);
};
