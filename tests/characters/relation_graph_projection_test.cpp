/*
 * Feeds small character and relation lists to the projection and checks what ends up in which
 * batch, in what order and with which totals. The projection drops unusable records, takes either
 * the whole graph or the surroundings of a focus, puts the relations in a fixed order and cuts
 * them into batches. The tests take these steps one at a time, mostly by comparing id lists from
 * projectionIds, so a wrong order fails just like a wrong member.
 */
#include "character_graph_fixture.h"
#include "pages/book/characters/utils/character_relation_graph_projection.h"

#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>
#include <random>

using graph_test::character;
using graph_test::relation;

namespace {

// The ids are left in list order and not sorted, so that comparisons cover the order too.
QStringList projectionIds(const CharacterRefList& list) {
    QStringList out;
    for (const CharacterRef& c : list) {
        out << CharacterGraphRecords::id(*c);
    }
    return out;
}

QStringList projectionIds(const RelationRefList& list) {
    QStringList out;
    for (const RelationRef& r : list) {
        out << CharacterGraphRecords::id(*r);
    }
    return out;
}

// A centre "c" and leaves l00..l44, one relation r00..r44 from the centre to each leaf.
void projectionStar(CharacterRefList& characters, RelationRefList& relations, int leaves) {
    characters << character(QStringLiteral("c"), QStringLiteral("中心"), 0);
    // The number is padded to two digits so that ids sort like numbers, l09 before l10. The sort
    // value i + 1 agrees with that and leaves 0, the first place, to the centre.
    for (int i = 0; i < leaves; ++i) {
        const QString n = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        characters << character(QStringLiteral("l") + n, QString(), i + 1);
        relations << relation(QStringLiteral("r") + n, QStringLiteral("c"), QStringLiteral("l") + n);
    }
}

} // namespace

// The first 39 relations bring in the centre and 39 leaves, which makes 40 characters. The next
// one, r39, would add the 41st and so opens the second batch, which holds the remaining 45 - 39 =
// 6 relations.
TEST(RelationGraphProjection, StarOf45SplitsWhereTheFortyFirstCharacterWouldJoin) {
    CharacterRefList characters;
    RelationRefList relations;
    projectionStar(characters, relations, 45);
    const auto first = CharacterRelationGraphProjection::build(characters, QString(), 0, relations);
    EXPECT_EQ(first.batchCount(), 2);
    EXPECT_EQ(first.relations().size(), 39);
    EXPECT_EQ(first.characters().size(), 40);
    // The totals and allRelations cover the whole scope, not just the selected batch.
    EXPECT_EQ(first.totalRelationCount(), 45);
    EXPECT_EQ(first.totalCharacterCount(), 46);
    EXPECT_EQ(first.allRelations().size(), 45);

    const auto second = CharacterRelationGraphProjection::build(characters, QString(), 1, relations);
    EXPECT_EQ(second.batchIndex(), 1);
    ASSERT_EQ(second.relations().size(), 6);
    EXPECT_EQ(CharacterGraphRecords::id(*second.relations().first()), QStringLiteral("r39"));
    // Six leaves plus the centre, which is repeated because the relations here need it too. The
    // batches therefore add up to 47 characters while the total is 46.
    EXPECT_EQ(second.characters().size(), 7);
    EXPECT_EQ(projectionIds(second.characters()).mid(0, 2), (QStringList{"c", "l39"}));
}

// Thirty characters stay below the limit of 40, so only the limit of 140 relations can cause the
// split: 150 relations give 140 and 10.
TEST(RelationGraphProjection, RelationLimitSplitsDenseGraphsAndIndexesClamp) {
    CharacterRefList characters;
    for (int i = 0; i < 30; ++i) {
        characters << character(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), QString(), i);
    }
    RelationRefList relations;
    int n = 0;
    // Both loops test n, since leaving the inner one at 150 would not stop the outer one. The last
    // relation, r149, joins c05 and c20.
    for (int a = 0; a < 30 && n < 150; ++a) {
        for (int b = a + 1; b < 30 && n < 150; ++b, ++n) {
            relations << relation(QStringLiteral("r%1").arg(n, 3, 10, QLatin1Char('0')),
                                  CharacterGraphRecords::id(*characters[a]),
                                  CharacterGraphRecords::id(*characters[b]));
        }
    }
    struct Row {
        int requested;
        int selected;
        qsizetype relations;
    };
    // An index past the end selects the last batch and a negative one the first: 7 becomes 1 and
    // -3 becomes 0.
    for (const Row row : {Row{0, 0, 140}, Row{1, 1, 10}, Row{7, 1, 10}, Row{-3, 0, 140}}) {
        SCOPED_TRACE(row.requested);
        const auto p =
            CharacterRelationGraphProjection::build(characters, QString(), row.requested, relations);
        EXPECT_EQ(p.batchCount(), 2);
        EXPECT_EQ(p.batchIndex(), row.selected);
        EXPECT_EQ(p.relations().size(), row.relations);
    }
}

