// The rules of individual records beyond their JSON mapping.
#include "console_capture.h"
#include "entity/book/book_entity.h"
#include "entity/book/group_entity.h"
#include "entity/book/statistic_entity.h"
#include "entity/character/book_character_entity.h"
#include "entity/correction/correction_result_entity.h"
#include "entity/correction/correction_task_entity.h"
#include "entity/editor/editor_background_list_entity.h"
#include "entity/editor/editor_sensitive_word_import_result_entity.h"
#include "entity/editor/editor_sensitive_word_list_entity.h"
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_note_entity.h"
#include "entity/name/random_name_entity.h"
#include "entity/plan/code_word_plan_entity.h"
#include "entity/speech/speech_catalog_entity.h"
#include "entity/visibility/content_visibility_entity.h"

#include <gtest/gtest.h>

namespace {

// Lets a test state its input as a literal. The text is parsed before a record sees it, so the
// failures expected below concern wrong kinds of values and not broken JSON.
Json j(const char* text) {
    return Json::parse(text);
}

// Sets the three fields a chapter must have before it can be written: id, bookId and title. The
// title repeats the id because the tests look chapters up by id and do not care about the title.
ChapterEntity chapter(const char* id, qint64 wordCount = 0) {
    ChapterEntity c;
    c.id = id;
    c.bookId = "b";
    c.title = id;
    c.wordCount = wordCount;
    return c;
}

// Like chapter(), this sets the required fields so the volume can be written. The list is taken by
// value and moved in, so callers can pass a braced list without an extra copy.
VolumeEntity volume(const char* id, QList<ChapterEntity> chapters) {
    VolumeEntity v;
    v.id = id;
    v.bookId = "b";
    v.title = id;
    v.chapterList = std::move(chapters);
    return v;
}

} // namespace

// ---- book structure -------------------------------------------------------------------

TEST(BookRecords, ChapterFromEmptyMapHasDefaultsAndNoId) {
    // A missing required key is no error while reading. The field just stays unset, and the fault
    // appears at the first use, either a direct value() call or a write, as the two blocks below
    // show.
    ChapterEntity c = ChapterEntity::fromJson(Json::object());
    EXPECT_EQ(c.lastInputPosition, -1);
    EXPECT_EQ(c.type, 0);
    EXPECT_FALSE(c.id.has_value());
    try {
        (void)c.id.value();
        FAIL() << "reading an unset id must fail";
    } catch (const UnsetFieldError& e) {
        EXPECT_STREQ(e.field(), "id");
    }
    // Same unset id reached by the other route: writing stops at it and names it, although bookId
    // and title are unset too.
    try {
        c.toJson();
        FAIL() << "writing a chapter without id must fail";
    } catch (const UnsetFieldError& e) {
        EXPECT_STREQ(e.field(), "id");
    }
}

// Three wrong kinds with different outcomes. "abc" is no number, so sort keeps 0; "12" is a number
// in text form, so wordCount becomes 12; true is not taken for 1, so lastInputPosition keeps -1.
// None of them stops the other keys from being read.
TEST(BookRecords, AWrongKindLeavesTheDefaultAndReadsTheRest) {
    ConsoleCapture console;
    ChapterEntity c = ChapterEntity::fromJson(
        j(R"({"id":"c","bookId":"b","title":"t","sort":"abc","wordCount":"12","lastInputPosition":true})"));
    EXPECT_EQ(c.sort, 0);
    EXPECT_EQ(c.wordCount, 12);
    EXPECT_EQ(c.lastInputPosition, -1);
    EXPECT_EQ(c.title.value(), "t");
    EXPECT_TRUE(console.lines().isEmpty()); // an integer text that does not parse is silent
}

// Integer columns may arrive as text. They are converted on reading, so a later write gives the
// number 5 and not the text "5".
TEST(BookRecords, VolumeTextColumnsReadAsIntegers) {
    VolumeEntity v =
        VolumeEntity::fromJson(j(R"({"id":"v","bookId":"b","title":"t","usn":"5","expunged":"1"})"));
    EXPECT_EQ(v.usn, 5);
    EXPECT_EQ(v.expunged, 1);
    EXPECT_TRUE(v.isSynced());
    EXPECT_EQ(JsonUtil::dump(v.toJson()["usn"]), "5");
}

