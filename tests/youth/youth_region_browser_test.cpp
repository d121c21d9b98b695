// The region dialog over a catalogue, and the venue browser over a scripted server: the start
// from a type, overtaken replies, filters that come back after a failure, and a region change
// that the home hears of only once its first page came.
#include "pages/youth_home/dialogs/youth_region_dialog.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_pager.h"
#include "pages/youth_home/widgets/youth_top_bars.h"
#include "pages/youth_home/widgets/youth_venue_browser.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/pc_screen_util.h"
#include "youth_fixture.h"

#include <QTest>

namespace {

const QByteArray rbVenuesPath = "/app/youth-home/venues/list";

Json rbCity(const char* code, const char* name, Json districts = Json::array()) {
    return {{"cityCode", code}, {"cityName", name}, {"districts", std::move(districts)}};
}

// The national code can be changed so that a test can tell a code taken from the catalogue from
// the usual "CN".
Json rbCatalogJson(Json provinces, const char* national = "CN") {
    return {{"nationalCode", national}, {"nationalName", "全国"}, {"provinces", std::move(provinces)}};
}

// Three provinces; the second has no city, the third holds 武汉.
YouthRegionCatalogEntity rbThreeProvinces() {
    // Tests pick entries by position, so the order matters: provinces[1] has no city,
    // provinces[2].cities[0] is 武汉市 with one district, and cities[1] is 宜昌市 with none.
    return YouthRegionCatalogEntity::fromJson(rbCatalogJson(Json::array(
        {{{"provinceCode", "11"}, {"provinceName", "北京"}, {"cities", Json::array({rbCity("1101", "北京市")})}},
         {{"provinceCode", "54"}, {"provinceName", "西藏"}, {"cities", Json::array()}},
         {{"provinceCode", "42"},
          {"provinceName", "湖北"},
          {"cities", Json::array({rbCity("4201", "武汉市", Json::array({{{"districtCode", "420106"}, {"districtName", "武昌区"}}})),
                                  rbCity("4205", "宜昌市")})}}})));
}

Json rbVenue(qint64 id, const char* name) {
    return {{"id", id}, {"venueName", name}, {"cityName", "武汉市"}, {"businessStatusText", "营业中"}};
}

Json rbVenueTypesJson() {
    // The browser puts an item for all types in front, so type 7 is typeItems()[1] and type 8 is
    // typeItems()[2]. The second icon is oversized on purpose.
    return Json::array({{{"id", 7}, {"typeName", "体育场馆"}, {"appIconSvg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10'/></svg>"}},
                        {{"id", 8}, {"typeName", "图书空间"}, {"appIconSvg", std::string(24000, ' ')}}});
}

} // namespace

class YouthRegionDialogTest : public YouthTest {
protected:
    QList<std::optional<YouthCityEntity>> chosen;

    // The dialog's callback holds this fixture's address and writes to chosen, so overlays are
    // closed before the fixture is taken down.
    void TearDown() override {
        OverlayManager::instance().reset();
        YouthTest::TearDown();
    }
    // Returns null when no dialog came up, so callers assert on it first. The local d is gone on
    // return while the dialog stays open, so its content cannot rely on d.
    _YouthRegionContent* open(const YouthRegionCatalogEntity& catalog, std::optional<YouthCityEntity> current) {
        YouthRegionDialog d;
        d.catalog = catalog;
        d.currentCity = std::move(current);
        d.onSelected = [this](std::optional<YouthCityEntity> c) { chosen.append(std::move(c)); };
        d.show();
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthRegionDialog::tag));
        return e ? dynamic_cast<_YouthRegionContent*>(e->content()) : nullptr;
    }
    static QStringList selectedLabels(_YouthRegionContent* c) {
        QStringList out;
        for (YouthDesktopAction* r : c->rows()) {
            if (r->isSelected()) out.append(r->label());
        }
        return out;
    }
};

