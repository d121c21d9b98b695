// The memo search dialog and opening a chosen result on the memo page, over a real signed-in
// writing file.
#include "data/account/account.h"
#include "data/local/memo_search_index.h"
#include "data/local/writer_db.h"
#include "memo_notebook_fixture.h"
#include "pages/book/utils/book_global_search_access.h"
#include "pages/memo/dialogs/memo_global_search_dialog.h"
#include "pages/memo/logics/memo_global_search_logic.h"
#include "services/sync/sync_util.h"
#include "support/png_capture.h"
#include "utils/error_zone.h"

#include <QInputMethodEvent>
#include <future>

using tvlo::test::runSync;

// Drives the memo search dialog through its overlay and named child widgets, then the page's own
// search entry and the opening of a chosen result. The helpers share one path: content() finds the
// open dialog by its overlay tag, and field(), messages() and resultRows() look below it, so a
// test opens the dialog and checks content() for null first. Typing delays run on the fixture's
// clock and pass when a test advances it, while database answers arrive in real time and are
// awaited with waitUntil.
class MemoSearchDialogTest : public MemoSignedInTest {
protected:
    // The login hook is shared by all tests and one test sets it to a lambda that refers to its
    // own local variable. It is emptied here so no later test calls into a stack frame that is
    // gone.
    void TearDown() override {
        BookGlobalSearchAccess::loginDialog() = {};
        MemoSignedInTest::TearDown();
    }
    QWidget* content() {
        OverlayEntry* e = dialog(QString::fromLatin1(MemoGlobalSearchDialog::tag));
        return e ? e->findChild<QWidget*>("memoGlobalSearchDialog") : nullptr;
    }
    QLineEdit* field() { return content()->findChild<QWidget*>("memoGlobalSearchField")->findChild<QLineEdit*>(); }
    QStringList messages() {
        QStringList out;
        for (QLabel* l : content()->findChildren<QLabel*>("memoGlobalSearchMessageText")) {
            // isVisibleTo() asks whether the label would show if the dialog did, so labels hidden
            // on purpose are left out whatever the state of the window around them.
            if (l->isVisibleTo(content())) out << l->text();
        }
        return out;
    }
    QList<QWidget*> resultRows() {
        QList<QWidget*> out;
        for (QWidget* w : content()->findChildren<QWidget*>("memoGlobalSearchResult")) {
            if (w->isVisibleTo(content())) out << w;
        }
        return out;
    }
    void typeKeyword(const QString& text) {
        field()->setText(text);
        clock.advance(300);
        settle();
        // An ASSERT in a void helper leaves the helper and not the test, so after a time-out the
        // caller still runs on, with the failure recorded.
        ASSERT_TRUE(tvlo::test::waitUntil([this] { return !messages().contains("正在搜索…"); }));
        settle();
    }
};

