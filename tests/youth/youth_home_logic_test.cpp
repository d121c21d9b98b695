// The home controller over a scripted server: only the latest reply applies, failed filter
// changes return to the list on screen, region changes, the shared region catalogue, busy
// flags that always end, and the unread flag across account changes and disposal.
#include "pages/youth_home/logics/youth_home_logic.h"
#include "youth_fixture.h"

namespace {

// The title is free for the test to fill. The scripted replies put a value from the request into
// it, so the title on screen tells which request's reply was applied.
Json contentItem(qint64 id, const char* title) {
    return {{"id", id}, {"title", title}, {"contentType", "service"}};
}

const QByteArray contentsPath = "/app/youth-home/contents/list";

} // namespace

// Drives the controller without a page. The scripted list echoes the request's sort, so most
// checks compare the shown title with the filter that should have won.
class YouthHomeLogicTest : public YouthTest {
protected:
    std::unique_ptr<YouthHomeLogic> logic = std::make_unique<YouthHomeLogic>();

    void SetUp() override {
        YouthTest::SetUp();
        server.answer("GET /app/youth-home/home",
                      ok({{"venueTypes", Json::array({{{"id", 4}, {"typeName", "书屋"}}})}}));
        // Page comes back as asked, out of 3 pages and 25 items, with the sort type as the single
        // item's title.
        server.answer("POST /app/youth-home/contents/list", [](const RecordedRequest& r) {
            const Json body = r.json();
            const std::string sort = body.value("sortType", "");
            Json list = Json::array({contentItem(1, sort.c_str())});
            return ok(page(body.value("page", 1), 3, 25, list));
        });
    }
    // The controller is destroyed before the base TearDown resets the session, the server and the
    // account it works with.
    void TearDown() override {
        logic.reset();
        YouthTest::TearDown();
    }
    // Runs the first load, then empties the server so that a test counts its own requests from
    // zero. The reset takes the scripts with it, so the server is installed and given its answers
    // again.
    void initialize() {
        runSync(logic->initialize());
        server.peer().reset();
        server.install();
        SetUpAnswersAgain();
    }
    // Has to give the same answers as SetUp, or a test would see the data change between the first
    // load and its own steps.
    void SetUpAnswersAgain() {
        server.answer("GET /app/youth-home/home",
                      ok({{"venueTypes", Json::array({{{"id", 4}, {"typeName", "书屋"}}})}}));
        server.answer("POST /app/youth-home/contents/list", [](const RecordedRequest& r) {
            const Json body = r.json();
            const std::string sort = body.value("sortType", "");
            return ok(page(body.value("page", 1), 3, 25, Json::array({contentItem(1, sort.c_str())})));
        });
    }
    QString shownTitle() const { return logic->contents().isEmpty() ? QString() : logic->contents().first().title; }
};

TEST_F(YouthHomeLogicTest, FirstLoadFollowsTheHomesTabsAndEndsIdle) {
    // The tabs come without the service type and with voucher first, so the voucher request below
    // can only come from the home's reply and not from a default.
    server.answer("GET /app/youth-home/home",
                  ok({{"contentTabs", Json::array({{{"contentType", "voucher"}, {"title", "兑换券"}},
                                                   {{"contentType", "activity"}, {"title", "活动"}}})}}));
    runSync(logic->initialize());
    const auto lists = sent("POST", contentsPath);
    // One list request in total: the home is read first and the list is then asked for with the
    // right tab, not loaded once for a default and again.
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists[0].json().value("contentType", ""), "voucher");
    EXPECT_EQ(logic->contentType(), QStringLiteral("voucher"));
    EXPECT_FALSE(logic->loading());
    EXPECT_EQ(logic->totalPages(), 3);
    EXPECT_EQ(logic->regionName(), QStringLiteral("全国"));
    // Signed out: no unread check reaches the server.
    EXPECT_TRUE(sent("POST", "/app/youth-home/notifications/list").isEmpty());
}

TEST_F(YouthHomeLogicTest, OfTwoQuickFilterChangesOnlyTheSecondApplies) {
    initialize();
    // Holds only the reply for latest, while hot is answered straight away. This turns the order
    // of the replies round against the order of the requests.
    server.answer("POST /app/youth-home/contents/list", [this](const RecordedRequest& r) {
        const std::string sort = r.json().value("sortType", "");
        PeerResponse reply = ok(page(1, 2, 12, Json::array({contentItem(2, sort.c_str())})));
        if (sort == "latest") reply.heldBy(held);
        return reply;
    });
    // Calling a QCoro task starts it, so both changes are under way here before either is awaited.
    QCoro::Task<bool> first = logic->selectSort(QStringLiteral("latest"));
    QCoro::Task<bool> second = logic->selectSort(QStringLiteral("hot"));
    EXPECT_TRUE(runSync(std::move(second)));
    releaseHeld(); // the first change answers last
    // False is how an overtaken change reports that its reply was thrown away. The title and the
    // sort type below must still be those of the second one.
    EXPECT_FALSE(runSync(std::move(first)));
    EXPECT_EQ(shownTitle(), QStringLiteral("hot"));
    EXPECT_EQ(logic->sortType(), QStringLiteral("hot"));
    EXPECT_FALSE(logic->contentLoading());
    // An unchanged value asks nothing.
    const int before = int(sent("POST", contentsPath).size());
    EXPECT_FALSE(runSync(logic->selectSort(QStringLiteral("hot"))));
    EXPECT_EQ(sent("POST", contentsPath).size(), before);
}

