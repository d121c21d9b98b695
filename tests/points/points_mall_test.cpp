// The points mall: its home load, the goods filters and tasks, and the exchange with its
// request number, receiver form, confirmation and records.
#include "pages/main/dialogs/points_exchange_order_dialog.h"
#include "pages/main/dialogs/points_mall_dialog.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "points_fixture.h"
#include "support/log_catcher.h"

#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <atomic>

namespace {

// Starts from goods that can be exchanged for 30 and lets extra overwrite or add keys. A null in
// extra replaces the default rather than removing the key, so {"canExchange", nullptr} sends an
// explicit null.
Json pmtGoods(const char* code, const char* name, Json extra = Json::object()) {
    Json g = {{"goodsCode", code}, {"goodsName", name}, {"priceGold", 30}, {"canExchange", true}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        g[it.key()] = it.value();
    return g;
}

// gold is a Json so that it can be sent as a number or as a string; a null leaves the key out of
// the reply.
Json pmtHome(Json gold, Json goods, Json tasks = Json::array()) {
    Json data = {{"goodsList", std::move(goods)}, {"taskList", std::move(tasks)}};
    if (!gold.is_null())
        data["gold"] = std::move(gold);
    return data;
}

class PointsMallTest : public PointsTest {
protected:
    // The home reply must be set up before this call, since showing the dialog starts the load. It
    // waits for loading to end, so callers can go straight to goodsList and the buttons.
    PointsMallContent* openMall() {
        PointsMallDialog::show();
        PointsMallContent* mall = waitFor<PointsMallContent>();
        waitUntil([&] { return !mall->logic().loading; });
        return mall;
    }
    static QStringList captions(const QList<PointsButton*>& buttons) {
        QStringList out;
        for (PointsButton* b : buttons)
            out << b->text();
        return out;
    }
};

TEST_F(PointsMallTest, TheHomeShowsTheBalanceFiltersAndOnlyDailyAndOneTimeTasks) {
    // Of the three task types only "1" and "2" reach the list, so two pills are expected. The
    // daily count overshoots, 7 of 5, and is shown capped as 5/5.
    Json tasks = Json::array(
        {{{"taskName", "签到"}, {"taskType", "1"}, {"count", 5}, {"currentCount", 7}, {"awardGold", 2}},
         {{"taskName", "首次分享"}, {"taskType", "2"}, {"awardGold", 10}},
         {{"taskName", "隐藏"}, {"taskType", "3"}}});
    server.answer("GET /app/points-mall/home",
                  LearningServer::ok(pmtHome(
                      "120",
                      {pmtGoods("p1", "笔记本", {{"goodsCategory", "physical"}}),
                       pmtGoods("s1", "贴纸", {{"virtualType", "sticker"}}),
                       pmtGoods("b1", "徽章一", {{"virtualType", "badge"}, {"canExchange", nullptr}})},
                      tasks)));
    PointsMallContent* mall = openMall();
    ASSERT_EQ(sent("GET", "/app/points-mall/home").size(), 1);
    EXPECT_EQ(sent("GET", "/app/points-mall/home")[0].query, QByteArray("clientFamily=desktop"));
    EXPECT_EQ(mall->balanceLabel()->text(), QStringLiteral("120"));
    // The chips don't follow the order of the goods: 徽章 comes before sticker although its goods
    // come last. The type badge gets a Chinese label, sticker is shown as sent, and physical goods
    // have a chip of their own.
    EXPECT_EQ(captions(mall->filterChips()),
              (QStringList{QStringLiteral("全部"), QStringLiteral("徽章"), QStringLiteral("sticker"),
                           QStringLiteral("实体物品")}));
    // the badge without canExchange: a disabled "不可兑"
    EXPECT_EQ(mall->exchangeButton(2)->text(), QStringLiteral("不可兑"));
    EXPECT_FALSE(mall->exchangeButton(2)->isActionEnabled());
    EXPECT_TRUE(mall->exchangeButton(0)->isActionEnabled());

    mall->filterChips()[1]->trigger();
    EXPECT_EQ(mall->logic().selectedFilter, QStringLiteral("badge"));
    click(mall->findChild<QWidget*>(QStringLiteral("mallTab-1")));
    ASSERT_EQ(mall->taskPills().size(), 2);
    EXPECT_EQ(mall->taskSubtitles()[0]->text(), QStringLiteral("今日进度 5/5 · 每次 +2积分"));
    EXPECT_EQ(mall->taskPills()[0]->text(), QStringLiteral("未完成"));
    EXPECT_EQ(mall->taskPills()[1]->text(), QStringLiteral("已完成"));
    EXPECT_EQ(mall->taskSubtitles()[1]->text(), QStringLiteral("已获得10积分"));

    // A reload without badges and without a usable gold: back to 全部 and the account's balance.
    server.answer(
        "GET /app/points-mall/home",
        LearningServer::ok(pmtHome("many", {pmtGoods("s1", "贴纸", {{"virtualType", "sticker"}})})));
    // "many" can't be read as a number. The 120 of the first load isn't kept either; 50 takes its
    // place.
    runSync(mall->logic().loadHome(false));
    EXPECT_EQ(mall->logic().selectedFilter, QStringLiteral("all"));
    EXPECT_EQ(mall->logic().balance, 50);
}

TEST_F(PointsMallTest, ASignOutClosesTheMallWithTheAccountsBalance) {
    server.answer("GET /app/points-mall/home", LearningServer::ok(pmtHome(120, Json::array())));
    PointsMallContent* mall = openMall();
    ASSERT_NE(mall, nullptr);
    // A QPointer turns null when its object is deleted, so the wait below proves both that the
    // mall left the top and that its widget was destroyed. The raw pointer would tell nothing
    // about that.
    QPointer<PointsMallContent> shown(mall);
    eventBus().fire(LogoutSuccessEvent());
    EXPECT_TRUE(waitUntil([&] { return top<PointsMallContent>() == nullptr && shown.isNull(); }));
}

TEST_F(PointsMallTest, OnlyTheNewestOfOverlappingHomeLoadsIsApplied) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    ReplyHold firstHeld;
    server.answer("GET /app/points-mall/home", [calls, hold = firstHeld.state()](const RecordedRequest&) {
        // The counter is raised before it is read, so the first request gets n = 1 with balance 1
        // and goods "old" and is held; later ones get balance 2 and "new" at once.
        const int n = ++*calls;
        PeerResponse r =
            LearningServer::ok(pmtHome(n == 1 ? 1 : 2, Json::array({pmtGoods(n == 1 ? "old" : "new", "x")})));
        if (n == 1)
            r.hold = hold;
        return r;
    });
    std::shared_ptr<PointsMallLogic> logic = PointsMallLogic::create();
    QCoro::Task<void> slow = logic->loadHome(false);
    // The first request must have reached the server before the second load starts, or the two
    // could swap numbers and the wrong one be held.
    waitUntil([&] { return calls->load() == 1; });
    QCoro::Task<void> fast = logic->loadHome(false);
    runSync(std::move(fast));
    ASSERT_TRUE(firstHeld.releaseWhenWaiting()); // the older load answers last
    runSync(std::move(slow));
    EXPECT_EQ(logic->balance, 2);
    ASSERT_EQ(logic->goodsList.size(), 1);
    EXPECT_EQ(logic->goodsList[0].goodsCode, QStringLiteral("new"));
    EXPECT_FALSE(logic->loading);
}

TEST_F(PointsMallTest, AnExchangeSendsASignedBodyDisablesEveryButtonAndToastsTheDecoration) {
    server.answer(
        "GET /app/points-mall/home",
        LearningServer::ok(pmtHome(100, {pmtGoods("f1", "星光头像框", {{"deliveryType", "decoration"}}),
                                         pmtGoods("f2", "另一个")})));
    ReplyHold exchangeHeld;
    server.answer("POST /app/points-mall/exchange", LearningServer::ok({{"gold", 70}}).heldBy(exchangeHeld));
    PointsMallContent* mall = openMall();
    mall->exchangeButton(0)->trigger();
    MouseHover* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = alertButton(QStringLiteral("兑换"))) != nullptr; }));
    click(confirm);
    ASSERT_TRUE(waitUntil([&] { return mall->logic().exchangeUnderWay(); }));
    // The goods being exchanged show 处理中 while the others keep their caption; both buttons are
    // disabled until the reply is in.
    EXPECT_EQ(mall->exchangeButton(0)->text(), QStringLiteral("处理中"));
    EXPECT_FALSE(mall->exchangeButton(0)->isActionEnabled());
    EXPECT_EQ(mall->exchangeButton(1)->text(), QStringLiteral("兑换"));
    EXPECT_FALSE(mall->exchangeButton(1)->isActionEnabled());
    ErrorZone::spawn(mall->logic().exchangeGoods(mall->logic().goodsList[1])); // ignored
    ASSERT_TRUE(exchangeHeld.releaseWhenWaiting());

    const QStringList toasts = POINTS_TOASTS();
    EXPECT_TRUE(toasts.contains(QStringLiteral("已获得星光头像框，可在我的装饰中佩戴使用")))
        << toasts.join('|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !mall->logic().exchangeUnderWay(); }));
    const QList<RecordedRequest> exchanges = sent("POST", "/app/points-mall/exchange");
    // One request, although exchangeGoods was called a second time while the first was under way.
    ASSERT_EQ(exchanges.size(), 1);
    const Json body = exchanges[0].json();
    // The keys are compared in the order in which the body lists them, so an added key, such as a
    // receiver field for goods that aren't physical, would fail here too.
    QStringList keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys, (QStringList{"goodsCode", "requestNo", "clientFamily"}));
    EXPECT_EQ(body["goodsCode"], "f1");
    EXPECT_EQ(body["clientFamily"], "desktop");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(JsonUtil::q(body["requestNo"].get<std::string>()))
                    .hasMatch());
    EXPECT_TRUE(exchanges[0].header("X-SIGNATURE").has_value());
    // A success refreshes the account once and loads the home again: one load when the mall opened
    // and at least one after the exchange.
    EXPECT_EQ(sent("GET", "/app/user/info").size(), 1);
    EXPECT_GE(sent("GET", "/app/points-mall/home").size(), 2);
    EXPECT_EQ(mall->exchangeButton(0)->text(), QStringLiteral("兑换"));
}

