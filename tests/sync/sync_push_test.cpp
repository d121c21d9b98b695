// The push: order, wire form, batching, the acknowledgement rules, the cursor and the repairs
// of orphans and of books the cloud deleted.
#include "images/image_fixtures.h"
#include "sync/sync_push_fixture.h"
#include "utils/file_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
using Fault = SyncTestServer::Fault;

} // namespace

// Rows with dirty 0 give the push nothing to send, so it succeeds without a request, and the book
// pull that follows a book push does not run either. The cursor of 10 is above both local usns, 3
// and 4, so a cursor recomputed from the rows would show up here.
TEST_F(SyncPushTest, NothingDirtySendsNoRequestAndKeepsTheCursor) {
    setLastSyncUsn(10);
    localBook("b1", 3, 0);
    localChapter("c1", "b1", "旧文", 4, 0);
    server->clearLog();
    EXPECT_TRUE(push());
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_EQ(lastSyncUsn(), 10);
}

// The rows depend on each other: b1 lies in g1, and v1 and c1 lie in b1. A usn of 0 with dirty 1
// marks a row the cloud has not acknowledged yet, so the parents have to go up before the rows
// that name them.
TEST_F(SyncPushTest, RowsGoUpInOrderWithTheSignedInUserAndComeBackClean) {
    setLastSyncUsn(server->usn());
    localGroup("g1", 0, 1);
    localBook("b1", 0, 1, "", "g1");
    localVolume("v1", "b1", 0, 1);
    localChapter("c1", "b1", "第一段正文", 0, 1);
    server->clearLog();
    ASSERT_TRUE(push());

    QStringList order;
    for (const QString& p : server->paths()) {
        // The path starts with a slash, so field 0 is empty and the fields from 3 on turn
        // /app/sync/push/group into push/group.
        order << p.section(QLatin1Char('/'), 3);
    }
    EXPECT_EQ(order, (QStringList{"push/group", "push/book", "pull/book", "pull/mindMap", "push/volume", "pull/book",
                                  "push/updateChapter"}));
    // The first book pull starts from 0, the cursor held before the push, although the group and
    // the book have been acknowledged with newer usns by then.
    EXPECT_EQ(SyncTestServer::query(server->requestsTo(kPullBook)[0]).value("afterUsn"), "0");

    const RecordedRequest chapterPush = server->requestsTo(kPushUpdate)[0];
    EXPECT_EQ(chapterPush.header("Content-Encoding").value_or(""), "gzip");
    const Json sent = chapterPush.json()[0];
    QStringList keys;
    // The expected list is not alphabetical, so this also pins the order in which the keys are
    // written: Json has to keep insertion order for the comparison to hold.
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    EXPECT_EQ(keys, (QStringList{"id", "userId", "bookId", "volumeId", "title", "content",
                                 "lastInputPosition", "wordCount", "type", "sort", "usn", "conflict", "dirty",
                                 "expunged", "createdAt", "updatedAt", "deletedAt"}));
    // The fixture's INSERT statements name no userId, so the 7 checked here and on the group below
    // is put in by the push from the signed-in account.
    EXPECT_EQ(sent["userId"], 7);
    EXPECT_EQ(sent["content"], "第一段正文");
    EXPECT_EQ(server->requestsTo("/app/sync/push/group")[0].json()[0]["userId"], 7);

    for (const char* table : {"book_group", "book", "book_volume", "book_chapter"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(table, "dirty=1"), 0);
        // The cast makes the comparison numeric even where a column holds its usn as text.
        EXPECT_EQ(count(table, "CAST(usn AS INTEGER)=0"), 0);
    }
    // The server numbered the four rows without a gap, so the cursor can follow them right up to
    // its latest usn.
    EXPECT_EQ(lastSyncUsn(), server->usn());
    EXPECT_EQ(syncingOf(SyncDataCategory::chapter).size(), 1);
    EXPECT_EQ(syncingOf(SyncDataCategory::chapter)[0].syncDataIdList, QStringList{"c1"});
}

