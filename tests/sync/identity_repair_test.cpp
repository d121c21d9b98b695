// Ids the server refuses: the reply's parse rules, the renumbering of rows and everything that
// points at them in one transaction, the retried push, the per-push limit, the remembered
// replacements and the views' listeners.
#include "data/local/sync_identity_repair_util.h"
#include "sync/sync_push_fixture.h"

#include <QObject>
#include <QRegularExpression>

namespace {
using Fault = SyncTestServer::Fault;
using tvlo::test::runSync;

// A repaired id is 32 lowercase hex digits without dashes. Test ids such as c1, an empty string
// and the "<2 rows>" text of onlyId all fail the match, so one check covers a missing replacement
// as well.
bool isRepairedId(const QString& id) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return hex.match(id).hasMatch();
}

// The 409 here is the status field inside the body, not the HTTP status. The data goes in
// unchanged, so a test can pass a list that breaks the parse rules.
Json identityConflictReply(Json data) {
    return Json{{"status", 409}, {"message", "数据标识冲突"}, {"data", std::move(data)}};
}

// Each test starts from a synced book b1 and enters at one of three depths. push() runs the whole
// push against a refusing server, handOff() gives a single refusal straight to the engine, and
// repair() runs only the renumbering of the stored rows.
class IdentityRepairTest : public SyncPushTest {
protected:
    void SetUp() override {
        SyncPushTest::SetUp();
        syncedBook("b1");
    }
    // Null and numbers become an empty string, so a column of the wrong type shows up as a failed
    // comparison instead of an exception from get().
    static QString str(const Json& value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }
    // Gives the id only if exactly one row matches, and otherwise a text such as "<2 rows>" that
    // equals no id. A comparison with the result therefore checks the number of rows too, and its
    // failure message tells how many there were.
    static QString onlyId(const std::string& table, const std::string& where = "1=1") {
        const auto r = rows("SELECT id FROM " + table + " WHERE " + where);
        return r.size() == 1 ? str(r.front()["id"]) : QStringLiteral("<%1 rows>").arg(r.size());
    }
    static std::optional<SyncIdentityRepairResult> repair(QStringList ids, QString type) {
        return runSync(SyncIdentityRepairUtil::repair(std::move(ids), std::move(type)));
    }
    // pushed stands for the ids the push had sent. The refusal's ids are checked against it, so it
    // must hold each id that is meant to be repaired. The category is fixed, so the helper suits
    // chapter refusals.
    _IdentityRepairStatus handOff(Json data, const QString& type, QStringList pushed) {
        return drive(engine->_repairIdentityConflict(ResponseEntity(409, QStringLiteral("数据标识冲突"), std::move(data)),
                                                     SyncDataCategory::chapter, type, std::move(pushed)));
    }
    // The chapter id sits in the binding of a child node, so a repair has to search the nested
    // nodes to find it. The id is pasted in without escaping, and callers put the result inside an
    // SQL literal, so only plain ids fit.
    static std::string mindMapBoundTo(const std::string& chapterId) {
        return "{\"schemaVersion\":1,\"data\":{\"nodeData\":{\"id\":\"r\",\"topic\":\"根\",\"children\":[{\"id\":\"n\","
               "\"topic\":\"节点\",\"binding\":{\"type\":\"chapter\",\"targetId\":\"" +
               chapterId + "\"}}]}}}";
    }
    LogCatcher logs;
};

// A QObject whose listener records what it was given.
struct IdentityRecordingView : QObject {
    QList<SyncIdentityRepairResult> received;
    // Runs inside the listener, so a test can look at the stored state at the moment the view is
    // told, or throw from there. It may be left unset.
    std::function<void()> during;
    // Registering is apart from construction so that a test can set during first, and can choose
    // whether the view listens before or after a repair.
    void listen() {
        SyncUtil::registerIdentityRepairListener(this, [this](SyncIdentityRepairResult r) -> QCoro::Task<void> {
            // Recorded before during runs, so a view that throws still shows that it was told.
            received << r;
            if (during) {
                during();
            }
            // Makes the lambda a coroutine: an exception from during is stored in the returned
            // task and surfaces where that task is awaited, not at the call itself.
            co_return;
        });
    }
    // The listener holds this, so it has to be removed before the members are destroyed; a later
    // repair would otherwise call into a dead object.
    ~IdentityRecordingView() override { SyncUtil::unregisterIdentityRepairListener(this); }
};
} // namespace