TEST(RelationGraphProjection, FocusOnAnInvalidCharacterGivesTheWholeGraph) {
    auto deleted = character(QStringLiteral("d"));
    deleted->deletedAt = 5;
    auto expunged = character(QStringLiteral("x"));
    expunged->expunged = 1;
    const CharacterRefList characters{character("a"), character("b"), deleted, expunged};
    const RelationRefList relations{relation("r1", "a", "b")};
    // Deleted, expunged and unknown ids are treated alike: the focus is cleared and no empty graph
    // results. The first two are also missing from the characters of the whole graph.
    for (const QString focus : {QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("nobody")}) {
        SCOPED_TRACE(focus.toStdString());
        const auto p = CharacterRelationGraphProjection::build(characters, focus, 0, relations);
        EXPECT_EQ(p.focusCharacterId(), QString());
        EXPECT_EQ(projectionIds(p.characters()), (QStringList{"a", "b"}));
        EXPECT_EQ(p.totalRelationCount(), 1);
    }
}

TEST(RelationGraphProjection, SelfAndDanglingRelationsCountNowhereAndLeaveTheirCharacterIsolated) {
    auto gone = character(QStringLiteral("gone"));
    gone->deletedAt = 1;
    auto removedRelation = relation("r4", "a", "b");
    removedRelation->deletedAt = 9;
    const CharacterRefList characters{character("a", "甲", 1), character("b", "乙", 2),
                                      character("s", "丙", 3), character("t", "丁", 4), gone};
    // Only r1 survives: r2 joins s to itself, r3 ends at a deleted character, r5 at an unknown
    // one, and r4 is itself deleted.
    const RelationRefList relations{relation("r1", "a", "b"), relation("r2", "s", "s"),
                                    relation("r3", "t", "gone"), relation("r5", "a", "unknown"),
                                    removedRelation};
    const auto p = CharacterRelationGraphProjection::build(characters, QString(), 0, relations);
    EXPECT_EQ(projectionIds(p.allRelations()), (QStringList{"r1"}));
    EXPECT_EQ(projectionIds(p.relations()), (QStringList{"r1"}));
    // s and t do occur in relation records, but none that counts, so they are listed as isolated
    // and left out of the total. The deleted character appears in neither place.
    EXPECT_EQ(p.totalCharacterCount(), 2);
    EXPECT_EQ(projectionIds(p.isolatedCharacters()), (QStringList{"s", "t"}));

    // An isolated character is still a valid focus. Its batch then holds that character alone, and
    // here it does count towards the total.
    const auto focusS =
        CharacterRelationGraphProjection::build(characters, QStringLiteral("s"), 0, relations);
    EXPECT_EQ(focusS.focusCharacterId(), QStringLiteral("s"));
    EXPECT_EQ(focusS.batchCount(), 1);
    EXPECT_EQ(projectionIds(focusS.characters()), (QStringList{"s"}));
    EXPECT_TRUE(focusS.relations().isEmpty());
    EXPECT_EQ(focusS.totalCharacterCount(), 1);
    EXPECT_EQ(focusS.totalRelationCount(), 0);
}