// The visibility columns are stricter than ordinary integer columns: only the number 1 hides a
// book, while "1" and true count as visible. When the book and its group are both hidden, the
// book's own state decides the label.
TEST(BookRecords, BookVisibilityColumns) {
    struct Row {
        const char* json;
        bool hidden;
        bool groupHidden;
        const char* label;
    } rows[] = {
        {R"({"visibilityHidden":1})", true, false, "已隐藏"},
        {R"({"visibilityHidden":"1"})", false, false, ""},
        {R"({"visibilityHidden":true})", false, false, ""},
        {R"({"visibilityHidden":0,"groupVisibilityHidden":1})", false, true, "随组隐藏"},
        {R"({"visibilityHidden":1,"groupVisibilityHidden":1})", true, true, "已隐藏"},
        {R"({})", false, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.json);
        Json map = j(r.json);
        // toJson is called further down and throws without id and name, so they are added here and
        // each row can show just the columns it is about.
        map["id"] = "b";
        map["name"] = "n";
        BookEntity book = BookEntity::fromJson(map);
        EXPECT_EQ(book.visibilityHidden, r.hidden);
        EXPECT_EQ(book.groupVisibilityHidden, r.groupHidden);
        EXPECT_EQ(book.visibilityLabel(), QString::fromUtf8(r.label));
        EXPECT_TRUE(book.visibilitySyncError.isEmpty());
        // Local columns are never written back.
        EXPECT_FALSE(book.toJson().contains("visibilityHidden"));
    }
    // The error text follows a third rule: a string is kept, null or a missing key gives an empty
    // text, and another kind throws. Integer columns would fall back to their start value instead.
    BookEntity withError = BookEntity::fromJson(j(R"({"id":"b","name":"n","visibilitySyncError":"冲突"})"));
    EXPECT_EQ(withError.visibilitySyncError, QString::fromUtf8("冲突"));
    EXPECT_TRUE(BookEntity::fromJson(j(R"({"id":"b","name":"n","visibilitySyncError":null})"))
                    .visibilitySyncError.isEmpty());
    EXPECT_THROW(BookEntity::fromJson(j(R"({"id":"b","name":"n","visibilitySyncError":5})")),
                 JsonConvertError);

    // Through the converter the same fault becomes null with a console line.
    ConsoleCapture console;
    // An empty list is a wrong kind as well. fromJson throws as above, and the converter turns
    // that into an empty result plus exactly one line.
    EXPECT_FALSE(jsonConvert().convert<BookEntity>(j(R"({"id":"b","name":"n","visibilitySyncError":[]})")));
    EXPECT_EQ(console.lines().size(), 1);

    // Groups read their own hidden flag, label and error text by the same rules as books.
    GroupEntity group =
        GroupEntity::fromJson(j(R"({"id":"g","name":"n","visibilityHidden":1,"visibilitySyncError":"x"})"));
    EXPECT_EQ(group.visibilityLabel(), QString::fromUtf8("已隐藏"));
    EXPECT_EQ(group.visibilitySyncError, "x");
    EXPECT_THROW(GroupEntity::fromJson(j(R"({"id":"g","name":"n","visibilitySyncError":false})")),
                 JsonConvertError);
}

