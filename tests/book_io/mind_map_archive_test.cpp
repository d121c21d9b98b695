// Mind-map documents on their way into and out of an archive, and the node-marker
// configuration an imported book keeps.
#include "utils/mind_map/mind_map_document_util.h"
#include "utils/mind_map/mind_map_node_marker_config.h"

#include "support/growth.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// Members of extra are assigned after the defaults, so a key that is already there is replaced,
// not repeated: passing {"schemaVersion", 2} yields a document whose one version is 2.
QString doc(const Json& root, const Json& extra = Json::object()) {
    Json d = {{"schemaVersion", 1}, {"data", {{"nodeData", root}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        d[it.key()] = it.value();
    }
    return JsonUtil::dumpQ(d);
}

// Without a second argument the node gets no children member at all, which is how the leaves are
// written.
Json node(const std::string& id, Json children = nullptr) {
    Json n = {{"id", id}, {"topic", "题"}};
    if (!children.is_null()) {
        n["children"] = std::move(children);
    }
    return n;
}

// Builds from the deepest node upwards, each pass wrapping the finished subtree in a new parent.
// chain(3) makes d3, puts it into d2 and that into d1, so depth counts the root as a level.
Json chain(int depth) {
    Json n = node("d" + std::to_string(depth));
    for (int i = depth - 1; i >= 1; --i) {
        n = node("d" + std::to_string(i), Json::array({n}));
    }
    return n;
}

// count includes the root: the loop starts at 1, so leaves(1000) makes 999 children. They all sit
// on the second level, which keeps the depth limit out of the node-count cases.
Json leaves(int count) {
    Json list = Json::array();
    for (int i = 1; i < count; ++i) {
        list.push_back(node("l" + std::to_string(i)));
    }
    return node("root", list);
}

// A document whose root node carries `count` members besides its id and topic.
QString rootWithMembers(int count) {
    QString text = QStringLiteral(R"({"schemaVersion":1,"data":{"nodeData":{"id":"root","topic":"题")");
    for (int i = 0; i < count; ++i) {
        // One arg call fills both %1 markers, so member 7 reads "x7":7 and no key repeats.
        text += QStringLiteral(",\"x%1\":%1").arg(i);
    }
    return text + QStringLiteral("}}}");
}

} // namespace

TEST(MindMapDocumentUtil, IsValidDocumentKeepsTheStoredLimits) {
    Json bound = node("n");
    bound["binding"] = {{"type", "chapter"}, {"targetId", "abc"}};
    Json nullBinding = node("n");
    nullBinding["binding"] = nullptr;
    Json volumeBinding = node("n");
    volumeBinding["binding"] = {{"type", "volume"}, {"targetId", "abc"}};
    Json numericId = {{"id", 12}, {"topic", "题"}};
    Json noTopic = {{"id", "n"}};
    Json longTarget = node("n");
    longTarget["binding"] = {{"type", "outline"}, {"targetId", std::string(65, 'x')}};

    const struct {
        const char* name;
        QString text;
        bool valid;
    } cases[] = {
        {"bound node", doc(bound), true},
        {"binding null", doc(nullBinding), true},
        {"template null", doc(node("n"), {{"template", nullptr}}), true},
        {"32 levels", doc(chain(32)), true},
        {"1,000 nodes", doc(leaves(1000)), true},
        {"33 levels", doc(chain(33)), false},
        {"1,001 nodes", doc(leaves(1001)), false},
        {"binding of type volume", doc(volumeBinding), false},
        {"65-character target", doc(longTarget), false},
        {"numeric id", doc(numericId), false},
        {"no topic", doc(noTopic), false},
        {"blank id", doc(node("  ")), false},
        {"repeated id", doc(node("a", Json::array({node("a")}))), false},
        {"child a number", doc(node("a", Json::array({1}))), false},
        {"template of 51 characters", doc(node("n"), {{"template", std::string(51, 't')}}), false},
        {"schemaVersion 2", doc(node("n"), {{"schemaVersion", 2}}), false},
        {"not JSON", QStringLiteral("{"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MindMapDocumentUtil::isValidDocument(c.text), c.valid);
    }
    // The size limit counts UTF-8 bytes of the whole text.
    const qsizetype overhead = doc(node("n"), {{"pad", ""}}).toUtf8().size();
    // Each x takes one byte in UTF-8, so overhead plus padding gives exactly the size asked for.
    // bytes must not be below overhead, or the conversion to size_t would wrap to a huge count.
    auto padded = [&](qsizetype bytes) {
        return doc(node("n"), {{"pad", std::string(size_t(bytes - overhead), 'x')}});
    };
    // Checks the helper first: the two verdicts below only mean something if the texts are exactly
    // at the limit and one byte over it.
    ASSERT_EQ(padded(2'097'152).toUtf8().size(), 2'097'152);
    EXPECT_TRUE(MindMapDocumentUtil::isValidDocument(padded(2'097'152)));
    EXPECT_FALSE(MindMapDocumentUtil::isValidDocument(padded(2'097'153)));
}

TEST(MindMapDocumentUtil, ArchiveJsonSwapsIdsForRefsAndDropsUnknownTargets) {
    Json kept = node("a");
    kept["binding"] = {{"type", "chapter"}, {"targetId", "id-1"}, {"label", "章"}};
    Json lost = node("b");
    lost["binding"] = {{"type", "chapter"}, {"targetId", "id-gone"}};
    const QString stored = doc(node("root", Json::array({kept, lost})));

    // The map runs from stored id to archive reference here, and from reference to new id on the
    // way back, so a restored binding can point at a chapter with another id.
    const std::optional<QString> archived =
        MindMapDocumentUtil::toArchiveJson(stored, {{QStringLiteral("id-1"), QStringLiteral("v0c1")}});
    ASSERT_TRUE(archived.has_value());
    // targetRef is expected last although targetId stood before label; the comparison is on text,
    // so member order counts.
    EXPECT_TRUE(archived->contains(
        QStringLiteral(R"("binding":{"type":"chapter","label":"章","targetRef":"v0c1"})")));
    EXPECT_FALSE(archived->contains(QStringLiteral("id-gone")));

    const std::optional<QString> restored =
        MindMapDocumentUtil::fromArchiveJson(*archived, {{QStringLiteral("v0c1"), QStringLiteral("new-id")}});
    ASSERT_TRUE(restored.has_value());
    EXPECT_TRUE(restored->contains(
        QStringLiteral(R"("binding":{"type":"chapter","label":"章","targetId":"new-id"})")));
    // With an empty map v0c1 resolves to nothing: the binding goes, but the document is still
    // accepted, otherwise value() would throw.
    EXPECT_FALSE(
        MindMapDocumentUtil::fromArchiveJson(*archived, {}).value().contains(QStringLiteral("binding")));

    EXPECT_FALSE(MindMapDocumentUtil::toArchiveJson(QStringLiteral("[]"), {}).has_value());
    EXPECT_FALSE(MindMapDocumentUtil::fromArchiveJson(QStringLiteral(R"({"data":{}})"), {}).has_value());
}

TEST(MindMapDocumentUtil, ReadingGrowsLinearlyInANodesMembers) {
    // Two sizes a factor of four apart expose the growth: quadratic work would rise sixteenfold,
    // linear work fourfold. Counting lookup steps instead of time keeps machine speed out of the
    // result.
    for (const int n : {2000, 8000}) {
        SCOPED_TRACE(n);
        const QString doc = rootWithMembers(n);
        EXPECT_TRUE(tvlo::test::readLinearly(
            tvlo::test::keyLookupStepsOf([&] { EXPECT_TRUE(MindMapDocumentUtil::isValidDocument(doc)); }), n));
        EXPECT_TRUE(tvlo::test::readLinearly(
            tvlo::test::keyLookupStepsOf([&] { EXPECT_TRUE(MindMapDocumentUtil::fromArchiveJson(doc, {}).has_value()); }),
            n));
    }
    // A node of more members than an object may hold is no document.
    const QString over = rootWithMembers(10'000 - 1);
    // The 9,999 generated members plus id and topic make 10,001.
    EXPECT_FALSE(MindMapDocumentUtil::isValidDocument(over));
    EXPECT_FALSE(MindMapDocumentUtil::fromArchiveJson(over, {}).has_value());
}

TEST(MindMapNodeMarkerConfig, DecodeKeepsOnlyValidCustomMarkers) {
    auto id = [](int n) {
        return QStringLiteral("custom:%1-0000-4000-8000-000000000000").arg(n, 8, 10, QLatin1Char('0'));
    };
    Json items = Json::array();
    for (int i = 0; i < 12; ++i) {
        // Sort falls as i rises, from 20 for i = 0 to 9 for i = 11, so list order and sort order
        // are opposed.
        items.push_back({{"id", JsonUtil::s(id(i))},
                         {"name", "标" + std::to_string(i)},
                         {"color", "#5b7fa3"},
                         {"sort", 20 - i}});
    }
    // This entry and the three inserted after it are all refused. They stand before the twelve
    // good ones, so any that slipped through would take one of the ten places and push id 9 out.
    items.insert(items.begin(), Json{{"id", JsonUtil::s(id(90))}, {"name", "主线"}, {"color", "#000000"}});
    items.insert(items.begin(), Json{{"id", JsonUtil::s(id(91))}, {"name", "x"}, {"color", "#12345"}});
    // Well formed in itself, but its id is also listed in deletedIds below.
    items.insert(items.begin(), Json{{"id", JsonUtil::s(id(92))}, {"name", "被删"}, {"color", "#123456"}});
    items.insert(items.begin(), Json{{"id", "builtin:mainline"}, {"name", "y"}, {"color", "#123456"}});
    const Json config = {
        {"version", 1}, {"items", items}, {"deletedIds", Json::array({JsonUtil::s(id(92)), "bad"})}};

    const MindMapNodeMarkerConfig decoded = MindMapNodeMarkerConfig::decode(JsonUtil::dumpQ(config));
    ASSERT_EQ(decoded.items.size(), 10);
    // Ids 10 and 11 have the lower sorts 10 and 9, yet id 9 with sort 11 leads: the ten places are
    // filled in list order, and sorting comes after.
    EXPECT_EQ(decoded.items.front().id, id(9)); // the lowest sort first
    EXPECT_EQ(decoded.deletedIds, QStringList{id(92)});
    const Json encoded = Json::parse(decoded.encode().toStdString());
    // Encoding normalises as well: the colour comes back in capitals and a styleVersion is added.
    EXPECT_EQ(JsonUtil::dump(encoded["items"][0]),
              "{\"id\":\"" + JsonUtil::s(id(9)) +
                  R"(","name":"标9","color":"#5B7FA3","styleVersion":1,"sort":0})");
    // Sorts are renumbered by position, so the kept values 11 to 20 become 0 to 9.
    EXPECT_EQ(encoded["items"][9]["sort"], 9);

    const QString empty = QStringLiteral(R"({"version":1,"items":[],"deletedIds":[]})");
    for (const QString& text :
         {QString(), QStringLiteral("  "), QStringLiteral("{"), QStringLiteral(R"({"version":2})"),
          QStringLiteral(R"({"version":"1","items":[]})")}) {
        EXPECT_EQ(MindMapNodeMarkerConfig::decode(text).encode(), empty) << text.toStdString();
    }
}
