// The favourites and search dialogs over a scripted learning server on 127.0.0.1: what they
// ask, which replies they keep, the rows they draw and how unlocks and accounts reach them.
#include "learning_kit_fixture.h"
#include "pages/learning/dialogs/learning_favorite_dialog.h"
#include "pages/learning/dialogs/learning_search_dialog.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/utils/learning_unlock_broadcast.h"
#include "pages/learning/widgets/learning_book_views.h"
#include "pages/learning/widgets/learning_list_items.h"
#include "support/png_capture.h"
#include "widget/small_views.h"
#include "widget/text_fields.h"
#include "support/picture_checks.h"

#include <QLineEdit>

namespace {

// The entry's own id is 100 + targetId, so article 7 comes as favourite 107. An id of 7 in a
// converted article can therefore only have come from targetId. There is a createdAt but no
// publishedAt, which decides the date a row can show.
Json lfsArticleFavorite(qint64 targetId, bool locked) {
    return {{"id", 100 + targetId}, {"targetType", "article"}, {"targetId", targetId}, {"title", "人物小传"},
            {"channelName", "技法"}, {"unlockGold", 20}, {"locked", locked}, {"createdAt", "2024-05-01 10:00"}};
}

// Own id is 200 + targetId, so book 5 comes as favourite 205. The article and view counts are left
// out on purpose, and the cover is two spaces, so tests can see how absent and blank values are
// handled.
Json lfsBookFavorite(qint64 targetId) {
    return {{"id", 200 + targetId}, {"targetType", "book"}, {"targetId", targetId}, {"title", "大纲课"},
            {"sectionName", "写作"}, {"remainingUnlockGold", 30}, {"coverUrl", "  "}};
}


// Cases read the requests back through favoriteLists() and searches(), where index 0 is the first
// one sent. A wait on their size shows that a request has arrived, not that its reply has been
// taken in, so tests also wait on the content's own state.
class LearningFavoritesSearchTest : public LearningKitTest {
protected:
    LearningFavoriteContent* favorites() { return inDialog<LearningFavoriteContent>(LearningFavoriteDialog::tag); }
    LearningSearchContent* search() { return inDialog<LearningSearchContent>(LearningSearchDialog::tag); }
    QList<RecordedRequest> favoriteLists() { return server.sent("POST", "/app/learning/favorites/list"); }
    QList<RecordedRequest> searches() { return server.sent("POST", "/app/learning/search"); }
    // Gives the placeholder's text, or an empty string if there is none, so a comparison fails
    // instead of crashing. The body is tested first because findChildren() returns descendants but
    // not the widget itself; dynamic_cast of a null body gives null, so the null check may come
    // second.
    static QString placeholderOf(QWidget* body) {
        if (auto* p = dynamic_cast<EmptyDataPlaceholder*>(body)) return p->text();
        if (!body) return QString();
        for (QWidget* w : body->findChildren<QWidget*>()) {
            if (auto* p = dynamic_cast<EmptyDataPlaceholder*>(w)) return p->text();
        }
        return QString();
    }
    // The content is looked up only after settle(), once the dialog has had its turn of events. It
    // can be null, so callers assert on it before use.
    LearningSearchContent* openSearch() {
        LearningSearchDialog().show();
        settle();
        return search();
    }
    // Calls _search() directly instead of pressing Return or the button, which lets a test ask for
    // a page other than the first. The text must be set before the call, since the keyword is read
    // from the field. The content is used without a null check.
    void runSearch(LearningSearchContent* s, const QString& text, int page = 1) {
        s->field()->edit()->setText(text);
        runSync(s->_search(page));
        settle();
    }
};

} // namespace

