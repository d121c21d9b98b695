// An exchange whose reply never came: the server may have taken the points, so the mall and
// the account are read again and the balance shown is the server's.
#include "pages/main/dialogs/points_mall_dialog.h"
#include "points_fixture.h"
#include "support/png_capture.h"
#include "support/theme_window.h"

#include <atomic>

namespace {
// Runs the same exchange twice against a scripted mall, first with the reply dropped after the
// points are taken, then with a plain refusal. The home answer reads a shared gold value at each
// request and the exchange handler lowers it, so the balance label changes only if the mall is
// loaded again. Request counts then tell the two outcomes apart.
Json peuHome(int gold) {
    return {{"gold", gold},
            {"goodsList", Json::array({{{"goodsCode", "s1"}, {"goodsName", "贴纸"}, {"priceGold", 30}, {"canExchange", true}}})},
            {"taskList", Json::array()}};
}
} // namespace

class PointsExchangeUnknownTest : public PointsTest {};

TEST_F(PointsExchangeUnknownTest, ADroppedReplyReloadsTheBalanceAndTheAccountARefusalDoesNot) {
    // Held by shared pointer because the handlers stay in the fixture's server, which outlives
    // this test body's local variables.
    auto gold = std::make_shared<std::atomic<int>>(100);
    server.answer("GET /app/points-mall/home",
                  [gold](const RecordedRequest&) { return LearningServer::ok(peuHome(gold->load())); });
    auto drop = std::make_shared<std::atomic<bool>>(true);
    server.answer("POST /app/points-mall/exchange", [gold, drop](const RecordedRequest&) {
        if (!drop->load()) return LearningServer::fail("积分不足");
        gold->store(70); // taken, but the answer is lost
        PeerResponse dropped = LearningServer::ok(Json::object());
        dropped.dropConnection = true;
        return dropped;
    });
    PointsMallDialog::show();
    PointsMallContent* mall = waitFor<PointsMallContent>();
    ASSERT_TRUE(waitUntil([&] { return !mall->logic().loading && mall->balanceLabel()->text() == "100"; }));
    ErrorZone::spawn(mall->logic().exchangeGoods(mall->logic().goodsList[0]));
    const QStringList toasts = POINTS_TOASTS();
    ASSERT_EQ(toasts.size(), 1);
    // The toast alone does not show that the reload is over, so the balance and the requests are
    // checked only after the exchange has ended.
    ASSERT_TRUE(waitUntil([&] { return !mall->logic().exchangeUnderWay(); }));
    // Looked up again so that the checks use the content now on top.
    mall = top<PointsMallContent>();
    ASSERT_NE(mall, nullptr);
    EXPECT_EQ(mall->balanceLabel()->text(), QStringLiteral("70"));
    EXPECT_EQ(sent("GET", "/app/user/info").size(), 1);
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        settle();
        tvlo::test::capturePng(window.get(), dark ? "points_mall_after_unknown_dark" : "points_mall_after_unknown_light");
    }
    tvlo::test::useTheme(window.get(), false);

    // A refusal is an answer: nothing changed, nothing is read again.
    drop->store(false);
    // The first half has already loaded the mall more than once, so the refusal is measured
    // against a count taken here.
    const qsizetype homes = sent("GET", "/app/points-mall/home").size();
    ErrorZone::spawn(mall->logic().exchangeGoods(mall->logic().goodsList[0]));
    EXPECT_EQ(POINTS_TOASTS(), QStringList{QStringLiteral("积分不足")});
    ASSERT_TRUE(waitUntil([&] { return !mall->logic().exchangeUnderWay(); }));
    EXPECT_EQ(sent("GET", "/app/points-mall/home").size(), homes);
    EXPECT_EQ(sent("GET", "/app/user/info").size(), 1);
}