// A dropped reply leaves open whether the server booked the exchange, so the next attempt repeats
// the number and the server can recognise it. A refusal settles the attempt, and the next one
// takes a new number: A, A, B over the three rounds.
TEST_F(PointsMallTest, AnAttemptWithAnUnknownOutcomeIsRetriedUnderTheSameRequestNumber) {
    // Phase 1 drops the connection (the network stack may resend once), 2 refuses, 3 succeeds.
    auto phase = std::make_shared<std::atomic<int>>(1);
    server.answer("POST /app/points-mall/exchange", [phase](const RecordedRequest&) {
        if (phase->load() == 1) {
            PeerResponse dropped = LearningServer::ok(Json::object());
            dropped.dropConnection = true;
            return dropped;
        }
        if (phase->load() == 2)
            return LearningServer::fail("积分不足");
        return LearningServer::ok({{"gold", 1}});
    });
    std::shared_ptr<PointsMallLogic> logic = PointsMallLogic::create();
    PointsGoodsEntity goods = PointsGoodsEntity::fromJson(pmtGoods("g1", "贴纸"));
    QList<Json> numbers;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        phase->store(i);
        ErrorZone::spawn(logic->exchangeGoods(goods));
        POINTS_TOASTS();
        // The next round may start only after this, since a call made while an exchange is under
        // way is ignored.
        ASSERT_TRUE(waitUntil([&] { return !logic->exchangeUnderWay(); }));
        // Takes the last request because the first round may have left more than one, so an index
        // equal to the round could hit a resend.
        numbers << sent("POST", "/app/points-mall/exchange").last().json()["requestNo"];
    }
    EXPECT_EQ(numbers[0], numbers[1]); // after the dropped reply
    EXPECT_NE(numbers[1], numbers[2]); // after the server's refusal
}

