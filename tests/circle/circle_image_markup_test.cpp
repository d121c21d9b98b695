// The image markup editor: loading limits, crop frame and text geometry, history, the export
// picture's pixels and the editor's JPEG result.
#include "circle_fixture.h"

#include "pages/circle/pictures/circle_image_markup_editor_dialog.h"
#include "pages/circle/pictures/image_markup_painter.h"
#include "support/shown_toast.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace {
using State = CircleImageMarkupEditorContentState;

// Red steps by 7 per column and green by 5 per row, both modulo 256. As 7 and 5 are odd, no value
// repeats within 256 columns or rows, so a single pixel shows where it came from after a crop or a
// turn.
QImage imkPattern(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
    return image;
}

// PNG keeps each pixel of these opaque pictures exactly, so a picture read back from the bytes can
// be compared by value.
QByteArray imkPng(const QImage& image) {
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
}

// A state holding a picture of that size, without going through loading.
std::unique_ptr<State> imkState(int w, int h) {
    auto s = std::make_unique<State>(std::nullopt, QString());
    const QImage image = imkPattern(w, h);
    s->_replaceSourceImage(image, QImage(), imkPng(image), true);
    // _loadImage never runs for these states, so the flag that a successful load leaves false is
    // cleared by hand.
    s->_loading = false;
    return s;
}

// Compares the sides with a small tolerance, because the frame geometry is computed in floating
// point.
void imkExpectRect(const QRectF& got, const QRectF& want) {
    EXPECT_NEAR(got.left(), want.left(), 1e-6);
    EXPECT_NEAR(got.top(), want.top(), 1e-6);
    EXPECT_NEAR(got.width(), want.width(), 1e-6);
    EXPECT_NEAR(got.height(), want.height(), 1e-6);
}
} // namespace

class CircleImageMarkupTest : public CircleTest {
protected:
    QTemporaryDir dir;
    // The file is closed when f goes out of scope, so the bytes are written out before the caller
    // opens the returned path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // A PNG header declaring that size (enough for the size check, which comes before decoding).
    static QByteArray pngHeader(quint32 w, quint32 h) {
        QByteArray b = QByteArray::fromHex("89504E470D0A1A0A0000000D49484452");
        // Width comes first, then height, each with its highest byte first as PNG asks: 16384
        // becomes 00 00 40 00.
        for (quint32 v : {w, h})
            for (int shift : {24, 16, 8, 0})
                b.append(char((v >> shift) & 0xFF));
        b.append(QByteArray::fromHex("0806000000"));
        b.append(QByteArray(4, '\0'));
        return b;
    }
};

TEST_F(CircleImageMarkupTest, LoadingRefusesWhatTheEditorCannotTakeAndClosesWithNothing) {
    QImage gif(40, 30, QImage::Format_RGB32);
    gif.fill(Qt::red);
    QByteArray gifBytes = QByteArray("GIF89a") + QByteArray::fromHex("28001e00f00000");
    gifBytes.append(QByteArray(40, '\0'));
    // The wide picture has 16384 × 1465 = 24,002,560 pixels, one row more than the largest one
    // that the next test opens. The toast tells the three refusals apart, since show returns
    // nothing in each case.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* toast;
    } cases[] = {
        {"wide.png", pngHeader(16384, 1465), "该图片尺寸较大，可直接发布；为避免编辑时闪退，当前暂不支持编辑原图"},
        {"moving.gif", gifBytes, "动图或 WebP 图片可直接发布，暂不支持编辑"},
        {"garbage.jpg", QByteArray("this is no picture at all"), "图片加载失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(QString::fromLatin1(c.name), c.bytes);
        QCoro::Task<std::optional<QString>> showing = CircleImageMarkupEditorDialog::show(path, QString());
        const std::optional<QString> result = tvlo::test::runSync(std::move(showing));
        EXPECT_FALSE(result);
        EXPECT_TRUE(waitForToast(QString::fromUtf8(c.toast)));
        settle();
        // The overlay is emptied and the HUD set up again between cases, so that each one waits
        // for a toast of its own.
        overlay().reset();
        HUDUtil::init();
    }
    // A blank key without a file.
    auto blank = std::make_unique<State>(std::nullopt, QStringLiteral("   "));
    bool failed = false;
    // The callback has to be in place before _loadImage runs, because it is how this state reports
    // the failure.
    blank->onLoadFailed = [&] { failed = true; };
    tvlo::test::runSync(blank->_loadImage());
    EXPECT_TRUE(failed);
}

