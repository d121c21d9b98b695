// The community tab against the peer: what the feed asks for as tabs, topics, keywords and
// preferences change; likes; posts reported back; unread counts and account changes; the
// side cards and the top bar; check-in; and the tab inside the main window.
#include "support/accessibility_walk.h"
#include "circle_page_fixture.h"
#include "pages/circle/detail/circle_post_detail_dialog.h"

#include "pages/circle/circle_page.h"
#include "pages/circle/widgets/circle_post_list_item.h"
#include "pages/circle/widgets/circle_search_dialog.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/main/main_left_bar.h"
#include "widget/mouse_hover.h"
#include "pages/main/main_page.h"
#include "platform/router/app_router.h"
#include "widget/account_refresh.h"

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QStackedWidget>
#include <atomic>

using tvlo::test::runSync;

// Runs one CirclePage against the peer's tables. SetUp fills the feed, a test adjusts the replies
// and the sign-in state, open() builds the tab and waits for it to settle, and the test then calls
// the page's slots or clicks its widgets. After an action, settleReplies() must run before the
// feed is read, because a load ends only when its page has been folded into the list. Requests are
// checked through the peer's record, the display through object names and accessible names.
class CircleTabTest : public CirclePageTest {
protected:
    void SetUp() override {
        CirclePageTest::SetUp();
        // One page of three posts is the default feed, so the tests that expect a size of 3 rely
        // on it. A test that needs other posts calls pages() again, which replaces the table and
        // drops its hold.
        pages("/app/circle/post/list", {postsJson(1, 3)});
    }
    void TearDown() override {
        // The tab is a child of the window but is owned by the unique_ptr. It has to go first: a
        // window destroyed earlier would delete its child, and the pointer would delete it a
        // second time.
        tab.reset();
        CirclePageTest::TearDown();
    }
    // The assertion inside returns only from open(), so the calling test goes on after a failure
    // here. Tests that index posts() therefore assert the size themselves first.
    void open(QSize size = QSize(1000, 760)) {
        window->resize(size);
        tab = std::make_unique<CirclePage>(window.get());
        tab->setGeometry(QRect(QPoint(0, 0), size));
        tab->show();
        ASSERT_TRUE(settleReplies());
    }
    // Feeds the fixture's idle() check: a reply may have arrived while its posts are not yet in
    // the list. The null check matters because replies are also settled while no tab exists.
    bool reading() override { return tab && (tab->isLoadingFirst() || tab->isLoadingMore()); }
    // last() needs a non-empty list, so call this only after a feed request has reached the peer.
    RecordedRequest lastFeed() { return requestsTo("/app/circle/post/list").last(); }
    // isVisibleTo() asks whether the widget would show if the tab did. Rows scrolled out of view
    // still count, while widgets hidden by the page's state do not.
    QWidget* visible(const QString& name) {
        for (QWidget* w : tab->findChildren<QWidget*>(name)) {
            if (w->isVisibleTo(tab.get())) return w;
        }
        return nullptr;
    }
    // The order is that of findChildren, and clickVisible() indexes into it, so index 4 of the tab
    // chips means the fifth visible chip.
    QList<QWidget*> visibleAll(const QString& name) {
        QList<QWidget*> out;
        for (QWidget* w : tab->findChildren<QWidget*>(name)) {
            if (w->isVisibleTo(tab.get())) out << w;
        }
        return out;
    }
    // Only pending events are processed after the click. A click that starts a request still needs
    // settleReplies() in the caller, which also lets a test look at the busy state in between.
    void clickVisible(const QString& name, int index = 0) {
        const QList<QWidget*> all = visibleAll(name);
        ASSERT_GT(all.size(), index) << name.toStdString();
        QTest::mouseClick(all[index], Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QStringList elided(const QString& name) {
        QStringList out;
        for (auto* t : tab->findChildren<CircleElidedText*>(name)) {
            if (t->isVisibleTo(tab.get())) out << t->text();
        }
        return out;
    }
    QString subtitle() { return tab->findChild<QLabel*>(QStringLiteral("circleSubtitle"))->accessibleName(); }
    // The widgets themselves, not their content: tests compare these pointers before and after an
    // action to tell a rebuilt card from a kept one.
    QList<QWidget*> cards() { return tab->feedColumn()->rowWidgets(); }
    QWidget* likeButton(QWidget* card) {
        for (QWidget* w : card->findChildren<QWidget*>()) {
            if (w->accessibleName().startsWith(QStringLiteral("点赞")) || w->objectName() == QStringLiteral("likeButton")) {
                return w;
            }
        }
        return nullptr;
    }

    std::unique_ptr<CirclePage> tab;
};

// The steps build on each other: each starts from the tab, topic and keyword the one before it
// left, so rows cannot be reordered or run alone. For example the topic step proves the keyword is
// cleared only because the two steps before it had set and kept one.
TEST_F(CircleTabTest, TheFeedAsksForTabTopicAndKeyword) {
    signOut();
    open();
    ASSERT_EQ(tab->posts().size(), 3);
    // keys pins which fields are present, expected pins their values. A tab and a topicId never
    // appear together in these rows: a focused topic replaces the tab in the request.
    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList keys;
        Json expected; // the values of those keys
    };
    const CircleTopicEntity topic = CircleTopicEntity::fromJson({{"id", 5}, {"name", "开头"}});
    const QList<Step> steps = {
        {"start", [] {}, {"pageSize", "sortType", "tab"}, {{"pageSize", 12}, {"sortType", "default"}, {"tab", "all"}}},
        {"精华 then a keyword",
         [&] {
             // Index 2 is sent as "essence". The keyword follows without waiting for this load, so
             // two requests may be under way, and the check looks at the last one.
             tab->_selectTab(2);
             // The spaces around the keyword must not reach the peer: the expected body holds "武侠"
             // alone.
             tab->_applySearchKeyword("  武侠 ");
         },
         {"pageSize", "sortType", "tab", "keyword"},
         {{"pageSize", 12}, {"sortType", "default"}, {"tab", "essence"}, {"keyword", "武侠"}}},
        {"another tab keeps the keyword", [&] { clickVisible(QStringLiteral("circleTabChip"), 4); },
         {"pageSize", "sortType", "tab", "keyword"},
         {{"pageSize", 12}, {"sortType", "default"}, {"tab", "activity"}, {"keyword", "武侠"}}},
        {"a topic clears the keyword", [&] { tab->_selectTopic(topic); }, {"pageSize", "sortType", "topicId"},
         {{"pageSize", 12}, {"sortType", "default"}, {"topicId", 5}}},
        {"the selected chip leaves the topic", [&] { clickVisible(QStringLiteral("circleTabChip"), 4); },
         {"pageSize", "sortType", "tab"}, {{"pageSize", 12}, {"sortType", "default"}, {"tab", "activity"}}},
        {"publishing returns to 全部",
         [&] {
             // Focusing a topic first, over the still selected tab 4, gives publishing both a
             // topic and a tab to leave. Without it the step could not show that the two are
             // reset.
             tab->_selectTopic(topic);
             ASSERT_TRUE(settleReplies());
             CirclePostEditorSubmitResult result;
             result.published = true;
             // Post 99 is not in the peer's list. The check is on the request that follows
             // publishing, which asks for the first page of "all" with no topic.
             result.post = post(postJson(99));
             tab->_handlePostSubmitted(result);
         },
         {"pageSize", "sortType", "tab"}, {{"pageSize", 12}, {"sortType", "default"}, {"tab", "all"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(settleReplies());
        // A step may send more than one feed request; only the newest describes the state the page
        // ended in.
        const RecordedRequest r = lastFeed();
        EXPECT_EQ(bodyKeys(r), step.keys);
        Json body = r.json();
        // The page number is taken out so that the body can be compared whole, and it is checked
        // apart: each change of filter must start again at page 1.
        body.erase("page");
        EXPECT_EQ(body, step.expected) << body.dump();
        EXPECT_EQ(pageOf(r), 1);
    }
    // The last step was publishing, so keyword, topic and tab must all be back at their starting
    // values.
    EXPECT_EQ(tab->keyword(), "");
    EXPECT_FALSE(tab->focusedTopic());
    EXPECT_EQ(tab->selectedTab(), 0);
    // The chosen chip is the checked one of a group of radio buttons.
    const QList<QWidget*> chips = visibleAll(QStringLiteral("circleTabChip"));
    ASSERT_GT(chips.size(), 1);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(chips[0])->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(chips[1])->state().checked);
    // A topic without id is ignored.
    const int before = sent("/app/circle/post/list");
    tab->_selectTopic(CircleTopicEntity::fromJson({{"name", "无编号"}}));
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/post/list"), before);
}

// Follows stored preferences into the request body, the filter menu and the cards, including a
// change made in another view.
TEST_F(CircleTabTest, PreferencesDriveTheFeed) {
    // An unknown sort is stored before the tab is built, and the write is awaited so the page
    // reads it. The request must carry "default" instead of passing "foo" on.
    runSync(HiveUtil().setBool(QString::fromLatin1(CircleFeedPreferences::sortTypeKey), HiveValue(QStringLiteral("foo"))));
    signOut();
    open();
    EXPECT_EQ(tab->sortType(), "default");
    EXPECT_EQ(lastFeed().json()["sortType"], "default");

    // The filter menu marks 默认排序 and 图文.
    clickVisible(QStringLiteral("circleFilterButton"));
    settle();
    QStringList checked;
    // A check mark is found only on a chosen row, and its parent carries the row's name. The
    // result is the list of marked rows: the sort first, then the display mode.
    for (QWidget* check : topContent()->findChildren<QWidget*>(QStringLiteral("circleMenuCheck"))) {
        checked << check->parentWidget()->accessibleName();
    }
    EXPECT_EQ(checked, (QStringList{"默认排序", "图文"}));
    overlay().reset();

    const int version = CircleFeedPreferences::version();
    // The version is compared around a save of the value already in force. It must not move.
    runSync(CircleFeedPreferences::saveSortType("default"));
    EXPECT_EQ(CircleFeedPreferences::version(), version) << "the same value stores nothing";

    const int feeds = sent("/app/circle/post/list");
    const QList<QWidget*> before = cards();
    // Menu choices arrive as kind and value joined by a colon. A "mode:" choice redraws the posts
    // already loaded, while the "sort:" choice further down changes what the peer is asked and so
    // needs a new load.
    tab->_onFilterMenuSelected("mode:simple");
    ASSERT_TRUE(settleReplies());
    EXPECT_TRUE(tab->simpleMode());
    EXPECT_EQ(sent("/app/circle/post/list"), feeds) << "the display mode only re-renders";
    ASSERT_EQ(cards().size(), 3);
    EXPECT_NE(cards()[0], before[0]) << "the cards are drawn again in the simple look";

    // A sort chosen in the search dialog reaches the feed too.
    tab->_showSearchDialog();
    settle();
    auto* search = qobject_cast<CircleSearchDialogContent*>(topContent());
    ASSERT_NE(search, nullptr);
    // Only the dialog's menu is touched, never the tab's. The single extra feed request shows that
    // the page behind the dialog follows the shared preference.
    search->_onFilterMenuSelected("sort:replyTime");
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/post/list"), feeds + 1);
    EXPECT_EQ(lastFeed().json()["sortType"], "replyTime");
    EXPECT_EQ(CircleFeedPreferences::sortType(), "replyTime");
    // The preferences are read through static functions and outlive the tab, so both are put back
    // to their defaults here.
    runSync(CircleFeedPreferences::saveSortType("default"));
    runSync(CircleFeedPreferences::saveSimpleMode(false));
}

// Covers the four ways a like can go: sent, ignored while one is running, refused for the post's
// status, and turned into a sign-in prompt.
TEST_F(CircleTabTest, LikesSendOnceAndRedrawOnlyTheirCard) {
    // Post 1 is liked with a count of 0, so taking the like back would give -1 and shows the floor
    // at 0. Post 3 has status "1", which does not allow interaction.
    pages("/app/circle/post/list",
          {Json::array({postJson(1, {{"liked", true}, {"likeCount", 0}}), postJson(2), postJson(3, {{"status", "1"}})})});
    // Holding the reply keeps the first like running while the second tap arrives; an immediate
    // answer could end it first, and the second tap would then be a new like.
    reply("/app/circle/post/1/like", {{"status", 200}, {"data", false}}, held);
    signIn();
    open();
    ASSERT_EQ(tab->posts().size(), 3);
    const QList<QWidget*> before = cards();

    // spawn() starts the task without waiting for it, so both taps are made before the held reply
    // is let go.
    ErrorZone::spawn(tab->_togglePostLike(tab->posts()[0]));
    ErrorZone::spawn(tab->_togglePostLike(tab->posts()[0]));
    releaseHeld();
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/post/1/like"), 1) << "a second tap while the first runs sends nothing";
    EXPECT_EQ(tab->posts()[0]->liked, false);
    EXPECT_EQ(tab->posts()[0]->likeCount, 0) << "never below 0";
    const QList<QWidget*> after = cards();
    ASSERT_EQ(after.size(), 3);
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]) << "other cards keep their widgets";
    EXPECT_EQ(after[2], before[2]);

    // Index 2 is post 3. Its status is checked before anything is sent, so the user gets a toast
    // and the peer sees no like.
    ErrorZone::spawn(tab->_togglePostLike(tab->posts()[2]));
    EXPECT_TRUE(waitForToast("当前帖子暂不可互动"));
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/post/3/like"), 0);

    signOut();
    // Signing out empties the feed, so it is loaded again and awaited before posts()[1] is read.
    tab->_refreshAll();
    ASSERT_TRUE(settleReplies());
    ErrorZone::spawn(tab->_togglePostLike(tab->posts()[1]));
    EXPECT_TRUE(waitUntil([&] { return topName() == "loginDialog"; }));
    EXPECT_EQ(sent("/app/circle/post/2/like"), 0);
}

// A post edited or deleted in its dialog is folded into the shown list without a reload. Whether
// it stays depends on its status and, when no topic is focused, on whether it still belongs to the
// selected tab.
TEST_F(CircleTabTest, PostsReportedBackStayOrLeave) {
    struct Row {
        const char* name;
        int tab;
        bool topic;
        Json reported;
        bool stays;
    };
    // The peer answers with the same three plain posts for tab 3 as for tab 0, so the page shows
    // what it is given. Only the reported post is tested against the tab: on 公告 it leaves unless
    // it carries announcement, and a focused topic lifts that condition.
    const QList<Row> rows = {
        {"back in review leaves", 0, false, postJson(1, {{"status", "1"}}), false},
        {"published on 全部 stays", 0, false, postJson(1, {{"title", "新标题"}}), true},
        {"公告 without announcement leaves", 3, false, postJson(1), false},
        {"公告 with announcement stays", 3, false, postJson(1, {{"announcement", true}}), true},
        {"a focused topic keeps every published post", 3, true, postJson(1), true},
    };
    signOut();
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tab->_selectTab(row.tab);
        if (row.topic) tab->_selectTopic(CircleTopicEntity::fromJson({{"id", 5}, {"name", "开头"}}));
        ASSERT_TRUE(settleReplies());
        ASSERT_EQ(tab->posts().size(), 3);
        // The reported post has id 1, as the first shown post does, and the two are matched by it.
        // The entity is a new object, so the match cannot rest on the pointer.
        tab->_syncPostFromDetail(std::make_shared<CirclePostEntity>(post(row.reported)));
        ASSERT_TRUE(settleReplies());
        EXPECT_EQ(tab->posts().size(), row.stays ? 3 : 2);
        // A post that stays is updated in place: still at index 0, but with the reported title,
        // such as "新标题" in the second row.
        if (row.stays) {
            EXPECT_EQ(tab->posts()[0]->title, QString::fromStdString(row.reported["title"].get<std::string>()));
        }
        // Goes back to 全部 without a topic. The next row again expects three posts, so one dropped
        // by this row must have been loaded anew by then.
        tab->_leaveTopic();
        tab->_selectTab(0);
        ASSERT_TRUE(settleReplies());
    }

