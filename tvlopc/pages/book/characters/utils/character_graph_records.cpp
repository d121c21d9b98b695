/*
 * Copies loaded records into shared, read-only objects and reads their optional ids. Both share()
 * overloads go through one template, and both id() overloads turn an unset id into an empty
 * string.
 */
#include "pages/book/characters/utils/character_graph_records.h"

#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_relation_entity.h"

namespace CharacterGraphRecords {

namespace {

template <class T> QList<std::shared_ptr<const T>> shareEach(const QList<T>& records) {
    QList<std::shared_ptr<const T>> out;
    out.reserve(records.size());
    for (const T& record : records) {
        // Each call makes new objects, so sharing the same list twice gives pointers that do not
        // compare equal.
        out.append(std::make_shared<const T>(record));
    }
    return out;
}

} // namespace

CharacterRefList share(const QList<BookCharacterEntity>& characters) {
    return shareEach(characters);
}

RelationRefList share(const QList<BookCharacterRelationEntity>& relations) {
    return shareEach(relations);
}

QString id(const BookCharacterEntity& character) {
    return character.id.has_value() ? character.id.value() : QString();
}

QString id(const BookCharacterRelationEntity& relation) {
    return relation.id.has_value() ? relation.id.value() : QString();
}

} // namespace CharacterGraphRecords
