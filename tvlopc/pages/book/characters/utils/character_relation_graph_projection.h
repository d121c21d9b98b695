#pragma once
// What the relation dialog shows of a book's relation graph: the whole graph or one focused
// character's direct relations, cut into batches small enough to lay out and read (at most
// 40 characters and 140 relations each). The relation list shows allRelations; the graph
// lays out one batch (characters and relations). Pure: rebuilt on every change of data,
// focus or batch, no input or output.
#include "pages/book/characters/utils/character_graph_records.h"

class CharacterRelationGraphProjection {
public:
    static constexpr int defaultMaxCharacters = 40;
    static constexpr int defaultMaxRelations = 140;

    // Never fails. A focus that is not a valid character (unknown, deleted, expunged) gives
    // the whole graph with focusCharacterId "". The batch index is clamped into range.
    // Limits below 2 characters or 1 relation are raised to those.
    static CharacterRelationGraphProjection build(const CharacterRefList& characters,
                                                  const QString& focusCharacterId, int batchIndex,
                                                  const RelationRefList& relations,
                                                  int maxCharacters = defaultMaxCharacters,
                                                  int maxRelations = defaultMaxRelations);

    // The character order of the graph: sort, then createdAt, then id by code units.
    static bool compareCharacters(const BookCharacterEntity& a, const BookCharacterEntity& b);

    // The selected batch's characters, in character order.
    const CharacterRefList& characters() const { return _characters; }
    // The selected batch's relations, in scope order.
    const RelationRefList& relations() const { return _relations; }
    // Every relation in scope (the whole graph walked breadth first, or the focus's own), in
    // scope order. Self relations and relations to invalid characters are never in scope.
    const RelationRefList& allRelations() const { return _allRelations; }
    // Valid characters without any valid relation, in character order.
    const CharacterRefList& isolatedCharacters() const { return _isolatedCharacters; }
    const QString& focusCharacterId() const { return _focusCharacterId; }
    int batchIndex() const { return _batchIndex; }
    int batchCount() const { return _batchCount; }
    // The focus (when set) and both ends of every scope relation, each once.
    int totalCharacterCount() const { return _totalCharacterCount; }
    int totalRelationCount() const { return int(_allRelations.size()); }

private:
    CharacterRefList _characters;
    RelationRefList _relations;
    RelationRefList _allRelations;
    CharacterRefList _isolatedCharacters;
    QString _focusCharacterId;
    int _batchIndex = 0;
    int _batchCount = 1;
    int _totalCharacterCount = 0;
};
