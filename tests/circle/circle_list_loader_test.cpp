// The paged list loader against the peer: the list header, where the page goes, when a call
// is a fresh start, 410 renewals, stale answers, unreadable pages; and the merge of pages.
#include "circle_fixture.h"

#include "data/http/http.h"
#include "services/community/circle_list_loader.h"

#include <QMutex>
#include <QUuid>

using tvlo::test::runSync;

namespace {
// Answers list requests from a script keyed by the page asked for; the rest by the routes.
struct PageScript {
    // Guards answer, which the peer's handler calls while a test body may be replacing it. Tests
    // lock in a short inner scope, because a lock still held during a load would leave the handler
    // waiting and the reply would never come.
    QMutex mutex;
    std::function<PeerResponse(const RecordedRequest&, qint64 page)> answer;
};
} // namespace

class CircleListLoaderTest : public CircleTest {
protected:
    void SetUp() override {
        CircleTest::SetUp();
        signIn();
        peer().setHandler([this](const RecordedRequest& r) {
            QMutexLocker lock(&script.mutex);
            return script.answer(r, pageOf(r));
        });
        // Gives the script a target before the first request; calling an empty std::function
        // throws std::bad_function_call.
        answerPages(5);
    }
    // Page n of total for every request.
    void answerPages(qint64 total) {
        QMutexLocker lock(&script.mutex);
        script.answer = [total](const RecordedRequest&, qint64 n) { return PeerResponse::json(page(n, total)); };
    }
    // The default body is the same each time, so repeated load(false) calls count as one list and
    // move on a page. An empty result means the loader had no reply to hand over, which differs
    // from a reply with a failed status.
    std::optional<ResponseEntity> load(bool reset, std::optional<Json> data = Json{{"sortType", 1}},
                                       std::optional<Json> query = std::nullopt) {
        return runSync(loader.load(API::getCirclePostList(), reset, std::move(data), std::move(query)));
    }
    QList<RecordedRequest> lists() const { return requestsTo("/app/circle/post/list"); }

    PageScript script;
    ReplyHold freshHeld; // the fresh start's page 1, while page 3 is out
    CircleListLoader loader;
};

TEST_F(CircleListLoaderTest, SendsTheListHeaderAndPutsThePageInTheBodyOrTheQuery) {
    // The 9 is a decoy: the loader counts pages itself, so 1 goes out here, and the 4 given
    // further down goes out as 2.
    const Json body = Json{{"sortType", 1}, {"tab", "hot"}, {"page", 9}};
    const auto first = load(false, body);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(body["page"], 9) << "the caller's map is left as it was";
    ASSERT_EQ(lists().size(), 1);
    const RecordedRequest sent = lists().last();
    EXPECT_EQ(sent.json(), (Json{{"sortType", 1}, {"tab", "hot"}, {"page", 1}}));
    const QString session = sessionOf(sent);
    EXPECT_FALSE(QUuid::fromString(session).isNull());
    // 32 hex digits and 4 dashes make 36. The length is checked as well because QUuid::fromString
    // also accepts the form in braces, which has 38.
    EXPECT_EQ(session.size(), 36) << "canonical form with dashes";
    EXPECT_EQ(session, loader.listSessionId());

    // Other key order and another "page" are the same list: the next page, same session.
    ASSERT_TRUE(load(false, Json{{"page", 4}, {"tab", "hot"}, {"sortType", 1}}));
    EXPECT_EQ(pageOf(lists().last()), 2);
    EXPECT_EQ(sessionOf(lists().last()), session);
    EXPECT_EQ(loader.currentPage(), 2);

    // A new keyword restarts at page 1 with a new session, without being forced.
    ASSERT_TRUE(load(false, Json{{"sortType", 1}, {"tab", "hot"}, {"keyword", "龙"}}));
    EXPECT_EQ(pageOf(lists().last()), 1);
    EXPECT_NE(sessionOf(lists().last()), session);

    // A list without a body takes the page in a copy of its query.
    const Json query = Json{{"keyword", "剑"}};
    // Though reset is false, page 1 is expected: the same loader is now asked for another list.
    const auto got = runSync(loader.load(API::getCircleTopList(), false, std::nullopt, query));
    ASSERT_TRUE(got);
    const RecordedRequest topList = requestsTo("/app/circle/post/tops").last();
    EXPECT_EQ(queryValue(topList, "page"), "1");
    EXPECT_EQ(queryValue(topList, "keyword"), "剑");
    EXPECT_TRUE(topList.body.isEmpty());
    EXPECT_FALSE(query.contains("page"));
}

