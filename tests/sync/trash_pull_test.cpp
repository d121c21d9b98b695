// The server's trash applied to the local database: paging, the events per kind, what a
// deleted row takes with it, the references it clears, the unsynced writing kept in the
// local trash, and pages that cannot be applied.
#include "sync/sync_engine_fixture.h"

#include <QRegularExpression>

namespace {
using Fault = SyncTestServer::Fault;

// Leaves out `usn`, which the hand-built pages further down spell out themselves. `type` is the
// kind code as a string. In these tests "0" removes a `book_group` row, "1" a `book`, "3" a
// `book_chapter`, "5" a `memo_group`, "6" a `memo_note` and "10" a `book_character_group`.
Json trashRecord(const std::string& id, const std::string& type) {
    return Json{{"dataId", id}, {"dataType", type}};
}

// Builds one live chapter row (`deletedAt` 0, `conflict` 0, `usn` 5) in volume v1. `dirty` 1 makes
// it unsynced writing, and `type` 1 is the outline item used for b2 below. The strings are pasted
// between single quotes unescaped, so a value must not contain one.
std::string trashChapterSql(const std::string& id, const std::string& bookId, int dirty, int type = 0,
                       const std::string& content = "正文") {
    return "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
           "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) VALUES('" +
           id + "','" + bookId + "','v1','章','" + content + "',-1,2," + std::to_string(type) + ",1,5,0," +
           std::to_string(dirty) + ",0,1,100,0)";
}

// Makes a mind map whose only "binding" sits on node n1 and points at the given chapter. No other
// key or topic contains that word, so a test can search the whole document text for it. JSON
// quotes with double quotes, so the dump fits inside an SQL literal.
std::string trashMapDocument(const std::string& chapterId) {
    return JsonUtil::dump(Json{
        {"schemaVersion", 1},
        {"data",
         {{"nodeData",
           {{"id", "root"},
            {"topic", "主线"},
            {"children", Json::array({Json{{"id", "n1"},
                                           {"topic", "开篇"},
                                           {"binding", {{"type", "chapter"}, {"targetId", chapterId}}}}})}}}}}});
}
} // namespace

// Shared steps for the trash tests: seed local rows, commit deletions on the server, run one
// cycle, then look at the rows and events left behind.
class TrashPullTest : public SyncEngineTest {
protected:
    void SetUp() override {
        SyncEngineTest::SetUp();
        markFeaturesInitialized();
        server->commit("group", group("g-anchor", "锚")); // so that no cursor below is a first pull
    }
    // Commits the records as another device's deletions and runs a cycle.
    void pullTrash(const std::vector<Json>& records) {
        // The cursor is set before the records are committed, so they are exactly what lies after
        // it. Anything a test committed earlier, such as the book b1 in the grouping test, is
        // already behind the cursor.
        setLastSyncUsn(server->usn());
        for (const Json& r : records) {
            server->commit("trash", r);
        }
        // Requests and events from earlier steps are dropped, so the counts checked afterwards
        // belong to this one cycle.
        server->clearLog();
        events.clear();
        cycle();
    }
    static qint64 count(const std::string& table, const std::string& where = "1=1") {
        return one("SELECT COUNT(*) FROM " + table + " WHERE " + where).get<qint64>();
    }
};

