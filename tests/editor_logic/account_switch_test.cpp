// An account switch while the editor is open: pending edits go into the database of the
// account that made them, nothing reaches the next account's file, and the editor can be left.
#include "data/account/account.h"
#include "editor_logic_fixture.h"
#include "local_db/local_db_fixture.h"
#include "utils/hive/hive_util.h"
#include "utils/pending_save_util.h"

using tvlo::test::runSync;

namespace {
UserEntity user(qint64 id) {
    UserEntity u;
    u.userId = id;
    u.nick = QStringLiteral("作者");
    return u;
}

class AccountSwitchTest : public EditorLogicTest {
protected:
    int ended = 0;

    void SetUp() override {
        EditorLogicTest::SetUp();
        runSync(HiveUtil::init()); // signing out clears the app lock's settings
    }
    void TearDown() override {
        Account::instance().resetForTesting();
        EditorLogicTest::TearDown();
        HiveUtil::closeForTesting();
    }
    // An editor on the current account's book b1, chapter c1, with one stored and one
    // throttled keystroke.
    void openAndType(const QString& first, const QString& second) {
        start();
        QObject::connect(manager.get(), &EditorBodyTabManagerLogic::accountSessionEnded, [this] { ++ended; });
        open("c1");
        clock.advance(EditorBodyTabLogic::saveThrottleMs); // the open's flush started the throttle
        type(pane(), first);
        settle(pane());
        ASSERT_FALSE(pane().isSaveArmed());
        clock.advance(100);
        type(pane(), second);
        ASSERT_TRUE(pane().isSaveArmed());
    }
    void addBookToCurrentAccount(const char* content) {
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("书");
        runSync(TBBook().createBook(book));
        addChapter("c1", "第一章", content);
    }
    static QString contentIn(qint64 userId, const char* chapterId) {
        const auto rows =
            sqlRows(WriterDB::databasePath(userId), "SELECT content FROM book_chapter WHERE id=?",
                    tvlo::db::sqlArgs(std::string(chapterId)));
        return rows.empty() ? QStringLiteral("<none>")
                            : QString::fromStdString(rows.front()["content"].get<std::string>());
    }
    // A sign-in as the dialogs make it: the token first (flushing the signed-out edits), then
    // the user's record as the account service answers it.
    static void signInAs7() {
        runSync(Account::instance().saveToken(QStringLiteral("t7")));
        Account::instance().setSignedIn(user(7), QStringLiteral("t7"));
    }
    void closeEditor() {
        runSync(manager->saveOpenChaptersNow());
        runSync(manager->dispose());
        EXPECT_TRUE(manager->isClosed());
        manager.reset();
        ended = 0;
    }
};
} // namespace

TEST_F(AccountSwitchTest, EachSwitchStoresPendingEditsInTheAccountThatMadeThem) {
    // Signed out, then signing in as 7: the text stays in the signed-out file.
    openAndType("一", "二");
    signInAs7();
    EXPECT_EQ(AccountSessionState::instance().userId(), 7);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(contentIn(0, "c1"), "　　正文一一二");
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter"), 0) << "nothing in account 7's file";
    // Nothing is left to store, so leaving the editor and the new account's flushes succeed.
    runSync(PendingSaveUtil::flushAll());
    closeEditor();

    // Signed in as 7, then signing out: the text goes into 7's file, not the signed-out one.
    addBookToCurrentAccount("　　七");
    openAndType("三", "四");
    runSync(Account::instance().clear());
    EXPECT_EQ(AccountSessionState::instance().userId(), 0);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(contentIn(7, "c1"), "　　七三四");
    EXPECT_EQ(contentIn(0, "c1"), "　　正文一一二");
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter WHERE content LIKE '%三%'"), 0);
    closeEditor();
}

TEST_F(AccountSwitchTest, AFailedFlushSwitchesNothing) {
    openAndType("一", "二");
    EditorChapterServices::instance().isResolvingConflictChapter = [](QString) { return true; };
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0) {
                signInAs7();
            } else {
                runSync(Account::instance().clear());
            }
            FAIL() << "the switch should refuse, attempt " << attempt;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "正在处理章节冲突，请稍后重试");
        }
        EXPECT_EQ(AccountSessionState::instance().userId(), 0);
    }
    EXPECT_EQ(ended, 0);
    EditorChapterServices::instance().isResolvingConflictChapter = [](QString) { return false; };
    signInAs7();
    EXPECT_EQ(contentIn(0, "c1"), "　　正文一一二");
}

TEST_F(AccountSwitchTest, ASwitchThatSkippedTheFlushStillLetsTheEditorClose) {
    LogCatcher logs;
    openAndType("一", "二");
    AccountSessionState::instance().beginSession(7, QStringLiteral("t7")); // no flush first
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(logs.contains("账号已切换，章节的未保存修改无法写入: chapterId=c1"));
    // The new session's flushes are not held up by a pane that can no longer store anything.
    runSync(PendingSaveUtil::flushAll());
    try {
        runSync(manager->saveOpenChaptersNow());
        FAIL() << "the unsaved keystroke cannot be stored any more";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "章节保存未完成");
    }
    runSync(manager->dispose());
    EXPECT_TRUE(manager->isClosed());
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter"), 0) << "nothing in account 7's file";
    EXPECT_EQ(contentIn(0, "c1"), "　　正文一一");
}