// Walks one book through lookup, change, listing and removal. The steps build on each other: the
// counts near the end depend on what was inserted and removed before, so a step put in between can
// alter later expectations.
TEST(BookRecords, CatalogueLookups) {
    BookEntity book;
    book.id = "b";
    book.name = "n";
    EXPECT_EQ(book.getChapterEntity("c1"), nullptr); // lists never loaded

    // One volume with two chapters, one with a single chapter and one empty, plus a loose chapter
    // and an outline. Each lookup below thus has to search a different list.
    book.volumeList = {volume("v1", {chapter("c1", 10), chapter("c2", 20)}), volume("v2", {chapter("c3", 5)}),
                       volume("v3", {})};
    book.chapterList = {chapter("loose")};
    book.outlineList = {chapter("o1")};

    // The lookup returns a pointer into the book's own list, not to a copy, which is why the
    // checks compare addresses.
    ChapterEntity* inSecond = book.getChapterEntity("c3");
    ASSERT_NE(inSecond, nullptr);
    EXPECT_EQ(inSecond, &book.volumeList[1].chapterList[0]);
    EXPECT_EQ(book.getChapterEntity("o1"), &book.outlineList[0]);
    EXPECT_EQ(book.getChapterEntity("loose"), &book.chapterList[0]);
    EXPECT_EQ(book.getChapterEntity("missing"), nullptr);
    // A change through the lookup stays in this book: a copy sharing its lists keeps its own.
    const BookEntity copy = book;
    // Qt lists share their data until one side is written to. The lookup on the non-const book
    // separates its lists from the copy first, so the old value 5 stays in the copy. Pointers
    // obtained before the copy was made, such as inSecond, may now refer to the copy's data and
    // should be fetched again.
    book.getChapterEntity("c3")->wordCount = 99;
    book.getChapterEntity("loose")->wordCount = 98;
    EXPECT_EQ(copy.getChapterEntity("c3")->wordCount, 5);
    EXPECT_EQ(copy.getChapterEntity("loose")->wordCount, chapter("loose").wordCount);
    EXPECT_EQ(book.getChapterEntity("c3")->wordCount, 99);

    // Volumes come first, then loose chapters: 3 + 1 = 4. The outline is not part of it. The
    // entries are pointers into the book's lists, so changing those lists can leave them dangling.
    auto items = book.itemList();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(std::get<VolumeEntity*>(items[0]), &book.volumeList[0]);
    EXPECT_EQ(std::get<ChapterEntity*>(items[3]), &book.chapterList[0]);

    EXPECT_EQ(book.volumeList[0].chapterCount(), 2);
    // Sums the volume's chapters, 10 + 20 = 30. The empty volume below gives 0.
    EXPECT_EQ(book.volumeList[0].wordCount(), 30);
    EXPECT_EQ(book.volumeList[2].wordCount(), 0);

    // Taken before the call so the comparison shows that removing an unknown id leaves the volumes
    // as they were.
    const QString before = JsonUtil::dumpQ(JsonFields::writeValue(book.volumeList));
    book.removeChapter("missing");
    EXPECT_EQ(JsonUtil::dumpQ(JsonFields::writeValue(book.volumeList)), before);
    EXPECT_EQ(book.chapterList.size(), 1);
    EXPECT_EQ(book.outlineList.size(), 1);

    // c2 is now in the first volume and in the outlines, so both lists go from two entries to one.
    // A removal that stopped at the first match would leave the outline behind.
    book.outlineList.append(chapter("c2")); // the same id in two lists goes from both
    book.removeChapter("c2");
    EXPECT_EQ(book.volumeList[0].chapterList.size(), 1);
    EXPECT_EQ(book.outlineList.size(), 1);
    EXPECT_EQ(book.getChapterEntity("c2"), nullptr);
}

// Equality is about the chapter's stored content: userId, isSelected and key may differ, whereas
// content and deletedAt count. A null argument compares as unequal and does not crash.
TEST(BookRecords, ChapterEquality) {
    ChapterEntity a = chapter("c1", 3);
    a.content = "正文";
    ChapterEntity b = a;
    b.userId = 99;
    b.isSelected = true;
    b.key = 7;
    EXPECT_TRUE(a.isEqualTo(&b));
    b.content = "正文。";
    EXPECT_FALSE(a.isEqualTo(&b));
    // Resets b so that deletedAt is the sole difference; otherwise the changed content would
    // already make the result false.
    b = a;
    b.deletedAt = 1;
    EXPECT_FALSE(a.isEqualTo(&b));
    EXPECT_FALSE(a.isEqualTo(nullptr));
}

