// The search dialog over a scripted server and the real settings store (recent keywords, the
// merge of further pages, the refresh of the pages shown), and the notifications dialog with
// its route table, its read marks and their undoing.
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_content_detail_dialog.h"
#include "pages/youth_home/dialogs/youth_notification_dialog.h"
#include "pages/youth_home/dialogs/youth_search_dialog.h"
#include "pages/youth_home/utils/youth_notification_route.h"
#include "pages/youth_home/utils/youth_search_merger.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "support/png_capture.h"
#include "utils/hive/hive_util.h"
#include "widget/text_fields.h"
#include "youth_fixture.h"

#include <QLineEdit>
#include <QTest>

namespace {

// Kept without the HTTP method, because server.answer takes method and path as one string ("POST "
// + snSearchPath) while sent takes the two apart.
const QByteArray snSearchPath = "/app/youth-home/search";
const QByteArray snNoticesPath = "/app/youth-home/notifications/list";

// The title is the same for each id, so only the id tells two items apart in a merged list.
Json snItem(qint64 id) {
    return {{"id", id}, {"title", "条目"}};
}

// Page p of a search: venues p*10, p*10+1 and the last venue of the page before (a repeat).
Json snSearchPage(int p, bool hasMore, const std::string& keyword = "篮球") {
    // Page 1 gives the venues 10 and 11, page 2 gives 20, 21 and 11 again, page 3 gives 30, 31 and
    // 21 again.
    Json venues = Json::array({snItem(p * 10), snItem(p * 10 + 1)});
    // The repeat is what exposes a merge that merely appends: with distinct ids on each page, it
    // would pass unnoticed.
    if (p > 1) venues.push_back(snItem((p - 1) * 10 + 1));
    // venueTotal differs from page to page (31, 32, 33), so a test can tell which reply the counts
    // came from. Service 900 is the same on each page, which makes it a duplicate from page 2 on.
    return {{"keyword", keyword}, {"page", p},        {"pageSize", 8},     {"hasMore", hasMore},
            {"venueTotal", 30 + p}, {"serviceTotal", 1}, {"venues", venues}, {"services", Json::array({snItem(900)})}};
}

// Keeps the order of the result, so comparing the returned list checks the order and the absence
// of repeats as well as the ids.
QList<qint64> snVenueIds(const YouthSearchResultEntity& r) {
    QList<qint64> out;
    for (const auto& v : r.venues) out.append(v.id);
    return out;
}

// params may be an object or a JSON string: the route table below passes both. It is taken by
// value so that it can be moved into the notice.
Json snNotice(qint64 id, bool read, const char* route = "", Json params = Json::object()) {
    Json n = {{"id", id}, {"title", "审核通知"}, {"content", "你的报名已通过"}, {"routeName", route},
              {"routeParamsJson", std::move(params)}, {"createdAt", "2026-12-01T08:00:00"}};
    // An unread notice has no readAt key at all, rather than a null one. The entity's optional
    // readAt then holds no value.
    if (read) n["readAt"] = "2026-12-02T08:00:00";
    return n;
}

} // namespace

// Page 2 brings 20, 21 and a repeated 11. The merge keeps the old venues in front and appends just
// the two new ones.
TEST(YouthSearchMergeTest, AFurtherPageAddsOnlyNewIdsPerGroupAndTakesItsCounts) {
    const YouthSearchResultEntity first = YouthSearchResultEntity::fromJson(snSearchPage(1, true));
    const YouthSearchResultEntity merged =
        mergeYouthSearchResults(first, YouthSearchResultEntity::fromJson(snSearchPage(2, false)));
    EXPECT_EQ(snVenueIds(merged), QList<qint64>({10, 11, 20, 21}));
    ASSERT_EQ(merged.services.size(), 1); // the same id in the same group once
    EXPECT_EQ(merged.page, 2);
    EXPECT_FALSE(merged.hasMore);
    // 30 + 2, taken from the further page: neither the first page's 31 nor the sum of both.
    EXPECT_EQ(merged.venueTotal, 32);
}

