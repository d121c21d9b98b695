// The image viewer: sizes, long pictures and fit-width, zoom, paging, rotation and saving, on
// real picture files.
#include "picture_fixture.h"
#include "support/coro.h"
#include "support/file_picker_driver.h"
#include "support/http_test_peer.h"
#include "support/png_capture.h"
#include "support/temp_app_support.h"
#include "utils/image/image_cache_util.h"
#include "view_fixture.h"
#include "widget/app_hud.h"
#include "widget/image_preview_dialog.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace tvlo::test;
using tvlo::test::waitUntil;

namespace {
DesktopImagePreviewItem sized(int w, int h) {
    DesktopImagePreviewItem it;
    it.key = QStringLiteral("memo/a.png");
    it.width = w;
    it.height = h;
    return it;
}
} // namespace

TEST(ImagePreviewStateTest, SizesFollowTheWindowAndThePicture) {
    using S = DesktopImagePreviewState;
    // A large window gives 980 x 720, or 804 high for a long picture. A narrow one gives 24 less
    // than its width, 380 - 24 = 356, and at 280 x 220 the dialog stops shrinking even if the
    // window is smaller.
    EXPECT_EQ(S::dialogSizeFor({1440, 900}, false), QSizeF(980, 720));
    EXPECT_EQ(S::dialogSizeFor({1440, 900}, true), QSizeF(980, 804));
    EXPECT_EQ(S::dialogSizeFor({380, 900}, false).width(), 356);
    EXPECT_EQ(S::dialogSizeFor({200, 150}, false), QSizeF(280, 220));

    // 4000 / 1000 = 4 is just enough to count as long and 3999 just misses. A width of 0 means the
    // size is unknown: the picture is not long, and imageSize gives the default invalid QSizeF
    // rather than 0 x 10.
    S s({sized(1000, 4000), sized(1000, 3999), sized(0, 10)}, 0);
    EXPECT_TRUE(s.isLongImage(0));
    EXPECT_FALSE(s.isLongImage(1));
    EXPECT_FALSE(s.isLongImage(2));
    EXPECT_EQ(s.imageSize(2), QSizeF());
    // A quarter turn makes the long picture wide: ordinary height again.
    const QSizeF window(1440, 900);
    EXPECT_EQ(s.viewportFor(0, window), QSizeF(980, 804));
    // rotate acts on the current picture. One turn makes 1000 x 4000 count as 4000 x 1000, so both
    // the long flag and the viewport height follow the turned size; turning back makes it long
    // again.
    s.rotate(true);
    EXPECT_EQ(s.rotationTurns(0), 1);
    EXPECT_FALSE(s.isLongImage(0));
    EXPECT_EQ(s.viewportFor(0, window), QSizeF(980, 720));
    s.rotate(false);
    EXPECT_TRUE(s.isLongImage(0));
}

TEST(ImagePreviewStateTest, FitWidthAndItsButton) {
    // The first picture is long, and the second is 1960 x 1200, which fits 980 x 720 at half size
    // as 980 x 600 and so already spans the width.
    DesktopImagePreviewState s({sized(1000, 4000), sized(1960, 1200)}, 0);
    const QSizeF v(980, 804);
    EXPECT_TRUE(s.wantsLongImageFit(0, v));
    EXPECT_EQ(s.fitButtonTooltip(v), "自适应");
    s.applyFitWidth(0, v);
    // Contained 201 x 804, so the width fills at 980 / 201; the picture's top on the viewport's.
    EXPECT_DOUBLE_EQ(s.transform(0).scale, 980.0 / 201);
    // The contained picture starts at x = (980 - 201) / 2 = 389.5. Scaling moves that edge to
    // about 1899, so the offset has to take the same amount off to bring it to 0.
    EXPECT_NEAR(s.transform(0).map(QPointF((980 - 201) / 2.0, 0)).x(), 0, 1e-9);
    EXPECT_NEAR(s.transform(0).map(QPointF(0, 0)).y(), 0, 1e-9);
    EXPECT_TRUE(s.isFitWidth(0));
    EXPECT_FALSE(s.wantsLongImageFit(0, v));
    EXPECT_EQ(s.fitButtonTooltip(v), "还原");
    // Restore: the whole picture, and no automatic fit comes back.
    s.toggleFitWidth(v);
    // The automatic fit is wanted once. After a restore it has to stay unwanted, or the next frame
    // would undo what the button just did.
    EXPECT_TRUE(s.transform(0).isIdentity());
    EXPECT_EQ(s.fitButtonTooltip(v), "自适应");
    EXPECT_FALSE(s.wantsLongImageFit(0, v));
    // Panning in fit-width mode moves only vertically.
    s.toggleFitWidth(v);
    const PreviewTransform before = s.transform(0);
    s.pan({-50, -100}, v);
    // The -50 is dropped because the picture spans the width exactly and a sideways move would
    // bare a strip.
    EXPECT_EQ(s.transform(0).offset.x(), before.offset.x());
    EXPECT_EQ(s.transform(0).offset.y(), before.offset.y() - 100);
    // A picture that already fills the width is "已适应"; the fit button then does nothing.
    s.setIndex(1);
    EXPECT_EQ(s.fitButtonTooltip({980, 720}), "已适应");
    s.toggleFitWidth({980, 720});
    EXPECT_TRUE(s.transform(1).isIdentity());
}