// The result is session minus idle, 300 - 100 = 200, and is given only for version 1 with usable
// numbers. Idle equal to session gives a real 0, but 90 - 100 would be negative and gives no
// value. An idle time of -1 is refused too, since subtracting it would yield 101 seconds from a
// session of 100.
TEST(BookRecords, FocusSeconds) {
    struct Row {
        std::optional<qint64> version, session, idle, expected;
    } rows[] = {
        {1, 100, 100, 0},           {1, 300, 100, 200},
        {1, 90, 100, std::nullopt}, {std::nullopt, 100, 10, std::nullopt},
        {2, 100, 10, std::nullopt}, {1, std::nullopt, 10, std::nullopt},
        {1, 100, -1, std::nullopt},
    };
    for (const Row& r : rows) {
        StatisticEntity s;
        s.timingVersion = r.version;
        s.sessionSeconds = r.session;
        s.idleSeconds = r.idle;
        EXPECT_EQ(s.focusSeconds(), r.expected);
    }
}

// ---- characters, foreshadows --------------------------------------------------------

TEST(CharacterRecords, DecodedJsonTexts) {
    // The lists are kept as JSON text and decoded on each call. Text that does not parse, or that
    // is not an array, counts as empty; inside an array, entries that are not objects are skipped,
    // so one of the two below remains.
    BookCharacterEntity c;
    c.aliasesJson = "not json";
    EXPECT_TRUE(c.aliases().isEmpty());
    c.aliasesJson = R"({"id":"a"})";
    EXPECT_TRUE(c.aliases().isEmpty());
    c.aliasesJson = R"(["text",{"id":"a","name":"x"}])";
    ASSERT_EQ(c.aliases().size(), 1);
    EXPECT_EQ(c.aliases()[0]["id"], "a");

    // The blank entry is dropped, and other values are turned into text, so 3 becomes "3" and null
    // becomes the word "null".
    c.tagsJson = R"(["  ","a",3,null])";
    EXPECT_EQ(c.tags(), (QStringList{"a", "3", "null"}));
    c.tagsJson = R"({"a":1})";
    EXPECT_TRUE(c.tags().isEmpty());

    // Writing does not trim: the blanks around the second tag are stored as given.
    c.setTags({"剑客", " 侠 "});
    EXPECT_EQ(c.tagsJson, QString::fromUtf8(R"(["剑客"," 侠 "])"));
    c.setAttributes({j(R"({"id":"t1","name":"年龄","value":"18","inputType":"single","sort":0})")});
    EXPECT_EQ(c.attributesJson,
              QString::fromUtf8(R"([{"id":"t1","name":"年龄","value":"18","inputType":"single","sort":0}])"));
    EXPECT_EQ(c.attributes().size(), 1);
}

TEST(CharacterRecords, EnabledMentionNames) {
    // The character's own name comes first, then the aliases in order, trimmed and without
    // duplicates. Boy is switched off; Lad has no flag in one entry, which counts as enabled, and
    // appears once; the blank and null names are skipped; the alias Hero equals the trimmed name.
    BookCharacterEntity c;
    c.name = "Hero ";
    c.setAliases({j(R"({"name":"Boy","enableMatch":false})"), j(R"({"name":"Lad"})"),
                  j(R"({"name":"Lad","enableMatch":true})"), j(R"({"name":"  "})"), j(R"({"name":null})"),
                  j(R"({"name":"Hero"})")});
    EXPECT_EQ(c.enabledMentionNames(), (QStringList{"Hero", "Lad"}));

    // A blank own name is left out as well. Only a real false disables an alias, so the text
    // "false" keeps Kid in, and the number 7 is used as "7".
    c.name = "  ";
    c.setAliases({j(R"({"name":" Kid ","enableMatch":"false"})"), j(R"({"name":7})")});
    EXPECT_EQ(c.enabledMentionNames(), (QStringList{"Kid", "7"}));
}