TEST_F(CircleImageMarkupTest, TheLargestPictureWithinTheBudgetOpensWithItsMosaic) {
    // 16384 × 1464 is 23,986,176 pixels, which is still accepted.
    QImage big(16384, 1464, QImage::Format_RGB32);
    big.fill(QColor(30, 60, 90));
    const QString path = writeFile(QStringLiteral("budget.png"), imkPng(big));
    State s(path, QString());
    tvlo::test::runSync(s._loadImage());
    EXPECT_FALSE(s._loading);
    EXPECT_EQ(s._sourceImage.size(), QSize(16384, 1464));
    // The mosaic has one pixel for each block of 24 × 24, by integer division: 682 × 61 here, with
    // the remainder dropped. For a width of 23 the division gives 0, which is raised to 1, while a
    // height of 50 gives 2.
    EXPECT_EQ(s._mosaicImage.size(), QSize(16384 / 24, 1464 / 24));
    // Narrow pictures keep a mosaic at least one pixel wide.
    EXPECT_EQ(State::_buildMosaicImage(imkPattern(23, 50)).size(), QSize(1, 2));
}

TEST_F(CircleImageMarkupTest, CropFramePlacementPresetsDragsAndPixelRectangle) {
    auto s = imkState(1000, 800);
    s->_ensureCropRect();
    // A free frame takes 82 percent of each side and is centred: 820 × 656, starting at (90, 72).
    imkExpectRect(*s->_cropRect, QRectF(90, 72, 820, 656));
    s->_cropRect.reset();
    s->_cropRatio = 1.0;
    s->_ensureCropRect();
    // With ratio 1 the frame is the largest square within those 820 × 656, centred again: (1000 -
    // 656) / 2 = 172.
    imkExpectRect(*s->_cropRect, QRectF(172, 72, 656, 656));

    auto wide = imkState(1000, 500);
    wide->_cropRect = QRectF(90, 45, 820, 410);
    wide->_setCropRatio(0.75);
    // Changing the ratio keeps the centre at (500, 250). The new height is 450 and the width 450 ×
    // 0.75 = 337.5, so the frame may grow past its old height of 410 but stays inside the picture.
    imkExpectRect(*wide->_cropRect, QRectF(500 - 337.5 / 2, 250 - 225, 337.5, 450));

    // In the second drag the ratio ties both sides together: 50 px to the left widens the frame
    // from 200 to 250, the height follows to 250, and the corner at (300, 300) stays where it was.
    const struct {
        std::optional<double> ratio;
        QPointF by;
        QRectF want;
    } drags[] = {
        {std::nullopt, {300, 0}, QRectF(QPointF(400, 100), QPointF(500, 300))},
        {1.0, {-50, 0}, QRectF(QPointF(50, 50), QPointF(300, 300))},
        {std::nullopt, {150, 150}, QRectF(QPointF(250, 250), QPointF(340, 340))}, // stops at 90
    };
    for (const auto& d : drags) {
        auto sq = imkState(1000, 1000);
        sq->_cropRatio = d.ratio;
        sq->_cropRect = QRectF(QPointF(100, 100), QPointF(300, 300));
        sq->_tool = ImageMarkupEditTool::crop;
        const QPointF start(100, 100);
        ASSERT_EQ(sq->_hitCropDragMode(start), ImageMarkupCropDragMode::leftTop);
        // The drag is set up by hand: mode, start point and start frame all have to be there
        // before _updateCropRect, which gets the pointer's position and not the distance moved.
        sq->_cropDragMode = ImageMarkupCropDragMode::leftTop;
        sq->_dragStartPoint = start;
        sq->_dragStartRect = sq->_cropRect;
        sq->_updateCropRect(start + d.by);
        imkExpectRect(*sq->_cropRect, d.want);
    }
    // A move past the edge stops at the edge.
    auto mv = imkState(1000, 1000);
    mv->_cropRect = QRectF(100, 100, 200, 200);
    mv->_cropDragMode = ImageMarkupCropDragMode::move;
    mv->_dragStartPoint = QPointF(200, 200);
    mv->_dragStartRect = mv->_cropRect;
    mv->_updateCropRect(QPointF(2000, -500));
    // The pointer moved by (1800, -700). The left side stops at 1000 - 200 = 800 and the top at 0,
    // and the frame keeps its size instead of being cut.
    imkExpectRect(*mv->_cropRect, QRectF(800, 0, 200, 200));

    // Position and size are rounded separately: the width of 100.2 becomes 100. Rounding the right
    // edge of 110.6 to 111 instead would give a width of 101.
    EXPECT_EQ(s->cropPixelRect(QRectF(QPointF(10.4, 20.5), QPointF(110.6, 220.5))), QRect(10, 21, 100, 200));
}