TEST(RelationGraphProjection, NoRelationsGiveOneEmptyBatch) {
    const CharacterRefList characters{character("b", "", 2), character("a", "", 1)};
    // Even an empty graph has one batch, so there is an index to clamp to and the requested 3
    // becomes 0.
    const auto p = CharacterRelationGraphProjection::build(characters, QString(), 3, {});
    EXPECT_EQ(p.batchCount(), 1);
    EXPECT_EQ(p.batchIndex(), 0);
    EXPECT_TRUE(p.characters().isEmpty());
    EXPECT_TRUE(p.relations().isEmpty());
    EXPECT_EQ(p.totalCharacterCount(), 0);
    // The isolated characters follow their sort values, 1 before 2, and not the order of the
    // input.
    EXPECT_EQ(projectionIds(p.isolatedCharacters()), (QStringList{"a", "b"}));
}

TEST(RelationGraphProjection, FocusScopeFollowsThePartnersOrder) {
    // The focus's relations by the rank of the other end (sort), ties by relation id.
    const CharacterRefList characters{character("f", "", 0), character("x", "", 3), character("y", "", 1),
                                      character("z", "", 2)};
    const RelationRefList relations{relation("r9", "f", "x"), relation("r2", "y", "f"),
                                    relation("r7", "z", "f"), relation("r1", "f", "z"),
                                    relation("r5", "x", "y")};
    // The partners rank y, z, x. That gives r2 for y, then r1 and r7 for z by id, then r9 for x.
    // Whether f is the first or the second end makes no difference, and r5 is left out because it
    // does not touch f.
    const auto p = CharacterRelationGraphProjection::build(characters, QStringLiteral("f"), 0, relations);
    EXPECT_EQ(projectionIds(p.allRelations()), (QStringList{"r2", "r1", "r7", "r9"}));
    EXPECT_EQ(projectionIds(p.characters()), (QStringList{"f", "y", "z", "x"}));
    EXPECT_EQ(p.totalCharacterCount(), 4);

    // Without a focus: breadth first from the first character, each relation once.
    const auto whole = CharacterRelationGraphProjection::build(characters, QString(), 0, relations);
    // The relations of f come first, as above. r5 follows when the walk goes on from y, and it is
    // not listed again when the walk gets to x.
    EXPECT_EQ(projectionIds(whole.allRelations()), (QStringList{"r2", "r1", "r7", "r9", "r5"}));
}

TEST(RelationGraphProjection, TiesGoByIdWhateverTheInputOrder) {
    // a leads through its lower third value even though its fourth is the highest. Among the
    // others z wins with 5 against 10, and b, k and m are equal in both, so their ids decide.
    CharacterRefList characters{character("m", "", 1, 10), character("b", "", 1, 10),
                                character("k", "", 1, 10), character("a", "", 0, 99),
                                character("z", "", 1, 5)};
    RelationRefList relations;
    for (int i = 0; i + 1 < characters.size(); ++i) {
        relations << relation(QStringLiteral("r%1").arg(i), CharacterGraphRecords::id(*characters[i]),
                              CharacterGraphRecords::id(*characters[i + 1]));
    }
    const auto reference = CharacterRelationGraphProjection::build(characters, QString(), 0, relations);
    // The relations form the chain m-b-k-a-z, so a walk from a meets k before b. The expected list
    // still has b first: characters are listed by rank, not in the order they are reached.
    EXPECT_EQ(projectionIds(reference.characters()), (QStringList{"a", "z", "b", "k", "m"}));
    // The fixed seed makes a failing round repeatable. The lists are shuffled in place, so each
    // round starts from the order the previous one left.
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(characters.begin(), characters.end(), rng);
        std::shuffle(relations.begin(), relations.end(), rng);
        const auto p = CharacterRelationGraphProjection::build(characters, QString(), 0, relations);
        EXPECT_EQ(projectionIds(p.characters()), projectionIds(reference.characters()));
        EXPECT_EQ(projectionIds(p.allRelations()), projectionIds(reference.allRelations()));
    }
}

TEST(RelationGraphProjection, RepeatedIdsTakeTheLaterRecord) {
    auto early = character("a", "旧名", 0);
    auto late = character("a", "新名", 0);
    const auto p = CharacterRelationGraphProjection::build({early, character("b"), late}, QString(), 0,
                                                           {relation("r", "a", "b")});
    ASSERT_EQ(p.characters().size(), 2);
    // Comparing pointers shows that the later record itself is used, not a merged or copied one.
    EXPECT_EQ(p.characters().first().get(), late.get());
}
