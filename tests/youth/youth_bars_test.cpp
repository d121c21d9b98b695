// The portal's bars and small widgets: the home top bar's layout by width, the region control's
// width, the carousel's slides, timer and pauses on the manual clock, the pager's jump and the
// credential QR code decoded from its PNG.
#include "pages/youth_home/widgets/youth_banner_carousel.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_pager.h"
#include "pages/youth_home/widgets/youth_qr_code.h"
#include "pages/youth_home/widgets/youth_top_bars.h"
#include "support/png_capture.h"
#include "utils/motion_preferences.h"
#include "widget/text_fields.h"
#include "youth_fixture.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Fills in just the id and a title made from it, so a slide's label shows which banner it came
// from.
QList<YouthHomeBannerEntity> banners(QList<qint64> ids) {
    QList<YouthHomeBannerEntity> out;
    for (qint64 id : ids) {
        YouthHomeBannerEntity b;
        b.recommendationId = id;
        b.title = QStringLiteral("推荐%1").arg(id);
        out.append(b);
    }
    return out;
}

// Delivers the enter or leave event straight to the widget, without moving the real pointer.
// sendEvent returns after the widget has handled it, so its effect can be checked on the next
// line.
void hover(QWidget* w, bool in) {
    if (in) {
        QEnterEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), w->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(w, &e);
    } else {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(w, &e);
    }
}

} // namespace

// The tests create their widgets as locals with the fixture's window as parent. A local is
// destroyed at the end of its test and leaves the window's child list then, so the window does not
// delete it a second time.
class YouthBarsTest : public YouthTest {};

TEST_F(YouthBarsTest, HomeTopBarFitsItsWidth) {
    YouthHomeTopBar::Inputs in;
    in.slogan = QStringLiteral("凝聚青年 服务青年");
    in.regionName = QStringLiteral("全国");
    in.hasUnread = true;
    // Starts in the refreshing state, in which the refresh control must ignore activation; the
    // counter has to stay at 0.
    in.refreshing = true;
    int refreshes = 0;
    in.onRefresh = [&] { ++refreshes; };
    in.onSearch = [] {};
    YouthHomeTopBar bar(in, window.get());
    // The widths are written as a sum, and the captures are named after the first number. Across
    // the test the search is an icon at 700, a box of 210 at 900 and one of 270 at 1300, while the
    // slogan is gone at 600.
    bar.resize(700 + 50, 120);
    bar.show();
    EXPECT_TRUE(bar.sloganShown());
    EXPECT_TRUE(bar.searchIsIcon());
    EXPECT_TRUE(bar.regionControl()->isCompact());
    EXPECT_FALSE(bar.followsControl()->showsLabel());
    EXPECT_TRUE(bar.notificationsControl()->hasBadge());
    EXPECT_EQ(bar.notificationsControl()->label(), QStringLiteral("通知，有未读消息"));
    EXPECT_TRUE(bar.refreshControl()->isBusy());
    EXPECT_EQ(bar.refreshControl()->label(), QStringLiteral("刷新，请稍候"));
    bar.refreshControl()->activate();
    EXPECT_EQ(refreshes, 0);
    tvlo::test::capturePng(&bar, QStringLiteral("youth_top_bar_700"));

    in.refreshing = false;
    in.hasUnread = false;
    // New inputs go to the same bar, so this also checks that labels, badge text and busy state
    // are updated and not just set at construction.
    bar.setInputs(in);
    bar.resize(1300 + 50, 120);
    EXPECT_FALSE(bar.searchIsIcon());
    EXPECT_EQ(bar.searchBoxWidth(), 270);
    EXPECT_FALSE(bar.regionControl()->isCompact());
    EXPECT_TRUE(bar.rightsControl()->showsLabel());
    EXPECT_EQ(bar.notificationsControl()->label(), QStringLiteral("通知"));
    // The same activation that was ignored while refreshing now reaches the callback once.
    bar.refreshControl()->activate();
    EXPECT_EQ(refreshes, 1);
    bar.resize(900 + 50, 120);
    EXPECT_EQ(bar.searchBoxWidth(), 210);
    bar.resize(600 + 50, 120);
    EXPECT_FALSE(bar.sloganShown());
    tvlo::test::useTheme(window.get(), true);
    // The bar restyles itself on this signal. The title's colour is compared below with the colour
    // of the new theme, which a bar that missed the signal would not show.
    Q_EMIT ThemeUtil::notifier().themeChanged(); // what a theme switch announces
    auto* title = bar.findChild<QLabel*>(QStringLiteral("youthHomeTitle"));
    ASSERT_NE(title, nullptr);
    // The title must be announced as a heading, and under its text, to assistive tools.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(title)->role(), QAccessible::Heading);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(title)->text(QAccessible::Name), QStringLiteral("青年之家"));
    EXPECT_EQ(title->palette().color(QPalette::WindowText), ThemeUtil::titleColor());
    bar.resize(1300 + 50, 120);
    tvlo::test::capturePng(&bar, QStringLiteral("youth_top_bar_1300_dark"));
}