TEST_F(CircleImageMarkupTest, ApplyingACropCutsThePictureAndCarriesTheLayers) {
    auto s = imkState(1000, 800);
    // Relative to the crop's corner at (100, 100) the points become (-50, -50), (50, 50), (150,
    // 150) and (800, 600). The first and last fall outside 500 × 400 and are dropped, while the
    // rest stay one stroke.
    s->_drawStrokes << ImageMarkupDrawStroke{{{50, 50}, {150, 150}, {250, 250}, {900, 700}}, 0xFFFF0000, 7};
    s->_mosaicStrokes << ImageMarkupDrawStroke{{{10, 10}, {20, 20}}, 0xFFFFFFFF, 26};
    s->_textLayers << ImageMarkupTextLayer{QStringLiteral("近"), {30, 40}, 0xFFFFFFFF, 40, 300}
                   << ImageMarkupTextLayer{QStringLiteral("远"), {10, 40}, 0xFFFFFFFF, 40, 300};
    s->_cropRect = QRectF(100, 100, 500, 400);
    // QImage shares its pixels until one side changes, so this copy keeps showing the uncropped
    // picture after the state takes a new one.
    const QImage before = s->_sourceImage;
    tvlo::test::runSync(s->_applyCrop());
    ASSERT_EQ(s->_sourceImage.size(), QSize(500, 400));
    EXPECT_EQ(s->_sourceImage.pixel(0, 0), before.pixel(100, 100));
    ASSERT_EQ(s->_drawStrokes.size(), 1);
    EXPECT_EQ(s->_drawStrokes[0].points, (QList<QPointF>{{50, 50}, {150, 150}}));
    // Both points of the mosaic stroke lie outside the crop, and a stroke without points is
    // removed altogether.
    EXPECT_TRUE(s->_mosaicStrokes.isEmpty());
    ASSERT_EQ(s->_textLayers.size(), 1); // (30,40) is 70 px above and left: pulled in; (10,40) is 90 px out
    EXPECT_EQ(s->_textLayers[0].offset, QPointF(0, 0));
    EXPECT_EQ(s->_tool, ImageMarkupEditTool::draw);
    EXPECT_FALSE(s->_cropRect);
    // Undo brings the uncropped picture and the layers back.
    tvlo::test::runSync(s->_undo());
    // A single undo restores the picture together with its layers, since the points cut away could
    // not be worked out from the cropped state.
    EXPECT_EQ(s->_sourceImage.size(), QSize(1000, 800));
    EXPECT_EQ(s->_drawStrokes[0].points.size(), 4);
    EXPECT_EQ(s->_textLayers.size(), 2);
}

