// A map from a sync or an import may carry any number as a node's font size; the engine keeps
// it within what it can draw, so laying out such a map costs what a normal one does.
#include "mind_map_test_kit.h"

#include "mindmap_engine/src/layout/text_measure.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace mindmap::test {
namespace {

TEST(FontSizeTest, SizesOutsideTheDrawableRangeAreClampedOnRead) {
    struct Case {
        const char* name;
        Json size;
        double read;
        const char* written;
    };
    const Case cases[] = {
        {"zero", 0, 1, "1.0"},
        {"negative", -1, 1, "1.0"},
        {"below a pixel", 0.01, 1, "1.0"},
        {"huge", 1e9, 400, "400.0"},
        {"largest double", std::numeric_limits<double>::max(), 400, "400.0"},
        {"not a number", std::nan(""), 1, "1.0"},
        {"infinite", std::numeric_limits<double>::infinity(), 400, "400.0"},
        {"minus infinity", -std::numeric_limits<double>::infinity(), 1, "1.0"},
        {"ordinary", 12.5, 12.5, "12.5"},
        {"the largest kept", 400, 400, "400.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json map = {{"nodeData", {{"id", "root"}, {"topic", "书"}, {"style", {{"fontSize", c.size}}}}}};
        const MindMapData data = MindMapData::fromJson(map);
        ASSERT_TRUE(data.nodeData->style());
        EXPECT_EQ(data.nodeData->style()->fontSize, c.read);
        // Written back, the map keeps the clamped size.
        const std::string text = write(*data.nodeData);
        EXPECT_NE(text.find(std::string("\"fontSize\":") + c.written), std::string::npos) << text;
        EXPECT_EQ(read(write(data)).nodeData->style()->fontSize, c.read);
    }
}

TEST(FontSizeTest, TextIsMeasuredAtOnePixelAtLeast) {
    for (const double size : {0.0, -5.0, 0.01, std::nan("")}) {
        SCOPED_TRACE(size);
        EXPECT_DOUBLE_EQ(fontFor(TextSpec{.fontSize = size}).pointSizeF() * 96.0 / 72.0, 1.0);
    }
    EXPECT_DOUBLE_EQ(fontFor(TextSpec{.fontSize = 14}).pointSizeF() * 96.0 / 72.0, 14.0);
}

} // namespace
} // namespace mindmap::test
