#pragma once
// 出场记录: where one character occurs in the book's chapters, with excerpts, jumps and a rescan.
#include "entity/character/book_character_entity.h"

#include <QString>
#include <functional>

class BookCharacterAppearanceDialog {
public:
    // Tag of the dialog showing the character.
    static QString tagFor(const QString& characterId) {
        return QStringLiteral("book-character-appearances-") + characterId;
    }
    // Opens the dialog; parentTag names a dialog that a jump to a mention closes as well;
    // changed runs after each of the dialog's loads.
    static void show(const QString& bookId, const BookCharacterEntity& character,
                     const QString& parentTag = {}, std::function<void()> changed = {});
};