// Each row sends one server-shaped notice through fromJson and resolve. An expected value of {} is
// the default route, meaning that no destination was picked.
TEST(YouthNotificationRouteTest, TheRouteNameAndAPositiveIdPickTheDestination) {
    using D = YouthNotificationDestination;
    struct Case {
        const char* name;
        const char* route;
        Json params;
        YouthNotificationRoute expected;
    };
    // The id has to be under the key that belongs to the route, and above zero. A number in text
    // form counts, and a fraction is cut, not rounded (12.7 gives 12). A bad id and an unknown
    // route end in the same default value.
    const QList<Case> cases = {
        {"content id as text", "youth_home_content_detail", {{"contentId", "12"}}, {D::content, 12}},
        {"content id with a fraction", "youth_home_content_detail", {{"contentId", 12.7}}, {D::content, 12}},
        {"content id not a number", "youth_home_content_detail", {{"contentId", "x"}}, {}},
        {"content id 0", "youth_home_content_detail", {{"contentId", 0}}, {}},
        {"negative right", "youth_home_right_detail", {{"rightId", -3}}, {}},
        {"right", "youth_home_right_detail", {{"rightId", 4}}, {D::right, 4}},
        {"registration", "youth_home_registration_detail", {{"registrationId", 5}}, {D::registration, 5}},
        {"venue as a JSON text", "youth_home_venue_detail", " {\"venueId\": 6} ", {D::venue, 6}},
        {"key of another route", "youth_home_venue_detail", {{"contentId", 6}}, {}},
        {"unknown route", "youth_home_points", {{"contentId", 6}}, {}},
        {"empty route", "", Json::object(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built from JSON rather than by filling in the entity, so the reading of parameters that
        // arrive as text is tested along with the route choice.
        const YouthNotificationEntity n = YouthNotificationEntity::fromJson(snNotice(1, false, c.route, c.params));
        EXPECT_EQ(YouthNotificationRoute::resolve(n), c.expected);
    }
}

class YouthSearchDialogTest : public YouthTest {
protected:
    // The overlays go first, so no dialog content is still alive when the base fixture is taken
    // down.
    void TearDown() override {
        OverlayManager::instance().reset();
        YouthTest::TearDown();
    }
    // The local YouthSearchDialog only starts the display; the content belongs to the overlay
    // entry found by its tag. The result is null if the dialog did not open or holds another
    // content type, so callers assert on it before use. The pointer is not theirs to delete.
    _YouthSearchContent* open() {
        YouthSearchDialog d;
        d.show();
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthSearchDialog::tag));
        return e ? dynamic_cast<_YouthSearchContent*>(e->content()) : nullptr;
    }
    // A search and the loading of further pages have separate flags, and both must be down before
    // a result can be judged.
    static bool idle(_YouthSearchContent* c) {
        return waitUntil([c] { return !c->isSearching() && !c->isLoadingMore(); });
    }
    // Reads the settings store itself rather than the dialog's list, so a test sees what was
    // really saved.
    QStringList stored() const { return HiveUtil().getStringList(QStringLiteral("youthHomeRecentSearches")); }
};

// Three rules meet here: a blank keyword sends nothing, a keyword already being searched is not
// sent again, and a newer keyword wins over an older one whichever reply comes last.
TEST_F(YouthSearchDialogTest, BlanksToastAndTheSameKeywordWhileRunningSendsOneRequest) {
    _YouthSearchContent* c = open();
    ASSERT_NE(c, nullptr);
    runSync(c->_search(QStringLiteral("   ")));
    EXPECT_EQ(takeToasts(), QStringList({"请输入搜索内容"}));
    EXPECT_TRUE(sent("POST", snSearchPath).isEmpty());

    // The reply echoes the keyword of its request, so result()->keyword later tells which of the
    // two replies was taken.
    server.answer("POST " + snSearchPath, [this](const RecordedRequest& r) {
        const std::string keyword = r.json().value("keyword", "");
        PeerResponse reply = LearningServer::ok(snSearchPage(1, false, keyword));
        // Just the first keyword is held back. The second search can therefore finish while the
        // first is still unanswered.
        if (keyword == "篮球") reply.heldBy(held);
        return reply;
    });
    // The returned QCoro task is dropped on purpose: it has already started and runs on by itself,
    // while waiting for it would block on the held reply.
    c->_search(QStringLiteral(" 篮球 "));
    // Equal to the running keyword once the blanks around that one are trimmed, so no second
    // request goes out.
    c->_search(QStringLiteral("篮球"));
    ASSERT_TRUE(waitUntil([&] { return sent("POST", snSearchPath).size() == 1; }));
    c->_search(QStringLiteral("足球"));
    // Reached while the first reply is still held: a superseded search does not keep the dialog
    // busy.
    ASSERT_TRUE(idle(c));
    releaseHeld(); // the superseded search answers last
    ASSERT_TRUE(noReplyOut());
    // One request for the two calls with the first keyword and one for the second keyword.
    ASSERT_EQ(sent("POST", snSearchPath).size(), 2);
    ASSERT_TRUE(c->result().has_value());
    EXPECT_EQ(c->result()->keyword, QStringLiteral("足球"));
    // The keyword is sent trimmed, and a new search starts at page 1.
    EXPECT_EQ(sent("POST", snSearchPath)[0].json(),
              Json({{"keyword", "篮球"}, {"regionCode", "CN"}, {"page", 1}, {"pageSize", 8}}));
    // The superseded keyword is missing although its reply arrived in the end: it takes a search
    // whose result is used to enter the list.
    EXPECT_EQ(c->recentSearches(), QStringList({"足球"}));
    // The titles carry the server's totals (30 + 1 venues), not the number of venues in the reply,
    // which is two.
    EXPECT_EQ(c->groupTitles(), QStringList({"场所 · 31", "服务项目 · 1"}));
    tvlo::test::capturePng(c, QStringLiteral("youth_search_dialog"));
}

