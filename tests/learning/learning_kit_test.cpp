// The learning centre's shared pieces over a real overlay window and a scripted learning
// server on 127.0.0.1: the display rules, the tap rule, the unlock and detail dialogs, the
// favourite toggle, the pager, the channel strip, the carousel and the look of a row.
#include "characters/character_dialog_fixture.h"
#include "data/account/account.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "learning_kit_fixture.h"
#include "pages/learning/dialogs/learning_article_detail_dialog.h"
#include "pages/learning/dialogs/learning_article_unlock_dialog.h"
#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "pages/learning/widgets/learning_book_views.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "pages/learning/utils/learning_article_favorite_util.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/utils/learning_unlock_broadcast.h"
#include "pages/learning/widgets/learning_article_detail_view.h"
#include "pages/learning/widgets/learning_banner_carousel.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_channel_filter.h"
#include "pages/learning/widgets/learning_list_items.h"
#include "pages/learning/widgets/learning_pager.h"
#include "pages/learning/widgets/learning_style.h"
#include "support/learning_server.h"
#include "support/png_capture.h"
#include "utils/motion_preferences.h"
#include "widget/small_views.h"
#include "widget/text_fields.h"
#include "support/picture_checks.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>


// Checks the plain functions that need neither window nor server. The functions that apply an
// unlock edit their argument in place and return whether something changed, so both the result and
// the edited entries are checked.
TEST(LearningRules, TagsHintsAndAppliedUnlocks) {
    // A locked article without a price still gets a tag, with the price read as 0. An unlocked one
    // has no tag, whatever its price.
    EXPECT_EQ(learningArticleUnlockTagText(true, std::nullopt), QStringLiteral("0积分"));
    EXPECT_EQ(learningArticleUnlockTagText(true, 20), QStringLiteral("20积分"));
    EXPECT_EQ(learningArticleUnlockTagText(false, 20), std::nullopt);
    // The price comes first and the balance second: 50 − 20 leaves 30 points missing. A price of 0
    // is covered by a balance of 0, so there is no hint.
    EXPECT_EQ(learningArticleUnlockBalanceHint(50, 20), QStringLiteral("积分不足，还差 30 积分"));
    EXPECT_EQ(learningArticleUnlockBalanceHint(0, 0), std::nullopt);
    // A blank name counts as a missing one. With both parts gone the text falls back to the label
    // for a standalone article; with one left, that one stands alone without a separator.
    EXPECT_EQ(learningArticleMetaText(QStringLiteral("  "), std::nullopt), QStringLiteral("独立文章"));
    EXPECT_EQ(learningArticleMetaText(QStringLiteral("技法"), QStringLiteral(" ")), QStringLiteral("技法"));
    // The typed text is trimmed and then held within 1 and the page total: 7 of 5 pages becomes 5,
    // and 0 becomes 1. Text that is no number, or a total of 0 pages, gives no target at all.
    EXPECT_EQ(learningPagerJumpTarget(QStringLiteral(" 7 "), 5), 5);
    EXPECT_EQ(learningPagerJumpTarget(QStringLiteral("0"), 5), 1);
    EXPECT_EQ(learningPagerJumpTarget(QStringLiteral("ab"), 5), std::nullopt);
    EXPECT_EQ(learningPagerJumpTarget(QStringLiteral("3"), 0), std::nullopt);

    // Id 9 is listed twice, once locked and once with its lock state unset. Both copies must be
    // marked, while id 3 stays locked.
    QList<LearningArticleSummaryEntity> list{lktSummary(9, true), lktSummary(3, true), lktSummary(9, std::nullopt)};
    EXPECT_TRUE(learningApplyArticleUnlockedStateInSummaries(list, 9));
    EXPECT_EQ(list[0].locked, false);
    EXPECT_EQ(list[2].unlocked, true);
    EXPECT_EQ(list[1].locked, true);
    EXPECT_FALSE(learningApplyArticleUnlockedStateInSummaries(list, 9)); // already unlocked

    LearningFavoriteEntity book, article;
    book.targetType = QStringLiteral("book");
    book.targetId = 9;
    book.locked = true;
    // The copy shares id 9 and the lock with the book and differs only in its type. Book and
    // article ids may coincide, so matching on the id alone would unlock the book as well.
    article = book;
    article.targetType = QStringLiteral("article");
    QList<LearningFavoriteEntity> favorites{book, article};
    EXPECT_TRUE(learningApplyArticleUnlockedStateInFavorites(favorites, 9));
    EXPECT_EQ(favorites[0].locked, true);
    EXPECT_EQ(favorites[1].locked, false);

    std::optional<LearningHomeEntity> home;
    // A home page that has not loaded is a plain "nothing changed", so a caller need not test for
    // it first.
    EXPECT_FALSE(learningApplyArticleUnlockedStateInHome(home, 9));
    home.emplace();
    // The first section stays without articles, so the walk has to step over it and still reach
    // the two sections behind it, which both list article 9.
    LearningSectionArticlesEntity empty, a, b;
    a.articles = QList<LearningArticleSummaryEntity>{lktSummary(9, true)};
    b.articles = QList<LearningArticleSummaryEntity>{lktSummary(9, true)};
    home->latestSections = QList<LearningSectionArticlesEntity>{empty, a, b};
    EXPECT_TRUE(learningApplyArticleUnlockedStateInHome(home, 9));
    EXPECT_EQ((*home->latestSections)[2].articles->at(0).locked, false); // every section, no early stop

    LearningArticleDetailEntity detail;
    // Starts from a detail with no count set. Taking a favourite away must stop at 0 and not give
    // −1; adding one afterwards counts from there to 1.
    applyLearningArticleFavoriteState(detail, false);
    EXPECT_EQ(detail.favoriteCount, 0);
    applyLearningArticleFavoriteState(detail, true);
    EXPECT_EQ(detail.favoriteCount, 1);
    EXPECT_EQ(detail.favorited, true);
}