TEST_F(YouthBarsTest, RegionControlWidthStaysInItsRange) {
    const QString longName = QStringLiteral("新疆维吾尔自治区伊犁哈萨克自治州");
    // The long name runs into the upper limit and the two-character name into the lower one. The
    // flag selects the range: 112 to 176 when true, 120 to 196 when false.
    EXPECT_EQ(_YouthRegionControl::widthFor(longName, true), 176);
    EXPECT_EQ(_YouthRegionControl::widthFor(longName, false), 196);
    EXPECT_EQ(_YouthRegionControl::widthFor(QStringLiteral("全国"), true), 112);
    EXPECT_EQ(_YouthRegionControl::widthFor(QStringLiteral("全国"), false), 120);
    _YouthRegionControl region(window.get());
    // Only the first flag differs between the two calls. When it is set, the label tells of the
    // switch in place of the region's name, and the control cannot be used.
    region.setInputs(QStringLiteral("上海"), true, true, [] {});
    EXPECT_EQ(region.label(), QStringLiteral("正在切换地区"));
    EXPECT_FALSE(region.isUsable());
    region.setInputs(QStringLiteral("上海"), false, true, [] {});
    EXPECT_EQ(region.label(), QStringLiteral("切换地区，当前上海"));
}

TEST_F(YouthBarsTest, CarouselShowsThreeSlidesAndAdvancesEverySixSeconds) {
    // Five banners are passed on purpose: the carousel shows the first three, and the counter and
    // labels count to 3.
    YouthBannerCarousel carousel(banners({1, 2, 3, 4, 5}), {}, window.get());
    carousel.resize(640, 280);
    carousel.show();
    settle();
    // The real pointer may happen to lie over the window, and hovering stops the timer, so a leave
    // event fixes the starting state.
    hover(&carousel, false); // the pointer rests elsewhere
    EXPECT_TRUE(carousel.timerRunning());
    EXPECT_EQ(carousel.slideCount(), 3);
    EXPECT_EQ(carousel.counterText(0), QStringLiteral("1/3"));
    // Indexes start at 0, while the spoken position starts at 1.
    EXPECT_EQ(carousel.slides()[0]->label(), QStringLiteral("推荐内容，第1项，共3项：推荐1"));
    EXPECT_NE(carousel.nextArrow(), nullptr);
    // Time comes from the fixture's manual clock, so the slide changes exactly when the test
    // advances it and no real seconds pass.
    clock.advance(YouthBannerCarousel::advanceMs);
    EXPECT_EQ(carousel.currentIndex(), 1);
    clock.advance(YouthBannerCarousel::advanceMs);
    clock.advance(YouthBannerCarousel::advanceMs);
    EXPECT_EQ(carousel.currentIndex(), 0); // wrapped from the third

    hover(&carousel, true);
    EXPECT_FALSE(carousel.timerRunning());
    // Two full intervals pass under the pointer without a change.
    clock.advance(YouthBannerCarousel::advanceMs * 2);
    EXPECT_EQ(carousel.currentIndex(), 0);
    hover(&carousel, false);
    // Leaving starts a full new interval: one millisecond short of it nothing moves, and the last
    // one brings the next slide. Time spent before or during the hover does not count.
    clock.advance(YouthBannerCarousel::advanceMs - 1);
    EXPECT_EQ(carousel.currentIndex(), 0);
    clock.advance(1);
    EXPECT_EQ(carousel.currentIndex(), 1);

    // Inactivity stops the timer just as hovering does. The slide shown is kept, as the check
    // after setBanners confirms.
    carousel.setActive(false);
    EXPECT_FALSE(carousel.timerRunning());
    carousel.setActive(true);
    carousel.setBanners(banners({1, 2, 3, 4, 5})); // the same ids keep the slide
    EXPECT_EQ(carousel.currentIndex(), 1);
    // Other ids mean other content, so the carousel goes back to its first slide instead of
    // keeping index 1.
    carousel.setBanners(banners({7, 8}));
    EXPECT_EQ(carousel.currentIndex(), 0);
    EXPECT_EQ(carousel.counterText(1), QStringLiteral("2/2"));
    // Going back from the first slide wraps to the last, here index 1 of two.
    carousel.previousArrow()->activate();
    EXPECT_EQ(carousel.currentIndex(), 1);
    tvlo::test::capturePng(&carousel, QStringLiteral("youth_carousel"));
}

