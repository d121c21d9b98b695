// The pull: paging, the cursor, the apply rules of the writing records and bad pages.
#include "sync/sync_engine_fixture.h"

namespace {
using Fault = SyncTestServer::Fault;

// Mind the order: the parameters run usn, dirty, conflict, while the columns run usn, conflict,
// dirty. The text is pasted into the statement as it stands, so it must not contain a single
// quote. The table parameter lets the same row go into book_chapter_conflict as a stored cloud
// copy.
std::string chapterRow(const std::string& id, const std::string& title, const std::string& content,
                       qint64 usn, int dirty, int conflict, qint64 updatedAt,
                       const std::string& table = "book_chapter") {
    return "INSERT INTO " + table +
           "(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,conflict,dirty,"
           "expunged,"
           "createdAt,updatedAt,deletedAt) VALUES('" +
           id + "','b1','','" + title + "','" + content + "',-1,1,0,1," + std::to_string(usn) + "," +
           std::to_string(conflict) + "," + std::to_string(dirty) + ",0,1," + std::to_string(updatedAt) +
           ",0)";
}

// A null or a number gives an empty string instead of an exception, so a wrong column type shows
// up as a failed comparison.
QString text(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}
} // namespace

class SyncPullTest : public SyncEngineTest {
protected:
    void SetUp() override {
        SyncEngineTest::SetUp();
        markFeaturesInitialized();
    }
    // The server assigns the usn when a row is committed, so tests read it back from the stored
    // row instead of working it out.
    qint64 serverUsnOf(const char* kind, const char* id) {
        return server->row(kind, id).value()["usn"].get<qint64>();
    }
};