TEST_F(CircleListLoaderTest, AnAccountChangeRestartsTheListAndDropsAnswersInFlight) {
    ASSERT_TRUE(load(true));
    // Moves on to page 2, so without a restart the load after the account change would ask for
    // page 3.
    ASSERT_TRUE(load(false));
    const QString session = loader.listSessionId();
    Account::instance().setSignedIn(UserEntity::fromJson(Json{{"id", 8}}), QStringLiteral("token-8"));
    ASSERT_TRUE(load(false));
    EXPECT_EQ(pageOf(lists().last()), 1);
    EXPECT_NE(loader.listSessionId(), session);

    // The answer to a request sent before a sign-out changes nothing.
    {
        QMutexLocker lock(&script.mutex);
        script.answer = [this](const RecordedRequest&, qint64 n) {
            return PeerResponse::json(page(n, 5)).heldBy(held);
        };
    }
    // The outer optional tells that the coroutine has finished, the inner one is what load
    // returned. A dropped answer is therefore a set outer value holding an empty inner one.
    std::optional<std::optional<ResponseEntity>> result;
    // The lambda is kept in a named variable because its coroutine reaches the captures through
    // the lambda object, which must outlive the suspended call.
    auto running = [&]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<ResponseEntity>> loading = loader.load(API::getCirclePostList(), false, Json{{"sortType", 1}});
        result = co_await loading;
    };
    const int sent = lists().size();
    QCoro::Task<void> task = running();
    // The account may change only once the peer has the request; otherwise the test would not
    // cover an answer in flight.
    ASSERT_TRUE(waitUntil([&] { return lists().size() > sent; }));
    Account::instance().setSignedIn(UserEntity::fromJson(Json{{"id", 9}}), QStringLiteral("token-9"));
    releaseHeld(); // the answer arrives after the sign-out
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    // The held answer was for page 2. Had it been applied, the current page would now be 2.
    EXPECT_EQ(loader.currentPage(), 1);
}

TEST_F(CircleListLoaderTest, Status410RenewsTheSessionOnceAndFetchesPageOne) {
    // Loads pages 1, 2 and 3, the first as a fresh start, so the next load asks for page 4, the
    // one the script answers with 410.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(load(i == 0));
    }
    ASSERT_EQ(loader.currentPage(), 3);
    const QString session = loader.listSessionId();
    {
        QMutexLocker lock(&script.mutex);
        script.answer = [](const RecordedRequest&, qint64 n) {
            return n == 4 ? PeerResponse::json(Json{{"status", 410}, {"message", "列表已过期"}}, 410)
                          : PeerResponse::json(page(n, 5));
        };
    }
    const auto renewed = load(false);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->status, 200);
    EXPECT_EQ(renewed->data["currentPage"], 1);
    const QList<RecordedRequest> sent = lists();
    // One load call made two requests: page 4 under the old session, then page 1 under the new
    // one.
    EXPECT_EQ(pageOf(sent[sent.size() - 2]), 4);
    EXPECT_EQ(sessionOf(sent[sent.size() - 2]), session);
    EXPECT_EQ(pageOf(sent.last()), 1);
    EXPECT_NE(sessionOf(sent.last()), session);
    EXPECT_EQ(loader.currentPage(), 1);

    // A second 410 goes to the caller.
    {
        QMutexLocker lock(&script.mutex);
        script.answer = [](const RecordedRequest&, qint64) {
            return PeerResponse::json(Json{{"status", 410}, {"message", "列表已过期"}}, 410);
        };
    }
    const int before = lists().size();
    const auto expired = load(false);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 410);
    // Page 2 gets a 410, the renewed page 1 gets another, and the loader stops there: two
    // requests, not an endless round of renewals.
    EXPECT_EQ(lists().size(), before + 2);
    EXPECT_EQ(loader.currentPage(), 1) << "a failed reply leaves the paging as it was";
    EXPECT_FALSE(loader.isLoading());
}