// Checks the decision a tap makes from the list entry alone, then the text and size rules of the
// detail dialog and the widgets around it.
TEST(LearningRules, TheTapRuleAndTheDetailMetaLine) {
    // The missing id is decided before the lock: without an id there is nothing to request, so
    // even a locked entry gives no action.
    EXPECT_EQ(learningArticleTapAction(lktSummary(std::nullopt, true), true), std::nullopt);
    EXPECT_EQ(learningArticleTapAction(lktSummary(1, true), true), LearningArticleTapAction::unlock);
    EXPECT_EQ(learningArticleTapAction(lktSummary(1, true), false), LearningArticleTapAction::login);
    EXPECT_EQ(learningArticleTapAction(lktSummary(1, false), false), LearningArticleTapAction::open);
    // An unset lock is treated as open, not as locked. The server's answer about reading then
    // decides, as the tap test below shows.
    EXPECT_EQ(learningArticleTapAction(lktSummary(1, std::nullopt), true), LearningArticleTapAction::open);

    LearningArticleDetailEntity a;
    EXPECT_EQ(LearningArticleDetailView::_metaText(a), QString());
    // Channel and section are both set, but the line names only the channel, trimmed. The section
    // is a fallback and appears once the channel is reset further down.
    a.channelName = QStringLiteral(" 技法 ");
    a.sectionName = QStringLiteral("写作");
    a.bookTitle = QStringLiteral("大纲");
    // A count of 0 is a value and is shown, whereas an unset count is left out, as the empty line
    // of the untouched detail proves. The blank date is dropped like a missing one.
    a.viewCount = 0;
    a.favoriteCount = 3;
    a.publishedAt = QStringLiteral("   ");
    EXPECT_EQ(LearningArticleDetailView::_metaText(a), QStringLiteral("技法 · 大纲 · 浏览 0 · 收藏 3"));
    a.channelName.reset();
    a.publishedAt = QStringLiteral("2024-03-01");
    EXPECT_EQ(LearningArticleDetailView::_metaText(a), QStringLiteral("写作 · 大纲 · 浏览 0 · 收藏 3 · 2024-03-01"));

    // The first result is 88 % of each side: 1000 gives 880 and 800 gives 704. The larger window
    // would exceed the limits on that scale, with 1232 and 880, so it gets the maximum of 920 by
    // 780.
    EXPECT_EQ(LearningArticleDetailDialogContent::dialogSizeFor({1000, 800}), QSize(880, 704));
    EXPECT_EQ(LearningArticleDetailDialogContent::dialogSizeFor({1400, 1000}), QSize(920, 780));
    EXPECT_EQ(LearningBookGrid::columnsFor(500), 3);
    EXPECT_EQ(LearningBookGrid::columnsFor(1200), 6);
    // Each call shows one part of the step rule: 0.45 × 200 is 90 and is raised to 140, 0.45 × 400
    // is 180 and is kept, and 0.45 × 1000 is 450 and is cut to 240.
    EXPECT_EQ(LearningChannelFilter::arrowStep(200), 140);
    EXPECT_EQ(LearningChannelFilter::arrowStep(400), 180);
    EXPECT_EQ(LearningChannelFilter::arrowStep(1000), 240);
}

// Follows a tap through its two decisions. The lock state in the list entry is looked at first and
// can end the tap without a request; otherwise the article is fetched, and the reply's canRead
// decides between reading, signing in and unlocking. The steps share one server and one account,
// so the request counts add up.
TEST_F(LearningKitTest, TapsOpenAskForSignInOrOfferTheUnlockAsTheServerSays) {
    // Locked and signed out: only the sign-in, nothing sent.
    tap(lktSummary(7, true, 20));
    EXPECT_EQ(loginDialogs, 1);
    EXPECT_EQ(server.peer().requestCount(), 0);

    // Listed unlocked, but the server says no: sign-in while signed out.
    server.answer("GET /app/learning/articles/7", LearningServer::ok({{"id", 7}, {"title", "锁着"}, {"canRead", false}, {"unlockGold", 20}}));
    // The entry claims to be unlocked, so the article is requested, and canRead false in the reply
    // overrides the list. The sign-in count goes from 1 to 2, and no unlock dialog may appear for
    // a signed-out reader.
    tap(lktSummary(7, false));
    EXPECT_EQ(loginDialogs, 2);
    EXPECT_EQ(unlockDialog(), nullptr);

    signIn(100);
    tap(lktSummary(7, false)); // signed in: the unlock offer
    ASSERT_NE(unlockDialog(), nullptr);
    // The dialog is closed before the next tap, because unlockDialog() looks only at the tag and
    // would otherwise find this one again.
    OverlayManager::instance().close(QString::fromUtf8(LearningArticleUnlockDialog::tag));
    settle();

    tap(lktSummary(7, true, 20)); // locked and signed in: the offer without a request
    // The two requests come from the taps on the entry listed as unlocked, one signed out and one
    // signed in. The tap on the locked entry must not add a third.
    EXPECT_EQ(sent("GET", "/app/learning/articles/7"), 2);
    ASSERT_NE(unlockDialog(), nullptr);
    OverlayManager::instance().close(QString::fromUtf8(LearningArticleUnlockDialog::tag));
    settle();

    // A 200 without an object: nothing at all.
    server.answer("GET /app/learning/articles/8", LearningServer::ok(Json::array({1})));
    tap(lktSummary(8, false));
    EXPECT_TRUE(openTags().isEmpty());
    EXPECT_TRUE(takeToasts().isEmpty());

    // A failure shows the server's message; a readable article opens the detail dialog.
    server.answer("GET /app/learning/articles/9", LearningServer::fail("文章已下架"));
    // With the lock state unset the tap goes to the server, so the failure reaches the reader as a
    // toast and not as a dialog.
    tap(lktSummary(9, std::nullopt));
    EXPECT_EQ(takeToasts(), QStringList{"文章已下架"});
    server.answer("GET /app/learning/articles/10",
                  LearningServer::ok({{"id", 10}, {"title", "开篇"}, {"canRead", true}, {"contentHtml", "<p>山高</p>"}}));
    tap(lktSummary(10, std::nullopt));
    ASSERT_NE(detailDialog(), nullptr);
    ASSERT_NE(detailDialog()->articleView(), nullptr);
    EXPECT_EQ(detailDialog()->articleView()->bodyText(), QStringLiteral("山高"));
}