TEST_F(MemoSearchDialogTest, TheDialogPromptsComposesSearchesAndShowsResults) {
    EXPECT_EQ(MemoGlobalSearchDialog::dialogSize({1000, 1000}), QSize(720, 680));
    // The smaller window has no room for 720 by 680, so the dialog shrinks and leaves 72 pixels
    // across and 90 down.
    EXPECT_EQ(MemoGlobalSearchDialog::dialogSize({600, 500}), QSize(528, 410));
    addNote("a", "风起", "正文里也有风");
    addNote("b", "无关", "只有正文提到风", {}, 0);
    // Starts out holding a target, so the empty value checked at the end must have been written by
    // the dialog's return.
    std::optional<MemoSearchTarget> result = MemoSearchTarget{};
    bool done = false;
    // The pointers are passed as parameters because those are copied into the coroutine's frame;
    // captures would live in the temporary lambda, which is gone once this statement ends.
    ErrorZone::spawn([](std::optional<MemoSearchTarget>* out, bool* finished) -> QCoro::Task<void> {
        QCoro::Task<std::optional<MemoSearchTarget>> showing = MemoGlobalSearchDialog::show();
        *out = co_await showing;
        *finished = true;
    }(&result, &done));
    settle();
    ASSERT_NE(content(), nullptr);
    EXPECT_EQ(messages(), QStringList{"输入关键词，搜索全部备忘录"});
    // An input method still composing: nothing is searched.
    QInputMethodEvent composing(QStringLiteral("feng"), {});
    QCoreApplication::sendEvent(field(), &composing);
    // Well past the 300 ms typing delay, so a search that was merely late would have shown by now.
    clock.advance(1000);
    settle();
    EXPECT_EQ(messages(), QStringList{"输入关键词，搜索全部备忘录"});
    // An empty commit without preedit text ends the composition and leaves the field empty for the
    // real keyword.
    QInputMethodEvent commit;
    commit.setCommitString(QString());
    QCoreApplication::sendEvent(field(), &commit);
    typeKeyword(QStringLiteral("风"));
    ASSERT_EQ(resultRows().size(), 2);
    EXPECT_TRUE(shownLabelTexts(content()).contains("共 2 条备忘录"));
    // Note a matches once in its title and once in its body. The line above counts notes, this one
    // counts matches within a note.
    EXPECT_TRUE(shownLabelTexts(content()).contains("2处"));
    auto* first = dynamic_cast<MemoSearchResultContent*>(content()->findChild<QWidget*>("memoSearchResultContent"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->result().groupName, "未分组");
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        settle();
        tvlo::test::capturePng(window.get(), dark ? "memo_search_results_dark" : "memo_search_results_light");
    }
    // The account changes while the dialog is open.
    signIn(8);
    eventBus().fire(LoginSuccessEvent());
    settle();
    EXPECT_EQ(messages(), QStringList{"登录状态已变化，请返回后重新进入搜索"});
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_FALSE(field()->isEnabled());
    tvlo::test::capturePng(window.get(), "memo_search_session_ended");
    OverlayManager::instance().close(QString::fromLatin1(MemoGlobalSearchDialog::tag));
    // The coroutine writes through pointers to this test's locals, so it has to finish before they
    // go out of scope.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return done; }));
    EXPECT_FALSE(result) << "closing returns nothing";
}

TEST_F(MemoSearchDialogTest, WhileTheIndexIsFilledTheSearchShowsHowFarItHasCome) {
    addNote("a", "风起", "正文里也有风");
    // The first two numbers become the "3/8" of the progress text. The report is kept outside the
    // dialog, so it can be set before the dialog opens.
    MemoSearchIndex::reportForTesting({3, 8, false});
    ErrorZone::spawn([]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<MemoSearchTarget>> showing = MemoGlobalSearchDialog::show();
        co_await showing;
    }());
    settle();
    ASSERT_NE(content(), nullptr);
    // The database answers once the test lets it: the search stays in its loading state.
    std::promise<void> release;
    // A shared_future can be copied, which the nested lambdas need as they hand it on by value.
    std::shared_future<void> released = release.get_future().share();
    bool held = false;
    ErrorZone::spawn([](std::shared_future<void> until, bool* done) -> QCoro::Task<void> {
        // The wait has to block away from the test's thread, since that thread goes on to type,
        // check the messages and release it.
        auto hold = [until](tvlo::db::SqliteConnection&) { until.wait(); };
        auto onDatabase = [hold](WriterDatabase db) -> QCoro::Task<void> {
            QCoro::Task<void> holding = db->withConnection(hold);
            co_await holding;
        };
        QCoro::Task<void> using_ = WriterDB::instance().useCurrentDatabase(onDatabase);
        co_await using_;
        *done = true;
    }(released, &held));
    field()->setText(QStringLiteral("风"));
    clock.advance(300);
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return messages().contains("正在搜索…"); }));
    EXPECT_EQ(messages(), (QStringList{"正在搜索…", "正在建立搜索索引 3/8"}));
    MemoSearchIndex::reportForTesting({5, 8, false});
    EXPECT_TRUE(tvlo::test::waitUntil([this] { return messages().contains("正在建立搜索索引 5/8"); }));
    release.set_value();
    // Waits for the holder as well as the search, because the holder writes to the local flag when
    // it ends.
    ASSERT_TRUE(tvlo::test::waitUntil([this, &held] { return held && !messages().contains("正在搜索…"); }));
    EXPECT_EQ(resultRows().size(), 1);
    // Leaves the shared progress at a finished state for the tests that follow.
    MemoSearchIndex::reportForTesting({8, 8, true});
}

