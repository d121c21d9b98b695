// The dialogs as they are painted, in both themes.
#include "pages/main/dialogs/decoration_dialog.h"
#include "pages/main/dialogs/invite_dialog.h"
#include "pages/main/dialogs/points_mall_dialog.h"
#include "points_fixture.h"
#include "support/png_capture.h"
#include "support/theme_window.h"

namespace {

using PointsLooksTest = PointsTest;

// One set of replies serves both theme passes. A dialog is opened, waited for until its data has
// arrived, captured and closed again, and one pixel near the top of its card must have the
// container colour that ThemeUtil gives for the theme of that pass.
TEST_F(PointsLooksTest, TheMallInviteAndDecorationCardsTakeTheThemesContainerColour) {
    // The goods show both button states: the first can be exchanged, the second gives a reason why
    // not. The waits below expect exactly two goods.
    server.answer("GET /app/points-mall/home",
                  LearningServer::ok({{"gold", 1280},
                                      {"goodsList", Json::array({{{"goodsCode", "a"},
                                                                  {"goodsName", "星光头像框"},
                                                                  {"priceGold", 300},
                                                                  {"virtualType", "avatar_frame"},
                                                                  {"deliveryType", "decoration"},
                                                                  {"badge", "限时"},
                                                                  {"canExchange", true}},
                                                                 {{"goodsCode", "b"},
                                                                  {"goodsName", "定制笔记本"},
                                                                  {"priceGold", 2000},
                                                                  {"goodsCategory", "physical"},
                                                                  {"disabledReason", "积分不足"}}})},
                                      {"taskList", Json::array({{{"taskName", "每日签到"},
                                                                 {"taskType", "1"},
                                                                 {"redDotRemind", true},
                                                                 {"count", 1},
                                                                 {"currentCount", 0},
                                                                 {"awardGold", 5}}})}}));
    server.answer("GET /app/invite/home",
                  LearningServer::ok({{"inviteCode", "AB12CD"},
                                      {"invitedCount", 3},
                                      {"canBindInviteCode", true},
                                      {"rewardStages", Json::array({{{"stageCode", "s"},
                                                                     {"stageName", "邀请 3 人"},
                                                                     {"requiredInviteCount", 3},
                                                                     {"awardGold", 100},
                                                                     {"canClaim", true}}})}}));
    server.answer("POST /app/invite/invitees/list", LearningServer::ok({{"currentPage", 1},
                                                                        {"pageSize", 20},
                                                                        {"totalPage", 1},
                                                                        {"totalCount", 0},
                                                                        {"list", Json::array()}}));
    // The itemType equals the argument given to DecorationDialog below, and the wait there expects
    // exactly this one item.
    server.answer("GET /app/decoration/mine",
                  LearningServer::ok({{"itemList", Json::array({{{"id", 1},
                                                                 {"itemType", "avatar_frame"},
                                                                 {"itemName", "星框"},
                                                                 {"owned", true},
                                                                 {"equipped", true}}})}}));
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The theme is set before a dialog is opened, so this test covers dialogs built in their
        // theme; the next test covers a switch under an open one.
        tvlo::test::useTheme(window.get(), dark);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto check = [&](QWidget* content, const QString& name) {
            ASSERT_NE(content, nullptr);
            settle();
            const QImage shot = tvlo::test::capturePng(window.get(), QStringLiteral("points_") + name +
                                                                         QLatin1Char('_') + theme);
            // mapTo turns a point of the content into window coordinates, because the capture is
            // of the whole window. The point lies at half the width and 26 pixels below the
            // content's top edge.
            const QPoint inside = content->mapTo(window.get(), QPoint(content->width() / 2, 26));
            // The capture is counted in device pixels and the point in logical ones. At a ratio of
            // 2 the point (300, 76) is read at (600, 152). The colours are compared without alpha.
            EXPECT_EQ(QColor(shot.pixel(inside * shot.devicePixelRatio())).rgb(),
                      ThemeUtil::containerColor().rgb())
                << name.toStdString();
            // Clears the overlays so that the next dialog is captured alone. The content passed in
            // must not be used after this, which is why the mall is opened and looked up a second
            // time for its tasks tab.
            OverlayManager::instance().reset();
        };
        PointsMallDialog::show();
        PointsMallContent* mall = waitFor<PointsMallContent>();
        // The home reply comes in asynchronously; without this wait the capture could show the
        // mall before its goods.
        ASSERT_TRUE(waitUntil([&] { return mall->logic().goodsList.size() == 2; }));
        check(mall, QStringLiteral("mall"));
        PointsMallDialog::show();
        mall = waitFor<PointsMallContent>();
        ASSERT_TRUE(waitUntil([&] { return mall->logic().goodsList.size() == 2; }));
        mall->logic().selectTab(1);
        check(mall, QStringLiteral("mall_tasks"));
        InviteDialog::show();
        InviteDialogContent* invite = waitFor<InviteDialogContent>();
        ASSERT_TRUE(waitUntil([&] { return invite->home().has_value(); }));
        check(invite, QStringLiteral("invite"));
        DecorationDialog(QStringLiteral("avatar_frame")).show();
        DecorationContent* decorations = waitFor<DecorationContent>();
        ASSERT_TRUE(waitUntil([&] { return decorations->items().size() == 1; }));
        check(decorations, QStringLiteral("decorations"));
    }
}

TEST_F(PointsLooksTest, AnOpenMallFollowsAThemeSwitch) {
    server.answer("GET /app/points-mall/home", LearningServer::ok({{"gold", 5}, {"goodsList", Json::array()}}));
    tvlo::test::useTheme(window.get(), false);
    PointsMallDialog::show();
    PointsMallContent* mall = waitFor<PointsMallContent>();
    // goodsList stays empty with this reply, so its size can't tell that the load has ended; the
    // loading flag does.
    ASSERT_TRUE(waitUntil([&] { return !mall->logic().loading; }));
    // Looks up the card and takes a new capture on each call, so the second call sees the window
    // after the switch. The card is two parents above the balance label, and the sampled point
    // lies 120 pixels in from its right edge and 8 below its top.
    auto balanceCardColour = [&] {
        settle();
        QWidget* card = mall->balanceLabel()->parentWidget()->parentWidget();
        const QImage shot = tvlo::test::capturePng(window.get(), QStringLiteral("points_mall_theme_switch"));
        const QPoint inside = card->mapTo(window.get(), QPoint(card->width() - 120, 8));
        return QColor(shot.pixel(inside * shot.devicePixelRatio())).rgb();
    };
    EXPECT_EQ(balanceCardColour(), ThemeUtil::pageBgColor().rgb());
    runSync(ThemeUtil::switchThemeMode());
    // Without a real change to dark, the last check would pass by comparing the light colour with
    // itself once more.
    ASSERT_TRUE(ThemeUtil::isDarkMode());
    EXPECT_EQ(balanceCardColour(), ThemeUtil::pageBgColor().rgb());
}

} // namespace