// The expected sizes fit rows gathered by the hundred, with the collected size looked at after
// each hundred. 300 rows of 1000 characters stay under 2 MiB and share one request. 100 rows of
// 30,000 make 3,000,000, so they go out and 50 follow. A first row of 2,200,000 does not travel
// alone: its 99 neighbours join it, and only row 101 is left for a second request.
TEST_F(SyncPushTest, ChaptersTravelInBatchesOfAHundredRowsAndAboutTwoMebibytes) {
    struct Case {
        const char* name;
        int rows;
        int bytes;      // content length of each row
        int firstBytes; // content length of the first row
        QList<int> batches;
    };
    const Case cases[] = {{"300 rows of 1 KB", 300, 1000, 1000, {300}},
                          {"150 rows of 30 KB", 150, 30'000, 30'000, {100, 50}},
                          {"a first row over 2 MiB", 101, 1000, 2'200'000, {100, 1}}};
    // The book has to exist on both sides. A book with a usn above 0 that the cloud lacks counts
    // as deleted there, and its unsynced chapters would be moved under new ids instead of being
    // sent as they are.
    localBook("b1", 2, 0);
    server->commit("book", book("b1", ""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recursive query counts i from 1 to the number of rows. hex() writes two characters
        // for each zero byte, so substr cuts the text back to the length wanted. Ids padded to
        // four digits sort as text in the same order as by number, which the checks of the first
        // and last id rely on.
        sql({"DELETE FROM book_chapter",
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                 std::to_string(c.rows) +
                 ") INSERT INTO "
                 "book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,"
                 "sort,usn,conflict,dirty,expunged,createdAt,updatedAt,deletedAt) SELECT "
                 "printf('c%04d',i),'b1','',"
                 "'章',substr(hex(zeroblob(CASE WHEN i=1 THEN " +
                 std::to_string(c.firstBytes) + " ELSE " + std::to_string(c.bytes) +
                 " END)),1,CASE WHEN i=1 THEN " + std::to_string(c.firstBytes) + " ELSE " +
                 std::to_string(c.bytes) + " END),-1,1,0,i,0,0,1,0,1,100,0 FROM n"});
        setLastSyncUsn(server->usn());
        server->clearLog();
        ASSERT_TRUE(push()) << errorText(lastError()).toStdString();
        QList<int> sizes;
        QStringList all;
        for (const QStringList& ids : sentIds(kPushUpdate)) {
            sizes << int(ids.size());
            all << ids;
        }
        EXPECT_EQ(sizes, c.batches);
        ASSERT_EQ(all.size(), c.rows);
        EXPECT_EQ(all.first(), "c0001");
        // For 300 rows the padding gives c0300, for 101 rows c0101.
        EXPECT_EQ(all.last(), QStringLiteral("c%1").arg(c.rows, 4, 10, QLatin1Char('0')));
        EXPECT_EQ(count("book_chapter", "dirty=1"), 0);
    }
}

TEST_F(SyncPushTest, AChapterEditedWhileItsRequestIsInFlightKeepsItsTextAndStaysDirty) {
    localBook("b1", 2, 0);
    server->commit("book", book("b1", ""));
    localChapter("c1", "b1", "发送时的文字", 0, 1);
    localChapter("c2", "b1", "不变的文字", 0, 1);
    setLastSyncUsn(server->usn());
    // The hold keeps the reply back after the request has reached the server. This opens the gap
    // the test needs: the old text is already sent, but its acknowledgement is not yet written to
    // the local row.
    ReplyHold inFlight;
    server->holdReplies(kPushUpdate, inFlight);
    auto running = engine->_doPush();
    // Without this wait the UPDATE could run before the chapter was read for sending. The new text
    // would then go up itself, and the test would pass without touching the case it is about.
    ASSERT_TRUE(inFlight.waitUntilWaiting());
    sql({"UPDATE book_chapter SET content='飞行中改过的文字', dirty=1, updatedAt=200 WHERE id='c1'"});
    inFlight.release();
    ASSERT_TRUE(tvlo::test::runSync(std::move(running)));

    const qint64 returned = server->row("chapter", "c1").value()["usn"].get<qint64>();
    EXPECT_EQ(column("book_chapter", "c1", "content"), "飞行中改过的文字");
    EXPECT_EQ(column("book_chapter", "c1", "dirty"), 1);
    // The row takes the returned usn but stays dirty, so the local version follows the server's
    // and the newer text is still due for the next push. c2 went through the same push unedited
    // and comes out clean.
    EXPECT_EQ(column("book_chapter", "c1", "usn"), returned);
    EXPECT_EQ(column("book_chapter", "c2", "dirty"), 0);
}

// An acknowledgement counts as a whole. In the first three cases c1 has a valid usn of 21, yet it
// must not be stored, because the entry for c2 is missing or is no integer.
TEST_F(SyncPushTest, AReplyThatDoesNotAcknowledgeEveryRowAcknowledgesNothing) {
    struct Case {
        const char* name;
        Json body;
        QString error;
    };
    // The text shown depends on the reply. A data object with bad entries gives the fixed text
    // about abnormal cloud data, while data of another type, or a refusal, passes on the server's
    // own message, even with status 200.
    const Case cases[] = {
        {"an id is missing", Json{{"status", 200}, {"message", "ok"}, {"data", {{"c1", 21}}}},
         "云端数据异常，本地内容未受影响，可稍后重试"},
        {"a usn is not an integer",
         Json{{"status", 200}, {"message", "ok"}, {"data", {{"c1", 21}, {"c2", "22"}}}},
         "云端数据异常，本地内容未受影响，可稍后重试"},
        {"a usn is a fraction",
         Json{{"status", 200}, {"message", "ok"}, {"data", {{"c1", 21}, {"c2", 22.5}}}},
         "云端数据异常，本地内容未受影响，可稍后重试"},
        {"data is not an object",
         Json{{"status", 200}, {"message", "章节数据异常"}, {"data", Json::array({1})}}, "章节数据异常"},
        {"a refusal", Json{{"status", 500}, {"message", "章节服务异常"}}, "章节服务异常"},
    };
    localBook("b1", 2, 0);
    server->commit("book", book("b1", ""));
    localChapter("c1", "b1", "一", 0, 1);
    localChapter("c2", "b1", "二", 0, 1);
    // A rejected reply leaves both chapters as they were, so the next case can use the same rows
    // without inserting them again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setLastSyncUsn(server->usn());
        server->addFault(kPushUpdate, Fault::reply(c.body));
        events.clear();
        EXPECT_FALSE(push());
        EXPECT_EQ(errorText(lastError()), c.error);
        // Both rows must still have usn 0: a count of 1 would mean that c1 was acknowledged on its
        // own.
        EXPECT_EQ(count("book_chapter", "dirty=1 AND usn=0"), 2);
        EXPECT_EQ(lastSyncUsn(), server->usn());
    }
}

