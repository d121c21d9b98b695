// Fresh ids for the signed-out database before it is merged into an account.
#include "data/local/sync_identity_repair_util.h"
#include "http/account_fixture.h"

#include <QRegularExpression>

using tvlo::test::runSync;

namespace {
bool isFreshId(const QString& id) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return hex.match(id).hasMatch();
}

// User 7 is signed in before each test. In the queries below, rowsOf(0, ...) reads the signed-out
// database and rowsOf(7, ...) the account's own, and the two must be kept apart.
class OfflineIdentityTest : public AccountTest {
protected:
    void SetUp() override {
        // The base set-up goes first, so the sign-in that follows is the state a test body starts
        // from.
        AccountTest::SetUp();
        Account::instance().setSignedIn(user(7), QStringLiteral("t7"));
    }
    // Nests the two database callbacks so that both handles are open for the one call. The outer
    // handle is captured by value for the inner callback, and runSync() drives the whole chain and
    // hands back its bool. The id 7 must match the user signed in by SetUp().
    static bool regenerate() {
        auto onOffline = [](WriterDatabase offline) {
            auto onOnline = [offline](WriterDatabase online) {
                return SyncIdentityRepairUtil::regenerateOfflineDatabaseIdentities(offline, online, 7);
            };
            return WriterDB::instance().useOnlineDatabase(onOnline);
        };
        return runSync(WriterDB::instance().useOfflineDatabase(onOffline));
    }
    static QString one(const std::string& sql) {
        const auto rows = rowsOf(0, sql);
        return rows.empty() ? QStringLiteral("<none>") : text(rows.front().begin().value());
    }
};
} // namespace

TEST_F(OfflineIdentityTest, AnEmptyDatabaseCommits) {
    // The statement changes no row, so the regeneration runs over two databases without test data
    // and must still report success.
    offlineSql({"SELECT 1"});
    onlineSql({"SELECT 1"});
    EXPECT_TRUE(regenerate());
}

TEST_F(OfflineIdentityTest, EveryRowGetsAnIdInNeitherFileAndReferencesFollow) {
    // The account already holds a book b1, the same id as the signed-out book. If the ids were
    // left alone, the two different books would clash in the merge.
    onlineSql({"INSERT INTO book(id,name) VALUES('b1','账号的书')"});
    // The book starts with usn 4 and dirty 0, as if already synced. The later checks for usn 0 and
    // dirty 1 therefore show a real reset that makes the book count as new for the account.
    offlineSql({
        "INSERT INTO book(id,groupId,recentChapterId,name,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('b1','','c1','离线的书',4,0,0,1,1,0)",
        "INSERT INTO book_chapter(id,bookId,volumeId,title,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('c1','b1','','第一章',0,1,0,1,1,0)",
        "INSERT INTO "
        "book_mind_map(id,bookId,title,documentJson,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('m1','b1','图','{\"data\":{\"nodeData\":{\"id\":\"r\",\"children\":[{\"id\":\"n\","
        "\"binding\":"
        "{\"type\":\"chapter\",\"targetId\":\"c1\",\"label\":\"第一章\"}}]}}}',0,1,0,1,1,0)",
        "INSERT INTO "
        "memo_note(id,groupId,title,contentDelta,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('n1','','便签','{\"ops\":[{\"insert\":{\"image\":\"memo-image://a1\"}}]}',0,1,0,1,1,0)",
        "INSERT INTO memo_asset(id,noteId,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('a1','n1',0,1,0,1,1,0)",
    });
    ASSERT_TRUE(regenerate());

    const auto books = rowsOf(0, "SELECT * FROM book");
    ASSERT_EQ(books.size(), 1u);
    const QString bookId = text(books[0]["id"]);
    EXPECT_TRUE(isFreshId(bookId));
    EXPECT_TRUE(rowsOf(7, "SELECT id FROM book WHERE id='" + bookId.toStdString() + "'").empty());
    EXPECT_EQ(books[0]["usn"], 0);
    EXPECT_EQ(books[0]["dirty"], 1);
    const QString chapterId = one("SELECT id FROM book_chapter");
    EXPECT_TRUE(isFreshId(chapterId));
    // References must move with the ids they name. The book points at the chapter and the chapter
    // at the book, so one new pair of ids has to appear consistently on both sides.
    EXPECT_EQ(text(books[0]["recentChapterId"]), chapterId);
    EXPECT_EQ(one("SELECT bookId FROM book_chapter"), bookId);
    EXPECT_EQ(one("SELECT bookId FROM book_mind_map"), bookId);
    // The reference sits inside JSON text, in a child node's binding. The search string has no
    // space after the colon, so the rewritten document must stay in compact form.
    EXPECT_TRUE(one("SELECT documentJson FROM book_mind_map").contains("\"targetId\":\"" + chapterId + "\""));
    const QString assetId = one("SELECT id FROM memo_asset");
    EXPECT_EQ(one("SELECT noteId FROM memo_asset"), one("SELECT id FROM memo_note"));
    // Note and asset also point at each other: the asset through noteId, the note through the
    // image address embedded in its delta.
    EXPECT_TRUE(one("SELECT contentDelta FROM memo_note").contains("memo-image://" + assetId));
}

