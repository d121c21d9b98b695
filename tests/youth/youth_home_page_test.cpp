// The portal's tab over a scripted server: nothing before the tab is entered, the home's
// fallbacks (tabs, venue types, icons), the empty list's states, controls off while the region
// changes, the venue browser's way back, and the jump to the rights list that first closes the
// portal's dialogs.
#include "support/accessibility_walk.h"
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_choice_dialog.h"
#include "pages/youth_home/dialogs/youth_content_detail_dialog.h"
#include "pages/youth_home/dialogs/youth_region_dialog.h"
#include "pages/youth_home/dialogs/youth_rights_dialog.h"
#include "pages/youth_home/dialogs/youth_search_dialog.h"
#include "pages/youth_home/dialogs/youth_venue_detail_dialog.h"
#include "pages/youth_home/logics/youth_home_logic.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_pager.h"
#include "pages/youth_home/widgets/youth_top_bars.h"
#include "pages/youth_home/widgets/youth_venue_browser.h"
#include "pages/youth_home/youth_home_page.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "youth_fixture.h"
#include "support/picture_checks.h"

#include <QApplication>
#include <QTest>

namespace {

const QByteArray hpHomePath = "/app/youth-home/home";
const QByteArray hpContentsPath = "/app/youth-home/contents/list";
const QByteArray hpVenuesPath = "/app/youth-home/venues/list";

// The one usable icon in hpHomeJson.
const char* hpSquareSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10'/></svg>";

// The three venue types differ in their icon: a real SVG, a blank text and 24000 characters that
// are no SVG. There are no contentTabs, so a page fed with this shows its fallback tabs.
Json hpHomeJson() {
    return {{"slogan", "凝聚青年"},
            {"banners", Json::array({{{"recommendationId", 1}, {"contentId", 31}, {"title", "周末读书会"}}})},
            {"venueTypes", Json::array({{{"id", 7}, {"typeName", "体育场馆"}, {"appIconSvg", hpSquareSvg}},
                                        {{"id", 8}, {"typeName", "图书空间"}, {"appIconSvg", "   "}},
                                        {{"id", 9}, {"typeName", "青年驿站"}, {"appIconSvg", std::string(24000, 'x')}}})}};
}

// Always says page 1 of 2 and 12 items, whatever n is. The pager therefore has a next page even
// with two cards, which the region change test relies on.
Json hpContentList(int n) {
    Json list = Json::array();
    for (int i = 1; i <= n; ++i) {
        list.push_back({{"id", i}, {"title", "自习座位预约"}, {"contentType", "service"}, {"venueName", "江城青年之家"},
                        {"acquisitionType", "free"}, {"canAcquire", true}});
    }
    return LearningServer::page(1, 2, 12, list);
}

// One province, one city and one district, enough for the region catalogue. The code 4201 is what
// the tests look for in later list requests.
Json hpRegionsJson() {
    return {{"provinces",
             Json::array({{{"provinceCode", "42"},
                           {"provinceName", "湖北"},
                           {"cities", Json::array({{{"cityCode", "4201"}, {"cityName", "武汉市"},
                                                    {"districts", Json::array({{{"districtCode", "420106"}, {"districtName", "武昌区"}}})}}})}}})}};
}

} // namespace

// Holds a page placed in the fixture's window by hand. Entering goes through the event bus as a
// tab switch, so a test can look at the page both before and after its first load.
class YouthHomePageTest : public YouthTest {
protected:
    std::unique_ptr<YouthHomePage> home;

