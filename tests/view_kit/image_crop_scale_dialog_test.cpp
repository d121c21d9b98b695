// The crop-and-scale dialog: pan and zoom limits, the shape, the cut's pixels and the dialog's
// buttons, on real encoded pictures.
#include "picture_fixture.h"
#include "support/coro.h"
#include "support/png_capture.h"
#include "view_fixture.h"
#include "widget/app_hud.h"
#include "widget/image_crop_scale_dialog.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTest>
#include <optional>

using tvlo::test::waitUntil;

using namespace tvlo::test;

namespace {
#define EXPECT_COLOR(img, x, y, c)                                                                           \
    EXPECT_TRUE(near((img).pixelColor(x, y), c))                                                             \
        << "at (" << (x) << "," << (y) << ") got " << (img).pixelColor(x, y).name().toStdString()
} // namespace

TEST(ImageCropScaleStateTest, BaseSizeCoversTheSquare) {
    struct Case {
        QSize pixels;
        QSizeF base;
    } cases[] = {{{2000, 1000}, {600, 300}},
                 {{1000, 2000}, {300, 600}},
                 {{500, 500}, {300, 300}},
                 {{30, 10}, {900, 300}}};
    for (const auto& c : cases) {
        ImageCropScaleState s;
        s.setImagePixels(c.pixels);
        EXPECT_EQ(s.baseSize(), c.base) << c.pixels.width() << "x" << c.pixels.height();
        EXPECT_EQ(s.offset(), QPointF(0, 0));
        EXPECT_EQ(s.scale(), 1);
    }
    ImageCropScaleState none;
    none.setImagePixels({0, 10});
    EXPECT_FALSE(none.hasImage());
}

TEST(ImageCropScaleStateTest, DraggingNeverUncoversTheSquare) {
    ImageCropScaleState s;
    s.setImagePixels({2000, 1000});
    // Left by 500 stops with the right edge on the square's right edge.
    s.beginDrag({700, 400});
    s.updateDrag({200, 400});
    EXPECT_EQ(s.offset(), QPointF(-300, 0));
    s.endDrag();
    // Each drag starts where the last one ended; right past the start stops at 0, and a
    // landscape picture at zoom 1 cannot move vertically.
    s.beginDrag({100, 100});
    s.updateDrag({200, 50});
    EXPECT_EQ(s.offset(), QPointF(-200, 0));
    s.updateDrag({900, 900});
    EXPECT_EQ(s.offset(), QPointF(0, 0));
    s.endDrag();

    // Zoomed in, both directions have room, down to 300 - 600 x 2 and 300 - 300 x 2.
    s.setScale(2);
    s.beginDrag({0, 0});
    s.updateDrag({-5000, -5000});
    EXPECT_EQ(s.offset(), QPointF(-900, -300));
    s.endDrag();
    // Back to zoom 1 after panning to the far corner: pulled back to cover the square.
    s.setScale(1);
    EXPECT_EQ(s.offset(), QPointF(-300, 0));
    EXPECT_EQ(s.imageRect(), QRectF(-300, 0, 600, 300));
}

TEST(ImageCropScaleStateTest, ZoomStaysInRangeAndKeepsTheCorner) {
    ImageCropScaleState s;
    s.setImagePixels({1000, 1000});
    struct Case {
        double from;
        bool in;
        double to;
    } cases[] = {{1.05, false, 1}, {1, false, 1},  {5.95, true, 6},
                 {6, true, 6},     {2, true, 2.1}, {2, false, 1.9}};
    for (const auto& c : cases) {
        s.setScale(c.from);
        c.in ? s.zoomIn() : s.zoomOut();
        EXPECT_DOUBLE_EQ(s.scale(), c.to) << c.from << (c.in ? " +" : " -");
    }
    s.setScale(42);
    EXPECT_EQ(s.scale(), 6);
    s.setScale(0.1);
    EXPECT_EQ(s.scale(), 1);

    // Zooming leaves the top-left corner where it is while the picture still covers the square.
    s.setScale(3);
    s.beginDrag({0, 0});
    s.updateDrag({-100, -50});
    s.endDrag();
    s.setScale(4);
    EXPECT_EQ(s.offset(), QPointF(-100, -50));
    // The next drag starts from the zoom's result.
    s.beginDrag({0, 0});
    s.updateDrag({10, 10});
    EXPECT_EQ(s.offset(), QPointF(-90, -40));
}