// A 409 that names nothing the push could repair (an id it did not send among them) is the
// server's fault: a failure the pill retries later, and nothing stored changes.
TEST_F(IdentityRepairTest, ARefusalThatIsNoIdentityConflictIsAnOrdinaryFailureAndRenumbersNothing) {
    const std::string long65(65, 'a');
    struct Case {
        const char* name;
        Json data;
    };
    // Each entry breaks one rule. Where a valid c1 stands beside a bad id, as in c1 with c9, the
    // whole reply is turned down and c1 is not repaired on its own.
    const Case cases[] = {
        {"an id that was not sent", {{"conflictType", "chapter_id_ownership"}, {"dataIds", {"c1", "c9"}}}},
        {"a repeated id", {{"conflictType", "chapter_id_ownership"}, {"dataIds", {"c1", "c1"}}}},
        {"an empty id", {{"conflictType", "chapter_id_ownership"}, {"dataIds", {""}}}},
        {"a 65-character id", {{"conflictType", "chapter_id_ownership"}, {"dataIds", {long65}}}},
        {"a non-string id", {{"conflictType", "chapter_id_ownership"}, {"dataIds", {"c1", 5}}}},
        {"no ids", {{"conflictType", "chapter_id_ownership"}, {"dataIds", Json::array()}}},
        {"ids not a list", {{"conflictType", "chapter_id_ownership"}, {"dataIds", "c1"}}},
        {"another data type", {{"conflictType", "volume_id_ownership"}, {"dataIds", {"c1"}}}},
        {"an unknown reason", {{"conflictType", "chapter_id_taken"}, {"dataIds", {"c1"}}}},
        {"data not an object", Json::array({"c1"})},
    };
    localChapter("c1", "b1", "一", 0, 1);
    // The long id is stored and pushed as well, so it cannot be turned down as an id that was not
    // sent. That leaves its length as the reason.
    localChapter(long65, "b1", "二", 0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->addFault(kPushUpdate, Fault::reply(identityConflictReply(c.data)));
        // Both are emptied in each round; otherwise the error and the log line of the case before
        // could satisfy the checks below.
        events.clear();
        logs.take();
        EXPECT_FALSE(push());
        EXPECT_EQ(errorText(lastError()), "云端数据异常，本地内容未受影响，可稍后重试");
        EXPECT_TRUE(lastError()->canRetry);
        EXPECT_FALSE(lastError()->requiresInteraction);
        EXPECT_TRUE(logs.contains(QStringLiteral("上传章节失败:数据标识冲突")));
        // Both rows keep their id, usn 0 and dirty 1, which also gives the next case the same
        // starting point.
        EXPECT_EQ(count("book_chapter", "id IN ('c1','" + long65 + "') AND usn=0 AND dirty=1"), 2);
    }
    // An id without a remembered replacement resolves to itself.
    EXPECT_EQ(SyncUtil::resolveIdentity("chapter", "c1"), "c1");
}

// The refusal's body is the same whether the envelope or the HTTP status says 409.
TEST_F(IdentityRepairTest, AnHttp409IsRepairedLikeAReplyThatSays409) {
    // With 200 the refusal can be seen only in the envelope.
    const int statuses[] = {200, 409};
    for (int status : statuses) {
        SCOPED_TRACE(status);
        // The rounds use c200 and c409, so a replacement remembered from the first cannot pass for
        // one made in the second.
        const std::string id = "c" + std::to_string(status);
        localChapter(id, "b1", "被拒绝的正文", 0, 1);
        server->setRefusalHttpStatus(status);
        server->refuseIds("chapter", {QString::fromStdString(id)});
        events.clear();
        ASSERT_TRUE(push()) << errorText(lastError()).toStdString();
        EXPECT_EQ(count("book_chapter", "id='" + id + "'"), 0);
        // The new id cannot be known in advance, so the row is found by its content.
        const QString fresh = onlyId("book_chapter", "content='被拒绝的正文'");
        EXPECT_TRUE(isRepairedId(fresh)) << fresh.toStdString();
        EXPECT_EQ(column("book_chapter", fresh.toStdString(), "dirty"), 0);
        EXPECT_EQ(SyncUtil::resolveIdentity("chapter", QString::fromStdString(id)), fresh);
        // The next round stores the same content. With this row left in place, onlyId would find
        // two matches and return "<2 rows>" instead of an id.
        sql({"DELETE FROM book_chapter"});
    }
}

