// The move of signed-out writing into the account's database at sign-in.
#include "account_fixture.h"

#include <QRegularExpression>

using tvlo::test::runSync;

namespace {
// Accepts exactly 32 lowercase hex digits. The seeded ids such as 'g1' and 'b1' cannot match, so a
// match also shows that a row did not keep its signed-out id.
bool isFreshId(const QString& id) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return hex.match(id).hasMatch();
}

// User id 0 selects the signed-out file, so this is the same file that rowsOf(0, ...) reads.
QString offlinePath() {
    return WriterDB::databasePath(0);
}

// Two signed-out books, one of them in a group, a volume and a chapter with one history row.
void writeSignedOutShelf() {
    // The rows form a chain: b1 points to g1, v1 and c1 point to b1, and the history row points to
    // c1. A move that renames one id must rename the references to it as well. b2 has an empty
    // groupId and so sits at the top level beside g1. The createdAt values differ, which lets a
    // test find a row again after its id has changed.
    AccountTest::offlineSql({
        "INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
        "VALUES('g1','连载',1,0,1,0,1000,1001)",
        "INSERT INTO book(id,groupId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('b1','g1','长夜',1,0,1,0,2000,2001,0)",
        "INSERT INTO book(id,groupId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('b2','','短篇',2,0,1,0,3000,3001,0)",
        "INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "VALUES('v1','b1','第一卷',1,0,1,0,4000,4001,0)",
        "INSERT INTO "
        "book_chapter(id,bookId,volumeId,title,content,sort,usn,dirty,expunged,createdAt,updatedAt,"
        "deletedAt) VALUES('c1','b1','v1','第一章','正文',1,0,1,0,5000,5001,0)",
        "INSERT INTO book_chapter_history(chapterId,title,content,wordCount,createdAt,updatedAt) "
        "VALUES('c1','第一章','旧文',2,6000,6000)",
    });
}
} // namespace

class AccountMergeTest : public AccountTest {
protected:
    // Must run before anything that needs the account's file. The group 'ga' stands at sort 5 and
    // is clean (dirty 0, usn 3), so moved rows can be told from it by place and by state. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void signInAs7WithAGroup() {
        ASSERT_EQ(signIn("t7", 7), std::nullopt);
        onlineSql({"INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
                   "VALUES('ga','已有',5,3,0,0,1,1)"});
    }
};

