/*
 * Drives the global book search from the logic up to its dialog and the shelf entry that opens it.
 * Typed text goes through a delay into a search, which first flushes pending saves and then reads
 * a page of hits from the local database. Data events, a lost session and newer searches can all
 * interrupt that path, and the tests step a test clock to the moments where they meet. Choosing a
 * hit checks it once more against the database before it is returned as a target. Moving the clock
 * fires the timers, but the search's own work has to be waited for separately.
 */
#include "book_search_fixture.h"
#include "data/local/database_operation_gate.h"
#include "event/events.h"
#include "pages/book/dialogs/book_global_search_dialog.h"
#include "pages/book/logics/book_global_search_logic.h"
#include "pages/book/utils/book_global_search_access.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "platform/overlay/overlay_manager.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/pending_save_util.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

// Gives the tests a shown window whose inner widget carries the overlays, so toasts and dialogs
// have real widgets to live in. The book "b" is there from the start for the chapters that hits
// adds.
class GlobalSearchLogicTest : public BookSearchTest {
protected:
    void SetUp() override {
        BookSearchTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(1000, 760);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        host = new QWidget();
        // The host is created without a parent. The layout places it under the window, which owns
        // it from here on.
        layout->addWidget(host);
        OverlayManager::instance().attach(host);
        HUDUtil::init();
        window->show();
        book("b", "书", 1);
    }
    void TearDown() override {
        // Done after every test, since some register this callback and do not remove it. Left in
        // place, its delay or exception would reach the searches of the next test.
        PendingSaveUtil::unregisterCallback(QStringLiteral("test"));
        OverlayManager::instance().reset();
        // The overlays let go of the host before the window deletes it.
        OverlayManager::instance().attach(nullptr);
        window.reset();
        // Widgets closed with deleteLater would wait for an event loop to return. Their deletion
        // is delivered here by hand, before the base fixture takes its services down.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        BookSearchTest::TearDown();
    }
    // Adds n chapters with the ids c00, c01 and so on, whose titles contain the word. The time
    // rises with the number, from 10 for c00, so the highest number is the newest and comes first
    // in the results.
    void hits(int n, const std::string& word = "风") {
        for (int i = 0; i < n; ++i) {
            chapter(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "b", "", word + "章", "", i + 10);
        }
    }
    // Sets text and composing range in one step, as an input method does. Without a range the text
    // counts as committed.
    static void type(BookGlobalSearchLogic& logic, const QString& text, TextRange composing = {}) {
        TextEditingValue v = TextEditingValue::of(text, int(text.size()));
        v.composing = composing;
        logic.keywordController().setValue(v);
    }
    // Moves the clock, then lets the events that the fired timers posted be handled.
    void advance(qint64 ms) {
        clock.advance(ms);
        QCoreApplication::processEvents();
    }
    // Waits until neither a first page nor a further one is loading. It is true at once when no
    // search has started, so the delay must have been stepped through before.
    static bool settle(BookGlobalSearchLogic& logic) {
        return waitUntil([&] { return !logic.searching() && !logic.loadingMore(); });
    }

    std::unique_ptr<QWidget> window;
    QWidget* host = nullptr;
};

TEST_F(GlobalSearchLogicTest, TypingSearchesOnce300msAfterTheLastKeyAndNeverWhileComposing) {
    hits(3);
    BookGlobalSearchLogic logic;
    type(logic, "f");
    advance(100);
    type(logic, "fe");
    advance(100);
    type(logic, "风");
    // The last key came at 200 ms, so the search is due at 500. Had the first key's timer
    // survived, it would have fired at 300, inside this step.
    advance(299);
    EXPECT_EQ(logic.searchesStarted(), 0);
    advance(1);
    EXPECT_EQ(logic.searchesStarted(), 1);
    ASSERT_TRUE(settle(logic));
    EXPECT_EQ(logic.results().size(), 3);

    // A composition runs nothing; committing the same text searches 300 ms later.
    type(logic, "feng", {0, 4});
    EXPECT_TRUE(logic.results().isEmpty());
    advance(1000);
    EXPECT_EQ(logic.searchesStarted(), 1);
    // The letters are the same as before and only the range is gone. That alone has to count as a
    // change, or the committed text would never be searched.
    type(logic, "feng");
    advance(299);
    EXPECT_EQ(logic.searchesStarted(), 1);
    advance(1);
    EXPECT_EQ(logic.searchesStarted(), 2);
    ASSERT_TRUE(settle(logic));

    // Spaces only: the idle state, no search.
    type(logic, "   ");
    advance(1000);
    EXPECT_EQ(logic.searchesStarted(), 2);
    EXPECT_TRUE(logic.keyword().isEmpty());
    EXPECT_FALSE(logic.searched());

    // Enter searches at once and drops the pending one.
    type(logic, "风");
    runSync(logic.search());
    EXPECT_EQ(logic.results().size(), 3);
    advance(1000);
    EXPECT_EQ(logic.searchesStarted(), 3);
}

