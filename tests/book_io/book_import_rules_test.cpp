// What archive import refuses, and how text-born import data is repaired.
#include "book_io_fixture.h"
#include "services/book_io/book_archive_import_parser.h"
#include "services/book_io/book_archive_import_validator.h"
#include "services/book_io/book_import_normalizer.h"

using namespace bookio_test;

namespace {

// Encodes the fixture's archive, puts the marker line in front and parses the text back, so the
// tests edit data that went through the real codec and parser. The dereference relies on parse
// recognising that marker; without it the optional would be empty. Two calls give the same content
// under different ids.
BookImportData sampleImport() {
    std::optional<BookImportData> data =
        BookArchiveImportParser::parse(withMarker(BookArchiveCodec::encode(sampleArchive())));
    return std::move(*data);
}

// A mind-map document: a chain of `depth` nodes, then `extra` leaves under the root.
QString mindMapDocument(int depth, int extra = 0, const QString& binding = QString()) {
    Json root = {{"id", "n0"}, {"topic", "根"}};
    if (!binding.isEmpty()) {
        root["binding"] = Json::parse(binding.toStdString());
    }
    // tail walks down inside root itself, so root must stay in place until the chain is built. The
    // root counts as the first level, which is why the loop starts at 1: depth 32 gives n0 plus d1
    // to d31.
    Json* tail = &root;
    for (int i = 1; i < depth; ++i) {
        (*tail)["children"] = Json::array({Json{{"id", "d" + std::to_string(i)}, {"topic", "层"}}});
        // The pointer stays valid because the loop does not grow this array again; the next pass
        // writes below the new node.
        tail = &(*tail)["children"][0];
    }
    // These leaves sit on level 2 and leave the depth as it is from 2 up. With depth 1 the root
    // has no children yet, and push_back turns the null value that operator[] creates into an
    // array. tail is not used after this, as growing the array may move the first child.
    for (int i = 0; i < extra; ++i) {
        root["children"].push_back(Json{{"id", "e" + std::to_string(i)}, {"topic", "叶"}});
    }
    // root is copied into the document here, so changes to it have to come before this line.
    return JsonUtil::dumpQ(Json{{"schemaVersion", 1}, {"data", {{"nodeData", root}}}});
}

using ImportEdit = std::function<void(BookImportData&)>;

// Runs one edit on a fresh import and returns the validator's message, or "<no error>" when
// nothing is thrown. The edit runs outside formatError, so an exception from the edit itself is
// not taken for a refusal.
QString validation(const ImportEdit& edit) {
    BookImportData data = sampleImport();
    edit(data);
    return formatError([&] { BookArchiveImportValidator::validate(data); });
}

// The hero: ref c0 in group g0, linked to outline 1. The reference points into d, so the character
// part must still be present.
BookArchiveCharacterItemData& importHero(BookImportData& d) {
    return d.characterData->characters[0];
}
// The sample's item is planted (status 1) at chapter c1 with a text and offset hint 0. These
// fields depend on one another, so an edit often has to change several to break a single rule.
BookArchiveForeshadowItemData& importForeshadow(BookImportData& d) {
    return d.foreshadowData->items[0];
}
QString& importDocument(BookImportData& d) {
    return d.mindMapData->items[0].documentJson;
}

} // namespace

// Parses the same archive twice: the content must match what was encoded, while the ids must
// differ, so that importing one file twice does not yield the same book id.
TEST(BookArchiveImportParser, GivesEveryItemAFreshIdAndKeepsArchiveOrder) {
    const BookImportData first = sampleImport();
    const BookImportData second = sampleImport();
    EXPECT_EQ(first.format, BookImportFormat::archiveV1);
    EXPECT_NE(first.book.id.value(), second.book.id.value());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(first.book.id.value()).hasMatch());
    ASSERT_EQ(first.book.volumeList.size(), 1);
    EXPECT_EQ(first.book.volumeList[0].chapterList[1].title.value(), QStringLiteral("卷一章二"));
    EXPECT_NE(first.book.volumeList[0].chapterList[1].id.value(),
              second.book.volumeList[0].chapterList[1].id.value());
    EXPECT_EQ(first.book.outlineList[1].type, 6);
    EXPECT_EQ(first.book.coverPreset, QStringLiteral("book_cover_03"));
    // The sample archive sets no markers, yet the import carries a complete empty marker document
    // rather than an empty string.
    EXPECT_EQ(first.book.mindMapMarkerJson, QStringLiteral(R"({"version":1,"items":[],"deletedIds":[]})"));
    // Refs such as c0 and g0 come through as written; they are not swapped for the new ids at this
    // stage.
    EXPECT_EQ(first.characterData, sampleArchive().characterData);
    // Text without the marker is no error to the parser: it returns an empty optional instead of
    // throwing.
    EXPECT_FALSE(BookArchiveImportParser::parse(QStringLiteral("第一章")).has_value());
}