    // The last post of a page with more pages goes: the next page comes at once.
    pages("/app/circle/post/list", {Json::array({postJson(1)}), Json::array({postJson(2)})});
    tab->_refreshAll();
    ASSERT_TRUE(settleReplies());
    ASSERT_EQ(tab->posts().size(), 1);
    // A null post means the opened one was deleted. Nothing has been opened in the two-page feed
    // yet, so the call must leave the list alone.
    tab->_syncPostFromDetail(nullptr); // none: the post is gone
    EXPECT_EQ(tab->posts().size(), 1) << "no post was opened: nothing to drop";
    // Opening the dialog makes the page remember post 1 as the opened one, which is what gives the
    // later null report something to drop.
    tab->_openDetailDialog(tab->posts()[0]);
    // The dialog comes up asynchronously, so its tag is awaited before the overlay is cleared.
    EXPECT_TRUE(waitUntil([&] {
        const auto d = overlay().dialogs();
        return !d.isEmpty() && d.last()->tag() == CirclePostDetailDialog::dialogTag(1);
    }));
    overlay().reset();
    // The same call as above now removes post 1. The list would be empty although the peer has a
    // second page, so page 2 is fetched and post 2 takes its place.
    tab->_syncPostFromDetail(nullptr);
    ASSERT_TRUE(settleReplies());
    ASSERT_EQ(tab->posts().size(), 1);
    EXPECT_EQ(tab->posts()[0]->id, 2);
    EXPECT_EQ(pageOf(lastFeed()), 2);
}

