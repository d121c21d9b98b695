// Outside pictures decoded at the size they are shown at: the target sizes, the header budget
// and the memory a 30000 × 30000 picture costs, with PNGs built in the test.
#include "images/solid_png.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/image_validation_util.h"
#include "utils/image/shown_image_decoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct PeakMeter {
    long startKb = 0;
    PeakMeter() {
        // Earlier tests in the binary cannot hide the peak of the one measured.
        EXPECT_TRUE(tvlo::bench::resetPeakRss());
        startKb = tvlo::bench::procStatusKb("VmRSS:");
    }
    long growthMb() const { return (tvlo::bench::procStatusKb("VmHWM:") - startKb) / 1024; }
};

// A picture of `source` pixels asked for at `request` comes out at `expected`.
struct Row {
    const char* name;
    QSize source;
    ShownImageSize request;
    QSize expected;
};

} // namespace

TEST(ShownImageDecoderTest, TargetSizesFollowTheRequestWithinTheBudgets) {
    using P = ImageResizePolicy;
    const std::vector<Row> rows = {
        {"nothing asked: its own size", {800, 600}, {}, {800, 600}},
        {"exact both sides", {800, 600}, {100, 50, P::exact}, {100, 50}},
        {"exact width keeps the proportions", {800, 600}, {400, std::nullopt, P::exact}, {400, 300}},
        {"fit within", {4000, 1000}, {384, 384, P::fit}, {384, 96}},
        {"cover the box", {4000, 3000}, {200, 100, P::cover}, {200, 150}},
        {"cover never enlarges", {100, 80}, {200, 100, P::cover}, {100, 80}},
        {"shrink to a width", {3000, 1000}, {1000, std::nullopt, P::shrink}, {1000, 333}},
        {"shrink never enlarges", {300, 100}, {1000, 1000, P::shrink}, {300, 100}},
        {"a huge ask stays within the shown budget", {4000, 4000}, {8192, 8192, P::exact}, {4096, 4096}},
        {"a long picture at its own size within the shown budget", {1000, 24000}, {}, {836, 20066}},
        {"a long screenshot still shows", {1000, 30000}, {224, std::nullopt, P::fit}, {224, 6720}},
        {"a header over the source budget", {30000, 30000}, {384, 384, P::fit}, {}},
        {"an empty header", {0, 10}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ShownImageDecoder::targetSize(row.source, row.request), row.expected);
    }
    // A decoder that decodes scaled takes headers far over the source budget.
    EXPECT_EQ(ShownImageDecoder::targetSize({8000, 6000}, {520, 520, P::cover}, true), QSize(693, 520));
    EXPECT_EQ(ShownImageDecoder::targetSize({20000, 20000}, {520, 520, P::cover}, true), QSize(520, 520));
    EXPECT_EQ(ShownImageDecoder::targetSize({60000, 60000}, {520, 520, P::cover}, true), QSize());
}

TEST(ShownImageDecoderTest, APhotoOverTheSourceBudgetDecodesScaledAtItsBox) {
    ImageValidationUtil::ensureDecoderAllocationLimit();
    // A 48 MP photo as a phone takes it (grey, to keep the test's own picture small).
    QByteArray jpeg;
    {
        QImage photo(8000, 6000, QImage::Format_Grayscale8);
        photo.fill(128);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(photo.save(&buffer, "JPEG", 60));
    }
    PeakMeter peak;
    const ShownImageDecoder::Result r =
        ShownImageDecoder::decodeBytes(jpeg, ShownImageSize{520, 520, ImageResizePolicy::cover});
    EXPECT_EQ(r.status, ShownImageDecoder::Status::ok);
    EXPECT_EQ(r.sourceSize, QSize(8000, 6000));
    EXPECT_EQ(r.image.size(), QSize(693, 520));
    EXPECT_EQ(qGray(r.image.pixel(10, 10)), 128);
    EXPECT_LT(peak.growthMb(), 30);
}

// Each measurement starts from a restarted peak, so earlier tests of the binary cannot hide it.
TEST(ShownImageDecoderTest, AHugeHeaderIsRefusedBeforeDecodingAndALargePictureDecodesScaled) {
    // The decoders' limit as the program raises it for the writer's own pictures.
    ImageValidationUtil::ensureDecoderAllocationLimit();
    const QByteArray huge = imgtest::solidPng(30000, 30000);
    ASSERT_LT(huge.size(), 4 * 1024 * 1024);
    {
        QByteArray copy = huge;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        ASSERT_EQ(QImageReader(&buffer).size(), QSize(30000, 30000));
    }
    {
        PeakMeter peak;
        const ShownImageDecoder::Result r =
            ShownImageDecoder::decodeBytes(huge, ShownImageSize{384, std::nullopt, ImageResizePolicy::fit});
        EXPECT_EQ(r.status, ShownImageDecoder::Status::tooLarge);
        EXPECT_TRUE(r.image.isNull());
        EXPECT_EQ(r.sourceSize, QSize(30000, 30000));
        EXPECT_LT(peak.growthMb(), 20);
        // The roads that decode outside bytes refuse it the same way.
        EXPECT_TRUE(tvlo::test::runSync(ImageUtil::bytesToImage(huge)).isNull());
    }
    {
        // Within the source budget: decoded once, handed out at the feed's size.
        const QByteArray large = imgtest::solidPng(5000, 5000);
        PeakMeter peak;
        const ShownImageDecoder::Result r =
            ShownImageDecoder::decodeBytes(large, ShownImageSize{384, std::nullopt, ImageResizePolicy::fit});
        EXPECT_EQ(r.status, ShownImageDecoder::Status::ok);
        EXPECT_EQ(r.image.size(), QSize(384, 384));
        EXPECT_EQ(r.image.pixel(10, 10), qRgb(0, 0, 0));
        EXPECT_LT(peak.growthMb(), 150);
    }
}