TEST(ImagePreviewStateTest, ZoomLimitsFocalPointAndPaging) {
    DesktopImagePreviewState s({sized(800, 600), sized(600, 800)}, 0);
    const QSizeF v(980, 720);
    // 1 is the lowest scale, so zooming out of a whole picture changes nothing, not even the
    // offset. Upward, 1.18 to the 60th power is over 20000 and is held at 80.
    s.zoomWithScaleDelta(0.82, {490, 360});
    EXPECT_TRUE(s.transform(0).isIdentity());
    for (int i = 0; i < 60; ++i) {
        s.zoomWithScaleDelta(1.18, {490, 360});
    }
    EXPECT_EQ(s.transform(0).scale, 80);
    s.zoomToScale(0, 1, {});
    // The wheel zooms about the pointer: the picture point under it stays.
    const QPointF pointer(200, 100);
    s.zoomWithScaleDelta(1.12, pointer);
    // From scale 1 the offset has to be pointer x (1 - 1.12) = (-24, -12), since 200 x 1.12 - 24
    // is 200 again. The inverse check asks the same the other way round: (200 + 24) / 1.12 = 200.
    EXPECT_DOUBLE_EQ(s.transform(0).scale, 1.12);
    EXPECT_NEAR(s.transform(0).map(pointer).x(), pointer.x() * 1.12 + s.transform(0).offset.x(), 1e-9);
    EXPECT_NEAR((pointer - s.transform(0).offset).x() / 1.12, pointer.x(), 1e-9);
    EXPECT_TRUE(s.isZoomed());
    // Double click on an ordinary picture: to 1.8 about the point, then back to whole.
    s.zoomToScale(0, 1, {});
    s.handleDoubleTap(QPointF(100, 100), v);
    EXPECT_DOUBLE_EQ(s.transform(0).scale, 1.8);
    s.handleDoubleTap(QPointF(100, 100), v);
    EXPECT_TRUE(s.transform(0).isIdentity());
    // Leaving a zoomed, rotated picture: it is whole again when revisited, still turned.
    s.rotate(true);
    s.zoomWithScaleDelta(1.18, {10, 10});
    // nextIndex and previousIndex just compute a wrapped index; setIndex does the move and resets
    // the zoom of the picture left, while the turns are kept per picture. With two pictures the
    // one before 0 is 1.
    s.setIndex(s.nextIndex());
    EXPECT_EQ(s.index(), 1);
    EXPECT_FALSE(s.isZoomed());
    s.setIndex(s.previousIndex());
    EXPECT_TRUE(s.transform(0).isIdentity());
    EXPECT_EQ(s.rotationTurns(0), 1);
    EXPECT_EQ(s.previousIndex(), 1);
}