// The server reports success here, but its data is the array [1] where an object is needed. The
// account isn't refreshed, unlike after a real success, and the logic is free for the next
// exchange.
TEST_F(PointsMallTest, ASuccessWithoutAResultObjectIsLoggedAndToastedAsAFailure) {
    LogCatcher log;
    server.answer("POST /app/points-mall/exchange", LearningServer::ok(Json::array({1})));
    std::shared_ptr<PointsMallLogic> logic = PointsMallLogic::create();
    ErrorZone::spawn(logic->exchangeGoods(PointsGoodsEntity::fromJson(pmtGoods("g1", "贴纸"))));
    EXPECT_EQ(POINTS_TOASTS(), QStringList{QStringLiteral("兑换失败，请稍后再试")});
    EXPECT_TRUE(log.contains(QStringLiteral("Exchange points goods failed: ")));
    EXPECT_TRUE(sent("GET", "/app/user/info").isEmpty());
    EXPECT_FALSE(logic->exchangeUnderWay());
}

// Physical goods put the receiver form before the confirmation. The first submit is refused, the
// second goes through, and the records then open without a further click.
TEST_F(PointsMallTest, APhysicalExchangeAsksForTheReceiverAndOpensTheRecords) {
    server.answer(
        "GET /app/points-mall/home",
        LearningServer::ok(pmtHome(100, {pmtGoods("n1", "实物笔记本", {{"goodsCategory", "physical"}})})));
    server.answer("POST /app/points-mall/exchange", LearningServer::ok({{"gold", 70}}));
    server.answer("GET /app/points-mall/order/list",
                  LearningServer::ok(Json::array(
                      {{{"goodsName", "实物笔记本"}, {"deliveryType", "physical"}, {"status", 1}}})));
    PointsMallContent* mall = openMall();
    mall->exchangeButton(0)->trigger();
    PointsReceiverContent* form = waitFor<PointsReceiverContent>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->mobileField()->text(), QStringLiteral("13800000000"));
    form->addressField()->setPlainText(QStringLiteral("北京市海淀区"));
    // The name is still empty, so the submit is refused with a toast; the form stays on top and
    // keeps the address already typed.
    click(form->findChild<QWidget*>(QStringLiteral("receiverConfirm")));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("请填写收货人、联系方式和收货方式")});
    ASSERT_EQ(top<PointsReceiverContent>(), form);
    EXPECT_EQ(form->addressField()->toPlainText(), QStringLiteral("北京市海淀区"));

    // The name is sent trimmed. A remark of blanks doesn't block the submit and is sent as an
    // empty string, with its key kept.
    form->nameField()->setText(QStringLiteral("  张三 "));
    form->remarkField()->setPlainText(QStringLiteral("   "));
    click(form->findChild<QWidget*>(QStringLiteral("receiverConfirm")));
    MouseHover* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = alertButton(QStringLiteral("兑换"))) != nullptr; }));
    click(confirm);
    EXPECT_EQ(POINTS_TOASTS(), QStringList{QStringLiteral("兑换已提交，客服将尽快处理")});
    const Json body = sent("POST", "/app/points-mall/exchange").value(0).json();
    EXPECT_EQ(body["receiverName"], "张三");
    EXPECT_EQ(body["receiverMobile"], "13800000000");
    EXPECT_EQ(body["receiverAddress"], "北京市海淀区");
    EXPECT_EQ(body["receiverRemark"], "");
    PointsExchangeOrderContent* orders = waitFor<PointsExchangeOrderContent>();
    ASSERT_NE(orders, nullptr);
    ASSERT_TRUE(waitUntil([&] { return orders->orders().size() == 1; }));
    EXPECT_TRUE(texts(orders).contains(QStringLiteral("实物笔记本")));
}