// A 409 without a body names nothing: a failure the pill retries, nothing stored changes.
TEST_F(IdentityRepairTest, An409WithoutABodyIsAFailureToRetry) {
    localChapter("c1", "b1", "正文", 0, 1);
    const qint64 cursor = lastSyncUsn();
    server->addFault(kPushUpdate, Fault::bare(409));
    events.clear();
    EXPECT_FALSE(push());
    ASSERT_TRUE(lastError());
    EXPECT_EQ(lastError()->message, "云端数据异常，本地内容未受影响，可稍后重试");
    EXPECT_TRUE(lastError()->canRetry);
    EXPECT_FALSE(lastError()->requiresInteraction);
    EXPECT_EQ(count("book_chapter", "id='c1' AND usn=0 AND dirty=1"), 1);
    // A pull starts from this cursor, so moving it on a failed push could make a later pull pass
    // over changes.
    EXPECT_EQ(lastSyncUsn(), cursor);
    // The next push goes through.
    ASSERT_TRUE(push());
    EXPECT_EQ(column("book_chapter", "c1", "dirty"), 0);
}

TEST_F(IdentityRepairTest, ARefusedChapterMovesWithEverythingThatPointsAtItAndGoesUpAgain) {
    // Points at c1 from the book, a character, two history rows, a mention, both ends of a
    // foreshadow and a mind map. The character, foreshadow and mind map rows start with dirty 0,
    // so if they go up during the push, it is because the repair marked them.
    sql({"UPDATE book SET recentChapterId='c1' WHERE id='b1'",
         "INSERT INTO book_character(id,bookId,name,outlineChapterId,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('p1','b1','林','c1',3,0,0,1,1,0)",
         "INSERT INTO book_chapter_history(chapterId,title,content,wordCount,createdAt,updatedAt) "
         "VALUES('c1','第一章','旧稿',2,1,1),('c1','第一章','更旧',2,0,0)",
         "INSERT INTO book_character_mention(bookId,chapterId,characterId,mentionCount,generation,updatedAt) "
         "VALUES('b1','c1','p1',2,1,1)",
         "INSERT INTO book_foreshadow(id,bookId,title,status,plantChapterId,payoffChapterId,completedAt,usn,dirty,"
         "expunged,createdAt,updatedAt,deletedAt) VALUES('f1','b1','伏笔',2,'c1','c1',5,3,0,0,1,1,0)",
         "INSERT INTO book_mind_map(id,bookId,title,documentJson,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('m1','b1','图','" +
             mindMapBoundTo("c1") + "',3,0,0,1,1,0)"});
    // With usn 0 and dirty 1 this is a chapter that has never been uploaded, which is why the push
    // sends it.
    localChapter("c1", "b1", "被拒绝的正文", 0, 1);
    // The conflict table holds the cloud copy under the chapter's own id. The two rows are matched
    // by that id, so both must get the same new one.
    localChapter("c1", "b1", "云端副本", 4, 0, 0, 0, "book_chapter_conflict");
    server->refuseIds("chapter", {"c1"});

    IdentityRecordingView view;
    // Starts at -1 so that a listener that never ran differs from one that ran before any push.
    int pushesWhenTold = -1;
    QString rowWhenTold;
    view.during = [&] {
        pushesWhenTold = int(server->requestsTo(kPushUpdate).size());
        rowWhenTold = onlyId("book_chapter");
    };
    view.listen();
    ASSERT_TRUE(push()) << errorText(lastError()).toStdString();

    const QString fresh = onlyId("book_chapter");
    ASSERT_TRUE(isRepairedId(fresh)) << fresh.toStdString();
    const std::string n = fresh.toStdString();
    EXPECT_EQ(column("book_chapter", n, "content"), "被拒绝的正文");
    EXPECT_EQ(column("book_chapter", n, "dirty"), 0);
    EXPECT_EQ(onlyId("book_chapter_conflict"), fresh);
    EXPECT_EQ(count("book_chapter_history", "chapterId='" + n + "'"), 2);
    EXPECT_EQ(count("book_character_mention", "chapterId='" + n + "'"), 1);
    EXPECT_EQ(column("book_character", "p1", "outlineChapterId"), n);
    // The rows that point at it went up again with the new id.
    EXPECT_EQ(column("book_character", "p1", "dirty"), 0);
    // A field missing on the server reads as null, which str() turns into an empty string, so the
    // comparison fails without throwing.
    EXPECT_EQ(str(server->row("character", "p1")->value("outlineChapterId", Json())), fresh);
    EXPECT_EQ(column("book_foreshadow", "f1", "plantChapterId"), n);
    EXPECT_EQ(column("book_foreshadow", "f1", "payoffChapterId"), n);
    EXPECT_TRUE(str(column("book_mind_map", "m1", "documentJson")).contains("\"targetId\":\"" + fresh + "\""));
    EXPECT_EQ(column("book_mind_map", "m1", "dirty"), 0);
    // The book whose recent chapter it was became dirty and went up again with the new id.
    EXPECT_EQ(column("book", "b1", "recentChapterId"), n);
    EXPECT_EQ(str(server->row("book", "b1")->value("recentChapterId", Json())), fresh);

    const QList<QStringList> sent = sentIds(kPushUpdate);
    ASSERT_EQ(sent, (QList<QStringList>{{"c1"}, {fresh}}));
    // The retry carries usn 0, as a row the server does not yet hold under this id.
    EXPECT_EQ(server->requestsTo(kPushUpdate)[1].json()[0]["usn"], 0);
    const auto repaired = syncingOf(SyncDataCategory::chapter);
    ASSERT_FALSE(repaired.isEmpty());
    EXPECT_EQ(repaired[0].message, "已修复同步标识，正在重新上传");
    EXPECT_EQ(repaired[0].syncDataDirection, SyncDataDirection::push);
    // The event names the old and the new id, so a view can match its chapter by either one.
    EXPECT_EQ(repaired[0].syncDataIdList, (QStringList{"c1", fresh}));

    // The view was told once, after the rows moved and before the new id went up.
    ASSERT_EQ(view.received.size(), 1);
    EXPECT_EQ(view.received[0].chapterReplacements(), (IdReplacements{{"c1", fresh}}));
    EXPECT_EQ(pushesWhenTold, 1);
    EXPECT_EQ(rowWhenTold, fresh);
    EXPECT_EQ(SyncUtil::resolveIdentity("chapter", "c1"), fresh);
    EXPECT_TRUE(logs.contains(QStringLiteral("已安全重建同步实体标识: dataType=chapter, counts={chapter: 1}")));
}