TEST_F(GlobalSearchLogicTest, DataEventsMergeIntoOneRefreshThatKeepsTheShownCount) {
    hits(45);
    BookGlobalSearchLogic logic;
    type(logic, "风");
    advance(300);
    ASSERT_TRUE(settle(logic));
    ASSERT_EQ(logic.results().size(), 30);
    ASSERT_TRUE(logic.hasMore());
    // Passing true asks for the next page: 30 hits and then the remaining 15.
    runSync(logic.search(true));
    ASSERT_EQ(logic.results().size(), 45);
    EXPECT_FALSE(logic.hasMore());
    // removeDuplicates returns how many entries it removed, so 0 means that the second page
    // repeated none of the first.
    EXPECT_EQ(identities(logic.results()).removeDuplicates(), 0);
    // Read after the second page was loaded, so that the comparisons below count refreshes alone.
    const int before = logic.searchesStarted();

    // The second event restarts the 180 ms wait. It comes at 100 ms, so the one refresh is due at
    // 280: 100 + 179 is still too early, one more millisecond starts it.
    eventBus().fire(SyncStateUpdateEvent(QString(), SyncStatus::finished));
    advance(100);
    eventBus().fire(SyncStateUpdateEvent(QString(), SyncStatus::finished));
    advance(179);
    EXPECT_EQ(logic.searchesStarted(), before);
    advance(1);
    EXPECT_EQ(logic.searchesStarted(), before + 1);
    EXPECT_EQ(logic.results().size(), 45); // kept on screen meanwhile
    ASSERT_TRUE(settle(logic));
    // The refresh reads as many hits as were shown. Reading only a first page would cut the list
    // back to 30 under the reader.
    EXPECT_EQ(logic.results().size(), 45);

    // A visibility change empties the list at once and reads it again 180 ms later.
    eventBus().fire(ContentVisibilityChangedEvent(true));
    QCoreApplication::processEvents();
    EXPECT_TRUE(logic.results().isEmpty());
    advance(180);
    ASSERT_TRUE(settle(logic));
    EXPECT_EQ(logic.results().size(), 30);
}

TEST_F(GlobalSearchLogicTest, AnOverTakenSearchLeavesResultsAndFlagsToTheNewerOne) {
    hits(2, "风");
    chapter("r", "b", "", "雨章", "", 5);
    // Every search flushes pending saves first. This callback makes the flush last 50 ms on the
    // test clock, which holds a search open for as long as the clock stands still.
    PendingSaveUtil::registerCallback(QStringLiteral("test"), []() -> QCoro::Task<void> { co_await Clock::delay(50); });
    BookGlobalSearchLogic logic;
    type(logic, "风");
    advance(300); // the first search waits in the flush
    EXPECT_TRUE(logic.searching());
    // New text takes the searching flag from the running search at once, before the next one has
    // started.
    type(logic, "雨");
    EXPECT_FALSE(logic.searching());
    // The first search's flush ends 50 ms into this step, with the new search not yet begun.
    // Coming back late, the old one must neither store its hits nor touch the flags. The second
    // then starts at 300 ms and waits in its own flush.
    advance(300);
    EXPECT_TRUE(logic.searching());
    advance(50);
    ASSERT_TRUE(settle(logic));
    // An identity is the hit's source and id. Chapter hits have source 2, so only the chapter "r"
    // is left.
    EXPECT_EQ(identities(logic.results()), QStringList{"2:r"});
}

TEST_F(GlobalSearchLogicTest, FailuresAndSessionLossShowTheirMessages) {
    hits(1);
    BookGlobalSearchLogic logic;
    type(logic, "风");
    // The co_return is never reached, but it makes the lambda a coroutine. The exception is then
    // kept in the task and appears when the search awaits it, not when the callback is called.
    PendingSaveUtil::registerCallback(QStringLiteral("test"),
                                      []() -> QCoro::Task<void> { throw WriterDatabaseSessionChangedException(); co_return; });
    runSync(logic.search());
    EXPECT_EQ(logic.errorMessage(), QString("登录状态已变化，请重新进入搜索"));
    // Registered under the same name, so it takes the place of the first callback. An ordinary
    // error gets the general message, while the session error above has one of its own.
    PendingSaveUtil::registerCallback(QStringLiteral("test"),
                                      []() -> QCoro::Task<void> { throw std::runtime_error("disk"); co_return; });
    runSync(logic.search());
    EXPECT_EQ(logic.errorMessage(), QString("保存或搜索失败，请重试"));
    // With the flush working again, the next search clears the old message and finds the hit.
    PendingSaveUtil::unregisterCallback(QStringLiteral("test"));
    runSync(logic.search());
    EXPECT_EQ(logic.errorMessage(), std::nullopt);
    EXPECT_EQ(logic.results().size(), 1);

    // Losing the session empties the field and the list and closes the search for good. The reason
    // is given in accessMessage, apart from the errors of single searches.
    eventBus().fire(TokenInvalidEvent());
    QCoreApplication::processEvents();
    EXPECT_FALSE(logic.canSearch());
    EXPECT_TRUE(logic.keywordController().text().isEmpty());
    EXPECT_TRUE(logic.results().isEmpty());
    EXPECT_EQ(logic.accessMessage(), QString("登录状态已变化，请返回后重新进入搜索"));
    // A later sign-in does not bring the dialog's session back.
    signIn(7);
    EXPECT_FALSE(logic.canSearch());
}