TEST_F(YouthHomeLogicTest, AFailedFilterChangeOverAShownListToastsAndRestoresTheFilters) {
    initialize();
    // Makes sure a list is on screen first. With one shown, a failure goes to a toast and
    // contentError stays empty.
    ASSERT_EQ(shownTitle(), QStringLiteral("comprehensive"));
    server.answer("POST /app/youth-home/contents/list", refuse("筛选暂不可用"));
    EXPECT_FALSE(runSync(logic->selectVenueType(4)));
    EXPECT_EQ(takeToasts(), QStringList({"筛选暂不可用"}));
    // The new venue type was part of the failed request but does not stay selected, so the filters
    // again describe the list that is still shown.
    EXPECT_FALSE(logic->venueTypeId().has_value());
    EXPECT_EQ(logic->venueTypeLabel(), QStringLiteral("场所类型"));
    EXPECT_EQ(shownTitle(), QStringLiteral("comprehensive"));
    EXPECT_FALSE(logic->contentError().has_value());
    EXPECT_FALSE(logic->contentLoading());
}

TEST_F(YouthHomeLogicTest, WholeCountryWithoutACatalogIsCNAndDropsDistrictAndVenueType) {
    initialize();
    YouthCityEntity city;
    city.cityCode = QStringLiteral("310100");
    city.cityName = QStringLiteral("上海");
    YouthDistrictEntity district;
    district.districtCode = QStringLiteral("310101");
    // Sets a city, a district and a venue type one after the other. The whole-country change below
    // thus has something to drop in each filter.
    ASSERT_TRUE(runSync(logic->changeRegion(city)));
    ASSERT_TRUE(runSync(logic->selectDistrict(district)));
    ASSERT_TRUE(runSync(logic->selectVenueType(4)));
    EXPECT_EQ(logic->venueTypeLabel(), QStringLiteral("书屋"));
    // Forgets the requests of those three changes, so the one request counted below belongs to the
    // whole-country change.
    server.peer().reset();
    server.install();
    SetUpAnswersAgain();

    // No city stands for the whole country. No catalogue was loaded in this test, so CN does not
    // come from one.
    EXPECT_TRUE(runSync(logic->changeRegion(std::nullopt)));
    const auto lists = sent("POST", contentsPath);
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists[0].json().value("regionCode", ""), "CN");
    EXPECT_FALSE(lists[0].json().contains("districtCode"));
    EXPECT_FALSE(lists[0].json().contains("venueTypeId"));
    EXPECT_FALSE(logic->districtCode().has_value());
    EXPECT_FALSE(logic->venueTypeId().has_value());
    EXPECT_EQ(logic->regionName(), QStringLiteral("全国"));
    // The same region without a district: nothing to load.
    EXPECT_TRUE(runSync(logic->changeRegion(std::nullopt)));
    // The repeated change reports success, yet the count stays at 1.
    EXPECT_EQ(sent("POST", contentsPath).size(), 1);
}