TEST_F(IdentityRepairTest, ARefusedVolumeTakesItsLiveChaptersAlongAndLeavesDeletedOnesBehind) {
    localVolume("v1", "b1", 0, 1);
    // All three rows lie in v1 and are clean. c1 is live, c2 differs in its deleted flag, and c3
    // is a conflict copy, so each shows one way the repair treats a row of the volume.
    localChapter("c1", "b1", "卷中正文", 5, 0, 0, 0, "book_chapter", "v1");
    localChapter("c2", "b1", "", 6, 0, 1, 0, "book_chapter", "v1");
    localChapter("c3", "b1", "云端副本", 5, 0, 0, 0, "book_chapter_conflict", "v1");
    // Uses the retired reason, so that kind of refusal goes through the whole push here too.
    server->refuseIds("volume", {"v1"}, "retired");
    ASSERT_TRUE(push()) << errorText(lastError()).toStdString();

    const QString fresh = onlyId("book_volume");
    ASSERT_TRUE(isRepairedId(fresh));
    EXPECT_EQ(column("book_chapter", "c1", "volumeId"), fresh.toStdString());
    EXPECT_EQ(column("book_chapter", "c2", "volumeId"), "v1");
    EXPECT_EQ(column("book_chapter_conflict", "c3", "volumeId"), fresh.toStdString());
    // The live chapter was marked dirty by the repair, so it went up with its new volume.
    EXPECT_EQ(sentIds(kPushUpdate), (QList<QStringList>{{"c1"}}));
    EXPECT_EQ(str(server->row("chapter", "c1")->value("volumeId", Json())), fresh);
    // The volume goes up twice, refused and then renumbered, while c1 goes up once and already
    // with the new volume id. The volume's repair must therefore be finished before the chapters
    // are read for sending.
    EXPECT_EQ(sentIds("/app/sync/push/volume"), (QList<QStringList>{{"v1"}, {fresh}}));
}

