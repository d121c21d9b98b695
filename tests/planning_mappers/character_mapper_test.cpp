// Characters with their mention counts, groups, relations, mention rows and scan state.
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_book_character_mention.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "pages/book/characters/character_mention_service.h"
#include "planning_fixture.h"

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

BookCharacterEntity character(const QString& id, qint64 sort, const QString& bookId = "b1") {
    BookCharacterEntity c;
    c.id = id;
    c.bookId = bookId;
    c.name = "角色" + id;
    c.sort = sort;
    return c;
}

// The usn is a parameter because it decides what a hard delete does: a relation with 0 is removed
// outright, one above 0 stays as an expunged row.
BookCharacterRelationEntity relation(const QString& id, const QString& a, const QString& b, qint64 usn) {
    BookCharacterRelationEntity r;
    r.id = id;
    r.bookId = "b1";
    r.characterAId = a;
    r.characterBId = b;
    r.aToBLabel = "师父";
    r.usn = usn;
    return r;
}

// Makes n mentions at offsets 0, 10, 20 and so on, each of length 2 to match its two-character
// text. The list length is what the tests expect back as mentionCount.
QList<CharacterMentionPosition> positions(int n) {
    QList<CharacterMentionPosition> out;
    for (int i = 0; i < n; ++i) {
        out.append({i * 10, 2, "张三"});
    }
    return out;
}

class CharacterMapperTest : public PlanningTest {
protected:
    // Stores the mentions of one chapter of b1 under a generation. The chapter text is derived
    // from the chapter id, so a test that checks the stored hash has to hash the same string. A
    // failed assertion here leaves only this helper, and the calling test goes on.
    void write(const QString& chapter, qint64 generation, QList<CharacterChapterMentions> mentions) {
        ASSERT_TRUE(runSync(CharacterMentionService::writeChapterMentions("b1", chapter, generation,
                                                                          "正文" + chapter, mentions)));
    }
    TBBookCharacter characters;
    TBCharacterScanMeta meta;
};

} // namespace

