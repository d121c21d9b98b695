// The archive document's reading rules: each part reads with its own leniency and messages.
#include "book_io_fixture.h"

using namespace bookio_test;

namespace {

using Edit = std::function<void(Json&)>;

// Starts from a fresh sample document on each call and applies one edit before reading, so a
// changed result or a refusal comes from that edit alone. Nothing carries over between calls.
BookArchiveData read(const Edit& edit) {
    Json json = sampleArchive().toJson();
    edit(json);
    return BookArchiveData::fromJson(json);
}

// Returns a reference into the document, so assigning through it edits j itself. It needs the
// sample to have at least one character.
Json& hero(Json& j) {
    return j["characterData"]["characters"][0];
}

} // namespace

TEST(BookArchiveData, WritesKeysInFormatOrderAndReadsBackEqual) {
    const BookArchiveData archive = sampleArchive();
    const Json json = archive.toJson();
    // The order of the keys is compared as well as their names, so Json has to keep insertion
    // order; a sorted map would begin with author.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "coverPreset", "name", "author", "tag",
                                              "quickInput", "mindMapMarkerJson", "outlines", "chapters",
                                              "volumes", "characterData", "foreshadowData", "mindMapData"}));
    // Compares the exact text, which fixes the field order inside a chapter and the compact form
    // without spaces.
    EXPECT_EQ(JsonUtil::dump(json["chapters"][0]),
              R"({"title":"第一章","content":"正文","type":0,"sort":1})");
    EXPECT_EQ(BookArchiveData::fromJson(json), archive);
}

TEST(BookArchiveData, ReadsEachPartByItsOwnRules) {
    // A character's sort takes digits given as text, whereas the same value in a chapter is
    // refused in the table further down. The two parts must not be moved to one shared number
    // reader.
    EXPECT_EQ(read([](Json& j) { hero(j)["sort"] = "5"; }).characterData.characters[0].sort, 5);
    // A fraction is not cut for a character but falls back to 0.
    EXPECT_EQ(read([](Json& j) { hero(j)["sort"] = 5.5; }).characterData.characters[0].sort, 0);
    // Chapters cut the fraction towards zero: 5.5 gives 5 and -5.5 gives -5, where rounding down
    // would give -6.
    EXPECT_EQ(read([](Json& j) { j["chapters"][0]["sort"] = 5.5; }).chapters[0].sort, 5);
    EXPECT_EQ(read([](Json& j) { j["chapters"][0]["sort"] = -5.5; }).chapters[0].sort, -5);
    // Entries that are not text are turned into text and kept, so a null becomes the word "null"
    // and the list keeps its length.
    EXPECT_EQ(read([](Json& j) { hero(j)["tags"] = Json::parse(R"([1,null,"a"])"); })
                  .characterData.characters[0]
                  .tags,
              (QStringList{"1", "null", "a"}));
    // A missing index reads as -1, the value for no outline. Going one lower, to -2, is refused.
    EXPECT_EQ(read([](Json& j) { hero(j).erase("outlineIndex"); }).characterData.characters[0].outlineIndex,
              -1);
    // The version may be written as a floating-point 1.0, and the character part also takes it as
    // text.
    EXPECT_EQ(read([](Json& j) { j["schemaVersion"] = 1.0; }).schemaVersion, 1);
    EXPECT_EQ(read([](Json& j) { j["characterData"]["schemaVersion"] = "1"; }).characterData.schemaVersion,
              1);
    EXPECT_EQ(read([](Json& j) { j["name"] = nullptr; }).name, QString());
    // A missing part and a null part read alike, as an empty list, and the foreshadow part gets
    // version 1. This leniency does not extend to characterData, whose absence is refused.
    const BookArchiveData bare = read([](Json& j) {
        j.erase("foreshadowData");
        j["mindMapData"] = nullptr;
    });
    EXPECT_TRUE(bare.foreshadowData.items.isEmpty());
    EXPECT_EQ(bare.foreshadowData.schemaVersion, 1);
    EXPECT_TRUE(bare.mindMapData.items.isEmpty());
    // The fallback is -1 and not 0, since 0 is a usable offset at the very start of a text.
    EXPECT_EQ(read([](Json& j) { j["foreshadowData"]["items"][0].erase("plantOffsetHint"); })
                  .foreshadowData.items[0]
                  .plantOffsetHint,
              -1);
}

