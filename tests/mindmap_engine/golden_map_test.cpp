// A whole map with every mark, drawn with the pinned Noto fonts and held against its stored
// picture. TVLO_UPDATE_GOLDEN=1 writes it anew; every run leaves it under test_png to look at.
#include "layout_kit.h"
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/rendering/map_bounds.h"
#include "mindmap_engine/src/rendering/mind_map_painter.h"
#include "mindmap_engine/src/rendering/paint_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

// Sets the application font for one scope. The member initialiser saves the old font before the
// constructor body replaces it, and the destructor puts it back, so tests that run later see their
// usual font. It has to exist before render(), because the text is measured for the layout as well
// as drawn.
struct PinnedFont {
    QFont previous = QGuiApplication::font();
    PinnedFont() {
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setStyleHint(QFont::SansSerif);
        QGuiApplication::setFont(font);
    }
    ~PinnedFont() { QGuiApplication::setFont(previous); }
};

// Each mark sits on a node of its own so that the tests can look for it separately. The ids are
// what render() uses for selection, opacity and editing, and what boxOf() looks up, so renaming
// one here means changing those places too.
MindMapData sampleMap() {
    NodeList many;
    // These twelve children belong to the collapsed branch and get no layout, which a test checks
    // with "m0".
    for (int i = 0; i < 12; ++i)
        many.push_back(makeNode("m" + QString::number(i), "章"));
    const auto chapter = makeNode("ch", "第一卷：风起青萍之末，少年离乡", {
        makeNode("c1", "初入江湖", {}, fields([](NodeData::Fields& f) {
            f.tags = {TagData{QStringLiteral("伏笔")}, TagData{QStringLiteral("重要")}};
            f.icons = {QStringLiteral("⭐")};
        })),
        makeNode("c2", "拜师", {}, fields([](NodeData::Fields& f) {
            f.binding = NodeBindingData{"character", "x", QStringLiteral("林青"), true};
        })),
        makeNode("c3", "插图", {}, fields([](NodeData::Fields& f) {
            // Only the first picture is supplied by render(). The second has no entry in the image
            // map, so the painter also goes through the case of an absent image.
            f.images = {ImageData{QStringLiteral("mem://pic"), 60, 40, ImageFit::cover},
                        ImageData{QStringLiteral("mem://missing"), 40, 40, ImageFit::contain}};
        })),
    });
    const auto collapsed = makeNode("cl", "番外", many, fields([](NodeData::Fields& f) {
        f.expanded = false;
        f.hyperLink = QStringLiteral("https://example.com");
    }));
    // This colour, E5 39 35 after the opaque alpha byte, is searched for between the boxes of "l"
    // and the root.
    const auto left = makeNode("l", "人物", {makeNode("l1", "主角"), makeNode("l2", "反派")},
                               fields([](NodeData::Fields& f) { f.branchColor = 0xFFE53935; }));
    MindMapData data;
    data.nodeData = makeNode("root", "长篇小说大纲", {chapter, left, collapsed});
    data.arrows = {ArrowData{"a1", "c1", "l2", QStringLiteral("宿敌")}};
    ArrowData solid{"a2", "c3", "cl"};
    solid.bidirectional = true;
    // The empty dash list makes the line solid, and the colour is the green that a test looks for.
    solid.style = ArrowStyle{0xFF43A047, 1.5, std::vector<double>{}, 0.8};
    data.arrows.push_back(solid);
    data.summaries = {SummaryData{"s", "ch", 0, 1, QStringLiteral("开篇")}};
    return data;
}

// Keeps the layout and the transform beside the picture, so that a test can work out where a node
// must appear instead of carrying fixed pixel positions.
struct Rendered {
    QImage image;
    MindMapData data;
    std::shared_ptr<LayoutMap> layouts;
    QTransform transform; // map coordinates to the image's pixels
};

