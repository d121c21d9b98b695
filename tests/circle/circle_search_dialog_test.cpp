// The community search against the peer: what each kind of result asks for, submitting and
// clearing, replies that arrive too late, paging by scrolling, handing the keyword to the
// feed, following members and account changes.
#include "circle_page_fixture.h"

#include "pages/circle/widgets/circle_search_dialog.h"
#include "pages/circle/widgets/circle_search_user_item.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using tvlo::test::runSync;
using Type = CircleSearchDialogContent::SearchType;

// Runs the community search against scripted result pages. A test opens the dialog with or without
// a keyword, calls its handlers directly and waits for the replies before reading the three result
// lists. Replies can be held back at a gate, which shows the states between request and answer and
// lets a reply arrive after the user has moved on. What the dialog hands to the page ends up in
// the fixture's fields: applied keywords, the picked topic and the number of changes.
class CircleSearchDialogTest : public CirclePageTest {
protected:
    // Posts come as two pages of ten. Of the two members, 32 already follows the user, which
    // decides the label of the follow button. The topic has a heat value but no post count.
    void SetUp() override {
        CirclePageTest::SetUp();
        pages("/app/circle/post/list", {postsJson(1, 10), postsJson(11, 20)});
        pages("/app/circle/user/search", {Json::array({user(31), user(32, {{"followsMe", true}})})});
        reply("/app/circle/topic/search", {{"status", 200}, {"data", Json::array({{{"id", 5}, {"name", "开头"}, {"heatValue", 20}}})}});
    }
    static Json user(qint64 id, Json extra = Json::object()) {
        Json u = {{"id", id}, {"nick", JsonUtil::s(QStringLiteral("会员%1").arg(id))}};
        u.update(extra);
        return u;
    }
    // The callbacks write to the fixture because the local dialog object is gone before they fire.
    // An empty keyword opens the intro without sending anything, and then there are no replies to
    // wait for.
    void open(const QString& keyword = QString()) {
        CircleSearchDialog d;
        d.keyword = keyword;
        d.onApplyKeyword = [this](const QString& kw) { applied << kw; };
        d.onTopicSelected = [this](const CircleTopicEntity& t) { picked = t.id.value_or(-1); };
        d.onChanged = [this] { ++changes; };
        d.show();
        ASSERT_TRUE(settleReplies());
    }
    // Looks at the topmost content, so it is null when nothing is open or when something else lies
    // on top.
    CircleSearchDialogContent* dialog() { return qobject_cast<CircleSearchDialogContent*>(topContent()); }
    // Setting the text does not search by itself; the keyword changes with the submit. A later
    // test relies on the difference.
    void submit(const QString& text) {
        dialog()->field()->setText(text);
        dialog()->_submitSearch();
    }
    // The row may be missing or merely hidden, and both count as not shown.
    bool updatingShown() {
        QWidget* row = dialog()->findChild<QWidget*>(QStringLiteral("searchUpdatingRow"));
        return row && row->isVisibleTo(dialog());
    }

    QStringList applied;
    // 0 means that no topic was chosen, -1 that the chosen one had no id.
    qint64 picked = 0;
    int changes = 0;
};

// The keyword is given with blanks around it and must be sent without them. Switching the kind
// searches again with the same keyword, and each kind has its own path and page size.
TEST_F(CircleSearchDialogTest, EachKindAsksForItsOwnKeys) {
    signOut();
    open(QStringLiteral("  武侠 "));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->field()->text(), "武侠");
    ASSERT_EQ(sent("/app/circle/post/list"), 1) << "a keyword from the feed searches posts at once";
    const RecordedRequest posts = requestsTo("/app/circle/post/list").last();
    // The comparison is exact, so a further key in the body would fail. The page number is not
    // among them.
    EXPECT_EQ(bodyKeys(posts), (QStringList{"pageSize", "keyword", "sortType"}));
    EXPECT_EQ(posts.json()["pageSize"], 10);
    EXPECT_EQ(posts.json()["keyword"], "武侠");
    EXPECT_EQ(dialog()->posts().size(), 10);

    dialog()->_selectType(Type::users);
    ASSERT_TRUE(settleReplies());
    const RecordedRequest users = requestsTo("/app/circle/user/search").last();
    EXPECT_EQ(queryValue(users, "pageSize"), "20");
    EXPECT_EQ(queryValue(users, "keyword"), "武侠");
    EXPECT_EQ(queryValue(users, "page"), "1");
    EXPECT_EQ(dialog()->users().size(), 2);

    dialog()->_selectType(Type::topics);
    ASSERT_TRUE(settleReplies());
    const RecordedRequest topics = requestsTo("/app/circle/topic/search").last();
    // A single query item: topics are searched by keyword alone, without page or page size.
    EXPECT_EQ(QUrlQuery(QString::fromLatin1(topics.query)).queryItems().size(), 1);
    EXPECT_EQ(queryValue(topics, "keyword"), "武侠");
    // The record has no post count, which is shown as 0.
    EXPECT_EQ(visibleTexts(dialog(), "searchTopicHeat"), QStringList{"热度 20 · 0篇"});
    EXPECT_EQ(dialog()->findChild<QWidget*>(QStringLiteral("searchFilterButton"))->isVisibleTo(dialog()), false);

    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        overlay().reset();
        open(QStringLiteral("武侠"));
        const QImage img = tvlo::test::capturePng(window.get(), dark ? QStringLiteral("circle_search_dialog_dark")
                                                                     : QStringLiteral("circle_search_dialog_light"));
        EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), topContent()), dark, 500));
    }
    tvlo::test::useTheme(window.get(), false);
}

