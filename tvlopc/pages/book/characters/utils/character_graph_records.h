#pragma once
// The relation graph shares its records with the relation dialog instead of copying them:
// a batch, a node or a relation of a layout refers to the dialog's own record, and two
// references name the same record when their pointers are equal.
#include <QList>
#include <QString>
#include <memory>

class BookCharacterEntity;
class BookCharacterRelationEntity;

using CharacterRef = std::shared_ptr<const BookCharacterEntity>;
using RelationRef = std::shared_ptr<const BookCharacterRelationEntity>;
using CharacterRefList = QList<CharacterRef>;
using RelationRefList = QList<RelationRef>;

namespace CharacterGraphRecords {
// One shared copy of each record, in list order: how a loaded list enters the graph.
CharacterRefList share(const QList<BookCharacterEntity>& characters);
RelationRefList share(const QList<BookCharacterRelationEntity>& relations);
// The record's id, or "" when it was never set.
QString id(const BookCharacterEntity& character);
QString id(const BookCharacterRelationEntity& relation);
} // namespace CharacterGraphRecords
