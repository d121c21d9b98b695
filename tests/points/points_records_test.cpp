// The points log's paging and headings, and the exchange records' delivery block and colours.
#include "pages/main/dialogs/points_detail_dialog.h"
#include "pages/main/dialogs/points_exchange_order_dialog.h"
#include "points_fixture.h"

#include <QScrollBar>

namespace {

// Whether more is to come hangs on currentPage and totalPage; totalCount is the same 99 whatever
// the list holds.
Json prtLogPage(qint64 current, qint64 total, Json list) {
    return {{"currentPage", current},
            {"pageSize", 20},
            {"totalPage", total},
            {"totalCount", 99},
            {"list", std::move(list)}};
}

using PointsRecordsTest = PointsTest;

TEST_F(PointsRecordsTest, TheLogPagesOnFromTheRepliedPageAndGroupsByMonth) {
    Json first = Json::array();
    // Headings follow the entries as they are sent: March, March, April, March gives three
    // headings, with March twice, because neighbours are grouped and nothing is sorted.
    for (const char* at :
         {"2024-03-05T16:30:00Z", "2024-03-02T10:00:00", "2024-04-01T10:00:00", "2024-03-03T10:00:00"}) {
        first.push_back({{"changeValue", 5}, {"reason", "签到"}, {"createdAt", at}});
    }
    // Asked for page 1, the server answers page 3 of 4.
    server.answer("POST /app/goldLog/list", LearningServer::ok(prtLogPage(3, 4, first)));
    PointsDetailDialog::show();
    PointsDetailContent* log = waitFor<PointsDetailContent>();
    ASSERT_TRUE(waitUntil([&] { return log->logs().size() == 4 && !log->isLoading(); }));
    EXPECT_EQ(sent("POST", "/app/goldLog/list")[0].json(), (Json{{"page", 1}, {"pageSize", 20}}));
    EXPECT_EQ(log->headings(), (QStringList{QStringLiteral("2024年03月"), QStringLiteral("2024年04月"),
                                            QStringLiteral("2024年03月")}));
    // Page 3 of 4 was answered, so a further page remains.
    EXPECT_TRUE(log->showsLoadingMore());
    // The first time has a Z and is moved eight hours on for display: 16:30 on the 5th becomes
    // 00:30 on the 6th.
    EXPECT_TRUE(texts(log).contains(QStringLiteral("03月06日 00:30:00")));

    server.answer(
        "POST /app/goldLog/list",
        LearningServer::ok(prtLogPage(4, 4, Json::array({{{"changeValue", -30}, {"reason", "兑换"}}}))));
    // The next page is the replied page plus one, 3 + 1 = 4, not the asked page plus one, which
    // would be 2. The new entry is added to the four, and without a createdAt it gets the heading
    // 未知时间.
    runSync(log->_loadLogs(false));
    EXPECT_EQ(sent("POST", "/app/goldLog/list")[1].json()["page"], 4);
    EXPECT_EQ(log->logs().size(), 5);
    EXPECT_FALSE(log->showsLoadingMore());
    EXPECT_EQ(log->headings().last(), QStringLiteral("未知时间"));
    // At the last page scrolling asks for nothing more.
    log->scroll()->verticalScrollBar()->setValue(log->scroll()->verticalScrollBar()->maximum());
    // Called directly because the scroll bar signals only a change of value: if it is already at
    // its maximum, setValue triggers nothing. settle then gives a stray request time to be sent
    // before the count.
    log->_onScroll();
    settle();
    EXPECT_EQ(sent("POST", "/app/goldLog/list").size(), 2);
}

TEST_F(PointsRecordsTest, OrdersShowTheDeliveryOfPhysicalGoodsOnlyAndColourTheirStatus) {
    server.answer("GET /app/points-mall/order/list",
                  LearningServer::ok(Json::array({{{"goodsName", "笔记本"},
                                                   {"deliveryType", "physical"},
                                                   {"status", 3},
                                                   {"statusText", "失败"},
                                                   {"logisticsNo", "SF100"},
                                                   {"failReason", "缺货"}},
                                                  {{"goodsName", "头像框"},
                                                   {"deliveryType", "decoration"},
                                                   {"status", 4},
                                                   {"statusText", "完成"},
                                                   {"failReason", "不显示"}}})));
    PointsExchangeOrderDialog::show();
    PointsExchangeOrderContent* orders = waitFor<PointsExchangeOrderContent>();
    ASSERT_TRUE(waitUntil([&] { return orders->orders().size() == 2; }));
    // The lookups below match whole texts, so "-" isn't satisfied by "-0", and "SF100" would miss
    // a text with a space before it.
    const QStringList shown = texts(orders);
    EXPECT_TRUE(shown.contains(QStringLiteral("SF100"))); // no leading space before the number
    EXPECT_TRUE(shown.contains(QStringLiteral("-")));     // no receiver fields
    EXPECT_TRUE(shown.contains(QStringLiteral("缺货")));
    // Both orders have a failReason; the decoration's is kept off the screen.
    EXPECT_FALSE(shown.contains(QStringLiteral("不显示")));
    EXPECT_EQ(shown.count(QStringLiteral("-0")), 2); // no priceGold
    EXPECT_EQ(PointsExchangeOrderContent::statusColor(3), QColor(Qt::red));
    EXPECT_EQ(PointsExchangeOrderContent::statusColor(4), QColor::fromRgba(pointsGreen));
    // Status 5 and a missing status appear in neither order above, so the static function is asked
    // directly.
    EXPECT_EQ(PointsExchangeOrderContent::statusColor(5), QColor::fromRgba(pointsGreen));
    EXPECT_EQ(PointsExchangeOrderContent::statusColor(std::nullopt), ThemeUtil::subtitleColor());
}

// Each failure gives one toast with the server's own message, and the dialog stays open with its
// placeholder in place of a list.
TEST_F(PointsRecordsTest, AFailedFirstLoadLeavesTheEmptyTexts) {
    server.answer("POST /app/goldLog/list", LearningServer::fail("服务繁忙"));
    server.answer("GET /app/points-mall/order/list", LearningServer::fail("服务繁忙"));
    PointsDetailDialog::show();
    EXPECT_EQ(POINTS_TOASTS(), QStringList{QStringLiteral("服务繁忙")});
    EXPECT_EQ(placeholderText(top<PointsDetailContent>()), QStringLiteral("暂无明细"));
    PointsExchangeOrderDialog::show();
    EXPECT_EQ(POINTS_TOASTS(), QStringList{QStringLiteral("服务繁忙")});
    EXPECT_EQ(placeholderText(top<PointsExchangeOrderContent>()), QStringLiteral("暂无兑换记录"));
}

} // namespace
