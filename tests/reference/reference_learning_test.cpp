// The learning tab's controller against a scripted learning server on 127.0.0.1: favourite
// pages per type, requests that overtake each other, the favourite toggle, opening articles
// and books, failures, sign-out while loading and unlocks announced elsewhere.
#include "pages/learning/utils/learning_unlock_broadcast.h"
#include "reference_fixture.h"

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// The price is there whether or not the entry is locked, so a test that cares about locking must
// look at the locked flag and not at unlockGold.
Json favorite(qint64 id, const char* type, const char* title, bool locked = false) {
    return {{"targetType", type}, {"targetId", id}, {"title", title}, {"locked", locked}, {"unlockGold", 30}};
}

// The routes scripted in SetUp are only defaults: a test calls server.answer again with the same
// route to replace one before it sends the request it wants to steer.
class ReferenceLearningTest : public ReferenceTest {
protected:
    void SetUp() override {
        ReferenceTest::SetUp();
        // The reply is computed from the request: page 2 yields ids 21 and 22, the first of them
        // locked, and reports page 2 of 5 with 48 entries. Page 1 therefore holds id 11, the same
        // id as the first article of book 5 below. The unlock test needs that overlap, so change
        // the two together.
        server.answer("POST /app/learning/favorites/list", [](const RecordedRequest& r) {
            const Json body = r.json();
            const qint64 page = body.value("page", 1);
            const std::string type = body.value("targetType", std::string());
            Json list = Json::array({favorite(page * 10 + 1, type.c_str(), type == "book" ? "书一" : "文一", true),
                                     favorite(page * 10 + 2, type.c_str(), "第二")});
            return LearningServer::ok(LearningServer::page(page, 5, 48, list));
        });
        // The book starts as not favourited, which makes the first toggle in the toggle test a
        // real change.
        server.answer("GET /app/learning/books/5",
                      LearningServer::ok({{"id", 5}, {"title", "技法大全"}, {"favorited", false}, {"articleCount", 3}}));
        server.answer("POST /app/learning/books/5/articles",
                      LearningServer::ok(LearningServer::page(
                          1, 1, 2,
                          Json::array({{{"id", 11}, {"title", "开篇"}, {"locked", true}, {"unlockGold", 20}},
                                       {{"id", 12}, {"title", "人物"}}}))));
    }
    // Counts both target types together, so a test that loads articles and then books sees 2.
    int favoriteRequests() { return int(LearningServer::requestsTo("POST", "/app/learning/favorites/list").size()); }
    // The id is optional so that a test can also build a favourite that arrived without one.
    LearningFavoriteEntity bookFavorite(std::optional<qint64> id) {
        LearningFavoriteEntity f;
        f.targetType = QStringLiteral("book");
        f.targetId = id;
        return f;
    }
};

} // namespace

TEST_F(ReferenceLearningTest, FavouritesLoadOnlyWhenSignedIn) {
    open();
    // Signed out, opening the tab must neither send a request nor count as a finished load,
    // otherwise the explicit load after signing in would be skipped.
    runSync(logic->switchTab(EditorReferenceTab::favorite));
    EXPECT_EQ(favoriteRequests(), 0);

    signIn();
    runSync(logic->ensureFavoritesLoaded());
    const QList<RecordedRequest> sent = LearningServer::requestsTo("POST", "/app/learning/favorites/list");
    ASSERT_EQ(sent.size(), 1);
    // Comparing the dumped text fixes the order of the keys and the page size of 10 as well as the
    // values.
    EXPECT_EQ(JsonUtil::dump(sent[0].json()), R"({"targetType":"article","page":1,"pageSize":10})");
    ASSERT_TRUE(logic->articleFavoritePage);
    EXPECT_EQ(logic->articleFavoritePage->totalCount, 48);
    EXPECT_EQ(logic->articleFavorites.size(), 2);
    runSync(logic->ensureFavoritesLoaded()); // once
    EXPECT_EQ(favoriteRequests(), 1);

    // Books have not been fetched yet, so this switch costs the second request. Switching back to
    // articles leaves the count at 2 because each type keeps its own list.
    runSync(logic->switchFavoriteTargetType(QStringLiteral("book")));
    EXPECT_EQ(logic->bookFavorites.size(), 2);
    runSync(logic->switchFavoriteTargetType(QStringLiteral("article"))); // shown at once, not loaded again
    EXPECT_EQ(favoriteRequests(), 2);
}