TEST(LearningRules, FavouritesAndSearchHitsAsRows) {
    // The JSON holds id 205 and targetId 5; the book must carry 5, since that is the id book
    // requests are made with.
    LearningFavoriteEntity book = LearningFavoriteEntity::fromJson(lfsBookFavorite(5));
    const LearningBookSummaryEntity b = learningFavoriteAsBook(book);
    EXPECT_EQ(b.id, 5);
    EXPECT_EQ(b.remainingUnlockGold, 30);
    EXPECT_EQ(b.coverUrl, std::nullopt); // a blank cover is none
    EXPECT_EQ(b.articleCount, std::nullopt);
    // Counts that are absent stay unset in the entity but print as 0, while the 30 comes from
    // remainingUnlockGold.
    EXPECT_EQ(learningBookFiguresText(b), QStringLiteral("0 篇 · 收费 0 篇 · 剩余解锁 30 积分 · 浏览 0 · 收藏 0"));
    // A cover with spaces around it is trimmed, so the blank cover above comes down to nothing and
    // counts as unset.
    book.coverUrl = QStringLiteral(" http://x/c.png ");
    EXPECT_EQ(learningFavoriteAsBook(book).coverUrl, QStringLiteral("http://x/c.png"));

    const LearningArticleSummaryEntity a = learningFavoriteAsArticle(LearningFavoriteEntity::fromJson(lfsArticleFavorite(7, true)));
    EXPECT_EQ(a.id, 7);
    // The JSON has no such field: the conversion sets it, as an entry in the favourites list is a
    // favourite by definition.
    EXPECT_EQ(a.favorited, true);
    EXPECT_EQ(a.locked, true);
    EXPECT_EQ(a.unlockGold, 20);
    // The time it was made a favourite stands in for the publishing date, which the entry does not
    // carry.
    EXPECT_EQ(a.publishedAt, QStringLiteral("2024-05-01 10:00"));

    // One hit with the kind and id expected of it. Both conversions run on each hit whatever its
    // kind, so the id must come out the same either way.
    struct Row {
        Json hit;
        bool isBook;
        std::optional<qint64> id;
    };
    // Only the exact text "book" makes a book: "Book" and a missing type both count as articles.
    // The id is targetId if present, else the hit's own id; the fourth row has neither and stays
    // without one, even though it has a bookId.
    const Row rows[] = {
        {{{"id", 1}, {"targetType", "book"}, {"targetId", 9}, {"articleCount", 4}, {"favorited", true}}, true, 9},
        {{{"id", 2}, {"targetType", "book"}}, true, 2}, // no targetId: the hit's own id
        {{{"id", 3}, {"targetType", "Book"}, {"targetId", 8}}, false, 8},
        {{{"targetType", "article"}, {"bookId", 4}, {"locked", true}, {"unlocked", false}}, false, std::nullopt},
        {{{"id", 5}}, false, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hit.dump());
        const LearningSearchResultEntity hit = LearningSearchResultEntity::fromJson(row.hit);
        EXPECT_EQ(learningSearchResultIsBook(hit), row.isBook);
        EXPECT_EQ(learningSearchResultAsBook(hit).id, row.id);
        EXPECT_EQ(learningSearchResultAsArticle(hit).id, row.id);
        // The remaining fields are compared with the parsed hit and not with literals, so rows
        // that leave a field out also check that it is passed on as absent.
        EXPECT_EQ(learningSearchResultAsBook(hit).articleCount, hit.articleCount);
        EXPECT_EQ(learningSearchResultAsBook(hit).favorited, hit.favorited);
        EXPECT_EQ(learningSearchResultAsArticle(hit).bookId, hit.bookId);
        EXPECT_EQ(learningSearchResultAsArticle(hit).locked, hit.locked);
        EXPECT_EQ(learningSearchResultAsArticle(hit).unlocked, hit.unlocked);
    }

    QList<LearningSearchResultEntity> hits;
    // Four hits around article 7: the first matches by its own id, the second by targetId although
    // its id is 1. The third has id 7 but is a book, and the fourth points to article 8, so
    // neither may change.
    for (const Json& j : {Json{{"id", 7}, {"targetType", "article"}, {"locked", true}},
                          Json{{"id", 1}, {"targetId", 7}, {"targetType", "article"}, {"locked", true}},
                          Json{{"id", 7}, {"targetType", "book"}, {"locked", true}},
                          Json{{"id", 2}, {"targetId", 8}, {"targetType", "article"}, {"locked", true}}}) {
        hits << LearningSearchResultEntity::fromJson(j);
    }
    // The result tells whether a hit matched: true for 7, which fits the first two hits, and false
    // for 99 below, which fits none.
    EXPECT_TRUE(learningApplyArticleUnlockedStateInSearchResults(hits, 7));
    EXPECT_EQ(hits[0].unlocked, true);
    EXPECT_EQ(hits[1].locked, false);
    EXPECT_EQ(hits[2].locked, true); // a book is no article
    EXPECT_EQ(hits[3].locked, true);
    EXPECT_FALSE(learningApplyArticleUnlockedStateInSearchResults(hits, 99));
}

