/*
 * Checks theme colours and colour matrices by direct calls, then drives the HUD's loading and
 * toasts along a hand-moved clock. The HUD tests inherit window, overlay and clock from
 * ViewKitTest; they call HUDUtil, move time with advance() and read the result from the overlay's
 * entries. The times add up from one advance() to the next and sit a millisecond either side of an
 * edge, so an extra step shifts every later check in that test. The theme flag is shared by the
 * whole process, so the palette test sets light mode at its start and again at its end.
 */
#include "support/coro.h"
#include "support/png_capture.h"
#include "utils/color_util.h"
#include "view_fixture.h"
#include "widget/app_hud.h"

#include <QPainter>

TEST(ThemeUtilTest, PaletteFollowsTheFlagAtOnce) {
    ThemeUtil::setDarkModeForTesting(false);
    EXPECT_EQ(ThemeUtil::titleColor().rgba(), 0xFF323232u);
    EXPECT_EQ(ThemeUtil::nestedDialogMaskColor().alpha(), 0x61);
    EXPECT_EQ(ThemeUtil::themeData().color(QPalette::Window), QColor(Qt::white));
    bool written = false;
    bool stored = false;
    ThemeUtil::setModeStore([&] { return stored; },
                            [&](bool v) -> QCoro::Task<void> {
                                stored = v;
                                written = true;
                                co_return;
                            });
    // The flag is light here, so the switch goes to dark; runSync drives the coroutine to its end,
    // and the new colours must be there without a restart.
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    EXPECT_TRUE(written);
    EXPECT_EQ(ThemeUtil::titleColor().rgba(), 0xE6E9E9E9u);
    EXPECT_EQ(ThemeUtil::mutedTextColor().alpha(), 0x9E);
    EXPECT_EQ(ThemeUtil::nestedDialogMaskColor().alpha(), 0x57);
    EXPECT_EQ(ThemeUtil::dialogMaskColor().rgba(), 0x40000000u);
    EXPECT_EQ(ThemeUtil::containerSeparatorColor().alpha(), 0x33);
    ThemeUtil::setDarkModeForTesting(false);
    // Same value as in dark mode: this mask ignores the theme, while the nested one goes from
    // alpha 0x61 in light to 0x57 in dark.
    EXPECT_EQ(ThemeUtil::dialogMaskColor().rgba(), 0x40000000u);
}

TEST(ColorUtilTest, HexTextAndMatrices) {
    // Alpha comes first in the text: half opacity becomes 0x80, followed by three zero colour
    // bytes.
    EXPECT_EQ(ColorUtil::toHex(QColor::fromRgbF(0, 0, 0, 0.5)), "0x80000000");
    EXPECT_EQ(ColorUtil::toHex(QColor(Qt::white)), "0xffffffff");
    EXPECT_EQ(ColorFilterGenerator::hueAdjustMatrix(0), ColorFilterGenerator::identity());
    EXPECT_EQ(ColorFilterGenerator::saturationAdjustMatrix(0), ColorFilterGenerator::identity());
    EXPECT_EQ(ColorFilterGenerator::brightnessAdjustMatrix(0), ColorFilterGenerator::identity());
    // Full desaturation gives the three colour rows the same weights. They add up to 1 (0.3086 +
    // 0.6094 + 0.082), so red, green and blue come out equal and white stays white.
    const ColorMatrix grey = ColorFilterGenerator::saturationAdjustMatrix(-1);
    for (int row = 0; row < 3; ++row) {
        EXPECT_NEAR(grey[row * 5 + 0], 0.3086, 1e-9);
        EXPECT_NEAR(grey[row * 5 + 1], 0.6094, 1e-9);
        EXPECT_NEAR(grey[row * 5 + 2], 0.082, 1e-9);
    }
    // Rows are five wide, so index 4 is the constant added to red.
    EXPECT_DOUBLE_EQ(ColorFilterGenerator::brightnessAdjustMatrix(1)[4], 100);
    EXPECT_EQ(ChangeColors::_clampSaturation(-3), -1);

    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(QColor(200, 120, 40));
    // Even the strongest channel, 200, must stop at 0 rather than wrap around, and alpha must stay
    // 255.
    const QImage black = ColorFilterGenerator::apply(img, ColorFilterGenerator::brightnessAdjustMatrix(-1));
    EXPECT_EQ(black.pixel(1, 1), qRgba(0, 0, 0, 255));
    ChangeColors same(0, 0, 0, img);
    EXPECT_EQ(same.filtered().pixel(2, 2), img.pixel(2, 2));
}