Rendered render() {
    const MindMapData data = sampleMap();
    auto layouts = std::make_shared<LayoutMap>(LayoutEngine().calculateLayout(*data.nodeData, data.theme, data.direction));
    const QRectF bounds = calculateMindMapBounds(data, *layouts);
    // The fractional bounds are rounded up and 20 pixels are added, 10 for the margin on each
    // side. Bounds 801.3 wide give an image 822 wide.
    const QSize size(static_cast<int>(std::ceil(bounds.width())) + 20, static_cast<int>(std::ceil(bounds.height())) + 20);
    QImage image = canvas(size.width(), size.height(), qcolor(data.theme.variables.bgColor));
    // Both gradients stay within a colour channel: the largest values are 29 * 8 = 232 and 19 * 12
    // = 228. At 30 by 20 the picture has the same proportions as its 60 by 40 box.
    QImage pic(30, 20, QImage::Format_ARGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            pic.setPixelColor(x, y, QColor(x * 8, 120, y * 12));
    MindMapPainter::Inputs in;
    in.data = data;
    in.nodeLayouts = layouts;
    // Moves the top left corner of the bounds to (10, 10). If the map begins at x = -350, the
    // shift is 360.
    in.transform = QTransform::fromTranslate(10 - bounds.left(), 10 - bounds.top());
    in.images = std::make_shared<const ImageMap>(ImageMap{{QStringLiteral("mem://pic"), pic}});
    in.selectedNodeIds = std::make_shared<const IdSet>(IdSet{"c1"});
    in.selectedArrowId = QStringLiteral("a1");
    in.nodeOpacities = std::make_shared<const OpacityMap>(OpacityMap{{"l1", 0.35}});
    in.editingNodeId = QStringLiteral("l2");
    in.editingSelection = TextRange{0, 1};
    // The leading byte is the alpha: 0x66 is 102 of 255, or 40 %, so the text under the selection
    // stays visible.
    in.editingSelectionColor = 0x662196F3;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Copied out first, because the next line moves the inputs into the painter and the transform
    // is still needed for the result.
    const QTransform transform = in.transform;
    MindMapPainter(std::move(in)).paint(painter, QSizeF(size));
    // The painter has to let go of the image before the image is converted and returned.
    painter.end();
    return {image.convertToFormat(QImage::Format_ARGB32), data, layouts, transform};
}

// Where the layout put the node, in the image's pixels.
QRect boxOf(const Rendered& r, const char* id) {
    // A node without a layout, such as a child of a collapsed branch, gives an empty rectangle,
    // which the tests assert against before measuring. toAlignedRect rounds outwards, so the box
    // can include a partly covered pixel at each edge.
    const NodeLayout* layout = r.layouts->find(QString::fromLatin1(id));
    return layout ? r.transform.mapRect(layout->bounds()).toAlignedRect() : QRect();
}

// Counts the pixels whose red, green and blue differences add up to at most the tolerance; alpha
// is ignored. Against (229, 57, 53), a pixel (235, 60, 60) is off by 6 + 3 + 7 = 16 and counts at
// the default of 24. The region is clipped to the image, and an empty one gives 0.
int pixelsNear(const QImage& img, const QRect& region, QColor color, int tolerance = 24) {
    int n = 0;
    const QRect r = region & img.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor p = img.pixelColor(x, y);
            n += std::abs(p.red() - color.red()) + std::abs(p.green() - color.green()) +
                     std::abs(p.blue() - color.blue()) <=
                 tolerance;
        }
    return n;
}

// Dark means an HSL lightness below 110, the mean of the largest and smallest channel. The branch
// red (229, 57, 53) has 141 and does not count, so a coloured line of that kind is not mistaken
// for text.
int darkPixels(const QImage& img, const QRect& region) {
    int n = 0;
    const QRect r = region & img.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixelColor(x, y).lightness() < 110;
    return n;
}

// Returns the worst difference in a single channel, alpha included, not a sum. The loops follow
// the size of the first image, so the caller must have checked that both sizes are equal.
int largestDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            worst = std::max({worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())});
        }
    return worst;
}

TEST(GoldenMapTest, SampleMapMatchesItsStoredPicture) {
    PinnedFont font;
    const QImage image = render().image;
    const QString outDir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_png");
    QDir().mkpath(outDir);
    // Saved before any check, so the picture is there to look at even when the comparison fails.
    image.save(outDir + QStringLiteral("/mind_map_sample.png"));
    const QString golden = QStringLiteral(TVLO_MINDMAP_GOLDEN_DIR "/mind_map_sample.png");
    // Only the presence of the variable counts, so a value of 0 also rewrites the stored picture.
    // Such a run compares nothing.
    if (qEnvironmentVariableIsSet("TVLO_UPDATE_GOLDEN")) {
        ASSERT_TRUE(image.save(golden));
        return;
    }
    // A missing file loads as a null image and stays null through the conversion, which the next
    // check reports. Both images have the same format when they are compared.
    const QImage stored = QImage(golden).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(stored.isNull()) << "no stored picture";
    ASSERT_EQ(stored.size(), image.size());
    // One step per channel is allowed for rounding; anything more fails, even in a single pixel.
    EXPECT_LE(largestDifference(stored, image), 1);
}