TEST_F(MemoSearchDialogTest, SignedOutTheEntryAsksForSignInWithTheMemoTag) {
    QString tag;
    BookGlobalSearchAccess::loginDialog() = [&tag](QString t) -> QCoro::Task<void> {
        tag = t;
        signIn(7); // signing in meanwhile opens nothing
        co_return;
    };
    Account::instance().resetForTesting();
    open();
    runSync(page->search().openGlobalSearch());
    EXPECT_EQ(tag, "memo-global-search-login");
    EXPECT_EQ(takeToasts(), QStringList{"请先登录后使用全局搜索"});
    EXPECT_EQ(content(), nullptr);
    // The opening flag must be down again after the sign-in path, or the later calls in this test
    // would be turned away.
    EXPECT_FALSE(page->search().isOpening());

    // During a sync nothing opens; two quick calls open one dialog.
    fireSync(SyncStatus::started);
    runSync(page->search().openGlobalSearch());
    EXPECT_EQ(content(), nullptr);
    // The sync has to end first; otherwise the two calls below would open nothing and the count
    // would be 0.
    fireSync(SyncStatus::finished);
    // Spawned and not run to the end, since the call stays pending for as long as its dialog is
    // open.
    ErrorZone::spawn(page->search().openGlobalSearch());
    ErrorZone::spawn(page->search().openGlobalSearch());
    settle();
    int shown = 0;
    // Counts overlay entries by tag, because content() would find one dialog even if two were
    // open.
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) shown += e->tag() == MemoGlobalSearchDialog::tag ? 1 : 0;
    EXPECT_EQ(shown, 1);
    OverlayManager::instance().close(QString::fromLatin1(MemoGlobalSearchDialog::tag));
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return !page->search().isOpening(); }));
}

TEST_F(MemoSearchDialogTest, OpeningATargetSelectsItsGroupAndTheMatch) {
    addGroup("g1", "灵感");
    addNote("t", "风来了", "正文也有风", "g1", 300);
    addNote("b", "无关", "后面有风", {}, 200);
    // Gives the body an image between two texts: 图 is at 0, the image at 1, 后面有 at 2 to 4 and 风 at
    // 5, the start expected below.
    exec(R"(UPDATE memo_note SET contentDelta='[{"insert":"图"},{"insert":{"image":"memo-image://x"}},{"insert":"后面有风\n"}]' WHERE id='b')");
    open();
    // The note is in the trash while the page enters trash and batch mode, then is restored
    // underneath it. openTarget() thus starts with both modes on and a live target, and has to
    // leave both.
    exec("UPDATE memo_note SET deletedAt=? WHERE id='t'", tvlo::db::sqlArgs(clock.nowMs()));
    runSync(page->trash().enter());
    page->batch().enter();
    exec("UPDATE memo_note SET deletedAt=0 WHERE id='t'");
    const int session = Account::instance().sessionGeneration();

    // The keyword is in both title and body; the true flag picks the title match, so the selection
    // lands in the title field at 0.
    runSync(page->search().openTarget(MemoSearchTarget{"t", "风", true, session}));
    settle();
    ASSERT_TRUE(page->currentNote()) << takeToasts().join("|").toStdString();
    EXPECT_EQ(currentId(), "t");
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return page->titleField()->hasSelectedText(); }));
    EXPECT_FALSE(page->isTrashMode());
    EXPECT_FALSE(page->isBatchMode());
    EXPECT_EQ(page->selectedGroupId(), QString("g1"));
    EXPECT_EQ(page->titleField()->selectionStart(), 0);
    EXPECT_EQ(page->titleField()->selectedText(), "风");

    // Note b has no group, so the page must also drop the g1 selection left by the previous
    // target.
    runSync(page->search().openTarget(MemoSearchTarget{"b", "风", false, session}));
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return body()->selectionLength() == 1; }));
    EXPECT_EQ(page->selectedGroupId(), QString());
    EXPECT_EQ(body()->selectionStart(), 5) << "the image counts as one position";

    runSync(page->search().openTarget(MemoSearchTarget{"b", "不在了", false, session}));
    settle();
    EXPECT_EQ(takeToasts(), QStringList{"备忘录内容已更新，当前没有匹配文字"});
    exec("UPDATE memo_note SET deletedAt=5 WHERE id='b'");
    // The same target worked before, so the different outcome comes from the row's deletedAt
    // alone.
    runSync(page->search().openTarget(MemoSearchTarget{"b", "风", false, session}));
    EXPECT_EQ(takeToasts(), QStringList{"该备忘录已删除或不存在"});
}