class HudTest : public ViewKitTest {};

TEST_F(HudTest, DelayedLoadingShowsOnlyAfter250AndStays350) {
    {
        auto c = HUDUtil::showDelayedLoading(QStringLiteral("保存中"));
        advance(100);
        // Dismissed at 100 ms, before the 250 ms delay is over, so the loading may not appear
        // later either.
        c.dismiss();
        advance(1000);
        EXPECT_FALSE(c.wasShown());
        EXPECT_EQ(overlay().loadingEntry(), nullptr);
    }
    auto c = HUDUtil::showDelayedLoading(QStringLiteral("保存中"));
    advance(249);
    EXPECT_FALSE(overlay().isLoadingShown());
    advance(1);
    ASSERT_TRUE(overlay().isLoadingShown());
    advance(10); // 260
    bool done = false;
    // The controller and flag are parameters, not captures: the lambda is a temporary that is gone
    // after this statement, while parameters live on in the suspended coroutine's frame.
    [](HUDLoadingController h, bool& flag) -> QCoro::Task<void> {
        co_await h.dismiss();
        flag = true;
    }(c, done);
    c.dismiss();  // repeated calls share the first result
    // Shown at 250 and held for at least 350 ms, the loading may close at 600 although dismiss was
    // called at 260.
    advance(339); // 599
    EXPECT_TRUE(overlay().isLoadingShown());
    advance(1); // 600
    EXPECT_FALSE(overlay().isLoadingShown());
    // isLoadingShown() turns false when closing begins; the entry itself and the awaited dismiss
    // need the fade-out to finish.
    advance(200);
    EXPECT_TRUE(done);
    EXPECT_EQ(overlay().loadingEntry(), nullptr);
}

TEST_F(HudTest, LoadingClosesByItselfAfterDisplayTime) {
    HUDUtil::showLoading();
    advance(200);
    ASSERT_TRUE(overlay().isLoadingShown());
    auto* view = qobject_cast<QWidget*>(overlay().loadingEntry()->content());
    EXPECT_EQ(static_cast<AppHudLoading*>(view)->message(), QStringLiteral("加载中"));
    EXPECT_EQ(overlay().loadingEntry()->effectiveMaskColor().alpha(), 0x75);
    // The default display time counts from showLoading(), not from the end of the fade-in: 200 +
    // 14799 + 1 = 15000 ms.
    advance(14799);
    EXPECT_TRUE(overlay().isLoadingShown());
    advance(1);
    EXPECT_FALSE(overlay().isLoadingShown());
}

