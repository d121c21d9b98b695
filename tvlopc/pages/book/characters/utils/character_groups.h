#pragma once
// The reads and the group creation shared by the character dialogs.
#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_group_entity.h"

#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace CharacterGroups {

struct Roster {
    QList<BookCharacterGroupEntity> groups; // not expunged, in stored order
    QList<BookCharacterEntity> characters;  // neither trashed nor expunged, in stored order
};
// Both reads of the book at once.
QCoro::Task<Roster> readRoster(QString bookId);

// Whether a group of the list other than exceptId has exactly this name (case-sensitive).
bool nameTaken(const QList<BookCharacterGroupEntity>& groups, const QString& name, const QString& exceptId = {});

// Stores a new group of the book after its highest live sort. None, after the toast
// "分组名称已存在", when a group of known has exactly that name.
QCoro::Task<std::optional<BookCharacterGroupEntity>> create(QString bookId, QString name,
                                                            QList<BookCharacterGroupEntity> known);

} // namespace CharacterGroups
