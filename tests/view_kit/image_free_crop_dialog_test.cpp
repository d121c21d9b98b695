// The free crop dialog: layout of the picture in the square, frame and handle drags, the
// effects, the blur, and the dialog's buttons on real encoded pictures.
#include "picture_fixture.h"
#include "support/coro.h"
#include "support/one_pool_thread.h"
#include "support/png_capture.h"
#include "utils/image/image_blur.h"
#include "view_fixture.h"
#include "widget/app_hud.h"
#include "widget/image_free_crop_dialog.h"

#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <optional>

using tvlo::test::waitUntil;
using Corner = ImageFreeCropState::Corner;

using namespace tvlo::test;

namespace {
// Setting the pixel size is enough to place the picture in the 300-unit square and put the frame
// over it; an empty size is allowed.
ImageFreeCropState laidOut(QSize pixels) {
    ImageFreeCropState s;
    s.setImagePixels(pixels);
    return s;
}
} // namespace

// The picture is fitted into a 300 x 300 square, and the ratio is picture pixels per square unit,
// capped at 10. For 6000 x 4000 the shown width is 300, so the ratio would be 20; the cap makes it
// 10 and the cut 3000 x 2000. For 120 x 60 it is 120 / 300 = 0.4, so a small picture is cut at its
// own size although it is shown enlarged.
TEST(ImageFreeCropStateTest, PictureIsCentredWithTheFrameOverAllOfIt) {
    struct Case {
        QSize pixels;
        QRectF shown;
        double ratio;
        QSize cut;
    } cases[] = {{{3000, 2000}, {0, 50, 300, 200}, 10, {3000, 2000}},
                 {{6000, 4000}, {0, 50, 300, 200}, 10, {3000, 2000}},
                 {{1000, 2000}, {75, 0, 150, 300}, 1000.0 / 150, {1000, 2000}},
                 {{120, 60}, {0, 75, 300, 150}, 0.4, {120, 60}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixels.width());
        QSize pixels;
        // The reported size is that of the encoded picture, even when decode returns a smaller
        // image: the layout works from 6000 x 4000 while no side of the kept image exceeds 3000.
        const QImage picture =
            ImageFreeCropDialog::decode(encoded(quadrants(c.pixels.width(), c.pixels.height())), &pixels);
        ASSERT_EQ(pixels, c.pixels);
        // Never more pixels kept than the largest ratio can use.
        EXPECT_LE(std::max(picture.width(), picture.height()), 3000);
        const ImageFreeCropState s = laidOut(pixels);
        EXPECT_EQ(s.imageRect(), c.shown);
        EXPECT_EQ(s.frame(), c.shown);
        EXPECT_DOUBLE_EQ(s.imageRatio(), c.ratio);
        // The whole square is drawn first, at 10 pixels per unit 3000 x 3000, and the frame is
        // then cut out of it. Frame (0, 50) 300 x 200 becomes the 3000 x 2000 pixels that start at
        // (0, 500), which leaves out the bands above and below the picture.
        const QImage area = ImageFreeCropDialog::renderCaptureArea(picture, s, s.imageRatio());
        const QImage cut = ImageFreeCropDialog::cutFrame(area, s);
        EXPECT_EQ(cut.size(), c.cut);
        EXPECT_TRUE(near(cut.pixelColor(5, 5), kRed));
        EXPECT_TRUE(near(cut.pixelColor(cut.width() - 5, cut.height() - 5), kYellow));
    }
    EXPECT_TRUE(ImageFreeCropDialog::decode("no picture", nullptr).isNull());
    EXPECT_TRUE(ImageFreeCropDialog::renderCaptureArea({}, laidOut({}), 1).isNull());
    EXPECT_TRUE(laidOut({}).previewPath().isEmpty());
}