TEST_F(PointsMallTest, TheDetailFollowsTheExchangeUnderWayAndTheNewestGoods) {
    server.answer("GET /app/points-mall/home",
                  LearningServer::ok(pmtHome(100, {pmtGoods("a", "甲"), pmtGoods("b", "乙")})));
    ReplyHold exchangeHeld;
    server.answer("POST /app/points-mall/exchange", LearningServer::ok({{"gold", 70}}).heldBy(exchangeHeld));
    PointsMallContent* mall = openMall();
    ErrorZone::spawn(mall->logic().exchangeGoods(mall->logic().goodsList[0]));
    mall->_showGoodsDetail(mall->logic().goodsList[1]);
    PointsGoodsDetailContent* detail = waitFor<PointsGoodsDetailContent>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->noteText(), QStringLiteral("有商品正在兑换，请稍候"));
    // Unlike the list, where the other goods keep 兑换, the detail shows 处理中 even for goods that
    // aren't the ones being exchanged.
    EXPECT_EQ(detail->actionButton()->text(), QStringLiteral("处理中"));
    EXPECT_FALSE(detail->actionButton()->isActionEnabled());
    click(detail->findChild<QWidget*>(QStringLiteral("closeButton")));
    ASSERT_TRUE(exchangeHeld.releaseWhenWaiting());
    POINTS_TOASTS();
    // Both flags must have dropped before the detail is opened again: with an exchange still under
    // way its button would be disabled.
    ASSERT_TRUE(waitUntil([&] { return !mall->logic().exchangeUnderWay() && !mall->logic().detailOpen; }));

    mall->_showGoodsDetail(mall->logic().goodsList[1]);
    detail = waitFor<PointsGoodsDetailContent>();
    ASSERT_TRUE(detail->actionButton()->isActionEnabled());
    server.answer("GET /app/points-mall/home",
                  LearningServer::ok(pmtHome(
                      100, {pmtGoods("b", "乙", {{"canExchange", false}, {"disabledReason", "已兑完"}})})));
    runSync(mall->logic().loadHome(false));
    // The detail was opened with exchangeable goods, but the reload has since marked code "b" as
    // not exchangeable. The click goes by the newest entry: it toasts its disabledReason and opens
    // no confirmation.
    detail->actionButton()->trigger();
    EXPECT_EQ(POINTS_TOASTS(), QStringList{QStringLiteral("已兑完")});
    EXPECT_EQ(alertButton(QStringLiteral("兑换")), nullptr);
}

} // namespace
