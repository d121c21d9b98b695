// PNG export: picture size limits, expanded copies, node images and the bytes written.
#include "layout_kit.h"
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/rendering/mind_map_image_exporter.h"
#include "support/coro.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

namespace mindmap::test {
namespace {

// A root node of the given outer size: 14 characters of 10 make the 200-wide default; a
// wider one is fixed by its style, and height beyond 60 comes from an image.
MindMapData rootOf(double width, double height) {
    // The image height is what remains after the rest of the node: 20 and 40 make the plain 60,
    // and an image adds 8 more. For a height of 3996 the image is 3928, and 3928 + 20 + 8 + 40
    // gives 3996 again. The sums hold only under FixedText(10, 40), which the caller must create
    // first.
    NodeData::Fields f;
    f.style = NodeStyle{.fontSize = 1000, .width = width};
    if (height > 60)
        f.images = {ImageData{QStringLiteral("big"), 10, height - 20 - 8 - 40, ImageFit::contain}};
    MindMapData data;
    data.nodeData = makeNode("root", QString(14, QLatin1Char('r')), {}, f);
    return data;
}

TEST(ImageExportTest, MeasureFitsThePictureIntoTheLimits) {
    FixedText text(10, 40);
    // The bounds are the 200 by 60 root grown by 2 on each side, so 204 by 64. A margin of 24 a
    // side makes 252 by 112, and scale 2 makes 504 by 224.
    const MindMapImageLayout small = MindMapImageExporter::measure(rootOf(200, 60));
    EXPECT_EQ(small.bounds, QRectF(QPointF(-2, -2), QPointF(202, 62)));
    EXPECT_EQ(small.width, 504);
    EXPECT_EQ(small.height, 224);
    EXPECT_DOUBLE_EQ(small.scale, 2);

    // Bounds of 16000 plus 48 of margin are 16048, which at scale 2 would pass 16384. The scale
    // drops to 16384 / 16048, about 1.02, and the height follows it: 112 becomes 114 after
    // rounding down.
    const MindMapImageLayout wide = MindMapImageExporter::measure(rootOf(15996, 60));
    EXPECT_EQ(wide.width, 16384);
    EXPECT_EQ(wide.height, static_cast<int>(std::floor(112 * 16384.0 / 16048)));
    // Here 16400 + 48 = 16448 is wider than 16384 even at scale 1, so the export is refused
    // instead of shrunk below full size.
    EXPECT_THROW(MindMapImageExporter::measure(rootOf(16396, 60)), MindMapImageTooLargeException);

    // Neither side is near 16384, so the area decides: 4898 squared is 23,990,404, while 4899
    // squared passes 24 million. At 4996 the picture is 5048 a side, over 25 million pixels at
    // scale 1, and is refused.
    const MindMapImageLayout square = MindMapImageExporter::measure(rootOf(3996, 3996));
    EXPECT_EQ(square.width, 4898);
    EXPECT_EQ(square.height, 4898);
    EXPECT_THROW(MindMapImageExporter::measure(rootOf(4996, 4996)), MindMapImageTooLargeException);

    // Caught by hand because the message is checked too, which EXPECT_THROW cannot do.
    try {
        MindMapImageExporter::measure(rootOf(std::nan(""), 60));
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid mind map image size");
    }
}

TEST(ImageExportTest, CollapsedBranchesAreMeasuredExpandedWithoutChangingTheInput) {
    FixedText text;
    NodeData::Fields closed;
    closed.expanded = false;
    MindMapData data;
    // Root and "a" are both collapsed, so "hidden" gets a layout only if expansion reaches every
    // level.
    data.nodeData = makeNode("root", "r", {makeNode("a", "a", {makeNode("hidden", "h")}, closed)}, closed);
    const MindMapImageLayout m = MindMapImageExporter::measure(data);
    EXPECT_TRUE(m.layouts->contains("hidden"));
    EXPECT_TRUE(m.data.nodeData->expanded());
    // Nodes are held through pointers, so a shallow copy expanded in place would show up here, at
    // the root or one level down.
    EXPECT_FALSE(data.nodeData->expanded());
    EXPECT_FALSE(data.nodeData->children()[0]->expanded());
}

MindMapData withImages(const std::vector<QString>& urls) {
    NodeList children;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        NodeData::Fields f;
        f.images = {ImageData{urls[i], 40, 30, ImageFit::contain}};
        // The index is the id, so nodes that share a URL remain distinct.
        children.push_back(makeNode(QString::number(i), "n", {}, f));
    }
    MindMapData data;
    data.nodeData = makeNode("root", "root", children);
    return data;
}

TEST(ImageExportTest, ImagesStillLoadingFailButFailedBlankAndUnviewedOnesArePlaceholders) {
    FixedText text;
    QImage blue(8, 8, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    const MindMapData data = withImages({"a", "a", "broken", " "});
    const MindMapImageLayout m = MindMapImageExporter::measure(data);
    ExportImages view;
    view.loaded.insert("a", blue);
    view.failedUrls.insert("broken");
    const ImageMap collected = MindMapImageExporter::collectImages(m, view);
    // Two nodes use "a" but the map is keyed by URL, so one entry serves both; the failed and the
    // blank URL add none.
    EXPECT_EQ(collected.size(), 1);
    EXPECT_TRUE(collected.contains("a"));
    // Without a view nothing will load: every image is a placeholder.
    EXPECT_TRUE(MindMapImageExporter::collectImages(m, std::nullopt).isEmpty());
    // "broken" is now neither loaded nor failed, which counts as still loading.
    view.failedUrls.clear();
    EXPECT_THROW(MindMapImageExporter::collectImages(m, view), MindMapImageNotReadyException);
    EXPECT_THROW(tvlo::test::runSync(MindMapImageExporter::encode(data, view, MindMapStrings::zh())),
                 MindMapImageNotReadyException);
    view.failedUrls.insert("broken");
    // Recording the failure again is enough for the same document to encode, with the blank URL
    // still in it.
    EXPECT_FALSE(tvlo::test::runSync(MindMapImageExporter::encode(data, view, MindMapStrings::zh())).isEmpty());
}

TEST(ImageExportTest, EncodesAPngOnTheOpaqueBackground) {
    FixedText text(10, 40);
    MindMapData data = rootOf(200, 60);
    // The alpha is 0x20, yet the corners must read 0xFF336699: the colour is made opaque, not
    // blended with anything.
    data.theme.variables.bgColor = 0x20336699;
    const QByteArray bytes = tvlo::test::runSync(MindMapImageExporter::encode(data, ExportImages{}, MindMapStrings::zh()));
    QImage image;
    ASSERT_TRUE(image.loadFromData(bytes, "PNG"));
    EXPECT_EQ(image.size(), QSize(504, 224));
    EXPECT_EQ(image.pixel(0, 0), 0xFF336699U);
    EXPECT_EQ(image.pixel(503, 223), 0xFF336699U);
    // The root is drawn in the middle.
    EXPECT_EQ(image.pixelColor(252, 112).rgba(), MindMapTheme::light().variables.rootBgColor);
    EXPECT_THROW(tvlo::test::runSync(MindMapImageExporter::encode(rootOf(16396, 60), std::nullopt, MindMapStrings::zh())),
                 MindMapImageTooLargeException);
}

} // namespace
} // namespace mindmap::test