TEST_F(YouthSearchDialogTest, RecentSearchesKeepTheNewestEightAndAFailureLeavesThemAlone) {
    // Starts with a full list of eight, so one more keyword must push one out. The string list
    // written here with setBool is what stored() reads back under the same key.
    runSync(HiveUtil().setBool(QStringLiteral("youthHomeRecentSearches"),
                               HiveValue(QStringList({"一", "二", "篮球", "四", "五", "六", "七", "八"}))));
    server.answer("POST " + snSearchPath, ok(snSearchPage(1, false)));
    _YouthSearchContent* c = open();
    ASSERT_NE(c, nullptr);
    // This keyword is third in the list already. It moves to the front and the length stays at
    // eight.
    runSync(c->_search(QStringLiteral("篮球")));
    EXPECT_EQ(stored(), QStringList({"篮球", "一", "二", "四", "五", "六", "七", "八"}));
    // A new keyword goes to the front and the oldest, at the end, drops out. The scripted reply
    // still names the earlier keyword, so what is stored comes from the search call and not from
    // the reply.
    runSync(c->_search(QStringLiteral("游泳")));
    EXPECT_EQ(stored(), QStringList({"游泳", "篮球", "一", "二", "四", "五", "六", "七"}));

    server.answer("POST " + snSearchPath, refuse("搜索服务繁忙"));
    // The refused keyword must not reach the store, so the previous one is still first below.
    runSync(c->_search(QStringLiteral("排球")));
    EXPECT_EQ(stored().first(), QStringLiteral("游泳"));
    // The failed search puts a state view with a retry action in place of the result that was
    // shown before.
    auto* state = dynamic_cast<YouthStateView*>(c->bodyView());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->message(), QStringLiteral("搜索服务繁忙"));
    EXPECT_EQ(state->action()->text(), QStringLiteral("重新搜索"));
}