TEST(BookArchiveImportValidator, AcceptsTheEdgesOfEveryRange) {
    // The untouched sample must pass first, otherwise a failure in the table below would say
    // nothing about its edit.
    EXPECT_EQ(validation([](BookImportData&) {}), QStringLiteral("<no error>"));
    // Limits are hit exactly. The emoji plus 39 characters is 41 UTF-16 units but 40 code points,
    // and 32 chained nodes plus 968 leaves make 1,000.
    const struct {
        const char* name;
        ImportEdit edit;
    } cases[] = {
        {"40-character name", [](BookImportData& d) { d.book.name = QString(40, u'书'); }},
        {"an emoji counts once",
         [](BookImportData& d) { d.book.name = QStringLiteral("😀") + QString(39, u'书'); }},
        {"empty author and quick input",
         [](BookImportData& d) {
             d.book.author.clear();
             // An empty string means no phrases and is accepted, whereas "a;" is refused because
             // it holds an empty phrase after the separator.
             d.book.quickInput.clear();
         }},
        {"outlineIndex -1", [](BookImportData& d) { importHero(d).outlineIndex = -1; }},
        {"attribute without sort", [](BookImportData& d) { importHero(d).attributes[0].erase("sort"); }},
        {"anchor text without ref",
         [](BookImportData& d) {
             // Status 0 lifts the need for a chapter ref. The planted text may then stay, but the
             // hint has to be -1, since an offset needs a chapter to point into.
             importForeshadow(d).status = 0;
             importForeshadow(d).plantChapterRef.clear();
             importForeshadow(d).plantOffsetHint = -1;
         }},
        {"32 levels and 1,000 nodes",
         [](BookImportData& d) { importDocument(d) = mindMapDocument(32, 1000 - 32); }},
        {"no mind-map part", [](BookImportData& d) { d.mindMapData.reset(); }},
        {"same node ids in two mind maps",
         [](BookImportData& d) { d.mindMapData->items.append(d.mindMapData->items[0]); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validation(c.edit), QStringLiteral("<no error>"));
    }
}

TEST(BookArchiveImportValidator, NamesTheFirstBrokenRule) {
    // Messages are compared in full, so an edit must break its own rule without tripping an
    // earlier one. For mind maps, a chain of 33 breaks just the depth limit, while one root with
    // 1,000 leaves has two levels and breaks just the node count. With two outline items, index 2
    // is the first one out of range.
    const struct {
        const char* name;
        ImportEdit edit;
        const char* message;
    } cases[] = {
        {"41-character name", [](BookImportData& d) { d.book.name = QString(41, u'书'); },
         "书名超过40个字符"},
        {"blank name", [](BookImportData& d) { d.book.name = QStringLiteral(" \u3000"); }, "书名不能为空"},
        {"empty phrase between", [](BookImportData& d) { d.book.quickInput = QStringLiteral("a;;b"); },
         "快捷输入不能为空"},
        {"phrase after the last separator",
         [](BookImportData& d) { d.book.quickInput = QStringLiteral("a;"); }, "快捷输入不能为空"},
        {"outline of type 0", [](BookImportData& d) { d.book.outlineList[0].type = 0; }, "大纲类型无效"},
        {"outline of type 7", [](BookImportData& d) { d.book.outlineList[0].type = 7; }, "大纲类型无效"},
        {"chapter of type 1", [](BookImportData& d) { d.book.chapterList[0].type = 1; }, "章节类型无效"},
        {"chapter sort -1", [](BookImportData& d) { d.book.chapterList[1].sort = -1; }, "章节排序无效"},
        {"volume sort 2^31", [](BookImportData& d) { d.book.volumeList[0].sort = 2147483648; },
         "分卷排序无效"},
        {"no character part", [](BookImportData& d) { d.characterData.reset(); }, "专用格式缺少角色数据区"},
        {"no foreshadow part", [](BookImportData& d) { d.foreshadowData.reset(); }, "专用格式缺少伏笔数据区"},
        {"outlineIndex = outline count", [](BookImportData& d) { importHero(d).outlineIndex = 2; },
         "角色大纲引用超出范围"},
        {"two characters one ref",
         [](BookImportData& d) { d.characterData->characters[1].ref = QStringLiteral("c0"); },
         "角色引用重复"},
        {"enableMatch text", [](BookImportData& d) { importHero(d).aliases[0]["enableMatch"] = "true"; },
         "角色别名匹配状态无效"},
        {"alias without id", [](BookImportData& d) { importHero(d).aliases[0].erase("id"); },
         "角色别名编号不能为空"},
        {"attribute sort 1.5", [](BookImportData& d) { importHero(d).attributes[0]["sort"] = 1.5; },
         "角色属性排序无效"},
        {"21-character tag", [](BookImportData& d) { importHero(d).tags = {QString(21, u'标')}; },
         "角色标签超过20个字符"},
        {"planted without ref",
         [](BookImportData& d) {
             // Status stays 1, so the missing ref is what gets refused; the hint is set to -1 to
             // keep the offset rule out of it.
             importForeshadow(d).plantChapterRef.clear();
             importForeshadow(d).plantOffsetHint = -1;
         },
         "伏笔埋下位置不能为空"},
        {"anchor outside the book",
         [](BookImportData& d) { importForeshadow(d).plantChapterRef = QStringLiteral("c9"); },
         "伏笔埋下位置引用无效"},
        {"empty anchor with a hint",
         [](BookImportData& d) {
             // Ref and text are both gone but hint 0 remains, which counts as incomplete data. The
             // snapshot case below keeps the text and gets a different message.
             importForeshadow(d).status = 0;
             importForeshadow(d).plantChapterRef.clear();
             importForeshadow(d).plantText.clear();
         },
         "伏笔埋下位置数据不完整"},
        {"snapshot with a hint",
         [](BookImportData& d) {
             importForeshadow(d).status = 0;
             importForeshadow(d).plantChapterRef.clear();
         },
         "伏笔埋下位置快照无效"},
        {"33 levels", [](BookImportData& d) { importDocument(d) = mindMapDocument(33); },
         "脑图节点数量或层级超过限制"},
        {"1,001 nodes", [](BookImportData& d) { importDocument(d) = mindMapDocument(1, 1000); },
         "脑图节点数量或层级超过限制"},
        {"outline binding to c0",
         [](BookImportData& d) {
             // c0 is a ref that exists in this sample, but not as an outline item, so the target
             // has to be looked up by the binding's type.
             importDocument(d) = mindMapDocument(1, 0, R"({"type":"outline","targetRef":"c0"})");
         },
         "脑图节点绑定引用无效"},
        {"repeated node id",
         [](BookImportData& d) { importDocument(d) = mindMapDocument(2).replace("\"d1\"", "\"n0\""); },
         "脑图节点编号重复"},
        {"children not objects",
         [](BookImportData& d) {
             // The search text must match the dump exactly, with no spaces and id before topic. If
             // the dump format changed, nothing would be replaced and the case would report no
             // error.
             importDocument(d) = mindMapDocument(2).replace(R"([{"id":"d1","topic":"层"}])", "[1]");
         },
         "脑图子节点结构无效"},
        {"document not JSON", [](BookImportData& d) { importDocument(d) = QStringLiteral("{"); },
         "脑图内容版本无效"},
        {"no root", [](BookImportData& d) { importDocument(d) = QStringLiteral(R"({"schemaVersion":1})"); },
         "脑图缺少中心节点"},
        {"blank mind-map title",
         [](BookImportData& d) { d.mindMapData->items[0].title = QStringLiteral(" "); }, "脑图标题不能为空"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validation(c.edit), QString::fromUtf8(c.message));
    }
}

TEST(BookImportNormalizer, RepairsTextBornBooks) {
    BookImportData data;
    // The format decides the path: commonText is repaired, while archiveV1 data is validated and
    // refused.
    data.format = BookImportFormat::commonText;
    data.book.id = QStringLiteral("b");
    data.book.name = QStringLiteral("   ");
    data.book.quickInput = QStringLiteral(" 好的 ; ;谢谢 ");
    auto make = [](const QString& title, qint64 type, qint64 sort, const QString& content = QString()) {
        ChapterEntity c;
        c.id = title;
        c.title = title;
        c.type = type;
        c.sort = sort;
        c.content = content;
        return c;
    };
    // 300 characters, of which the first 255 stay as the title and the last 45 move into the
    // chapter text.
    const QString longTitle = QString(255, u'题') + QString(45, u'尾');
    // Types 0 and 9 lie on either side of the valid range 1 to 6; both fall back to 6.
    data.book.outlineList = {make(QStringLiteral("o1"), 0, 1), make(QStringLiteral("o2"), 9, 2)};
    data.book.chapterList = {make(longTitle, 1, 1, QStringLiteral("旧正文")), make(QStringLiteral(" "), 0, 2),
                             make(QStringLiteral("c3"), 0, -1)};
    VolumeEntity volume;
    volume.id = QStringLiteral("v");
    volume.title = QString(41, u'卷');
    volume.sort = -3;
    data.book.volumeList = {volume};

    const BookImportPreparation prepared = BookImportNormalizer::prepareForWrite(data);
    const BookEntity& book = prepared.data.book;
    // Counts the one chapter title that was cut. Neither the replaced blank title nor the volume
    // title shortened from 41 to 40 characters adds to it.
    EXPECT_EQ(prepared.truncatedTitleCount, 1);
    EXPECT_EQ(book.name.value(), QStringLiteral("未命名"));
    // Phrases are split at the semicolon and trimmed, blank ones are dropped, and the rest are
    // joined again.
    EXPECT_EQ(book.quickInput, QStringLiteral("好的;谢谢"));
    EXPECT_EQ(book.outlineList[0].type, 6);
    EXPECT_EQ(book.outlineList[1].type, 6);
    EXPECT_EQ(book.chapterList[0].title.value(), QString(255, u'题'));
    // The cut-off part goes in front of the existing text on a line of its own, so no words of the
    // title are lost.
    EXPECT_EQ(book.chapterList[0].content, QString(45, u'尾') + QStringLiteral("\n旧正文"));
    EXPECT_EQ(book.chapterList[0].type, 0);
    EXPECT_EQ(book.chapterList[1].title.value(), QStringLiteral("未命名章节"));
    // A negative sort is replaced by the position counted from 1: index 2 gives 3, and the volume
    // at index 0 gives 1.
    EXPECT_EQ(book.chapterList[2].sort, 3);
    EXPECT_EQ(book.volumeList[0].title.value(), QString(40, u'卷'));
    EXPECT_EQ(book.volumeList[0].sort, 1);
}

TEST(BookImportNormalizer, CutsTitlesByCodePoints) {
    ChapterEntity exact;
    // 255 code points but 256 UTF-16 units, so counting units would cut this title wrongly.
    exact.title = QString(254, u'a') + QStringLiteral("😀");
    EXPECT_FALSE(BookImportNormalizer::normalizeChapterTitle(exact));
    ChapterEntity over;
    over.title = QString(255, u'a') + QStringLiteral("😀");
    EXPECT_TRUE(BookImportNormalizer::normalizeChapterTitle(over));
    // The emoji moves whole, without splitting its surrogate pair. As the chapter had no text, no
    // line break is added.
    EXPECT_EQ(over.content, QStringLiteral("😀"));
}

TEST(BookImportNormalizer, RepairsCharacterDataOfTextImports) {
    BookArchiveCharacterData data;
    // Both refs are g once trimmed. The first group wins and the second is dropped, even though
    // the first needs its name and sort repaired.
    data.groups = {{QStringLiteral(" g "), QStringLiteral(" "), -1},
                   {QStringLiteral("g"), QStringLiteral("重复"), 1}};
    BookArchiveCharacterItemData a;
    a.ref = QStringLiteral("a");
    a.groupRef = QStringLiteral("g");
    a.tags = {QStringLiteral(" 甲 "), QStringLiteral("甲"), QStringLiteral(" ")};
    // The text "false" is not a boolean and becomes the default true, while a real false is kept.
    // The alias with a blank name is dropped, and a missing id is filled in.
    a.aliases = {Json{{"name", " 小甲 "}, {"enableMatch", "false"}}, Json{{"name", " "}},
                 Json{{"id", "k"}, {"name", "乙"}, {"enableMatch", false}}};
    // The number 30 becomes the text "30". A missing inputType becomes "single", but a blank one
    // is trimmed to an empty string.
    a.attributes = {Json{{"name", "年龄"}, {"value", 30}}, Json{{"name", "身高"}, {"inputType", " "}}};
    a.outlineIndex = 3;
    BookArchiveCharacterItemData b;
    b.ref = QStringLiteral("b");
    // An unknown group does not cost the character its place; its groupRef is emptied instead.
    b.groupRef = QStringLiteral("nope");
    b.name = QStringLiteral(" 乙 ");
    data.characters = {a, b};
    // A relation of a character with itself and one to the unknown x are dropped. The third
    // survives with its label cut from 101 to 100 characters.
    data.relations = {{QStringLiteral("a"), QStringLiteral("a"), {}, {}, {}, {}},
                      {QStringLiteral("a"), QStringLiteral("x"), {}, {}, {}, {}},
                      {QStringLiteral("a"), QStringLiteral("b"), QString(101, u'关'), {}, {}, {}}};

    // The 2 is the outline count, so the hero's outlineIndex 3 points past the end and is reset to
    // -1.
    const BookArchiveCharacterData out = BookImportNormalizer::_normalizeLooseCharacterData(data, 2);
    ASSERT_EQ(out.groups.size(), 1);
    EXPECT_EQ(out.groups[0].ref, QStringLiteral("g"));
    EXPECT_EQ(out.groups[0].name, QStringLiteral("未命名分组"));
    EXPECT_EQ(out.groups[0].sort, 1);
    ASSERT_EQ(out.characters.size(), 2);
    EXPECT_EQ(out.characters[0].name, QStringLiteral("未命名角色"));
    EXPECT_EQ(out.characters[0].groupRef, QStringLiteral("g"));
    EXPECT_EQ(out.characters[0].tags, QStringList{QStringLiteral("甲")});
    EXPECT_EQ(out.characters[0].outlineIndex, -1);
    // Comparing dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(
        JsonUtil::dump(
            Json(std::vector<Json>(out.characters[0].aliases.begin(), out.characters[0].aliases.end()))),
        R"([{"id":"import-alias-0","name":"小甲","enableMatch":true},{"id":"k","name":"乙","enableMatch":false}])");
    EXPECT_EQ(JsonUtil::dump(Json(std::vector<Json>(out.characters[0].attributes.begin(),
                                                    out.characters[0].attributes.end()))),
              R"([{"id":"import-attribute-0","name":"年龄","value":"30","inputType":"single","sort":0},)"
              R"({"id":"import-attribute-1","name":"身高","value":"","inputType":"","sort":1}])");
    EXPECT_EQ(out.characters[1].name, QStringLiteral("乙"));
    EXPECT_EQ(out.characters[1].groupRef, QString());
    ASSERT_EQ(out.relations.size(), 1);
    EXPECT_EQ(out.relations[0].aToBLabel, QString(100, u'关'));
}

TEST(BookImportNormalizer, ValidatesArchiveDataInsteadOfRepairingIt) {
    BookImportData data = sampleImport();
    // The same kind of blank name is turned into a default for text imports; here it must stop the
    // import.
    data.book.name = QStringLiteral(" ");
    EXPECT_EQ(formatError([&] { BookImportNormalizer::prepareForWrite(data); }),
              QStringLiteral("书名不能为空"));
    const BookImportPreparation good = BookImportNormalizer::prepareForWrite(sampleImport());
    EXPECT_EQ(good.truncatedTitleCount, 0);
    EXPECT_EQ(good.data.book.name.value(), QStringLiteral("山海"));
}