TEST_F(IdentityRepairTest, ARefusedBookRenumbersItsWholeAggregateAndLeavesStatisticsAndMemosAlone) {
    localVolume("v1", "b1", 3, 0);
    localChapter("c1", "b1", "正文", 3, 0, 0, 0, "book_chapter", "v1");
    // The synced rows all start with usn 3 and dirty 0, so usn 0 with dirty 1 afterwards is the
    // work of the repair. The chapter gone and the character p3 are expunged and have to be
    // dropped, not renumbered. s1 and n1 belong to no book and must come through unchanged.
    sql({"INSERT INTO book_chapter(id,bookId,volumeId,title,content,type,sort,usn,conflict,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) VALUES('o1','b1','','大纲','',1,1,3,0,0,0,1,1,0),"
         "('gone','b1','v1','已删','',0,2,3,0,0,1,1,1,0)",
         "INSERT INTO book_chapter_history(chapterId,title,content,wordCount,createdAt,updatedAt) "
         "VALUES('gone','已删','旧稿',2,1,1)",
         "INSERT INTO book_character_group(id,bookId,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
         "VALUES('g1','b1','主角',1,3,0,0,1,1)",
         "INSERT INTO book_character(id,bookId,groupId,name,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('p1','b1','g1','林',3,0,0,1,1,0),('p2','b1','g1','周',3,0,0,1,1,0),"
         "('p3','b1','','删',3,0,1,1,1,0)",
         "INSERT INTO book_character_relation(id,bookId,characterAId,characterBId,usn,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) VALUES('r1','b1','p1','p2',3,0,0,1,1,0)",
         "INSERT INTO book_foreshadow(id,bookId,title,plantChapterId,usn,dirty,expunged,createdAt,updatedAt,"
         "deletedAt) VALUES('f1','b1','伏笔','c1',3,0,0,1,1,0)",
         "INSERT INTO book_mind_map(id,bookId,title,documentJson,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('m1','b1','图','" +
             mindMapBoundTo("c1") + "',3,0,0,1,1,0)",
         "INSERT INTO book_statistic(id,inputWordCount,usn,dirty,createdAt,updatedAt) VALUES('s1',5,3,0,1,1)",
         "INSERT INTO memo_note(id,groupId,title,contentDelta,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('n1','','便签','{}',3,0,0,1,1,0)",
         "INSERT INTO content_visibility(targetType,targetId,hidden,updatedAt) VALUES('book','b1',1,1)"});
    const auto result = repair({"b1"}, "book");
    ASSERT_TRUE(result);

    // A key that is not in the map gives an empty string, which the id check on the next line
    // turns down.
    const QString bookId = result->bookReplacements().value("b1");
    ASSERT_TRUE(isRepairedId(bookId));
    EXPECT_EQ(onlyId("book"), bookId);
    const std::string b = bookId.toStdString();
    EXPECT_EQ(column("book", b, "usn"), 0);
    EXPECT_EQ(column("book", b, "dirty"), 1);
    struct Expect {
        const char* type;
        std::string table;
        int rows;
    };
    // The numbers count live rows only: chapters are c1 and o1 without gone, which makes 2, and
    // characters are p1 and p2 without p3, which makes 2. The other tables hold one row each.
    for (const Expect& e : {Expect{"volume", "book_volume", 1}, Expect{"chapter", "book_chapter", 2},
                            Expect{"characterGroup", "book_character_group", 1},
                            Expect{"character", "book_character", 2},
                            Expect{"characterRelation", "book_character_relation", 1},
                            Expect{"foreshadow", "book_foreshadow", 1}, Expect{"mindMap", "book_mind_map", 1}}) {
        SCOPED_TRACE(e.type);
        const IdReplacements map = result->replacementsFor(e.type);
        EXPECT_EQ(map.size(), e.rows);
        // Iterating over a Qt map yields its values, so the loop sees the new ids and not the old
        // ones.
        for (const QString& fresh : map) {
            EXPECT_TRUE(isRepairedId(fresh));
        }
        // Every row of the aggregate is live, renumbered, on the new book and waiting to go up.
        EXPECT_EQ(count(e.table), e.rows);
        // The filtered count must equal the total above, so a row left behind on the old book
        // fails the test just as a lost row does.
        EXPECT_EQ(count(e.table, "bookId='" + b + "' AND dirty=1 AND usn=0"), e.rows);
    }
    const QString c1 = result->chapterReplacements().value("c1");
    const QString p1 = result->replacementsFor("character").value("p1");
    // References between renumbered rows have to follow along. Each is compared with the
    // replacement of the row it points at, so the chapter's volumeId must be the new id of v1, not
    // merely some new id.
    EXPECT_EQ(str(column("book_chapter", c1.toStdString(), "volumeId")), result->volumeReplacements().value("v1"));
    EXPECT_EQ(str(column("book_character", p1.toStdString(), "groupId")),
              result->replacementsFor("characterGroup").value("g1"));
    // Both ends are tested in one condition, so a single row must hold both new ids, with A and B
    // not swapped.
    EXPECT_EQ(count("book_character_relation",
                    "characterAId='" + p1.toStdString() + "' AND characterBId='" +
                        result->replacementsFor("character").value("p2").toStdString() + "'"),
              1);
    EXPECT_EQ(count("book_foreshadow", "plantChapterId='" + c1.toStdString() + "'"), 1);
    EXPECT_TRUE(str(one("SELECT documentJson FROM book_mind_map")).contains("\"targetId\":\"" + c1 + "\""));
    // Rows already deleted for good are gone, with the history of their chapter.
    EXPECT_EQ(count("book_chapter", "id='gone'"), 0);
    EXPECT_EQ(count("book_character", "id='p3'"), 0);
    EXPECT_EQ(count("book_chapter_history"), 0);
    // This table refers to the book only by type and id. If targetId stayed b1, the renumbered
    // book would no longer be hidden.
    EXPECT_EQ(count("content_visibility", "targetType='book' AND targetId='" + b + "' AND hidden=1"), 1);
    EXPECT_EQ(onlyId("book_statistic", "usn=3 AND dirty=0"), "s1");
    EXPECT_EQ(onlyId("memo_note", "usn=3 AND dirty=0"), "n1");
}