TEST_F(YouthSearchDialogTest, AContentChangeReloadsTheShownPagesInTurnAndAFailedPageKeepsTheOldResult) {
    // Atomic, so that the handler may read it from a thread other than the one that sets it.
    std::atomic<bool> failPageTwo{false};
    server.answer("POST " + snSearchPath, [&failPageTwo](const RecordedRequest& r) {
        const int p = r.json().value("page", 1);
        if (p == 2 && failPageTwo) return LearningServer::fail("第二页失败");
        // Page 3 still says that more follows. A reload that went by hasMore would ask for page 4,
        // while one that goes by the pages shown stops at 3.
        return LearningServer::ok(snSearchPage(p, p < 4));
    });
    _YouthSearchContent* c = open();
    ASSERT_NE(c, nullptr);
    runSync(c->_search(QStringLiteral("篮球")));
    runSync(c->_loadMore());
    runSync(c->_loadMore());
    ASSERT_EQ(c->result()->page, 3);
    // The three pages brought eight venues. The repeated 11 and 21 were dropped, which leaves six.
    EXPECT_EQ(snVenueIds(*c->result()), QList<qint64>({10, 11, 20, 21, 30, 31}));

    server.install(); // forgets the requests, keeps the answers
    eventBus().fire(YouthContentChangedEvent());
    // Waits for the first request before checking for idle: right after the event the dialog may
    // still look idle, and the check would pass before the reload began.
    ASSERT_TRUE(waitUntil([&] { return !sent("POST", snSearchPath).isEmpty(); }));
    ASSERT_TRUE(idle(c));
    QList<int> pages;
    for (const auto& r : sent("POST", snSearchPath)) pages.append(r.json().value("page", 0));
    // One after the other in page order, and no further than the three pages that were on screen.
    EXPECT_EQ(pages, QList<int>({1, 2, 3}));
    EXPECT_EQ(c->result()->page, 3);

    // Page 1 still answers and page 2 fails, so the reload breaks off with one fresh page in hand.
    failPageTwo = true;
    server.install(); // forgets the requests, keeps the answers
    eventBus().fire(YouthContentChangedEvent());
    ASSERT_TRUE(waitUntil([&] { return !sent("POST", snSearchPath).isEmpty(); }));
    ASSERT_TRUE(idle(c));
    // Pages 1 and 2. After the failure page 3 is not asked for.
    EXPECT_EQ(sent("POST", snSearchPath).size(), 2);
    EXPECT_EQ(takeToasts(), QStringList({"第二页失败"}));
    // The reloaded page 1 is thrown away. Had it been shown at once, the page would be 1 and two
    // venues would be left instead of six.
    EXPECT_EQ(c->result()->page, 3);
    EXPECT_EQ(snVenueIds(*c->result()).size(), 6);
}

// Clearing must also end the running search, or its reply would fill the emptied dialog and add
// the keyword to the recent ones.
TEST_F(YouthSearchDialogTest, ClearingDuringASearchDropsItsLateReply) {
    server.answer("POST " + snSearchPath, ok(snSearchPage(1, false)).heldBy(held));
    runSync(HiveUtil().setBool(QStringLiteral("youthHomeRecentSearches"), HiveValue(QStringList({"游泳"}))));
    _YouthSearchContent* c = open();
    ASSERT_NE(c, nullptr);
    c->field()->edit()->setText(QStringLiteral("篮球"));
    c->_search(c->field()->edit()->text());
    ASSERT_TRUE(waitUntil([&] { return sent("POST", snSearchPath).size() == 1; }));
    // Called while the request is known to be out, since the wait above saw it and its reply is
    // held.
    c->_clear();
    releaseHeld(); // the search answers after the clearing
    ASSERT_TRUE(noReplyOut());
    EXPECT_FALSE(c->result().has_value());
    EXPECT_TRUE(c->field()->edit()->text().isEmpty());
    // The earlier keyword survives the clearing, and the cleared one was never added, neither in
    // the dialog nor in the store.
    EXPECT_EQ(c->recentSearches(), QStringList({"游泳"}));
    EXPECT_EQ(stored(), QStringList({"游泳"}));
}

class YouthNotificationDialogTest : public YouthTest {
protected:
    // Counts the calls of unreadChanged. The callback captures this fixture, so the dialog must be
    // gone before the fixture is; TearDown sees to that.
    int unreadChanges = 0;

    void SetUp() override {
        YouthTest::SetUp();
        signIn(42);
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        YouthTest::TearDown();
    }
    _YouthNotificationContent* open() {
        YouthNotificationDialog d;
        // Set before show(), so that a report made during the first load is counted too.
        d.unreadChanged = [this] { ++unreadChanges; };
        d.show();
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthNotificationDialog::tag));
        auto* c = e ? dynamic_cast<_YouthNotificationContent*>(e->content()) : nullptr;
        if (c) {
            // EXPECT and not ASSERT, because googletest's ASSERT macros can be used only in
            // functions that return void.
            EXPECT_TRUE(waitUntil([c] { return !c->isLoading(); }));
        }
        return c;
    }
    // An empty string means that the list view is not a state view, for instance because it shows
    // entries.
    static QString stateMessage(_YouthNotificationContent* c) {
        auto* s = dynamic_cast<YouthStateView*>(c->listView());
        return s ? s->message() : QString();
    }
};