// A page of 100 rows may have more behind it, so the member asks again from the last usn it got; a
// shorter page ends it. So 100 rows take two requests and 99 take one. An event is fired for each
// page that holds rows, never for an empty one.
TEST_F(SyncPullTest, ChapterPagesFollowTheLastUsnUntilAShortPage) {
    struct Case {
        const char* name;
        int rows;
        int requests;
        int events;
    };
    const Case cases[] = {{"full page, then an empty one", 100, 2, 1},
                          {"99 rows end the member", 99, 1, 1},
                          {"empty page, no event", 0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the server's present usn, so the rows of the case before it are
        // not pulled again and do not disturb the counts.
        setLastSyncUsn(server->usn());
        const qint64 after = server->usn();
        server->commit("group", group("g", "分组")); // something to pull in every case
        for (int i = 0; i < c.rows; ++i) {
            // The first four characters of the case name keep the ids of the cases apart, as in
            // full0 and empt0. A shared id would update an old row instead of adding one.
            const std::string id = std::string(c.name).substr(0, 4) + std::to_string(i);
            server->commit("chapter", chapter(id.c_str(), "章", "文"));
        }
        server->clearLog();
        events.clear();
        cycle();
        const auto pulls = server->requestsTo("/app/sync/pull/chapter");
        ASSERT_EQ(pulls.size(), c.requests);
        auto q = SyncTestServer::query(pulls[0]);
        EXPECT_EQ(q.value("afterUsn").toLongLong(), after);
        EXPECT_EQ(q.value("count"), "100");
        EXPECT_EQ(q.value("minSize"), "2097152");
        // A pull counts as full only when it starts from 0, so the expected flag depends on where
        // the server stood when the case began.
        EXPECT_EQ(q.value("isFull"), after == 0 ? "true" : "false");
        if (c.requests == 2) {
            // The chapters were committed last, so the server's usn is that of the hundredth row,
            // which the second request has to name.
            const qint64 hundredth = server->usn();
            EXPECT_EQ(SyncTestServer::query(pulls[1]).value("afterUsn").toLongLong(), hundredth);
        }
        EXPECT_EQ(syncingOf(SyncDataCategory::chapter).size(), c.events);
        if (c.events == 1) {
            EXPECT_EQ(syncingOf(SyncDataCategory::chapter)[0].syncDataIdList->size(), c.rows);
        }
        EXPECT_EQ(events.back().status, SyncStatus::finished);
        EXPECT_EQ(lastSyncUsn(), server->usn());
    }
}

// The members are pulled one after another, and a failure ends the chain: the chapter member is
// never asked. The cursor stays at 0, so the next cycle asks for the same range again and nothing
// is skipped.
TEST_F(SyncPullTest, AFailingMemberKeepsTheCursorAndFiresNoFinished) {
    server->commit("volume", volume("v1", "第一卷"));
    setLastSyncUsn(0);
    server->addFault("/app/sync/pull/volume",
                     Fault{500, Json{{"status", 500}, {"message", "分卷服务异常"}}, false});
    cycle();
    ASSERT_TRUE(lastError());
    EXPECT_EQ(lastError()->message, "分卷服务异常");
    EXPECT_EQ(statuses().count(SyncStatus::finished), 0);
    EXPECT_EQ(lastSyncUsn(), 0);
    EXPECT_TRUE(server->requestsTo("/app/sync/pull/chapter").isEmpty());
}

// Unsynced local text is never overwritten by different cloud text: the local row stays dirty, is
// marked as in conflict, and the cloud text goes into book_chapter_conflict. Equal text settles
// the matter and clears both flags. A clean row simply takes the cloud text, unless its own usn is
// already ahead of the server's.
TEST_F(SyncPullTest, ChapterRuleKeepsUnsyncedWritingAndRecordsTheCloudCopy) {
    // Each case: the local row (and cloud copy), then the server's newer row.
    const qint64 base = 10;
    // The server's rows all carry an updatedAt of 100. The first two local rows, at 500 and 50,
    // end up the same way, which shows that the newer time does not win. The rows named again and
    // settled start out in conflict, each with an older cloud copy: the first has its copy
    // replaced, the second loses it.
    sql({chapterRow("newer", "本机标题", "本机正文", 0, 1, 0, 500),
         chapterRow("older", "本机标题", "本机正文", 0, 1, 0, 50),
         chapterRow("again", "本机标题", "本机正文", 1, 1, 1, 50),
         chapterRow("again", "云端标题", "旧云端正文", 1, 0, 0, 50, "book_chapter_conflict"),
         chapterRow("settled", "同一标题", "同一正文", 1, 1, 1, 50),
         chapterRow("settled", "云端标题", "旧云端正文", 1, 0, 0, 50, "book_chapter_conflict"),
         chapterRow("same", "同一标题", "同一正文", 0, 1, 0, 500),
         chapterRow("clean", "旧标题", "旧正文", 0, 0, 0, 50),
         chapterRow("ahead", "本机标题", "本机正文", 100000, 0, 0, 50),
         chapterRow("gone", "本机标题", "本机正文", 0, 1, 0, 500)});
    // The ten commits reuse one id, so they raise the usn without adding ten groups. Every chapter
    // committed below gets a usn above 10, higher than the local 0 and 1, and only the row with
    // 100000 stays ahead.
    for (int i = 0; i < base; ++i) {
        server->commit("group", group("g", "分组")); // moves the server's usn past the local ones
    }
    server->commit("chapter", chapter("newer", "云端标题", "云端正文", 100));
    server->commit("chapter", chapter("older", "本机标题", "云端正文", 100));
    server->commit("chapter", chapter("again", "云端标题", "新云端正文", 100));
    server->commit("chapter", chapter("settled", "同一标题", "同一正文", 100));
    server->commit("chapter", chapter("same", "同一标题", "同一正文", 100));
    server->commit("chapter", chapter("clean", "新标题", "新正文", 100));
    server->commit("chapter", chapter("ahead", "云端标题", "云端正文", 100));
    Json gone = chapter("gone", "本机标题", "本机正文", 100);
    // An expunged row removes the local chapter even though that one is dirty and has the later
    // updatedAt.
    gone["expunged"] = 1;
    server->commit("chapter", gone);
    Json never = chapter("never", "未见过", "正文", 100);
    // An expunged row for a chapter this device never had must not create one.
    never["expunged"] = 1;
    server->commit("chapter", never);
    Json outline = chapter("outline", "大纲", "要点", 100, "b2");
    // Type 1 in a book of its own: pulled chapters of type 0 leave a scan record for b1, and b2
    // must get none from this row.
    outline["type"] = 1;
    server->commit("chapter", outline);

    cycle();
    ASSERT_EQ(events.back().status, SyncStatus::finished);

    struct Expect {
        const char* id;
        const char* title;
        const char* content;
        int dirty;
        int conflict;
        const char* cloudContent; // nullptr: no cloud copy
    };
    // The rows in conflict are still dirty after the whole cycle, so the push that follows the
    // pull has not sent them.
    const Expect expects[] = {
        {"newer", "本机标题", "本机正文", 1, 1, "云端正文"},
        {"older", "本机标题", "本机正文", 1, 1, "云端正文"},
        {"again", "本机标题", "本机正文", 1, 1, "新云端正文"},
        {"settled", "同一标题", "同一正文", 0, 0, nullptr},
        {"same", "同一标题", "同一正文", 0, 0, nullptr},
        {"clean", "新标题", "新正文", 0, 0, nullptr},
        {"ahead", "本机标题", "本机正文", 0, 0, nullptr},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.id);
        const std::string where = std::string(" WHERE id='") + e.id + "'";
        const auto local = rows("SELECT * FROM book_chapter" + where);
        ASSERT_EQ(local.size(), 1u);
        EXPECT_EQ(text(local[0]["title"]), QString::fromUtf8(e.title));
        EXPECT_EQ(text(local[0]["content"]), QString::fromUtf8(e.content));
        EXPECT_EQ(local[0]["dirty"], e.dirty);
        EXPECT_EQ(local[0]["conflict"], e.conflict);
        // The skipped row keeps its own 100000. All others take the pulled usn, those in conflict
        // included, so the same cloud version is not taken for a new one next time.
        if (std::string(e.id) != "ahead") {
            EXPECT_EQ(local[0]["usn"], serverUsnOf("chapter", e.id)); // the pulled usn
        }
        const auto cloud = rows("SELECT * FROM book_chapter_conflict" + where);
        if (e.cloudContent) {
            ASSERT_EQ(cloud.size(), 1u);
            EXPECT_EQ(text(cloud[0]["content"]), QString::fromUtf8(e.cloudContent));
            EXPECT_EQ(cloud[0]["dirty"], 0);
        } else {
            EXPECT_TRUE(cloud.empty());
        }
    }
    EXPECT_TRUE(rows("SELECT id FROM book_chapter WHERE id IN ('gone','never')").empty());
    EXPECT_EQ(one("SELECT scanStatus FROM character_scan_meta WHERE bookId='b1'"), 2);
    EXPECT_TRUE(rows("SELECT bookId FROM character_scan_meta WHERE bookId='b2'").empty());

    // Everything pulled again changes nothing.
    const auto before = rows("SELECT * FROM book_chapter ORDER BY id");
    const auto copiesBefore = rows("SELECT * FROM book_chapter_conflict ORDER BY id");
    // Going back to 10 puts the cursor before the chapters, so the server sends them all again.
    // Whole rows are compared, so even a flag or a usn that changed would be noticed.
    setLastSyncUsn(base);
    cycle();
    EXPECT_EQ(rows("SELECT * FROM book_chapter ORDER BY id"), before);
    EXPECT_EQ(rows("SELECT * FROM book_chapter_conflict ORDER BY id"), copiesBefore);
}