TEST_F(HudTest, ProgressFollowsTheMessageAndKeepsTheLoadingOpen) {
    HUDUtil::setLoadingProgress(30); // nothing shown: nothing to do
    HUDUtil::showLoading(HUDLoadingArgs{.displayTime = 1000});
    advance(200);
    ASSERT_TRUE(overlay().isLoadingShown());
    auto* view = static_cast<AppHudLoading*>(overlay().loadingEntry()->content());
    const int plainWidth = view->width();
    HUDUtil::setLoadingProgress(7);
    EXPECT_EQ(view->message(), QStringLiteral("加载中 7%"));
    // Figures above 100 are capped, so 142 reads as 100%.
    HUDUtil::setLoadingProgress(142);
    EXPECT_EQ(view->message(), QStringLiteral("加载中 100%"));
    EXPECT_GT(view->width(), plainWidth); // the figure is not cut off
    tvlo::test::capturePng(view, QStringLiteral("hud_loading_progress"));
    // A report is a sign of life: the auto-close counts from the last one.
    advance(700); // 900
    HUDUtil::setLoadingProgress(100);
    // The reports at 200 would have let it close at 1200; the one at 900 moves the end to 1900.
    advance(900); // 1800
    EXPECT_TRUE(overlay().isLoadingShown());
    advance(100);
    EXPECT_FALSE(overlay().isLoadingShown());
}

TEST_F(HudTest, ToastsQueueTwoSecondsEachHalfASecondApart) {
    HUDUtil::showToast(QStringLiteral("第一条"));
    HUDUtil::showToast(QStringLiteral("第二条"));
    HUDUtil::showToast(QStringLiteral("第三条"));
    // Moves no time but runs the event loop, which the first toast needs before it can be seen.
    advance(0);
    // Gives a null string when no toast exists, so the gaps between toasts can be compared like
    // any message.
    auto message = [&] {
        auto* t = overlay().toastEntry();
        return t ? static_cast<AppHudToast*>(t->content())->message() : QString();
    };
    EXPECT_EQ(message(), QStringLiteral("第一条"));
    advance(1999);
    EXPECT_EQ(overlay().toastEntry()->state(), OverlayEntry::State::open);
    advance(1); // fades out for 200 ms
    EXPECT_EQ(overlay().toastEntry()->state(), OverlayEntry::State::closing);
    advance(200);
    EXPECT_EQ(message(), QString());
    advance(499);
    EXPECT_EQ(message(), QString());
    advance(1);
    EXPECT_EQ(message(), QStringLiteral("第二条"));
    // One full round: 2000 ms open, 200 ms fade-out and 500 ms pause bring up the third toast.
    advance(2700);
    EXPECT_EQ(message(), QStringLiteral("第三条"));
}

TEST_F(HudTest, ToastEndsTheLoadingFirstAndLetsClicksThrough) {
    HUDUtil::showLoading();
    advance(200);
    HUDUtil::showToast(QStringLiteral("网络错误"));
    advance(0);
    // The loading starts closing at once, but the toast waits until its 200 ms fade-out is over.
    EXPECT_FALSE(overlay().isLoadingShown());
    EXPECT_EQ(overlay().toastEntry(), nullptr);
    advance(200);
    ASSERT_NE(overlay().toastEntry(), nullptr);
    EXPECT_TRUE(overlay().toastEntry()->testAttribute(Qt::WA_TransparentForMouseEvents));
    advance(200); // fade-in
    const QRect bubble = overlay().toastEntry()->content()->geometry();
    // QRect::bottom() is one less than top plus height, hence the + 1; the bubble ends 50 px above
    // the lower edge of the 700 px window.
    EXPECT_EQ(bubble.bottom() + 1, 700 - 50);
    for (bool dark : {false, true}) {
        useTheme(dark);
        // Drops the toast of the previous round, so the new one opens at once instead of queueing
        // behind it.
        overlay().reset();
        HUDUtil::showToast(QStringLiteral("网络错误"));
        advance(0);
        advance(200);
        ASSERT_NE(overlay().toastEntry(), nullptr);
        const QRect shown = overlay().toastEntry()->content()->geometry();
        const QImage png = tvlo::test::capturePng(window.get(), dark ? "toast_dark" : "toast_light");
        // Samples 4 px inside the left edge at mid-height, to hit background and not text; rgb()
        // leaves alpha out of the comparison.
        EXPECT_EQ(QColor(png.pixel(shown.left() + 4, shown.center().y())).rgb(),
                  ThemeUtil::hudBackgroundColor().rgb());
    }
}