TEST_F(CircleImageMarkupTest, FourQuarterTurnsRestoreThePictureAndTheLayersAndKeepThreeSnapshots) {
    auto s = imkState(120, 80);
    s->_drawStrokes << ImageMarkupDrawStroke{{{5, 6}, {70, 40}}, 0xFF00FF00, 7};
    s->_textLayers << ImageMarkupTextLayer{QStringLiteral("标"), {12, 30}, 0xFFFFFFFF, 28, 100};
    const QImage start = s->_sourceImage;
    const auto strokes = s->_drawStrokes;
    tvlo::test::runSync(s->_rotateRight());
    EXPECT_EQ(s->_sourceImage.size(), QSize(80, 120));
    // A turn to the right takes pixel (x, y) to (height - 1 - y, x), so the first pixel lands at
    // (79, 0).
    EXPECT_EQ(s->_sourceImage.pixel(79, 0), start.pixel(0, 0));
    // Stroke points are positions and not pixel indexes, so they turn with the full height: 80 -
    // 6, without the 1 taken off for pixels.
    EXPECT_EQ(s->_drawStrokes[0].points[0], QPointF(80 - 6, 5));
    for (int i = 0; i < 3; ++i)
        tvlo::test::runSync(s->_rotateRight());
    EXPECT_EQ(s->_sourceImage, start);
    EXPECT_EQ(s->_drawStrokes[0].points, strokes[0].points);
    EXPECT_EQ(s->_textLayers[0].offset, QPointF(12, 30));
    // Four turns were recorded, but only the last three snapshots are kept, so the first turn can
    // no longer be undone.
    EXPECT_EQ(s->_history.size(), 3);
}

TEST_F(CircleImageMarkupTest, HistoryKeepsThirtyEntriesAndUndoFollowsTheEntryType) {
    auto s = imkState(200, 100);
    s->_addHistory(ImageMarkupEditHistoryEntry::text());
    for (int i = 0; i < 30; ++i)
        s->_addHistory(ImageMarkupEditHistoryEntry::draw());
    EXPECT_EQ(s->_history.size(), 30);
    // The text entry was the oldest of 31, and it is the one dropped.
    EXPECT_EQ(s->_history.first().type, ImageMarkupEditHistoryType::draw);

    auto t = imkState(1000, 800);
    t->_tool = ImageMarkupEditTool::text;
    t->addTextLayer(QPointF(100, 100), QStringLiteral(" 一 "));
    t->addTextLayer(QPointF(100, 400), QStringLiteral("二"));
    t->addTextLayer(QPointF(100, 400), QStringLiteral("   "));
    // The label made of blanks was not added, and the text of the first one was trimmed.
    ASSERT_EQ(t->_textLayers.size(), 2);
    EXPECT_EQ(t->_textLayers[0].text, QStringLiteral("一"));
    t->_selectedTextIndex = 0;
    // While the state is busy an undo does nothing, and the history entry stays for the undo that
    // follows.
    t->_busy = true;
    tvlo::test::runSync(t->_undo());
    EXPECT_EQ(t->_textLayers.size(), 2);
    t->_busy = false;
    tvlo::test::runSync(t->_undo());
    EXPECT_EQ(t->_textLayers.size(), 1);
    // Undo takes away the layer added last, yet the selection is cleared even though it pointed at
    // the layer that remains.
    EXPECT_FALSE(t->_selectedTextIndex);

    // A fourth transform drops the oldest snapshot only; the stroke entries around it remain.
    auto r = imkState(60, 40);
    r->_addHistory(ImageMarkupEditHistoryEntry::draw());
    for (int i = 0; i < 4; ++i) {
        r->_pushSourceHistory();
        r->_addHistory(ImageMarkupEditHistoryEntry::mosaic());
    }
    QList<ImageMarkupEditHistoryType> types;
    for (const auto& e : r->_history)
        types << e.type;
    using T = ImageMarkupEditHistoryType;
    // Nine entries were added: one draw, then four pairs of source and mosaic. Only the first
    // source entry is missing, so its mosaic now follows the draw directly.
    EXPECT_EQ(types, (QList<T>{T::draw, T::mosaic, T::source, T::mosaic, T::source, T::mosaic, T::source, T::mosaic}));
}