TEST(ImagePreviewStateTest, SuggestedNamesAndExtensions) {
    DesktopImagePreviewItem a;
    a.key = QStringLiteral("https://cdn.example.com/p/x.BMP?x=1");
    a.name = QStringLiteral(" 42 ");
    // The name is trimmed and wins over the number passed last; .BMP is not kept as an extension
    // and becomes .jpg. Without a name the number is used.
    EXPECT_EQ(DesktopImagePreviewDialog::suggestedFileName("memo-image", a, 7), "memo-image-42.jpg");
    a.key = QStringLiteral("circle/abc.webp");
    a.name.reset();
    EXPECT_EQ(DesktopImagePreviewDialog::suggestedFileName("circle-image", a, 1700000000123),
              "circle-image-1700000000123.webp");
    a.file = QStringLiteral("/tmp/picture.PNG");
    EXPECT_EQ(DesktopImagePreviewDialog::imageExtension(a), ".png");
    DesktopImagePreviewItem none;
    none.key = QStringLiteral("   ");
    EXPECT_FALSE(none.hasSource());
}

class ImagePreviewDialogTest : public ViewKitTest {
protected:
    void SetUp() override {
        // The base sets up the window, so it has to run before the resize.
        ViewKitTest::SetUp();
        window->resize(1440, 900);
        ASSERT_TRUE(dir.isValid());
    }
    QString writePicture(const QString& name, const QImage& image) {
        const QString path = dir.filePath(name);
        image.save(path);
        return path;
    }
    DesktopImagePreviewItem local(const QString& path, QSize size, const QString& name = {}) {
        DesktopImagePreviewItem it;
        it.file = path;
        it.width = size.width();
        it.height = size.height();
        if (!name.isEmpty()) {
            it.name = name;
        }
        return it;
    }
    void open(QList<DesktopImagePreviewItem> items, int index = 0) {
        DesktopImagePreviewDialog d;
        d.items = std::move(items);
        d.initialIndex = index;
        d.fileNamePrefix = QStringLiteral("memo-image");
        d.show();
        advance(250);
    }
    QWidget* box() { return find("imagePreviewDialog"); }
    QString counter() {
        QWidget* chip = find("previewCounter");
        // A hidden chip counts as no counter, so it gives an empty string just as a missing chip
        // does.
        return chip && chip->isVisible() ? chip->accessibleName() : QString();
    }
    QString toast() {
        auto* t = overlay().toastEntry();
        return t ? static_cast<AppHudToast*>(t->content())->message() : QString();
    }
    bool waitToast(const QString& text) {
        return waitUntil([&] {
            advance(20);
            return toast() == text;
        });
    }
    QTemporaryDir dir;
};

TEST_F(ImagePreviewDialogTest, WhatOpensAndWhatShows) {
    DesktopImagePreviewItem empty;
    open({empty, empty});
    EXPECT_TRUE(overlay().dialogs().isEmpty());
    EXPECT_TRUE(waitToast("暂无可预览图片"));

    const QString a = writePicture("a.png", quadrants(800, 600));
    const QString b = writePicture("b.png", quadrants(600, 800));
    auto hidden = local(a, {800, 600});
    hidden.displayable = false;
    open({local(a, {800, 600}), hidden}, 1);
    EXPECT_TRUE(overlay().dialogs().isEmpty());
    EXPECT_TRUE(waitToast("图片不可显示"));

    // One picture: no counter, no arrows.
    open({empty, local(a, {800, 600})}, 5);
    // The sourceless item drops out and the start index 5 lies past the end, yet the remaining
    // picture opens.
    ASSERT_TRUE(box());
    EXPECT_EQ(box()->size(), QSize(980, 720));
    EXPECT_FALSE(find("previewCounter")->isVisible());
    EXPECT_EQ(find("nextButton"), nullptr);
    // Point (5, 5) of the entry lies beside the 980 x 720 box in the 1440 x 900 window, and a
    // click there closes the viewer.
    QTest::mouseClick(overlay().dialogs().last(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] {
        advance(50);
        return overlay().dialogs().isEmpty();
    }));

    // A hidden picture before the chosen one drops out and the start follows.
    open({hidden, local(a, {800, 600}), local(b, {600, 800})}, 2);
    ASSERT_TRUE(box());
    // Index 2 counts in the list as given; without the hidden first item it becomes the second of
    // two. Next then wraps to the first.
    EXPECT_EQ(counter(), "2 / 2");
    QTest::mouseClick(find("nextButton"), Qt::LeftButton);
    advance(200);
    EXPECT_EQ(counter(), "1 / 2");
    QTest::mouseClick(find("previousButton"), Qt::LeftButton);
    advance(200);
    EXPECT_EQ(counter(), "2 / 2");
    // 600 x 800 is contained as 540 x 720 from x 220 to 760, so the red quadrant covers x 220 to
    // 490 and y 0 to 360, and (400, 250) lies in it.
    ASSERT_TRUE(waitUntil([&] { return near(box()->grab().toImage().pixelColor(400, 250), kRed, 10); }));
    tvlo::test::capturePng(window.get(), QStringLiteral("image_preview_dialog"));
}