// The expunged flag decides what goes, not deletedAt. v1 has deletedAt 99 but expunged 0 and is
// kept, v2 has the same deletedAt with expunged 1 and is removed, and the group mg is removed
// although its deletedAt is 0.
TEST_F(OfflineIdentityTest, TrashedRowsStayRenumberedAndExpungedRowsGo) {
    onlineSql({"SELECT 1"});
    offlineSql({
        "INSERT INTO book(id,name,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('b1','书',0,1,0,1,1,0)",
        "INSERT INTO book_volume(id,bookId,title,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('v1','b1','在回收站',0,1,0,1,1,99)",
        "INSERT INTO book_volume(id,bookId,title,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('v2','b1','已彻底删除',5,1,1,1,1,99)",
        "INSERT INTO memo_group(id,name,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('mg','组',5,1,1,1,1,0)",
        "INSERT INTO book_statistic(id,inputSeconds,usn,dirty,createdAt,updatedAt) VALUES('s1',60,0,1,1,1)",
    });
    ASSERT_TRUE(regenerate());
    const auto volumes = rowsOf(0, "SELECT * FROM book_volume");
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(text(volumes[0]["title"]), "在回收站");
    EXPECT_TRUE(isFreshId(text(volumes[0]["id"])));
    // The deletion time survives the renumbering, so the volume is still in the trash afterwards.
    EXPECT_EQ(volumes[0]["deletedAt"], 99);
    EXPECT_TRUE(rowsOf(0, "SELECT id FROM memo_group").empty());
    EXPECT_TRUE(isFreshId(one("SELECT id FROM book_statistic")));
}

TEST_F(OfflineIdentityTest, PlanSeriesBecomeFreshSeriesOfTheAccount) {
    onlineSql({"INSERT INTO code_word_plan(id,userId,seriesId,usn,dirty,createdAt,updatedAt) "
               "VALUES('p9',7,'s-account',1,0,1,1)"});
    // p1 to p3 share the series s1 and p4 does not belong to it. All four start with userId 0 and
    // must end up with user 7.
    offlineSql({
        "INSERT INTO code_word_plan(id,userId,seriesId,usn,dirty,createdAt,updatedAt) "
        "VALUES('p1',0,'s1',0,1,1,1)",
        "INSERT INTO code_word_plan(id,userId,seriesId,usn,dirty,createdAt,updatedAt) "
        "VALUES('p2',0,'s1',0,1,1,2)",
        "INSERT INTO code_word_plan(id,userId,seriesId,usn,dirty,createdAt,updatedAt) "
        "VALUES('p3',0,'s1',0,1,1,3)",
        "INSERT INTO code_word_plan(id,userId,seriesId,usn,dirty,createdAt,updatedAt) "
        "VALUES('p4',0,'',0,1,1,4)",
    });
    ASSERT_TRUE(regenerate());
    // Ordering by the row count puts the single plan first and the group of three second. MIN and
    // MAX of userId both being 7 proves it for each row of a series, and MIN(dirty) being 1 does
    // the same for the dirty flag.
    const auto series = rowsOf(0, "SELECT seriesId, COUNT(*) AS n, MIN(userId) AS lo, MAX(userId) AS hi, "
                                  "MIN(dirty) AS d FROM code_word_plan GROUP BY seriesId ORDER BY n");
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0]["n"], 1);
    EXPECT_EQ(series[1]["n"], 3);
    for (const Json& row : series) {
        EXPECT_TRUE(isFreshId(text(row["seriesId"])));
        EXPECT_EQ(row["lo"], 7);
        EXPECT_EQ(row["hi"], 7);
        EXPECT_EQ(row["d"], 1);
    }
}

TEST_F(OfflineIdentityTest, AFailureAtTheLastStepChangesNothingAndTheMergeKeepsTheFile) {
    onlineSql({"SELECT 1"});
    // The trigger aborts the delete of the orphan scan row, by which time the book may already
    // have been rewritten. Its usn 4 and dirty 0 differ from the regenerated values 0 and 1, so a
    // partial result would show.
    offlineSql({
        "INSERT INTO book(id,name,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('b1','书',4,0,0,1,1,0)",
        // An orphan scan row whose removal fails.
        "INSERT INTO character_scan_meta(bookId) VALUES('gone')",
        "CREATE TRIGGER refuse BEFORE DELETE ON character_scan_meta BEGIN SELECT RAISE(ABORT, '磁盘已满'); "
        "END",
    });
    LogCatcher logs;
    // Goes through mergeData() instead of regenerate(), so the caller's reaction to the failure is
    // covered too: it logs, keeps the signed-out file and copies nothing into the account.
    runSync(Account::instance().mergeData());
    EXPECT_TRUE(logs.contains(QStringLiteral("访客数据标识重建失败: ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("离线数据标识重建失败，已保留离线数据库供下次重试")));
    EXPECT_EQ(one("SELECT id FROM book"), "b1");
    const auto books = rowsOf(0, "SELECT usn, dirty FROM book");
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0]["usn"], 4) << "the regeneration was rolled back";
    EXPECT_EQ(books[0]["dirty"], 0);
    EXPECT_TRUE(rowsOf(7, "SELECT id FROM book").empty());
    EXPECT_EQ(journal.count("login"), 0);
}