TEST_F(CircleImageMarkupTest, LabelsGetTheirSizeWidthAndPlaceAndAreHitNearTheirBox) {
    // On the 1000 px picture a label is 580 wide where there is room. At x 800 it gets the 200
    // left up to the edge. At x 900 only 100 are left, so it takes 180 and moves back to 820. A
    // picture narrower than that gives its whole width, and the label starts at 0.
    const struct {
        int w, h;
        QPointF at;
        double font, width, x;
    } cases[] = {
        {1000, 800, {100, 50}, 40, 580, 100},
        {1000, 800, {800, 50}, 40, 200, 800},
        {1000, 800, {900, 50}, 40, 180, 820},
        {100, 100, {30, 10}, 28, 100, 0},
    };
    for (const auto& c : cases) {
        auto s = imkState(c.w, c.h);
        s->addTextLayer(c.at, QStringLiteral("标签"));
        ASSERT_EQ(s->_textLayers.size(), 1);
        const ImageMarkupTextLayer& l = s->_textLayers[0];
        EXPECT_DOUBLE_EQ(l.fontSize, c.font);
        EXPECT_DOUBLE_EQ(l.width, c.width);
        EXPECT_DOUBLE_EQ(l.offset.x(), c.x);
        EXPECT_EQ(s->_selectedTextIndex, 0);
    }
    auto s = imkState(1000, 800);
    s->_tool = ImageMarkupEditTool::text;
    s->addTextLayer(QPointF(100, 300), QStringLiteral("标签"));
    s->addTextLayer(QPointF(100, 600), QStringLiteral("另一个"));
    const QRectF box = s->_textLayerRect(s->_textLayers[0]);
    // The box is hit with a margin around it: 9 px out still counts, 11 px out does not.
    EXPECT_EQ(s->_hitTextLayer(QPointF(box.left() - 9, box.top() - 9)), 0);
    EXPECT_FALSE(s->_hitTextLayer(QPointF(box.left() - 11, box.top())));
    // A tap near a box selects it instead of asking for a new label.
    const QRectF full(0, 0, 1000, 800);
    EXPECT_FALSE(s->_onTapUp(QPointF(box.left() - 5, box.top()), full));
    EXPECT_EQ(s->_selectedTextIndex, 0);
    // A tap away from both boxes returns a value, which is the request for a new label.
    EXPECT_TRUE(s->_onTapUp(QPointF(600, 100), full));
    // Moved down, the box stops with its top 20 px above the bottom edge.
    s->_onPanStart(QPointF(box.left() + 5, box.top() + 5), full);
    s->_onPanUpdate(QPointF(box.left() + 5, 799), full);
    s->_onPanEnd();
    EXPECT_DOUBLE_EQ(s->_textLayers[0].offset.y(), 780);
}