// What the picture must show whatever was stored: the boxes where the layout puts them, in the
// colours of the map's style.
TEST(GoldenMapTest, TheBoxesStandWhereTheLayoutPutsThemInTheStylesColours) {
    PinnedFont font;
    const Rendered r = render();
    const QImage& img = r.image;
    const ThemeVariables& v = r.data.theme.variables;
    const QColor background = qcolor(v.bgColor);
    // Two opposite corners lie within the 10 pixel margin, so they show the bare background unless
    // something is drawn beyond the computed bounds.
    EXPECT_EQ(img.pixelColor(1, 1), background);
    EXPECT_EQ(img.pixelColor(img.width() - 2, img.height() - 2), background);

    // The root: a box of the root's colour with its text in the root's text colour, and that
    // colour nowhere else.
    const QRect root = boxOf(r, "root");
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(img.rect().contains(root));
    const int rootArea = root.width() * root.height();
    EXPECT_GT(pixelsNear(img, root, qcolor(v.rootBgColor)), rootArea / 2);
    EXPECT_GT(pixelsNear(img, root, qcolor(v.rootColor)), 20) << "the title on the root";
    // Matches in the whole image minus those inside the box must be zero. The narrow tolerance of
    // 6 keeps blended edge pixels and merely similar colours out of the count.
    EXPECT_EQ(pixelsNear(img, img.rect(), qcolor(v.rootBgColor), 6) - pixelsNear(img, root, qcolor(v.rootBgColor), 6),
              0)
        << "the root's colour outside its box";

    // The main branches stand on the sides the layout gave them, each box carrying its title.
    const QRect left = boxOf(r, "l");
    const QRect chapter = boxOf(r, "ch");
    const QRect collapsed = boxOf(r, "cl");
    ASSERT_FALSE(left.isEmpty());
    ASSERT_FALSE(chapter.isEmpty());
    ASSERT_FALSE(collapsed.isEmpty());
    EXPECT_LT(left.right(), root.left());
    EXPECT_GT(chapter.left(), root.right());
    EXPECT_GT(collapsed.left(), root.right());
    // y grows downwards, so the branch that comes first in the document has to end above the top
    // of the later one.
    EXPECT_LT(chapter.bottom(), collapsed.top()) << "the right side in document order";
    // The two limits belong together: more than 15 dark pixels prove that a title is there, and
    // fewer than half of the area that the box itself is not filled dark. The list includes the
    // selected node "c1" and "l2", which is being edited.
    for (const char* id : {"l", "ch", "cl", "c1", "c2", "l2"}) {
        const QRect box = boxOf(r, id);
        ASSERT_FALSE(box.isEmpty()) << id;
        EXPECT_TRUE(img.rect().contains(box)) << id;
        EXPECT_GT(darkPixels(img, box), 15) << "the title of " << id;
        EXPECT_LT(darkPixels(img, box), box.width() * box.height() / 2) << id << " is no filled box";
    }
    // The node drawn at 35 % opacity shows its title faded: drawn, but nowhere dark.
    const QRect faded = boxOf(r, "l1");
    ASSERT_FALSE(faded.isEmpty());
    // Fading lifts the text above the limit for dark: black at 35 % over white comes to about 166,
    // against 110. The next check counts the pixels that differ from the background, so a title
    // that was not drawn at all would fail there.
    EXPECT_EQ(darkPixels(img, faded), 0);
    EXPECT_GT(faded.width() * faded.height() - pixelsNear(img, faded, background, 6), 15);
    // A collapsed branch lays out none of its children.
    EXPECT_EQ(r.layouts->find(QStringLiteral("m0")), nullptr);

    // The left branch's own colour draws its links, between its box and the root's.
    const QRect leftLinks(left.right() + 1, std::min(left.top(), root.top()), root.left() - left.right() - 1,
                          std::max(left.bottom(), root.bottom()) - std::min(left.top(), root.top()) + 1);
    // A thin antialiased line need not reach its full colour in a pixel, hence a tolerance of 60
    // instead of 24.
    EXPECT_GT(pixelsNear(img, leftLinks, QColor(0xE5, 0x39, 0x35), 60), 10);
    // The solid arrow in its style's green.
    EXPECT_GT(pixelsNear(img, img.rect(), QColor(0x43, 0xA0, 0x47), 60), 20);
}

} // namespace
} // namespace mindmap::test
