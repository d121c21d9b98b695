// The memo search engine: document text, exact matching, snippets, paging over a real signed-in
// writing file, and the controller's timing and session rules.
#include "data/account/account.h"
#include "data/local/database_operation_gate.h"
#include "memo_notebook_fixture.h"
#include "pages/memo/logics/memo_global_search_logic.h"
#include "services/sync/sync_util.h"
#include "support/log_catcher.h"

using tvlo::test::runSync;

// Tests memo search from the inside out: the pure text functions, then pages read from the
// database, then the controller with its delays and session checks. memo() and textMemo() insert
// rows directly and page() runs one repository search on them. For the controller, type() sets the
// keyword and so starts the delay, advance() moves the fixture's clock until the timer is due, and
// idle() waits for the real database answer. Tests that don't care about timing call search()
// themselves and skip the delay.
class MemoSearchTest : public MemoSignedInTest {
protected:
    // A note with a Delta of its own; plain text as the page stores it (images as "[图片]").
    void memo(const std::string& id, Json title, Json delta, const std::string& plain, qint64 updatedAt,
              const std::string& groupId = "") {
        // deletedAt and expunged are 0, so the row counts as a live note. updatedAt is left to the
        // caller because results are ordered by it, newest first.
        exec("INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,createdAt,"
             "updatedAt,deletedAt) VALUES(?,?,?,?,?,0,0,1,0,1,?,0)",
             tvlo::db::sqlArgs(id, groupId, title, delta, plain, updatedAt));
    }
    void textMemo(int i, const QString& text, qint64 updatedAt) {
        const std::string delta = JsonUtil::dumpQ(Json::array({{{"insert", JsonUtil::s(text + "\n")}}})).toStdString();
        // The number is padded to three digits, so 7 gives n007 and ids sort as their numbers do.
        // The title stays empty, which leaves the body as the one place to match.
        memo(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')).toStdString(), "", delta, text.toStdString(), updatedAt);
    }
    static void type(MemoGlobalSearchLogic& logic, const QString& text, TextRange composing = {}) {
        TextEditingValue v = TextEditingValue::of(text, int(text.size()));
        // Text and composing range are set as one value, so the controller can't see the new text
        // without knowing that it is still being composed.
        v.composing = composing;
        logic.keywordController().setValue(v);
    }
    void advance(qint64 ms) {
        clock.advance(ms);
        QCoreApplication::processEvents();
    }
    // A controller that has not started a search is idle too, so move past the delay before
    // calling this. It returns false on a time-out.
    static bool idle(MemoGlobalSearchLogic& logic) {
        return tvlo::test::waitUntil([&] { return !logic.loading() && !logic.loadingMore(); });
    }
    MemoSearchPage page(const QString& keyword, int limit = 30, std::optional<MemoSearchCursor> cursor = {}) {
        return runSync(MemoSearchRepository().search(cursor, {}, keyword, limit));
    }
};

TEST(MemoSearchText, MatchesSnippetsAndDocumentText) {
    // Matches do not overlap: after 0 to 2 the scan goes on at 2, so the possible match at 1 to 3
    // is not counted. The end of a range is exclusive.
    EXPECT_EQ(memoTextMatches("aaaa", "aa"), (QList<MemoTextMatch>{{0, 2}, {2, 4}}));
    EXPECT_TRUE(memoTextMatches(QString("图") + QChar(0xFFFC), QString(QChar(0xFFFC))).isEmpty());
    EXPECT_TRUE(memoTextMatches("hello", "HELLO").isEmpty());
    EXPECT_TRUE(memoTextMatches("hello", "").isEmpty());

    const QString img = QString(QChar(0xFFFC));
    // An image becomes a single U+FFFC, which keeps match offsets in step with the editor, where
    // an image also takes one position.
    EXPECT_EQ(memoSearchDocumentText(R"([{"insert":"甲"},{"insert":{"image":"memo-image://a"}},{"insert":"乙\n"}])"),
              "甲" + img + "乙\n");
    // An empty string is an empty document, unlike the malformed inputs below, which give no text
    // at all.
    EXPECT_EQ(memoSearchDocumentText(""), QString());
    for (const char* bad : {"not json", "{}", R"([{"retain":1}])", R"([{"insert":5}])", R"(["x"])"}) {
        EXPECT_EQ(memoSearchDocumentText(bad), std::nullopt) << bad;
    }

    const QString longText = QString(30, QChar(u'前')) + "关键" + QString(150, QChar(u'后'));
    // The text has 182 characters. Twenty are kept before the match and a hundred after it, so the
    // cut runs from 10 to 132 and both ends get an ellipsis.
    const QString s = memoSearchSnippet(longText, MemoTextMatch{30, 32});
    EXPECT_EQ(s, QChar(0x2026) + QString(20, QChar(u'前')) + "关键" + QString(100, QChar(u'后')) + QChar(0x2026));
    // The newline, tab, image and carriage return turn into one space apiece, so the snippet stays
    // on one line and ends in three spaces.
    EXPECT_EQ(memoSearchSnippet("关键\n尾\t" + img + "\r", MemoTextMatch{0, 2}), "关键 尾   ");
    // Without a match the snippet is the first 120 characters, with an ellipsis as 10 more follow.
    EXPECT_EQ(memoSearchSnippet(QString(130, QChar(u'字')), std::nullopt), QString(120, QChar(u'字')) + QChar(0x2026));
    // Surrogate pairs are never split at either end.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    // start 21 - 20 = 1 and end 22 + 100 = 122 both fall on the second unit of a pair.
    const QString around = emoji + QString(19, QChar(u'a')) + "k" + QString(99, QChar(u'b')) + emoji + "c";
    // The start moves back from 1 to 0 and the end forward from 122 to 123. One character, the c,
    // remains behind the cut, hence the ellipsis at that end alone.
    const QString cut = memoSearchSnippet(around, MemoTextMatch{21, 22});
    EXPECT_TRUE(cut.startsWith(emoji)) << "moved back to the pair's start, so nothing is cut in front";
    EXPECT_TRUE(cut.endsWith(emoji + QChar(0x2026))) << "the pair at the end is kept whole";
}

TEST_F(MemoSearchTest, TheDocumentTextDecidesAndTitlesAlsoMatch) {
    const std::string withImage = R"([{"insert":"看"},{"insert":{"image":"memo-image://a"}},{"insert":"\n"}])";
    // The stored plain text does contain 图片, as the image's label, so a search that trusted this
    // column would wrongly list the note.
    memo("img", "", withImage, "看[图片]", 30);
    memo("cap", "Hello", R"([{"insert":"hello\n"}])", "hello", 20, "gone");
    memo("bad", "图片集", "{broken", "", 10);
    exec("INSERT INTO memo_group(id,name,sort,expunged) VALUES('gone','旧组',0,1)");
    MemoSearchPage p = page("图片");
    ASSERT_EQ(p.results.size(), 1) << "an image does not make a note match \"图片\"";
    EXPECT_EQ(p.results[0].id, "bad");
    EXPECT_TRUE(p.results[0].titleMatched);
    // The broken Delta yields no body text, yet the note is still found by its title.
    EXPECT_EQ(p.results[0].snippet, "");
    EXPECT_EQ(p.results[0].groupName, "未分组");
    p = page("Hello");
    ASSERT_EQ(p.results.size(), 1);
    EXPECT_EQ(p.results[0].matchCount, 1) << "case-sensitive: the body's hello does not count";
    EXPECT_EQ(p.results[0].groupName, "未分组") << "an expunged group reads as none";
    // The match is in the title, so the snippet starts at the top of the body; the trailing space
    // is the body's newline.
    EXPECT_EQ(p.results[0].snippet, "hello ");
}

TEST_F(MemoSearchTest, PagingByThirtyWithoutRepeats) {
    for (int i = 0; i < 31; ++i) textMemo(i, QStringLiteral("风%1").arg(i), 1000 + i);
    MemoSearchPage first = page("风");
    EXPECT_EQ(first.results.size(), 30);
    EXPECT_TRUE(first.hasMore);
    // With exactly 30 notes left a full page must not be taken as a sign that more follow.
    exec("DELETE FROM memo_note WHERE id='n030'");
    first = page("风");
    EXPECT_EQ(first.results.size(), 30);
    EXPECT_FALSE(first.hasMore) << "exactly 30 in all";
    textMemo(30, QStringLiteral("风30"), 1030);

    MemoGlobalSearchLogic logic;
    type(logic, "风");
    runSync(logic.search());
    // These are n030 down to n001; n000, the oldest, is left for the second page.
    EXPECT_EQ(logic.results().size(), 30);
    EXPECT_TRUE(logic.hasMore());
    // A note changes between the pages: it moves to the top and is not listed twice.
    exec("UPDATE memo_note SET updatedAt=5000 WHERE id='n010'");
    runSync(logic.search(true));
    QStringList ids;
    for (const MemoSearchResult& r : logic.results()) ids << r.id;
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_TRUE(ids.contains("n000"));
    EXPECT_FALSE(logic.hasMore());

    // A refresh keeps as many results as are shown.
    for (int i = 31; i < 75; ++i) textMemo(i, QStringLiteral("风%1").arg(i), 1000 + i);
    runSync(logic.search());
    runSync(logic.search(true));
    runSync(logic.search(true));
    ASSERT_EQ(logic.results().size(), 75);
    // The first flag asks for the next page, the second for a refresh. Pages of 30, 30 and 15 are
    // on show, so a refresh that fell back to one page would shrink the list to 30.
    runSync(logic.search(false, true));
    EXPECT_EQ(logic.results().size(), 75);
}

TEST_F(MemoSearchTest, ACursorThatDoesNotAdvanceFailsTheSearch) {
    std::vector<Json> batch{Json{{"id", "x"}, {"title", "无关"}, {"contentDelta", nullptr}, {"updatedAt", 5}, {"groupName", nullptr}}};
    // Ignores the cursor and returns the same row each time. The row does not match and stands
    // exactly at the cursor passed in, so without the check the collector could go on fetching it
    // without end.
    MemoSearchBatchFetcher fetch = [batch](std::optional<MemoSearchCursor>) -> QCoro::Task<std::vector<Json>> { co_return batch; };
    EXPECT_THROW(runSync(collectMemoSearchPage(MemoSearchCursor{"x", 5}, {}, "风", fetch, 30)), std::logic_error);
    LogCatcher logs;
    MemoGlobalSearchLogic logic;
    textMemo(1, "风", 1);
    type(logic, "风");
    // The query itself cannot be made to stall here: a failing read stands for it.
    exec("ALTER TABLE memo_note RENAME TO memo_note_away");
    runSync(logic.search());
    // The user gets a general message, while the cause goes to the log under the prefix looked for
    // below.
    EXPECT_EQ(logic.errorMessage(), QString("搜索失败，请重试"));
    bool logged = false;
    for (const QString& line : logs.take()) logged = logged || line.contains("备忘录搜索失败：");
    EXPECT_TRUE(logged);
    exec("ALTER TABLE memo_note_away RENAME TO memo_note");
}

TEST_F(MemoSearchTest, TimingComposingRefreshesAndSpaces) {
    for (int i = 0; i < 3; ++i) textMemo(i, "风", 10 + i);
    MemoGlobalSearchLogic logic;
    type(logic, "f");
    advance(100);
    type(logic, "风");
    // This is 399 ms after the first edit but 299 after the second, so a delay that did not
    // restart with each edit would already have searched.
    advance(299);
    EXPECT_EQ(logic.searchesStarted(), 0);
    advance(1);
    EXPECT_EQ(logic.searchesStarted(), 1);
    ASSERT_TRUE(idle(logic));
    EXPECT_EQ(logic.results().size(), 3);

    type(logic, "feng", {0, 4});
    // The old results go at once, as they no longer belong to the text in the field.
    EXPECT_TRUE(logic.results().isEmpty());
    advance(1000);
    EXPECT_EQ(logic.searchesStarted(), 1) << "nothing while an input method composes";
    type(logic, "风");
    advance(300);
    ASSERT_TRUE(idle(logic));
    EXPECT_EQ(logic.searchesStarted(), 2);

    // Memo changes within 180 ms refresh once.
    eventBus().fire(MemoDataChangedEvent());
    advance(100);
    eventBus().fire(MemoDataChangedEvent());
    // The second event restarts the wait: now 279 ms have passed since the first, which alone
    // would have refreshed at 180.
    advance(179);
    EXPECT_EQ(logic.searchesStarted(), 2);
    advance(1);
    EXPECT_EQ(logic.searchesStarted(), 3);
    ASSERT_TRUE(idle(logic));

    type(logic, "   ");
    advance(1000);
    EXPECT_EQ(logic.searchesStarted(), 3);
    EXPECT_TRUE(logic.results().isEmpty());
    // A keyword of spaces counts as no keyword, so the state returns to that before a search and
    // not to "nothing found".
    EXPECT_FALSE(logic.searched());
}

TEST_F(MemoSearchTest, AnEndedSessionStopsTheControllerForGood) {
    textMemo(1, "风", 1);
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"sign-out", [] { Account::instance().resetForTesting(); }},
        {"another account", [] { signIn(8); }},
        {"refused token", [] { eventBus().fire(TokenInvalidEvent()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn(7);
        // A new controller for each case, since one whose session has ended can't be used again.
        MemoGlobalSearchLogic logic;
        type(logic, "风");
        runSync(logic.search());
        ASSERT_EQ(logic.results().size(), 1);
        c.end();
        // Sent after end(), so the account has already changed when the listeners look at it.
        eventBus().fire(LogoutSuccessEvent());
        QCoreApplication::processEvents();
        EXPECT_FALSE(logic.canSearch());
        EXPECT_TRUE(logic.results().isEmpty());
        EXPECT_TRUE(logic.keywordController().text().isEmpty());
        if (QString(c.name) == "refused token") {
            // Even the same account signing in again does not revive this controller.
            signIn(7);
            EXPECT_FALSE(logic.canSearch()) << "never cleared";
        }
    }
}

TEST_F(MemoSearchTest, SelectRereadsTheNoteAndRefreshesAGoneOne) {
    textMemo(1, "风", 2);
    textMemo(2, "风", 1);
    MemoGlobalSearchLogic logic;
    type(logic, "风");
    runSync(logic.search());
    ASSERT_EQ(logic.results().size(), 2);
    // The target carries the keyword and the session generation along with the note's id, which is
    // what the page needs to open it later.
    const std::optional<MemoSearchTarget> t = runSync(logic.select(logic.results()[0]));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->noteId, "n001");
    EXPECT_EQ(t->keyword, "风");
    EXPECT_EQ(t->sessionGeneration, Account::instance().sessionGeneration());
    // The controller's list still holds n002 at this point, so select() can learn that the note is
    // gone only by reading the row again.
    exec("UPDATE memo_note SET deletedAt=1 WHERE id='n002'");
    EXPECT_FALSE(runSync(logic.select(logic.results()[1])));
    EXPECT_EQ(takeToasts(), QStringList{"该备忘录已隐藏、删除或不存在"});
    EXPECT_EQ(logic.results().size(), 1) << "the list lost the stale entry";
}
