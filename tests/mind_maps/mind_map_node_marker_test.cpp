// Node markers: the derived custom colours, naming rules, adding and deleting, and what the
// markers do to engine nodes (apply, decorate, dimming, counts).
#include "utils/mind_map/mind_map_node_marker.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace mindmap;

namespace {

// Allows one step per channel, since the conversion through HSL and the rounding can differ by
// that much. Alpha must match exactly.
void expectNearColor(const QColor& actual, const QColor& expected, const char* what) {
    EXPECT_LE(std::abs(actual.red() - expected.red()), 1) << what << " " << actual.name().toStdString();
    EXPECT_LE(std::abs(actual.green() - expected.green()), 1) << what << " " << actual.name().toStdString();
    EXPECT_LE(std::abs(actual.blue() - expected.blue()), 1) << what << " " << actual.name().toStdString();
    EXPECT_EQ(actual.alpha(), 255) << what;
}

// Each added marker takes the palette colour at its own index. The count can be ten at most,
// because addCustom throws for the eleventh.
MindMapNodeMarkerConfig markerConfigWith(int count) {
    MindMapNodeMarkerConfig config;
    for (int i = 0; i < count; ++i) {
        config = config.addCustom(QStringLiteral("标记%1").arg(i), MindMapNodeMarker::palette().at(i));
    }
    return config;
}

TagData modelMarkerTag(const QString& id) {
    TagData tag;
    // The text matches no marker's name, so a refreshed label can be told from one that was left
    // alone.
    tag.text = QStringLiteral("x");
    tag.className = QStringLiteral("tvlo-node-marker:") + id;
    return tag;
}

// Without a style argument the node has no style at all, which the tests tell apart from an empty
// one.
NodePtr node(const QString& id, std::vector<TagData> tags = {}, NodeList children = {},
             std::optional<NodeStyle> style = {}) {
    NodeData::Fields f;
    f.id = id;
    f.topic = id;
    f.tags = std::move(tags);
    f.children = std::move(children);
    f.style = std::move(style);
    return NodeData::make(std::move(f));
}

MindMapTheme markerDarkTheme() {
    MindMapTheme theme = MindMapTheme::light();
    // Only the background changes, because the canvas colour alone decides whether the dark set of
    // marker colours is used.
    theme.variables.bgColor = 0xFF242830;
    return theme;
}

} // namespace

TEST(MindMapNodeMarkerTest, CustomColoursAreDerivedFromTheMarkerColour) {
    const QColor base(0x5B7FA3);
    const auto def = MindMapNodeMarkerDefinition::custom(base, "custom:x", "x", 0);
    const QColor hsl = base.toHsl();
    // The base has a saturation of about 0.28 and a lightness of about 0.50, so here the first is
    // raised to 0.36 and the second lowered to 0.36. The hue stays.
    const QColor expectedLight =
        QColor::fromHslF(hsl.hslHueF(), qBound(0.36, hsl.hslSaturationF(), 0.66), qBound(0.22, hsl.lightnessF(), 0.36));
    expectNearColor(def.lightText, expectedLight.toRgb(), "lightText");
    EXPECT_NEAR(def.lightText.toHsl().lightnessF(), 0.36, 0.01);
    // Moves each channel 72% of the way to white: red 91 becomes 91 + 164 * 0.72, about 209.
    expectNearColor(def.darkText,
               QColor(qRound(0x5B + (255 - 0x5B) * 0.72), qRound(0x7F + (255 - 0x7F) * 0.72),
                      qRound(0xA3 + (255 - 0xA3) * 0.72)),
               "darkText");
    // 16% of the colour over a near-white: red is 91 * 0.16 + 250 * 0.84, about 225.
    expectNearColor(def.lightBackground,
               QColor(qRound(0x5B * 0.16 + 0xFA * 0.84), qRound(0x7F * 0.16 + 0xFB * 0.84),
                      qRound(0xA3 * 0.16 + 0xFC * 0.84)),
               "lightBackground");
    // 30% of the colour over the dark canvas colour: green is 127 * 0.3 + 40 * 0.7, about 66.
    expectNearColor(def.darkBackground,
               QColor(qRound(0x5B * 0.3 + 0x24 * 0.7), qRound(0x7F * 0.3 + 0x28 * 0.7), qRound(0xA3 * 0.3 + 0x30 * 0.7)),
               "darkBackground");
    EXPECT_EQ(def.fontWeight, 500);

    // A pale, grey colour: lightness pulled down to 0.36 and saturation up to 0.36.
    const auto pale = MindMapNodeMarkerDefinition::custom(QColor(0xEEEEEE), "custom:y", "y", 0);
    EXPECT_NEAR(pale.lightText.toHsl().lightnessF(), 0.36, 0.01);
    EXPECT_NEAR(pale.lightText.toHsl().hslSaturationF(), 0.36, 0.01);

    // Canvas darkness by relative luminance, 0.42 the boundary.
    EXPECT_FALSE(MindMapNodeMarker::_isDarkCanvas(MindMapTheme::light()));
    EXPECT_TRUE(MindMapNodeMarker::_isDarkCanvas(markerDarkTheme()));
    // Two greys only four steps apart fall on either side of the boundary, so a small shift of the
    // limit or another brightness formula would show up here.
    MindMapTheme mid = MindMapTheme::light();
    mid.variables.bgColor = 0xFFACACAC; // luminance ~0.41
    EXPECT_TRUE(MindMapNodeMarker::_isDarkCanvas(mid));
    mid.variables.bgColor = 0xFFB0B0B0; // ~0.43
    EXPECT_FALSE(MindMapNodeMarker::_isDarkCanvas(mid));
}