TEST_F(YouthNotificationDialogTest, TheUnreadCountIsTheServersOrElseThePagesUnreadEntries) {
    struct Case {
        const char* name;
        // Without a value the field is left out of the reply, which is not the same as sending 0.
        std::optional<int> unreadCount;
        qint64 expected;
    };
    for (const Case& c : {Case{"without unreadCount", std::nullopt, 2}, Case{"with unreadCount", 9, 9}}) {
        SCOPED_TRACE(c.name);
        // The page claims 20 notices in total and carries three, two of them unread. Without
        // unreadCount the expected 2 comes from the entries, not from the total; with it, the
        // server's 9 wins over both.
        Json reply = page(1, 3, 20, Json::array({snNotice(1, false), snNotice(2, true), snNotice(3, false)}));
        if (c.unreadCount) reply["unreadCount"] = *c.unreadCount;
        server.answer("POST " + snNoticesPath, ok(reply));
        _YouthNotificationContent* content = open();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->unreadCount(), c.expected);
        EXPECT_TRUE(content->markAllAction()->isUsable());
        EXPECT_EQ(content->entries()[0]->label(), QStringLiteral("未读通知：审核通知"));
        EXPECT_EQ(content->entries()[1]->label(), QStringLiteral("已读通知：审核通知"));
        // Closes this case's dialog, so the next open() builds a new content that loads the next
        // reply.
        OverlayManager::instance().reset();
        settle();
    }
    // Read-looking entries with a count of 0 leave "全部已读" off.
    server.answer("POST " + snNoticesPath, ok(page(1, 1, 1, Json::array({snNotice(1, true)}))));
    _YouthNotificationContent* content = open();
    EXPECT_EQ(content->unreadCount(), 0);
    EXPECT_FALSE(content->markAllAction()->isUsable());
    EXPECT_EQ(sent("POST", snNoticesPath).last().json(), Json({{"page", 1}, {"pageSize", 8}, {"unreadOnly", false}}));
}

TEST_F(YouthNotificationDialogTest, UnreadOnlyDropsANoticeReadThroughItsDialogAndMarkAllEmptiesTheList) {
    // How many notices the server lists. The handler reads it on each request, so changing it
    // changes the next reload.
    std::atomic<int> listed{2};
    server.answer("POST " + snNoticesPath, [&listed](const RecordedRequest&) {
        Json list = Json::array();
        for (int i = 1; i <= listed; ++i) {
            list.push_back(snNotice(i, false, "youth_home_points", Json::object()));
        }
        return LearningServer::ok(LearningServer::page(1, 1, listed, list));
    });
    _YouthNotificationContent* c = open();
    ASSERT_NE(c, nullptr);
    c->toggleUnreadOnly();
    ASSERT_TRUE(waitUntil([c] { return !c->isLoading(); }));
    EXPECT_TRUE(sent("POST", snNoticesPath).last().json()["unreadOnly"].get<bool>());
    // The total of the scripted page, which equals the number listed.
    EXPECT_EQ(c->unreadCount(), 2); // unread only: the total

    // A notice of an unknown route closes the dialog; a known one opens over it. Here the
    // content detail opens, the notice is confirmed read, and once it closes the list reloads.
    Json routed = snNotice(1, false, "youth_home_content_detail", {{"contentId", "12"}});
    // From here on the server leaves one notice out, as if the first had been read. The reload
    // after the detail closes must show one entry.
    listed = 1;
    server.install(); // forgets the requests, keeps the answers
    c->_open(YouthNotificationEntity::fromJson(routed), 0);
    c->_open(YouthNotificationEntity::fromJson(routed), 0); // a double click
    ASSERT_TRUE(waitUntil([&] { return dialog(QString::fromLatin1(YouthContentDetailDialog::tag)) != nullptr; }));
    settle();
    EXPECT_EQ(sent("PUT", "/app/youth-home/notifications/1/read").size(), 1);
    EXPECT_EQ(sent("GET", "/app/youth-home/contents/12").size(), 1);
    // The notice counts as opening for as long as its detail is up, which is why the second call
    // sent neither a read mark nor a detail request.
    EXPECT_TRUE(c->isOpening(1));
    OverlayManager::instance().close(QString::fromLatin1(YouthContentDetailDialog::tag));
    // The count restarted at install(), so exactly one list request means one reload, made after
    // the detail closed.
    ASSERT_TRUE(waitUntil([&] { return !c->isOpening(1) && !c->isLoading() && sent("POST", snNoticesPath).size() == 1; }));
    EXPECT_EQ(c->items().size(), 1);

    server.answer("PUT /app/youth-home/notifications/read-all", ok(nullptr));
    c->markAllAction()->activate();
    ASSERT_TRUE(waitUntil([c] { return !c->isMarkingAll(); }));
    // The server would still list one unread notice, so the empty list comes from the dialog's own
    // edit and not from a reload.
    EXPECT_TRUE(c->items().isEmpty());
    EXPECT_EQ(stateMessage(c), QStringLiteral("没有未读消息"));
    EXPECT_FALSE(c->markAllAction()->isUsable());
    EXPECT_EQ(takeToasts(), QStringList({"已全部标记为已读"}));
}