TEST_F(YouthRegionDialogTest, StartBrowsesTheProvinceOfTheCurrentCityAndMarksItsRow) {
    struct Case {
        const char* name;
        std::optional<YouthCityEntity> current;
        QString browsed;
        QStringList selected;
        QString bar;
    };
    const YouthRegionCatalogEntity catalog = rbThreeProvinces();
    const YouthCityEntity wuhan = catalog.provinces[2].cities[0];
    // With no current city the first province is browsed and the whole-country row is marked. With
    // 武汉市 current, browsing starts at 湖北, the third province, and only the city's row is marked.
    const QList<Case> cases = {
        {"nothing current", std::nullopt, QStringLiteral("北京"), {QStringLiteral("全国，当前地区")}, QStringLiteral("全国")},
        {"a city of the third province", wuhan, QStringLiteral("湖北"), {QStringLiteral("武汉市，当前地区")},
         QStringLiteral("武汉市")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _YouthRegionContent* content = open(catalog, c.current);
        ASSERT_NE(content, nullptr);
        EXPECT_FALSE(content->isCompact());
        ASSERT_TRUE(content->browsed().has_value());
        EXPECT_EQ(content->browsed()->provinceName, c.browsed);
        EXPECT_EQ(selectedLabels(content), c.selected);
        EXPECT_EQ(content->currentRegionName(), c.bar);
        ASSERT_NE(content->row(c.browsed), nullptr);
        // row() finds a row by its bare name, while label() adds the suffix that says what state
        // the row is in.
        EXPECT_EQ(content->row(c.browsed)->label(), c.browsed + QStringLiteral("，正在浏览"));
        if (c.current) {
            tvlo::test::capturePng(content, QStringLiteral("youth_region_dialog"));
        }
        // The next case opens under the same tag, so this dialog must be gone before it is looked
        // up again.
        OverlayManager::instance().reset();
        settle();
    }
}

TEST_F(YouthRegionDialogTest, ProvincesWithoutCitiesAndACatalogWithoutProvincesSayThereIsNothingToChoose) {
    // With no province to browse, the heading falls back to a general wording in place of a
    // province name.
    _YouthRegionContent* empty = open(YouthRegionCatalogEntity::fromJson(rbCatalogJson(Json::array())), std::nullopt);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->browsed().has_value());
    EXPECT_EQ(empty->rows().size(), 1); // the whole country alone
    EXPECT_EQ(empty->texts(), QStringList({"当前省份下辖地区", "该省份暂无可选城市"}));
    OverlayManager::instance().reset();
    settle();

    _YouthRegionContent* c = open(rbThreeProvinces(), std::nullopt);
    ASSERT_NE(c, nullptr);
    // The province belongs to a temporary catalogue that dies at the end of this statement, so
    // browse() must not hold on to its address.
    c->browse(rbThreeProvinces().provinces[1]);
    settle();
    EXPECT_EQ(c->texts(), QStringList({"西藏下辖地区", "该省份暂无可选城市"}));
    EXPECT_TRUE(chosen.isEmpty()); // browsing chooses nothing
    EXPECT_NE(dialog(QString::fromLatin1(YouthRegionDialog::tag)), nullptr);
}

TEST_F(YouthRegionDialogTest, ANarrowWindowListsEveryCityUnderItsProvinceHeading) {
    window->resize(600, 800);
    // The screen helper is told the new size by hand, and before the dialog opens, so that the
    // dialog is built in its compact form.
    PcScreenUtil::instance().setWindowSize(window->size());
    settle();
    _YouthRegionContent* c = open(rbThreeProvinces(), std::nullopt);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isCompact());
    // 西藏 keeps its heading although no city follows it; the rows below show that it adds none.
    EXPECT_EQ(c->texts(), QStringList({"北京", "西藏", "湖北"}));
    QStringList rows;
    // The property holds the bare row text. label() would add the current-region suffix to the
    // whole-country row.
    for (YouthDesktopAction* r : c->rows()) rows.append(r->property("youthRowLabel").toString());
    EXPECT_EQ(rows, QStringList({"全国", "北京市", "武汉市", "宜昌市"}));
    tvlo::test::capturePng(c, QStringLiteral("youth_region_dialog_narrow"));
}

TEST_F(YouthRegionDialogTest, ChoosingTheCurrentCityClosesTheDialogAndReportsIt) {
    const YouthRegionCatalogEntity catalog = rbThreeProvinces();
    // 宜昌市 is already the current city. Choosing it again must still report once and close the
    // dialog, not be ignored as no change.
    _YouthRegionContent* c = open(catalog, catalog.provinces[2].cities[1]);
    ASSERT_NE(c, nullptr);
    c->row(QStringLiteral("宜昌市"))->activate();
    settle();
    ASSERT_EQ(chosen.size(), 1);
    ASSERT_TRUE(chosen[0].has_value());
    EXPECT_EQ(chosen[0]->cityCode, QStringLiteral("4205"));
    EXPECT_EQ(dialog(QString::fromLatin1(YouthRegionDialog::tag)), nullptr);
}