TEST_F(GlobalSearchLogicTest, AChosenHitIsCheckedAgainAndAGoneOneRefreshesTheList) {
    hits(2);
    BookGlobalSearchLogic logic;
    type(logic, "风");
    advance(300);
    ASSERT_TRUE(settle(logic));
    ASSERT_EQ(logic.results().size(), 2);
    const BookSearchResult first = logic.results().first(); // c01, the newer
    std::optional<BookSearchTarget> target = runSync(logic.select(first));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->id, "c01");
    EXPECT_EQ(target->source, 2);
    EXPECT_EQ(target->keyword, "风");
    EXPECT_TRUE(target->titleMatched);
    // The target carries the user and the session generation it was chosen under, so it can be
    // matched against the account later.
    EXPECT_EQ(target->userId, 7);
    EXPECT_EQ(target->sessionGeneration, Account::instance().sessionGeneration());

    // The row is marked as deleted directly in the database, without an event. The list still
    // shows c01, and only the check inside select can notice.
    exec("UPDATE book_chapter SET deletedAt = 1 WHERE id = 'c01'");
    EXPECT_FALSE(runSync(logic.select(first)));
    EXPECT_EQ(tvlo::test::shownToastText(), "该结果已更新、删除或移动，请重新搜索");
    // The failed choice also refreshes the list, which leaves c00. The opening flag has to drop on
    // this path too, or no other hit could be chosen.
    EXPECT_EQ(identities(logic.results()), QStringList{"2:c00"});
    EXPECT_FALSE(logic.opening());
}

TEST_F(GlobalSearchLogicTest, SignedOutTheEntryAsksForSignInAndOpensNothing) {
    QString loginTag;
    // The sign-in dialog is replaced by one that notes its tag and returns without signing anyone
    // in, as if the user had closed it.
    BookGlobalSearchAccess::loginDialog() = [&loginTag](QString tag) -> QCoro::Task<void> {
        loginTag = tag;
        co_return;
    };
    Account::instance().resetForTesting();
    EXPECT_EQ(runSync(BookGlobalSearchAccess::request({})), std::nullopt);
    EXPECT_EQ(loginTag, "book-global-search-login");
    QCoreApplication::processEvents();
    EXPECT_EQ(tvlo::test::shownToastText(), "请先登录后使用全局搜索");
    // Removed before the test ends because the lambda refers to the local loginTag.
    BookGlobalSearchAccess::loginDialog() = {};
    signIn(7);
    // Signed in, the request returns the current session generation. An empty function means no
    // further condition, while one that returns false stops the request even for a signed-in user.
    EXPECT_EQ(runSync(BookGlobalSearchAccess::request({})), Account::instance().sessionGeneration());
    EXPECT_EQ(runSync(BookGlobalSearchAccess::request([] { return false; })), std::nullopt);
}

namespace {
// findChildren also returns hidden widgets, so they are filtered out here. Visibility is judged
// relative to root, and widgets hidden inside it do not count as shown.
template <class W> QList<W*> visible(QWidget* root, const QString& name) {
    QList<W*> out;
    for (W* w : root->findChildren<W*>(name)) {
        if (w->isVisibleTo(root)) {
            out << w;
        }
    }
    return out;
}
// The action widgets share one object name and differ in their accessible name, which is what the
// label is compared with. Returns null while no such action is shown, so it can be polled.
QWidget* action(QWidget* root, const QString& label) {
    for (QWidget* w : root->findChildren<QWidget*>(QStringLiteral("bookGlobalSearchAction"))) {
        if (w->accessibleName() == label && w->isVisibleTo(root)) {
            return w;
        }
    }
    return nullptr;
}
} // namespace