TEST_F(ReferenceLearningTest, OnlyTheLatestPageRequestApplies) {
    signIn();
    open();
    ReplyHold lastPage; // the later request answers last
    // Every page is answered at once except page 3, which waits for lastPage. The handler holds
    // that object by reference, so it has to outlive the requests made here.
    server.answer("POST /app/learning/favorites/list", [&lastPage](const RecordedRequest& r) {
        const qint64 page = r.json().value("page", 1);
        PeerResponse response = LearningServer::ok(
            LearningServer::page(page, 5, 48, Json::array({favorite(page, "article", "页")})));
        return page == 3 ? std::move(response).heldBy(lastPage) : response;
    });
    // QCoro tasks start running when they are created, so both loads are under way, page 2 before
    // page 3, before either is awaited. That makes page 3 the latest request by the time the reply
    // for page 2 arrives.
    QCoro::Task<void> second = logic->loadFavorites(2, QStringLiteral("article"));
    QCoro::Task<void> third = logic->loadFavorites(3, QStringLiteral("article"));
    runSync(std::move(second));
    EXPECT_FALSE(logic->articleFavoritePage); // the reply of page 2 was dropped
    // An overtaken request must not clear the loading flag when it ends, since page 3 is still
    // outstanding.
    EXPECT_TRUE(logic->loadingFavorites());
    lastPage.release();
    runSync(std::move(third));
    ASSERT_TRUE(logic->articleFavoritePage);
    EXPECT_EQ(logic->articleFavoritePage->currentPage, 3);
    EXPECT_FALSE(logic->loadingFavorites());
}

TEST_F(ReferenceLearningTest, FailedOrMalformedRepliesKeepTheOldPage) {
    signIn();
    open();
    // Starting from page 2 instead of 1 makes a fallback to the first page visible in the checks
    // below.
    runSync(logic->loadFavorites(2, QStringLiteral("article")));
    ASSERT_EQ(logic->articleFavoritePage->currentPage, 2);

    // A refusal by the server shows the server's own message.
    server.answer("POST /app/learning/favorites/list", LearningServer::fail("服务繁忙", 500));
    runSync(logic->loadFavorites(3, QStringLiteral("article")));
    EXPECT_EQ(takeToasts(), QStringList{"服务繁忙"});
    EXPECT_EQ(logic->articleFavoritePage->currentPage, 2);
    EXPECT_FALSE(logic->loadingFavorites());

    // Here the request itself succeeds, but its data is an array where a page object is expected.
    // The toast is then the general loading message, and the old entries must survive the failed
    // parse.
    server.answer("POST /app/learning/favorites/list", LearningServer::ok(Json::array({1, 2})));
    runSync(logic->loadFavorites(3, QStringLiteral("article")));
    EXPECT_EQ(takeToasts(), QStringList{"加载失败，请稍后重试"});
    EXPECT_EQ(logic->articleFavoritePage->currentPage, 2);
    EXPECT_EQ(logic->articleFavorites.size(), 2);
}

