// Average colours of real PNG pictures.
#include "pages/book/utils/editor_background_color_sampler.h"
#include "support/coro.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

namespace {

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

QImage filled(int w, int h, QRgb argb) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(argb));
    return image;
}

TEST(EditorBackgroundColorSampler, AveragesInLinearLight) {
    QImage bw(2, 1, QImage::Format_RGB32);
    bw.setPixel(0, 0, 0xFF000000);
    bw.setPixel(1, 0, 0xFFFFFFFF);
    // The plain average would be 0x80; in linear light it is lighter.
    EXPECT_EQ(EditorBackgroundColorSampler::_sampleBackgroundArgb(png(bw)), 0xFFBCBCBCu);

    EXPECT_EQ(EditorBackgroundColorSampler::_sampleBackgroundArgb(png(filled(10, 10, 0xFF336699))),
              0xFF336699u);
    EXPECT_EQ(EditorBackgroundColorSampler::_sampleBackgroundArgb(png(filled(3, 3, 0x00FFFFFF))),
              std::nullopt);
    // Nearly invisible pixels (alpha at most 0.05) do not count.
    QImage faint = filled(2, 1, 0xFF102030);
    faint.setPixel(1, 0, qRgba(255, 255, 255, 12));
    EXPECT_EQ(EditorBackgroundColorSampler::_sampleBackgroundArgb(png(faint)), 0xFF102030u);
    EXPECT_EQ(EditorBackgroundColorSampler::_sampleBackgroundArgb("not a picture"), std::nullopt);
    EXPECT_EQ(EditorBackgroundColorSampler::_sampleBackgroundArgb(QByteArray()), std::nullopt);
}

TEST(EditorBackgroundColorSampler, LargePictureIsAreaAveraged) {
    // Left half red, right half blue, 4000 x 100: the 24 x 24 grid still splits it evenly.
    QImage wide(4000, 100, QImage::Format_RGB32);
    wide.fill(0xFFFF0000);
    for (int y = 0; y < 100; ++y) {
        for (int x = 2000; x < 4000; ++x) {
            wide.setPixel(x, y, 0xFF0000FF);
        }
    }
    const auto argb = EditorBackgroundColorSampler::_sampleBackgroundArgb(png(wide));
    ASSERT_TRUE(argb);
    EXPECT_EQ(*argb, 0xFFBC00BCu);
    // A thin line of one colour in a large picture is kept in proportion, not skipped.
    QImage stripe = filled(480, 480, 0xFF000000);
    for (int y = 0; y < 480; ++y) {
        stripe.setPixel(0, y, 0xFFFFFFFF);
    }
    const auto withStripe = EditorBackgroundColorSampler::_sampleBackgroundArgb(png(stripe));
    ASSERT_TRUE(withStripe);
    EXPECT_GT(qRed(*withStripe), 0);
}

TEST(EditorBackgroundColorSampler, SamplesOnWorker) {
    const auto color =
        tvlo::test::runSync(EditorBackgroundColorSampler::sample(png(filled(4, 4, 0xFFCC8844))));
    ASSERT_TRUE(color);
    EXPECT_EQ(color->rgba(), 0xFFCC8844u);
    EXPECT_FALSE(tvlo::test::runSync(EditorBackgroundColorSampler::sample(QByteArray("x"))));
}

} // namespace