// Walks the dialog through four cases in one session: too few points, a refusal by the server, a
// success, and an account that changed while the dialog was open. The number of unlock requests is
// carried through the cases: 0, 1, 2 and still 2.
TEST_F(LearningKitTest, TheUnlockDialogChecksTheBalanceAndTheAccountAndAnnouncesASuccessAfterItsCompletion) {
    signIn(20);
    LearningArticleUnlockDialog(7, QStringLiteral("人物小传"), 50, [] {}).show();
    settle();
    LearningArticleUnlockContent* poor = unlockDialog();
    ASSERT_NE(poor, nullptr);
    EXPECT_EQ(poor->hintText(), QStringLiteral("积分不足，还差 30 积分"));
    EXPECT_FALSE(poor->confirmButton()->isUsable());
    EXPECT_EQ(poor->balanceCard()->valueText(), QStringLiteral("20"));
    // A click on the unusable button must have no effect, so the balance check keeps the request
    // from being sent and does not merely grey the button out.
    tapButton(poor->confirmButton());
    EXPECT_EQ(sent("POST", "/app/learning/articles/7/unlock"), 0);
    tvlo::test::capturePng(window.get(), "learning_unlock_poor");
    OverlayManager::instance().close(QString::fromUtf8(LearningArticleUnlockDialog::tag));
    settle();

    // A refusal keeps the dialog, not busy.
    server.answer("POST /app/learning/articles/7/unlock", LearningServer::fail("积分不足"));
    // The price of 0 takes the balance check out of play: there is no hint, the button works, and
    // the refusal can only come from the server's reply.
    LearningArticleUnlockDialog(7, QStringLiteral("人物小传"), 0, [] {}).show();
    settle();
    ASSERT_NE(unlockDialog(), nullptr);
    EXPECT_EQ(unlockDialog()->hintText(), QString());
    tapButton(unlockDialog()->confirmButton());
    // The server records the request before the dialog has handled the reply, so the request and
    // the end of the busy state are waited for one after the other. The toast is read only after
    // both.
    ASSERT_TRUE(waitUntil([&] { return sent("POST", "/app/learning/articles/7/unlock") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !unlockDialog()->isBusy(); }));
    EXPECT_EQ(takeToasts(), QStringList{"积分不足"});
    ASSERT_NE(unlockDialog(), nullptr);

    // Success with a blank message: "解锁成功"; the completion runs before any listener hears.
    server.answer("POST /app/learning/articles/7/unlock", LearningServer::ok({{"unlocked", true}, {"message", "  "}}));
    QStringList order;
    // The context bounds the life of the connection. It is declared after the list, so it is
    // destroyed first and the lambda cannot be called with the list already gone.
    QObject context;
    QObject::connect(&learningArticleUnlockedStream(), &LearningArticleUnlockedStream::articleUnlocked, &context,
                     [&](qint64 id) { order << QStringLiteral("heard %1").arg(id); });
    // The refused dialog is still open under the same tag and has to go before the next one is
    // shown.
    OverlayManager::instance().close(QString::fromUtf8(LearningArticleUnlockDialog::tag));
    settle();
    LearningArticleUnlockDialog(7, QStringLiteral("人物小传"), 0, [&] { order << QStringLiteral("completed"); }).show();
    settle();
    tapButton(unlockDialog()->confirmButton());
    // Waits for both entries, since the order is what matters: the opener's completion must be
    // done before the stream tells other listeners about article 7.
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (QStringList{"completed", "heard 7"}));
    EXPECT_EQ(unlockDialog(), nullptr);
    EXPECT_EQ(takeToasts(), QStringList{"解锁成功"});
    ASSERT_TRUE(waitUntil([&] { return sent("GET", "/app/user/info") == 1; })); // the balance is refreshed

    // Another account since the dialog opened: nothing is sent.
    server.answer("POST /app/learning/articles/7/unlock", LearningServer::ok({{"message", " 已解锁，请查收 "}}));
    // This dialog is opened under user 7 and stays open while user 8 signs in. It is free and user
    // 8 has 500 points, so nothing but the changed account can stop the confirmation.
    LearningArticleUnlockDialog(7, QStringLiteral("人物小传"), 0, [] {}).show();
    settle();
    UserEntity other;
    other.userId = 8;
    other.gold = 500;
    Account::instance().setSignedIn(other, QStringLiteral("token-8"));
    settle();
    tapButton(unlockDialog()->confirmButton());
    EXPECT_EQ(takeToasts(), QStringList{"账号已变更，请重新操作"});
    // Still the two requests from the refusal and the success. The account is compared before
    // sending, so a confirmation meant for one user is not charged to another.
    EXPECT_EQ(sent("POST", "/app/learning/articles/7/unlock"), 2);
}

// Runs the whole chain from one tap: the offer, the confirmed unlock, the callbacks for the list,
// and the request that opens the article. The caller is handed the marked entry and the loaded
// article through its callbacks.
TEST_F(LearningKitTest, AnUnlockFromATapMarksTheEntryAndOpensTheArticle) {
    signIn(100);
    server.answer("POST /app/learning/articles/7/unlock", LearningServer::ok({{"message", " 已解锁，请查收 "}}));
    server.answer("GET /app/learning/articles/7",
                  LearningServer::ok({{"id", 7}, {"title", "人物小传"}, {"canRead", true}, {"contentHtml", "<p>正文</p>"}}));
    int changed = 0;
    std::optional<LearningArticleSummaryEntity> unlocked;
    std::optional<LearningArticleDetailEntity> opened;
    LearningArticleTapCallbacks callbacks;
    callbacks.onChanged = [&] { ++changed; };
    callbacks.onUnlocked = [&](const LearningArticleSummaryEntity& s) { unlocked = s; };
    callbacks.onOpen = [&](const LearningArticleDetailEntity& d) { opened = d; };
    // 100 points cover the price of 30, so the confirm button can be used. The entry is listed as
    // locked, so the offer comes before the article is requested.
    tap(lktSummary(7, true, 30), callbacks);
    ASSERT_NE(unlockDialog(), nullptr);
    tapButton(unlockDialog()->confirmButton());
    // The opened article is the end of the chain, so once it has arrived the results of the
    // earlier steps can be checked without waiting again.
    ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }));
    ASSERT_TRUE(unlocked);
    // Both flags are set on the entry that is handed back. A list that stores it then shows the
    // article as unlocked without loading the page again.
    EXPECT_EQ(unlocked->locked, false);
    EXPECT_EQ(unlocked->unlocked, true);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(opened->title, QStringLiteral("人物小传"));
    EXPECT_EQ(takeToasts(), QStringList{" 已解锁，请查收 "}); // shown as the server sent it
}