TEST(BookArchiveData, RefusesForeignDocumentsWithThePartsMessage) {
    // Each edit breaks the sample in one place, and the message names the part that refused it. An
    // absent version is reported as 0. A type can be valid in one list and wrong in another: 0
    // suits a chapter but not an outline, and 1 is refused inside a volume with another message
    // than the unknown type 7. The relation case sets its second end to c0, the character already
    // at its first end.
    const struct {
        const char* name;
        Edit edit;
        const char* message;
    } cases[] = {
        {"no schemaVersion", [](Json& j) { j.erase("schemaVersion"); }, "不支持的书籍归档版本: 0"},
        {"schemaVersion 2", [](Json& j) { j["schemaVersion"] = 2; }, "不支持的书籍归档版本: 2"},
        {"outlines null", [](Json& j) { j["outlines"] = nullptr; }, "书籍归档列表无效"},
        {"no volumes", [](Json& j) { j.erase("volumes"); }, "书籍归档列表无效"},
        {"chapter not an object", [](Json& j) { j["chapters"][0] = 1; }, "书籍归档条目无效"},
        {"chapter sort as text", [](Json& j) { j["chapters"][0]["sort"] = "5"; }, "书籍归档数字字段无效"},
        {"chapter type as text", [](Json& j) { j["chapters"][0]["type"] = "0"; }, "书籍归档数字字段无效"},
        {"chapter type 7", [](Json& j) { j["chapters"][0]["type"] = 7; }, "书籍归档章节类型无效"},
        {"outline type 0", [](Json& j) { j["outlines"][0]["type"] = 0; }, "书籍归档大纲类型无效"},
        {"volume chapter type 1", [](Json& j) { j["volumes"][0]["chapters"][1]["type"] = 1; },
         "书籍归档正文类型无效"},
        {"name a number", [](Json& j) { j["name"] = 3; }, "书籍归档文本字段无效"},
        {"no characterData", [](Json& j) { j.erase("characterData"); }, "角色归档数据结构无效"},
        {"character version absent", [](Json& j) { j["characterData"].erase("schemaVersion"); },
         "不支持的角色归档版本: 0"},
        {"characters not a list", [](Json& j) { j["characterData"]["characters"] = "x"; },
         "角色归档列表无效"},
        {"character not an object", [](Json& j) { j["characterData"]["characters"][1] = 3; },
         "角色归档条目无效"},
        {"tags an object", [](Json& j) { hero(j)["tags"] = Json::object(); }, "角色归档文本列表无效"},
        {"aliases not a list", [](Json& j) { hero(j)["aliases"] = 1; }, "角色归档对象列表无效"},
        {"alias not an object", [](Json& j) { hero(j)["aliases"][0] = "太白"; }, "角色归档对象无效"},
        {"two groups one ref",
         [](Json& j) { j["characterData"]["groups"].push_back(j["characterData"]["groups"][0]); },
         "角色分组引用无效"},
        {"empty character ref", [](Json& j) { hero(j)["ref"] = ""; }, "角色引用无效"},
        {"unknown group", [](Json& j) { hero(j)["groupRef"] = "g9"; }, "角色分组引用缺失"},
        {"outlineIndex -2", [](Json& j) { hero(j)["outlineIndex"] = -2; }, "角色大纲引用无效"},
        {"relation to itself", [](Json& j) { j["characterData"]["relations"][0]["characterBRef"] = "c0"; },
         "角色关系引用无效"},
        {"foreshadowData a list", [](Json& j) { j["foreshadowData"] = Json::array(); },
         "伏笔归档数据结构无效"},
        {"foreshadow version 2", [](Json& j) { j["foreshadowData"]["schemaVersion"] = 2; },
         "不支持的伏笔归档版本: 2"},
        {"foreshadow status text", [](Json& j) { j["foreshadowData"]["items"][0]["status"] = "1"; },
         "伏笔归档数字字段无效"},
        {"foreshadow title number", [](Json& j) { j["foreshadowData"]["items"][0]["title"] = 1; },
         "伏笔归档文本字段无效"},
        {"mindMapData text", [](Json& j) { j["mindMapData"] = "x"; }, "脑图归档数据结构无效"},
        {"mind-map version absent", [](Json& j) { j["mindMapData"].erase("schemaVersion"); },
         "不支持的脑图归档版本: 0"},
        {"mind-map items absent", [](Json& j) { j["mindMapData"].erase("items"); }, "脑图归档列表无效"},
        {"mind-map item a number", [](Json& j) { j["mindMapData"]["items"][0] = 1; }, "脑图归档条目无效"},
        {"document an object", [](Json& j) { j["mindMapData"]["items"][0]["documentJson"] = Json::object(); },
         "脑图归档文本字段无效"},
        {"mind-map sort text", [](Json& j) { j["mindMapData"]["items"][0]["sort"] = "1"; },
         "脑图归档数字字段无效"},
        {"root a list", [](Json& j) { j = Json::array(); }, "书籍归档数据结构无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record that read returns is dropped, as the message alone counts. An edit that is
        // accepted gives "<no error>" and fails the case.
        EXPECT_EQ(formatError([&] { read(c.edit); }), QString::fromUtf8(c.message));
    }
}