class YouthVenueBrowserTest : public YouthTest {
protected:
    // The size counts the reports; an entry without a value is itself a report and means the whole
    // country.
    QList<std::optional<YouthCityEntity>> regionReports;
    QList<qint64> opened;
    std::unique_ptr<YouthVenueBrowser> browser;

    // The browser is owned by the pointer here and is also a child of the window. It must be
    // deleted first, or the window would delete it and the pointer would do so again.
    void TearDown() override {
        browser.reset();
        OverlayManager::instance().reset();
        YouthTest::TearDown();
    }
    // Each call replaces the browser of the one before, so a pointer from an earlier call is dead
    // afterwards. The first load starts by itself, so server answers must be scripted beforehand.
    YouthVenueBrowser* make(std::optional<qint64> typeId, const QString& title) {
        YouthVenueBrowser::Inputs in;
        for (const Json& t : rbVenueTypesJson()) in.venueTypes.append(YouthVenueTypeEntity::fromJson(t));
        in.initialVenueTypeId = typeId;
        in.title = title;
        in.regionChanged = [this](std::optional<YouthCityEntity> c) {
            regionReports.append(c);
            // The home page commits the city to the shared region.
            YouthHomeSession::instance().selectCity(c);
        };
        in.openVenue = [this](qint64 id) { opened.append(id); };
        browser = std::make_unique<YouthVenueBrowser>(std::move(in), window.get());
        browser->setGeometry(0, 0, 1100, 760);
        browser->show();
        return browser.get();
    }
    // A region change has its own flag beside the list's loading flag, so both must be down. The
    // result is false when the wait runs out, hence the asserts around it.
    bool idle() {
        return waitUntil([this] { return browser && !browser->isLoading() && !browser->isChangingRegion(); });
    }
    // An empty result means that the body is not a message view, as when a list is shown.
    QString stateMessage() const {
        auto* s = dynamic_cast<YouthStateView*>(browser->bodyView());
        return s ? s->message() : QString();
    }
};

TEST_F(YouthVenueBrowserTest, OpenedFromATypeListsThatTypeNationwideWithoutADistrictFilter) {
    server.answer("POST " + rbVenuesPath, ok(page(1, 0, 2, Json::array({rbVenue(1, "江城体育馆"), rbVenue(2, "沙湖球场")}))));
    YouthVenueBrowser* b = make(7, QStringLiteral("体育场馆"));
    ASSERT_TRUE(idle());
    const auto loads = sent("POST", rbVenuesPath);
    ASSERT_EQ(loads.size(), 1);
    // The whole body is compared, so an extra field such as a district code would fail here too.
    EXPECT_EQ(loads[0].json(), Json({{"page", 1}, {"pageSize", 10}, {"regionCode", "CN"}, {"venueTypeId", 7},
                                     {"openOnly", false}, {"sortType", "comprehensive"}}));
    EXPECT_EQ(b->title(), QStringLiteral("体育场馆"));
    ASSERT_EQ(b->typeItems().size(), 3);
    EXPECT_FALSE(b->typeItems()[0]->isSelected());
    EXPECT_TRUE(b->typeItems()[1]->isSelected());
    // An icon of 24000 characters is not drawn.
    EXPECT_TRUE(b->typeItems()[1]->property("youthHasIcon").toBool());
    EXPECT_FALSE(b->typeItems()[2]->property("youthHasIcon").toBool());
    // Districts belong to a city, so a nationwide list has no district control.
    EXPECT_EQ(b->filterControl(QStringLiteral("全部区县")), nullptr);
    EXPECT_NE(b->filterControl(QStringLiteral("清除筛选")), nullptr); // a type is a filter
    EXPECT_EQ(b->venues().size(), 2);
    EXPECT_EQ(b->totalPages(), 1); // a reply of 0 pages shows one
    EXPECT_EQ(b->topBar()->regionControl()->label(), QStringLiteral("切换地区，当前全国"));
    for (bool dark : {false, true}) {
        switchTheme(dark);
        tvlo::test::capturePng(b, dark ? QStringLiteral("youth_venue_browser_dark") : QStringLiteral("youth_venue_browser_light"));
    }
    // Puts the light theme back after the dark capture.
    switchTheme(false);
}