// The toggle takes its new state from the reply and does not simply flip the old one. It writes
// that state into the article it was given, tells the caller through the callback, and returns
// nothing when no state was learnt.
TEST_F(LearningKitTest, TheFavouriteToggleSendsItsBodyAndReadsOnlyTrueAsFavourite) {
    // One article object serves all the calls, so each row below starts from the state and count
    // the row before it left behind.
    auto article = std::make_shared<LearningArticleDetailEntity>();
    article->id = 7;
    EXPECT_EQ(runSync(toggleLearningArticleDetailFavorite(article)), std::nullopt); // signed out
    EXPECT_EQ(loginDialogs, 1);
    EXPECT_EQ(server.peer().requestCount(), 0);

    signIn(0);
    struct Row {
        Json data;
        std::optional<bool> expected;
        const char* toast;
    };
    // The rows send the JSON boolean true, the number 1 and the text "true". Only the boolean
    // counts as a favourite; the other two are read as removed, although they look like a yes.
    for (const Row& row : {Row{true, true, "已收藏"}, Row{1, false, "已取消收藏"}, Row{"true", false, "已取消收藏"}}) {
        // Names the reply in a failure message, since the three rows share the same checks.
        SCOPED_TRACE(row.data.dump());
        server.answer("POST /app/learning/favorite/toggle", LearningServer::ok(row.data));
        int changed = 0;
        EXPECT_EQ(runSync(toggleLearningArticleDetailFavorite(article, [&] { ++changed; })), row.expected);
        EXPECT_EQ(article->favorited, row.expected);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(takeToasts(), QStringList{row.toast});
    }
    EXPECT_EQ(article->favoriteCount, 0); // 0 + 1 − 1 − 1, never below 0
    const QList<RecordedRequest> sentToggles = server.sent("POST", "/app/learning/favorite/toggle");
    // One request per row. The signed-out call at the start asked for a sign-in and sent nothing,
    // so the first recorded body belongs to the first row.
    ASSERT_EQ(sentToggles.size(), 3);
    // The body is compared as text, so this fixes the order of the keys as well as their values.
    EXPECT_EQ(JsonUtil::dump(sentToggles[0].json()), R"({"targetType":"article","targetId":7})");

    server.answer("POST /app/learning/favorite/toggle", LearningServer::fail("操作太频繁"));
    // A failed toggle returns no state, just as the signed-out call did, but it shows the server's
    // message and opens no sign-in.
    EXPECT_EQ(runSync(toggleLearningArticleDetailFavorite(article)), std::nullopt);
    EXPECT_EQ(takeToasts(), QStringList{"操作太频繁"});
}

// Opens the dialog with an article it already has, then changes the account and reloads twice. An
// account change empties the dialog before it asks again, while a failed reload under the same
// account keeps what is shown.
TEST_F(LearningKitTest, TheDetailDialogFollowsTheAccountAndKeepsTheArticleOnAFailedReload) {
    signIn(0);
    LearningArticleDetailEntity article;
    article.id = 7;
    // The blank title is deliberate: the dialog must treat it like a missing one and show its own
    // wording for an untitled article.
    article.title = QStringLiteral("  ");
    article.canRead = true;
    article.contentHtml = QStringLiteral("<p>第一段</p>");
    LearningArticleDetailDialog(article).show();
    settle();
    LearningArticleDetailDialogContent* content = detailDialog();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(server.peer().requestCount(), 0); // opening sends nothing
    ASSERT_NE(content->articleView(), nullptr);
    EXPECT_TRUE(shownLabelTexts(content).contains(QStringLiteral("无标题文章")));
    EXPECT_EQ(content->favoriteButton()->accessibleName(), QStringLiteral("收藏文章"));
    // The retry button does not exist until a reload has failed, so null is the normal state here.
    EXPECT_EQ(content->retryButton(), nullptr);
    tvlo::test::capturePng(window.get(), "learning_article_detail");

    // Another account: the article goes, then comes back as the new account may read it.
    server.answer("GET /app/learning/articles/7", LearningServer::ok({{"id", 7}, {"title", "锁了"}, {"canRead", false}}));
    UserEntity other;
    other.userId = 8;
    // The account is set directly and not through signIn(), because the account change itself has
    // to make the dialog request the article; no method of the dialog is called here.
    Account::instance().setSignedIn(other, QStringLiteral("token-8"));
    ASSERT_TRUE(waitUntil([&] { return sent("GET", "/app/learning/articles/7") == 1; }));
    // The old article is dropped at the change, so a non-null article after the request means the
    // new reply has been taken in. It may not be read by this account, so a placeholder stands
    // where the text would be.
    ASSERT_TRUE(waitUntil([&] { return content->currentArticle() != nullptr; }));
    EXPECT_EQ(content->placeholderText(), QStringLiteral("当前账号尚未解锁，请返回列表查看"));

    // A readable reload, then a failed one: the article stays, the toast and "重试" show.
    server.answer("GET /app/learning/articles/7",
                  LearningServer::ok({{"id", 7}, {"title", "开篇"}, {"canRead", true}, {"favorited", true}}));
    // Calls the reload directly and waits for it, so the checks that follow see its finished
    // result without polling.
    runSync(content->_loadAccountArticle());
    settle();
    EXPECT_EQ(content->placeholderText(), QString());
    EXPECT_EQ(content->favoriteButton()->accessibleName(), QStringLiteral("取消收藏"));
    server.answer("GET /app/learning/articles/7", LearningServer::fail("网络开小差了"));
    runSync(content->_loadAccountArticle());
    settle();
    EXPECT_EQ(takeToasts(), QStringList{"网络开小差了"});
    ASSERT_NE(content->retryButton(), nullptr);
    ASSERT_NE(content->articleView(), nullptr);
    // The title still comes from the last good reply. The failed one adds the toast and the retry
    // button but does not replace the article.
    EXPECT_EQ(content->currentArticle()->title, QStringLiteral("开篇"));
}