// Guards against a late reply for one tab landing in another. The tabs go article, book, article,
// book while both book replies are held, so the list must end on the book page whatever order the
// answers come in.
TEST_F(LearningFavoritesSearchTest, FavouritesFollowTheLastTabAndDrawEachRowByItsOwnKind) {
    signIn(100);
    ReplyHold booksHeld; // the book pages answer last
    // The callback captures the hold's state and not the ReplyHold itself. Each reply is built
    // from the request's own targetType and page, so its rows show which tab it was meant for.
    server.answer("POST /app/learning/favorites/list", [hold = booksHeld.state()](const RecordedRequest& r) {
        const bool books = r.json().value("targetType", std::string()) == "book";
        PeerResponse reply = LearningServer::ok(
            LearningServer::page(r.json().value("page", 1), 2, 12,
                                 books ? Json::array({lfsBookFavorite(5)}) : Json::array({lfsArticleFavorite(7, true), lfsArticleFavorite(8, false)})));
        // Only book replies wait; article replies go straight out and so overtake the first book
        // request.
        if (books) reply.hold = hold;
        return reply;
    });
    LearningFavoriteDialog().show();
    settle();
    LearningFavoriteContent* content = favorites();
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(waitUntil([&] { return content->favorites().size() == 2 && !content->isLoading(); }));
    // Comparing the dumped text pins the order of the fields and shows that nothing else is sent.
    EXPECT_EQ(JsonUtil::dump(favoriteLists()[0].json()), R"({"targetType":"article","page":1,"pageSize":10})");
    ASSERT_EQ(content->rows().size(), 2);
    auto* articleRow = dynamic_cast<LearningArticleListItem*>(content->rows()[0]);
    ASSERT_NE(articleRow, nullptr);
    EXPECT_EQ(articleRow->metaRow()->plainText(), QStringLiteral("技法 · 2024-05-01 10:00")); // the favourite's date
    // Article 7 is locked, so its row carries the tag with the points to pay.
    ASSERT_NE(articleRow->pointTag(), nullptr);

    // Another tab: the article rows stay, drawn as articles, until the book page comes.
    content->_selectTab(QStringLiteral("book"));
    settle();
    EXPECT_EQ(content->targetType(), QStringLiteral("book"));
    // The chosen tab is already "book" while the rows are still articles. A row's class must
    // follow the entry's own type, not the tab, or the old rows would be drawn wrongly during the
    // wait.
    EXPECT_NE(dynamic_cast<LearningArticleListItem*>(content->rows().value(0)), nullptr);
    content->_selectTab(QStringLiteral("book")); // the selected tab: nothing
    content->_selectTab(QStringLiteral("article"));
    content->_selectTab(QStringLiteral("book"));
    // Every answer but the held book pages is in before those come.
    ASSERT_TRUE(waitUntil([&] {
        // Four requests: the opening article list, then book, article and book; the tap on the
        // selected tab adds none. Two of them are held, so once no more than that many replies are
        // in flight, the second article reply has been dealt with.
        return favoriteLists().size() == 4 && booksHeld.waiting() == 2 &&
               NetworkClient::repliesInFlight() <= booksHeld.waiting();
    }));
    settle();
    booksHeld.release();
    ASSERT_TRUE(waitUntil([&] { return NetworkClient::repliesInFlight() == 0 && !content->isLoading(); }));
    // Both book replies are let go together, yet the list holds one entry: a page replaces the
    // list and is not added to it.
    ASSERT_EQ(content->favorites().size(), 1);
    EXPECT_EQ(content->favorites()[0].targetType, QStringLiteral("book"));
    // value(0) gives null for an empty list where operator[] would assert, so a missing row shows
    // up as a failed check.
    auto* bookRow = dynamic_cast<LearningBookListItem*>(content->rows().value(0));
    ASSERT_NE(bookRow, nullptr);
    EXPECT_TRUE(shownLabelTexts(bookRow).contains(QStringLiteral("0 篇 · 收费 0 篇 · 剩余解锁 30 积分 · 浏览 0 · 收藏 0")));
    tvlo::test::capturePng(window.get(), "learning_favorites_books");
}