// Checks both sides of the 180 threshold at the end of the feed, and that several scroll steps
// past it lead to one request.
TEST_F(CircleTabTest, ScrollingNearTheEndLoadsTheNextPageOnce) {
    pages("/app/circle/post/list", {postsJson(1, 12), postsJson(13, 24)});
    signOut();
    open();
    ASSERT_EQ(tab->posts().size(), 12);
    QScrollBar* bar = tab->feedScroll()->verticalScrollBar();
    // Enough scroll range is needed for the positions below: with a maximum under 300 the first
    // one would be clamped to the top.
    ASSERT_GT(bar->maximum(), 400);
    // The hold is added only after the first page has loaded. It keeps the second page under way
    // long enough to see the loading flag and the spinner.
    pages("/app/circle/post/list", {postsJson(1, 12), postsJson(13, 24)}, held);
    bar->setValue(bar->maximum() - 300);
    EXPECT_FALSE(tab->isLoadingMore()) << "farther than 180 from the end";
    // This position and the next, 100 and 20 from the end, are both inside the threshold. The
    // first starts the load, and the second must find it running and send nothing.
    bar->setValue(bar->maximum() - 100);
    bar->setValue(bar->maximum() - 20);
    EXPECT_TRUE(tab->isLoadingMore());
    EXPECT_NE(tab->feedColumn()->findChild<QWidget*>(QStringLiteral("circleFeedFooterSpinner")), nullptr);
    releaseHeld();
    ASSERT_TRUE(settleReplies());
    // One request for the first page and one for the second, even though two scroll positions
    // asked for more.
    EXPECT_EQ(sent("/app/circle/post/list"), 2);
    EXPECT_EQ(pageOf(lastFeed()), 2);
    EXPECT_EQ(tab->posts().size(), 24);
    EXPECT_NE(visible(QStringLiteral("circleFeedEnd")), nullptr);
}