// Groups and volumes keep no cloud copy, so one side wins outright. A dirty local row stays if its
// usn is not below the server's. A dirty row that is behind gives way, as vBehind does with usn 0,
// and a clean row gives way even with usn 9999.
TEST_F(SyncPullTest, DirtyGroupsAndVolumesWithoutAnOlderUsnStay) {
    server->commit("group", group("gDirty", "云端分组"));
    server->commit("group", group("gClean", "云端分组"));
    server->commit("volume", volume("vDirty", "云端卷名"));
    server->commit("volume", volume("vTrashed", "云端卷名"));
    server->commit("volume", volume("vClean", "云端卷名"));
    server->commit("volume", volume("vBehind", "云端卷名"));
    // The server's rows are committed first so that the local rows can be given exactly the same
    // usn, the edge at which a dirty row still stays.
    const auto usn = [&](const char* kind, const char* id) { return std::to_string(serverUsnOf(kind, id)); };
    sql({"INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
         "VALUES('gDirty','本机分组',1," +
             usn("group", "gDirty") + ",1,0,1,1)",
         "INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
         "VALUES('gClean','本机分组',1,"
         "9999,0,0,1,1)",
         "INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('vDirty','b1','本机卷名',1," +
             usn("volume", "vDirty") + ",1,0,1,1,0)",
         "INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('vTrashed','b1','本机卷名',1," +
             usn("volume", "vTrashed") + ",1,0,1,1,777)",
         "INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('vClean','b1','本机卷名',1,9999,0,0,1,1,0)",
         "INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('vBehind','b1','本机卷名',1,0,1,0,1,1,0)"});
    // The pull alone: the push that follows in a cycle would send the dirty rows.
    ASSERT_TRUE(drive(engine->_doPull(0, true, server->usn())));
    struct Expect {
        const char* table;
        const char* id;
        const char* column;
        const char* value;
        int dirty;
    };
    const Expect expects[] = {
        {"book_group", "gDirty", "name", "本机分组", 1},
        {"book_group", "gClean", "name", "云端分组", 0},
        {"book_volume", "vDirty", "title", "本机卷名", 1},
        {"book_volume", "vTrashed", "title", "本机卷名", 1},
        {"book_volume", "vClean", "title", "云端卷名", 0},
        {"book_volume", "vBehind", "title", "云端卷名", 0},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.id);
        const auto r = rows(std::string("SELECT * FROM ") + e.table + " WHERE id='" + e.id + "'");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(text(r[0][e.column]), QString::fromUtf8(e.value));
        EXPECT_EQ(TBBase::parseInt(r[0]["dirty"]), e.dirty);
    }
    // The local move to the trash is an unsynced change as well, and the server's row with no
    // deletion time must not undo it.
    EXPECT_EQ(one("SELECT deletedAt FROM book_volume WHERE id='vTrashed'"), 777);
}