TEST_F(LearningFavoritesSearchTest, FavouritesFollowUnlocksAndReloadTheirPage) {
    signIn(100);
    // The reply says page 2 of 3 whatever page was asked for. The reload at the end can therefore
    // only ask for page 2 if the dialog takes its page from the reply.
    server.answer("POST /app/learning/favorites/list",
                  LearningServer::ok(LearningServer::page(2, 3, 25, Json::array({lfsArticleFavorite(7, true), lfsArticleFavorite(8, true)}))));
    LearningFavoriteDialog().show();
    settle();
    LearningFavoriteContent* content = favorites();
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(waitUntil([&] { return content->favorites().size() == 2 && !content->isLoading(); }));

    // Unlocked elsewhere: shown unlocked here, nothing sent.
    const int before = server.peer().requestCount();
    learningNotifyArticleUnlocked(8);
    settle();
    EXPECT_EQ(content->favorites()[1].locked, false);
    EXPECT_EQ(content->favorites()[0].locked, true);
    EXPECT_EQ(server.peer().requestCount(), before);
    // The list entry changing is not enough: the row itself must be drawn again without its points
    // tag.
    EXPECT_EQ(dynamic_cast<LearningArticleListItem*>(content->rows()[1])->pointTag(), nullptr);

    // Unlocked from its row: the page it was listed on loads again.
    server.answer("POST /app/learning/articles/7/unlock", LearningServer::ok({{"unlocked", true}}));
    server.answer("GET /app/learning/articles/7", LearningServer::ok({{"id", 7}, {"canRead", true}, {"contentHtml", "<p>正文</p>"}}));
    // Row 0 is article 7, still locked, so the tap must bring up the unlock dialog.
    content->_tapRow(0);
    settle();
    ASSERT_NE(unlockDialog(), nullptr);
    tapButton(unlockDialog()->confirmButton());
    // The first list request came from opening the dialog and the broadcast sent none, so the
    // second is the reload after this unlock.
    ASSERT_TRUE(waitUntil([&] { return favoriteLists().size() == 2; }));
    EXPECT_EQ(favoriteLists()[1].json().value("page", 0), 2);
}