// Feeds the pager page data directly and records the pages it asks for. The pager does not move by
// itself: it reports a page to its owner and shows whatever the owner sets next.
TEST_F(LearningKitTest, ThePagerDrawsOnlyWithItemsAndJumpsWithinItsPages) {
    QList<int> asked;
    PageEntity page;
    page.currentPage = 1;
    page.totalPage = 1;
    page.totalCount = 0;
    LearningPager pager(page, false, [&](int p) { asked << p; }, window.get());
    // isVisibleTo() tells whether the pager itself is hidden, apart from the state of the window
    // around it. With no items it must hide even though the data names one page.
    EXPECT_FALSE(pager.isVisibleTo(window.get()));
    page.totalCount = 5;
    pager.setInputs(page, false);
    // On page 1 of 1 there is nowhere to go in either direction, but five items are enough for the
    // pager and its total to be shown.
    EXPECT_FALSE(pager.previousButton()->isUsable());
    EXPECT_FALSE(pager.nextButton()->isUsable());
    EXPECT_EQ(pager.totalText(), QStringLiteral("共 5 条"));

    page.currentPage = 3;
    page.totalPage = 12;
    pager.setInputs(page, true); // loading: nothing can be used
    EXPECT_FALSE(pager.previousButton()->isUsable());
    EXPECT_FALSE(pager.nextButton()->isUsable());
    EXPECT_FALSE(pager.pageBox()->isEnabled());
    // jump() is called past the disabled box to prove that it also checks the loading state itself
    // and asks for nothing.
    pager.jump();
    EXPECT_TRUE(asked.isEmpty());

    pager.setInputs(page, false);
    QLineEdit* box = pager.pageBox()->edit();
    // On page 3 of 12, 99 is cut to 12 and asked for. Typing 3 names the page already shown and
    // asks for nothing, and an empty box asks for nothing either but is reported as an error.
    for (const auto& [typed, expected] : std::vector<std::pair<QString, QList<int>>>{
             {"99", {12}}, {"3", {}}, {"", {}}}) {
        SCOPED_TRACE(typed.toStdString());
        asked.clear();
        box->setText(typed);
        pager.jump();
        EXPECT_EQ(asked, expected);
    }
    // One toast for the three rows together: it belongs to the empty box, so jumping to the
    // current page stays silent.
    EXPECT_EQ(takeToasts(), QStringList{"请输入正确页码"});
    box->setText(QStringLiteral("7"));
    pager.setInputs(page, false); // typed, not submitted: replaced by the page shown
    EXPECT_EQ(box->text(), QStringLiteral("3"));
    asked.clear();
    QTest::mouseClick(pager.nextButton(), Qt::LeftButton, {}, pager.nextButton()->rect().center());
    // The step counts from the page last set, 3, and not from the 7 typed before it was replaced.
    EXPECT_EQ(asked, QList<int>{4});
}

// Checks the strip from two channels, which fit, to twelve, which do not, and then its scrolling.
// The owner holds the selection and passes it in with the channels; the strip only reports clicks.
TEST_F(LearningKitTest, TheChannelStripShowsArrowsOnlyWhenCrowdedAndRevealsTheSelection) {
    // Scroll offsets are read right after settling, so motion is reduced to keep a running
    // animation from changing them. SetUp switches it back for the next test.
    MotionPreferences::setReduceMotion(true);
    QList<LearningChannelEntity> channels;
    for (int i = 1; i <= 12; ++i) {
        LearningChannelEntity c;
        c.id = i;
        c.channelName = QStringLiteral("栏目名称%1").arg(i);
        channels << c;
    }
    QList<std::optional<qint64>> chosen;
    auto strip = std::make_unique<LearningChannelFilter>(channels.mid(0, 2), std::nullopt,
                                                         [&](std::optional<qint64> id) { chosen << id; }, window.get());
    strip->setGeometry(0, 0, 600, 32);
    strip->show();
    settle();
    EXPECT_FALSE(strip->arrowsShown());
    // Entry 0 stands for all channels and has no id. Channel ids start at 1 here, so the channel
    // with id 2 sits at index 2 and its name carries both numbers.
    EXPECT_EQ(strip->items()[0]->objectName(), QStringLiteral("learning-channel-filter-item-0-all"));
    EXPECT_EQ(strip->items()[2]->objectName(), QStringLiteral("learning-channel-filter-item-2-2"));
    click(strip->items()[0]); // the selected entry still calls back
    EXPECT_EQ(chosen, (QList<std::optional<qint64>>{std::nullopt}));

    strip->setInputs(channels, std::nullopt);
    settle();
    settle();
    EXPECT_TRUE(strip->arrowsShown());
    // At offset 0 there is nothing to the left, so only the arrow to the right can be used
    // although both are shown.
    EXPECT_FALSE(strip->previousButton()->isUsable());
    EXPECT_TRUE(strip->nextButton()->isUsable());
    EXPECT_EQ(strip->scrollOffset(), 0);

    // The owner selects a chip beyond the right edge: it comes in with 6 px to spare.
    strip->setInputs(channels, 11);
    settle();
    settle();
    QWidget* chip = strip->items()[11];
    const int viewport = strip->scrollView()->viewport()->width();
    // The chip's right edge minus the scroll offset gives its place in the visible part, which
    // must end 6 px before the viewport's edge.
    EXPECT_EQ(chip->x() + chip->width() - strip->scrollOffset(), viewport - 6);
    EXPECT_TRUE(strip->previousButton()->isUsable());

    // An unknown selection reveals nothing.
    const int before = strip->scrollOffset();
    strip->setInputs(channels, 99);
    settle();
    // An id that is not among the channels gives the index −1. The offset must stay, or a stale
    // selection would make the strip jump.
    EXPECT_EQ(strip->selectedIndex(), -1);
    EXPECT_EQ(strip->scrollOffset(), before);

    // An arrow steps 0.45 × the visible width, within 140 … 240, and stops at the end.
    const int max = strip->scrollView()->horizontalScrollBar()->maximum();
    strip->scrollByArrow(true);
    settle();
    // The step is added to the offset left by the revealed chip. That chip is the last but one, so
    // the end of the range can come first, and then the maximum is what counts.
    EXPECT_EQ(strip->scrollOffset(), std::min(max, before + int(LearningChannelFilter::arrowStep(viewport))));
}