TEST(ImageFreeCropStateTest, FrameDragsStayOnThePicture) {
    ImageFreeCropState s = laidOut({3000, 2000}); // shown (0, 50) 300 x 200
    s.dragHandle(Corner::bottomRight, {-150, -100});
    s.endHandleDrag();
    ASSERT_EQ(s.frame(), QRectF(0, 50, 150, 100));

    // Outside the frame and on its border: nothing moves.
    for (QPointF start : {QPointF(200, 200), QPointF(0, 100), QPointF(150, 100), QPointF(75, 50)}) {
        // Outside is (200, 200); the other three lie on the left, right and top borders of the
        // frame, so a start counts as inside strictly between the borders.
        s.beginFrameDrag(start);
        s.updateFrameDrag(start + QPointF(40, 40));
        s.endFrameDrag();
        EXPECT_EQ(s.frame(), QRectF(0, 50, 150, 100)) << start.x() << "," << start.y();
    }
    // From inside: moved, and far beyond the picture it stops at the picture's edges.
    s.beginFrameDrag({50, 100});
    // The frame moves by the pointer's way since the start, (80 - 50, 110 - 100) = (30, 10), so
    // its corner does not jump to the pointer.
    s.updateFrameDrag({80, 110});
    EXPECT_EQ(s.frame(), QRectF(30, 60, 150, 100));
    // The size is kept and the position is clamped: the largest left is 300 - 150 = 150 and the
    // largest top is 250 - 100 = 150.
    s.updateFrameDrag({2000, 2000});
    EXPECT_EQ(s.frame(), QRectF(150, 150, 150, 100));
    s.endFrameDrag();
    // The next drag starts where this one ended.
    s.beginFrameDrag({200, 200});
    s.updateFrameDrag({-5000, -5000});
    s.endFrameDrag();
    EXPECT_EQ(s.frame(), QRectF(0, 50, 150, 100));
}

TEST(ImageFreeCropStateTest, HandlesResizeWithinThePictureAndTheSmallestSide) {
    ImageFreeCropState s = laidOut({3000, 2000});
    // Far outward: the picture's right and bottom edges.
    s.dragHandle(Corner::bottomRight, {5000, 5000});
    EXPECT_EQ(s.frame(), QRectF(0, 50, 300, 200));
    // Far inward: 50 x 50.
    s.dragHandle(Corner::bottomRight, {-5000, -5000});
    EXPECT_EQ(s.frame(), QRectF(0, 50, 50, 50));
    s.endHandleDrag();
    // At width 50 the top-left handle dragged 10 right keeps 50 and slides the frame.
    s.dragHandle(Corner::topLeft, {10, 0});
    // Shrinking would give width 40, below the smallest side, so the right edge moves from 50 to
    // 60 along with the left one.
    EXPECT_EQ(s.frame(), QRectF(10, 50, 50, 50));
    // The other handles, each pulled outward past the picture.
    s = laidOut({3000, 2000});
    s.dragHandle(Corner::bottomRight, {-100, -100});
    // The first drag left (0, 50) 200 x 100. The top-left handle moves two edges and keeps the
    // right edge at 200 and the bottom at 150, hence 140 x 80.
    s.dragHandle(Corner::topLeft, {60, 20});
    EXPECT_EQ(s.frame(), QRectF(60, 70, 140, 80));
    s.dragHandle(Corner::topRight, {500, -500});
    EXPECT_EQ(s.frame(), QRectF(60, 50, 240, 100));
    s.dragHandle(Corner::bottomLeft, {-500, 500});
    EXPECT_EQ(s.frame(), QRectF(0, 50, 300, 200));
    EXPECT_EQ(s.handleCentre(Corner::bottomLeft), QPointF(0, 250));
}

TEST(ImageFreeCropStateTest, EffectsAndBlurShowInTheRenderedSquare) {
    const QImage picture = quadrants(300, 300);
    ImageFreeCropState s = laidOut(picture.size());
    const QImage plain = ImageFreeCropDialog::renderCaptureArea(picture, s, 1);
    EXPECT_TRUE(near(plain.pixelColor(148, 50), kRed, 2));
    // Blur 2 units at 3 pixels per unit mixes the red/green border over several pixels.
    s.blur = 2;
    // The blur is given in square units and grows with the ratio, so 2 units become 6 pixels here.
    // The border is now at x 450, and the sample at 300 is 150 pixels away from it, too far for
    // the blur to reach.
    const QImage blurred = ImageFreeCropDialog::renderCaptureArea(picture, s, 3);
    ASSERT_EQ(blurred.size(), QSize(900, 900));
    const QColor atBorder = blurred.pixelColor(450, 150);
    EXPECT_GT(atBorder.red(), 60);
    EXPECT_GT(atBorder.green(), 60);
    EXPECT_TRUE(near(blurred.pixelColor(300, 150), kRed, 2));
    // Brightness and saturation change the colours the cut will hold.
    s.blur = 0;
    s.saturation = -1;
    const QColor grey = ImageFreeCropDialog::renderCaptureArea(picture, s, 1).pixelColor(50, 50);
    EXPECT_LT(std::abs(grey.red() - grey.green()), 8);
    s.saturation = 0;
    s.brightness = -1;
    EXPECT_LT(ImageFreeCropDialog::renderCaptureArea(picture, s, 1).pixelColor(50, 50).red(), 40);
}