TEST_F(SyncPullTest, ACommitDuringTheChainComesWithTheNextCycle) {
    server->commit("group", group("g1", "连载"));
    server->commit("chapter", chapter("c1", "第一章", "正文"));
    // This is the usn the cycle has to finish with. Counted from an empty server, g1 is 1, c1 is 2
    // and the late g2 is 3. Storing 3 would skip g2 for good, because the group member had already
    // been read; storing 2 lets the next cycle fetch it.
    const qint64 stepSix = server->usn();
    // Another device commits a group while this device pulls chapters: the group member has
    // already paged past it.
    server->commitOnRequest("/app/sync/pull/chapter", 1, "group", group("g2", "另一台设备"));
    cycle();
    EXPECT_EQ(lastSyncUsn(), stepSix);
    EXPECT_TRUE(rows("SELECT id FROM book_group WHERE id='g2'").empty());

    cycle();
    EXPECT_EQ(text(one("SELECT name FROM book_group WHERE id='g2'")), "另一台设备");
    EXPECT_EQ(lastSyncUsn(), server->usn());
}

TEST_F(SyncPullTest, BooksWhoseGroupIsGoneMoveToTheTopLevel) {
    sql({"INSERT INTO book(id,groupId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('b5','gone','孤书',1,3,0,0,1,1,0)"});
    server->commit("group", group("g1", "连载"));
    // Only the pull runs, since a push after it could upload the book and clear the dirty flag
    // that is checked below.
    ASSERT_TRUE(drive(engine->_doPull(0, true, server->usn())));
    EXPECT_EQ(text(one("SELECT groupId FROM book WHERE id='b5'")), "");
    // The move is a local change, so the book is marked dirty and goes up with a later push.
    EXPECT_EQ(one("SELECT dirty FROM book WHERE id='b5'"), 1);
}

