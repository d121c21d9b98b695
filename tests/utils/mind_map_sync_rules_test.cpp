// What a mind map goes through before and after a push: its node markers cleaned against the
// book's definitions, the cut into request batches and the snapshot check of the reply.
#include "utils/mind_map/mind_map_document_util.h"
#include "utils/mind_map/mind_map_sync_util.h"

#include <gtest/gtest.h>

namespace {
// Both arguments go in as raw JSON. Passing them to one arg call fills %1 and %2 in a single pass,
// so a percent sign inside the tags can't be taken for a placeholder.
QString nodeWithTags(const QString& tags, const QString& style = QStringLiteral(R"({"color":"#f00","fontSize":14})")) {
    return QStringLiteral(R"({"data":{"nodeData":{"id":"r","tags":%1,"style":%2}}})").arg(tags, style);
}

// The document is filler and not valid JSON. Each x is one byte in UTF-8, so documentBytes is also
// the size that the batch limits see.
BookMindMapEntity sized(const char* id, qsizetype documentBytes, const QString& title = QString()) {
    BookMindMapEntity m;
    m.id = QString::fromLatin1(id);
    m.title = title;
    m.documentJson = QString(documentBytes, QLatin1Char('x'));
    return m;
}
} // namespace

TEST(MindMapSyncRulesTest, SanitizeNodeMarkersKeepsTheLastDefinedMarker) {
    // The keys are what follows "tvlo-node-marker:" in a tag's class name, and the values are the
    // texts that a kept marker must show.
    const QMap<QString, QString> names{{"builtin:mainline", "主线"}, {"custom:a", "感情线"}};
    struct Case {
        const char* name;
        QString document;
        // No value means that the document needs no change or can't be read.
        std::optional<QString> expected;
    };
    // A node keeps one marker, the last whose key is defined. In the second case custom:gone is
    // unknown, so custom:a stays and its old text gives way to the one in the map; the style is
    // left as it was. In the third no marker remains, so color goes too, while fontSize and the
    // tag without a marker stay.
    const Case cases[] = {
        {"two defined markers keep the last",
         nodeWithTags(R"([{"text":"主线","className":"tvlo-node-marker:builtin:mainline"},)"
                      R"({"text":"感情线","className":"tvlo-node-marker:custom:a"}])"),
         nodeWithTags(R"([{"text":"感情线","className":"tvlo-node-marker:custom:a"}])")},
        {"an undefined last marker leaves the defined one, its text renewed",
         nodeWithTags(R"([{"text":"旧","className":"tvlo-node-marker:custom:a"},)"
                      R"({"text":"删","className":"tvlo-node-marker:custom:gone"}])"),
         nodeWithTags(R"([{"text":"感情线","className":"tvlo-node-marker:custom:a"}])")},
        {"only undefined markers: the tags and the marker's look go, other tags and style stay",
         nodeWithTags(R"([{"text":"删","className":"tvlo-node-marker:custom:gone"},{"text":"普通"}])"),
         QStringLiteral(R"({"data":{"nodeData":{"id":"r","tags":[{"text":"普通"}],"style":{"fontSize":14}}}})")},
        {"an emptied list and style are removed",
         nodeWithTags(R"([{"className":"tvlo-node-marker:custom:gone"}])", R"({"color":"#f00"})"),
         QStringLiteral(R"({"data":{"nodeData":{"id":"r"}}})")},
        {"a clean document", nodeWithTags(R"([{"text":"主线","className":"tvlo-node-marker:builtin:mainline"}])"),
         std::nullopt},
        {"an unreadable document", QStringLiteral("{不是"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MindMapDocumentUtil::sanitizeNodeMarkers(c.document, names), c.expected);
    }
}

TEST(MindMapSyncRulesTest, SplitPushBatchesByCountAndBytes) {
    struct Case {
        const char* name;
        QList<BookMindMapEntity> maps;
        QList<int> batches;
    };
    const qsizetype mib = 1024 * 1024;
    QList<BookMindMapEntity> many;
    for (int i = 0; i < 25; ++i) {
        many << sized("m", 10);
    }
    // A batch holds at most 10 maps and 4 MiB. Two maps add 1024 bytes to their documents, so 2
    // MiB + (2 MiB - 1024) + 1024 is exactly the limit and still fits; one byte more, or the 3
    // bytes of the title, starts a second batch. A map above the limit travels alone, and the
    // small maps around it aren't joined across it, which keeps the order.
    const Case cases[] = {
        {"25 small maps", many, {10, 10, 5}},
        {"3 MiB and 1.5 MiB", {sized("a", 3 * mib), sized("b", 3 * mib / 2)}, {1, 1}},
        {"exactly 4 MiB together", {sized("a", 2 * mib), sized("b", 2 * mib - 1024)}, {2}},
        {"one byte over", {sized("a", 2 * mib), sized("b", 2 * mib - 1023)}, {1, 1}},
        {"a title counts in UTF-8", {sized("a", 2 * mib), sized("b", 2 * mib - 1024, QStringLiteral("图"))}, {1, 1}},
        {"a 5 MiB map alone", {sized("a", 10), sized("b", 5 * mib), sized("c", 10)}, {1, 1, 1}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<int> sizes;
        for (const auto& batch : MindMapSyncUtil::splitPushBatches(c.maps)) {
            sizes << int(batch.size());
        }
        EXPECT_EQ(sizes, c.batches);
    }
}

TEST(MindMapSyncRulesTest, SnapshotsAndDirtyBooks) {
    BookMindMapEntity a = sized("m1", 4);
    a.bookId = QStringLiteral("b1");
    BookMindMapEntity b = a;
    // usn, dirty and userId are left out of the comparison, so maps that differ only there are the
    // same snapshot. A changed updatedAt makes them different.
    b.usn = 9;
    b.dirty = 0;
    b.userId = 7;
    EXPECT_TRUE(MindMapSyncUtil::hasSameSnapshot(a, b));
    b.updatedAt += 1;
    EXPECT_FALSE(MindMapSyncUtil::hasSameSnapshot(a, b));
    BookMindMapEntity spaced = a;
    // Documents are compared as text, not as parsed JSON: the one space after the colon is already
    // a difference.
    spaced.documentJson = QStringLiteral(R"({"a": 1})");
    a.documentJson = QStringLiteral(R"({"a":1})");
    EXPECT_FALSE(MindMapSyncUtil::hasSameSnapshot(a, spaced));

    QList<BookMindMapEntity> maps;
    // Six rows come down to two ids. The second b1 is a duplicate, " b2 " is trimmed, the blank id
    // is dropped, b3 is expunged and b4 isn't dirty.
    for (const auto& [book, dirty, expunged] : {std::tuple{"b1", 1, 0}, {" b2 ", 1, 0}, {"b1", 1, 0}, {"  ", 1, 0},
                                                {"b3", 1, 1}, {"b4", 0, 0}}) {
        BookMindMapEntity m = sized("m", 1);
        m.bookId = QString::fromUtf8(book);
        m.dirty = dirty;
        m.expunged = expunged;
        maps << m;
    }
    EXPECT_EQ(MindMapSyncUtil::dirtyActiveParentBookIds(maps), (QStringList{"b1", "b2"}));
}
