/*
 * Reduces a character list and a relation list to one drawable batch of the relation graph. Both
 * inputs are first cleaned into valid records with unique ids; the characters are sorted, and from
 * then on they are handled by rank, their position in that order. The relations in scope are put
 * into one fixed order and cut into consecutive slices under the two limits. The requested slice
 * is then copied out with its characters. Nothing is kept between calls, so equal inputs give
 * equal batches.
 */
#include "pages/book/characters/utils/character_relation_graph_projection.h"

#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_relation_entity.h"

#include <QHash>
#include <algorithm>
#include <vector>

using CharacterGraphRecords::id;

// The final id comparison makes this a strict total order over distinct ids. std::sort is not
// stable, so without it characters equal in sort and creation time could swap ranks between
// rebuilds and move to other batches.
bool CharacterRelationGraphProjection::compareCharacters(const BookCharacterEntity& a,
                                                         const BookCharacterEntity& b) {
    if (a.sort != b.sort) {
        return a.sort < b.sort;
    }
    if (a.createdAt != b.createdAt) {
        return a.createdAt < b.createdAt;
    }
    return id(a) < id(b);
}

namespace {

// Keyed by id: a repeated id keeps its first position and takes the later record.
template <class Ref> void projKeyById(const QList<Ref>& input, QList<Ref>& out, QHash<QString, int>& index) {
    // The input A1, B, A2 with A1 and A2 sharing an id gives A2, B. A deleted or expunged A2 is
    // skipped before the lookup, so it leaves A1 in place.
    for (const Ref& record : input) {
        if (!record) {
            continue;
        }
        const QString key = id(*record);
        if (key.isEmpty() || record->isDeleted() || record->expunged == 1) {
            continue;
        }
        auto it = index.find(key);
        if (it == index.end()) {
            // The size before the append is the position the record is about to take.
            index.insert(key, int(out.size()));
            out.append(record);
        } else {
            out[*it] = record;
        }
    }
}

} // namespace

