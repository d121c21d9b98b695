/*
 * Checks the value semantics of the map's records: generated ids, equality and hashes, and the
 * copying edits of nodes, bindings and summaries. Nodes are handled through NodePtr, so comparing
 * two pointers asks whether they are the same object, while comparing what they point to asks
 * whether the contents match; several tests assert both to show that an edit built a new node.
 * Each test builds its own records, from field structs, the kit's node() and document(), or JSON
 * text, and shares nothing but three constant images.
 */
#include "mind_map_test_kit.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

using namespace mindmap;
using mindmap::test::node;

const ImageData imageA{.url = "A"};
const ImageData imageB{.url = "B"};
const ImageData imageC{.url = "C"};

// Id and topic are fixed, so two results can differ in their image fields alone and a failed
// comparison points there.
NodePtr withImages(std::optional<ImageData> image, std::vector<ImageData> images) {
    NodeData::Fields fields;
    fields.id = "n";
    fields.topic = "t";
    fields.image = std::move(image);
    fields.images = std::move(images);
    return NodeData::make(std::move(fields));
}

TEST(MindMapRecords, GeneratedIdsAreDistinctVersion4Uuids) {
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = NodeData::generateId();
        // 32 hex digits and 4 hyphens. A fatal check, because the reads below index up to 23.
        ASSERT_EQ(id.size(), 36);
        EXPECT_EQ(id.toLower(), id);
        // Positions counted from one: 9 stands for index 8, 24 for index 23.
        for (int hyphen : {9, 14, 19, 24}) {
            EXPECT_EQ(id[hyphen - 1], QLatin1Char('-'));
        }
        // Index 14 opens the third group and holds the version digit; index 19 opens the fourth,
        // whose top two bits are 10 in this variant, leaving 8, 9, a or b.
        EXPECT_EQ(id[14], QLatin1Char('4'));
        EXPECT_TRUE(QStringLiteral("89ab").contains(id[19])) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
    EXPECT_EQ(ArrowData::create("a", "b").id.size(), 36);
    EXPECT_EQ(SummaryData::create("p", 0, 1, std::nullopt).id.size(), 36);
}

TEST(MindMapRecords, EffectiveImagesDecideEqualityAndHash) {
    // A non-empty list wins over the single image, which counts when the list is empty.
    EXPECT_EQ(withImages(imageA, {imageB, imageC})->effectiveImages(),
              (std::vector<ImageData>{imageB, imageC}));
    EXPECT_EQ(withImages(imageA, {})->effectiveImages(), (std::vector<ImageData>{imageA}));
    EXPECT_TRUE(withImages(std::nullopt, {})->effectiveImages().empty());

    // The same picture stored in either field makes equal nodes, so their hashes must agree too.
    const NodePtr single = withImages(imageA, {});
    const NodePtr listed = withImages(std::nullopt, {imageA});
    EXPECT_EQ(*single, *listed);
    EXPECT_EQ(single->hash(), listed->hash());
    EXPECT_NE(*withImages(imageA, {imageB}), *single);
}