TEST_F(CircleTabTest, AFeedPageThatTricklesShowsItsLoadingStateUntilItsDeadline) {
    // The feed's pages come a byte at a time and stop after the first until the test lets them
    // go; the deadline is the whole reply's, not the silence between bytes.
    ReplyHold trickle;
    // Atomic because the peer's handler reads it while the test body switches it.
    std::atomic<bool> trickling = false;
    // Replaces the table-driven handler of the fixture, so the pages set in SetUp do not apply in
    // this test.
    peer().setHandler([this, &trickle, &trickling](const RecordedRequest& r) {
        const bool feed = r.path == "/app/circle/post/list";
        // Page p holds posts 12p - 11 to 12p: 1 to 12 for page 1 and 13 to 24 for page 2, out of
        // two pages.
        PeerResponse response = PeerResponse::json(
            feed ? page(pageOf(r), 2, postsJson(pageOf(r) * 12 - 11, pageOf(r) * 12)) : Json{{"status", 200}, {"data", nullptr}});
        if (feed && trickling) {
            response.paceBytes = 1;
            response.paceMs = 5;
            response.heldBy(trickle);
        }
        return response;
    });
    signOut();
    trickling = true;
    window->resize(1000, 760);
    // Built by hand instead of with open(), which waits for the replies to settle and would fail
    // here while the first page is stuck at the hold.
    tab = std::make_unique<CirclePage>(window.get());
    tab->setGeometry(0, 0, 1000, 760);
    tab->show();
    // The clock may move only once the reply has begun and stopped at the hold. Moved earlier, it
    // could run before the request's deadline had started.
    ASSERT_TRUE(trickle.waitUntilWaiting());
    const auto shown = [&](const char* name) { return visible(QLatin1String(name)) != nullptr; };
    EXPECT_TRUE(tab->isLoadingFirst());
    EXPECT_TRUE(shown("circleFeedSpinner"));
    // The test clock stands in for real time. 59 000 ms leave the spinner up, and the next 1 000
    // ms reach the 60 000 ms limit.
    clock.advance(59'000);
    EXPECT_TRUE(shown("circleFeedSpinner")) << "still within the deadline";
    clock.advance(1'000);
    EXPECT_TRUE(waitForToast(QStringLiteral("网络连接失败，请检查网络后重试")));
    EXPECT_FALSE(tab->isLoadingFirst());
    EXPECT_TRUE(shown("circleFeedEmpty"));
    EXPECT_FALSE(shown("circleFeedSpinner"));
    // Lets the stalled reply end, so it does not stay at the hold while the next part loads at
    // normal speed.
    trickle.release();

    // The next page's footer spins while it trickles and offers 加载更多 again at the deadline.
    trickling = false;
    tab->_refreshAll();
    ASSERT_TRUE(settleReplies());
    ASSERT_EQ(tab->posts().size(), 12);
    // Arms the hold again after the release above; otherwise the second page would pass straight
    // through.
    trickle.close();
    trickling = true;
    // The false argument asks for the next page after the shown ones, not for a fresh first page.
    ErrorZone::spawn(tab->_loadPostList(false));
    ASSERT_TRUE(trickle.waitUntilWaiting());
    EXPECT_TRUE(shown("circleFeedFooterSpinner"));
    clock.advance(60'000);
    EXPECT_TRUE(waitUntil([&] { return !tab->isLoadingMore(); }));
    EXPECT_TRUE(shown("circleFeedLoadMore"));
    // A next page that times out costs nothing already shown: the first page's 12 posts remain.
    EXPECT_EQ(tab->posts().size(), 12);
}

// Runs the same table twice. Signed out, each entry must lead to the login dialog; signed in, it
// must open its own.
TEST_F(CircleTabTest, EntriesAskForSignInThenOpenTheirDialogs) {
    struct Row {
        const char* name;
        void (CirclePage::*open)();
        const char* opened;        // the tag (or its start) of the dialog it opens
        const char* signedInToast; // the stand-in until the dialog comes
    };
    const QList<Row> rows = {{"发布帖子", &CirclePage::_showPublishDialog, "circle_post_editor_dialog", ""},
                             {"互动", &CirclePage::_showMessageDialog, "circle_message_dialog", ""},
                             {"签到", &CirclePage::_handleCheckInAction, "circle_check_in_dialog", ""},
                             {"个人主页", &CirclePage::_showMyProfileDialog, "circle_user_profile_dialog_", ""},
                             {"黑名单管理", &CirclePage::_showMyBlockListDialog, "circle_user_list_dialog_", ""}};
    // Looks from the newest dialog down and skips those already closing, which can still be in the
    // list. With none open it returns an empty string, which matches no row's tag.
    const auto topTag = [&] {
        const auto d = overlay().dialogs();
        for (auto it = d.crbegin(); it != d.crend(); ++it) {
            if ((*it)->state() != OverlayEntry::State::closing)
                return (*it)->tag();
        }
        return QString();
    };
    signOut();
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's login dialog; left open, it would satisfy this row's check
        // before its entry had done anything.
        overlay().reset();
        (tab.get()->*row.open)();
        EXPECT_TRUE(waitUntil([&] { return topName() == "loginDialog"; }));
    }
    overlay().reset();
    signIn();
    ASSERT_TRUE(settleReplies());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        overlay().reset();
        (tab.get()->*row.open)();
        if (*row.signedInToast) {
            EXPECT_TRUE(waitForToast(QString::fromUtf8(row.signedInToast)));
            EXPECT_EQ(topName(), "");
        } else {
            // Compared by its start because some tags go on after the text given here, such as
            // "circle_user_profile_dialog_".
            EXPECT_TRUE(waitUntil([&] { return topTag().startsWith(QString::fromUtf8(row.opened)); }))
                << topTag().toStdString();
        }
    }
    overlay().reset();
    // 热门话题 opens the topic dialog on the page's rank.
    tab->_focusTopicPanel();
    settle();
    EXPECT_EQ(topName(), "circleTopicDialog");
}

// A failed load reports the peer's own message and leaves the posts and the topic as they were.
TEST_F(CircleTabTest, FailuresToastAndKeepWhatIsShown) {
    signOut();
    open();
    ASSERT_EQ(tab->posts().size(), 3);
    reply("/app/circle/post/list", {{"status", 500}, {"message", "帖子服务繁忙"}});
    {
        QMutexLocker lock(&mutex);
        // The peer looks in the page lists before the single replies, so the 500 set above is
        // reached only once the page list is gone. The lock sits in its own block because reply()
        // takes the same mutex later on.
        pageLists.remove("/app/circle/post/list");
    }
    tab->_selectTab(1);
    EXPECT_TRUE(waitForToast("帖子服务繁忙"));
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(tab->posts().size(), 3) << "the shown feed stays";
    EXPECT_FALSE(tab->isLoadingFirst());

    reply("/app/circle/topic/6", {{"status", 500}, {"message", "话题不存在"}});
    // The name contains markup on purpose: the banner must show the tags as characters.
    tab->_selectTopic(CircleTopicEntity::fromJson({{"id", 6}, {"name", "<b>粗体</b>"}}));
    EXPECT_TRUE(waitForToast("话题不存在"));
    ASSERT_TRUE(settleReplies());
    ASSERT_TRUE(tab->focusedTopic());
    EXPECT_EQ(tab->focusedTopic()->name, "<b>粗体</b>") << "the topic stays as selected";
    EXPECT_FALSE(tab->isTopicLoading());
    EXPECT_EQ(elided("bannerTopicName"), QStringList{"#<b>粗体</b>"});
    // With automatic format detection a QLabel could render the name as rich text, so the
    // subtitle's format has to be fixed to plain.
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("circleSubtitle"))->textFormat(), Qt::PlainText);
}

