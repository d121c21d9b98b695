/*
 * Follows a chosen hit from the loader, which reads the hit again with its book's live catalogue,
 * to the editor route that receives both as arguments. A session ties the opening to the sign-in
 * it began under. The fixture runs a real router in a shown window, but its editor route only
 * keeps the arguments and returns an empty widget. Tests then alter a seeded row, the account or
 * the route to see how an opening ends.
 */
#include "book_search_fixture.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/utils/book_search_loader.h"
#include "pages/book/utils/book_search_navigation.h"
#include "pages/book/utils/book_search_session.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/app_router.h"
#include "platform/router/service_locator.h"
#include "support/shown_toast.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/pending_save_util.h"

#include <QVBoxLayout>
#include <gtest/gtest.h>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

class BookSearchOpenTest : public BookSearchTest {
protected:
    void SetUp() override {
        BookSearchTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* host = new QWidget();
        layout->addWidget(host);
        auto* hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        router = new AppRouter();
        hostLayout->addWidget(router);
        router->registerRoute("/", RouteSpec{[] { return new QWidget(); }, RouteTransition::none, 0});
        // The arguments are taken while the route's widget is being built and kept in the fixture,
        // where a test can read them after the push.
        router->registerRoute("/bookEditor", RouteSpec{[this] {
                                                           routeArguments = BookSearchNavigation::takeRouteArguments();
                                                           return new QWidget();
                                                       },
                                                       RouteTransition::none, 0, true});
        router->pushNamed("/");
        OverlayManager::instance().attach(host);
        HUDUtil::init();
        window->show();

        book("b1", "山海", 1);
        volume("v1", "b1", "第一卷", 1);
        volume("v2", "b1", "删卷", 1);
        // The helper writes deletedAt as 0, so trashing a volume takes a separate update.
        exec("UPDATE book_volume SET deletedAt = 5 WHERE id = 'v2'");
        chapter("c1", "b1", "v1", "灯塔", "正文有灯塔", 1);
        chapter("c2", "b1", "", "散章", "无", 1);
        chapter("o1", "b1", "", "大纲", "灯塔", 1, 1);
        chapter("o2", "b1", "v2", "删卷里的大纲", "", 1, 3);
        chapter("c7", "b1", "", "另类", "灯塔", 1, 7);
        // The helper also stores a word count of 0. Ten for each row lets the sums show which rows
        // were counted: 20 for c1 and c2, 10 for o1.
        exec("UPDATE book_chapter SET wordCount = 10");
    }
    void TearDown() override {
        // Only one test registers this callback; removing it here covers an early exit from that
        // test as well.
        PendingSaveUtil::unregisterCallback(QStringLiteral("test"));
        ServiceLocator::instance().resetForTesting();
        OverlayManager::instance().reset();
        // The overlay host is a child of the window, so the manager lets go of it before the
        // window is destroyed.
        OverlayManager::instance().attach(nullptr);
        window.reset();
        // Runs the deletions still queued by deleteLater() before the base fixture closes what
        // those widgets may use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        BookSearchTest::TearDown();
    }
    // The generation is read at the call, so a target belongs to the sign-in that is current when
    // it is built.
    static BookSearchTarget target(const QString& id, int source, const QString& keyword, bool titleMatched = false) {
        return {id, source, keyword, titleMatched, Account::instance().sessionGeneration(), 7};
    }
    std::optional<BookSearchLoadedTarget> load(const BookSearchTarget& t) {
        return runSync(BookSearchLoader::load(t, {}));
    }

    std::unique_ptr<QWidget> window;
    // Owned by the window's widget tree, so it dangles once window is reset.
    AppRouter* router = nullptr;
    std::optional<QVariantMap> routeArguments;
};

TEST_F(BookSearchOpenTest, TheLoaderFilesTheLiveCatalogueAndGivesTheHitsVolume) {
    std::optional<BookSearchLoadedTarget> hit = load(target("c1", 2, "灯塔"));
    ASSERT_TRUE(hit);
    ASSERT_TRUE(hit->chapter);
    EXPECT_EQ(hit->chapter->id.value(), "c1");
    EXPECT_EQ(hit->volumeId, "v1");
    const BookEntity& b = hit->book;
    ASSERT_EQ(b.volumeList.size(), 1);
    EXPECT_EQ(b.volumeList[0].chapterList.size(), 1);
    EXPECT_EQ(b.chapterList.size(), 1);  // c2; the type 7 row is left out
    EXPECT_EQ(b.outlineList.size(), 1); // o1; o2 lies under the trashed volume
    EXPECT_EQ(b.volumeCount, 1);
    // The count takes in c1 inside the volume and the loose c2, while chapterList above holds only
    // the loose one.
    EXPECT_EQ(b.chapterCount, 2);
    EXPECT_EQ(b.chapterWordCount, 20);
    EXPECT_EQ(b.outlineCount, 1);
    EXPECT_EQ(b.outlineWordCount, 10);

    std::optional<BookSearchLoadedTarget> vol = load(target("v1", 1, "第一卷", true));
    ASSERT_TRUE(vol);
    EXPECT_FALSE(vol->chapter);
    EXPECT_EQ(vol->volumeId, "v1");
    std::optional<BookSearchLoadedTarget> bk = load(target("b1", 0, "山海", true));
    ASSERT_TRUE(bk);
    EXPECT_EQ(bk->volumeId, "");
    // The keyword left the text but stays in the title: still found.
    exec("UPDATE book_chapter SET content = '改了' WHERE id = 'c1'");
    EXPECT_TRUE(load(target("c1", 2, "灯塔", false)));
    exec("UPDATE book_chapter SET title = '别名' WHERE id = 'c1'");
    // Neither the title nor the text contains the keyword now, so the hit counts as gone although
    // the row is still live.
    EXPECT_FALSE(load(target("c1", 2, "灯塔", false)));
    // A chapter whose volume went is gone too.
    exec("UPDATE book_volume SET deletedAt = 9 WHERE id = 'v1'");
    // The target asks for the new title, which does match, so the trashed volume alone makes this
    // load fail.
    EXPECT_FALSE(load(target("c1", 2, "别名", true)));
}