// x1 is marked expunged and k1 is marked as a conflict, and both are dirty. The first goes to the
// reduce path and the second is sent nowhere until its conflict is settled.
TEST_F(SyncPushTest, PermanentDeletionsGoFirstWithoutTextAndConflictsStayBack) {
    localBook("b1", 2, 0);
    server->commit("book", book("b1", ""));
    localChapter("x1", "b1", "不该发出的正文", 5, 1, 1);
    localChapter("k1", "b1", "冲突中的正文", 6, 1, 0, 1);
    setLastSyncUsn(server->usn());
    server->clearLog();
    ASSERT_TRUE(push());
    ASSERT_EQ(sentIds(kPushReduce), QList<QStringList>{QStringList{"x1"}});
    const Json sent = server->requestsTo(kPushReduce)[0].json()[0];
    // The local row holds text and a word count of 3. Both are blanked on the way up, since a
    // permanent deletion only has to name the chapter.
    EXPECT_EQ(sent["content"], "");
    EXPECT_EQ(sent["wordCount"], 0);
    EXPECT_EQ(sent["expunged"], 1);
    // The local row is removed only after the server has acknowledged the deletion. The refusal
    // further down leaves x2 in place.
    EXPECT_EQ(count("book_chapter", "id='x1'"), 0);
    EXPECT_TRUE(server->requestsTo(kPushUpdate).isEmpty()); // the conflict is not sent
    EXPECT_EQ(column("book_chapter", "k1", "dirty"), 1);

    // A refusal of the deletions ends the push before the other chapters, without a repair.
    localChapter("x2", "b1", "", 7, 1, 1);
    // c3 is an ordinary new chapter that would go to the update path if the push carried on after
    // the refusal.
    localChapter("c3", "b1", "新正文", 0, 1);
    server->addFault(kPushReduce, Fault::reply(Json{{"status", 500}, {"message", "删除失败"}}));
    server->clearLog();
    LogCatcher log;
    EXPECT_FALSE(push());
    EXPECT_TRUE(log.contains(QStringLiteral("上传章节失败:删除失败")));
    EXPECT_EQ(errorText(lastError()), "删除失败");
    EXPECT_TRUE(server->requestsTo(kPushUpdate).isEmpty());
    EXPECT_EQ(count("book_chapter", "id IN ('x2','c3') AND dirty=1"), 2);
}

