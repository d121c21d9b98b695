// The trash service for memo notes and groups, characters, foreshadows and mind maps on a real
// writing database: cascades, tombstones by sync state, the lists and the timed cleaning.
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "services/trash/trash_util.h"
#include "writer_mappers/writer_mapper_fixture.h"

using tvlo::db::sqlArgs;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Adds row builders and expected row states to the mapper fixture. Rows are written and read back
// with plain SQL, so the checks don't depend on what the mappers filter out. In these tests usn 0
// stands for a row that was never synced, and a purge removes it; a higher usn makes the purge
// leave a tombstone.
class TrashPlanningTest : public WriterMapperTest {
protected:
    // A row with clean sync columns; the rest of its columns are set per test.
    void add(const std::string& table, const std::string& id, qint64 usn, qint64 deletedAt = 0,
             qint64 createdAt = 1) {
        // The table name is joined into the text because SQL cannot bind identifiers; the values
        // are bound. updatedAt is fixed at 1, so a later write stamped with the clock shows up at
        // once.
        exec("INSERT INTO " + table +
                 "(id, usn, dirty, expunged, createdAt, updatedAt, deletedAt) VALUES(?, ?, 0, 0, ?, 1, ?)",
             sqlArgs(id, usn, createdAt, deletedAt));
    }
    void set(const std::string& table, const std::string& id, const std::string& assignments) {
        // The assignments go into the statement as they are, so text values must bring their own
        // SQL quotes.
        exec("UPDATE " + table + " SET " + assignments + " WHERE id=?", sqlArgs(id));
    }
    // The two ends are separate columns, and a purge has to find the character in either, so the
    // tests place it on both sides.
    void addRelation(const std::string& id, const char* a, const char* b, qint64 usn) {
        add("book_character_relation", id, usn);
        exec("UPDATE book_character_relation SET bookId='b', characterAId=?, characterBId=? WHERE id=?",
             sqlArgs(a, b, id));
    }
    void addMention(const char* characterId) {
        // Mentions get no sync columns here. The tests therefore count them, and a purge must
        // delete them outright whatever the character's usn.
        exec("INSERT INTO book_character_mention(bookId, chapterId, characterId, mentionCount, generation) "
             "VALUES('b', 'c1', ?, 2, 1)",
             sqlArgs(characterId));
    }
    // Tests start from status 0 or 1, so the 2 that a purge writes is visible from either.
    void addAsset(const std::string& id, const char* noteId, qint64 usn, qint64 status) {
        add("memo_asset", id, usn);
        exec("UPDATE memo_asset SET noteId=?, status=?, localPath='memo/a.png', qiniuKey='' WHERE id=?",
             sqlArgs(noteId, status, id));
    }
    Json state(const std::string& table, const std::string& id) {
        // A missing row gives null, which is how the tests tell a removed row from a tombstone.
        return row("SELECT expunged, dirty, updatedAt, deletedAt FROM " + table + " WHERE id=?", sqlArgs(id));
    }
    Json tombstone() const {
        // The clock is read when this is called, so it must not move between the purge and the
        // comparison. deletedAt is expected to be the purge time, replacing the time the item was
        // moved to the trash.
        return Json({{"expunged", 1}, {"dirty", 1}, {"updatedAt", now()}, {"deletedAt", now()}});
    }
    Json untouched(qint64 deletedAt = 0) const {
        // Mirrors the values that add writes, so any write to these sync columns is noticed. For a
        // trashed row, pass the deletedAt it was inserted with.
        return Json({{"expunged", 0}, {"dirty", 0}, {"updatedAt", 1}, {"deletedAt", deletedAt}});
    }
    qint64 mentionsOf(const char* characterId) {
        return count("SELECT COUNT(*) FROM book_character_mention WHERE characterId=?", sqlArgs(characterId));
    }
    qint64 now() const { return clock.nowMs(); }
    // This moves with the clock too: a row stored with it equals a later call only while the clock
    // stands still.
    qint64 expiredAt() const { return now() - TrashUtil::retentionMs; } // remaining time 0: due