TEST_F(CircleImageMarkupTest, StrokesDrawnByThePointerKeepOnlyPointsInsideThePicture) {
    auto s = imkState(400, 200);
    const QRectF rect(50, 0, 400, 200); // the picture at scale 1, 50 px in from the left
    s->_onPanStart(QPointF(60, 10), rect);
    s->_onPanUpdate(QPointF(20, 10), rect); // outside: dropped
    s->_onPanUpdate(QPointF(100, 100), rect);
    s->_onPanEnd();
    ASSERT_EQ(s->_drawStrokes.size(), 1);
    // Points are stored relative to the picture: the rectangle's left of 50 is taken off, so (60,
    // 10) becomes (10, 10).
    EXPECT_EQ(s->_drawStrokes[0].points, (QList<QPointF>{{10, 10}, {50, 100}}));
    s->_onPanStart(QPointF(60, 10), rect);
    s->_onPanUpdate(QPointF(10, 10), rect);
    s->_onPanEnd();
    // The second stroke kept only its first point, because the other lay left of the picture. One
    // point makes no stroke, so neither a stroke nor a history entry is added.
    EXPECT_EQ(s->_drawStrokes.size(), 1);
    EXPECT_EQ(s->_history.size(), 1);
}

TEST_F(CircleImageMarkupTest, TheExportShowsMosaicBlocksStrokesAndWrappedTextWithoutChrome) {
    auto s = imkState(480, 240);
    // A red mosaic stroke across the middle, a single-point stroke and a selected label.
    s->_mosaicStrokes << ImageMarkupDrawStroke{{{0, 210}, {480, 210}}, 0xFFFF0000, 50};
    s->_drawStrokes << ImageMarkupDrawStroke{{{400, 30}}, 0xFF00FF00, 20};
    s->_textLayers << ImageMarkupTextLayer{QStringLiteral("很长很长的一段文字会换行显示"), {20, 10}, 0xFFFFFFFF, 28, 130};
    // In the editor a selected label has a frame; selecting it here lets the last check prove that
    // the export leaves that frame out.
    s->_selectedTextIndex = 0;
    const QByteArray png = tvlo::test::runSync(s->_exportBytes());
    const QImage out = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(out.size(), QSize(480, 240));
    out.save(QStringLiteral("/tmp/postpictures/markup_export.png"));
    // Blocks of 24 × 24: each equals the mosaic pixel it stands for, and no red shows.
    for (int bx = 0; bx < 20; ++bx) {
        // 0, 11 and 23 are the first, a middle and the last column of a block, so smoothing
        // between blocks would show at its edges. The rows do the same around y 216, where the
        // ninth row of blocks ends, and all lie within the 50 px wide stroke centred on 210.
        for (int dx : {0, 11, 23}) {
            for (int y : {200, 210, 215, 216, 220}) {
                const QRgb want = s->_mosaicImage.pixel(bx, y / 24);
                ASSERT_EQ(out.pixel(bx * 24 + dx, y), QColor::fromRgba(want).rgba()) << bx << " " << dx << " " << y;
            }
        }
    }
    // The single point leaves nothing.
    EXPECT_EQ(out.pixel(400, 30), s->_sourceImage.pixel(400, 30));
    // The text wrapped within its box (more than one line tall) and no frame is drawn 6 px out.
    const double h = ImageMarkupCanvasPainter::_buildTextLayerPainter(s->_textLayers[0], 1).height();
    // One line at font size 28 is expected to stay below 42 px, so a greater height means that the
    // text wrapped.
    EXPECT_GT(h, 28 * 1.5);
    // x is 20 + 130 + 6 = 156, just right of the label's box and at half its height, where only
    // the picture itself may show.
    EXPECT_EQ(out.pixel(20 + 130 + 6, 10 + int(h / 2)), s->_sourceImage.pixel(156, 10 + int(h / 2)));
}