TEST_F(GlobalSearchLogicTest, TheDialogPagesHitsAndClosesWithTheChosenOne) {
    hits(45);
    // One more hit, 46 in all. Its time 9999 is later than those from hits, which end at 54, so it
    // is the first row. The long text around the match gives the row more than it can show.
    chapter("long", "b", "", "风起", "　　" + std::string(30, 'x') + "风" + std::string(300, 'y'), 9999);
    // Two levels: the outer value says whether the dialog has ended, the inner one whether a hit
    // was chosen.
    std::optional<std::optional<BookSearchTarget>> closed;
    auto showing = [&closed]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<BookSearchTarget>> shown = BookGlobalSearchDialog::show();
        closed = co_await std::move(shown);
    };
    // Started without waiting, since the dialog's task ends only when the dialog closes and the
    // test has to click in it first.
    ErrorZone::spawn(showing());
    QCoreApplication::processEvents();
    auto dialogs = OverlayManager::instance().dialogs();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.first()->tag(), "book-global-search");
    QWidget* content = dialogs.first()->content();
    // The height is 82 percent of the window's 760, cut to a whole number: 623.
    EXPECT_EQ(content->size(), QSize(720, int(760 * 0.82)));
    clock.advance(300);
    auto* labels = content->findChild<QLabel*>(QStringLiteral("bookGlobalSearchMessageText"));
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->text(), "输入关键词，搜索本机全部书籍");
    tvlo::test::capturePng(window.get(), "book_global_search_idle");

    auto* edit = content->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    edit->setText(QStringLiteral("风"));
    advance(300);
    // The first page holds 30 of the 46 hits, so the action for loading more has to appear as
    // well.
    ASSERT_TRUE(waitUntil([&] { return visible<QWidget>(content, "bookGlobalSearchHit").size() == 30; }));
    ASSERT_TRUE(waitUntil([&] { return action(content, "加载更多") != nullptr; }));
    const QImage shot = tvlo::test::capturePng(window.get(), "book_global_search_hits");
    // The first hit's row is drawn with its text, inside the dialog.
    QWidget* firstHit = visible<QWidget>(content, "bookGlobalSearchHit").first();
    EXPECT_TRUE(tvlo::test::paintedInTheme(shot, tvlo::test::regionOf(shot, window.get(), content), false, 1000));
    EXPECT_GT(tvlo::test::inkPixels(shot, tvlo::test::regionOf(shot, window.get(), firstHit)), 50);
    QTest::mouseClick(action(content, "加载更多"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return content->findChild<QLabel*>(QStringLiteral("bookGlobalSearchTotal")); }));
    EXPECT_EQ(content->findChild<QLabel*>(QStringLiteral("bookGlobalSearchTotal"))->text(), "共 46 条结果");
    EXPECT_EQ(visible<QWidget>(content, "bookGlobalSearchHit").size(), 46);

    QWidget* hit = visible<QWidget>(content, "bookGlobalSearchHit").first();
    QTest::mouseClick(hit, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(20); // the closing fade runs on the clock
        return closed.has_value();
    }));
    ASSERT_TRUE(*closed);
    EXPECT_EQ((*closed)->id, "long");

    // The close button ends the dialog without a choice.
    closed.reset();
    ErrorZone::spawn(showing());
    QCoreApplication::processEvents();
    clock.advance(300);
    QWidget* close = OverlayManager::instance().dialogs().last()->content()->findChild<QWidget*>(
        QStringLiteral("bookGlobalSearchClose"));
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(20);
        return closed.has_value();
    }));
    // The dialog has ended, so the outer value is set, but the inner one is empty.
    EXPECT_FALSE(*closed);
}

TEST_F(GlobalSearchLogicTest, TwoQuickClicksOnTheShelfEntryOpenOneDialog) {
    BookshelfContainerPage container;
    container.resize(900, 700);
    container.show();
    auto* shelf = container.findChild<BookshelfPage*>();
    ASSERT_TRUE(shelf);
    // Both calls are made before any event is handled, so the second comes when no dialog exists
    // yet. It has to be stopped by the shelf's own flag, not by looking for an open dialog.
    shelf->openGlobalSearch();
    shelf->openGlobalSearch();
    ASSERT_TRUE(waitUntil([] { return !OverlayManager::instance().dialogs().isEmpty(); }));
    // A second dialog would open from queued events. These rounds give it time to appear before
    // the dialogs are counted.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(OverlayManager::instance().dialogs().size(), 1);
    EXPECT_EQ(OverlayManager::instance().dialogs().first()->tag(), "book-global-search");
    // The flag stays set for as long as the dialog is open, and falls only after the dialog has
    // closed. From then on the entry can be used again.
    EXPECT_TRUE(shelf->isOpeningSearch());
    OverlayManager::instance().close(QStringLiteral("book-global-search"));
    clock.advance(300);
    ASSERT_TRUE(waitUntil([shelf] { return !shelf->isOpeningSearch(); }));
}