TEST_F(YouthVenueBrowserTest, OfTwoQuickTypeClicksTheSecondWinsWhenTheFirstAnswersLast) {
    // The venue id is 100 plus the requested type, so 107 or 108 in the list tells which click's
    // answer is shown. Only the answer for type 7 is held back.
    server.answer("POST " + rbVenuesPath, [this](const RecordedRequest& r) {
        const Json body = r.json();
        const qint64 type = body.contains("venueTypeId") ? body["venueTypeId"].get<qint64>() : 0;
        PeerResponse reply = ok(page(1, 1, 1, Json::array({rbVenue(100 + type, "场所")})));
        if (type == 7) reply.heldBy(held);
        return reply;
    });
    YouthVenueBrowser* b = make(std::nullopt, QStringLiteral("全部场所"));
    ASSERT_TRUE(idle());
    b->typeItems()[1]->activate();
    b->typeItems()[2]->activate();
    // Three requests are expected: the first load and one per click. The second click does not
    // wait for the first to be answered.
    ASSERT_TRUE(waitUntil([&] { return sent("POST", rbVenuesPath).size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return b->venues().size() == 1 && b->venues()[0].id == 108; }));
    releaseHeld(); // the first click's answer arrives last
    // The late reply has to come through before the list is checked again; otherwise the check
    // could pass just because 107 had not arrived yet.
    ASSERT_TRUE(noReplyOut());
    ASSERT_TRUE(idle());
    ASSERT_EQ(b->venues().size(), 1);
    EXPECT_EQ(b->venues()[0].id, 108);
    EXPECT_EQ(b->venueTypeId(), 8);
    EXPECT_TRUE(b->typeItems()[2]->isSelected());
}