TEST_F(CircleImageMarkupTest, FinishingTwiceWritesOneJpegAndCancelWhileExportingDoesNothing) {
    const QString path = writeFile(QStringLiteral("photo.png"), imkPng(imkPattern(300, 200)));
    // The outer optional stays empty while the dialog is open; the inner one is what show
    // returned, empty when the editor closes without a picture.
    std::optional<std::optional<QString>> result;
    // The coroutine reaches its captures through this lambda object, so the lambda is kept in a
    // variable that outlives the dialog.
    auto showing = [&]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> t = CircleImageMarkupEditorDialog::show(path, QString());
        result = co_await std::move(t);
    };
    ErrorZone::spawn(showing());
    // The cast gives null while something else is on top, so the wait covers both the editor's
    // opening and the end of its loading.
    ASSERT_TRUE(waitUntil([&] {
        auto* e = dynamic_cast<CircleImageMarkupEditorContent*>(topContent());
        return e && !e->state()->_loading;
    }));
    auto* editor = dynamic_cast<CircleImageMarkupEditorContent*>(topContent());
    // Files from earlier runs are removed, so that the count of one file below speaks for this run
    // alone.
    QDir(QDir(FileUtil::baseDirectory(DirectoryType::temporary)).filePath(QStringLiteral("image_markup")))
        .removeRecursively();
    // The mask does not close it.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(3, 3));
    settle();
    EXPECT_EQ(topName(), QStringLiteral("imageMarkupEditor"));
    QDir().mkpath(QStringLiteral("/tmp/postpictures"));
    tvlo::test::capturePng(editor, QStringLiteral("markup_editor_light")).save(QStringLiteral("/tmp/postpictures/markup_editor.png"));
    // The label input, in both themes.
    for (bool dark : {false, true}) {
        ThemeUtil::setDarkModeForTesting(dark);
        ErrorZone::spawn(editor->_showTextDialog(QPointF(10, 10)));
        settle();
        QWidget* input = topContent();
        ASSERT_EQ(input->objectName(), QStringLiteral("imageMarkupTextInput"));
        tvlo::test::capturePng(input, QStringLiteral("markup_text_input"))
            .save(QStringLiteral("/tmp/postpictures/markup_text_input_%1.png").arg(dark ? "dark" : "light"));
        if (!dark) {
            // A paste of 41 characters keeps 40, an emoji counting one; blanks are refused.
            QLineEdit* field = input->findChild<QLineEdit*>(QStringLiteral("imageMarkupTextField"));
            ASSERT_NE(field, nullptr);
            field->insert(QStringLiteral("😀") + QString(40, u'字'));
            // The emoji takes two UTF-16 units, so the field holds 41 units for 40 characters. A
            // limit counted in units would have kept only 38 of the others.
            EXPECT_EQ(field->text(), QStringLiteral("😀") + QString(39, u'字'));
            field->setText(QStringLiteral("   "));
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_TRUE(waitForToast(QStringLiteral("请输入文字")));
            // The refusal leaves the input open, so it has to be closed by its tag before the next
            // theme.
            EXPECT_EQ(topContent(), input);
        }
        overlay().close(QString::fromLatin1(ImageMarkupTextInputDialog::tag));
        settle();
    }
    // The theme is a global setting, so it is put back to light before the export and the tests
    // that follow.
    ThemeUtil::setDarkModeForTesting(false);
    ErrorZone::spawn(editor->_complete());
    // The second call and the close come while the first export is still pending, and both have to
    // be ignored. The empty result right after them shows that the dialog is still waiting.
    ErrorZone::spawn(editor->_complete());
    editor->_close();
    EXPECT_FALSE(result);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // The inner optional has to hold a path: had the close been obeyed, it would be empty.
    ASSERT_TRUE(*result);
    const QFileInfo file(**result);
    EXPECT_TRUE(file.fileName().contains(QRegularExpression(QStringLiteral("^image_markup_[0-9a-f]{32}\\.jpg$"))));
    EXPECT_EQ(file.dir().dirName(), QStringLiteral("image_markup"));
    // One file, although _complete was called twice.
    EXPECT_EQ(file.dir().entryList(QDir::Files).size(), 1);
    QFile f(file.filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Looks at the content itself, which the .jpg suffix does not prove: JPEG data starts with
    // these two bytes. The picture also keeps its 300 × 200 pixels.
    EXPECT_TRUE(bytes.startsWith("\xFF\xD8"));
    EXPECT_EQ(QImage::fromData(bytes).size(), QSize(300, 200));
}