TEST_F(LearningFavoritesSearchTest, FavouritesKeepTheirListOnBadRepliesAndSendNothingSignedOut) {
    // Signed out: nothing is sent and the body reads "暂无收藏".
    LearningFavoriteDialog().show();
    settle();
    LearningFavoriteContent* content = favorites();
    ASSERT_NE(content, nullptr);
    settle();
    EXPECT_TRUE(favoriteLists().isEmpty());
    EXPECT_EQ(placeholderOf(content->body()), QStringLiteral("暂无收藏"));
    // The dialog is closed and opened again once signed in, so the content pointer must be fetched
    // anew; the old one belongs to the closed dialog.
    OverlayManager::instance().close(QString::fromUtf8(LearningFavoriteDialog::tag));
    settle();

    signIn(0);
    server.answer("POST /app/learning/favorites/list",
                  LearningServer::ok(LearningServer::page(1, 1, 1, Json::array({lfsArticleFavorite(7, false)}))));
    LearningFavoriteDialog().show();
    settle();
    content = favorites();
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(waitUntil([&] { return content->favorites().size() == 1; }));
    // A reply to a load and the one toast it must raise.
    struct Bad {
        PeerResponse reply;
        const char* toast;
    };
    // A failure shows the server's own message. The other two are successful replies that hold no
    // usable page, one a list without page figures and one a plain string, and both get the
    // general message.
    for (const Bad& bad : {Bad{LearningServer::fail("服务繁忙"), "服务繁忙"},
                           Bad{LearningServer::ok({{"list", Json::array()}}), "加载失败，请稍后重试"},
                           Bad{LearningServer::ok("page"), "加载失败，请稍后重试"}}) {
        server.answer("POST /app/learning/favorites/list", bad.reply);
        // The first load left one entry on page 1. Each bad reply must leave both that entry and
        // the page record in place and clear the loading flag, or the dialog would look busy for
        // good.
        runSync(content->_load(1));
        EXPECT_EQ(takeToasts(), QStringList{bad.toast});
        EXPECT_FALSE(content->isLoading());
        EXPECT_EQ(content->favorites().size(), 1);
        ASSERT_TRUE(content->pageRecord());
    }

    // Signed out while open: emptied, and nothing more is asked.
    const int sentBefore = int(favoriteLists().size());
    // Signing out empties the list through the open dialog's own handling, without a load. The
    // explicit _load(1) that follows must then return before it sends anything.
    runSync(Account::instance().clear());
    settle();
    EXPECT_TRUE(content->favorites().isEmpty());
    EXPECT_FALSE(content->pageRecord());
    runSync(content->_load(1));
    EXPECT_EQ(favoriteLists().size(), sentBefore);
    EXPECT_EQ(placeholderOf(content->body()), QStringLiteral("暂无收藏"));
}

// Nobody is signed in here and the search is still sent, unlike the favourites list, which needs
// an account.
TEST_F(LearningFavoritesSearchTest, SearchTrimsTheKeywordAndDrawsTheMixedHitsInTheirOrder) {
    LearningSearchContent* content = openSearch();
    ASSERT_NE(content, nullptr);
    // focusWidget() names the window's focus child even while the window is not active, where
    // hasFocus() would be false.
    EXPECT_EQ(content->field()->edit()->window()->focusWidget(), content->field()->edit());
    EXPECT_EQ(placeholderOf(content->body()), QStringLiteral("输入关键词后搜索"));

    // Three spaces trim down to nothing, so the search is refused before a request is made, and it
    // must not count as a search done, or the opening hint would give way to the no-results text.
    runSearch(content, QStringLiteral("   "));
    EXPECT_EQ(takeToasts(), QStringList{"请输入搜索关键词"});
    EXPECT_TRUE(searches().isEmpty());
    EXPECT_FALSE(content->hasSearched());

    server.answer("POST /app/learning/search",
                  LearningServer::ok(LearningServer::page(1, 1, 3, Json::array({
                      {{"id", 1}, {"targetType", "article"}, {"targetId", 7}, {"title", "人物小传"}, {"locked", true}, {"unlockGold", 20}},
                      {{"id", 2}, {"targetType", "book"}, {"targetId", 5}, {"title", "大纲课"}, {"articleCount", 12}},
                      {{"id", 3}, {"title", "开篇"}},
                  }))));
    // Only the outer spaces go: " a b " is sent as "a b".
    runSearch(content, QStringLiteral(" a b "));
    ASSERT_TRUE(waitUntil([&] { return content->results().size() == 3; }));
    EXPECT_EQ(JsonUtil::dump(searches()[0].json()), R"({"keyword":"a b","page":1,"pageSize":10})");
    ASSERT_EQ(content->rows().size(), 3);
    EXPECT_NE(dynamic_cast<LearningArticleListItem*>(content->rows()[0]), nullptr);
    EXPECT_NE(dynamic_cast<LearningBookListItem*>(content->rows()[1]), nullptr);
    // The third hit has no targetType, and anything not marked as a book is drawn as an article.
    EXPECT_NE(dynamic_cast<LearningArticleListItem*>(content->rows()[2]), nullptr);

    // No hits: "暂无搜索结果"; a failure keeps the hits shown.
    server.answer("POST /app/learning/search", LearningServer::fail("搜索服务不可用"));
    runSearch(content, QStringLiteral("人物"));
    EXPECT_EQ(takeToasts(), QStringList{"搜索服务不可用"});
    EXPECT_EQ(content->results().size(), 3);
    EXPECT_FALSE(content->isLoading());
    // A successful reply with no hits does replace the list, unlike the failure just before it.
    server.answer("POST /app/learning/search", LearningServer::ok(LearningServer::page(1, 0, 0, Json::array())));
    runSearch(content, QStringLiteral("无此词"));
    EXPECT_EQ(placeholderOf(content->body()), QStringLiteral("暂无搜索结果"));
}