TEST_F(IdentityRepairTest, RowsOfTheirOwnChangeOnlyTheirIdentityAndImageReferencesFollowAnAsset) {
    // n1 names a1 inside an image object and a2 as plain text, so only the first may change when
    // a1 is repaired. n2 is expunged, and n3 holds the same reference in text that does not parse
    // as JSON.
    sql({"INSERT INTO book_statistic(id,inputSeconds,timingVersion,sessionSeconds,idleSeconds,inputWordCount,usn,"
         "dirty,createdAt,updatedAt) VALUES('s1',60,1,70,10,120,4,0,111,222)",
         "INSERT INTO code_word_plan(id,userId,seriesId,revision,cycleType,dailyTarget,cycleTargetMode,cycleTarget,"
         "effectiveDate,endDate,status,usn,dirty,createdAt,updatedAt) "
         "VALUES('w1',7,'series1',2,1,3000,0,21000,'2026-12-01','',1,4,0,111,222)",
         "INSERT INTO memo_asset(id,noteId,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('a1','n1',4,0,0,1,1,0)",
         "INSERT INTO memo_note(id,groupId,title,contentDelta,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('n1','','图','{\"ops\":[{\"insert\":{\"image\":\"memo-image://a1\"}},{\"insert\":\"memo-image://a2\"}]}',"
         "4,0,0,1,1,0),"
         "('n2','','删','{\"ops\":[{\"insert\":{\"image\":\"memo-image://a1\"}}]}',4,0,1,1,1,0),"
         "('n3','','坏','memo-image://a1 不是 JSON',4,0,0,1,1,0)"});
    struct Case {
        const char* type;
        const char* table;
        const char* id;
    };
    for (const Case& c : {Case{"statistic", "book_statistic", "s1"}, Case{"codeWordPlan", "code_word_plan", "w1"}}) {
        SCOPED_TRACE(c.type);
        // Takes the whole row before the repair, so a column that gets dropped or reset, such as
        // timingVersion or seriesId, shows in the comparison below.
        const auto beforeRows = rows(std::string("SELECT * FROM ") + c.table);
        ASSERT_EQ(beforeRows.size(), 1u);
        const auto before = beforeRows.front();
        const auto result = repair({c.id}, c.type);
        ASSERT_TRUE(result);
        const QString fresh = result->replacementsFor(c.type).value(c.id);
        ASSERT_TRUE(isRepairedId(fresh));
        const auto afterRows = rows(std::string("SELECT * FROM ") + c.table);
        ASSERT_EQ(afterRows.size(), 1u);
        Json after = afterRows.front();
        EXPECT_EQ(str(after["id"]), fresh);
        EXPECT_EQ(after["usn"], 0);
        EXPECT_EQ(after["dirty"], 1);
        EXPECT_NE(after["updatedAt"], before["updatedAt"]);
        Json rest = before;
        // The four columns that may change have been checked above. They are removed from both
        // copies, and what remains, createdAt 111 among it, must be equal column by column.
        for (const char* changed : {"id", "usn", "dirty", "updatedAt"}) {
            rest.erase(changed);
            after.erase(changed);
        }
        EXPECT_EQ(after, rest);
    }

    const auto result = repair({"a1"}, "memoAsset");
    ASSERT_TRUE(result);
    const QString asset = result->replacementsFor("memoAsset").value("a1");
    // Compared as whole text, so nothing but a1 may change: a2 stays, and the JSON is written back
    // in the same form.
    EXPECT_EQ(str(column("memo_note", "n1", "contentDelta")),
              "{\"ops\":[{\"insert\":{\"image\":\"memo-image://" + asset + "\"}},{\"insert\":\"memo-image://a2\"}]}");
    // The note starts clean, so it has to be marked dirty or its changed reference would not be
    // uploaded.
    EXPECT_EQ(column("memo_note", "n1", "dirty"), 1);
    EXPECT_TRUE(str(column("memo_note", "n2", "contentDelta")).contains("memo-image://a1"));
    // The text contains the reference but does not parse, so it is left alone, and dirty stays 0
    // because there is nothing new to send.
    EXPECT_EQ(column("memo_note", "n3", "contentDelta"), "memo-image://a1 不是 JSON");
    EXPECT_EQ(column("memo_note", "n3", "dirty"), 0);
}