TEST(ImageCropScaleDialogTest, ShapeForEachRatio) {
    struct Case {
        double ratio;
        QRectF box;
        QSize result;
    } cases[] = {{0.74, {39, 0, 222, 300}, {222, 300}},
                 {1, {0, 0, 300, 300}, {300, 300}},
                 {1.5, {0, 50, 300, 200}, {300, 200}},
                 {0.5, {75, 0, 150, 300}, {150, 300}},
                 // No usable ratio: the circle rather than an empty shape.
                 {0, {0, 0, 300, 300}, {300, 300}}};
    const QImage picture = quadrants(40, 40);
    ImageCropScaleState s;
    s.setImagePixels(picture.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        const QPainterPath path = ImageCropScaleDialog::clipPath(c.ratio);
        EXPECT_EQ(path.boundingRect(), c.box);
        EXPECT_EQ(ImageCropScaleDialog::renderCrop(picture, s, c.ratio).size(), c.result);
    }
    const QPainterPath circle = ImageCropScaleDialog::clipPath(1);
    EXPECT_TRUE(circle.contains(QPointF(150, 150)));
    EXPECT_FALSE(circle.contains(QPointF(5, 5)));
}

TEST(ImageCropScaleDialogTest, CutShowsWhatLiesUnderTheShape) {
    // 800 x 400 is shown 600 x 300: the square holds its left half (red over blue).
    const QImage wide = ImageCropScaleDialog::decode(encoded(quadrants(800, 400)));
    ASSERT_EQ(wide.size(), QSize(800, 400));
    ImageCropScaleState s;
    s.setImagePixels(wide.size());
    QImage cut = ImageCropScaleDialog::renderCrop(wide, s, 0.74);
    EXPECT_COLOR(cut, 5, 5, kRed);
    EXPECT_COLOR(cut, 216, 5, kRed);
    EXPECT_COLOR(cut, 5, 295, kBlue);
    // Dragged fully left: the right half (green over yellow).
    s.beginDrag({0, 0});
    s.updateDrag({-1000, 0});
    s.endDrag();
    cut = ImageCropScaleDialog::renderCrop(wide, s, 0.74);
    EXPECT_COLOR(cut, 5, 5, kGreen);
    EXPECT_COLOR(cut, 216, 295, kYellow);

    // The circle's result is the whole square, corners included.
    const QImage square = quadrants(400, 400);
    ImageCropScaleState q;
    q.setImagePixels(square.size());
    cut = ImageCropScaleDialog::renderCrop(square, q, 1);
    EXPECT_COLOR(cut, 0, 0, kRed);
    EXPECT_COLOR(cut, 299, 0, kGreen);
    EXPECT_COLOR(cut, 0, 299, kBlue);
    EXPECT_COLOR(cut, 299, 299, kYellow);

    // The cut is encoded as PNG on white (the dialog re-encodes it as JPEG), so transparency
    // lands on white rather than black.
    const QByteArray png = ImageCropScaleDialog::encodePng(cut);
    QBuffer buf;
    buf.setData(png);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    EXPECT_EQ(reader.format(), "png");
    const QImage back = reader.read();
    EXPECT_EQ(back.size(), QSize(300, 300));
    EXPECT_COLOR(back, 20, 20, kRed);
    EXPECT_COLOR(back, 280, 280, kYellow);
    QImage clear(10, 10, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_COLOR(QImage::fromData(ImageCropScaleDialog::encodePng(clear)), 5, 5, QColor(Qt::white));
}

TEST(ImageCropScaleDialogTest, DecodeAppliesOrientationLimitsSizeAndRefusesNonPictures) {
    EXPECT_TRUE(ImageCropScaleDialog::decode("not a picture").isNull());
    EXPECT_TRUE(ImageCropScaleDialog::decode({}).isNull());
    // A PNG cut short after its header still fails in full.
    const QByteArray png = encoded(quadrants(200, 100));
    EXPECT_TRUE(ImageCropScaleDialog::decode(png.left(60)).isNull());
    // The short side is brought down to what the greatest zoom can show, proportions kept.
    QImage big(8000, 4000, QImage::Format_RGB32);
    big.fill(Qt::gray);
    const QImage scaled = ImageCropScaleDialog::decode(encoded(big, "JPEG"));
    EXPECT_EQ(scaled.size(), QSize(7200, 3600));

    // A JPEG stored sideways with an orientation tag is shown upright.
    QByteArray rotated;
    QBuffer out(&rotated);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(quadrants(200, 100)));
    EXPECT_EQ(ImageCropScaleDialog::decode(rotated).size(), QSize(100, 200));
}

class ImageCropScaleDialogViewTest : public ViewKitTest {
protected:
    std::optional<QByteArray> result;
    int calls = 0;

    void open(const QByteArray& bytes, double ratio) {
        ImageCropScaleDialog d;
        d.imageBytes = bytes;
        d.aspectRatio = ratio;
        d.onCrop = [this](const QByteArray& b) {
            ++calls;
            // The caller hears of the cut once the dialog has gone.
            EXPECT_TRUE(overlay().dialogs().isEmpty());
            result = b;
        };
        d.show();
        advance(200);
    }
    QWidget* area() { return find("cropArea"); }
    // The picture is decoded off the UI thread after the first frame.
    bool waitShown(QColor c = kRed) {
        return waitUntil([&] { return area() && near(area()->grab().toImage().pixelColor(100, 20), c); });
    }
    bool waitClosed() {
        return waitUntil([&] {
            advance(50);
            return overlay().dialogs().isEmpty();
        });
    }
};