TEST_F(CircleListLoaderTest, AFreshStartWhilePageThreeLoadsWinsAndKeepsTheLoadingFlag) {
    ASSERT_TRUE(load(true));
    ASSERT_TRUE(load(false));
    {
        QMutexLocker lock(&script.mutex);
        script.answer = [this](const RecordedRequest&, qint64 n) {
            // Two separate holds let the test choose the order of the answers, here the older
            // request first.
            return PeerResponse::json(page(n, 5)).heldBy(n == 3 ? held : freshHeld);
        };
    }
    std::optional<std::optional<ResponseEntity>> third;
    std::optional<std::optional<ResponseEntity>> fresh;
    auto loadInto = [this](bool reset, std::optional<std::optional<ResponseEntity>>* out) -> QCoro::Task<void> {
        QCoro::Task<std::optional<ResponseEntity>> loading =
            loader.load(API::getCirclePostList(), reset, Json{{"sortType", 1}});
        *out = co_await loading;
    };
    QCoro::Task<void> a = loadInto(false, &third);
    // Pages 1 and 2 are already counted, so the third request is page 3 and the fourth the fresh
    // start.
    ASSERT_TRUE(waitUntil([&] { return lists().size() >= 3; }));
    QCoro::Task<void> b = loadInto(true, &fresh);
    ASSERT_TRUE(waitUntil([&] { return lists().size() >= 4; }));
    releaseHeld(); // page 3 answers first
    ASSERT_TRUE(waitUntil([&] { return third.has_value(); }));
    EXPECT_FALSE(*third) << "the superseded page-3 answer yields nothing";
    EXPECT_TRUE(loader.isLoading()) << "the fresh start still owns the flag";
    // Still 2: page 3 was dropped and the fresh start has no answer yet.
    EXPECT_EQ(loader.currentPage(), 2);
    releaseHold(freshHeld);
    ASSERT_TRUE(waitUntil([&] { return fresh.has_value(); }));
    ASSERT_TRUE(*fresh);
    EXPECT_EQ(loader.currentPage(), 1);
    EXPECT_FALSE(loader.isLoading());
}

TEST_F(CircleListLoaderTest, TheLastPageRefusesNextPagesUntilAFreshStart) {
    // After page 1 the next page would be 2, past the end for a total of 1 and also for an empty
    // list that reports 0.
    for (const qint64 total : {0, 1}) {
        SCOPED_TRACE(total);
        answerPages(total);
        ASSERT_TRUE(load(true));
        const int sent = lists().size();
        EXPECT_FALSE(load(false));
        EXPECT_EQ(lists().size(), sent) << "nothing sent";
        EXPECT_TRUE(load(true));
    }
}

TEST_F(CircleListLoaderTest, AnUnreadablePageIsAFailedReplyAndClearsTheFlag) {
    ASSERT_TRUE(load(true));
    {
        QMutexLocker lock(&script.mutex);
        script.answer = [](const RecordedRequest&, qint64) {
            // The page has a number and a list but no total. The body says 200, yet the caller
            // gets a 500 and the paging of the first load, 1 of 5, stays.
            return PeerResponse::json(Json{{"status", 200}, {"data", {{"currentPage", 2}, {"list", Json::array()}}}});
        };
    }
    const auto reply = load(false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->message, "服务器响应格式异常");
    EXPECT_EQ(loader.currentPage(), 1);
    EXPECT_EQ(loader.totalPage(), 5);
    EXPECT_FALSE(loader.isLoading());
}

TEST_F(CircleListLoaderTest, NothingIsSentAfterDisposeOrWhileTheSessionSettles) {
    loader.dispose();
    EXPECT_FALSE(load(true));
    Account::instance().resetForTesting(); // session not ready
    // A second loader is needed, since the disposed one would refuse whatever the session's state.
    CircleListLoader other;
    EXPECT_FALSE(runSync(other.load(API::getCirclePostList(), true, Json::object())));
    EXPECT_TRUE(lists().isEmpty());
}

TEST(CircleMergeTest, FoldsPagesByKey) {
    struct Item {
        std::optional<int> key;
        int version;
        // A missing key compares as -1, which no letter code equals. The version shows which of
        // two items with the same key was kept.
        bool operator==(const Item& o) const { return key.value_or(-1) == o.key.value_or(-1) && version == o.version; }
    };
    const auto keyOf = [](const Item& i) { return i.key; };
    const Item a1{'A', 1}, b1{'B', 1}, b2{'B', 2}, c1{'C', 1}, c2{'C', 2}, none{std::nullopt, 0};
    struct Row {
        const char* name;
        QList<Item> target;
        QList<Item> incoming;
        bool reset;
        QList<Item> expected;
    };
    // In the third row C1 and B1 are appended after A1, then C2 takes over C1's slot, giving A1,
    // C2, B1. The last row shows that keyless items go from the target too, not just from the
    // incoming page.
    const QList<Row> rows = {
        {"[A1,B1]+[B2,C1]", {a1, b1}, {b2, c1}, false, {a1, b2, c1}},
        {"replace", {a1, b1}, {b2, c1}, true, {b2, c1}},
        {"[C1,C2] keeps C1's place", {a1}, {c1, b1, c2}, false, {a1, c2, b1}},
        {"keyless dropped", {none, a1}, {none}, false, {a1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The merge changes its target in place, so it works on a copy of the const row.
        QList<Item> target = row.target;
        mergeCircleItems(target, row.incoming, keyOf, row.reset);
        EXPECT_EQ(target, row.expected);
    }
}