    // Overlays go first, then the page, then the base's window. The page is a child of the window
    // but owned by home, so it has to be destroyed before its parent would delete it as well.
    void TearDown() override {
        OverlayManager::instance().reset();
        home.reset();
        YouthTest::TearDown();
    }
    // Shows the page without entering the tab, which is the state in which it must not load.
    YouthHomePage* make() {
        home = std::make_unique<YouthHomePage>(window.get());
        home->setGeometry(0, 0, window->width(), window->height());
        home->show();
        settle();
        return home.get();
    }
    // Enters the way the main page does, by an event. The bus delivers on a later turn, so the
    // entry is awaited first and the loads it starts second.
    YouthHomePage* entered() {
        make();
        eventBus().fire(MainPageTabSwitchEvent(YouthHomePage::tabIndex));
        EXPECT_TRUE(waitUntil([this] { return home->isEntered(); }));
        EXPECT_TRUE(idle());
        return home.get();
    }
    // Checks the three busy flags together, because the first load, a list load and a region
    // change each have their own and one may end before another begins.
    bool idle() {
        return waitUntil([this] {
            const YouthHomeLogic& l = home->logic();
            return !l.loading() && !l.contentLoading() && !l.changingRegion();
        });
    }
    // Empty when the body is not a state view, for example once real content is shown, so a
    // comparison with a message fails instead of crashing.
    QString bodyMessage() const {
        auto* s = dynamic_cast<YouthStateView*>(home->homeBody());
        return s ? s->message() : QString();
    }
    QStringList labels(const QList<YouthDesktopAction*>& actions) const {
        QStringList out;
        for (YouthDesktopAction* a : actions) out.append(a->label());
        return out;
    }
    // Keeps the order of the dialog stack, which lets a test compare the tags and their order in
    // one step. Entries in the stack that are not shown are left out.
    QStringList tagsShown() const {
        QStringList out;
        for (const OverlayDialogInfo& i : OverlayManager::instance().dialogStack()) {
            if (i.shown) out.append(i.tag);
        }
        return out;
    }
};