TEST_F(ImageCropScaleDialogViewTest, DragZoomAndConfirmGiveTheCutAsJpeg) {
    useTheme(false);
    open(encoded(quadrants(800, 400)), 0.74);
    ASSERT_TRUE(waitShown());
    tvlo::test::capturePng(window.get(), QStringLiteral("image_crop_scale_dialog"));
    // Outside the shape the picture is dimmed.
    const QImage shown = area()->grab().toImage();
    EXPECT_LT(shown.pixelColor(10, 20).red(), 160);
    EXPECT_GT(shown.pixelColor(150, 20).red(), 230);

    // A drag of 200 to the left shows the red/green border at x = 100 of the square.
    QTest::mousePress(area(), Qt::LeftButton, {}, QPoint(250, 150));
    QTest::mouseMove(area(), QPoint(150, 150));
    QTest::mouseRelease(area(), Qt::LeftButton, {}, QPoint(50, 150));
    const QImage dragged = area()->grab().toImage();
    EXPECT_COLOR(dragged, 95, 20, kRed);
    EXPECT_COLOR(dragged, 105, 20, kGreen);

    QTest::mouseClick(find("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(waitClosed());
    ASSERT_TRUE(result);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(result->startsWith("\xFF\xD8"));
    const QImage cut = QImage::fromData(*result, "JPEG");
    ASSERT_EQ(cut.size(), QSize(222, 300));
    // The shape spans square x 39..261: red up to square x 100 (cut x 61), then green.
    EXPECT_COLOR(cut, 50, 10, kRed);
    EXPECT_COLOR(cut, 72, 10, kGreen);
    EXPECT_COLOR(cut, 50, 290, kBlue);
    EXPECT_COLOR(cut, 200, 290, kYellow);
}

TEST_F(ImageCropScaleDialogViewTest, SliderAndButtonsZoom) {
    useTheme(true);
    open(encoded(quadrants(400, 400)), 1);
    ASSERT_TRUE(waitShown());
    tvlo::test::capturePng(window.get(), QStringLiteral("image_crop_scale_dialog_circle_dark"));
    auto* slider = find("zoomSlider");
    ASSERT_TRUE(slider);
    // The slider's far right is zoom 6: the square holds the top-left sixth, all red.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, slider->height() / 2));
    EXPECT_COLOR(area()->grab().toImage(), 250, 250, kRed);
    // Zoom-in at the top of the range changes nothing; zoom-out steps back down.
    QTest::mouseClick(find("zoomInButton"), Qt::LeftButton);
    for (int i = 0; i < 50; ++i) {
        QTest::mouseClick(find("zoomOutButton"), Qt::LeftButton);
    }
    // Back at zoom 1: the whole picture fills the square.
    const QImage whole = area()->grab().toImage();
    EXPECT_COLOR(whole, 250, 250, kYellow);
    QTest::mouseClick(find("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(waitClosed());
    ASSERT_TRUE(result);
    const QImage cut = QImage::fromData(*result);
    EXPECT_EQ(cut.size(), QSize(300, 300));
    EXPECT_COLOR(cut, 5, 5, kRed);
    EXPECT_COLOR(cut, 295, 295, kYellow);
}

TEST_F(ImageCropScaleDialogViewTest, CancelAndCloseGiveNothing) {
    for (const char* button : {"cancelButton", "closeButton"}) {
        SCOPED_TRACE(button);
        open(encoded(quadrants(400, 400)), 0.74);
        ASSERT_TRUE(waitShown());
        // A click on the mask leaves the dialog open.
        QTest::mouseClick(overlay().dialogs().last(), Qt::LeftButton, {}, QPoint(5, 5));
        advance(200);
        ASSERT_EQ(overlay().dialogs().size(), 1);
        QTest::mouseClick(find(button), Qt::LeftButton);
        ASSERT_TRUE(waitClosed());
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(ImageCropScaleDialogViewTest, UnreadablePictureClosesWithAToast) {
    const QByteArray png = encoded(quadrants(400, 400));
    for (const QByteArray& bad : {QByteArray("plain text"), png.left(80)}) {
        open(bad, 0.74);
        ASSERT_TRUE(waitClosed());
        ASSERT_NE(overlay().toastEntry(), nullptr);
        EXPECT_EQ(static_cast<AppHudToast*>(overlay().toastEntry()->content())->message(),
                  QStringLiteral("图片无法读取，请选择其他图片"));
        overlay().reset();
    }
    EXPECT_EQ(calls, 0);
}