TEST_F(ReferenceLearningTest, SigningOutWhileLoadingDropsTheReply) {
    signIn();
    open();
    // Opening a book first gives sign-out more to undo: the view and the book id must go back
    // along with the lists.
    runSync(logic->openFavoriteBook(bookFavorite(5)));
    ASSERT_EQ(logic->learningView, EditorReferenceLearningView::bookArticles);
    ReplyHold late;
    server.answer("POST /app/learning/favorites/list", [&late](const RecordedRequest&) {
        return LearningServer::ok(LearningServer::page(1, 1, 1, Json::array({favorite(1, "article", "迟到")})))
            .heldBy(late);
    });
    QCoro::Task<void> loading = logic->loadFavorites(1, QStringLiteral("article"));
    // The request has to be parked at the server before the session ends. Without this wait,
    // sign-out could come before the request and the test would no longer cover a late reply.
    ASSERT_TRUE(late.waitUntilWaiting());
    // The session is cleared before the event is fired, so listeners already find nobody signed
    // in.
    Account::instance().resetForTesting();
    eventBus().fire(LogoutSuccessEvent());
    settle();
    // The released reply carries one article. Had it been applied after sign-out, the list below
    // would not be empty.
    late.release();
    runSync(std::move(loading));
    EXPECT_TRUE(logic->articleFavorites.isEmpty());
    EXPECT_TRUE(logic->bookFavorites.isEmpty());
    EXPECT_FALSE(logic->articleFavoritePage);
    EXPECT_FALSE(logic->loadingFavorites());
    EXPECT_EQ(logic->learningView, EditorReferenceLearningView::favorites);
    EXPECT_FALSE(logic->learningBookId);
}

TEST_F(ReferenceLearningTest, ToggleTheBookFavourite) {
    signIn();
    open();
    // Page 2 is chosen on purpose: a reload that fell back to page 1 after a toggle would fail the
    // page check at the end.
    runSync(logic->loadFavorites(2, QStringLiteral("book")));
    runSync(logic->openFavoriteBook(bookFavorite(5)));
    ASSERT_TRUE(logic->learningBook);
    EXPECT_EQ(logic->learningBook->title, QStringLiteral("技法大全"));
    ASSERT_EQ(logic->learningArticles.size(), 2);

    // The reply's value is the new state. The first pass answers true and the second false, and
    // both the toast and the book's flag must follow it.
    for (const bool now : {true, false}) {
        SCOPED_TRACE(now);
        server.answer("POST /app/learning/favorite/toggle", LearningServer::ok(now));
        runSync(logic->toggleCurrentBookFavorite());
        EXPECT_EQ(takeToasts(), QStringList{now ? "已收藏" : "已取消收藏"});
        EXPECT_EQ(logic->learningBook->favorited, now);
    }
    const QList<RecordedRequest> toggles = LearningServer::requestsTo("POST", "/app/learning/favorite/toggle");
    ASSERT_EQ(toggles.size(), 2);
    EXPECT_EQ(JsonUtil::dump(toggles[0].json()), R"({"targetType":"book","targetId":5})");
    // Only the presence of the signature is checked, not its value.
    EXPECT_TRUE(toggles[0].header("X-SIGNATURE").has_value());
    // Each toggle reloads the book favourites at their page.
    const QList<RecordedRequest> reloads = LearningServer::requestsTo("POST", "/app/learning/favorites/list");
    // Three requests are the load at the top plus one for each of the two toggles.
    ASSERT_EQ(reloads.size(), 3);
    for (const RecordedRequest& r : reloads) {
        EXPECT_EQ(r.json().value("targetType", std::string()), "book");
        EXPECT_EQ(r.json().value("page", 0), 2);
    }
}

TEST_F(ReferenceLearningTest, TogglingSignedOutOpensSignInAndSendsNothing) {
    signIn();
    open();
    // The book is opened while still signed in, because the toggle needs a current book to act on.
    runSync(logic->openFavoriteBook(bookFavorite(5)));
    Account::instance().resetForTesting(); // the session ended without its event yet
    // Resetting the peer forgets the requests made while opening the book, so the count at the end
    // covers the toggle alone. The server then has to be installed again.
    HttpTestPeer::shared().reset();
    server.install();
    runSync(logic->toggleCurrentBookFavorite());
    EXPECT_EQ(loginDialogs, 1);
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), 0);
}

