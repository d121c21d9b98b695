#pragma once
// The read-only profile of a character: its initial on a tinted circle with the name and the
// appearance summary, then its summary, group, aliases, tags, attributes and, when asked, the
// bound setting outline and the highlight colour.
#include "entity/character/book_character_entity.h"

#include <QWidget>
#include <functional>

class CharacterProfileContent : public QWidget {
public:
    struct Options {
        QString groupName = QStringLiteral("未分组");
        QString outlineTitle = QStringLiteral("未绑定");
        std::function<void()> onOpenOutline;
        bool showOutline = true;
        bool showHighlightColor = true;
        bool showAliasMatch = true;
    };
    CharacterProfileContent(const BookCharacterEntity& character, Options options, QWidget* parent = nullptr);

    // The first user-perceived character of the name, "?" for an empty name.
    static QString initialOf(const QString& name);
};