// Moves a controlled clock instead of waiting in real time. A page needs 4000 ms for the timer and
// 320 ms for the animation, so a step of 4400 ms covers one full change and ends well before the
// next.
TEST_F(LearningKitTest, TheCarouselAdvancesEveryFourSecondsUnlessHoveredAndResetsOnANewCount) {
    auto banners = [](int n) {
        QList<LearningBannerEntity> out;
        for (int i = 0; i < n; ++i) {
            LearningBannerEntity b;
            b.id = i + 1;
            b.title = QStringLiteral("横幅%1").arg(i + 1);
            out << b;
        }
        return out;
    };
    auto advance = [this](qint64 ms) {
        // Time goes forward in steps of 16 ms with events handled in between, so that an animation
        // started by a timer can itself move on. The total is rounded up to whole steps: 3900
        // becomes 3904, still short of the first tick at 4000.
        for (qint64 t = 0; t < ms; t += 16) {
            clock.advance(16);
            QCoreApplication::processEvents();
        }
    };
    QList<qint64> tapped;
    LearningBannerCarousel one(banners(1), [&](const LearningBannerEntity& b) { tapped << *b.id; }, window.get());
    one.setGeometry(0, 0, 800, one.heightForWidth(800));
    EXPECT_EQ(one.heightForWidth(800), 270);
    // A single banner has no other page to go to, so it gets neither a timer nor indicators.
    EXPECT_FALSE(one.timerRunning());
    EXPECT_FALSE(one.indicatorsShown());

    LearningBannerCarousel two(banners(2), [&](const LearningBannerEntity& b) { tapped << *b.id; }, window.get());
    two.setGeometry(0, 0, 800, 270);
    two.show();
    QEvent away(QEvent::Leave); // the offscreen pointer rests at the window's corner
    QCoreApplication::sendEvent(&two, &away);
    EXPECT_TRUE(two.indicatorsShown());
    advance(3900);
    EXPECT_EQ(two.currentIndex(), 0);
    // This brings the clock to 4512 ms, past the end of the first change at 4320, so the page
    // position is exactly 1 and not somewhere in between.
    advance(600); // the tick at 4 s and its 320 ms page animation
    EXPECT_EQ(two.currentIndex(), 1);
    EXPECT_DOUBLE_EQ(two.pagePosition(), 1);
    advance(4400);
    EXPECT_EQ(two.currentIndex(), 0); // wrapped
    QList<double> widths = two.indicatorWidths();
    // The indicator of the current page is 16 wide and the other 6. Back on the first page, the
    // wide one is first again.
    EXPECT_EQ(widths, (QList<double>{16, 6}));

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&two, &enter);
    // Two whole periods pass under the pointer. If hovering only delayed the next change, the
    // index would have moved by now.
    advance(8100);
    EXPECT_EQ(two.currentIndex(), 0); // resting pointer: no change
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&two, &leave);
    // Leaving starts the waiting again, and a full period plus the animation fits into this step.
    advance(4400);
    EXPECT_EQ(two.currentIndex(), 1);

    // The click goes to the banner on show. That is index 1, whose id is 2, because the ids start
    // at 1.
    QTest::mouseClick(&two, Qt::LeftButton, {}, QPoint(400, 100));
    EXPECT_EQ(tapped, QList<qint64>{2});

    LearningBannerCarousel three(banners(3), {}, window.get());
    three.setGeometry(0, 0, 800, 270);
    three.show();
    QCoreApplication::sendEvent(&three, &away);
    advance(4400);
    ASSERT_EQ(three.currentIndex(), 1);
    // New banners in the same number keep the current page, so a refresh does not throw the viewer
    // back. A different number starts again at the first page.
    three.setBanners(banners(3));
    EXPECT_EQ(three.currentIndex(), 1);
    three.setBanners(banners(4));
    EXPECT_EQ(three.currentIndex(), 0);
}

// Checks what a row shows and where its clicks go, then switches the theme under the same row. The
// row is not built again, so its colours have to be looked up when it paints.
TEST_F(LearningKitTest, RowsFollowTheThemeAtTheirNextPaint) {
    LearningArticleSummaryEntity s = lktSummary(1, true);
    // The entry is locked without a price, which must still give a tag and not an empty one.
    s.unlockGold.reset();
    s.channelName = QStringLiteral("技法");
    s.bookId = 3;
    s.bookTitle = QStringLiteral("大纲");
    s.publishedAt = QStringLiteral("2024-03-01");
    int books = 0, taps = 0;
    auto* row = new LearningArticleListItem(s, [&] { ++taps; }, [&] { ++books; }, window.get());
    row->setGeometry(0, 0, 600, 72);
    row->show();
    ASSERT_NE(row->pointTag(), nullptr);
    EXPECT_EQ(row->pointTag()->text(), QStringLiteral("0积分"));
    ASSERT_NE(row->metaRow()->bookLink(), nullptr);
    EXPECT_EQ(row->metaRow()->bookLink()->accessibleName(), QStringLiteral("打开书籍《大纲》"));
    // The link lies inside the row. Its click must open the book and stop there, or one click
    // would open the article too.
    click(row->metaRow()->bookLink());
    EXPECT_EQ(books, 1);
    EXPECT_EQ(taps, 0);

    // The row is painted with the pointer over it, so both themes are compared on the hover
    // colour. The pixel tested lies near the upper right corner.
    QEnterEvent enter(QPointF(300, 10), QPointF(300, 10), QPointF(300, 10));
    QCoreApplication::sendEvent(row, &enter);
    const QImage light = row->grab().toImage();
    EXPECT_EQ(light.pixel(590, 4), 0xFFF8FAFC);
    tvlo::test::useTheme(window.get(), true);
    // Dark: white at 4 % over whatever lies behind the row (here black).
    QImage dark(row->size(), QImage::Format_ARGB32_Premultiplied);
    // A known black base makes the mix predictable: 255 × 0.04 is 10.2, so each channel ends at
    // 10.
    dark.fill(Qt::black);
    // DrawChildren alone leaves out the window background that render() paints by default, which
    // would cover the black base.
    row->render(&dark, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(dark.pixel(590, 4), qRgb(10, 10, 10));
    tvlo::test::capturePng(row, "learning_article_row_dark");

    // The price of 40 is set but the entry is not locked, so no tag may appear. Without channel
    // and book the line falls back to the label for a standalone article.
    LearningArticleSummaryEntity plain = lktSummary(2, false, 40);
    LearningArticleListItem noTag(plain, {}, {}, window.get());
    EXPECT_EQ(noTag.pointTag(), nullptr);
    EXPECT_EQ(noTag.metaRow()->plainText(), QStringLiteral("独立文章"));
}

// Lays the pieces out on one page in each theme, saves the picture for viewing, and checks only
// that it was painted in that theme. The layout itself is not compared.
TEST_F(LearningKitTest, PicturesOfThePiecesInBothThemes) {
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        // The page lives for one round of the loop and owns the widgets placed on it, so the
        // second theme starts with new ones.
        QWidget page(window.get());
        // A child widget does not fill its own background by default. Without this the picture
        // would lack the page's themed ground.
        page.setAutoFillBackground(true);
        page.setGeometry(0, 0, 760, 640);
        auto* column = new QVBoxLayout(&page);
        QList<LearningChannelEntity> channels;
        for (int i = 1; i <= 9; ++i) {
            LearningChannelEntity c;
            c.id = i;
            c.channelName = QStringLiteral("栏目%1").arg(i);
            channels << c;
        }
        column->addWidget(new LearningChannelFilter(channels, 2, {}, &page));
        LearningArticleSummaryEntity s = lktSummary(1, true, 20);
        s.channelName = QStringLiteral("技法");
        s.bookId = 3;
        s.bookTitle = QStringLiteral("大纲写作");
        s.publishedAt = QStringLiteral("2024-03-01");
        column->addWidget(new LearningArticleListItem(s, {}, [] {}, &page));
        column->addWidget(new LearningArticleListItem(lktSummary(2, false), {}, {}, &page));
        QList<LearningBookSummaryEntity> books;
        for (int i = 0; i < 4; ++i) {
            LearningBookSummaryEntity b;
            b.title = QStringLiteral("写作课第%1册").arg(i + 1);
            books << b;
        }
        column->addWidget(new LearningBookGrid(books, {}, &page));
        PageEntity p;
        p.currentPage = 2;
        p.totalPage = 5;
        p.totalCount = 48;
        column->addWidget(new LearningPager(p, false, {}, &page));
        auto* buttons = new QHBoxLayout();
        buttons->addWidget(new LearningPlainButton(QStringLiteral("取消"), [] {}, &page));
        buttons->addWidget(new LearningPrimaryButton(QStringLiteral("确认解锁"), [] {}, false, &page));
        buttons->addWidget(new LearningPrimaryButton(QStringLiteral("确认解锁"), [] {}, true, &page));
        buttons->addStretch(1);
        column->addLayout(buttons);
        column->addStretch(1);
        page.show();
        settle();
        settle();
        const QImage picture = tvlo::test::capturePng(&page, dark ? "learning_kit_dark" : "learning_kit_light");
        EXPECT_TRUE(tvlo::test::paintedInTheme(picture, picture.rect(), dark, 300));
    }
}