// Checks both halves of the move: new ids with every reference following them, and new places
// behind what the account already holds. With 'ga' at sort 5, group g1 goes from 1 to 6 and the
// ungrouped book b2 from 2 to 7.
TEST_F(AccountMergeTest, SignedOutBooksArriveUnderFreshIdsAndTheFileIsDeleted) {
    writeSignedOutShelf();
    signInAs7WithAGroup();
    runSync(Account::instance().mergeData());

    EXPECT_FALSE(QFile::exists(offlinePath()));
    EXPECT_EQ(journal.count("login"), 1);
    EXPECT_TRUE(Account::instance().dataReady());
    const auto groups = rowsOf(7, "SELECT * FROM book_group WHERE id<>'ga'");
    ASSERT_EQ(groups.size(), 1u);
    const QString groupId = text(groups[0]["id"]);
    EXPECT_TRUE(isFreshId(groupId));
    EXPECT_EQ(groups[0]["sort"], 6) << "after the account's top-level items";
    EXPECT_EQ(groups[0]["dirty"], 1);
    EXPECT_EQ(groups[0]["createdAt"], 1000);
    // createdAt survives the move, so this order puts b1 (2000) at index 0 and b2 (3000) at index
    // 1.
    const auto books = rowsOf(7, "SELECT * FROM book ORDER BY createdAt");
    ASSERT_EQ(books.size(), 2u);
    EXPECT_EQ(text(books[0]["groupId"]), groupId);
    for (const Json& book : books) {
        EXPECT_TRUE(isFreshId(text(book["id"])));
        EXPECT_EQ(book["dirty"], 1);
        // A moved row counts as a local change: dirty stays 1 and usn stays 0.
        EXPECT_EQ(book["usn"], 0);
    }
    EXPECT_EQ(books[1]["createdAt"], 3000);
    EXPECT_EQ(books[1]["sort"], 7);
    const auto chapters = rowsOf(7, "SELECT * FROM book_chapter");
    ASSERT_EQ(chapters.size(), 1u);
    EXPECT_EQ(text(chapters[0]["bookId"]), text(books[0]["id"]));
    EXPECT_EQ(text(chapters[0]["content"]), "正文");
    const auto history = rowsOf(7, "SELECT * FROM book_chapter_history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(text(history[0]["chapterId"]), text(chapters[0]["id"]));
}

TEST_F(AccountMergeTest, AnEmptySignedOutFileIsKeptAndTheMergeStillEnds) {
    // A harmless statement is enough to create the signed-out file without putting any rows in it.
    offlineSql({"SELECT 1"});
    signInAs7WithAGroup();
    runSync(Account::instance().mergeData());
    EXPECT_TRUE(QFile::exists(offlinePath()));
    EXPECT_EQ(journal.count("login"), 1);
    EXPECT_TRUE(Account::instance().dataReady());
}

TEST_F(AccountMergeTest, ASecondCallOfTheSameSessionSharesTheRun) {
    writeSignedOutShelf();
    signInAs7WithAGroup();
    // Both calls are made before either is awaited. A QCoro task starts running when it is called,
    // so the first merge is already under way when the second call comes. Two runs would leave
    // four books or two "login" entries.
    auto first = Account::instance().mergeData();
    auto second = Account::instance().mergeData();
    runSync(std::move(second));
    runSync(std::move(first));
    EXPECT_EQ(rowsOf(7, "SELECT id FROM book").size(), 2u);
    EXPECT_EQ(journal.count("login"), 1);
}

TEST_F(AccountMergeTest, SigningOutOnTheWayAnnouncesNothingAndKeepsTheFile) {
    writeSignedOutShelf();
    signInAs7WithAGroup();
    // The merge is started but not awaited, so the sign-out that follows overtakes it. The merge
    // task is still awaited afterwards, so the checks see its final state.
    auto merge = Account::instance().mergeData();
    runSync(Account::instance().clear());
    runSync(std::move(merge));
    EXPECT_EQ(journal.count("login"), 0);
    EXPECT_TRUE(QFile::exists(offlinePath()));
    EXPECT_EQ(rowsOf(0, "SELECT id FROM book").size(), 2u);
    // rowsOf opens the file by user id, so the account's rows can be read even though nobody is
    // signed in any more.
    EXPECT_EQ(rowsOf(7, "SELECT id FROM book").size(), 0u);
}

TEST_F(AccountMergeTest, WithoutTheScanTableTheRestMerges) {
    writeSignedOutShelf();
    offlineSql({"DROP TABLE character_scan_meta"});
    signInAs7WithAGroup();
    runSync(Account::instance().mergeData());
    EXPECT_EQ(rowsOf(7, "SELECT id FROM book").size(), 2u);
    EXPECT_FALSE(QFile::exists(offlinePath()));
}

// The history row hangs at the end of the chain, yet its failure must also undo the group and the
// books. The copy is all or nothing, and after a failure the signed-out file stays for a later
// attempt.
TEST_F(AccountMergeTest, AConflictingAuxiliaryRowFailsTheWholeCopy) {
    writeSignedOutShelf();
    signInAs7WithAGroup();
    // Any history row the account's file refuses aborts the copy.
    onlineSql({"CREATE TRIGGER refuse BEFORE INSERT ON book_chapter_history BEGIN "
               "SELECT RAISE(ABORT, 'UNIQUE constraint failed'); END"});
    LogCatcher logs;
    runSync(Account::instance().mergeData());
    EXPECT_TRUE(logs.contains(QStringLiteral("合并离线数据事务失败: ")));
    EXPECT_EQ(rowsOf(7, "SELECT id FROM book").size(), 0u) << "the account is unchanged";
    // The one group left is 'ga', which was there before the merge.
    EXPECT_EQ(rowsOf(7, "SELECT id FROM book_group").size(), 1u);
    EXPECT_TRUE(QFile::exists(offlinePath()));
    EXPECT_EQ(journal.count("login"), 0);
    EXPECT_FALSE(Account::instance().dataReady());
}

TEST_F(AccountMergeTest, ACommittedCopyWhoseFileSurvivedIsNotCopiedAgain) {
    writeSignedOutShelf();
    signInAs7WithAGroup();
    // The move without the deletion that follows it: as if the process ended in between.
    auto move = [](WriterDatabase offline) {
        // The outer callback holds the signed-out database while the inner one opens the
        // account's, so the move has both at once.
        auto inner = [offline](WriterDatabase online) {
            // The last argument is a condition the move can ask; here it is always true, so
            // nothing stops the copy.
            return Account::_moveOfflineData(offline, online, 7, [] { return true; });
        };
        return WriterDB::instance().useOnlineDatabase(inner);
    };
    ASSERT_TRUE(runSync(WriterDB::instance().useOfflineDatabase(move)));
    ASSERT_EQ(rowsOf(7, "SELECT id FROM book").size(), 2u);

    // Nothing changed since: nothing is copied and the file goes.
    runSync(Account::instance().mergeData());
    // Still two books; a repeated copy under fresh ids would make four.
    EXPECT_EQ(rowsOf(7, "SELECT id FROM book").size(), 2u);
    EXPECT_EQ(rowsOf(7, "SELECT id FROM book_chapter").size(), 1u);
    EXPECT_FALSE(QFile::exists(offlinePath()));
    EXPECT_EQ(journal.count("login"), 1);
}

TEST_F(AccountMergeTest, AfterACommittedCopyOnlyRowsChangedSinceMoveAgain) {
    writeSignedOutShelf();
    signInAs7WithAGroup();
    auto move = [](WriterDatabase offline) {
        auto inner = [offline](WriterDatabase online) {
            return Account::_moveOfflineData(offline, online, 7, [] { return true; });
        };
        return WriterDB::instance().useOnlineDatabase(inner);
    };
    ASSERT_TRUE(runSync(WriterDB::instance().useOfflineDatabase(move)));
    const QString movedChapter = text(rowsOf(7, "SELECT id FROM book_chapter")[0]["id"]);
    // Written in the surviving signed-out file after the copy.
    offlineSql({"UPDATE book_chapter SET content='改过', updatedAt=updatedAt+100000"});

    // The move is called directly again instead of through mergeData, so the rows of the second
    // copy are checked on their own.
    ASSERT_TRUE(runSync(WriterDB::instance().useOfflineDatabase(move)));
    EXPECT_EQ(rowsOf(7, "SELECT id FROM book").size(), 2u) << "unchanged rows are not copied twice";
    // The edit raised updatedAt from 5001 to 105001, so the chapter moved first sorts before the
    // changed one. The changed text arrives as a second chapter and does not overwrite the first.
    const auto chapters = rowsOf(7, "SELECT * FROM book_chapter ORDER BY updatedAt");
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(text(chapters[0]["id"]), movedChapter);
    EXPECT_NE(text(chapters[1]["id"]), movedChapter);
    EXPECT_TRUE(isFreshId(text(chapters[1]["id"])));
    EXPECT_EQ(text(chapters[1]["content"]), "改过");
    // The book itself was not copied again, so the new chapter must find the id that b1 received
    // in the first move.
    EXPECT_EQ(text(chapters[1]["bookId"]), text(chapters[0]["bookId"])) << "under the book moved before";
}