TEST_F(CircleTabTest, UnreadBadgeAndAccountChanges) {
    struct Row {
        Json counts;
        QString badge;
    };
    // Counts may be numbers or numeric strings: "3" and 2 give 5. A total of 100 is shown as 99+,
    // zero hides the badge, and the unreadable "x" counts as nothing, leaving 4. The failure check
    // further down relies on that last row's 4.
    const QList<Row> rows = {{{{"user", "3"}, {"system", 2}}, "5"},
                             {{{"user", 100}}, "99+"},
                             {{{"user", 0}, {"system", 0}}, ""},
                             {{{"user", "x"}, {"system", 4}}, "4"}};
    signIn();
    open();
    for (const Row& row : rows) {
        reply("/app/circle/message/unread-counts", {{"status", 200}, {"data", row.counts}});
        ErrorZone::spawn(tab->_loadMessageUnreadCounts());
        ASSERT_TRUE(settleReplies());
        auto* badge = tab->findChild<QLabel*>(QStringLiteral("unreadBadge"));
        // A hidden badge is read as an empty string, whatever text its label still holds.
        EXPECT_EQ(badge->isVisibleTo(tab.get()) ? badge->text() : QString(), row.badge) << row.counts.dump();
    }
    // A failed count is silent and keeps the shown one.
    reply("/app/circle/message/unread-counts", {{"status", 500}, {"message", "坏了"}});
    ErrorZone::spawn(tab->_loadMessageUnreadCounts());
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(tab->unreadTotal(), 4);
    EXPECT_EQ(tvlo::test::shownToastText(), "");

    // Gives the page a topic, an announcement and a check-in status, so that the sign-out below
    // has something to clear and something to keep.
    reply("/app/circle/topic/rank", {{"status", 200}, {"data", Json::array({{{"id", 1}, {"name", "开头"}}})}});
    reply("/app/circle/post/announcements", {{"status", 200}, {"data", Json::array({postJson(50)})}});
    reply("/app/circle/check-in/status", {{"status", 200}, {"data", {{"checkedIn", false}}}});
    tab->_refreshAll();
    ASSERT_TRUE(settleReplies());
    tab->_applySearchKeyword("武侠");
    ASSERT_TRUE(settleReplies());
    ASSERT_EQ(tab->hotTopics().size(), 1);
    ASSERT_TRUE(tab->checkInStatus());

    // Signing out while the feed loads: the reply is dropped and the account's data goes.
    pages("/app/circle/post/list", {postsJson(10, 12)}, held);
    reply("/app/circle/post/announcements", {{"status", 200}, {"data", Json::array({postJson(50)})}}, held);
    const int feedsBefore = sent("/app/circle/post/list");
    tab->_refreshAll();
    // The request must have left while signed in before the account changes; otherwise no old
    // reply would be pending to drop.
    ASSERT_TRUE(waitForRequest("/app/circle/post/list", feedsBefore + 1));
    signOut();
    // Checked while the replies are still held, so the list is emptied by the sign-out itself and
    // not by a later load.
    EXPECT_TRUE(tab->posts().isEmpty());
    EXPECT_TRUE(tab->announcements().isEmpty());
    EXPECT_FALSE(tab->checkInStatus());
    EXPECT_EQ(tab->unreadTotal(), 0);
    EXPECT_EQ(tab->hotTopics().size(), 1) << "hot topics stay";
    EXPECT_EQ(tab->keyword(), "武侠") << "the keyword stays";
    releaseHeld(); // the answers to the signed-in requests arrive after the sign-out
    EXPECT_TRUE(waitUntil([&] { return tab->posts().size() == 3; }));
    ASSERT_TRUE(settleReplies());
    // Reloaded once the session was ready again, signed out now.
    EXPECT_EQ(tab->posts().size(), 3);
    EXPECT_EQ(subtitle(), "搜索：武侠");
    EXPECT_EQ(lastFeed().json()["keyword"], "武侠");

    // Showing the tab again reloads only an empty, idle feed.
    const int feeds = sent("/app/circle/post/list");
    eventBus().fire(MainPageTabSwitchEvent(CirclePage::tabIndex));
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/post/list"), feeds);
    pages("/app/circle/post/list", {Json::array()});
    tab->_refreshAll();
    ASSERT_TRUE(settleReplies());
    ASSERT_TRUE(tab->posts().isEmpty());
    eventBus().fire(MainPageTabSwitchEvent(CirclePage::tabIndex));
    ASSERT_TRUE(settleReplies());
    // One request comes from the refresh that emptied the feed, the other from showing the tab
    // again. The same event sent nothing while posts were shown.
    EXPECT_EQ(sent("/app/circle/post/list"), feeds + 2);
    QWidget* empty = visible(QStringLiteral("circleFeedEmpty"));
    ASSERT_NE(empty, nullptr);
    // The empty feed's text is read as a label.
    QStringList labels;
    // Goes through the accessibility interface as a screen reader would, and keeps only static
    // text, so decoration that reads as text would fail the comparison.
    for (QWidget* w : empty->findChildren<QWidget*>()) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (iface && iface->role() == QAccessible::StaticText) labels << iface->text(QAccessible::Name);
    }
    EXPECT_EQ(labels, QStringList{"暂无帖子"});
}