// The keys go to the window and not to the field, so they arrive wherever the focus is. That is
// the point of the test, and it needs an active window, as focus is not given otherwise.
TEST_F(CircleSearchDialogTest, TheKeysTypedAsTheDialogAppearsGoToItsField) {
    signOut();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    open();
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog()->field()->hasFocus(); }));
    QTest::keyClick(window->windowHandle(), 'w');
    QTest::keyClick(window->windowHandle(), 'u');
    EXPECT_EQ(dialog()->field()->text(), "wu");
}

// One dialog goes through a row of submits. A blank one and a repeated keyword keep the results, a
// new keyword empties them, and a reply for a kind no longer selected is thrown away.
TEST_F(CircleSearchDialogTest, SubmittingKeepsOrEmptiesTheResults) {
    signOut();
    open();
    EXPECT_FALSE(dialog()->searched());
    EXPECT_EQ(sent("/app/circle/post/list"), 0) << "no keyword: the intro, nothing sent";
    dialog()->_applyKeywordToFeed();
    EXPECT_TRUE(applied.isEmpty()) << "筛选帖子流 takes no taps before a search";

    submit("武侠");
    ASSERT_TRUE(settleReplies());
    ASSERT_EQ(dialog()->posts().size(), 10);
    submit("   ");
    EXPECT_TRUE(waitForToast("请输入搜索关键词"));
    EXPECT_EQ(dialog()->posts().size(), 10) << "a blank submit keeps the results";
    EXPECT_EQ(dialog()->keyword(), "武侠");

    // Held so that the time between submit and reply can be observed: the ten old posts are still
    // listed and the updating row is visible.
    pages("/app/circle/post/list", {postsJson(1, 10)}, held);
    submit("武侠");
    EXPECT_EQ(dialog()->posts().size(), 10);
    EXPECT_TRUE(updatingShown()) << "the same keyword keeps the list under 正在更新搜索结果";
    releaseHeld();
    ASSERT_TRUE(settleReplies());
    EXPECT_FALSE(updatingShown());

    dialog()->_selectType(Type::topics);
    ASSERT_TRUE(settleReplies());
    ASSERT_EQ(dialog()->topics().size(), 1);
    submit("仙侠");
    // The topics tab is showing, yet the posts found for the old keyword have to go too, or
    // switching back would show results for the wrong word.
    EXPECT_TRUE(dialog()->posts().isEmpty());
    EXPECT_TRUE(dialog()->users().isEmpty());
    ASSERT_TRUE(settleReplies());

    // A post reply arriving after a switch to 用户 is dropped.
    held.close();
    dialog()->_selectType(Type::posts);
    dialog()->_selectType(Type::users);
    EXPECT_TRUE(waitUntil([&] { return dialog()->users().size() == 2; }));
    releaseHeld();
    ASSERT_TRUE(settleReplies());
    EXPECT_TRUE(dialog()->posts().isEmpty());
    EXPECT_EQ(dialog()->users().size(), 2);

    // 筛选帖子流 hands over the searched keyword, not the typed text, and closes.
    dialog()->field()->setText("没提交");
    dialog()->_applyKeywordToFeed();
    EXPECT_EQ(applied, QStringList{"仙侠"});
    // Lets the closing finish before the dialog is looked up.
    settle();
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(CircleSearchDialogTest, ScrollingNearTheEndLoadsOneNextPage) {
    signOut();
    // A low window makes ten posts taller than the view. Without enough to scroll, the positions
    // set below would mean nothing.
    window->resize(1000, 600);
    open(QStringLiteral("武侠"));
    ASSERT_EQ(dialog()->posts().size(), 10);
    QScrollBar* bar = dialog()->resultScroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    pages("/app/circle/post/list", {postsJson(1, 10), postsJson(11, 20)}, held);
    // Two scroll steps within the last 100 pixels, with the first request still held. The first
    // starts loading and the second must not start another, so the total is 2: the search itself
    // and one next page.
    bar->setValue(bar->maximum() - 100);
    bar->setValue(bar->maximum() - 50);
    EXPECT_TRUE(dialog()->isLoadingMore());
    releaseHeld();
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/post/list"), 2) << "one next page";
    EXPECT_EQ(pageOf(requestsTo("/app/circle/post/list").last()), 2);
    EXPECT_EQ(dialog()->posts().size(), 20);
    EXPECT_EQ(visibleTexts(dialog(), "searchEnd"), QStringList{"没有更多了"});
}

// Keeps the row widgets from before the follow and compares pointers, which shows which rows were
// rebuilt. It then signs out with results in all three lists to see which of them survive.
TEST_F(CircleSearchDialogTest, FollowingRedrawsOnlyThatRowAndSignOutKeepsTopics) {
    reply("/app/circle/user/32/follow", {{"status", 200}, {"data", true}}, held);
    signIn();
    open(QStringLiteral("武侠"));
    dialog()->_selectType(Type::users);
    ASSERT_TRUE(settleReplies());
    const QList<QWidget*> before = dialog()->userColumn()->rowWidgets();
    ASSERT_EQ(before.size(), 2);
    EXPECT_EQ(CircleSearchUserItem::followText(dialog()->users()[1], false), "回关");

    ErrorZone::spawn(dialog()->_toggleUserFollow(dialog()->users()[1]));
    // Lets the started task reach its pending state while the reply is still held.
    QCoreApplication::processEvents();
    QWidget* pendingRow = dialog()->userColumn()->rowWidget(32);
    ASSERT_NE(pendingRow, nullptr);
    // The old pointer is just compared and not used, as its widget may already be deleted.
    EXPECT_NE(pendingRow, before[1]);
    EXPECT_EQ(dialog()->userColumn()->rowWidget(31), before[0]);
    ErrorZone::spawn(dialog()->_toggleUserFollow(dialog()->users()[1])); // ignored while pending
    releaseHeld();
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/user/32/follow"), 1);
    // Member 32 followed the user already, so following back makes the two friends and the label
    // goes from "回关" to "互关".
    EXPECT_EQ(dialog()->users()[1].friend_, true);
    EXPECT_EQ(CircleSearchUserItem::followText(dialog()->users()[1], false), "互关");
    EXPECT_EQ(changes, 1) << "the page hears of the change";
    EXPECT_EQ(dialog()->userColumn()->rowWidget(31), before[0]) << "the other row keeps its widget";

    dialog()->_selectType(Type::topics);
    ASSERT_TRUE(settleReplies());
    ASSERT_EQ(dialog()->topics().size(), 1);
    dialog()->_selectType(Type::posts);
    ASSERT_TRUE(settleReplies());
    ASSERT_EQ(dialog()->posts().size(), 10);
    held.close();
    // Without the gate the new search could fill the posts again before the empty list is checked.
    pages("/app/circle/post/list", {postsJson(1, 10), postsJson(11, 20)}, held);
    signOut();
    EXPECT_TRUE(dialog()->posts().isEmpty());
    EXPECT_TRUE(dialog()->users().isEmpty());
    EXPECT_EQ(dialog()->topics().size(), 1) << "topics stay";
    releaseHeld();
    EXPECT_TRUE(waitUntil([&] { return dialog()->posts().size() == 10; }));
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(dialog()->posts().size(), 10) << "searched again once the session is ready";

    // A topic from the results closes the dialog and reaches the page.
    dialog()->_handleTopicSelected(dialog()->topics()[0]);
    // The topic arrives through the callback as id 5, and the dialog is gone afterwards.
    settle();
    EXPECT_EQ(picked, 5);
    EXPECT_EQ(dialog(), nullptr);
}

// The display mode is tried first and must not add a request. The sort then adds exactly one,
// which starts over at page 1.
TEST_F(CircleSearchDialogTest, ChangingTheSortReRunsThePostSearch) {
    signOut();
    open(QStringLiteral("武侠"));
    const int before = sent("/app/circle/post/list");
    dialog()->_onFilterMenuSelected("mode:simple");
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/post/list"), before) << "the display mode only redraws";
    dialog()->_onFilterMenuSelected("sort:publishTime");
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/post/list"), before + 1);
    EXPECT_EQ(requestsTo("/app/circle/post/list").last().json()["sortType"], "publishTime");
    EXPECT_EQ(pageOf(requestsTo("/app/circle/post/list").last()), 1);
    // The settings are stored outside the dialog and would outlast it, so the defaults are put
    // back.
    runSync(CircleFeedPreferences::saveSortType("default"));
    runSync(CircleFeedPreferences::saveSimpleMode(false));
}