TEST(MindMapNodeMarkerTest, NewNamesFollowTheRules) {
    const MindMapNodeMarkerConfig none;
    const MindMapNodeMarkerConfig some = none.addCustom(QStringLiteral("Hero"), QColor(0x5B7FA3));
    struct Case {
        // A reference, so the configurations must outlive the table; all three are locals declared
        // before it.
        const MindMapNodeMarkerConfig& config;
        QString name;
        std::optional<QString> message;
    };
    const MindMapNodeMarkerConfig full = markerConfigWith(10);
    // Names are trimmed before they are judged, so blanks alone count as empty and the padded name
    // still clashes with a built-in marker. The comparison ignores case, as "hERO" against "Hero"
    // shows. Length is counted in code points, and a full configuration refuses even a valid name.
    const Case cases[] = {
        {none, QStringLiteral("   "), QStringLiteral("请输入标记名称")},
        {none, QStringLiteral(" 伏笔 "), QStringLiteral("标记名称不能重复")},
        {some, QStringLiteral("hERO"), QStringLiteral("标记名称不能重复")},
        {none, QStringLiteral("甲\t乙"), QStringLiteral("名称不能包含换行或控制字符")},
        {none, QStringLiteral("甲\x7f乙"), QStringLiteral("名称不能包含换行或控制字符")},
        {none, QStringLiteral("一二三四五六七八九十"), std::nullopt},
        {none, QStringLiteral("一二三四五六七八九十一"), QStringLiteral("名称不能超过10个字")},
        // Ten code points of which each takes two UTF-16 units.
        {none, QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀"), std::nullopt},
        {full, QStringLiteral("一二三四五六七八九十"), QStringLiteral("每本书最多创建10个自定义标记")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.config.validateNewName(c.name), c.message) << c.name.toStdString();
    }
    try {
        // addCustom enforces the same rules itself, so a caller that skips validateNewName still
        // cannot go past the limit.
        full.addCustom(QStringLiteral("新的"), QColor(0x123456));
        ADD_FAILURE() << "a full configuration took an eleventh marker";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(QString::fromStdString(e.what()), QStringLiteral("每本书最多创建10个自定义标记"));
    }
}

TEST(MindMapNodeMarkerTest, AddingAndDeletingCustomMarkers) {
    const MindMapNodeMarkerConfig empty;
    EXPECT_EQ(MindMapNodeMarker::nextCustomColor(empty), QColor(0x5B7FA3));
    const MindMapNodeMarkerConfig three = markerConfigWith(3);
    // Three markers take the first three palette colours, so the fourth is next. With all ten in
    // use the choice falls back to the first.
    EXPECT_EQ(MindMapNodeMarker::nextCustomColor(three), QColor(0x4F8C8A));
    EXPECT_EQ(MindMapNodeMarker::nextCustomColor(markerConfigWith(10)), MindMapNodeMarker::palette().at(0));

    // The colour comes in half transparent and the name padded; both are normalised before the
    // item is stored.
    const auto added = empty.addCustom(QStringLiteral("  反派  "), QColor::fromRgba(0x805B7FA3));
    ASSERT_EQ(added.items.size(), 1);
    EXPECT_TRUE(MindMapNodeMarker::isCustomId(added.items[0].id));
    EXPECT_EQ(added.items[0].name, QStringLiteral("反派"));
    EXPECT_EQ(added.items[0].color, QColor(0x5B7FA3)); // made opaque
    // The stored form comes back as the same item.
    EXPECT_EQ(MindMapNodeMarkerConfig::decode(added.encode()).items, added.items);

    // The middle item is removed, so the deletion has to go by id and not by position at either
    // end.
    const QString gone = three.items[1].id;
    const auto deleted = three.deleteCustom(gone);
    EXPECT_EQ(deleted.items.size(), 2);
    EXPECT_EQ(deleted.deletedIds, QStringList{gone});
    // The id stays deleted: a stored item with it is dropped when read back.
    EXPECT_TRUE(MindMapNodeMarker::definition(gone, MindMapNodeMarkerConfig::decode(deleted.encode())) ==
                std::nullopt);
    // A built-in marker cannot be deleted: the configuration comes back the same, without an entry
    // among the deleted ids.
    EXPECT_EQ(three.deleteCustom(QStringLiteral("builtin:subplot")).encode(), three.encode());
    EXPECT_EQ(MindMapNodeMarker::definition(QStringLiteral("builtin:subplot"), three)->name, QStringLiteral("支线"));
    // Four built-in markers, three custom ones and the unmarked id, which comes last.
    EXPECT_EQ(MindMapNodeMarker::allFilterIds(three).size(), 4 + 3 + 1);
    EXPECT_EQ(MindMapNodeMarker::allFilterIds(three).last(), QStringLiteral("filter:unmarked"));
}

TEST(MindMapNodeMarkerTest, ApplyReplacesTheMarkerAndKeepsTheNodesOwnStyle) {
    TagData plain;
    plain.text = QStringLiteral("普通");
    NodeStyle own;
    own.fontSize = 18;
    own.color = 0xFF112233;
    own.fontWeight = FontWeight::w900;
    // The old marker stands before the ordinary tag. Applying removes it and appends the new one,
    // so the ordinary tag moves to index 0 and the marker ends up at index 1.
    const NodePtr marked = node("n", {modelMarkerTag("builtin:foreshadow"), plain}, {}, own);
    const auto mainline = MindMapNodeMarker::definition(QStringLiteral("builtin:mainline"), {});

    const NodePtr light = MindMapNodeMarker::apply(marked, mainline, MindMapTheme::light());
    ASSERT_EQ(light->tags().size(), 2u);
    EXPECT_EQ(light->tags()[0].text, QStringLiteral("普通"));
    EXPECT_EQ(light->tags()[1].className, QStringLiteral("tvlo-node-marker:builtin:mainline"));
    EXPECT_EQ(light->tags()[1].text, QStringLiteral("主线"));
    EXPECT_EQ(light->style()->fontSize, 18);
    // Text colour, background and weight belong to the marker and replace the node's own
    // 0xFF112233 and w900; the font size is not touched.
    EXPECT_EQ(light->style()->color, 0xFF23556Bu);
    EXPECT_EQ(light->style()->background, 0xFFDFEFF5u);
    EXPECT_EQ(light->style()->fontWeight, FontWeight::w600);
    EXPECT_EQ(marked->tags().size(), 2u); // the input stays as it was

    // Starts from the same node again, which works because apply returns a new node and leaves its
    // input alone.
    const NodePtr dark = MindMapNodeMarker::apply(marked, mainline, markerDarkTheme());
    EXPECT_EQ(dark->style()->color, 0xFFE4F5FAu);
    EXPECT_EQ(dark->style()->background, 0xFF294B59u);

    const NodePtr cleared = MindMapNodeMarker::apply(light, std::nullopt, MindMapTheme::light());
    ASSERT_EQ(cleared->tags().size(), 1u);
    // Clearing takes the marker's colour and weight away; the values they replaced are not brought
    // back.
    EXPECT_FALSE(cleared->style()->color);
    EXPECT_FALSE(cleared->style()->fontWeight);
    EXPECT_EQ(cleared->style()->fontSize, 18);
    // Nothing but marker look: the style goes altogether; an unmarked node is returned as is.
    const NodePtr bare = MindMapNodeMarker::apply(
        MindMapNodeMarker::apply(node("b"), mainline, MindMapTheme::light()), std::nullopt, MindMapTheme::light());
    EXPECT_FALSE(bare->style());
    EXPECT_TRUE(bare->tags().empty());
    EXPECT_EQ(MindMapNodeMarker::apply(bare, std::nullopt, MindMapTheme::light()), bare);
    // A tag of another class is no marker.
    TagData foreign;
    foreign.className = QStringLiteral("other:builtin:mainline");
    EXPECT_EQ(MindMapNodeMarker::markerId(*node("f", {foreign})), std::nullopt);
}

TEST(MindMapNodeMarkerTest, DecorateTreeRefreshesKnownMarkersAndDropsUnknownOnes) {
    MindMapNodeMarkerConfig config = markerConfigWith(1);
    const QString kept = config.items[0].id;
    const QString foreignId = QStringLiteral("custom:12345678-1234-4234-8234-123456789012");
    // Applied for real, so the node has the colours as well as the tag, and the test sees both go
    // when its id is missing from the configuration.
    const NodePtr stale = MindMapNodeMarker::apply(
        node("c2"), MindMapNodeMarkerDefinition::custom(QColor(0xA0645A), foreignId, "旧", 0), MindMapTheme::light());
    // c1 has a tag but no style yet, so decorating must add one. c2 lies below an unmarked node,
    // so the walk has to go on past nodes it leaves unchanged.
    const NodePtr root = node("r", {}, {node("c1", {modelMarkerTag(kept)}), node("mid", {}, {stale})});

    const NodePtr decorated = MindMapNodeMarker::decorateTree(root, config, markerDarkTheme());
    const NodePtr c1 = decorated->children()[0];
    EXPECT_EQ(c1->tags()[0].text, QStringLiteral("标记0"));
    // The dark canvas selects darkText here; the light theme would use lightText.
    EXPECT_EQ(c1->style()->color, static_cast<Color>(config.items[0].darkText.rgba()));
    const NodePtr c2 = decorated->children()[1]->children()[0];
    EXPECT_TRUE(c2->tags().empty());
    EXPECT_FALSE(c2->style());
    EXPECT_EQ(decorated->children()[1]->id(), QStringLiteral("mid"));
}

// A node that matches the filter gets 1.0, one that does not match but has a match below it gets
// 0.62, and the rest get 0.28.
TEST(MindMapNodeMarkerTest, OpacityMapAndCounts) {
    // r (unmarked) -> leaf (主线); r -> p (主线) -> q (unmarked)
    const NodePtr root = node("r", {}, {node("leaf", {modelMarkerTag("builtin:mainline")}),
                                        node("p", {modelMarkerTag("builtin:mainline")}, {node("q")})});
    const QStringList all = MindMapNodeMarker::allFilterIds({});
    const QSet<QString> allSet(all.begin(), all.end());
    // A complete filter gives an empty map instead of 1.0 for every node, so no entry means no
    // dimming.
    EXPECT_TRUE(MindMapNodeMarker::buildOpacityMap(root, allSet, allSet).isEmpty());

    const auto unmarked = MindMapNodeMarker::buildOpacityMap(root, {QStringLiteral("filter:unmarked")}, allSet);
    EXPECT_EQ(unmarked.size(), 4);
    EXPECT_EQ(unmarked.value("r"), 1.0);
    EXPECT_EQ(unmarked.value("leaf"), 0.28);
    // p is marked and does not match, but its child q does, so p stays half visible as the way to
    // q. leaf has nothing below it and is dimmed fully.
    EXPECT_EQ(unmarked.value("p"), 0.62);
    EXPECT_EQ(unmarked.value("q"), 1.0);

    const auto mainline = MindMapNodeMarker::buildOpacityMap(root, {QStringLiteral("builtin:mainline")}, allSet);
    EXPECT_EQ(mainline.value("r"), 0.62);
    // Only matches further down count: q lies under the matching p and is still dimmed.
    EXPECT_EQ(mainline.value("q"), 0.28);
    // With nothing selected no node matches, so even the root gets the lowest value, the opposite
    // of the complete filter.
    EXPECT_EQ(MindMapNodeMarker::buildOpacityMap(root, {}, allSet).value("r"), 0.28);

    const auto counts = MindMapNodeMarker::counts(root);
    // leaf and p carry the marker, r and q carry none, so the two counts add up to the four nodes
    // of the tree.
    EXPECT_EQ(counts.value("builtin:mainline"), 2);
    EXPECT_EQ(counts.value("filter:unmarked"), 2);
}