// Uses more entries than the side cards have room for, to check limits, order and fallback titles,
// then the compact layout, the topic banner and both themes.
TEST_F(CircleTabTest, SideCardsTopBarAndBothThemes) {
    Json hot = Json::array();
    for (int i = 1; i <= 10; ++i) hot.push_back({{"id", i}, {"name", JsonUtil::s(QStringLiteral("话题%1").arg(i))}, {"heatValue", i * 1000}});
    reply("/app/circle/topic/rank", {{"status", 200}, {"data", hot}});
    Json announcements = Json::array();
    for (int i = 1; i <= 4; ++i) announcements.push_back(postJson(i, {{"announcement", true}}));
    reply("/app/circle/post/announcements", {{"status", 200}, {"data", announcements}});
    // Post 2 is also an announcement and must not be listed twice. Post 20 has a blank title and
    // falls back to its trimmed summary, 21 to its content, and 22 has nothing to show but the
    // placeholder.
    Json tops = Json::array({postJson(2), postJson(20, {{"title", " "}, {"summary", " 摘要 "}}),
                             postJson(21, {{"title", nullptr}, {"content", "正文"}}),
                             postJson(22, {{"title", nullptr}, {"activity", true}}), postJson(23), postJson(24)});
    reply("/app/circle/post/tops", {{"status", 200}, {"data", tops}});
    // The second page is there so that the footer offers to load more.
    pages("/app/circle/post/list", {postsJson(1, 4), postsJson(5, 8)});
    signOut();
    open(QSize(1440, 900));

    EXPECT_EQ(subtitle(), "未登录也可浏览公开内容");
    // Three announcements come first, then four pinned posts. Announcement 4 and pinned post 24
    // are beyond what the card shows, and post 2 appears once, under 公告.
    EXPECT_EQ(elided("pinnedTitle"), (QStringList{"帖子1", "帖子2", "帖子3", "摘要", "正文", "无标题帖子", "帖子23"}));
    EXPECT_EQ(visibleTexts(tab.get(), "pinnedChip"), (QStringList{"公告", "公告", "公告", "置顶", "置顶", "活动", "置顶"}));
    EXPECT_EQ(elided("hotTopicName").size(), 8);
    const QList<QLabel*> ranks = tab->findChildren<QLabel*>(QStringLiteral("hotTopicRank"));
    ASSERT_EQ(ranks.size(), 8);
    // Index 2 is the third place, the last one in the accent color; the fourth is already muted.
    EXPECT_EQ(ranks[2]->palette().color(QPalette::WindowText), CircleStyle::orangeAccent());
    EXPECT_EQ(ranks[3]->palette().color(QPalette::WindowText), CircleStyle::mutedTextColor());
    EXPECT_NE(visible(QStringLiteral("signInCard")), nullptr);
    EXPECT_EQ(visible(QStringLiteral("checkInCard")), nullptr);
    EXPECT_NE(visible(QStringLiteral("circleFeedLoadMore")), nullptr);

    // Compact below 980: icons only, a narrower search box; wide again shows the labels.
    for (const auto& [width, compact] : {std::pair{900, true}, std::pair{1440, false}}) {
        tab->resize(width, 900);
        QCoreApplication::processEvents();
        EXPECT_EQ(tab->isCompact(), compact);
        EXPECT_EQ(tab->findChild<QWidget*>(QStringLiteral("circleSearchBox"))->width(), compact ? 210 : 270);
        for (QWidget* b : tab->findChildren<QWidget*>(QStringLiteral("circleToolbarButton"))) {
            // An equality of two conditions: in the compact layout a button must be 36 wide, and
            // in the wide one it must not be.
            EXPECT_EQ(b->width() == 36, compact) << b->accessibleName().toStdString();
        }
    }

    // A focused topic: no chip selected, the banner, the subtitle.
    reply("/app/circle/topic/5",
          {{"status", 200}, {"data", {{"id", 5}, {"name", "开头"}, {"rankTag", "热"}, {"heatValue", 12000}, {"postCount", 8}, {"description", " 怎么开头 "}}}});
    // Only id and name are passed in. The heat, post count and description in the banner come from
    // the topic's own reply, where 12000 is shown as 1.2万 and the description loses its spaces.
    tab->_selectTopic(CircleTopicEntity::fromJson({{"id", 5}, {"name", "开头"}}));
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(subtitle(), "正在查看话题 #开头");
    for (QWidget* chip : visibleAll(QStringLiteral("circleTabChip"))) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(chip);
        EXPECT_EQ(a->role(), QAccessible::RadioButton);
        EXPECT_FALSE(a->state().checked) << chip->accessibleName().toStdString();
        EXPECT_TRUE(chip->accessibleDescription().isEmpty());
    }
    QStringList stats;
    for (QWidget* s : visibleAll(QStringLiteral("bannerStatChip"))) stats << s->accessibleName();
    EXPECT_EQ(stats, (QStringList{"热度 1.2万", "帖子 8篇", "排序 默认排序"}));
    EXPECT_EQ(elided("bannerDescription"), QStringList{"怎么开头"});

    // Views take the theme in force when they are built (the app tells them of a switch).
    for (const bool dark : {false, true}) {
        for (const int width : {1440, 900}) {
            tab.reset();
            tvlo::test::useTheme(window.get(), dark);
            open(QSize(width, 900));
            tab->_selectTopic(CircleTopicEntity::fromJson({{"id", 5}, {"name", "开头"}}));
            ASSERT_TRUE(settleReplies());
            const QString name = QStringLiteral("circle_tab_%1_%2").arg(width).arg(dark ? "dark" : "light");
            const QImage img = tvlo::test::capturePng(tab.get(), name);
            EXPECT_TRUE(tvlo::test::paintedInTheme(img, img.rect(), dark, 2000)) << name.toStdString();
        }
    }
    // The loop ends on a dark tab 900 wide. The clicks below need the wide layout with its side
    // cards, so the tab is built once more.
    tab.reset();
    tvlo::test::useTheme(window.get(), false);
    open(QSize(1440, 900));

    // Clicking a hot topic focuses it; 退出话题 leaves it.
    clickVisible(QStringLiteral("hotTopicRow"), 1);
    ASSERT_TRUE(settleReplies());
    // The click went to the row at index 1, whose topic has id 2.
    EXPECT_EQ(tab->focusedTopic()->id, 2);
    clickVisible(QStringLiteral("bannerLeave"));
    ASSERT_TRUE(settleReplies());
    EXPECT_FALSE(tab->focusedTopic());
    EXPECT_EQ(visible(QStringLiteral("circleTopicBanner")), nullptr);
}