    // The order of the list is kept, so comparing the result checks sorting as well as content.
    template <typename R> static std::vector<std::string> ids(const QList<R>& items) {
        std::vector<std::string> out;
        for (const R& item : items)
            out.push_back(item.id.value().toStdString());
        return out;
    }

    // Events are delivered in order: once a marker fired after the run arrived, every event the
    // run fired has been delivered too.
    void drainEvents() {
        bool arrived = false;
        // Without this wait, a test expecting no event could pass merely because the event had not
        // been delivered yet. The ASSERT below leaves only this helper; the calling test goes on.
        auto sub = eventBus().on<DirtyDataUpdateEvent>([&](const DirtyDataUpdateEvent&) { arrived = true; });
        eventBus().fire(DirtyDataUpdateEvent());
        ASSERT_TRUE(waitUntil([&] { return arrived; }));
    }
};

TEST_F(TrashPlanningTest, CharacterPurgeTakesItsRelationsAndMentions) {
    TrashUtil trash;
    add("book_character", "p1", 4, now() - 1000); // synced: tombstone
    add("book_character", "p2", 0, now() - 1000); // never synced: removed
    add("book_character", "p3", 0);               // live bystander
    addRelation("r1", "p1", "p3", 2);             // synced, p1 as A: tombstone
    addRelation("r2", "p3", "p1", 0);             // never synced, p1 as B: removed
    addRelation("r3", "p1", "p2", 3);             // already a tombstone: left alone
    exec("UPDATE book_character_relation SET expunged=1 WHERE id='r3'");
    addRelation("r4", "p2", "p3", 0);
    addRelation("r5", "p3", "p9", 0);
    for (const char* id : {"p1", "p2", "p3"})
        addMention(id);
    clock.advance(3000); // short of the first timed run

    // The character is fetched through its mapper and dereferenced at once, so findCharacter has
    // to return trashed rows too. The other end of r1 and r2 is the live p3, which does not
    // protect the relations.
    EXPECT_TRUE(runSync(trash.hardDeleteCharacter(*runSync(TBBookCharacter().findCharacter("p1")))));
    EXPECT_EQ(state("book_character", "p1"), tombstone());
    EXPECT_EQ(state("book_character_relation", "r1"), tombstone());
    EXPECT_TRUE(state("book_character_relation", "r2").is_null());
    // dirty 0 and updatedAt 1 prove that the purge skipped this row; writing the tombstone again
    // would have changed both.
    EXPECT_EQ(state("book_character_relation", "r3"),
              Json({{"expunged", 1}, {"dirty", 0}, {"updatedAt", 1}, {"deletedAt", 0}}));
    EXPECT_EQ(mentionsOf("p1"), 0);

    // The same steps with usn 0: the character and its unsynced relation r4 disappear without a
    // tombstone.
    EXPECT_TRUE(runSync(trash.hardDeleteCharacter(*runSync(TBBookCharacter().findCharacter("p2")))));
    EXPECT_TRUE(state("book_character", "p2").is_null());
    EXPECT_TRUE(state("book_character_relation", "r4").is_null());
    EXPECT_EQ(mentionsOf("p2"), 0);

    // p3 was linked to both purged characters yet keeps its own row and mention. r5 stays although
    // no row was added for its other end, p9.
    EXPECT_EQ(state("book_character", "p3"), untouched());
    EXPECT_EQ(state("book_character_relation", "r5"), untouched());
    EXPECT_EQ(mentionsOf("p3"), 1);
}