// Follows one foreshadow from status 1 to 2, back to 1 and down to 0. Moving forward keeps the
// anchors and stamps the time; moving back clears what belongs to the stage being left.
TEST(ForeshadowRecords, ChangeStatusKeepsOrClearsAnchors) {
    BookForeshadowEntity f = BookForeshadowEntity::fromJson(j(R"({"id":"f","status":1,
        "plantChapterId":"c1","plantText":"玉佩","plantOffsetHint":5,"plantPrefix":"腰","plantSuffix":"间",
        "payoffChapterId":"c2","payoffText":"碎了","payoffOffsetHint":9})"));
    f.changeStatus(2, 1000);
    EXPECT_EQ(f.completedAt, 1000);
    EXPECT_TRUE(f.hasPlantAnchor());
    EXPECT_TRUE(f.hasPayoffAnchor());
    EXPECT_EQ(f.statusLabel(), QString::fromUtf8("已回收"));

    f.changeStatus(2, 2000); // same status: nothing changes
    EXPECT_EQ(f.completedAt, 1000);

    // Back to 1: the payoff fields and the completion time are cleared, the offset hint returns to
    // -1, and the plant side is kept.
    f.changeStatus(1, 3000);
    EXPECT_EQ(f.completedAt, 0);
    EXPECT_TRUE(f.hasPlantAnchor());
    EXPECT_FALSE(f.hasPayoffData());
    EXPECT_EQ(f.payoffOffsetHint, -1);
    EXPECT_EQ(f.statusLabel(), QString::fromUtf8("待回收"));

    // Status 0 clears the plant side too, so going back destroys the stored positions and moving
    // forward again does not restore them.
    f.changeStatus(0, 4000);
    EXPECT_FALSE(f.hasPlantData());
    EXPECT_EQ(f.plantOffsetHint, -1);
    EXPECT_EQ(f.statusLabel(), QString::fromUtf8("待埋下"));
    // An unknown status is labelled like 0. It is assigned directly here, so changeStatus and its
    // clearing are not involved.
    f.status = 5;
    EXPECT_EQ(f.statusLabel(), QString::fromUtf8("待埋下"));

    BookForeshadowEntity hintOnly;
    // An offset of 0 counts as data because the unset value is -1. It is not enough for an anchor,
    // though, so the two questions can have different answers.
    hintOnly.plantOffsetHint = 0;
    EXPECT_TRUE(hintOnly.hasPlantData());
    EXPECT_FALSE(hintOnly.hasPlantAnchor());

    // The trimmed title wins, then the trimmed note, and if both are blank the result is an empty
    // text, with no placeholder as memo notes have.
    BookForeshadowEntity titled;
    titled.title = "  ";
    titled.note = "  来历不明 ";
    EXPECT_EQ(titled.displayTitle(), QString::fromUtf8("来历不明"));
    titled.note = " ";
    EXPECT_EQ(titled.displayTitle(), "");
    titled.title = " 玉佩 ";
    EXPECT_EQ(titled.displayTitle(), QString::fromUtf8("玉佩"));
}

// ---- plans, names -------------------------------------------------------------------

TEST(PlanRecords, StatusTargetsAndTexts) {
    // The text has no status or target mode, so the start value 1 applies to both; that makes the
    // plan active and its target automatic, even though a cycleTarget was given. Of the statuses
    // tried, 1 is active while 0 and 2 are not.
    CodeWordPlanEntity plan =
        CodeWordPlanEntity::fromJson(j(R"({"id":"p","cycleTarget":"3000","dailyTarget":"100"})"));
    EXPECT_EQ(plan.cycleTarget, 3000);
    EXPECT_EQ(plan.dailyTarget, 100);
    EXPECT_TRUE(plan.isActive());
    EXPECT_TRUE(plan.isAutoTarget());
    plan.status = 2;
    EXPECT_FALSE(plan.isActive());
    plan.status = 0;
    EXPECT_FALSE(plan.isActive());

    RandomNameEntity name; // made for insertion: the table assigns the id
    name.type = "中文";
    name.location = "男";
    name.category = "姓";
    name.condition = "单字";
    name.content = "林";
    try {
        name.toJson();
        FAIL();
    } catch (const UnsetFieldError& e) {
        EXPECT_STREQ(e.field(), "id");
    }
}

// ---- memo, visibility ---------------------------------------------------------------