TEST(MindMapRecords, CopyWithKeepsWhatIsNotGiven) {
    NodeData::Fields fields;
    fields.id = "n";
    fields.topic = "t";
    fields.style = NodeStyle{.fontSize = 12.0};
    fields.images = {imageA, imageB};
    fields.binding = NodeBindingData{"chapter", "c1", "第一章"};
    const NodePtr original = NodeData::make(fields);

    const NodePtr same = original->copyWith({});
    EXPECT_NE(same, original);
    EXPECT_EQ(*same, *original);

    // A clear flag beats a value given for the same field in the same call.
    const NodePtr cleared = original->copyWith({.style = NodeStyle{.fontSize = 20.0},
                                                .clearStyle = true,
                                                .binding = NodeBindingData{"outline", "o", "x"},
                                                .clearBinding = true});
    EXPECT_FALSE(cleared->style());
    EXPECT_FALSE(cleared->binding());
    EXPECT_EQ(cleared->id(), QStringLiteral("n"));

    // The new single image is stored, yet the kept list still decides the effective images.
    const NodePtr reparented = original->copyWith({.children = NodeList{node("k")}, .image = imageC});
    EXPECT_EQ(reparented->images(), (std::vector<ImageData>{imageA, imageB}));
    EXPECT_EQ(reparented->effectiveImages(), (std::vector<ImageData>{imageA, imageB}));
    EXPECT_EQ(reparented->image(), imageC);
    EXPECT_EQ(reparented->children().size(), 1u);

    const NodeBindingData binding{"chapter", "c1", "第一章"};
    EXPECT_EQ(binding.displayLabel(), QStringLiteral("第一章"));
    EXPECT_EQ(binding.copyWith(true, "第一章").displayLabel(), QStringLiteral("第一章（已失效）"));
    EXPECT_EQ(binding.copyWith(true, "").displayLabel(), QStringLiteral("（已失效）"));
    EXPECT_EQ(binding.copyWith(true, "x").targetId, QStringLiteral("c1"));
    // The labels match here, so the flag by itself makes the bindings unequal.
    EXPECT_NE(binding.copyWith(true, "第一章"), binding);

    const SummaryData summary = SummaryData::create("p", 1, 2, QStringLiteral("s"));
    // Unlike a node's copyWith, an empty optional here removes the label "s" instead of keeping
    // it.
    EXPECT_EQ(summary.copyWith(std::nullopt).label, std::nullopt);
    EXPECT_EQ(summary.copyWith(std::nullopt).id, summary.id);
}

TEST(MindMapRecords, TreeOperationsLeaveTheReceiver) {
    // Two children share the id "a": removal must take both, leaving "b", and an update must
    // replace indexes 0 and 2.
    const NodePtr parent = node("p", {node("a"), node("b"), node("a")});
    const NodePtr removed = parent->removeChild("a");
    ASSERT_EQ(removed->children().size(), 1u);
    EXPECT_EQ(removed->children()[0]->id(), QStringLiteral("b"));
    EXPECT_EQ(parent->children().size(), 3u);
    EXPECT_EQ(*parent->removeChild("zz"), *parent);

    const NodePtr updated = parent->updateChild("a", node("x"));
    EXPECT_EQ(updated->children()[0]->id(), QStringLiteral("x"));
    EXPECT_EQ(updated->children()[2]->id(), QStringLiteral("x"));
    EXPECT_EQ(parent->addChild(node("c"))->children().back()->id(), QStringLiteral("c"));
}

TEST(MindMapRecords, ValueEquality) {
    ArrowData arrow{.id = "a", .fromNodeId = "x", .toNodeId = "y"};
    ArrowData both = arrow;
    both.bidirectional = true;
    EXPECT_NE(arrow, both);

    ArrowData negativeZero = arrow;
    // -0.0 compares equal to 0.0 though its bits differ, so a hash taken from the raw bits would
    // break the match with equality.
    negativeZero.delta1 = {-0.0, 0};
    EXPECT_EQ(arrow, negativeZero);
    EXPECT_EQ(arrow.hash(), negativeZero.hash());

    ArrowData other{.id = "b", .fromNodeId = "y", .toNodeId = "x"};
    MindMapData first = test::document(node("r"));
    first.arrows = {arrow, other};
    MindMapData swapped = first;
    swapped.arrows = {other, arrow};
    // The same two arrows in another order make a different document.
    EXPECT_NE(first, swapped);

    // Separately built equal trees: equal, and equal hashes.
    const std::string text =
        R"({"nodeData":{"id":"r","children":[{"id":"a","tags":[{"text":"t"}]},{"id":"b"}]}})";
    const MindMapData one = test::read(text);
    const MindMapData two = test::read(text);
    // Different root objects, so the equality below has to come from comparing the trees'
    // contents.
    EXPECT_NE(one.nodeData, two.nodeData);
    EXPECT_EQ(one, two);
    EXPECT_EQ(one.hash(), two.hash());

    // Display-only tag fields count.
    TagData plain{.text = "t"};
    TagData colored = plain;
    colored.color = 0xFF000000;
    EXPECT_NE(plain, colored);
    // The difference sits in the child, so equality of the roots must reach down into their
    // children.
    EXPECT_NE(*node("r", {node("a")}), *node("r", {node("a", {}, false)}));
}

} // namespace