TEST_F(IdentityRepairTest, TablesMissingFromTheFileAreSkipped) {
    localChapter("c1", "b1", "一", 0, 1);
    // A statement on a missing table is an SQL error, and that must not make the whole repair
    // fail. The asset row stays, although the table of notes that could refer to it is dropped.
    sql({"INSERT INTO memo_asset(id,noteId,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('a1','n1',4,0,0,1,1,0)",
         "DROP TABLE book_chapter_conflict", "DROP TABLE book_chapter_history", "DROP TABLE book_character_mention",
         "DROP TABLE book_mind_map", "DROP TABLE book_character_relation", "DROP TABLE memo_note",
         "DROP TABLE content_visibility"});
    // The rounds share one database, so their order counts. The first gives c1 a new id, and the
    // last renumbers the book together with that chapter, which is why the check after the loop
    // looks the chapter up by the new book id.
    for (const auto& [ids, type] : {std::pair<QStringList, QString>{{"c1"}, "chapter"},
                                    {{"a1"}, "memoAsset"},
                                    {{"b1"}, "book"}}) {
        SCOPED_TRACE(type.toStdString());
        const auto result = repair(ids, type);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->replacementsFor(type).size(), 1);
    }
    EXPECT_EQ(count("book_chapter", "bookId='" + onlyId("book").toStdString() + "'"), 1);
}

TEST_F(IdentityRepairTest, ARepairWhoseRowIsGoneChangesNothingAndTellsTheUser) {
    localChapter("c1", "b1", "一", 0, 1);
    sql({"INSERT INTO book_chapter_history(chapterId,title,content,wordCount,createdAt,updatedAt) "
         "VALUES('c1','第一章','旧稿',2,1,1)"});
    IdentityRecordingView view;
    view.listen();
    // c2 was deleted after the push read it: c1 must not move either.
    const Json data{{"conflictType", "chapter_id_ownership"}, {"dataIds", {"c1", "c2"}}};
    // Both ids are in the pushed list, so the refusal passes the parse rules. The failure comes
    // later, in the renumbering, where c2 has no row.
    EXPECT_EQ(handOff(data, "chapter", {"c1", "c2"}), _IdentityRepairStatus::failed);
    EXPECT_EQ(onlyId("book_chapter"), "c1");
    // Rows that point at the chapter are checked as well, since a repair stopped halfway could
    // have moved the history and left the chapter.
    EXPECT_EQ(count("book_chapter_history", "chapterId='c1'"), 1);
    EXPECT_EQ(errorText(lastError()), "同步数据修复失败，请联系客服");
    EXPECT_TRUE(logs.contains(QStringLiteral("同步实体标识自动修复失败: dataType=chapter, ids=[c1, c2]")));
    // A failed repair is neither told to the views nor remembered, so c1 still resolves to itself
    // below.
    EXPECT_TRUE(view.received.isEmpty());
    EXPECT_EQ(SyncUtil::resolveIdentity("chapter", "c1"), "c1");
}