TEST_F(TrashPlanningTest, MemoPurgeTurnsEveryAssetOfTheNoteIntoATombstone) {
    TrashUtil trash;
    add("memo_note", "n1", 6, now() - 1000);
    add("memo_note", "n2", 0, now() - 1000);
    add("memo_note", "n3", 0);
    addAsset("a1", "n1", 2, 1);
    addAsset("a2", "n1", 0, 0);
    addAsset("a3", "n2", 0, 0); // a never-synced note's assets are tombstones too
    addAsset("a4", "n3", 2, 1);
    clock.advance(3000); // short of the first timed run

    // n1 has synced and n2 has not, so the notes themselves end differently while their assets
    // must end alike.
    EXPECT_TRUE(runSync(trash.hardDeleteMemo(*runSync(TBMemoNote().findMemoNote("n1")))));
    EXPECT_TRUE(runSync(trash.hardDeleteMemo(*runSync(TBMemoNote().findMemoNote("n2")))));
    EXPECT_EQ(state("memo_note", "n1"), tombstone());
    EXPECT_TRUE(state("memo_note", "n2").is_null());
    // Unlike character relations, assets ignore their own usn: a2 and a3 have usn 0 and still
    // become tombstones. a3 even outlives its note, whose row is gone.
    for (const char* id : {"a1", "a2", "a3"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(state("memo_asset", id), tombstone());
        EXPECT_EQ(row("SELECT status FROM memo_asset WHERE id=?", sqlArgs(id))["status"], 2);
    }
    // Only the assets of the purged notes change; a4 belongs to the live n3 and keeps both its
    // sync columns and its status.
    EXPECT_EQ(state("memo_asset", "a4"), untouched());
    EXPECT_EQ(row("SELECT status FROM memo_asset WHERE id='a4'")["status"], 1);
}

TEST_F(TrashPlanningTest, ForeshadowAndMindMapPurgesFollowTheSyncState) {
    TrashUtil trash;
    struct Case {
        const char* table;
        qint64 usn;
        bool tombstone;
    };
    const Case cases[] = {
        {"book_foreshadow", 3, true},
        {"book_foreshadow", 0, false},
        {"book_mind_map", 3, true},
        {"book_mind_map", 0, false},
    };
    for (const Case& c : cases) {
        const std::string table = c.table;
        // All cases share one database, so the id carries both table and usn, for example
        // book_foreshadow-3, to keep the rows apart.
        const std::string id = table + "-" + std::to_string(c.usn);
        SCOPED_TRACE(id);
        add(table, id, c.usn, now() - 1000);
        // The neighbour is trashed too and has the same usn, so only a purge that selects by id
        // leaves it alone.
        add(table, id + "-other", c.usn, now() - 1000);
        clock.advance(1000);
        // Starts as false so that success can only come from the purge call of the branch taken.
        bool ok = false;
        if (table == "book_foreshadow") {
            ok = runSync(trash.hardDeleteForeshadow(
                *runSync(TBBookForeshadow().findForeshadow(QString::fromStdString(id)))));
        } else {
            ok = runSync(
                trash.hardDeleteMindMap(*runSync(TBBookMindMap().findMindMap(QString::fromStdString(id)))));
        }
        EXPECT_TRUE(ok);
        if (c.tombstone) {
            EXPECT_EQ(state(table, id), tombstone());
        } else {
            EXPECT_TRUE(state(table, id).is_null());
        }
        EXPECT_EQ(state(table, id + "-other")["expunged"], 0);
    }
}

TEST_F(TrashPlanningTest, DeletingAMemoGroupUngroupsItsNotes) {
    TrashUtil trash;
    add("memo_group", "g1", 3);
    add("memo_group", "g2", 0);
    add("memo_group", "g3", 5);
    set("memo_group", "g3", "expunged=1");
    // The notes cover each state a member can be in: live, trashed and expunged. Two more sit in
    // other groups to show that the change stays within the deleted one.
    add("memo_note", "live", 1);
    add("memo_note", "trashed", 1, now() - 1000);
    add("memo_note", "gone", 1);
    set("memo_note", "gone", "expunged=1");
    add("memo_note", "other", 1);
    add("memo_note", "inG3", 1);
    for (const char* id : {"live", "trashed", "gone"})
        set("memo_note", id, "groupId='g1'");
    set("memo_note", "other", "groupId='g2'");
    set("memo_note", "inG3", "groupId='g3'");
    clock.advance(3000); // short of the first timed run
    auto groupOf = [&](const char* id) {
        // Reads dirty and updatedAt along with the group, because an ungrouped note has to be
        // marked as changed and not merely altered.
        return row("SELECT groupId, dirty, updatedAt FROM memo_note WHERE id=?", sqlArgs(id));
    };

    EXPECT_TRUE(runSync(trash.deleteMemoGroup(*runSync(TBMemoGroup().findMemoGroup("g1")))));
    EXPECT_EQ(state("memo_group", "g1"), tombstone());
    // A trashed note is ungrouped as well; left in g1, it would still point to the deleted group
    // after being restored.
    for (const char* id : {"live", "trashed"}) {
        EXPECT_EQ(groupOf(id), Json({{"groupId", ""}, {"dirty", 1}, {"updatedAt", now()}})) << id;
    }
    // An expunged note is already a tombstone, so it keeps its old groupId and is not marked
    // dirty.
    EXPECT_EQ(groupOf("gone"), Json({{"groupId", "g1"}, {"dirty", 0}, {"updatedAt", 1}}));
    EXPECT_EQ(groupOf("other")["groupId"], "g2");

    // g2 was never synced, so its row is removed instead of marked, but its note is released all
    // the same.
    EXPECT_TRUE(runSync(trash.deleteMemoGroup(*runSync(TBMemoGroup().findMemoGroup("g2")))));
    EXPECT_TRUE(state("memo_group", "g2").is_null());
    EXPECT_EQ(groupOf("other")["groupId"], "");

    // A group already expunged, or gone, changes nothing and still succeeds.
    EXPECT_TRUE(runSync(trash.deleteMemoGroup(*runSync(TBMemoGroup().findMemoGroup("g3")))));
    EXPECT_EQ(state("memo_group", "g3"),
              Json({{"expunged", 1}, {"dirty", 0}, {"updatedAt", 1}, {"deletedAt", 0}}));
    // The note in g3 is live and still keeps its group: for an expunged group the call stops
    // before touching any note.
    EXPECT_EQ(groupOf("inG3"), Json({{"groupId", "g3"}, {"dirty", 0}, {"updatedAt", 1}}));
    MemoGroupEntity missing;
    // Only the id is set and no row carries it, so the call has to cope with a group that vanished
    // after the entity was read.
    missing.id = QStringLiteral("nope");
    EXPECT_TRUE(runSync(trash.deleteMemoGroup(missing)));
}

TEST_F(TrashPlanningTest, TrashListsShowTrashedRowsNewestDeletionFirst) {
    TrashUtil trash;
    // Inserted so that each mapper's own order differs from the deletion order.
    for (const char* table : {"memo_note", "book_character", "book_foreshadow", "book_mind_map"}) {
        // Ages of 100, 200 and 300 ms should give new, mid, old, while insertion order and
        // createdAt both give mid, new, old. tomb has the latest deletion time, so it would come
        // first if expunged rows were not filtered out; live has deletedAt 0 and must be absent.
        add(table, "mid", 0, now() - 200, 1);
        add(table, "new", 0, now() - 100, 2);
        add(table, "old", 0, now() - 300, 3);
        add(table, "live", 0, 0, 4);
        add(table, "tomb", 5, now() - 50, 5);
        set(table, "tomb", "expunged=1");
    }
    // Hidden notes are listed like any others.
    exec("INSERT INTO content_visibility(targetType, targetId, hidden) VALUES('memo_note', 'new', 1)");
    const std::vector<std::string> expected{"new", "mid", "old"};
    EXPECT_EQ(ids(runSync(trash.getAllDeletedMemos())), expected);
    EXPECT_EQ(ids(runSync(trash.getAllDeletedCharacters())), expected);
    EXPECT_EQ(ids(runSync(trash.getAllDeletedForeshadows())), expected);
    EXPECT_EQ(ids(runSync(trash.getAllDeletedMindMaps())), expected);
}

TEST_F(TrashPlanningTest, CleaningRunPurgesOnlyItemsPastTheRetentionPeriod) {
    // The catcher is created before the service, so it is in place for whatever the cleaning run
    // logs.
    LogCatcher log;
    int memoEvents = 0;
    int otherEvents = 0;
    auto memoSub =
        eventBus().on<AutoCleanMemoTrashEvent>([&](const AutoCleanMemoTrashEvent&) { ++memoEvents; });
    auto bookSub =
        eventBus().on<AutoCleanBookTrashEvent>([&](const AutoCleanBookTrashEvent&) { ++otherEvents; });
    auto chapterSub =
        eventBus().on<AutoCleanChapterTrashEvent>([&](const AutoCleanChapterTrashEvent&) { ++otherEvents; });
    // Pairs each table with the noun its log lines use, so one loop can check all four kinds.
    const std::pair<const char*, const char*> kinds[] = {
        {"memo_note", "备忘录"},
        {"book_character", "角色"},
        {"book_foreshadow", "伏笔"},
        {"book_mind_map", "脑图"},
    };
    for (const auto& [table, noun] : kinds) {
        // The limit is inclusive: an item exactly at the retention period is due, and one with a
        // millisecond left is not. The two due rows differ in usn to cover both removal and
        // tombstone.
        add(table, "due", 0, expiredAt());
        add(table, "dueSynced", 8, expiredAt() - 1);
        add(table, "soon", 0, expiredAt() + 1);
        add(table, "live", 0, 0);
    }
    TrashUtil trash;
    runSync(trash.checkTrashData());
    // Needed before the counters are read, since one of them is expected to remain 0.
    drainEvents();

    for (const auto& [table, noun] : kinds) {
        SCOPED_TRACE(table);
        EXPECT_TRUE(state(table, "due").is_null());
        EXPECT_EQ(state(table, "dueSynced"), tombstone());
        EXPECT_EQ(state(table, "soon"), untouched(expiredAt() + 1));
        EXPECT_EQ(state(table, "live"), untouched());
        const QString kind = QString::fromUtf8(noun);
        EXPECT_TRUE(log.contains(QStringLiteral("清理过期") + kind + QStringLiteral("，id=due")));
        EXPECT_TRUE(log.contains(QStringLiteral("清理过期") + kind + QStringLiteral("，id=dueSynced")));
        EXPECT_TRUE(log.contains(QStringLiteral("清理了2条过期") + kind + QStringLiteral("数据")));
    }
    // Two notes were purged but the event fires once per run, not once per note. The characters,
    // foreshadows and mind maps purged alongside add no book or chapter event.
    EXPECT_EQ(memoEvents, 1);
    EXPECT_EQ(otherEvents, 0);

    // One second on, the item that had a millisecond left goes, in the next run.
    clock.advance(1000);
    // The same service object can run again, and it judges age by the current clock: soon is now
    // 999 ms past the limit.
    runSync(trash.checkTrashData());
    EXPECT_TRUE(state("book_mind_map", "soon").is_null());
}

TEST_F(TrashPlanningTest, ARunThatPurgedOneCharacterFiresNoEvent) {
    LogCatcher log;
    // One counter serves all three event types, because none of them may fire when only a
    // character was purged.
    int events = 0;
    auto books = eventBus().on<AutoCleanBookTrashEvent>([&](const AutoCleanBookTrashEvent&) { ++events; });
    auto chapters =
        eventBus().on<AutoCleanChapterTrashEvent>([&](const AutoCleanChapterTrashEvent&) { ++events; });
    auto memos = eventBus().on<AutoCleanMemoTrashEvent>([&](const AutoCleanMemoTrashEvent&) { ++events; });
    add("book_character", "p1", 0, expiredAt());
    TrashUtil trash;
    runSync(trash.checkTrashData());
    drainEvents();
    EXPECT_EQ(events, 0);
    const QStringList lines = log.take();
    // On a string list, contains compares whole lines, so the summary must match exactly and not
    // just appear within a longer line.
    EXPECT_TRUE(lines.contains(QStringLiteral("清理了1条过期角色数据"))) << lines.join('\n').toStdString();
    // Kinds with nothing to purge write no summary. The per-item lines read 清理过期 and don't match
    // this filter.
    EXPECT_EQ(lines.filter(QStringLiteral("清理了")).size(), 1);
}

TEST_F(TrashPlanningTest, AFailedPurgeWritesNothingAndIsRetriedByTheNextRun) {
    LogCatcher log;
    TrashUtil trash;
    // The character's tombstone cannot be written: its never-synced relation, deleted first,
    // and its mentions must come back with the rollback.
    add("book_character", "p1", 4, expiredAt());
    addRelation("r1", "p1", "p2", 0);
    addMention("p1");
    // In SQLite, RAISE(ABORT) undoes only the failing statement and leaves the transaction open.
    // The earlier deletions therefore come back only if the service rolls back, which is what the
    // checks below prove. The trigger is on UPDATE because a synced character is purged by marking
    // it.
    exec("CREATE TRIGGER keep_characters BEFORE UPDATE ON book_character "
         "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    runSync(trash.checkTrashData());
    EXPECT_EQ(state("book_character", "p1"), untouched(expiredAt()));
    EXPECT_EQ(state("book_character_relation", "r1"), untouched());
    EXPECT_EQ(mentionsOf("p1"), 1);
    // The failure is logged, but neither the per-item line nor the summary may appear, as both
    // would report a purge that was undone.
    EXPECT_TRUE(log.contains(QStringLiteral("runTransaction 失败")));
    EXPECT_FALSE(log.contains(QStringLiteral("清理过期角色")));
    EXPECT_FALSE(log.contains(QStringLiteral("清理了")));

    exec("DROP TRIGGER keep_characters");
    // The clock has not moved, so the second run succeeds only because the trigger is gone and the
    // failed item was left due.
    runSync(trash.checkTrashData());
    EXPECT_EQ(state("book_character", "p1"), tombstone());
    EXPECT_TRUE(state("book_character_relation", "r1").is_null());
    EXPECT_TRUE(log.contains(QStringLiteral("清理了1条过期角色数据")));

    // A note whose assets cannot be marked stays, although its own row was deleted first.
    add("memo_note", "n1", 0, now() - 1000);
    addAsset("a1", "n1", 0, 0);
    // The note has usn 0, so its own purge is a deletion that this trigger lets through; the
    // failure comes from the update of its asset.
    exec("CREATE TRIGGER keep_assets BEFORE UPDATE ON memo_asset BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_FALSE(runSync(trash.hardDeleteMemo(*runSync(TBMemoNote().findMemoNote("n1")))));
    EXPECT_EQ(state("memo_note", "n1"), untouched(now() - 1000));
    EXPECT_EQ(state("memo_asset", "a1"), untouched());

    // A memo group whose row cannot be deleted keeps its notes grouped.
    add("memo_group", "g1", 0);
    add("memo_note", "n2", 1);
    set("memo_note", "n2", "groupId='g1'");
    // This trigger is on DELETE because g1 was never synced and is removed, not marked; an UPDATE
    // trigger would not fire for it.
    exec("CREATE TRIGGER keep_groups BEFORE DELETE ON memo_group BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_FALSE(runSync(trash.deleteMemoGroup(*runSync(TBMemoGroup().findMemoGroup("g1")))));
    // dirty must be back at 0 as well, or the note would count as changed although its group
    // stayed the same.
    EXPECT_EQ(row("SELECT groupId, dirty FROM memo_note WHERE id='n2'"),
              Json({{"groupId", "g1"}, {"dirty", 0}}));
    EXPECT_EQ(state("memo_group", "g1"), untouched());
}

} // namespace