// Checks the book texts with fields left unset. The line of names and the figures treat a gap
// differently: a missing name is left out together with its separator, and a missing figure is
// written as 0.
TEST(LearningRules, BookTexts) {
    LearningBookSummaryEntity b;
    EXPECT_EQ(learningBookMetaText(b), QString());
    b.sectionName = QStringLiteral("写作");
    EXPECT_EQ(learningBookMetaText(b), QStringLiteral("写作"));
    b.channelName = QStringLiteral("技法");
    EXPECT_EQ(learningBookMetaText(b), QStringLiteral("写作 / 技法"));
    b.articleCount = 12;
    b.remainingUnlockGold = 30;
    // Only the article count and the remaining price are set; the paid, view and favourite figures
    // fall back to 0.
    EXPECT_EQ(learningBookFiguresText(b), QStringLiteral("12 篇 · 收费 0 篇 · 剩余解锁 30 积分 · 浏览 0 · 收藏 0"));
    QStringList values;
    for (const LearningBookInfoMetric& m : LearningBookInfoDialog::metrics(b)) values << m.label + QLatin1Char('=') + m.value;
    // The info dialog has its own set of figures, without the remaining price, and shows a dash
    // for a missing date.
    EXPECT_EQ(values, (QStringList{"文章=12 篇", "收费=0 篇", "已解锁=0 篇", "浏览=0", "收藏=0", "发布时间=-"}));
}

// Follows the requests of two list dialogs by their position: 0 for the plain section, 1 for
// channel 4, 2 for channel 5, 3 for page 2, and 4 for the reload after a change.
TEST_F(LearningKitTest, TheBookListFollowsItsChannelAndReloadsWhenABookChanges) {
    // The reply is worked out from the request, so it names the page that was asked for, and the
    // book's id follows it: page 2 gives id 20. A fixed reply would claim page 1 each time.
    server.answer("POST /app/learning/books/list", [](const RecordedRequest& r) {
        const qint64 page = r.json().value("page", 1);
        return LearningServer::ok(LearningServer::page(page, 3, 25, Json::array({{{"id", page * 10}, {"title", "写作课"}}})));
    });
    LearningSectionEntity plain;
    plain.sectionCode = QStringLiteral("craft");
    plain.sectionName = QStringLiteral("技法");
    LearningBookListDialog(plain, std::nullopt).show();
    settle();
    auto* list = inDialog<LearningBookListContent>(LearningBookListDialog::tag);
    ASSERT_NE(list, nullptr);
    // A section without channels gets no channel strip, and its request leaves channelId out
    // instead of sending an empty one.
    EXPECT_EQ(list->channelFilter(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return list->books().size() == 1; }));
    EXPECT_EQ(JsonUtil::dump(server.sent("POST", "/app/learning/books/list")[0].json()),
              R"({"sectionCode":"craft","page":1,"pageSize":10})");
    OverlayManager::instance().close(QString::fromUtf8(LearningBookListDialog::tag));
    settle();

    LearningSectionEntity section = plain;
    LearningChannelEntity a, b;
    a.id = 4;
    a.channelName = QStringLiteral("人物");
    b.id = 5;
    b.channelName = QStringLiteral("情节");
    section.channels = QList<LearningChannelEntity>{a, b};
    int changed = 0;
    LearningBookListDialog(section, 4, [&] { ++changed; }).show();
    settle();
    list = inDialog<LearningBookListContent>(LearningBookListDialog::tag);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->channelFilter(), nullptr);
    // The count alone is not enough, since the request is recorded before the dialog has taken in
    // the reply. The channel change below must start from a dialog at rest.
    ASSERT_TRUE(waitUntil([&] { return server.sent("POST", "/app/learning/books/list").size() == 2 && !list->isLoading(); }));
    EXPECT_EQ(JsonUtil::dump(server.sent("POST", "/app/learning/books/list")[1].json()),
              R"({"sectionCode":"craft","page":1,"pageSize":10,"channelId":4})");
    list->_changeChannel(4); // the selected channel: nothing
    settle();
    EXPECT_EQ(server.sent("POST", "/app/learning/books/list").size(), 2);
    // The checks right after this call run without settling, so the list must be emptied and
    // marked as loading within the call itself. Books of the old channel would otherwise stand
    // under the new one.
    list->_changeChannel(5);
    EXPECT_TRUE(list->books().isEmpty()); // emptied at once
    EXPECT_TRUE(list->isLoading());
    ASSERT_TRUE(waitUntil([&] { return list->books().size() == 1; }));
    EXPECT_EQ(server.sent("POST", "/app/learning/books/list")[2].json().value("channelId", 0), 5);

    // Goes to page 2 first, so that the reload can be told from a plain return to page 1.
    runSync(list->_load(2));
    list->_handleBookChanged(); // a book opened from here changed: this page again, and the opener hears
    ASSERT_TRUE(waitUntil([&] { return server.sent("POST", "/app/learning/books/list").size() == 5; }));
    EXPECT_EQ(server.sent("POST", "/app/learning/books/list")[4].json().value("page", 0), 2);
    EXPECT_EQ(changed, 1);
}