TEST_F(SyncPullTest, BadPagesApplyNothing) {
    // Exactly 100 rows make a full page, which is what leads the member to ask a second time.
    for (int i = 0; i < 100; ++i) {
        server->commit("chapter", chapter(("s" + std::to_string(i)).c_str(), "章", "文"));
    }
    {
        SCOPED_TRACE("a full page that does not move the cursor");
        server->setStuck("chapter");
        cycle();
        // A full page calls for another request, so without a check for progress the same page
        // would be fetched endlessly. The pull gives up after the second one.
        EXPECT_EQ(server->requestsTo("/app/sync/pull/chapter").size(), 2);
        ASSERT_TRUE(lastError());
        EXPECT_EQ(lastError()->errorKind, SyncErrorKind::server);
        EXPECT_EQ(lastSyncUsn(), 0);
        server->setStuck("chapter", false);
    }
    const Json good = chapter("ok", "好章节", "正文");
    Json missingTitle = chapter("bad", "", "正文");
    missingTitle.erase("title");
    // Each page begins with a good chapter, followed by a number, an object without a title or a
    // string. Finding no row afterwards shows that a page is applied as a whole or not at all, not
    // up to its first bad row.
    const Json pages[] = {Json::array({good, 5}), Json::array({good, missingTitle}),
                          Json::array({good, "文本"})};
    for (const Json& page : pages) {
        SCOPED_TRACE(page.dump());
        // Chapters stored by an earlier pull would spoil the check for an empty table, so they are
        // cleared before each page.
        sql({"DELETE FROM book_chapter"});
        server->clearLog();
        events.clear();
        server->addFault("/app/sync/pull/chapter", Fault::reply(Json{{"status", 200}, {"data", page}}));
        cycle();
        ASSERT_TRUE(lastError());
        // The server's fault, not the local database's: no modal, and the pill's retry.
        EXPECT_EQ(lastError()->message, "云端数据异常，本地内容未受影响，可稍后重试");
        EXPECT_EQ(lastError()->errorKind, SyncErrorKind::server);
        EXPECT_TRUE(lastError()->canRetry);
        EXPECT_FALSE(lastError()->requiresInteraction);
        EXPECT_TRUE(rows("SELECT id FROM book_chapter").empty());
        EXPECT_TRUE(syncingOf(SyncDataCategory::chapter).isEmpty());
    }
}

// Two series are active at once, s1 here and s2 in the cloud, and there is no dialog in which to
// choose. The pull then ends with a conflict error, keeps the local plan, does not store the cloud
// one and leaves the cursor at 0, so the question comes up again with the next sync.
TEST_F(SyncPullTest, WithoutThePlanDialogAConflictingActivePlanStopsThePull) {
    sql({"INSERT INTO "
         "code_word_plan(id,userId,seriesId,revision,cycleType,dailyTarget,cycleTargetMode,cycleTarget,"
         "effectiveDate,endDate,status,usn,dirty,createdAt,updatedAt) "
         "VALUES('local','7','s1',1,1,3000,1,21000,'2026-12-01','',1,0,1,1,1)"});
    server->commit("codeWordPlan", Json{{"id", "cloud"},
                                        {"userId", 7},
                                        {"seriesId", "s2"},
                                        {"revision", 1},
                                        {"cycleType", 2},
                                        {"dailyTarget", 1000},
                                        {"cycleTargetMode", 1},
                                        {"cycleTarget", 30000},
                                        {"effectiveDate", "2026-11-01"},
                                        {"endDate", ""},
                                        {"status", 1},
                                        {"usn", 0},
                                        {"dirty", 0},
                                        {"createdAt", 1},
                                        {"updatedAt", 1}});
    cycle();
    ASSERT_TRUE(lastError());
    EXPECT_EQ(lastError()->message, "码字计划冲突，请重新同步");
    EXPECT_EQ(lastError()->errorKind, SyncErrorKind::conflict);
    EXPECT_EQ(text(one("SELECT group_concat(id) FROM code_word_plan")), "local");
    EXPECT_EQ(lastSyncUsn(), 0);
}