// A pinned row shows one line of the post: a title taken from a long text is its start, cut
// between clusters, never the whole text.
TEST_F(CircleTabTest, APinnedTitleTakenFromALongTextIsItsStart) {
    // Two leading spaces check the trimming. The repeated family emoji is one visible character
    // made of several code points, so a cut at a fixed length can easily fall inside it.
    QString content = QStringLiteral("  ");
    while (content.size() < (2 << 20)) content += QStringLiteral("第一章👨‍👩‍👧‍👦");
    const CirclePostEntity post = CirclePostEntity::fromJson(postJson(30, {{"title", nullptr}, {"content", JsonUtil::s(content)}}));
    const QString title = CirclePage::_postTitle(post);
    ASSERT_FALSE(title.isEmpty());
    // The extra unit is the ellipsis added after the cut.
    EXPECT_LE(title.size(), CirclePostListItem::maxExcerptUnits + 1);
    EXPECT_TRUE(title.endsWith(QStringLiteral("…")));
    EXPECT_TRUE(content.trimmed().startsWith(title.chopped(1)));
    // U+200D joins the parts of such an emoji. A title ending in it would have been cut in the
    // middle of a cluster.
    EXPECT_FALSE(title.chopped(1).endsWith(QChar(0x200D)));
}

// Follows a check-in from the button through the busy state to the finished card, and checks that
// neither a second click nor the keyboard sends it again.
TEST_F(CircleTabTest, CheckingInOnce) {
    reply("/app/circle/check-in/status",
          {{"status", 200}, {"data", {{"checkedIn", false}, {"continuousDays", 2}, {"totalDays", 9}}}});
    // Held so that the second click falls while the first request is running. Its figures, 3 and
    // 10, differ from the status reply's 2 and 9, which tells the two sources apart later.
    reply("/app/circle/check-in",
          {{"status", 200}, {"data", {{"checkedIn", true}, {"continuousDays", 3}, {"totalDays", 10}, {"message", "签到成功，金币+5"}}}},
          held);
    reply("/app/circle/message/unread-counts", {{"status", 200}, {"data", {{"user", 3}, {"system", "4"}}}});
    signIn();
    open(QSize(1440, 900));
    ASSERT_NE(visible(QStringLiteral("checkInCard")), nullptr);
    EXPECT_NE(visible(QStringLiteral("profileCard")), nullptr);
    tvlo::test::capturePng(tab.get(), QStringLiteral("circle_tab_signed_in_light"));
    EXPECT_EQ(elided("sideCardTitle").value(2), "网文社区每日签到");
    EXPECT_EQ(subtitle(), "3 条帖子 · 默认排序");
    QStringList metrics;
    for (QWidget* m : visibleAll(QStringLiteral("checkInMetric"))) metrics << m->accessibleName();
    EXPECT_EQ(metrics, (QStringList{"连续2天", "累计9天"}));

    const int updates = userUpdates;
    const int infos = sent("/app/user/info");
    clickVisible(QStringLiteral("checkInButton"));
    EXPECT_TRUE(tab->isCheckInBusy());
    clickVisible(QStringLiteral("checkInButton")); // inert while it runs
    releaseHeld();
    ASSERT_TRUE(waitForToast("签到成功，金币+5"));
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/check-in"), 1);
    EXPECT_GT(sent("/app/user/info"), infos) << "the user record is fetched again";
    // Fetching the user record is not enough: the new one must also be announced, which the
    // counter taken before the click shows.
    EXPECT_TRUE(waitUntil([&] { return userUpdates > updates; }));
    QWidget* button = visible(QStringLiteral("checkInButton"));
    EXPECT_EQ(button->accessibleName(), "今日已签到");
    // Done for today: the reader hears it unavailable (no word of its own), and keys do nothing.
    QAccessibleInterface* done = QAccessible::queryAccessibleInterface(button);
    EXPECT_TRUE(done->state().disabled);
    EXPECT_EQ(done->text(QAccessible::Description), "");
    // Focus is set first so that Return would reach the button. Key and click are both tried, and
    // the request count must stay at 1.
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Return);
    clickVisible(QStringLiteral("checkInButton"));
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(sent("/app/circle/check-in"), 1);
    metrics.clear();
    for (QWidget* m : visibleAll(QStringLiteral("checkInMetric"))) metrics << m->accessibleName();
    // The status reply still says 2 and 9 and not checked in, so these figures can only come from
    // the check-in's own answer.
    EXPECT_EQ(metrics, (QStringList{"连续3天", "累计10天"}));
}