TEST_F(YouthHomePageTest, NothingLoadsBeforeTheTabIsEnteredAndEnteringAgainDoesNotReload) {
    server.answer("GET " + hpHomePath, ok(hpHomeJson()));
    // Puts the requested page into the reply, as hpContentList alone would answer page 1 to a
    // request for page 2.
    server.answer("POST " + hpContentsPath, [](const RecordedRequest& r) {
        Json reply = hpContentList(3);
        reply["currentPage"] = r.json().value("page", 1);
        return LearningServer::ok(reply);
    });
    YouthHomePage* p = make();
    // Two events that must not start a load before the entry: a content change and a switch to
    // some other tab.
    eventBus().fire(YouthContentChangedEvent());
    eventBus().fire(MainPageTabSwitchEvent(4));
    settle();
    EXPECT_EQ(bodyMessage(), QStringLiteral("进入青年之家后加载内容"));
    EXPECT_EQ(server.peer().requestCount(), 0);

    eventBus().fire(MainPageTabSwitchEvent(YouthHomePage::tabIndex));
    ASSERT_TRUE(waitUntil([p] { return p->isEntered(); }));
    ASSERT_TRUE(idle());
    // A second entry must not ask again, so the home request counted below is still the one from
    // the first.
    eventBus().fire(MainPageTabSwitchEvent(YouthHomePage::tabIndex));
    settle();
    EXPECT_EQ(sent("GET", hpHomePath).size(), 1);
    EXPECT_EQ(p->contentCardCount(), 3);

    // A change elsewhere reloads the page shown.
    runSync(p->logic().loadPage(2));
    eventBus().fire(YouthContentChangedEvent());
    // The third list request: the first load, loadPage(2) and then the reload caused by the event.
    // The last one must ask for page 2, not go back to the first.
    ASSERT_TRUE(waitUntil([&] { return sent("POST", hpContentsPath).size() == 3; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(sent("POST", hpContentsPath).last().json().value("page", 0), 2);
}

TEST_F(YouthHomePageTest, AHomeWithoutTabsOrTypesFallsBackAndIconsShowOnlyWhenUsable) {
    // An empty object has neither tabs nor venue types, so the labels below come from the page's
    // own fallbacks. The first fallback tab is also the one whose type is requested.
    server.answer("GET " + hpHomePath, ok(Json::object()));
    server.answer("POST " + hpContentsPath, ok(hpContentList(0)));
    YouthHomePage* p = entered();
    EXPECT_EQ(labels(p->contentTabs()), QStringList({"服务项目", "兑换券", "精彩活动"}));
    EXPECT_TRUE(p->contentTabs()[0]->isSelected());
    EXPECT_EQ(sent("POST", hpContentsPath)[0].json().value("contentType", ""), "service");
    ASSERT_NE(p->venueTypeHint(), nullptr);
    EXPECT_EQ(dynamic_cast<QLabel*>(p->venueTypeHint())->text(), QStringLiteral("暂无启用的场所类型，可从全部场所继续浏览"));
    // Nationwide: sort and venue type only, no district.
    EXPECT_EQ(labels(p->filterControls()), QStringList({"综合排序", "场所类型"}));
    // With the default filters an empty list has no button, since there is nothing to clear. Once
    // the sort is changed to hot below, the same state offers to clear the filters.
    auto* empty = dynamic_cast<YouthStateView*>(p->listState());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->message(), QStringLiteral("当前条件下暂无内容"));
    EXPECT_EQ(empty->action(), nullptr);

    // A real click on the sort filter opens its choice.
    QTest::mouseClick(p->filterControls()[0], Qt::LeftButton);
    settle();
    ASSERT_NE(dialog(QStringLiteral("youth_home_sort_choice")), nullptr);
    // Closes the choice without picking anything. The sort is then set through the controller,
    // which keeps this step apart from the dialog.
    OverlayManager::instance().reset();
    runSync(p->logic().selectSort(QStringLiteral("hot")));
    settle();
    // Looked up again because the list was loaded anew, and the earlier pointer may belong to a
    // view that has been replaced.
    empty = dynamic_cast<YouthStateView*>(p->listState());
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(empty->action(), nullptr);
    EXPECT_EQ(empty->action()->text(), QStringLiteral("清除筛选"));
    EXPECT_EQ(labels(p->filterControls()), QStringList({"热度最高", "场所类型", "清除筛选"}));

    // The same page now gets a home with venue types, and refresh reads the home again. The hint
    // gives way to the three tiles.
    server.answer("GET " + hpHomePath, ok(hpHomeJson()));
    runSync(p->logic().refresh());
    settle();
    ASSERT_EQ(p->venueTypeTiles().size(), 3);
    EXPECT_EQ(p->venueTypeTiles()[0]->label(), QStringLiteral("查看体育场馆场所"));
    QList<bool> icons;
    // The tile carries a property saying whether it has an icon. Blank and unusable SVG texts both
    // count as none, and the tile itself is still shown.
    for (YouthDesktopAction* t : p->venueTypeTiles()) icons.append(t->property("youthHasIcon").toBool());
    EXPECT_EQ(icons, QList<bool>({true, false, false}));
}

TEST_F(YouthHomePageTest, ARunningRegionChangeTurnsTheListControlsOff) {
    server.answer("GET " + hpHomePath, ok(hpHomeJson()));
    server.answer("GET /app/youth-home/regions", ok(hpRegionsJson()));
    // Holds only the list for city 4201. The first load, which has no such region, can finish, and
    // the region change then stays open for the checks.
    server.answer("POST " + hpContentsPath, [this](const RecordedRequest& r) {
        PeerResponse reply = LearningServer::ok(hpContentList(2));
        if (r.json().value("regionCode", "") == "4201") reply.heldBy(held);
        return reply;
    });
    YouthHomePage* p = entered();
    // Shows that the control was on before the change, so its being off below is due to the
    // change.
    EXPECT_TRUE(p->topBar()->refreshControl()->isUsable());
    ASSERT_TRUE(runSync(p->logic().ensureRegionCatalog()));
    const YouthCityEntity wuhan = YouthHomeSession::instance().regionCatalog()->provinces[0].cities[0];
    // The task is not awaited, as it would wait for the held reply. It runs up to that point on
    // the call itself, and idle() waits for its end after the release.
    p->logic().changeRegion(wuhan);
    settle();
    ASSERT_TRUE(p->logic().changingRegion());
    for (YouthDesktopAction* a : p->contentTabs()) EXPECT_FALSE(a->isUsable()) << a->label().toStdString();
    for (YouthDesktopAction* a : p->filterControls()) EXPECT_FALSE(a->isUsable()) << a->label().toStdString();
    EXPECT_FALSE(p->topBar()->refreshControl()->isUsable());
    // The list is at page 1 of 2, so there is a next page and only the running change can have
    // turned this off.
    EXPECT_FALSE(p->pager()->nextAction()->isUsable());
    releaseHeld();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(p->contentTabs()[1]->isUsable());
    // A city shows the district filter.
    EXPECT_EQ(labels(p->filterControls()), QStringList({"综合排序", "全部区县", "场所类型"}));
}

TEST_F(YouthHomePageTest, BackFromTheVenueBrowserReloadsPageOneOnlyAfterARegionChange) {
    server.answer("GET " + hpHomePath, ok(hpHomeJson()));
    server.answer("POST " + hpContentsPath, ok(hpContentList(2)));
    server.answer("POST " + hpVenuesPath, ok(page(1, 1, 1, Json::array({{{"id", 1}, {"venueName", "江城体育馆"}}}))));
    YouthHomePage* p = entered();
    // The first tile is the type with id 7, which the browser must take over as both its title and
    // its filter.
    QTest::mouseClick(p->venueTypeTiles()[0], Qt::LeftButton);
    settle();
    ASSERT_EQ(p->view(), YouthHomePage::View::venues);
    YouthVenueBrowser* b = p->venueBrowser();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->title(), QStringLiteral("体育场馆"));
    EXPECT_EQ(b->venueTypeId(), 7);
    ASSERT_TRUE(waitUntil([b] { return !b->isLoading(); }));
    for (bool dark : {false, true}) {
        switchTheme(dark);
        tvlo::test::capturePng(p, dark ? QStringLiteral("youth_home_browser_dark") : QStringLiteral("youth_home_browser_light"));
    }
    // Back to the light theme, so the rest of the test does not run in the last one captured.
    switchTheme(false);
    // The number of list loads so far. Going back without a region change must leave it as it is,
    // and after one it must grow by exactly one.
    const int loads = int(sent("POST", hpContentsPath).size());
    p->_closeVenueBrowser();
    settle();
    EXPECT_EQ(p->view(), YouthHomePage::View::home);
    EXPECT_EQ(sent("POST", hpContentsPath).size(), loads);

    server.answer("GET /app/youth-home/regions", ok(hpRegionsJson()));
    p->_openVenues();
    b = p->venueBrowser();
    ASSERT_TRUE(waitUntil([b] { return !b->isLoading(); }));
    // Built from the same JSON the regions answer uses, so the city is the one the catalogue
    // knows.
    const YouthCityEntity wuhan = YouthCityEntity::fromJson(hpRegionsJson()["provinces"][0]["cities"][0]);
    runSync(b->_changeRegion(wuhan));
    // The browser writes the city into the shared session. That is why the home's region name has
    // already changed while its list is still the old one, and why going back has to reload.
    EXPECT_EQ(YouthHomeSession::instance().city()->cityCode, QStringLiteral("4201"));
    EXPECT_EQ(p->logic().regionName(), QStringLiteral("武汉市"));
    p->_closeVenueBrowser();
    // Waits for one load more than before. It must start at page 1, as a page number from the old
    // region means nothing in the new one.
    ASSERT_TRUE(waitUntil([&] { return int(sent("POST", hpContentsPath).size()) == loads + 1; }));
    ASSERT_TRUE(idle());
    const Json reload = sent("POST", hpContentsPath).last().json();
    EXPECT_EQ(reload.value("page", 0), 1);
    EXPECT_EQ(reload.value("regionCode", ""), "4201");
}

TEST_F(YouthHomePageTest, TheRightsJumpClosesOnlyThePortalDialogsOpenThenOpensTheRights) {
    signIn(42);
    server.answer("GET " + hpHomePath, ok(hpHomeJson()));
    server.answer("POST " + hpContentsPath, ok(hpContentList(1)));
    YouthHomePage* p = entered();
    // Opened first and directly, not through the page. It stays through the jump, which shows that
    // the jump closes particular dialogs and does not clear the whole overlay.
    YouthChoiceDialog::show<QString>({{std::nullopt, QStringLiteral("全部")}}, {}, std::nullopt,
                                     QStringLiteral("youth_home_sort_choice"), QStringLiteral("内容排序"));
    p->_openContent(1);
    p->_openVenue(5);
    p->_showSearch();
    settle();
    // Confirms all four are open before the jump, so the shorter list afterwards is the result of
    // closing and not of a dialog that never appeared.
    ASSERT_EQ(tagsShown(), QStringList({"youth_home_sort_choice", "youth_home_content_detail_dialog",
                                        "youth_home_venue_detail_dialog", "youth_home_search_dialog"}));
    p->_openRightsFromFlow();
    ASSERT_TRUE(waitUntil([&] { return dialog(QString::fromLatin1(YouthRightsDialog::tag)) != nullptr; }));
    settle();
    // The content, venue and search dialogs are gone, and the rights come on top of the choice
    // that was left alone.
    EXPECT_EQ(tagsShown(), QStringList({"youth_home_sort_choice", "youth_home_rights_dialog"}));

    // With none of them open it only opens the rights (the open one is closed first).
    OverlayManager::instance().close(QString::fromLatin1(YouthRightsDialog::tag));
    settle();
    // Closing the portal's dialogs has nothing to do this time, and the jump must still go on to
    // open the rights.
    p->_openRightsFromFlow();
    ASSERT_TRUE(waitUntil([&] { return dialog(QString::fromLatin1(YouthRightsDialog::tag)) != nullptr; }));
    EXPECT_EQ(tagsShown(), QStringList({"youth_home_sort_choice", "youth_home_rights_dialog"}));
}

TEST_F(YouthHomePageTest, TheHomeRendersWideAndNarrowInBothThemes) {
    server.answer("GET " + hpHomePath, ok(hpHomeJson()));
    server.answer("POST " + hpContentsPath, ok(hpContentList(3)));
    YouthHomePage* p = entered();
    for (int width : {1150, 720}) {
        // The page is in no layout, so the window and the page each have to be given the new size.
        window->resize(width, 800);
        p->setGeometry(0, 0, width, 800);
        settle();
        for (bool dark : {false, true}) {
            switchTheme(dark);
            const QImage img = tvlo::test::capturePng(
                p, QStringLiteral("youth_home_%1_%2").arg(width > 900 ? "wide" : "narrow", dark ? "dark" : "light"));
            // The width goes into the failure message, as the same check runs for two widths and
            // two themes.
            EXPECT_TRUE(tvlo::test::paintedInTheme(img, img.rect(), dark, 300)) << width;
        }
    }
    // The loop ended at a width of 720, so the page still has its narrow layout when the tile is
    // measured.
    switchTheme(false);
    // Narrow columns use the smaller tiles.
    EXPECT_EQ(p->venueTypeTiles()[0]->width(), 128);
}

TEST_F(YouthHomePageTest, SignedOutTheHomeIsNamedControlsOnOneTabRound) {
    // No answers are scripted and nobody is signed in. The page only has to come to rest for its
    // controls to be walked.
    entered();
    // Qt moves the keyboard focus only within the active window, so the tab walk below needs this
    // first.
    QApplication::setActiveWindow(window.get());
    // Both checks return a list of problems. Joining it and comparing it with an empty text prints
    // each problem when the test fails.
    EXPECT_EQ(tvlo::test::accessibilityProblems(home.get()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(home.get()).join("\n").toStdString(), "");
}