CharacterRelationGraphProjection
CharacterRelationGraphProjection::build(const CharacterRefList& characters, const QString& focusCharacterId,
                                        int batchIndex, const RelationRefList& relations, int maxCharacters,
                                        int maxRelations) {
    // A relation has two different ends, so a batch needs room for two characters and one relation
    // to hold anything.
    maxCharacters = std::max(maxCharacters, 2);
    maxRelations = std::max(maxRelations, 1);
    CharacterRelationGraphProjection p;

    // 1. Valid characters in character order; rank = position.
    CharacterRefList valid;
    QHash<QString, int> characterIndex;
    projKeyById(characters, valid, characterIndex);
    std::sort(valid.begin(), valid.end(),
              [](const CharacterRef& a, const CharacterRef& b) { return compareCharacters(*a, *b); });
    // Sorting moved the records, so the positions in characterIndex no longer fit and a new map is
    // built.
    QHash<QString, int> rank;
    rank.reserve(valid.size());
    for (int i = 0; i < valid.size(); ++i) {
        rank.insert(id(*valid[i]), i);
    }

    // 2. Valid relations, with the ranks of their ends.
    RelationRefList keyed;
    QHash<QString, int> relationIndex;
    projKeyById(relations, keyed, relationIndex);
    struct Rel {
        RelationRef record;
        QString id;
        int a;
        int b;
    };
    std::vector<Rel> rels;
    rels.reserve(keyed.size());
    for (const RelationRef& r : keyed) {
        if (r->characterAId == r->characterBId) {
            continue;
        }
        const auto a = rank.constFind(r->characterAId);
        const auto b = rank.constFind(r->characterBId);
        // Both ends must have a rank, because the steps below index vectors with a and b
        // unchecked.
        if (a == rank.constEnd() || b == rank.constEnd()) {
            continue;
        }
        rels.push_back({r, id(*r), *a, *b});
    }

    // 3. Adjacency by rank, each list ordered by the other end's rank, then relation id.
    std::vector<std::vector<int>> adjacency(valid.size());
    for (int i = 0; i < int(rels.size()); ++i) {
        adjacency[rels[i].a].push_back(i);
        adjacency[rels[i].b].push_back(i);
    }
    // For a character with relations r9 and r1 to rank 5 and r3 to rank 0, the order becomes r3,
    // r1, r9. The scope and so the batches inherit this order.
    for (int c = 0; c < int(adjacency.size()); ++c) {
        auto other = [&](int rel) { return rels[rel].a == c ? rels[rel].b : rels[rel].a; };
        std::sort(adjacency[c].begin(), adjacency[c].end(), [&](int x, int y) {
            const int ox = other(x);
            const int oy = other(y);
            return ox != oy ? ox < oy : rels[x].id < rels[y].id;
        });
    }

    // 4. Focus.
    const auto focusIt = rank.constFind(focusCharacterId);
    // From here on -1 stands for the whole graph.
    const int focus = focusCharacterId.isEmpty() || focusIt == rank.constEnd() ? -1 : *focusIt;
    p._focusCharacterId = focus < 0 ? QString() : focusCharacterId;

    // 5. Isolated characters.
    for (int c = 0; c < int(valid.size()); ++c) {
        if (adjacency[c].empty()) {
            p._isolatedCharacters.append(valid[c]);
        }
    }

    // 6. Scope.
    std::vector<int> scope;
    // Breadth first from the lowest unvisited rank, so one connected component is finished before
    // the next begins. Each relation sits in the lists of both its ends; taken keeps it from
    // entering the scope twice.
    if (focus < 0) {
        std::vector<char> visited(valid.size(), 0);
        std::vector<char> taken(rels.size(), 0);
        std::vector<int> queue;
        queue.reserve(valid.size());
        for (int start = 0; start < int(valid.size()); ++start) {
            if (adjacency[start].empty() || visited[start]) {
                continue;
            }
            visited[start] = 1;
            queue.clear();
            queue.push_back(start);
            // The queue grows inside the loop, so it is walked by position and not by iterator.
            for (size_t head = 0; head < queue.size(); ++head) {
                const int c = queue[head];
                for (int rel : adjacency[c]) {
                    if (taken[rel]) {
                        continue;
                    }
                    taken[rel] = 1;
                    scope.push_back(rel);
                    const int o = rels[rel].a == c ? rels[rel].b : rels[rel].a;
                    if (!visited[o]) {
                        visited[o] = 1;
                        queue.push_back(o);
                    }
                }
            }
        }
    } else {
        scope = adjacency[focus];
    }
    p._allRelations.reserve(qsizetype(scope.size()));
    for (int rel : scope) {
        p._allRelations.append(rels[rel].record);
    }

    // 7. Totals.
    {
        std::vector<char> seen(valid.size(), 0);
        int count = 0;
        auto see = [&](int c) {
            if (!seen[c]) {
                seen[c] = 1;
                ++count;
            }
        };
        // A focus without relations still counts, giving a total of 1.
        if (focus >= 0) {
            see(focus);
        }
        for (int rel : scope) {
            see(rels[rel].a);
            see(rels[rel].b);
        }
        p._totalCharacterCount = count;
    }

    // 8. Batches: consecutive slices of the scope; a batch's first relation is always taken.
    std::vector<int> batchStarts{0};
    {
        std::vector<int> stamp(valid.size(), -1);
        int batch = 0;
        int characterCount = 0;
        int relationCount = 0;
        // A character counts for the current batch when its stamp equals the batch number. Raising
        // the number voids the old stamps without clearing the vector.
        auto add = [&](int c) {
            if (stamp[c] != batch) {
                stamp[c] = batch;
                ++characterCount;
            }
        };
        auto open = [&] {
            characterCount = 0;
            relationCount = 0;
            // The focus is shown in each batch and therefore uses up one character place in each.
            if (focus >= 0) {
                add(focus);
            }
        };
        open();
        for (int i = 0; i < int(scope.size()); ++i) {
            const Rel& r = rels[scope[i]];
            if (relationCount > 0) {
                // The ends differ, so no character is counted twice here. With a limit of 4
                // characters, relations 0-1, 0-2 and 0-3 fill a batch; 0-4 would make 5 and opens
                // the next one.
                const int grown = characterCount + (stamp[r.a] != batch) + (stamp[r.b] != batch);
                if (grown > maxCharacters || relationCount >= maxRelations) {
                    ++batch;
                    batchStarts.push_back(i);
                    open();
                }
            }
            add(r.a);
            add(r.b);
            ++relationCount;
        }
    }
    p._batchCount = int(batchStarts.size());

    // 9. The selected batch.
    p._batchIndex = std::clamp(batchIndex, 0, p._batchCount - 1);
    const int from = batchStarts[p._batchIndex];
    const int to = p._batchIndex + 1 < p._batchCount ? batchStarts[p._batchIndex + 1] : int(scope.size());
    std::vector<char> inBatch(valid.size(), 0);
    if (focus >= 0) {
        inBatch[focus] = 1;
    }
    for (int i = from; i < to; ++i) {
        const Rel& r = rels[scope[i]];
        inBatch[r.a] = 1;
        inBatch[r.b] = 1;
        p._relations.append(r.record);
    }
    // Walking the ranks instead of the slice gives the characters in character order, each once.
    for (int c = 0; c < int(valid.size()); ++c) {
        if (inBatch[c]) {
            p._characters.append(valid[c]);
        }
    }
    return p;
}