TEST_F(YouthHomeLogicTest, NothingElseLoadsDuringARegionChangeAndNoBusyFlagOutlivesItsWork) {
    initialize();
    // Every list reply waits at the hold and carries the region code as its title, so the region
    // change stays open while the other loads are tried.
    server.answer("POST /app/youth-home/contents/list", [this](const RecordedRequest& r) {
        return ok(page(1, 1, 1, Json::array({contentItem(3, r.json().value("regionCode", "").c_str())})))
            .heldBy(held);
    });
    YouthCityEntity city;
    city.cityCode = QStringLiteral("440300");
    QCoro::Task<bool> change = logic->changeRegion(city);
    // The flag is already set when the call returns, before any reply. This is what lets the next
    // three calls be turned away.
    EXPECT_TRUE(logic->changingRegion());
    // These return although the list replies are still held. Had they sent a request of their own,
    // running them to the end here would have to wait for it.
    runSync(logic->refresh());
    runSync(logic->loadPage(2));
    EXPECT_FALSE(runSync(logic->selectSort(QStringLiteral("hot"))));
    releaseHeld(); // the region's list answers after the other loads were tried
    EXPECT_TRUE(runSync(std::move(change)));
    // Counts the region's own request and nothing else. The check on the home path does the same
    // for refresh, which would have asked for the home too.
    EXPECT_EQ(sent("POST", contentsPath).size(), 1);
    EXPECT_TRUE(sent("GET", "/app/youth-home/home").isEmpty());
    EXPECT_EQ(shownTitle(), QStringLiteral("440300"));
    EXPECT_FALSE(logic->changingRegion());

    // A refresh overtaken by a region change still ends idle.
    QCoro::Task<void> refresh = logic->refresh();
    // Confirms the refresh is still running when the next region change begins; otherwise nothing
    // would be overtaken.
    EXPECT_TRUE(logic->contentLoading());
    YouthCityEntity other;
    other.cityCode = QStringLiteral("110100");
    QCoro::Task<bool> overtaking = logic->changeRegion(other);
    // The hold stays open after releaseHeld, so these replies pass straight through. The refresh
    // must end although its result is no longer wanted, and the loading flag must not be left on
    // by either task.
    runSync(std::move(refresh));
    EXPECT_TRUE(runSync(std::move(overtaking)));
    EXPECT_FALSE(logic->contentLoading());
    EXPECT_FALSE(logic->changingRegion());
    EXPECT_EQ(shownTitle(), QStringLiteral("110100"));
}

TEST_F(YouthHomeLogicTest, TwoCatalogCallersShareOneRequestAndItsFailure) {
    // The hold keeps the one request open until the second caller has joined it. Answered at once,
    // it could have ended before that.
    server.answer("GET /app/youth-home/regions", refuse("地区服务繁忙").heldBy(held));
    QCoro::Task<YouthRegionCatalogEntity> a = YouthHomeSession::instance().ensureRegionCatalog();
    QCoro::Task<YouthRegionCatalogEntity> b = YouthHomeSession::instance().ensureRegionCatalog();
    releaseHeld(); // both callers wait on the one request
    // Each caller gets the exception from the shared request, so neither is left waiting nor
    // handed an empty catalogue.
    EXPECT_THROW(runSync(std::move(a)), YouthApiException);
    EXPECT_THROW(runSync(std::move(b)), YouthApiException);
    EXPECT_EQ(sent("GET", "/app/youth-home/regions").size(), 1);

    // The controller turns the exception into a toast and false. A failure is not remembered, so
    // this call asks again: one shared request, this one and the successful one below make 3.
    // Success is remembered, and the last call leaves the count at 3.
    EXPECT_FALSE(runSync(logic->ensureRegionCatalog()));
    EXPECT_EQ(takeToasts(), QStringList({"地区加载失败：地区服务繁忙"}));
    EXPECT_FALSE(logic->loadingRegions());
    server.answer("GET /app/youth-home/regions", ok({{"provinces", Json::array()}}));
    EXPECT_TRUE(runSync(logic->ensureRegionCatalog()));
    EXPECT_EQ(sent("GET", "/app/youth-home/regions").size(), 3);
    EXPECT_TRUE(runSync(logic->ensureRegionCatalog()));
    EXPECT_EQ(sent("GET", "/app/youth-home/regions").size(), 3);
}

TEST_F(YouthHomeLogicTest, AnUnreadReplyAfterAnAccountChangeOrDisposalIsDropped) {
    signIn(42);
    server.answer("POST /app/youth-home/notifications/list", ok(page(1, 1, 2, Json::array())).heldBy(held));
    // Opened before the request is made, so this first reply passes without waiting.
    held.release();
    runSync(logic->loadUnreadState());
    // The reply has a count of 2 with an empty list, so the flag follows from the count and not
    // from the items.
    EXPECT_TRUE(logic->hasUnread());
    EXPECT_EQ(sent("POST", "/app/youth-home/notifications/list")[0].json(),
              Json({{"page", 1}, {"pageSize", 1}, {"unreadOnly", true}}));

    // Each answer below is let go only after the account change or disposal.
    held.close();
    // The flag is still true from the first part. The false at the end therefore needs both: the
    // invalidation clears it, and the late reply with its count of 2 does not set it again.
    logic->invalidateAccount();
    QCoro::Task<void> check = logic->loadUnreadState();
    logic->invalidateAccount();
    held.release();
    runSync(std::move(check));
    EXPECT_FALSE(logic->hasUnread());

    int notified = 0;
    QObject::connect(logic.get(), &YouthHomeLogic::changed, [&] { ++notified; });
    // Closes the hold again, since it stays open once released.
    held.close();
    QCoro::Task<void> late = logic->loadUnreadState();
    logic->dispose();
    held.release();
    runSync(std::move(late));
    EXPECT_FALSE(logic->hasUnread());
    // Neither the disposal nor the reply that arrives after it may emit changed, because a page
    // listening to it may be gone by then.
    EXPECT_EQ(notified, 0);
}