TEST_F(YouthBarsTest, OneBannerOrReducedMotionNeverAdvances) {
    YouthBannerCarousel single(banners({1}), {}, window.get());
    single.resize(640, 280);
    single.show();
    // With a single banner there is nothing to switch to, so the arrow is null rather than
    // disabled; callers must check for that.
    EXPECT_EQ(single.nextArrow(), nullptr);
    EXPECT_TRUE(single.counterText(0).isEmpty());
    EXPECT_FALSE(single.timerRunning());

    // Set before the carousel is built, so it starts without its timer.
    MotionPreferences::setReduceMotion(true);
    YouthBannerCarousel still(banners({1, 2, 3}), {}, window.get());
    still.resize(640, 280);
    still.show();
    EXPECT_FALSE(still.timerRunning());
    clock.advance(YouthBannerCarousel::advanceMs * 3);
    EXPECT_EQ(still.currentIndex(), 0);
    still.nextArrow()->activate(); // arrows still switch, at once
    EXPECT_EQ(still.currentIndex(), 1);
    // Checked with no clock step in between: the new slide must already stand at x 0, with no
    // animation on the way.
    EXPECT_EQ(still.slides()[1]->x(), 0);
    // The setting is static and would carry over to later tests. The checks above are EXPECTs,
    // which do not leave the function, so this line is reached even when one fails.
    MotionPreferences::setReduceMotion(false);
}