TEST(ShownImageDecoderTest, ALargePngDecodesAtItsShownSizeWithoutItsFullFrame) {
    ImageValidationUtil::ensureDecoderAllocationLimit();
    // Full frames of 137 and 114 MB: the reader scales row by row and never holds one.
    const std::vector<Row> rows = {
        {"a comment's single picture, 260 × 260 at ratio 2", {6000, 6000}, {520, 520, ImageResizePolicy::cover}, {520, 520}},
        {"a long screenshot at a comment's width", {1000, 30000}, {136, std::nullopt, ImageResizePolicy::fit}, {136, 4080}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray png = imgtest::solidPng(row.source.width(), row.source.height());
        PeakMeter peak;
        const ShownImageDecoder::Result r = ShownImageDecoder::decodeBytes(png, row.request);
        EXPECT_EQ(r.status, ShownImageDecoder::Status::ok);
        EXPECT_EQ(r.image.size(), row.expected);
        EXPECT_EQ(r.image.pixel(row.expected.width() / 2, row.expected.height() / 2), qRgb(0, 0, 0));
        EXPECT_LT(peak.growthMb(), 40);
    }
    // Colours and transparency are averaged over the pixels each target pixel covers.
    QImage halves(40, 40, QImage::Format_ARGB32);
    halves.fill(Qt::transparent);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 20; ++x) halves.setPixel(x, y, y < 20 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(halves.save(&buffer, "PNG"));
    const QImage small = ShownImageDecoder::decodeBytes(bytes, {4, 4, ImageResizePolicy::exact}).image;
    ASSERT_EQ(small.size(), QSize(4, 4));
    EXPECT_EQ(small.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(small.pixel(1, 3), qRgb(0, 0, 255));
    EXPECT_EQ(qAlpha(small.pixel(3, 1)), 0);
}

TEST(ShownImageDecoderTest, APngOverTheSourceBudgetIsShrunkRowByRowWhateverItsType) {
    ImageValidationUtil::ensureDecoderAllocationLimit();
    // Quadrants of four greys; Qt's own reader holds the full frame of these types.
    struct Png {
        const char* name;
        QSize source;
        bool interlaced;
        bool alpha;
        ShownImageSize request;
        QSize expected;
    };
    const std::vector<Png> rows = {
        {"8000 × 6000 grey in a comment's box", {8000, 6000}, false, false, {520, 520, ImageResizePolicy::cover}, {693, 520}},
        {"16000 × 12000 grey at a post's width", {16000, 12000}, false, false, {720, std::nullopt, ImageResizePolicy::shrink}, {720, 540}},
        {"8000 × 6000 grey, interlaced", {8000, 6000}, true, false, {400, 300, ImageResizePolicy::fit}, {400, 300}},
        {"8000 × 6000 grey with alpha, its right half clear", {8000, 6000}, false, true, {400, 300, ImageResizePolicy::fit}, {400, 300}},
    };
    for (const Png& row : rows) {
        SCOPED_TRACE(row.name);
        const int w = row.source.width();
        const int h = row.source.height();
        const auto value = [w, h](int x, int y) { return (x < w / 2 ? 40 : 200) + (y < h / 2 ? 0 : 30); };
        std::function<int(int, int)> alpha;
        if (row.alpha) {
            alpha = [w](int x, int) { return x < w / 2 ? 255 : 0; };
        }
        const QByteArray png = imgtest::greyPng(w, h, value, row.interlaced, alpha);
        PeakMeter peak;
        const ShownImageDecoder::Result r = ShownImageDecoder::decodeBytes(png, row.request);
        EXPECT_LT(peak.growthMb(), 20) << "the source frame alone is 48 MB";
        ASSERT_EQ(r.status, ShownImageDecoder::Status::ok);
        EXPECT_EQ(r.sourceSize, row.source);
        ASSERT_EQ(r.image.size(), row.expected);
        const int tw = r.image.width();
        const int th = r.image.height();
        EXPECT_EQ(qGray(r.image.pixel(tw / 4, th / 4)), 40);
        EXPECT_EQ(qGray(r.image.pixel(tw / 4, th * 3 / 4)), 70);
        EXPECT_EQ(qGray(r.image.pixel(0, th - 1)), 70) << "the last row is filled";
        if (row.alpha) {
            EXPECT_EQ(qAlpha(r.image.pixel(tw / 4, th / 4)), 255);
            EXPECT_EQ(qAlpha(r.image.pixel(tw * 3 / 4, th / 4)), 0);
        } else {
            EXPECT_EQ(qGray(r.image.pixel(tw * 3 / 4, th / 4)), 200);
            EXPECT_EQ(qGray(r.image.pixel(tw - 1, th - 1)), 230);
        }
    }
    // Cut short: refused, not shown half.
    const QByteArray whole = imgtest::greyPng(8000, 6000, [](int x, int) { return x & 0xFF; });
    EXPECT_TRUE(ShownImageDecoder::decodeBytes(whole.left(whole.size() / 2), {400, 300, ImageResizePolicy::fit}).image.isNull());
}