// A blank submit while a search is running must not make that search stale. If it did, the held
// reply would be dropped on arrival and the button would stay busy.
TEST_F(LearningFavoritesSearchTest, ABlankSubmitDoesNotStrandASearchInFlight) {
    LearningSearchContent* content = openSearch();
    ASSERT_NE(content, nullptr);
    ReplyHold searchHeld;
    server.answer("POST /app/learning/search",
                  LearningServer::ok(LearningServer::page(1, 1, 1, Json::array({{{"id", 3}, {"title", "开篇"}}})))
                      .heldBy(searchHeld));
    content->field()->edit()->setText(QStringLiteral("开篇"));
    // Return is pressed in the field so that the search starts as it does for a user and is left
    // pending on the held reply.
    QTest::keyClick(content->field()->edit(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(content->isLoading());
    EXPECT_TRUE(content->searchButton()->isBusy());
    content->field()->edit()->clear();
    QTest::keyClick(content->field()->edit(), Qt::Key_Return);
    // The reply has to reach the hold before it can be let go, hence a release that waits for it.
    ASSERT_TRUE(searchHeld.releaseWhenWaiting());
    ASSERT_TRUE(waitUntil([&] { return content->results().size() == 1; }));
    EXPECT_FALSE(content->isLoading());
    EXPECT_FALSE(content->searchButton()->isBusy());
    // The blank submit sent nothing, so the only request is the first.
    EXPECT_EQ(searches().size(), 1);
}

// Three ways a hit can change: a book made a favourite searches the page again, a broadcast turns
// matching hits, and an unlock from a row turns that row alone.
TEST_F(LearningFavoritesSearchTest, SearchHitsTurnUnlockedOneByOneAndABookChangeSearchesThePageAgain) {
    signIn(100);
    LearningSearchContent* content = openSearch();
    ASSERT_NE(content, nullptr);
    // Two hits point to the same article 7. That is what later tells the tapped row's own update,
    // which changes one of them, from the broadcast, which would change both.
    server.answer("POST /app/learning/search",
                  LearningServer::ok(LearningServer::page(2, 3, 23, Json::array({
                      {{"id", 9}, {"targetType", "article"}, {"locked", true}, {"unlockGold", 10}}, // no targetId
                      {{"id", 1}, {"targetType", "article"}, {"targetId", 7}, {"locked", true}, {"unlockGold", 10}},
                      {{"id", 2}, {"targetType", "article"}, {"targetId", 7}, {"locked", true}, {"unlockGold", 10}},
                      {{"id", 3}, {"targetType", "book"}, {"targetId", 5}, {"title", "大纲课"}},
                  }))));
    // Searched at page 2 so that the repeated search can be seen to keep the page and not fall
    // back to 1.
    runSearch(content, QStringLiteral("人物"), 2);
    ASSERT_TRUE(waitUntil([&] { return content->results().size() == 4; }));

    // A book opened from a hit and made a favourite: the search runs again at its page.
    server.answer("GET /app/learning/books/5", LearningServer::ok({{"id", 5}, {"title", "大纲课"}}));
    server.answer("POST /app/learning/favorite/toggle", LearningServer::ok(true));
    content->_tapRow(3);
    settle();
    auto* detail = inDialog<LearningBookDetailContent>(LearningBookDetailDialog::tag);
    ASSERT_NE(detail, nullptr);
    // The toggle needs the book, so its detail has to be loaded first.
    ASSERT_TRUE(waitUntil([&] { return detail->book().has_value(); }));
    runSync(detail->_toggleFavorite());
    // The request count alone would be reached before the reply is handled, so the wait also needs
    // loading to be over.
    ASSERT_TRUE(waitUntil([&] { return searches().size() == 2 && !content->isLoading(); }));
    EXPECT_EQ(JsonUtil::dump(searches()[1].json()), R"({"keyword":"人物","page":2,"pageSize":10})");
    OverlayManager::instance().close(QString::fromUtf8(LearningBookDetailDialog::tag));
    settle();

    // Heard from elsewhere, matched by the hit's own id without a targetId.
    learningNotifyArticleUnlocked(9);
    settle();
    EXPECT_EQ(content->results()[0].unlocked, true);
    EXPECT_EQ(content->results()[1].locked, true);

    // Unlocked from its row: only that row, and nothing searched again.
    server.answer("POST /app/learning/articles/7/unlock", LearningServer::ok({{"unlocked", true}}));
    server.answer("GET /app/learning/articles/7", LearningServer::ok({{"id", 7}, {"canRead", true}, {"contentHtml", "<p>正文</p>"}}));
    // A receiver of its own for the listener. The disconnect further down names only the content
    // as receiver, so this connection survives and tells when the broadcast has gone out.
    QObject context;
    bool heard = false;
    QObject::connect(&learningArticleUnlockedStream(), &LearningArticleUnlockedStream::articleUnlocked, &context,
                     [&](qint64) { heard = true; });
    content->_tapRow(1);
    settle();
    ASSERT_NE(unlockDialog(), nullptr);
    // Drop the broadcast's share so only the row's own update shows.
    QObject::disconnect(&learningArticleUnlockedStream(), nullptr, content, nullptr);
    tapButton(unlockDialog()->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return content->results()[1].unlocked == true; }));
    // Without this wait the check on the second hit could pass merely because the broadcast had
    // not been sent yet.
    ASSERT_TRUE(waitUntil([&] { return heard; }));
    settle();
    // Same article as the tapped row, but with the broadcast cut off nothing reaches it, so the
    // change at index 1 came from the row itself.
    EXPECT_EQ(content->results()[2].locked, true);
    // The two are the first search and the one after the favourite; the unlock adds none.
    EXPECT_EQ(searches().size(), 2);
}