TEST(ImageBlurTest, AnImpulseSpreadsAsTheGaussianDoes) {
    for (double sigma : {1.5, 4.0, 12.0}) {
        SCOPED_TRACE(sigma);
        QImage img(201, 201, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        img.setPixelColor(100, 100, QColor(255, 255, 255, 255));
        // Sum and variance along the middle row, by the alpha channel scaled up.
        QImage big = img.scaled(201, 201);
        QImage out = ImageBlur::gaussian(img, sigma);
        // Both totals run over the whole image, but the variance uses the horizontal distance
        // alone, so the root of var / sum is the spread along x and can be compared with sigma
        // directly.
        double sum = 0, var = 0;
        for (int y = 0; y < 201; ++y) {
            for (int x = 0; x < 201; ++x) {
                const double a = qAlpha(out.pixel(x, y));
                sum += a;
                var += a * (x - 100) * (x - 100);
            }
        }
        if (sigma < 4) {
            // Small kernels keep the total within rounding.
            EXPECT_NEAR(sum, 255, 255 * 0.2);
        }
        // Alpha has 8 bits. With sigma 12 the ideal peak is 255 / (2 x pi x 144), about 0.28, so
        // the result may round to nothing and leave no spread to measure; the guard also avoids
        // dividing by zero.
        if (sum > 0) {
            EXPECT_NEAR(std::sqrt(var / sum), sigma, sigma * 0.15);
        }
        // Symmetric about the impulse.
        EXPECT_EQ(qAlpha(out.pixel(100 - 3, 100)), qAlpha(out.pixel(100 + 3, 100)));
        Q_UNUSED(big);
    }
    // A flat colour stays flat up to the edges (edges repeat their last pixel).
    QImage flat(40, 30, QImage::Format_RGB32);
    flat.fill(kBlue);
    const QImage out = ImageBlur::gaussian(flat, 5);
    EXPECT_EQ(out.pixelColor(0, 0), kBlue);
    EXPECT_EQ(out.pixelColor(39, 29), kBlue);
}

class ImageFreeCropDialogViewTest : public ViewKitTest {
protected:
    tvlo::test::OnePoolThread onePoolThread; // the cut is drawn on the pool
    std::optional<QByteArray> result;
    int calls = 0;

    // The dialog object is a local that ends with this call, so the tests go on with the widgets
    // that show made; the callback refers to the fixture, not to this object.
    void open(const QByteArray& bytes) {
        ImageFreeCropDialog d;
        d.imageBytes = bytes;
        d.onCrop = [this](const QByteArray& b) {
            ++calls;
            EXPECT_TRUE(overlay().dialogs().isEmpty());
            result = b;
        };
        d.show();
        advance(200);
    }
    QWidget* square() { return find("freeCropSquare"); }
    QColor shownAt(int x, int y) { return square()->grab().toImage().pixelColor(x, y); }
    bool waitShown() {
        // The null check comes first because shownAt grabs the square; until the picture is drawn
        // the colour does not match and the wait goes on.
        return waitUntil([&] { return square() && near(shownAt(100, 100), kRed, 10); });
    }
    bool waitClosed() {
        return waitUntil([&] {
            advance(50);
            return overlay().dialogs().isEmpty();
        });
    }
    QWidget* slider(const char* row) {
        QWidget* r = find(QString::fromLatin1(row));
        return r ? r->findChild<QWidget*>(QStringLiteral("effectSlider")) : nullptr;
    }
    QString toast() {
        auto* t = overlay().toastEntry();
        return t ? static_cast<AppHudToast*>(t->content())->message() : QString();
    }
};

TEST_F(ImageFreeCropDialogViewTest, SlidersApplyOnReleaseAndResetKeepsTheFrame) {
    useTheme(false);
    open(encoded(quadrants(300, 300)));
    ASSERT_TRUE(waitShown());
    QStringList titles;
    for (auto* l : topContent()->findChildren<QLabel*>(QStringLiteral("effectTitle"))) {
        titles << l->text();
    }
    EXPECT_EQ(titles, (QStringList{u"模\u3000糊"_qs, u"亮\u3000度"_qs, u"饱和度"_qs, u"灰\u3000度"_qs}));

    // The frame is pulled in first; the reset must leave it.
    QTest::mousePress(square(), Qt::LeftButton, {}, QPoint(300, 300));
    // The picture fills the square, so the bottom-right handle sits at (300, 300). Pulled by
    // (-100, -80) it leaves a frame of 200 x 220, and (250, 250) falls outside while (100, 100)
    // stays inside.
    QTest::mouseMove(square(), QPoint(200, 220));
    QTest::mouseRelease(square(), Qt::LeftButton, {}, QPoint(200, 220));
    EXPECT_LT(shownAt(250, 250).blue(), 30); // yellow, dimmed outside the frame

    QWidget* brightness = slider("brightnessSlider");
    ASSERT_TRUE(brightness);
    const QPoint left(2, brightness->height() / 2);
    QTest::mousePress(brightness, Qt::LeftButton, {}, QPoint(brightness->width() / 2, 9));
    QTest::mouseMove(brightness, left);
    EXPECT_TRUE(near(shownAt(100, 100), kRed, 10)) << "moving without release changes nothing";
    QTest::mouseRelease(brightness, Qt::LeftButton, {}, left);
    EXPECT_LT(shownAt(100, 100).red(), 60);
    tvlo::test::capturePng(window.get(), QStringLiteral("image_free_crop_dialog_dark_effect"));

    QTest::mouseClick(find("resetButton"), Qt::LeftButton);
    advance(0);
    EXPECT_TRUE(near(shownAt(100, 100), kRed, 10));
    auto* row = find<EffectControlSlider>(QStringLiteral("brightnessSlider"));
    EXPECT_EQ(row->value(), 0);
    EXPECT_LT(shownAt(250, 250).blue(), 30) << "the frame stays";
    tvlo::test::capturePng(window.get(), QStringLiteral("image_free_crop_dialog"));
}

TEST_F(ImageFreeCropDialogViewTest, ConfirmClosesThenGivesJpegOnce) {
    useTheme(true);
    // Tall enough for the whole dialog without scrolling.
    window->resize(1000, 860);
    // Shown 300 wide, the picture has ratio 600 / 300 = 2, so the untouched frame gives back the
    // full 600 x 400.
    open(encoded(quadrants(600, 400)));
    ASSERT_TRUE(waitShown());
    tvlo::test::capturePng(window.get(), QStringLiteral("image_free_crop_dialog_dark"));
    QTest::mouseClick(find("confirmButton"), Qt::LeftButton);
    advance(0);
    EXPECT_NE(overlay().loadingEntry(), nullptr);
    ASSERT_TRUE(waitClosed());
    ASSERT_TRUE(waitUntil([&] {
        advance(50);
        return overlay().loadingEntry() == nullptr;
    }));
    // This has to be an assertion that stops the test: result is dereferenced next and is empty if
    // onCrop never ran.
    ASSERT_EQ(calls, 1);
    EXPECT_TRUE(result->startsWith("\xFF\xD8"));
    const QImage cut = QImage::fromData(*result);
    EXPECT_EQ(cut.size(), QSize(600, 400));
    EXPECT_TRUE(near(cut.pixelColor(10, 10), kRed));
    EXPECT_TRUE(near(cut.pixelColor(590, 390), kYellow));
}

TEST_F(ImageFreeCropDialogViewTest, BytesThatDoNotDecodeFailTheCutAndKeepTheDialog) {
    open("not a picture");
    advance(50);
    QTest::mouseClick(find("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        advance(50);
        return toast() == u"图片裁剪失败"_qs;
    }));
    // The failure takes the loading away but leaves the dialog open, so the cancel button below
    // still has something to close.
    EXPECT_EQ(overlay().dialogs().size(), 1);
    EXPECT_EQ(overlay().loadingEntry(), nullptr);
    EXPECT_EQ(calls, 0);
    // Cancel and close give nothing.
    QTest::mouseClick(find("cancelButton"), Qt::LeftButton);
    ASSERT_TRUE(waitClosed());
    open(encoded(quadrants(100, 100)));
    QTest::mouseClick(find("closeButton"), Qt::LeftButton);
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(calls, 0);
}