// An interrupted pull has two kinds of cursor. The account's stays at 0 until the whole chain is
// done, while each member keeps its own in feature_sync_state and goes on from there.
TEST_F(SyncPullTest, ACutFirstPullGoesOnAfterTheStoredPagesAndEndsIdentical) {
    server->commit("book", Json{{"id", "b1"},       {"userId", 7},      {"groupId", ""},  {"name", "山海旧事"},
                                {"sort", 1},        {"usn", 0},         {"dirty", 0},     {"expunged", 0},
                                {"createdAt", 1},   {"updatedAt", 100}, {"deletedAt", 0}});
    // 250 chapters make pages of 100, 100 and 50. Each has its own text, so content that ended up
    // under the wrong id would show in the comparison at the end.
    for (int i = 0; i < 250; ++i) {
        const std::string id = "c" + std::to_string(i);
        const std::string content = "第" + std::to_string(i) + "章的正文";
        server->commit("chapter", chapter(id.c_str(), "章", content.c_str()));
    }
    const qint64 bookUsn = serverUsnOf("book", "b1");
    // Ids count from 0, so c199 is the two hundredth chapter and the last row of the second page.
    const qint64 twoHundredth = serverUsnOf("chapter", "c199");
    // The third chapter page never arrives, retries included.
    server->addFaultAfter("/app/sync/pull/chapter", 2, Fault::http(503), SyncUtil::maxAttempts);
    cycle();
    ASSERT_TRUE(lastError());
    EXPECT_EQ(lastSyncUsn(), 0);
    EXPECT_EQ(one("SELECT COUNT(*) FROM book_chapter").get<qint64>(), 200);

    server->clearLog();
    events.clear();
    cycle();
    EXPECT_EQ(events.back().status, SyncStatus::finished);
    const auto chapterPulls = server->requestsTo("/app/sync/pull/chapter");
    // Only 50 chapters are left, a short page, so one request is enough. Starting over would have
    // taken three.
    ASSERT_EQ(chapterPulls.size(), 1);
    EXPECT_EQ(SyncTestServer::query(chapterPulls[0]).value("afterUsn").toLongLong(), twoHundredth);
    // The pull is still a full one, because the account's cursor is 0, even though this member no
    // longer starts from there.
    EXPECT_EQ(SyncTestServer::query(chapterPulls[0]).value("isFull"), "true");
    // A member that had finished asks only after its own last row.
    const auto bookPulls = server->requestsTo("/app/sync/pull/book");
    ASSERT_EQ(bookPulls.size(), 1);
    EXPECT_EQ(SyncTestServer::query(bookPulls[0]).value("afterUsn").toLongLong(), bookUsn);

    QMap<QString, QString> local;
    for (const auto& row : rows("SELECT id, content FROM book_chapter")) {
        local.insert(text(row.at("id")), text(row.at("content")));
    }
    QMap<QString, QString> cloud;
    for (const Json& row : server->rows("chapter")) {
        cloud.insert(text(row["id"]), text(row["content"]));
    }
    // Comparing id and content as maps finds missing, extra and altered chapters alike, whatever
    // order the two sides list them in.
    EXPECT_EQ(local, cloud);
    EXPECT_EQ(lastSyncUsn(), server->usn());
    // The members' cursors end with the chain; the next pull starts from the account's.
    EXPECT_EQ(one("SELECT COUNT(*) FROM feature_sync_state WHERE feature LIKE 'pull.%'").get<qint64>(), 0);
}