// Opens the tab through the real main window, leaves it and comes back. The page is created on
// first use and then kept with its posts.
TEST_F(CircleTabTest, LivesInTheMainWindowsFourthTab) {
    signOut();
    // Clears state that belongs to the process and not to a window, so an earlier main page does
    // not influence this one.
    MainPage::resetProcessFlagsForTesting();
    auto main = std::make_unique<MainPage>(window.get());
    window->resize(1280, 800);
    main->setGeometry(0, 0, 1280, 800);
    main->show();
    settle();
    AccountRefreshScope* scope = main->tabScope(CirclePage::tabIndex);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->child(), nullptr) << "built the first time its tab is shown";
    // The left bar's 网文社区 entry shows the page in tab 3's scope.
    MouseHover* entry = nullptr;
    // The entry is found by the text of its label, so the test does not depend on its position in
    // the bar.
    for (auto* e : main->leftBar()->findChildren<MouseHover*>()) {
        auto* label = e->findChild<QLabel*>(QStringLiteral("label"));
        if (e->objectName().startsWith(QStringLiteral("leftBarEntry")) && label && label->text() == QStringLiteral("网文社区")) {
            entry = e;
        }
    }
    ASSERT_NE(entry, nullptr);
    auto* stack = main->findChild<QStackedWidget*>(QStringLiteral("mainTabStack"));
    QTest::mouseClick(entry, Qt::LeftButton);
    // Read directly after the click: the page must exist by then, while its posts arrive later and
    // are awaited below.
    auto* page = qobject_cast<CirclePage*>(scope->child());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), "CirclePage");
    ASSERT_TRUE(waitUntil([&] { return stack->currentWidget() == scope && page->posts().size() == 3; }));
    EXPECT_TRUE(scope->isActive());
    ASSERT_TRUE(settleReplies());
    const int feeds = sent("/app/circle/post/list");
    main->clickEntry(0);
    settle();
    EXPECT_NE(stack->currentWidget(), scope);
    // The entry was clicked before, and another click within the debounce window would be ignored.
    // Moving the test clock past it makes this one count.
    clock.advance(TimingUtil::debounceWindowMs + 1);
    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return stack->currentWidget() == scope; }));
    ASSERT_TRUE(settleReplies());
    EXPECT_EQ(page->posts().size(), 3) << "the feed is kept";
    EXPECT_EQ(sent("/app/circle/post/list"), feeds) << "and not loaded again";
    // On a real X server (TVLO_TEST_PLATFORM=xcb under Xvfb) the screen itself is kept too.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        tvlo::test::captureWholeScreen(window.get(), QStringLiteral("circle_tab_main_window_xvfb"));
    }
    main.reset();
}

// Walks the signed-out tab as assistive technology and the Tab key would.
TEST_F(CircleTabTest, SignedOutThePageIsNamedControlsOnOneTabRound) {
    signOut();
    open();
    // Qt gives keyboard focus to widgets of the active window, so the window is made active before
    // the Tab walk.
    QApplication::setActiveWindow(window.get());
    // The helper returns a list of problems. Joining it and comparing with an empty string prints
    // them all when the check fails.
    EXPECT_EQ(tvlo::test::accessibilityProblems(tab.get()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(tab.get()).join("\n").toStdString(), "");
}