TEST(MemoRecords, DisplayTitle) {
    // Thirty units, six more than a title taken from the text may have. The rows give the order:
    // trimmed title, else the first 24 units of the trimmed text, else the placeholder. Trimming
    // comes before cutting, so 24 units with two blanks on either side stay whole. In the last row
    // 23 units plus a two-unit emoji would be cut between its halves, so the result stops at 23.
    const QString thirty = QString::fromUtf8("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十");
    struct Row {
        QString title, plain, expected;
    } rows[] = {
        {"   ", "", QString::fromUtf8("无标题")},
        {"", " \n ", QString::fromUtf8("无标题")},
        {" 开头 ", "正文", QString::fromUtf8("开头")},
        {"", thirty, thirty.left(24)},
        {"", thirty.left(24), thirty.left(24)},
        {"", "  " + thirty.left(24) + "  ", thirty.left(24)},
        // A pair split at unit 24 is not cut in half.
        {"", thirty.left(23) + QString::fromUtf8("😀") + "x", thirty.left(23)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.plain.toStdString());
        MemoNoteEntity note;
        note.title = r.title;
        note.plainText = r.plain;
        EXPECT_EQ(note.displayTitle(), r.expected);
    }
}

// Notes follow the strict rule of books: the number 1 hides, while 0, "1", true or a missing key
// do not. Pinning depends on pinnedAt, where 0 means not pinned.
TEST(MemoRecords, NoteVisibilityAndPins) {
    MemoNoteEntity hidden =
        MemoNoteEntity::fromJson(j(R"({"id":"n","visibilityHidden":1,"visibilitySyncError":"被拒"})"));
    EXPECT_TRUE(hidden.visibilityHidden);
    EXPECT_EQ(hidden.visibilitySyncError, QString::fromUtf8("被拒"));
    for (const char* text :
         {R"({"id":"n"})", R"({"id":"n","visibilityHidden":0})", R"({"id":"n","visibilityHidden":"1"})",
          R"({"id":"n","visibilityHidden":true})"}) {
        MemoNoteEntity note = MemoNoteEntity::fromJson(j(text));
        EXPECT_FALSE(note.visibilityHidden) << text;
        EXPECT_TRUE(note.visibilitySyncError.isEmpty());
    }
    // The generated reader alone leaves the local columns alone.
    EXPECT_FALSE(JsonFields::read<MemoNoteEntity>(j(R"({"id":"n","visibilityHidden":1})")).visibilityHidden);

    MemoNoteEntity note;
    EXPECT_FALSE(note.isPinned());
    note.pinnedAt = 1;
    EXPECT_TRUE(note.isPinned());
}

// Columns that exist just on the device are read from a map but left out of what toJson writes. A
// record rebuilt from its written form therefore loses them: localPath comes back empty, and code
// that replaces a record this way must carry the value over itself.
TEST(MemoRecords, DeviceOnlyColumnsAreReadButNeverWritten) {
    MemoAssetEntity asset =
        MemoAssetEntity::fromJson(j(R"({"id":"a","localPath":"tvlo_memo/a.png","usn":3})"));
    EXPECT_EQ(asset.localPath, "tvlo_memo/a.png");
    EXPECT_TRUE(asset.isSynced());
    const Json written = asset.toJson();
    EXPECT_FALSE(written.contains("localPath"));
    // Matches the number of keys in this record's row of the JSON table, so a new column has to be
    // added in both places.
    EXPECT_EQ(written.size(), 16u);
    EXPECT_TRUE(MemoAssetEntity::fromJson(written).localPath.isEmpty());

    // dirty is a device-only column in this record, although several other records, the memo asset
    // among them, do write theirs.
    ContentVisibilityEntity state = ContentVisibilityEntity::fromJson(
        j(R"({"targetType":"memo_note","targetId":"n","hidden":1,"dirty":2,"localRevision":7})"));
    EXPECT_EQ(state.dirty, 2);
    EXPECT_EQ(state.localRevision, 7);
    const Json stateJson = state.toJson();
    EXPECT_EQ(stateJson.size(), 6u);
    EXPECT_FALSE(stateJson.contains("dirty"));
    EXPECT_FALSE(stateJson.contains("localRevision"));
}

// ---- proofreading, voices -----------------------------------------------------------