TEST_F(SyncPushTest, TheCursorAdvancesOnlyOverReturnedUsnsWithoutAGap) {
    struct Case {
        const char* name;
        Json ids;
        qint64 cursor;
    };
    // From 10, the usns 11 and 12 follow on, but 13 is missing, so the cursor stops at 12 and a
    // later pull can still fetch whatever 13 was. Usns at or below the cursor do not pull it back.
    // The order of the entries does not matter: 13, 11 and 12 together reach 13.
    const Case cases[] = {{"11, 12 and 14 over 10", Json{{"g1", 11}, {"g2", 12}, {"g3", 14}}, 12},
                          {"a returned 5", Json{{"g1", 5}, {"g2", 5}, {"g3", 5}}, 10},
                          {"in any order", Json{{"g1", 13}, {"g2", 11}, {"g3", 12}}, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql({"DELETE FROM book_group"});
        localGroup("g1", 0, 1);
        localGroup("g2", 0, 1);
        localGroup("g3", 0, 1);
        setLastSyncUsn(10);
        server->addFault("/app/sync/push/group",
                         Fault::reply(Json{{"status", 200}, {"message", "ok"}, {"data", c.ids}}));
        ASSERT_TRUE(push());
        EXPECT_EQ(lastSyncUsn(), c.cursor);
        // Being clean does not depend on the cursor: g3 is acknowledged with 14 even though the
        // cursor stays at 12.
        EXPECT_EQ(count("book_group", "dirty=1"), 0);
    }

    // A book acknowledged past a gap still pulls the books from the usn held before the push.
    setLastSyncUsn(10);
    localBook("b1", 0, 1);
    server->addFault("/app/sync/push/book",
                     Fault::reply(Json{{"status", 200}, {"message", "ok"}, {"data", {{"b1", 14}}}}));
    server->clearLog();
    ASSERT_TRUE(push());
    ASSERT_EQ(server->requestsTo(kPullBook).size(), 1);
    EXPECT_EQ(SyncTestServer::query(server->requestsTo(kPullBook)[0]).value("afterUsn"), "10");
    // 11 to 13 are missing below the returned 14, so the cursor cannot leave 10.
    EXPECT_EQ(lastSyncUsn(), 10);
}

// What happens to an orphan depends on whether the cloud has its book and on whether the row was
// ever synced. The usn tells the latter: 0 means the cloud holds no copy that would have to be
// deleted.
TEST_F(SyncPushTest, OrphansGetTheirBookBackOrBecomePermanentDeletions) {
    server->commit("book", book("b9", ""));
    localChapter("c1", "b9", "找回父书的章节", 0, 1); // book only in the cloud
    localChapter("c2", "b8", "无处可归的章节", 3, 1); // in neither, synced once
    localChapter("c3", "b8", "从未同步的孤儿", 0, 1); // in neither, never synced
    localVolume("v1", "", 4, 1);                      // blank book id
    setLastSyncUsn(server->usn());
    server->clearLog();
    LogCatcher log;
    ASSERT_TRUE(push());

    // b9 was missing locally. The push fetched it and stored it as a clean row, so c1 has its
    // parent again and goes up as a normal update.
    EXPECT_EQ(column("book", "b9", "dirty"), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("已恢复孤儿章节的父书籍，继续上传章节: chapterId=c1")));
    EXPECT_EQ(sentIds(kPushUpdate), QList<QStringList>{QStringList{"c1"}});
    // c2 has usn 3, so the cloud may hold a copy and a deletion is sent. c3 has usn 0 and is
    // dropped locally without a request.
    EXPECT_EQ(sentIds(kPushReduce), QList<QStringList>{QStringList{"c2"}});
    EXPECT_EQ(count("book_chapter", "id IN ('c2','c3')"), 0);
    EXPECT_EQ(sentIds("/app/sync/push/volume"), QList<QStringList>{QStringList{"v1"}});
    EXPECT_EQ(server->row("volume", "v1").value()["expunged"], 1);
    EXPECT_EQ(count("book_volume"), 0);
}

