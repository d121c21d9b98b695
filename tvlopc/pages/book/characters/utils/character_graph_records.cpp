#include "pages/book/characters/utils/character_graph_records.h"

#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_relation_entity.h"

namespace CharacterGraphRecords {

CharacterRefList share(const QList<BookCharacterEntity>& characters) {
    CharacterRefList out;
    out.reserve(characters.size());
    for (const BookCharacterEntity& c : characters) {
        out.append(std::make_shared<const BookCharacterEntity>(c));
    }
    return out;
}

RelationRefList share(const QList<BookCharacterRelationEntity>& relations) {
    RelationRefList out;
    out.reserve(relations.size());
    for (const BookCharacterRelationEntity& r : relations) {
        out.append(std::make_shared<const BookCharacterRelationEntity>(r));
    }
    return out;
}

QString id(const BookCharacterEntity& character) {
    return character.id.has_value() ? character.id.value() : QString();
}

QString id(const BookCharacterRelationEntity& relation) {
    return relation.id.has_value() ? relation.id.value() : QString();
}

} // namespace CharacterGraphRecords