TEST(CorrectionRecords, OptionalFieldsAndLists) {
    // The optional queueAhead also accepts a number in text form, while the absent failureCode
    // stays empty and does not become an empty text.
    CorrectionTaskEntity task = CorrectionTaskEntity::fromJson(j(R"({"status":"running","queueAhead":"3"})"));
    EXPECT_EQ(task.queueAhead, 3);
    EXPECT_FALSE(task.failureCode);
    EXPECT_FALSE(task.isTerminal()); // status names are upper case
    for (const char* s : {"SUCCEEDED", "FAILED", "CANCELLED", "QUEUE_EXPIRED"}) {
        task.status = s;
        EXPECT_TRUE(task.isTerminal()) << s;
    }
    task.status = "";
    EXPECT_FALSE(task.isTerminal());

    ConsoleCapture console;
    // One bad element empties the whole list, even the valid e1, but taskId is still read. The
    // single console line names the element type and not the record around it.
    CorrectionResultEntity result =
        CorrectionResultEntity::fromJson(j(R"({"taskId":"t","edits":[{"id":"e1"},5]})"));
    EXPECT_EQ(result.taskId, "t");
    EXPECT_TRUE(result.edits.isEmpty());
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines()[0].startsWith("asT<CorrectionEditEntity> "));
}

// The damage stays in the innermost list: the voices of package 1 are gone, but the package
// itself, its neighbour and the catalog's gold are intact. One line in total means the outer
// levels do not report the fault again.
TEST(SpeechRecords, ABadVoiceEmptiesThePackagesVoices) {
    ConsoleCapture console;
    SpeechCatalogEntity catalog = SpeechCatalogEntity::fromJson(j(R"({"gold":"12","packages":[
        {"id":1,"voices":[{"id":1},"bad"]},
        {"id":2,"voices":[{"id":2,"name":"小雨"}]}]})"));
    EXPECT_EQ(catalog.gold, 12);
    ASSERT_EQ(catalog.packages.size(), 2);
    EXPECT_TRUE(catalog.packages[0].voices.isEmpty());
    ASSERT_EQ(catalog.packages[1].voices.size(), 1);
    // The voice text does not mention enabled, so this is its start value true; compatible in the
    // next line starts as false.
    EXPECT_TRUE(catalog.packages[1].voices[0].enabled);
    EXPECT_FALSE(catalog.packages[1].compatible);
    EXPECT_EQ(console.lines().size(), 1);
}

// ---- editor lists -------------------------------------------------------------------

TEST(EditorRecords, ListsAreAllOrNothing) {
    // These lists are stricter than the correction and speech lists above: a bad element, or an
    // object in place of the array, throws and no partial record comes out. Null for the whole
    // list is accepted and means empty.
    EXPECT_TRUE(EditorBackgroundListEntity::fromJson(j(R"({"items":null,"limit":3})")).items.isEmpty());
    EXPECT_THROW(EditorBackgroundListEntity::fromJson(j(R"({"items":[{"id":"a"},null]})")), JsonConvertError);
    EXPECT_THROW(EditorSensitiveWordListEntity::fromJson(j(R"({"items":{"id":1}})")), JsonConvertError);
    EXPECT_THROW(EditorSensitiveWordImportResultEntity::fromJson(j(R"({"items":[1]})")), JsonConvertError);

    // An ordinary flag accepts the number 1 as true. A missing id becomes 0, and "9" is read as 9.
    EditorSensitiveWordListEntity words = EditorSensitiveWordListEntity::fromJson(
        j(R"({"enabled":1,"items":[{"word":"甲"},{"id":"9","word":"乙"}]})"));
    EXPECT_TRUE(words.enabled);
    ASSERT_EQ(words.items.size(), 2);
    EXPECT_EQ(words.items[0].id, 0);
    EXPECT_EQ(words.items[1].id, 9);

    // Through the converter a failing list makes the whole reply null with a console line.
    ConsoleCapture console;
    EXPECT_FALSE(jsonConvert().convert<EditorBackgroundListEntity>(j(R"({"items":[null]})")));
    // Checks the last line and not an exact count, so a line from an inner step may come first.
    // The last must name the type that was asked for.
    ASSERT_FALSE(console.lines().isEmpty());
    EXPECT_TRUE(console.lines().last().startsWith("asT<EditorBackgroundListEntity> "));
}