TEST_F(SyncPushTest, AnUnreachableServerLeavesRowsThatNeedItsAnswerAlone) {
    localChapter("c1", "b8", "等待云端答复", 3, 1);
    localVolume("v1", "", 0, 1);
    setLastSyncUsn(server->usn());
    // Three failures use up all the attempts of the book pull, so the question whether the cloud
    // still has b8 stays open. Turning c1 into a deletion on that basis could destroy a chapter
    // whose book exists.
    server->addFault(kPullBook, Fault::http(503), 3);
    server->addFault(kPushUpdate, Fault::http(503));
    // drive moves the manual clock on, which the waits between the retries need. push() runs in
    // real time and would not get past them.
    EXPECT_FALSE(drive(engine->_doPush()));
    EXPECT_EQ(column("book_chapter", "c1", "expunged"), 0);
    EXPECT_EQ(column("book_chapter", "c1", "dirty"), 1);
    EXPECT_EQ(count("book_volume"), 0); // a blank book id needs no answer
}

TEST_F(SyncPushTest, ABookTheCloudDeletedGoesAndItsUnsyncedWritingMovesToTheTrashUnderNewIds) {
    // Synced, dirty itself, nothing unsynced below it: removed with its rows.
    localBook("b1", 4, 1);
    localVolume("v1", "b1", 5, 0);
    localChapter("c1", "b1", "已同步的正文", 6, 0);
    localChapter("c1", "b1", "云端副本", 6, 0, 0, 0, "book_chapter_conflict");
    sql({"INSERT INTO book_foreshadow(id,bookId,title,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('f1','b1','伏笔',7,0,0,1,1,0)"});
    // Synced and clean, with a dirty chapter the cloud never saw: its writing goes up again as
    // a new book in the trash.
    localBook("b2", 8, 0);
    localChapter("c2", "b2", "云端没有的新正文", 0, 1);
    // Neither book was committed to the server, while their usns of 4 and 8 say that they were
    // synced before. This is how the push recognises a book deleted in the cloud.
    setLastSyncUsn(server->usn());
    server->clearLog();
    ASSERT_TRUE(push());

    for (const char* table :
         {"book", "book_volume", "book_chapter", "book_chapter_conflict", "book_foreshadow"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(table, "id IN ('b1','v1','c1','f1')"), 0);
    }
    EXPECT_EQ(count("book", "id IN ('b1','b2')"), 0);
    EXPECT_EQ(count("book_chapter", "id='c2'"), 0);
    const auto moved = rows("SELECT id, deletedAt FROM book");
    ASSERT_EQ(moved.size(), 1u);
    const std::string fresh = moved[0]["id"].get<std::string>();
    // A deletedAt above 0 puts the new book in the trash, so the rescued text can be found there
    // without the deleted book returning to the shelf.
    EXPECT_GT(moved[0]["deletedAt"].get<qint64>(), 0);
    EXPECT_EQ(one("SELECT content FROM book_chapter WHERE bookId='" + fresh + "'"), "云端没有的新正文");
    // Only the new id goes up. b1 is dirty too, but sending it would bring back a book the cloud
    // has deleted.
    EXPECT_EQ(sentIds("/app/sync/push/book"), (QList<QStringList>{{QString::fromStdString(fresh)}}));
    // Code that still holds the old id b2 can find the new book through this mapping.
    EXPECT_EQ(SyncUtil::resolveIdentity("book", "b2"), QString::fromStdString(fresh));
}