// A page counts as full at 1000 records. Only a full page leads to another request, and a cursor
// of 0 skips the trash altogether.
TEST_F(TrashPullTest, PagesOfAThousandFollowTheLastUsnAndAFirstPullAsksNothing) {
    struct Case {
        const char* name;
        int records;
        int requests;
    };
    const Case cases[] = {{"a full page asks again after its last usn", 1000, 2}, {"999 end the pull", 999, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Json> records;
        for (int i = 0; i < c.records; ++i) {
            // The first three characters of the case name keep the ids of the two cases apart: "a
            // f0" in the first, "9990" in the second. Kind "4" is ignored, so a thousand records
            // touch no local row.
            records.push_back(trashRecord(std::string(c.name).substr(0, 3) + std::to_string(i), "4"));
        }
        // Read before the commits, this is the same value `pullTrash` stores as the cursor, so the
        // first request must carry it.
        const qint64 after = server->usn();
        pullTrash(records);
        const auto pulls = server->requestsTo("/app/sync/pull/trash");
        // An assertion rather than an expectation, because `pulls[0]` and `pulls[1]` are read
        // below.
        ASSERT_EQ(pulls.size(), c.requests);
        const auto first = SyncTestServer::query(pulls[0]);
        EXPECT_EQ(first.value("afterUsn").toLongLong(), after);
        EXPECT_EQ(first.value("count"), "1000");
        EXPECT_FALSE(first.contains("isFull"));
        if (c.requests == 2) {
            // The last of the 1000 records is the newest thing on the server, so its usn must
            // equal `server->usn()`. The comparison also needs the cycle to have pushed nothing
            // that would raise that number.
            EXPECT_EQ(SyncTestServer::query(pulls[1]).value("afterUsn").toLongLong(), server->usn());
        }
        EXPECT_EQ(events.back().status, SyncStatus::finished);
    }

    // With the cursor back at 0 the cycle is a first pull. The group request checked below shows
    // that the cycle did pull, so the missing trash request is not just a cycle that never ran.
    setLastSyncUsn(0);
    server->clearLog();
    cycle();
    EXPECT_TRUE(server->requestsTo("/app/sync/pull/trash").isEmpty());
    EXPECT_FALSE(server->requestsTo("/app/sync/pull/group").isEmpty());
}

TEST_F(TrashPullTest, OneEventPerKindInItsOrderAndNoneForIgnoredKinds) {
    sql({"INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) VALUES('g1','分组',1,3,0,0,1,1)",
         trashChapterSql("c1", "b1", 0), trashChapterSql("c2", "b1", 0), trashChapterSql("c4", "b1", 0)});
    // The kinds are interleaved on purpose: c1 and c2 stand apart with the group between them, yet
    // must arrive in a single chapter event. c4 comes under two ignored kinds, "4" and "99".
    pullTrash({trashRecord("c1", "3"), trashRecord("c4", "4"), trashRecord("g1", "0"), trashRecord("c4", "99"), trashRecord("c2", "3")});
    const auto groups = syncingOf(SyncDataCategory::group);
    const auto chapters = syncingOf(SyncDataCategory::chapter);
    ASSERT_EQ(groups.size(), 1);
    ASSERT_EQ(chapters.size(), 1);
    EXPECT_EQ(*groups[0].syncDataIdList, QStringList{"g1"});
    // Ids keep the order of their records within the event.
    EXPECT_EQ(*chapters[0].syncDataIdList, (QStringList{"c1", "c2"}));
    EXPECT_EQ(*chapters[0].syncDataDirection, SyncDataDirection::pull);
    // Counted over the raw events in either direction, so a push event for a group or a chapter
    // would raise the sum above 2.
    int syncing = 0;
    for (const auto& e : events) {
        syncing += e.status == SyncStatus::syncing && e.syncDataCategory &&
                   (*e.syncDataCategory == SyncDataCategory::group || *e.syncDataCategory == SyncDataCategory::chapter);
    }
    EXPECT_EQ(syncing, 2);
    EXPECT_EQ(count("book_group", "id='g1'"), 0);
    EXPECT_EQ(count("book_chapter"), 1) << "kinds 4 and 99 leave c4 alone";
}

// b2 and its rows are the control: a delete that forgot its `bookId` condition would empty them
// too.
TEST_F(TrashPullTest, ABookTakesItsPlanningDataButNotItsVolumesAndChapters) {
    sql({"INSERT INTO book(id,groupId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('b1','','书',1,2,0,0,1,1,0),('b2','','另一本',2,2,0,0,1,1,0)",
         "INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('v1','b1','卷',1,2,0,0,1,1,0)",
         trashChapterSql("c1", "b1", 0),
         "INSERT INTO book_character(id,bookId,groupId,name,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('p1','b1','cg1','甲',1,0,0,1,1,0),('p2','b2','','乙',1,0,0,1,1,0)",
         "INSERT INTO book_character_group(id,bookId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('cg1','b1','组',1,1,0,0,1,1,0)",
         "INSERT INTO book_character_relation(id,bookId,characterAId,characterBId,usn,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) VALUES('r1','b1','p1','p1',1,0,0,1,1,0)",
         "INSERT INTO book_character_mention(bookId,chapterId,characterId,mentionCount,generation) "
         "VALUES('b1','c1','p1',3,1),('b2','c9','p2',1,1)",
         "INSERT INTO character_scan_meta(bookId,scanStatus) VALUES('b1',0),('b2',0)",
         "INSERT INTO book_foreshadow(id,bookId,title,status,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('f1','b1','伏笔',0,1,0,0,1,1,0)",
         "INSERT INTO book_mind_map(id,bookId,title,documentJson,sort,usn,dirty,expunged,createdAt,updatedAt,"
         "deletedAt) VALUES('m1','b1','导图','{}',1,1,0,0,1,1,0)"});
    pullTrash({trashRecord("b1", "1")});
    // These seven tables all carry a `bookId` column, so one condition serves for each.
    for (const char* table : {"book_character", "book_character_group", "book_character_relation",
                              "book_character_mention", "character_scan_meta", "book_foreshadow", "book_mind_map"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(table, "bookId='b1'"), 0);
    }
    EXPECT_EQ(count("book", "id='b1'"), 0);
    EXPECT_EQ(count("book", "id='b2'"), 1);
    EXPECT_EQ(count("book_character", "bookId='b2'"), 1);
    EXPECT_EQ(count("book_character_mention", "bookId='b2'"), 1);
    // The page holds no record for v1 or c1, so both outlive their book here. Chapters go by
    // records of their own, as c-book does in the grouping test.
    EXPECT_EQ(count("book_volume", "id='v1'"), 1);
    EXPECT_EQ(count("book_chapter", "id='c1'"), 1);
    EXPECT_EQ(syncingOf(SyncDataCategory::book).size(), 1);
}

TEST_F(TrashPullTest, ADeletedChapterClearsWhatPointsAtItWithoutDirtyingServerRows) {
    // c1 is referenced from both ends: f-plant is planted in it and f-payoff is paid off in it.
    // The second deleted row, o1, has type 1 and sits in b2, to set an outline item against
    // chapter text when the scan status is checked.
    sql({trashChapterSql("c1", "b1", 0), trashChapterSql("o1", "b2", 0, 1),
         "INSERT INTO book_foreshadow(id,bookId,title,status,plantChapterId,plantText,plantOffsetHint,plantPrefix,"
         "plantSuffix,payoffChapterId,payoffText,payoffOffsetHint,payoffPrefix,payoffSuffix,completedAt,usn,dirty,"
         "expunged,createdAt,updatedAt,deletedAt) VALUES"
         "('f-plant','b1','埋',2,'c1','玉佩',4,'前','后','c2','归还',9,'甲','乙',77,3,0,0,1,1,0),"
         "('f-payoff','b1','收',2,'c3','信',2,'a','b','c1','拆信',5,'c','d',88,3,0,0,1,1,0)",
         "INSERT INTO book_mind_map(id,bookId,title,documentJson,sort,usn,dirty,expunged,createdAt,updatedAt,"
         "deletedAt) VALUES('m1','b1','导图','" +
             trashMapDocument("c1") + "',1,3,0,0,1,55,0)",
         "INSERT INTO book_character(id,bookId,groupId,name,outlineChapterId,usn,dirty,expunged,createdAt,updatedAt,"
         "deletedAt) VALUES('p1','b1','','甲','c1',1,0,0,1,1,0)",
         "INSERT INTO book_character_mention(bookId,chapterId,characterId,mentionCount,generation) "
         "VALUES('b1','c1','p1',3,1)",
         "INSERT INTO character_scan_meta(bookId,scanStatus) VALUES('b1',0),('b2',0)",
         "INSERT INTO book_chapter_conflict(id,bookId,volumeId,title,content,type,sort,usn,conflict,dirty,expunged,"
         "createdAt,updatedAt,deletedAt) VALUES('c1','b1','v1','云端','云端正文',0,1,6,0,0,0,1,1,0)"});
    pullTrash({trashRecord("c1", "3"), trashRecord("o1", "3")});

    const auto plantings = rows("SELECT * FROM book_foreshadow WHERE id='f-plant'");
    ASSERT_EQ(plantings.size(), 1u);
    const Json planted = plantings.front();
    // Losing the planting chapter undoes the payoff as well, although the payoff chapter c2 was
    // not deleted: its id and texts are emptied, `status` goes from 2 to 0 and `completedAt` from
    // 77 to 0.
    for (const char* key : {"plantChapterId", "payoffChapterId", "payoffText", "payoffPrefix", "payoffSuffix"}) {
        EXPECT_EQ(planted[key], "") << key;
    }
    // The planted words and their context stay, while the offset 4 becomes -1 because the chapter
    // it counted in is gone.
    EXPECT_EQ(planted["plantText"], "玉佩");
    EXPECT_EQ(planted["plantPrefix"], "前");
    EXPECT_EQ(planted["plantOffsetHint"], -1);
    EXPECT_EQ(planted["payoffOffsetHint"], -1);
    EXPECT_EQ(planted["status"], 0);
    EXPECT_EQ(planted["completedAt"], 0);
    // Clearing a reference must not mark the row as unsynced, or each computer that pulls the
    // deletion would push the same change.
    EXPECT_EQ(planted["dirty"], 0);

    const auto payoffs = rows("SELECT * FROM book_foreshadow WHERE id='f-payoff'");
    ASSERT_EQ(payoffs.size(), 1u);
    const Json paid = payoffs.front();
    // Losing only the payoff chapter is milder than losing the planting: the id is emptied and the
    // offset goes from 5 to -1, but the payoff text, the status 2 and the planting in c3 remain.
    EXPECT_EQ(paid["payoffChapterId"], "");
    EXPECT_EQ(paid["payoffOffsetHint"], -1);
    EXPECT_EQ(paid["payoffText"], "拆信");
    EXPECT_EQ(paid["plantChapterId"], "c3");
    EXPECT_EQ(paid["status"], 2);
    EXPECT_EQ(paid["dirty"], 0);

    const auto maps = rows("SELECT documentJson, dirty, updatedAt FROM book_mind_map WHERE id='m1'");
    ASSERT_EQ(maps.size(), 1u);
    const Json map = maps.front();
    EXPECT_EQ(map["documentJson"].get<std::string>().find("binding"), std::string::npos);
    EXPECT_EQ(map["dirty"], 0);
    // The document was rewritten, yet `updatedAt` keeps its seeded 55, so the map does not look
    // newly edited.
    EXPECT_EQ(map["updatedAt"], 55);

    const auto characters = rows("SELECT outlineChapterId, dirty FROM book_character WHERE id='p1'");
    ASSERT_EQ(characters.size(), 1u);
    const Json character = characters.front();
    EXPECT_EQ(character["outlineChapterId"], "");
    // The cleared binding went up with the cycle's push.
    EXPECT_EQ(character["dirty"], 0);
    // The test never commits p1 to the server, so the row can only be there because this cycle
    // pushed it. That is how a character differs from the foreshadows and the map above, which
    // stay clean throughout.
    EXPECT_EQ(server->row("character", "p1").value()["outlineChapterId"], "");
    EXPECT_EQ(count("book_character_mention"), 0);
    // Chapter text went in b1 only; the outline item of b2 leaves its scan alone.
    EXPECT_EQ(one("SELECT scanStatus FROM character_scan_meta WHERE bookId='b1'"), 2);
    EXPECT_EQ(one("SELECT scanStatus FROM character_scan_meta WHERE bookId='b2'"), 0);
    EXPECT_EQ(count("book_chapter"), 0);
    // The row in `book_chapter_conflict` shares the id c1 but is a separate cloud version, and the
    // chapter's deletion leaves it in place.
    EXPECT_EQ(count("book_chapter_conflict", "id='c1'"), 1);
}

TEST_F(TrashPullTest, GroupsLeaveTheirMembersUngroupedAndUnsyncedWritingIsKept) {
    // Each note stands for one outcome. n-live has no trash record and only loses its group,
    // n-dirty is unsynced and must be kept, n-clean can go, and n-gone is dirty but already
    // expunged, so there is no writing to save. Picture a1 is itself clean but belongs to n-dirty.
    sql({"INSERT INTO memo_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('mg1','灵感',1,2,0,0,1,1,0)",
         "INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,usn,dirty,expunged,createdAt,updatedAt,"
         "deletedAt) VALUES('n-live','mg1','留','[]','留下',2,0,0,1,1,0),"
         "('n-dirty','mg1','改','[]','没同步的便签',2,1,0,1,1,0),"
         "('n-clean','','净','[]','同步过的',2,0,0,1,1,0),"
         "('n-gone','mg1','删','[]','已删',2,1,1,1,1,0)",
         "INSERT INTO memo_asset(id,noteId,qiniuKey,status,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('a1','n-dirty','k',1,2,0,0,1,1,0)",
         "INSERT INTO book_character_group(id,bookId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('cg1','b1','组',1,1,0,0,1,1,0)",
         "INSERT INTO book_character(id,bookId,groupId,name,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('p1','b1','cg1','甲',1,0,0,1,1,0)",
         "INSERT INTO book(id,groupId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('b1','','书',1,2,0,0,1,1,0)",
         "INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('v1','b1','卷',1,2,0,0,1,1,0)",
         trashChapterSql("c-dirty", "b1", 1, 0, "这一段还没上传"), trashChapterSql("c-clean", "b1", 0),
         trashChapterSql("c-book", "b9", 1),
         "INSERT INTO book_foreshadow(id,bookId,title,status,plantChapterId,plantText,usn,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) VALUES('f1','b1','埋',1,'c-dirty','玉佩',3,0,0,1,1,0)"});
    server->commit("book", book("b1", "")); // the book lives on, so the push keeps it
    // The server's copy still names mg1, so the empty `groupId` read from it later proves that the
    // push replaced it.
    server->commit("memoNote", Json{{"id", "n-live"}, {"groupId", "mg1"}, {"title", "留"}, {"expunged", 0}});
    // c-book is dirty, but its book b9 is deleted by a later record of the same page. Whether to
    // keep a chapter therefore depends on the whole page, not just on the records before it.
    pullTrash({trashRecord("mg1", "5"), trashRecord("n-dirty", "6"), trashRecord("n-clean", "6"), trashRecord("n-gone", "6"),
               trashRecord("cg1", "10"), trashRecord("c-dirty", "3"), trashRecord("c-clean", "3"), trashRecord("c-book", "3"),
               trashRecord("b9", "1")});

    // The ungrouped note went up with the same cycle's push.
    const auto liveNote = rows("SELECT groupId, dirty FROM memo_note WHERE id='n-live'");
    ASSERT_EQ(liveNote.size(), 1u);
    EXPECT_EQ(liveNote.front(), (Json{{"groupId", ""}, {"dirty", 0}}));
    EXPECT_EQ(server->row("memoNote", "n-live").value()["groupId"], "");
    // The ungrouped character went up with the cycle's push.
    const auto ungrouped = rows("SELECT groupId, dirty FROM book_character WHERE id='p1'");
    ASSERT_EQ(ungrouped.size(), 1u);
    EXPECT_EQ(ungrouped.front(), (Json{{"groupId", ""}, {"dirty", 0}}));
    EXPECT_EQ(server->row("character", "p1").value()["groupId"], "");
    EXPECT_EQ(count("book_character_group"), 0);
    EXPECT_EQ(count("memo_group"), 0);

    // Kept writing moves to a fresh id of 32 lowercase hex digits, since the old id is the one the
    // server has deleted.
    const QRegularExpression hex32("^[0-9a-f]{32}$");
    const auto notes = rows("SELECT * FROM memo_note WHERE id NOT IN ('n-live')");
    ASSERT_EQ(notes.size(), 1u) << "the clean and the already deleted notes go";
    const Json kept = notes.front();
    const QString noteId = QString::fromStdString(kept["id"].get<std::string>());
    EXPECT_TRUE(hex32.match(noteId).hasMatch()) << noteId.toStdString();
    EXPECT_EQ(kept["plainText"], "没同步的便签");
    EXPECT_EQ(kept["groupId"], "") << "its group went with the same page";
    EXPECT_EQ(kept["deletedAt"], 0) << "the writer's note stays in the list";
    // A new note to the server: the same cycle's push sends it up.
    const auto sentNote = server->row("memoNote", noteId);
    ASSERT_TRUE(sentNote);
    EXPECT_EQ((*sentNote)["deletedAt"], 0);
    EXPECT_EQ(kept["dirty"], 0);
    // Its picture follows under a fresh id of its own.
    const QString picture = SyncUtil::resolveIdentity("memoAsset", "a1");
    EXPECT_NE(picture, "a1");
    EXPECT_EQ(one("SELECT noteId FROM memo_asset WHERE id='" + picture.toStdString() + "'"), kept["id"]);

    const auto chapters = rows("SELECT * FROM book_chapter");
    ASSERT_EQ(chapters.size(), 1u) << "the clean chapter and the one of the deleted book go";
    const Json chapter = chapters.front();
    EXPECT_TRUE(hex32.match(QString::fromStdString(chapter["id"].get<std::string>())).hasMatch());
    EXPECT_EQ(chapter["content"], "这一段还没上传");
    // A kept chapter lands in the local trash with `deletedAt` set, unlike the kept note, which
    // stays live with 0. The server's row must show the same.
    EXPECT_GT(chapter["deletedAt"].get<qint64>(), 0);
    // A new row to the server: the same cycle's push sends it up.
    const QString chapterId = QString::fromStdString(chapter["id"].get<std::string>());
    const auto sent = server->row("chapter", chapterId);
    ASSERT_TRUE(sent);
    EXPECT_GT((*sent)["deletedAt"].get<qint64>(), 0);
    EXPECT_EQ(chapter["dirty"], 0);
    // f1 follows the chapter to its new id instead of being cleared, because the text it is
    // planted in still exists.
    EXPECT_EQ(one("SELECT plantChapterId FROM book_foreshadow WHERE id='f1'"), chapter["id"]);
}

// Three ways a page can fail: a database step breaks, a record cannot be read, or a full page does
// not advance. Each must report an error, and the first two must also leave the rows alone.
TEST_F(TrashPullTest, APageThatCannotBeAppliedChangesNothing) {
    sql({"INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) VALUES('g1','分组',1,3,0,0,1,1)",
         trashChapterSql("c1", "b1", 0)});
    const qint64 before = lastSyncUsn();

    // The mention table is gone, so the chapter step fails after the group step ran.
    sql({"DROP TABLE book_character_mention"});
    // g1 comes first so that there is something to undo: its row is deleted before the chapter
    // step fails, and must be back afterwards. No group event may go out for work that was rolled
    // back.
    pullTrash({trashRecord("g1", "0"), trashRecord("c1", "3")});
    ASSERT_TRUE(lastError());
    EXPECT_EQ(lastError()->message, "事务操作失败");
    EXPECT_TRUE(syncingOf(SyncDataCategory::group).isEmpty());
    EXPECT_EQ(count("book_group", "id='g1'"), 1);
    EXPECT_EQ(count("book_chapter", "id='c1'"), 1);
    // The cursor must stay short of the failed records, otherwise the next cycle would skip them
    // for good.
    EXPECT_LT(lastSyncUsn(), server->usn());
    EXPECT_GE(lastSyncUsn(), before);

    // Records that cannot be read are the server's fault: nothing is applied, and the pill
    // offers a retry.
    Json fullPage = Json::array();
    for (int i = 0; i < 1000; ++i) {
        fullPage.push_back(Json{{"dataId", "g1"}, {"dataType", "0"}, {"usn", 10 + i}});
    }
    // The usns run from 10 to 1009 and the last one is removed. On a full page that is the value
    // the next request would start after.
    fullPage.back().erase("usn");
    // The first page is short and holds a record without `dataId`, the second is full and lacks
    // its last usn. Both also name g1 in a readable-looking record, so g1 surviving shows that no
    // part of the page was applied.
    const Json pages[] = {Json::array({trashRecord("g1", "0"), Json{{"dataType", "3"}, {"usn", 9}}}), fullPage};
    for (const Json& page : pages) {
        // The reply itself is a success with status 200; only its data is bad. The error text must
        // therefore be the one about cloud data, not the transaction failure above.
        server->addFault("/app/sync/pull/trash", Fault::reply(Json{{"status", 200}, {"message", "ok"}, {"data", page}}));
        events.clear();
        cycle();
        ASSERT_TRUE(lastError());
        EXPECT_EQ(lastError()->message, "云端数据异常，本地内容未受影响，可稍后重试");
        EXPECT_TRUE(lastError()->canRetry);
        EXPECT_FALSE(lastError()->requiresInteraction);
        EXPECT_EQ(count("book_group", "id='g1'"), 1);
    }

    // A full page that does not move past the cursor is not asked for again.
    Json stuck = Json::array();
    for (int i = 0; i < 1000; ++i) {
        // Usn 1 lies behind the cursor, and 1000 records make the page full, so following it would
        // request the same page without end. Kind "4" keeps the records from touching any row.
        stuck.push_back(Json{{"dataId", "x" + std::to_string(i)}, {"dataType", "4"}, {"usn", 1}});
    }
    server->addFault("/app/sync/pull/trash", Fault::reply(Json{{"status", 200}, {"message", "ok"}, {"data", stuck}}));
    events.clear();
    server->clearLog();
    cycle();
    ASSERT_TRUE(lastError());
    EXPECT_EQ(lastError()->message, "服务器返回的同步数据顺序异常");
    // One request shows that the pull stopped at the first page that failed to advance.
    EXPECT_EQ(server->requestsTo("/app/sync/pull/trash").size(), 1);
}