TEST_F(LearningFavoritesSearchTest, AnAccountChangeEmptiesTheHitsAndSearchesAgain) {
    signIn(0);
    LearningSearchContent* content = openSearch();
    ASSERT_NE(content, nullptr);
    server.answer("POST /app/learning/search",
                  LearningServer::ok(LearningServer::page(1, 1, 1, Json::array({{{"id", 3}, {"title", "开篇"}}}))));
    runSearch(content, QStringLiteral("开篇"));
    ASSERT_TRUE(waitUntil([&] { return content->results().size() == 1; }));
    UserEntity other;
    other.userId = 8;
    Account::instance().setSignedIn(other, QStringLiteral("token-8"));
    settle();
    // One hit was already there before the account changed, so the size proves nothing alone;
    // together with the second request it shows the list filled for the new account.
    ASSERT_TRUE(waitUntil([&] { return searches().size() == 2 && content->results().size() == 1; }));
    EXPECT_EQ(searches()[1].json().value("keyword", std::string()), "开篇");
}

TEST_F(LearningFavoritesSearchTest, PicturesOfBothDialogsInBothThemes) {
    signIn(100);
    // The reply mixes articles and a book whatever tab asks, so one picture shows both kinds of
    // row.
    server.answer("POST /app/learning/favorites/list",
                  LearningServer::ok(LearningServer::page(1, 2, 12, Json::array({lfsArticleFavorite(7, true), lfsArticleFavorite(8, false),
                                                                                 lfsBookFavorite(5)}))));
    server.answer("POST /app/learning/search",
                  LearningServer::ok(LearningServer::page(1, 3, 21, Json::array({
                      {{"id", 1}, {"targetType", "article"}, {"targetId", 7}, {"title", "人物小传的三种写法"}, {"channelName", "技法"},
                       {"bookId", 5}, {"bookTitle", "大纲课"}, {"publishedAt", "2024-03-01"}, {"locked", true}, {"unlockGold", 20}},
                      {{"id", 2}, {"targetType", "book"}, {"targetId", 5}, {"title", "大纲课"}, {"sectionName", "写作"},
                       {"articleCount", 12}, {"lockedArticleCount", 3}, {"remainingUnlockGold", 30}},
                      {{"id", 3}, {"targetType", "article"}, {"title", "开篇三章"}, {"publishedAt", "2024-02-11"}},
                  }))));
    // Both dialogs are closed and opened again for each theme, so they are built under the theme
    // they are pictured in.
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        LearningFavoriteDialog().show();
        settle();
        ASSERT_NE(favorites(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return favorites()->favorites().size() == 3; }));
        settle();
        const QImage favoritesShot =
            tvlo::test::capturePng(window.get(), dark ? "learning_favorites_dark" : "learning_favorites_light");
        // Only the dialog's own region is judged, so the window around it cannot decide the
        // result.
        EXPECT_TRUE(tvlo::test::paintedInTheme(favoritesShot, tvlo::test::regionOf(favoritesShot, window.get(), favorites()),
                                               dark, 300));
        // Closed before the search opens, so that each picture shows a single dialog.
        OverlayManager::instance().close(QString::fromUtf8(LearningFavoriteDialog::tag));
        settle();
        LearningSearchContent* content = openSearch();
        ASSERT_NE(content, nullptr);
        runSearch(content, QStringLiteral("人物"));
        ASSERT_TRUE(waitUntil([&] { return content->results().size() == 3; }));
        settle();
        const QImage searchShot =
            tvlo::test::capturePng(window.get(), dark ? "learning_search_dark" : "learning_search_light");
        EXPECT_TRUE(tvlo::test::paintedInTheme(searchShot, tvlo::test::regionOf(searchShot, window.get(), content), dark,
                                               300));
        OverlayManager::instance().close(QString::fromUtf8(LearningSearchDialog::tag));
        settle();
    }
}


// The book list has to follow the same rule as the favourites: a successful reply that holds no
// page is treated like a failure and leaves the books shown.
TEST_F(LearningFavoritesSearchTest, TheBookListTreatsAReplyWithoutAPageAsAFailedLoad) {
    server.answer("POST /app/learning/books/list",
                  LearningServer::ok(LearningServer::page(1, 1, 1, Json::array({{{"id", 5}, {"title", "大纲课"}}}))));
    LearningSectionEntity section;
    section.sectionCode = QStringLiteral("craft");
    LearningBookListDialog(section, std::nullopt).show();
    settle();
    auto* list = inDialog<LearningBookListContent>(LearningBookListDialog::tag);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return list->books().size() == 1; }));
    // The reply has a current page, given as text, but no list and no totals, so it must not be
    // read as an empty page that would clear the books.
    server.answer("POST /app/learning/books/list", LearningServer::ok({{"currentPage", "1"}}));
    runSync(list->_load(1));
    EXPECT_EQ(takeToasts(), QStringList{"加载失败，请稍后重试"});
    EXPECT_EQ(list->books().size(), 1);
    EXPECT_FALSE(list->isLoading());
}