TEST_F(CharacterMapperTest, CountsComeFromTheActiveGenerationAndZeroRowsAreNoChapter) {
    for (auto c : {character("c1", 1), character("c2", 2)}) {
        runSync(characters.createCharacter(c));
    }
    // Without mentions or a scan row a character still loads, with zero counts and status 2, the
    // status that markStale also writes.
    auto fresh = runSync(characters.findCharacter("c1"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->mentionCount, 0);
    EXPECT_EQ(fresh->chapterCount, 0);
    EXPECT_EQ(fresh->characterScanStatus, 2);

    // Generation 1 (active without a scan row): three chapters, one of them with count 0.
    write("ch1", 1, {{"c1", positions(3)}, {"c2", {}}});
    // Both lists are empty, but rows are stored all the same. They show up in the delete count
    // further down, not in any chapter count.
    write("ch2", 1, {{"c1", {}}, {"c2", {}}});
    write("ch3", 1, {{"c1", positions(2)}, {"c2", positions(1)}});
    // A rebuild in progress writes generation 2; readers must not see it yet.
    write("ch1", 2, {{"c1", positions(7)}});

    // c1 has 3 + 0 + 2 = 5 mentions. Only ch1 and ch3 count as chapters, because its row for ch2
    // holds 0, and the 7 mentions of generation 2 stay out.
    auto c1 = runSync(characters.findCharacter("c1"));
    EXPECT_EQ(c1->mentionCount, 5);
    EXPECT_EQ(c1->chapterCount, 2);
    EXPECT_EQ(c1->characterScanStatus, 2);

    // The query names the generation because ch1 now has a row for c1 in both generations.
    const auto stored = query("SELECT * FROM book_character_mention WHERE chapterId='ch1' AND generation=1 "
                              "AND characterId='c1'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["mentionCount"], 3);
    // Index 1 is the second mention, hence offset 10.
    EXPECT_EQ(JsonUtil::parse(stored[0]["positionsJson"].get<std::string>())[1],
              (Json{{"offset", 10}, {"length", 2}, {"text", "张三"}}));
    EXPECT_EQ(stored[0]["contentHash"], JsonUtil::s(CharacterMentionService::contentHash("正文ch1")));
    EXPECT_EQ(stored[0]["contentHash"].get<std::string>().size(), 64u);

    // The rebuild completes: generation 2 becomes active and the others go.
    TBCharacterScanMeta::Meta done;
    done.bookId = "b1";
    done.activeGeneration = 2;
    done.targetGeneration = 2;
    done.scanStatus = 0;
    // Saving the scan row is what switches readers over. The mention rows are untouched, yet the
    // counts below change to those of generation 2.
    runSync(meta.saveMeta(done));
    auto list = runSync(characters.findCharacterList({.bookId = "b1"}));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(*list[0].id, "c1");
    // Generation 2 holds a single row, c1 in ch1 with 7 mentions. c2 has none there, so it drops
    // to 0 although its generation 1 rows still exist at this point.
    EXPECT_EQ(list[0].mentionCount, 7);
    EXPECT_EQ(list[0].chapterCount, 1);
    EXPECT_EQ(list[0].characterScanStatus, 0);
    EXPECT_EQ(list[1].mentionCount, 0);

    TBBookCharacterMention mentions;
    EXPECT_EQ(runSync(mentions.findChapterScan("ch1", 2)).value()["contentHash"],
              JsonUtil::s(CharacterMentionService::contentHash("正文ch1")));
    EXPECT_FALSE(runSync(mentions.findChapterScan("ch9", 2)));
    // Three chapters times two characters gives 6 rows of generation 1, the zero rows included.
    // The one row of generation 2 must survive.
    EXPECT_EQ(runSync(mentions.deleteOtherGenerations("b1", 2)), 6);
    EXPECT_EQ(runSync(mentions.findMentionsByCharacter("c1", 2)).size(), 1u);
    EXPECT_TRUE(runSync(mentions.findMentionsByCharacter("c2", 1)).empty());
}

TEST_F(CharacterMapperTest, MarkStaleChangesOnlyTheStatus) {
    // b1 has no scan row yet, so marking it stale creates one: both generations 1, status 2 and
    // everything else empty or zero.
    runSync(meta.markStale("b1"));
    const Json created = *runSync(meta.findMeta("b1"));
    EXPECT_EQ(created, (Json{{"bookId", "b1"},
                             {"activeGeneration", 1},
                             {"targetGeneration", 1},
                             {"matcherHash", ""},
                             {"scanStatus", 2},
                             {"totalChapters", 0},
                             {"scannedChapters", 0},
                             {"lastScanAt", 0}}));

    // The values differ from the defaults above, and the two generations differ from each other,
    // so a field that is reset or swapped would show.
    TBCharacterScanMeta::Meta scanned;
    scanned.bookId = "b2";
    scanned.activeGeneration = 3;
    scanned.targetGeneration = 4;
    scanned.matcherHash = "abc";
    scanned.scanStatus = 0;
    scanned.totalChapters = 40;
    scanned.scannedChapters = 40;
    scanned.lastScanAt = 123;
    runSync(meta.saveMeta(scanned));
    // Time moves on so that a markStale that stamped lastScanAt would no longer leave 123 there.
    clock.advance(5000);
    runSync(meta.markStale("b2"));
    Json stale = *runSync(meta.findMeta("b2"));
    EXPECT_EQ(stale["scanStatus"], 2);
    // With the status put back, the whole row can be compared at once, which shows that nothing
    // else changed.
    stale["scanStatus"] = 0;
    EXPECT_EQ(stale, (Json{{"bookId", "b2"},
                           {"activeGeneration", 3},
                           {"targetGeneration", 4},
                           {"matcherHash", "abc"},
                           {"scanStatus", 0},
                           {"totalChapters", 40},
                           {"scannedChapters", 40},
                           {"lastScanAt", 123}}));

    // Garbage in a stored value falls back to its default instead of failing.
    exec("UPDATE character_scan_meta SET activeGeneration='x', totalChapters=NULL WHERE bookId='b2'");
    runSync(meta.markStale("b2"));
    // The unreadable generation comes back as 1 and the missing chapter total as 0, the same
    // values a newly created row gets.
    const Json repaired = *runSync(meta.findMeta("b2"));
    EXPECT_EQ(repaired["activeGeneration"], 1);
    EXPECT_EQ(repaired["totalChapters"], 0);
}

TEST_F(CharacterMapperTest, HardDeleteByCharacterDeletesUnsyncedAndExpungesSyncedRelations) {
    TBBookCharacterRelation relations;
    // One relation for each case: r1 is unsynced with c1 on the A side, r2 is synced with c1 on
    // the B side, r3 does not involve c1, and r4 is synced and about to be expunged.
    std::vector<BookCharacterRelationEntity> all{relation("r1", "c1", "c2", 0), relation("r2", "c3", "c1", 5),
                                                 relation("r3", "c2", "c3", 0),
                                                 relation("r4", "c1", "c3", 4)};
    for (auto& r : all) {
        runSync(relations.createRelation(r));
        // Each relation gets its own time, otherwise the newest-first order below would be left to
        // chance.
        clock.advance(10);
    }
    // r4 is already expunged and waits for its push: left as it is.
    exec("UPDATE book_character_relation SET expunged=1, dirty=0, updatedAt=1 WHERE id='r4'");

    // The filter matches c1 on either side and also returns the expunged r4, which comes last
    // because its updatedAt was set to 1.
    auto mine = runSync(relations.findRelationList({.characterId = "c1"}));
    ASSERT_EQ(mine.size(), 3);
    EXPECT_EQ(*mine[0].id, "r2"); // newest change first
    EXPECT_EQ(*mine[1].id, "r1");
    EXPECT_EQ(*mine[2].id, "r4");

    // The gap tells the time of the purge from the creation times when r2 is checked.
    clock.advance(1000);
    runSync(relations.hardDeleteByCharacter("c1"));
    // r1 was never synced, so no trace is needed. r2 has usn 5 and must remain as a dirty
    // tombstone so that the deletion can be pushed.
    EXPECT_TRUE(row("book_character_relation", "r1").is_null());
    const Json r2 = row("book_character_relation", "r2");
    EXPECT_EQ(r2["expunged"], 1);
    EXPECT_EQ(r2["dirty"], 1);
    EXPECT_EQ(r2["updatedAt"], clock.nowMs());
    EXPECT_EQ(r2["deletedAt"], clock.nowMs());
    EXPECT_EQ(row("book_character_relation", "r3")["expunged"], 0);
    // Still 0: had the purge touched r4 as it did r2, this would be 1.
    EXPECT_EQ(row("book_character_relation", "r4")["dirty"], 0);
}

TEST_F(CharacterMapperTest, BindingsSortsAndWrites) {
    // The sorts 3, 9 and 12 are chosen so that the maximum reveals which rows were counted. c4
    // sits in another book and has no group.
    std::vector<BookCharacterEntity> roster{character("c1", 3), character("c2", 9), character("c3", 12),
                                            character("c4", 1, "b2")};
    roster[0].groupId = "g1";
    roster[1].groupId = "g1";
    roster[2].groupId = "g1";
    roster[0].outlineChapterId = "o1";
    for (auto& c : roster) {
        runSync(characters.createCharacter(c, true)); // from the server: clean
    }
    EXPECT_EQ(runSync(characters.getMaxSort("b9")), 0);
    runSync(characters.softDeleteCharacter("c2"));
    runSync(characters.hardDeleteCharacter("c3", false));
    EXPECT_EQ(runSync(characters.getMaxSort("b1")), 9); // trashed counts, expunged does not

    // The expunged c3 is still a stored row and is unbound as well, so 3 rows change rather than
    // 1.
    EXPECT_EQ(runSync(characters.clearGroupBinding("g1")), 3); // trashed and expunged too
    EXPECT_EQ(runSync(characters.clearOutlineBinding("o1")), 1);
    const Json c1 = row("book_character", "c1");
    EXPECT_EQ(c1["groupId"], "");
    EXPECT_EQ(c1["outlineChapterId"], "");
    // The row was created clean, so the dirty flag comes from clearing the bindings, which counts
    // as a local change.
    EXPECT_EQ(c1["dirty"], 1);
    EXPECT_EQ(runSync(characters.getTotalRow(false)), 1);

    // Updates always write, createdAt included; server data stays clean.
    auto c4 = *runSync(characters.findCharacter("c4"));
    // 77 lies far from the clock's time, so it can only be in the row if the update wrote
    // createdAt.
    c4.createdAt = 77;
    c4.setTags({"主角"});
    EXPECT_EQ(runSync(characters.updateCharacter(c4, true)), 1);
    const Json stored = row("book_character", "c4");
    EXPECT_EQ(stored["createdAt"], 77);
    // setTags ends up in the column as the text of a JSON array.
    EXPECT_EQ(stored["tagsJson"], "[\"主角\"]");
    EXPECT_EQ(stored["dirty"], 0);

    TBBookCharacterGroup groups;
    BookCharacterGroupEntity g;
    g.id = "g1";
    g.bookId = "b1";
    g.name = "主角团";
    g.sort = 4;
    runSync(groups.createGroup(g));
    EXPECT_EQ(runSync(groups.getMaxSort("b1")), 4);
    EXPECT_EQ(runSync(groups.getTotalRow(true)), 1);
    EXPECT_EQ(runSync(groups.findGroupList({.bookId = "b1"})).size(), 1);
    EXPECT_EQ(runSync(groups.hardDeleteGroup("g1", true)), 1);
    EXPECT_FALSE(runSync(groups.findGroup("g1")));
}