TEST_F(IdentityRepairTest, TheFourthRefusalOfATypeInOnePushStopsItAndTheNextPushStartsAfresh) {
    localChapter("c1", "b1", "一", 0, 1);
    // Refuses four requests whatever ids they carry, so an id made by a repair is refused like the
    // first one.
    server->refuseEveryId("chapter", 4);
    EXPECT_FALSE(push());
    // The first request sends c1, and each of three repairs leads to another request with a new
    // id. The fourth refusal goes past the limit of three, so no further id is made.
    EXPECT_EQ(server->requestsTo(kPushUpdate).size(), 4);
    EXPECT_EQ(errorText(lastError()), "同步标识连续冲突，请稍后重试");
    EXPECT_TRUE(logs.contains(QStringLiteral("同步实体标识连续冲突，已停止自动修复: dataType=chapter, ids=[")));
    const QString third = onlyId("book_chapter");
    EXPECT_TRUE(isRepairedId(third));
    // c1 resolves to the id of the last repair although two others came between, and that is the
    // id the row still has.
    EXPECT_EQ(SyncUtil::resolveIdentity("chapter", "c1"), third);

    // If the repairs of the push before still counted, this one refusal would stop the push. It
    // succeeds with two requests, the refused one and the retry.
    server->refuseEveryId("chapter", 1);
    server->clearLog();
    EXPECT_TRUE(push()) << errorText(lastError()).toStdString();
    EXPECT_EQ(server->requestsTo(kPushUpdate).size(), 2);
    EXPECT_EQ(SyncUtil::resolveIdentity("chapter", "c1"), onlyId("book_chapter"));
}

TEST_F(IdentityRepairTest, RememberedRepairsResolveToTheNewestIdForTheirAccountAndReachLateViews) {
    localChapter("c1", "b1", "一", 0, 1);
    IdentityRecordingView failing;
    // This view is registered before the healthy one, so its exception could keep the second from
    // being told if it were not caught for each listener.
    failing.during = [] { throw std::runtime_error("视图已失效"); };
    failing.listen();
    IdentityRecordingView healthy;
    healthy.listen();

    const Json first{{"conflictType", "chapter_id_ownership"}, {"dataIds", {"c1"}}};
    ASSERT_EQ(handOff(first, "chapter", {"c1"}), _IdentityRepairStatus::repaired);
    const QString b = onlyId("book_chapter");
    // The second refusal names b, the id just made, which builds the chain c1 to b to c. c1 has to
    // resolve to c, because after this repair no row has the id b any more.
    const Json second{{"conflictType", "chapter_id_retired"}, {"dataIds", {b.toStdString()}}};
    ASSERT_EQ(handOff(second, "chapter", {b}), _IdentityRepairStatus::repaired);
    const QString c = onlyId("book_chapter");
    EXPECT_NE(b, c);
    EXPECT_EQ(SyncUtil::resolveIdentity("chapter", "c1"), c);
    EXPECT_EQ(SyncUtil::resolveIdentity("chapter", b), c);
    // Replacements are remembered by data type, so c1 as a volume id is unknown and comes back as
    // it is. An empty id comes back empty.
    EXPECT_EQ(SyncUtil::resolveIdentity("volume", "c1"), "c1");
    EXPECT_EQ(SyncUtil::resolveIdentity("chapter", ""), "");

    // A failing view is logged and the next one is still told.
    EXPECT_EQ(failing.received.size(), 2);
    EXPECT_EQ(healthy.received.size(), 2);
    EXPECT_EQ(logs.count(QStringLiteral("更新页面同步标识失败: 视图已失效")), 2);

    IdentityRecordingView late;
    late.listen();
    EXPECT_TRUE(late.received.isEmpty()); // replayed once the registering code has returned
    pump();
    ASSERT_EQ(late.received.size(), 1);
    // The late view gets one merged result instead of two, with each old id pointing straight at
    // c, so a view that holds either c1 or b is corrected in one step.
    EXPECT_EQ(late.received[0].chapterReplacements(), (IdReplacements{{"c1", c}, {b, c}}));
    // A second round of events shows that the replay is delivered once and not repeated.
    pump();
    EXPECT_EQ(late.received.size(), 1);

    // The replacements belong to account 7. While 8 is signed in, c1 is not translated and a new
    // listener hears nothing. Signing 7 in again brings them back, so a change of account hides
    // them without erasing them.
    Account::instance().setSignedIn(user(8), QStringLiteral("t8"));
    EXPECT_EQ(SyncUtil::resolveIdentity("chapter", "c1"), "c1");
    IdentityRecordingView other;
    other.listen();
    pump();
    EXPECT_TRUE(other.received.isEmpty());
    Account::instance().setSignedIn(user(7), QStringLiteral("t7"));
    EXPECT_EQ(SyncUtil::resolveIdentity("chapter", "c1"), c);
}