// The row is renamed in the table and the replacement remembered separately; the target still
// carries c1, and the loader has to map it before it reads.
TEST_F(BookSearchOpenTest, ARepairedIdOpensUnderTheNewId) {
    exec("UPDATE book_chapter SET id = 'c1-new' WHERE id = 'c1'");
    SyncIdentityRepairResult repair;
    repair.replacements[QStringLiteral("chapter")].insert(QStringLiteral("c1"), QStringLiteral("c1-new"));
    SyncUtil::_rememberIdentityRepair(repair);
    std::optional<BookSearchLoadedTarget> hit = load(target("c1", 2, "灯塔"));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->chapter->id.value(), "c1-new");
}

TEST_F(BookSearchOpenTest, OpeningPushesTheEditorWithItsArgumentsAndWaitsForItToClose) {
    bool done = false;
    // The coroutine reaches done through the closure, so the closure must outlive every
    // suspension; a named local does, a temporary inside the spawn call would not. The target is a
    // by-value parameter and lives in the coroutine's own frame.
    auto opening = [&done](BookSearchTarget t) -> QCoro::Task<void> {
        QCoro::Task<void> open = BookSearchNavigation::open(t, {});
        co_await std::move(open);
        done = true;
    };
    ErrorZone::spawn(opening(target("c1", 2, "灯塔")));
    ASSERT_TRUE(waitUntil([&] { return router->currentRouteName() == "/bookEditor"; }));
    ASSERT_TRUE(routeArguments);
    EXPECT_EQ(routeArguments->value("book").value<BookEntity>().id.value(), "b1");
    EXPECT_EQ(routeArguments->value("searchTarget").value<BookSearchTarget>().id, "c1");
    const BookSearchSession session = routeArguments->value("searchSession").value<BookSearchSession>();
    EXPECT_TRUE(session.isCurrent());
    // Gives an opening that wrongly finished at the push a chance to set done before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    router->pop();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The same user is still signed in, so it is the closing of the editor that ends the session,
    // even for this copy taken earlier.
    EXPECT_FALSE(session.isCurrent());
}

TEST_F(BookSearchOpenTest, AGoneHitAnOpenEditorAndACurrentEditorRouteEndTheOpening) {
    exec("UPDATE book_chapter SET deletedAt = 3 WHERE id = 'c1'");
    // runSync returns only when the opening has finished, so an opening that went on to wait for
    // an editor would hang here.
    runSync(BookSearchNavigation::open(target("c1", 2, "灯塔"), {}));
    QCoreApplication::processEvents();
    EXPECT_EQ(tvlo::test::shownToastText(), "该结果已更新、删除或移动，请重新搜索");
    EXPECT_EQ(router->currentRouteName(), "/");

    // Clears the first toast so that the next text check cannot read it again.
    OverlayManager::instance().reset();
    // A registered BookEditorLogic is what counts as an open editor, even with no editor route on
    // the stack.
    ServiceLocator::instance().put(std::make_unique<BookEditorLogic>());
    runSync(BookSearchNavigation::open(target("c2", 2, "散章", true), {}));
    QCoreApplication::processEvents();
    EXPECT_EQ(tvlo::test::shownToastText(), "请先返回书架后重新打开搜索");
    EXPECT_EQ(router->currentRouteName(), "/");
    ServiceLocator::instance().remove<BookEditorLogic>();

    // The editor route is already current (its push would do nothing): the opening ends at once.
    router->pushNamed("/bookEditor");
    runSync(BookSearchNavigation::open(target("c2", 2, "散章", true), {}));
    // The depth is the root plus the one editor pushed above; a second editor would make it 3.
    EXPECT_EQ(router->depth(), 2);
}

TEST_F(BookSearchOpenTest, SigningOutWhileEditsAreWrittenEndsTheOpeningSilently) {
    // The opening runs this callback while it flushes pending saves, so the account is gone by the
    // time it would load or push. Nothing is shown, because the message would reach somebody who
    // has already left.
    PendingSaveUtil::registerCallback(QStringLiteral("test"), []() -> QCoro::Task<void> {
        Account::instance().resetForTesting();
        co_return;
    });
    runSync(BookSearchNavigation::open(target("c1", 2, "灯塔"), {}));
    QCoreApplication::processEvents();
    EXPECT_EQ(tvlo::test::shownToastText(), "");
    EXPECT_EQ(router->currentRouteName(), "/");
}

TEST_F(BookSearchOpenTest, ASessionEndsWithAnotherUserANewGenerationOrARejectedToken) {
    BookSearchSession plain(Account::instance().sessionGeneration());
    EXPECT_TRUE(plain.isCurrent());
    EXPECT_EQ(plain.userId(), 7);
    // The generation is current but user 8 is not the one signed in; both have to agree.
    EXPECT_FALSE(BookSearchSession(Account::instance().sessionGeneration(), 8).isCurrent());
    BookSearchSession token(Account::instance().sessionGeneration());
    eventBus().fire(TokenInvalidEvent());
    QCoreApplication::processEvents();
    EXPECT_FALSE(token.isCurrent());
    signIn(9);
    EXPECT_FALSE(plain.isCurrent());
    signIn(7);
    EXPECT_FALSE(plain.isCurrent()); // a later sign-in starts another generation
}