// Adds a second local peer that plays the object storage, and an override that directs uploads to
// its address. The override is dropped before the base fixture is torn down, and storage is
// declared ahead of it, so the peer outlives it.
class SyncCoverPushTest : public SyncPushTest {
protected:
    void SetUp() override {
        SyncPushTest::SetUp();
        storage.setHandler(&SyncTestServer::objectStorage);
        deployment = std::make_unique<imgtest::DeploymentOverride>(QString(), storage.baseUrl());
        QDir().mkpath(FileUtil::absolutePath(QStringLiteral("tvlo_images")));
        setLastSyncUsn(server->usn());
    }
    void TearDown() override {
        deployment.reset();
        SyncPushTest::TearDown();
    }
    // A file under the application-support folder; answers its absolute path.
    static QString writeCover(const QString& relative, const QByteArray& bytes) {
        const QString path = FileUtil::absolutePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        imgtest::writeFile(path, bytes);
        return path;
    }
    HttpTestPeer storage;
    std::unique_ptr<imgtest::DeploymentOverride> deployment;
};

// The extension is what follows the last dot, in lower case and with everything but letters and
// digits removed: we-bp becomes webp. If nothing is left, as with a missing dot, a trailing dot or
// -_-, jpg is used. jpeg is kept as it is and shares its image type with jpg.
TEST_F(SyncCoverPushTest, FileExtensionsAndImageTypes) {
    struct Case {
        const char* path;
        const char* ext;
        const char* mime;
    };
    const Case cases[] = {{"tvlo_images/X.JPEG", "jpeg", "image/jpeg"},
                          {"tvlo_images/cover", "jpg", "image/jpeg"},
                          {"a/b.", "jpg", "image/jpeg"},
                          {"p.Png", "png", "image/png"},
                          {"p.we-bp", "webp", "image/webp"},
                          {"p.gif", "gif", "image/gif"},
                          {"p.heic", "heic", "image/heic"},
                          {"p.-_-", "jpg", "image/jpeg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString ext = SyncUtil::_getFileExt(QString::fromUtf8(c.path));
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(SyncUtil::_getImageMimeType(ext), c.mime);
    }
}

// A local cover takes several steps before its book goes up: a token request, the upload to
// storage, a confirmation, and then the book push carrying the storage key in place of the path.
TEST_F(SyncCoverPushTest, ACoverGoesToStorageAndItsKeyReplacesThePath) {
    const QString file = writeCover(QStringLiteral("tvlo_images/cover.JPEG"), imgtest::jpeg(64, 48));
    localBook("b1", 0, 1, "tvlo_images/cover.JPEG");
    server->clearLog();
    ASSERT_TRUE(push());

    const auto tokens = server->requestsTo(QStringLiteral("/app/qny/resourceToken"));
    ASSERT_EQ(tokens.size(), 1);
    const auto query = SyncTestServer::query(tokens[0]);
    EXPECT_EQ(query.value("resourceType"), "book_cover");
    EXPECT_EQ(query.value("businessId"), "b1");
    EXPECT_EQ(query.value("ext"), "jpeg");
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(query.value("resourceId")).hasMatch());
    // The key is built from the resource id the client chose for the token request and from the
    // lowercase extension, so the confirmation, the pushed book and the local row can all be
    // compared with it.
    const QString key = QStringLiteral("book_cover/") + query.value("resourceId") + QStringLiteral(".jpeg");

    const Json confirm = server->requestsTo(QStringLiteral("/app/qny/resource/confirm"))[0].json();
    QStringList keys;
    for (auto it = confirm.begin(); it != confirm.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    EXPECT_EQ(keys, (QStringList{"resourceId", "resourceType", "businessId", "qiniuKey", "sizeBytes",
                                 "mimeType", "sha256"}));
    EXPECT_EQ(confirm["qiniuKey"], key.toStdString());
    EXPECT_EQ(confirm["mimeType"], "image/jpeg");
    EXPECT_EQ(confirm["sizeBytes"], imgtest::jpeg(64, 48).size());
    EXPECT_EQ(server->requestsTo("/app/sync/push/book")[0].json()[0]["cover"], key.toStdString());
    EXPECT_EQ(column("book", "b1", "cover"), key.toStdString());
    // The local file goes once the row points to the key. The next test shows that it stays when
    // the row has moved on to another cover.
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(SyncCoverPushTest, ACoverPickedWhileTheOldOneUploadsStaysWithItsFile) {
    const QString file = writeCover(QStringLiteral("tvlo_images/old.jpg"), imgtest::jpeg(64, 48));
    localBook("b1", 0, 1, "tvlo_images/old.jpg");
    ReplyHold inFlight;
    // Holding the confirmation places the new choice after the upload of old.jpg and before its
    // key is written to the row. The key must then not overwrite new.png.
    server->holdReplies(QStringLiteral("/app/qny/resource/confirm"), inFlight);
    auto running = engine->_doPush();
    ASSERT_TRUE(inFlight.waitUntilWaiting());
    sql({"UPDATE book SET cover='tvlo_images/new.png', dirty=1 WHERE id='b1'"});
    inFlight.release();
    ASSERT_TRUE(tvlo::test::runSync(std::move(running)));
    EXPECT_EQ(column("book", "b1", "cover"), "tvlo_images/new.png");
    EXPECT_TRUE(QFile::exists(file));
}

// broken.jpg holds 4000 letters and no image, so its upload fails. b2 keeps its path and stays
// dirty for the next sync, and c2 waits with it, as its book is not in the cloud. b3 and c3 go up
// in the same push, which still answers false to report the failure.
TEST_F(SyncCoverPushTest, ABookWhoseCoverFailsStaysBackWithItsChaptersWhileTheRestGoesUp) {
    writeCover(QStringLiteral("tvlo_images/broken.jpg"), QByteArray(4000, 'x'));
    writeCover(QStringLiteral("tvlo_images/good.png"), imgtest::encode(imgtest::pattern(32, 32), "png"));
    localBook("b2", 0, 1, "tvlo_images/broken.jpg");
    localChapter("c2", "b2", "封面坏掉的书的章节", 0, 1);
    localBook("b3", 0, 1, "tvlo_images/good.png");
    localChapter("c3", "b3", "另一本书的章节", 0, 1);
    server->clearLog();
    EXPECT_FALSE(push());
    EXPECT_EQ(errorText(lastError()), "书籍封面上传失败，将在下次同步时重试");
    EXPECT_EQ(sentIds("/app/sync/push/book"), QList<QStringList>{QStringList{"b3"}});
    EXPECT_EQ(sentIds(kPushUpdate), QList<QStringList>{QStringList{"c3"}});
    EXPECT_EQ(column("book", "b2", "cover"), "tvlo_images/broken.jpg");
    EXPECT_EQ(column("book", "b2", "dirty"), 1);
    EXPECT_EQ(column("book_chapter", "c2", "dirty"), 1);
    EXPECT_EQ(column("book", "b3", "dirty"), 0);
}

TEST_F(SyncCoverPushTest, ACoverOutsideTheCoverFolderIsNeitherUploadedNorDeleted) {
    const QString outside = writeCover(QStringLiteral("Pictures/x.jpg"), imgtest::jpeg(64, 48));
    // The third path starts with the cover folder and leaves it again through "..", so comparing
    // the beginning of the text is not enough: the path has to be resolved first. The push still
    // succeeds, and the row keeps its cover unchanged.
    for (const char* cover : {"../../Pictures/x.jpg", "Pictures/x.jpg", "tvlo_images/../Pictures/x.jpg"}) {
        SCOPED_TRACE(cover);
        sql({"DELETE FROM book"});
        localBook("b1", 0, 1, cover);
        server->clearLog();
        ASSERT_TRUE(push());
        EXPECT_TRUE(server->requestsTo(QStringLiteral("/app/qny/resourceToken")).isEmpty());
        EXPECT_EQ(column("book", "b1", "cover"), cover);
        EXPECT_TRUE(QFile::exists(outside));
    }
}