TEST_F(ImagePreviewDialogTest, LongPictureFitsTheWidthAfterTheFirstFrame) {
    const QString tall = writePicture("tall.png", quadrants(1000, 4000));
    open({local(tall, {1000, 4000})});
    ASSERT_TRUE(box());
    EXPECT_EQ(box()->size(), QSize(980, 804));
    EXPECT_TRUE(find("previewLongChip")->isVisible());
    advance(0);
    EXPECT_EQ(find("fitButton")->accessibleName(), "还原");
    // Fitted to the width: red fills the left half at the top.
    ASSERT_TRUE(waitUntil([&] { return near(box()->grab().toImage().pixelColor(100, 40), kRed, 10); }));
    tvlo::test::capturePng(window.get(), QStringLiteral("image_preview_dialog_long"));
    // Restored, the picture is 201 wide and starts near x 389, so the sample at x 100 falls on the
    // dark ground beside it.
    QTest::mouseClick(find("fitButton"), Qt::LeftButton);
    advance(0);
    EXPECT_EQ(find("fitButton")->accessibleName(), "自适应");
    // The whole picture again: the box's left edge is dark, not red.
    EXPECT_FALSE(near(box()->grab().toImage().pixelColor(100, 40), kRed, 10));
    advance(50);
    EXPECT_EQ(find("fitButton")->accessibleName(), "自适应");
    // A quarter turn: no longer long, ordinary height.
    QTest::mouseClick(find("rotateRightButton"), Qt::LeftButton);
    advance(0);
    EXPECT_FALSE(find("previewLongChip")->isVisible());
    EXPECT_EQ(box()->size(), QSize(980, 720));
}

TEST_F(ImagePreviewDialogTest, ZoomedSwipesDoNotPageAndTheCompactToolbar) {
    const QString a = writePicture("a.png", quadrants(800, 600));
    open({local(a, {800, 600}), local(a, {800, 600})});
    ASSERT_TRUE(box());
    QTest::mouseClick(find("zoomInButton"), Qt::LeftButton);
    QTest::mousePress(box(), Qt::LeftButton, {}, QPoint(700, 300));
    // Zoomed in, this drag of 600 to the left pans the picture; after zooming out the same drag is
    // a swipe.
    QTest::mouseMove(box(), QPoint(100, 300));
    QTest::mouseRelease(box(), Qt::LeftButton, {}, QPoint(100, 300));
    advance(200);
    EXPECT_EQ(counter(), "1 / 2");
    // Not zoomed, the same swipe turns the page.
    QTest::mouseClick(find("zoomOutButton"), Qt::LeftButton);
    QTest::mousePress(box(), Qt::LeftButton, {}, QPoint(700, 300));
    QTest::mouseMove(box(), QPoint(100, 300));
    QTest::mouseRelease(box(), Qt::LeftButton, {}, QPoint(100, 300));
    advance(200);
    EXPECT_EQ(counter(), "2 / 2");

    window->resize(380, 700);
    advance(0);
    EXPECT_EQ(box()->width(), 356);
    EXPECT_EQ(find("previewToolbar")->height(), 46);
    EXPECT_EQ(find("zoomInButton")->width(), 32);
    tvlo::test::capturePng(window.get(), QStringLiteral("image_preview_dialog_compact"));
}