TEST_F(YouthNotificationDialogTest, AFailedReadMarkUndoesOnlyItsOwnEditAndAHomeRouteCloses) {
    server.answer("POST " + snNoticesPath, ok(page(1, 1, 2, Json::array({snNotice(1, false), snNotice(2, false)}))));
    server.answer("PUT /app/youth-home/notifications/1/read", refuse("标记失败"));
    server.answer("PUT /app/youth-home/notifications/2/read", refuse("标记失败"));
    _YouthNotificationContent* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->unreadCount(), 2);

    // The entry at the index is another notice: no edit was made, so nothing is undone.
    runSync(c->_open(YouthNotificationEntity::fromJson(snNotice(2, false, "youth_home_points")), 0));
    settle();
    EXPECT_EQ(c->unreadCount(), 2);
    EXPECT_EQ(takeToasts(), QStringList({"标记失败"}));
    // The home route closed the dialog.
    EXPECT_EQ(dialog(QString::fromLatin1(YouthNotificationDialog::tag)), nullptr);
    OverlayManager::instance().reset();
    settle();

    c = open();
    ASSERT_NE(c, nullptr);
    // Replaces the immediate refusal with a held one, which leaves time for a reload between the
    // edit and its undoing.
    server.answer("PUT /app/youth-home/notifications/1/read", refuse("标记失败").heldBy(held));
    Json routed = snNotice(1, false, "youth_home_venue_detail", {{"venueId", 5}});
    // Not waited for: the read mark stays unanswered until releaseHeld().
    c->_open(YouthNotificationEntity::fromJson(routed), 0);
    settle();
    EXPECT_TRUE(c->items()[0].readAt.has_value()); // at once on screen
    EXPECT_EQ(c->unreadCount(), 1);
    // A reload meanwhile brings a fresh (unread) copy: the failure must not count it twice.
    runSync(c->_load(1));
    ASSERT_EQ(c->unreadCount(), 2);
    releaseHeld(); // the refusal arrives after the reload
    ASSERT_TRUE(noReplyOut());
    // The refused read mark does not stop the notice's target from opening.
    ASSERT_TRUE(waitUntil([&] { return dialog(QString::fromLatin1("youth_home_venue_detail_dialog")) != nullptr; }));
    // Undoing the mark blindly would add one to a count that the reload had already restored, and
    // give 3.
    EXPECT_EQ(c->unreadCount(), 2);
    EXPECT_FALSE(c->items()[0].readAt.has_value());
    EXPECT_EQ(takeToasts(), QStringList({"标记失败"}));
}

TEST_F(YouthNotificationDialogTest, ASignOutShowsTheSignInStateAndTellsTheHome) {
    server.answer("POST " + snNoticesPath, ok(page(1, 1, 1, Json::array({snNotice(1, false)}))));
    _YouthNotificationContent* c = open();
    ASSERT_NE(c, nullptr);
    // Loading may have reported already, so the test compares with the count at this point instead
    // of assuming zero.
    const int before = unreadChanges;
    // The account is emptied before the event goes out, so that a listener which checks the
    // account finds it signed out.
    Account::instance().resetForTesting();
    eventBus().fire(LogoutSuccessEvent());
    settle();
    EXPECT_TRUE(c->isSignedOut());
    EXPECT_EQ(stateMessage(c), QStringLiteral("登录后可查看青年之家消息"));
    EXPECT_EQ(c->unreadCount(), 0);
    // Exactly one report for the sign-out, so the home is told that the count fell to 0.
    EXPECT_EQ(unreadChanges, before + 1);
}
