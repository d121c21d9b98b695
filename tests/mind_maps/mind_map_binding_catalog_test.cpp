// The binding catalog built from an in-memory book: groups, numbering, what is left out, and
// the search.
#include "pages/book/mind_maps/utils/mind_map_binding_catalog.h"

#include <gtest/gtest.h>

namespace {

// The defaults describe a live chapter of type 0; a test passes a type, a deletion time or an
// expunged mark to depart from that.
ChapterEntity bindChapter(const QString& id, const QString& title, qint64 type = 0, qint64 deletedAt = 0,
                      qint64 expunged = 0) {
    ChapterEntity c;
    c.id = id;
    c.bookId = QStringLiteral("b1");
    c.title = title;
    c.type = type;
    c.deletedAt = deletedAt;
    c.expunged = expunged;
    return c;
}

// Takes the chapters by value and moves them in, so they can be written inline. A deletedAt other
// than 0 puts the volume itself in the trash, not its chapters.
VolumeEntity bindVolume(const QString& id, const QString& title, QList<ChapterEntity> chapters, qint64 deletedAt = 0) {
    VolumeEntity v;
    v.id = id;
    v.bookId = QStringLiteral("b1");
    v.title = title;
    v.deletedAt = deletedAt;
    v.chapterList = std::move(chapters);
    return v;
}

QStringList bindIds(const MindMapBindingGroup& group) {
    QStringList out;
    for (const auto& t : group.targets)
        out << t.id();
    return out;
}

} // namespace

TEST(MindMapBindingCatalogTest, GroupsNumberOnlyOfferedChaptersAndSkipTrashedVolumes) {
    BookEntity book;
    book.volumeList = {
        bindVolume("v1", "  ", {bindChapter("A", "开端"), bindChapter("B", "删掉", 0, 5), bindChapter("C", " "), bindChapter("X", "大纲", 3)}),
        bindVolume("v2", "旧卷", {bindChapter("D", "活的")}, 9),
        bindVolume("v3", "空卷", {bindChapter("E", "已清", 0, 0, 1)}),
    };
    book.chapterList = {bindChapter("L", "散章")};
    // Types 9 and -1 have no group of their own and go to the last one. "O4" with type 0 and the
    // deleted "O6" are left out.
    book.outlineList = {bindChapter("O1", "人物小传", 5), bindChapter("O2", "九", 9), bindChapter("O3", "负", -1),
                        bindChapter("O4", "零", 0), bindChapter("O5", "总纲", 1), bindChapter("O6", "删", 2, 7)};
    const auto catalog = MindMapBindingCatalog::fromBook(book);

    ASSERT_EQ(catalog.chapterGroups.size(), 2);
    const auto& first = catalog.chapterGroups[0];
    EXPECT_EQ(first.key, "volume:v1");
    EXPECT_EQ(first.title, "未命名分卷");
    EXPECT_EQ(bindIds(first), (QStringList{"A", "C"}));
    EXPECT_EQ(first.targets[0].subtitle, "未命名分卷 · 第1章");
    // "C" is the third chapter in the volume but gets number 2, because the deleted "B" is not
    // counted.
    EXPECT_EQ(first.targets[1].subtitle, "未命名分卷 · 第2章");
    EXPECT_EQ(first.targets[1].title, "未命名");
    EXPECT_EQ(catalog.chapterGroups[1].key, "ungrouped");
    EXPECT_EQ(catalog.chapterGroups[1].targets[0].subtitle, "未分卷 · 第1章");

    QStringList outlineKeys;
    for (const auto& g : catalog.outlineGroups)
        outlineKeys << g.key + "=" + bindIds(g).join(",");
    // Groups follow their type number, not the order in the book, and types without outlines get
    // no group. Within a group the book order stays, so "O2" comes before "O3".
    EXPECT_EQ(outlineKeys, (QStringList{"outline:1=O5", "outline:5=O1", "outline:6=O2,O3"}));
    EXPECT_EQ(catalog.outlineGroups[2].title, "其他大纲");
    // "A", "C" and the loose "L" make three chapters; "O5", "O1", "O2" and "O3" make four
    // outlines.
    EXPECT_EQ(catalog.chapterCount(), 3);
    EXPECT_EQ(catalog.countFor(MindMapBindingTargetKind::outline), 4);

    EXPECT_EQ(catalog.findTarget("A")->bindingLabel(), "章节 · 开端");
    EXPECT_EQ(catalog.findTarget("O1")->bindingLabel(), "大纲 · 人物小传");
    EXPECT_FALSE(catalog.findTarget(QString()));
    EXPECT_FALSE(catalog.findTarget(std::nullopt));
    // Targets that are left out cannot be found by id either: "B" is deleted itself, while "D" is
    // live in a trashed volume.
    EXPECT_FALSE(catalog.findTarget("B"));
    EXPECT_FALSE(catalog.findTarget("D"));

    EXPECT_TRUE(MindMapBindingCatalog::fromBook(BookEntity{}).chapterGroups.isEmpty());
}

TEST(MindMapBindingCatalogTest, SearchLooksAtTitleSubtitleGroupAndKindIgnoringCase) {
    BookEntity book;
    book.volumeList = {bindVolume("v1", "Alpha卷", {bindChapter("A", "开端"), bindChapter("C", "Storm")})};
    book.outlineList = {bindChapter("O1", "人物小传", 5)};
    const auto catalog = MindMapBindingCatalog::fromBook(book);
    // Dereferencing relies on all three ids being in the catalogue. The copies are then matched on
    // their own.
    const auto a = *catalog.findTarget("A");
    const auto c = *catalog.findTarget("C");
    const auto o = *catalog.findTarget("O1");
    struct Case {
        const char* search;
        bool a, c, o;
    };
    // Each text hits one source. "第2章" is in the subtitle of "C", "alpha" in the volume's title
    // and so matches both chapters, and "角色设定" in the outline's group name. "大纲" and "章节" are the
    // kinds. Blank text matches everything.
    for (const Case& k : {Case{"", true, true, true}, Case{"  ", true, true, true}, Case{"第2章", false, true, false},
                          Case{"大纲", false, false, true}, Case{"章节", true, true, false},
                          Case{"STORM", false, true, false}, Case{"alpha", true, true, false},
                          Case{"角色设定", false, false, true}, Case{"无关", false, false, false}}) {
        const QString s = QString::fromUtf8(k.search);
        EXPECT_EQ(a.matches(s), k.a) << k.search;
        EXPECT_EQ(c.matches(s), k.c) << k.search;
        EXPECT_EQ(o.matches(s), k.o) << k.search;
    }
}