// Follows one book from loading to the whole-book unlock. Book and articles come from two
// requests, and the change callback is counted across the test: once for the favourite and once
// for the unlock.
TEST_F(LearningKitTest, TheBookDetailLoadsBookAndArticlesTogetherAndUnlocksTheWholeBook) {
    signIn(29);
    server.answer("GET /app/learning/books/5",
                  LearningServer::ok({{"id", 5}, {"title", "大纲课"}, {"remainingUnlockGold", 30}, {"favorited", true}}));
    server.answer("POST /app/learning/books/5/articles",
                  LearningServer::ok(LearningServer::page(1, 1, 2, Json::array({{{"id", 11}, {"title", "开篇"}, {"locked", true}},
                                                                                {{"id", 12}, {"title", "人物"}}}))));
    int changed = 0;
    LearningBookDetailDialog(5, [&] { ++changed; }).show();
    settle();
    auto* detail = inDialog<LearningBookDetailContent>(LearningBookDetailDialog::tag);
    ASSERT_NE(detail, nullptr);
    // Either reply may arrive first, so both parts are waited for before the header and the list
    // are read.
    ASSERT_TRUE(waitUntil([&] { return detail->book() && detail->articles().size() == 2; }));
    EXPECT_EQ(detail->titleText(), QStringLiteral("大纲课"));
    EXPECT_EQ(JsonUtil::dump(server.sent("POST", "/app/learning/books/5/articles")[0].json()), R"({"page":1,"pageSize":20})");
    LearningBookHeader* header = detail->header();
    ASSERT_NE(header, nullptr);
    ASSERT_NE(header->unlockButton(), nullptr);
    EXPECT_EQ(header->unlockButton()->label(), QStringLiteral("整本解锁 30 积分"));
    EXPECT_EQ(header->favoriteAction()->accessibleName(), QStringLiteral("已收藏"));
    tvlo::test::capturePng(window.get(), "learning_book_detail");

    // An article unlocked elsewhere shows here without a reload.
    const int before = server.peer().requestCount();
    learningNotifyArticleUnlocked(11);
    settle();
    EXPECT_EQ(detail->articles()[0].locked, false);
    EXPECT_EQ(server.peer().requestCount(), before);

    // The favourite: only true is a favourite.
    server.answer("POST /app/learning/favorite/toggle", LearningServer::ok(1));
    // The book was loaded as a favourite, so the reply 1 visibly turns it into false. This is the
    // same strict reading as for articles.
    runSync(detail->_toggleFavorite());
    EXPECT_EQ(detail->book()->favorited, false);
    EXPECT_EQ(takeToasts(), QStringList{"已取消收藏"});
    EXPECT_EQ(JsonUtil::dump(server.sent("POST", "/app/learning/favorite/toggle")[0].json()), R"({"targetType":"book","targetId":5})");
    EXPECT_EQ(changed, 1);

    // One point short, then enough: the whole-book unlock.
    detail->_unlockBook();
    settle();
    auto* unlock = inDialog<LearningUnlockContent>(LearningBookUnlockDialog::tag);
    ASSERT_NE(unlock, nullptr);
    EXPECT_EQ(unlock->hintText(), QStringLiteral("积分不足，还差 1 积分"));
    OverlayManager::instance().close(QString::fromUtf8(LearningBookUnlockDialog::tag));
    settle();
    // Signs the same user in again with exactly the price. A balance equal to the price is enough,
    // so the hint must be empty.
    signIn(30);
    // Holds the reply back, so the first unlock is certain to be still running when the second
    // call arrives. With an immediate reply the test could pass by luck.
    ReplyHold unlockHeld;
    server.answer("POST /app/learning/books/5/unlock", LearningServer::ok(nullptr).heldBy(unlockHeld));
    // The new book reply is in place before the unlock, because the dialog loads the book again
    // after a success and must then find nothing left to pay.
    server.answer("GET /app/learning/books/5", LearningServer::ok({{"id", 5}, {"title", "大纲课"}, {"remainingUnlockGold", 0}}));
    detail->_unlockBook();
    settle();
    unlock = inDialog<LearningUnlockContent>(LearningBookUnlockDialog::tag);
    ASSERT_NE(unlock, nullptr);
    EXPECT_EQ(unlock->hintText(), QString());
    unlock->unlock();
    unlock->unlock(); // a second confirmation while the first runs sends nothing
    ASSERT_TRUE(unlockHeld.releaseWhenWaiting());
    ASSERT_TRUE(waitUntil([&] { return inDialog<LearningUnlockContent>(LearningBookUnlockDialog::tag) == nullptr; }));
    const QList<RecordedRequest> unlocks = server.sent("POST", "/app/learning/books/5/unlock");
    ASSERT_EQ(unlocks.size(), 1);
    // The book is named by the path alone, so the unlock request carries no body.
    EXPECT_TRUE(unlocks[0].body.isEmpty());
    EXPECT_EQ(takeToasts(), QStringList{"解锁成功"});
    EXPECT_EQ(changed, 2);
    ASSERT_TRUE(waitUntil([&] { return detail->book() && detail->book()->remainingUnlockGold == 0; }));
    // The second article request shows that the success reloads the list as well as the book,
    // since the unlock changes the lock of its articles too.
    ASSERT_TRUE(waitUntil([&] { return server.sent("POST", "/app/learning/books/5/articles").size() == 2; }));
    // The header is asked for again and the earlier pointer is not used, as the reload may have
    // put another header in its place. With 0 points remaining it offers no unlock button.
    ASSERT_NE(detail->header(), nullptr);
    EXPECT_EQ(detail->header()->unlockButton(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return sent("GET", "/app/user/info") >= 1; }));
}