TEST_F(YouthVenueBrowserTest, AFailedFilterChangePutsTheShownListsFiltersBack) {
    // Only requests with the open-only filter fail, so the first load fills the list and the
    // filter change is what goes wrong.
    server.answer("POST " + rbVenuesPath, [](const RecordedRequest& r) {
        if (r.json().value("openOnly", false)) return LearningServer::fail("场所服务繁忙");
        return LearningServer::ok(LearningServer::page(1, 1, 1, Json::array({rbVenue(1, "江城体育馆")})));
    });
    YouthVenueBrowser* b = make(std::nullopt, QStringLiteral("全部场所"));
    ASSERT_TRUE(idle());
    b->filterControl(QStringLiteral("仅看营业中"))->activate();
    ASSERT_TRUE(idle());
    // A list is already on screen, so the error goes to a toast, the filter returns to off and the
    // old venue stays.
    EXPECT_EQ(takeToasts(), QStringList({"场所服务繁忙"}));
    EXPECT_FALSE(b->openOnly());
    EXPECT_FALSE(b->filterControl(QStringLiteral("仅看营业中"))->isSelected());
    EXPECT_EQ(b->venues().size(), 1);

    // Without a list the failure takes the body, with "重新加载".
    server.answer("POST " + rbVenuesPath, refuse("场所服务繁忙"));
    YouthVenueBrowser* again = make(std::nullopt, QStringLiteral("全部场所"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(stateMessage(), QStringLiteral("场所服务繁忙"));
    ASSERT_NE(dynamic_cast<YouthStateView*>(again->bodyView())->action(), nullptr);
}

TEST_F(YouthVenueBrowserTest, ARegionChangeKeepsAListedTypeDropsTheDistrictAndIsReportedAfterItsFirstPage) {
    const YouthRegionCatalogEntity catalog = rbThreeProvinces();
    // The code "QG" differs from the "CN" sent in the nationwide test, so the last part can prove
    // that the catalogue's code is used.
    server.answer("GET /app/youth-home/regions", ok(rbCatalogJson(catalog.toJson()["provinces"], "QG")));
    YouthHomeSession::instance().selectCity(catalog.provinces[2].cities[0]);
    YouthHomeSession::instance().selectDistrict(catalog.provinces[2].cities[0].districts[0]);
    server.answer("POST " + rbVenuesPath, [this](const RecordedRequest& r) {
        PeerResponse reply = LearningServer::ok(LearningServer::page(1, 1, 1, Json::array({rbVenue(3, "青年驿站")})));
        // Pages for 武汉市 (4201) answer at once so that the browser can start. Any other region's
        // page waits for releaseHeld(), which leaves time to look at the state in between.
        if (r.json().value("regionCode", "") != "4201") reply.heldBy(held);
        return reply;
    });
    struct Case {
        const char* name;
        std::optional<qint64> type;
        std::optional<qint64> kept;
    };
    // Type 7 is among the types given to the browser and survives the region change. Type 99 is
    // not, so it must be dropped.
    for (const Case& c : {Case{"a listed type stays", 7, 7}, Case{"a type not in the list goes", 99, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // The first round ended by releasing held replies, so holding is switched on again for the
        // second.
        held.close();
        // The earlier round's report moved the session to 宜昌市, so the city and then its district
        // are selected afresh.
        YouthHomeSession::instance().selectCity(catalog.provinces[2].cities[0]);
        YouthHomeSession::instance().selectDistrict(catalog.provinces[2].cities[0].districts[0]);
        regionReports.clear();
        server.install(); // forgets the requests, keeps the answers
        YouthVenueBrowser* b = make(c.type, QStringLiteral("场所"));
        ASSERT_TRUE(idle());
        ASSERT_TRUE(b->district().has_value()); // the session's district at start
        EXPECT_NE(b->filterControl(QStringLiteral("武昌区")), nullptr);
        runSync(b->_showRegion());
        settle();
        OverlayEntry* e = dialog(QString::fromLatin1(YouthRegionDialog::tag));
        ASSERT_NE(e, nullptr);
        auto* regions = dynamic_cast<_YouthRegionContent*>(e->content());
        regions->row(QStringLiteral("宜昌市"))->activate();
        settle();
        EXPECT_TRUE(b->isChangingRegion());
        EXPECT_TRUE(regionReports.isEmpty()); // not before the page came
        releaseHeld();
        ASSERT_TRUE(idle());
        ASSERT_EQ(regionReports.size(), 1);
        EXPECT_EQ(regionReports[0]->cityCode, QStringLiteral("4205"));
        EXPECT_EQ(b->venueTypeId(), c.kept);
        EXPECT_FALSE(b->district().has_value());
        // The last request is the one for the new region; the first load, for 武汉市, came before it.
        const Json body = sent("POST", rbVenuesPath).last().json();
        EXPECT_EQ(body.value("regionCode", ""), "4205");
        EXPECT_FALSE(body.contains("districtCode"));
    }

    // The whole country is the catalogue's own national code.
    runSync(browser->_changeRegion(std::nullopt));
    ASSERT_TRUE(idle());
    // The catalogue the session holds survives being handed out again.
    EXPECT_EQ(YouthHomeSession::instance().regionCatalog()->provinces.size(), 3);
    EXPECT_EQ(sent("POST", rbVenuesPath).last().json().value("regionCode", ""), "QG");
    // The list was last cleared at the start of the second round, so it holds 宜昌市 from that round
    // and now the whole country.
    ASSERT_EQ(regionReports.size(), 2);
    EXPECT_FALSE(regionReports[1].has_value());
}

TEST_F(YouthVenueBrowserTest, AnEmptyListOffersToClearFiltersOnlyWhileOneIsSet) {
    server.answer("POST " + rbVenuesPath, ok(page(1, 1, 0, Json::array())));
    YouthVenueBrowser* b = make(7, QStringLiteral("体育场馆"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(stateMessage(), QStringLiteral("当前条件下暂无场所\n可以清除筛选或切换地区后再试"));
    // Here the action clears the filters and loads again. With the type gone nothing is left to
    // clear, so the message changes and the action disappears.
    dynamic_cast<YouthStateView*>(b->bodyView())->action()->activate();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(b->venueTypeId().has_value());
    EXPECT_EQ(stateMessage(), QStringLiteral("当前地区暂无可展示的场所"));
    EXPECT_EQ(dynamic_cast<YouthStateView*>(b->bodyView())->action(), nullptr);
    // A cleared type is left out of the request altogether, not sent as null or 0.
    EXPECT_FALSE(sent("POST", rbVenuesPath).last().json().contains("venueTypeId"));
}