TEST_F(YouthBarsTest, PagerJumpsOnlyToPagesThatExist) {
    QList<int> asked;
    // Page 2 of 5 with 48 entries. The callback records the requested pages without changing the
    // pager, which therefore stays on page 2.
    YouthPager pager(2, 5, 48, false, [&](int page) { asked.append(page); }, window.get());
    pager.show();
    EXPECT_EQ(pager.totalText(), QStringLiteral("共 48 条"));
    EXPECT_EQ(pager.pagesText(), QStringLiteral("/ 5 页"));
    QLineEdit* field = pager.pageField()->edit();
    // One value below the range, one that is no number and one above it. Each must give a single
    // message, put the current page back in the field and request nothing.
    for (const QString& typed : {QStringLiteral("0"), QStringLiteral("abc"), QStringLiteral("6")}) {
        SCOPED_TRACE(typed.toStdString());
        field->setText(typed);
        pager.jump();
        EXPECT_EQ(takeToasts(), QStringList({"请输入 1 到 5 之间的页码"}));
        EXPECT_EQ(field->text(), QStringLiteral("2"));
    }
    // Typing the current page is valid input but needs no jump, so it gives neither a request nor
    // a message.
    field->setText(QStringLiteral("2"));
    pager.jump();
    // Spaces around the number are accepted.
    field->setText(QStringLiteral(" 5 "));
    pager.jump();
    pager.nextAction()->activate();
    pager.previousAction()->activate();
    // The jump asked for 5, then next and previous asked for 3 and 1. Both count from page 2,
    // since a request alone does not move the pager.
    EXPECT_EQ(asked, QList<int>({5, 3, 1}));
    EXPECT_TRUE(takeToasts().isEmpty());

    pager.setInputs(1, 1, 3, false);
    EXPECT_FALSE(pager.previousAction()->isUsable());
    EXPECT_FALSE(pager.nextAction()->isUsable());
    // Page 1 of 3 does have a next page, so it is the last flag that disables both actions here.
    pager.setInputs(1, 3, 30, true);
    EXPECT_FALSE(pager.jumpAction()->isUsable());
    EXPECT_FALSE(pager.nextAction()->isUsable());
    // With no entries the pager hides and gives up its height, so it leaves no gap in a layout.
    pager.setInputs(1, 1, 0, false);
    EXPECT_FALSE(pager.isVisible());
    EXPECT_EQ(pager.height(), 0);
}

TEST_F(YouthBarsTest, QrCodeDecodesToItsTextWithAWhiteQuietZone) {
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    // A missing decoder fails the test rather than skipping it.
    ASSERT_FALSE(zbar.isEmpty()) << "zbar-tools is listed in scripts/deps";
    // The payload mixes ASCII and Chinese, so the decoder must get back the encoded bytes as well
    // as the shape.
    const QString payload = QStringLiteral("YH-CRED:8f3a2c|右:青年之家-核销");
    YouthQrCode qr(payload, 220, Qt::black, Qt::white, window.get());
    qr.show();
    ASSERT_TRUE(qr.matrix().has_value());
    EXPECT_EQ(qr.size(), QSize(220, 220));
    // RGB32 pixels are opaque, so they can be compared directly with qRgb values.
    const QImage image = tvlo::test::capturePng(&qr, QStringLiteral("youth_qr_code")).convertToFormat(QImage::Format_RGB32);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("qr.png"));
    ASSERT_TRUE(image.save(file));
    QProcess p;
    // The raw option leaves out the symbol type in front of the data; trimmed() below removes the
    // line end that follows it.
    p.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), payload);

    // Everything outside the symbol, within two modules of its edge, is white.
    const int m = qr.matrix()->size();
    // One module's width: 200 is the 220 side less 10 at each edge, and the 4 stands for two quiet
    // modules on either side of the m dark and light ones.
    const double s = 200.0 / (m + 4);
    // The capture may hold more pixels than the widget's logical size, so positions are scaled by
    // this ratio.
    const double dpr = image.width() / 220.0;
    // The last white column before the symbol. With m = 29 and a ratio of 1, s is about 6.06, the
    // symbol starts at 10 + 12.12 = 22.12, and rounding down less one gives 21. The dark check
    // below then reads pixel 23, inside the first module.
    const int inner = int(std::floor((10 + (200 - (m + 4) * s) / 2 + 2 * s) * dpr)) - 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x : {0, inner}) EXPECT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
    }
    // The top-left finder pattern starts dark right after the quiet zone.
    EXPECT_EQ(image.pixel(inner + int(2 * dpr), inner + int(2 * dpr)), qRgb(0, 0, 0));

    // Text that is empty gives no symbol, and the widget takes no space.
    YouthQrCode empty(QString(), 220, Qt::black, Qt::white, window.get());
    EXPECT_EQ(empty.size(), QSize(0, 0));
}