TEST_F(ImagePreviewDialogTest, SavingWritesTheFileOrSaysWhyNot) {
    FilePickerDriver picker;
    const QString a = writePicture("a.png", quadrants(80, 60));
    const QString broken = dir.filePath("broken.png");
    {
        QFile f(broken);
        // Opening for writing creates the file and the end of the block closes it still empty, so
        // it exists but cannot be decoded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    open({local(a, {80, 60}, "42"), local(broken, {80, 60})});
    ASSERT_TRUE(box());
    // Cancelled: nothing said.
    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    advance(100);
    // No answer is queued, so the picker reports a cancel, but it still records the suggested name
    // and type it was asked with.
    EXPECT_EQ(picker.suggestedNames.value(0), "memo-image-42.png");
    EXPECT_EQ(picker.asked.value(0).label, "PNG");
    EXPECT_EQ(toast(), "");
    // Saved byte for byte.
    const QString out = dir.filePath("out.png");
    picker.answers.push_back(out);
    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(waitToast("保存成功"));
    QFile in(a), written(out);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && written.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), written.readAll());
    // A folder that does not exist fails with the failure text.
    picker.answers.push_back(dir.filePath("missing/out.png"));
    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(waitToast("图片保存失败，请检查网络或保存位置"));

    // The empty file shows the broken picture and fails its save the same way.
    QTest::mouseClick(find("nextButton"), Qt::LeftButton);
    advance(200);
    ASSERT_TRUE(waitUntil([&] {
        advance(20);
        // The viewer's ground is dark, so a red value over 20 in the middle of the box means that
        // the broken-picture sign has been drawn.
        return box()->grab().toImage().pixelColor(490, 360).red() > 20;
    }));
    tvlo::test::capturePng(window.get(), QStringLiteral("image_preview_dialog_broken"));
    overlay().reset();
    advance(0);
    open({local(broken, {80, 60})});
    picker.answers.push_back(dir.filePath("empty.png"));
    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(waitToast("图片保存失败，请检查网络或保存位置"));
    EXPECT_FALSE(QFile::exists(dir.filePath("empty.png")));
}

TEST_F(ImagePreviewDialogTest, ServerPictureShowsThroughTheCacheAndSavesItsBytes) {
    TempAppSupport support;
    FilePickerDriver picker;
    const QByteArray png = encoded(quadrants(400, 300));
    HttpTestPeer& peer = HttpTestPeer::shared();
    peer.reset();
    // The handler holds its own copy of the bytes. The peer is shared between tests, so it is
    // reset before and after use to keep this handler from answering others.
    peer.setHandler([png](const RecordedRequest& r) {
        return r.path == "/img/q.png" ? PeerResponse::text(png, 200, "image/png")
                                      : PeerResponse::text("missing", 404);
    });
    DesktopImagePreviewItem item;
    item.key = peer.baseUrl() + QStringLiteral("/img/q.png");
    item.width = 400;
    item.height = 300;
    DesktopImagePreviewItem missing = item;
    missing.key = peer.baseUrl() + QStringLiteral("/img/none.bmp");
    open({item, missing});
    ASSERT_TRUE(box());
    // The 400 x 300 picture is enlarged to 960 x 720, which puts (300, 200) in its red quadrant;
    // at its own size in the middle it would begin at y 210.
    ASSERT_TRUE(waitUntil([&] { return near(box()->grab().toImage().pixelColor(300, 200), kRed, 10); }));

    const QString out = dir.filePath("saved.png");
    picker.answers.push_back(out);
    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(waitToast("保存成功"));
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), png);

    // A picture the server does not have fails its save; its name suggests ".jpg".
    QTest::mouseClick(find("nextButton"), Qt::LeftButton);
    advance(200);
    picker.answers.push_back(dir.filePath("none.jpg"));
    QTest::mouseClick(find("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(waitToast("图片保存失败，请检查网络或保存位置"));
    // The address ends in .bmp, which the name rule turns into .jpg, and the label of the picker's
    // file type follows it.
    EXPECT_TRUE(picker.suggestedNames.last().endsWith(".jpg"));
    EXPECT_EQ(picker.asked.last().label, "JPG");
    peer.reset();
}