TEST_F(ReferenceLearningTest, MissingIdsAreRefused) {
    signIn();
    open();
    runSync(logic->openFavoriteBook(bookFavorite(std::nullopt)));
    LearningFavoriteEntity article;
    article.targetType = QStringLiteral("article");
    runSync(logic->openFavoriteArticle(article));
    runSync(logic->openBookArticle(LearningArticleSummaryEntity()));
    // Toasts come in the order of the three calls. The extra parentheses keep the commas inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(takeToasts(), (QStringList{"书籍信息异常", "文章信息异常", "文章信息异常"}));
    EXPECT_EQ(logic->learningView, EditorReferenceLearningView::favorites);
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), 0);
}

TEST_F(ReferenceLearningTest, ArticlesOpenInThePanelAndStayWhenNoLongerReadable) {
    signIn();
    open();
    server.answer("GET /app/learning/articles/7",
                  LearningServer::ok({{"id", 7}, {"title", "写景"}, {"canRead", true},
                                      {"contentHtml", "<p>山<b>高</b></p><img src=\"http://127.0.0.1:1/x.png\">"}}));
    LearningFavoriteEntity f;
    f.targetType = QStringLiteral("article");
    f.targetId = 7;
    runSync(logic->openFavoriteArticle(f));
    ASSERT_EQ(logic->learningView, EditorReferenceLearningView::articleDetail);
    ASSERT_TRUE(logic->currentArticle);
    EXPECT_EQ(logic->currentArticle->title, QStringLiteral("写景"));

    // The second reply differs in its title, so applying it by mistake would show up as 锁了 in the
    // check below.
    server.answer("GET /app/learning/articles/7", LearningServer::ok({{"id", 7}, {"title", "锁了"}, {"canRead", false}}));
    // refreshCurrent goes by the current tab. Setting the field directly avoids the storing and
    // loading that switchTab would add.
    logic->currentTab = EditorReferenceTab::favorite;
    runSync(logic->refreshCurrent());
    // One request comes from opening and one from the refresh, which proves the refresh did ask
    // and then kept the readable copy.
    EXPECT_EQ(LearningServer::requestsTo("GET", "/app/learning/articles/7").size(), 2);
    EXPECT_EQ(logic->currentArticle->title, QStringLiteral("写景"));
    logic->backLearningView();
    EXPECT_EQ(logic->learningView, EditorReferenceLearningView::favorites);
    EXPECT_FALSE(logic->currentArticle);

    // A locked article offers the unlock with points and stays on the list.
    f.locked = true;
    runSync(logic->openFavoriteArticle(f));
    settle();
    EXPECT_TRUE(dialog(QStringLiteral("learning_article_unlock_dialog")));
    EXPECT_EQ(logic->learningView, EditorReferenceLearningView::favorites);
}

TEST_F(ReferenceLearningTest, AnUnlockElsewhereShowsWithoutReload) {
    signIn();
    open();
    runSync(logic->loadFavorites(1, QStringLiteral("article"))); // holds article 11, locked
    runSync(logic->openFavoriteBook(bookFavorite(5)));           // holds article 11, locked
    // Both lists must be updated in memory, so the number of requests may not grow from here on.
    const int before = HttpTestPeer::shared().requestCount();
    learningArticleUnlockedStream().publish(11);
    EXPECT_EQ(logic->articleFavorites[0].locked, true); // delivered after the publisher's own part
    settle();
    EXPECT_EQ(logic->articleFavorites[0].locked, false);
    EXPECT_EQ(logic->learningArticles[0].locked, false);
    // The book's reply had no such field for article 11, so this value can only come from the
    // announcement.
    EXPECT_EQ(logic->learningArticles[0].unlocked, true);
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), before);
}
