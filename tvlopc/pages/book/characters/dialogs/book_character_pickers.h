#pragma once
// The pickers of the character edit dialog: the bound setting outline and the group. Each
// lists a "none" entry and the given records, checks the selected one and offers creation;
// a choice closes the picker first and then calls back.
#include "entity/book/chapter_entity.h"
#include "entity/character/book_character_group_entity.h"

#include <QList>
#include <QString>
#include <functional>

class QWidget;

struct CharacterPickerEntry {
    QString id; // empty: the none entry
    QString text;
};

// The common body of both pickers.
struct CharacterPicker {
    QString tag;
    QString title;
    QList<CharacterPickerEntry> entries; // the none entry first
    QString selectedId;
    QString createLabel;
    std::function<void(const QString&)> onSelected;
    std::function<void()> onCreate;

    QWidget* buildContent() const;
    void show() const;
};

class BookCharacterOutlineDialog {
public:
    QString tag;
    QList<ChapterEntity> outlines;
    QString selectedId;
    std::function<void(const QString&)> onSelected;
    std::function<void()> onCreate;

    CharacterPicker picker() const;
    void show() const { picker().show(); }
};

class BookCharacterGroupDialog {
public:
    QString tag;
    QList<BookCharacterGroupEntity> groups;
    QString selectedId;
    std::function<void(const QString&)> onSelected;
    std::function<void()> onCreate;

    CharacterPicker picker() const;
    void show() const { picker().show(); }
};
