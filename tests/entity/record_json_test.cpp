// Every record against JSON texts written from the record tables: the keys, their order and
// the start values, and a full round trip through the registry.
#include "console_capture.h"
#include "entity/book/book_entity.h"
#include "entity/book/chapter_entity.h"
#include "entity/book/group_entity.h"
#include "entity/book/history_entity.h"
#include "entity/book/statistic_entity.h"
#include "entity/book/trash_entity.h"
#include "entity/book/volume_entity.h"
#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_group_entity.h"
#include "entity/character/book_character_relation_entity.h"
#include "entity/correction/corrected_fragment_entity.h"
#include "entity/correction/correction_edit_entity.h"
#include "entity/correction/correction_pending_entity.h"
#include "entity/correction/correction_quote_entity.h"
#include "entity/correction/correction_result_entity.h"
#include "entity/correction/correction_task_entity.h"
#include "entity/correction/correction_tier_entity.h"
#include "entity/editor/dynamic_font_entity.h"
#include "entity/editor/editor_background_list_entity.h"
#include "entity/editor/editor_sensitive_word_import_result_entity.h"
#include "entity/editor/editor_sensitive_word_list_entity.h"
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_group_entity.h"
#include "entity/memo/memo_note_entity.h"
#include "entity/mind_map/book_mind_map_entity.h"
#include "entity/name/random_name_entity.h"
#include "entity/plan/code_word_plan_entity.h"
#include "entity/speech/speech_catalog_entity.h"
#include "entity/speech/speech_download_entity.h"
#include "entity/visibility/content_visibility_entity.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// One row of the table. Records of different types share one vector because each row hides its
// type behind two functions that take and return plain Json. The texts are compared character by
// character with what the record writes, so a space, a moved key or a different number form in a
// row fails its test even when the JSON means the same.
struct RecordCase {
    // Does two jobs: it labels failures, and it is the key looked up in the converter's registry,
    // so it must be the type's own name and not a free description.
    const char* typeName;
    // Every key with a value unlike its start value, in declaration order.
    const char* full;
    // The required keys only, and what the record writes after reading them.
    const char* required;
    // Start values need not be zero or empty: the chapter row expects lastInputPosition -1, and
    // the plan row expects revision 1, dailyTarget 2000 and cycleTarget 60000. Changing a start
    // value in a record means changing this text too.
    const char* defaults;
    // The first required field in declaration order; nullptr when the record has none.
    const char* firstRequired;
    // Empty when the converter gives no record, which lets a test tell a refused conversion from a
    // record that was read but writes the wrong text.
    std::function<std::optional<Json>(const Json&)> viaRegistry;
    // Has no empty result: a failure leaves as an exception. The start value test relies on this
    // to catch the UnsetFieldError thrown while a record is written.
    std::function<Json(const Json&)> viaFromJson;
};

// Builds a row for X, which needs a static typeName, a static fromJson, a toJson, a copy
// constructor and an entry in the converter. The lambdas capture nothing, as X is already fixed
// when the template is instantiated. Only the pointers to the texts are stored, so arguments must
// outlive the table; string literals do.
template <class X>
RecordCase row(const char* full, const char* required, const char* defaults, const char* firstRequired) {
    // Filled by position, so the order here must follow the members of RecordCase. The texts and
    // names all have the same type, and swapping two of them would still compile and show up only
    // as a failing comparison.
    return RecordCase{X::typeName,
                      full,
                      required,
                      defaults,
                      firstRequired,
                      [](const Json& j) -> std::optional<Json> {
                          auto record = jsonConvert().convert<X>(j);
                          // Passes the refusal on instead of dereferencing an empty result; the
                          // calling test then stops with the record's name in its trace.
                          if (!record) {
                              return std::nullopt;
                          }
                          X copy = *record; // plain values: a copy writes the same
                          return copy.toJson();
                      },
                      [](const Json& j) { return X::fromJson(j).toJson(); }};
}

// The element texts are macros because adjacent string literals are joined at compile time, which
// a constant could not take part in. A list row writes its opening as a raw literal that ends
// after the bracket, then BG_ITEM, then an ordinary "]}" literal. The same text also serves as the
// row of the item record itself, so a changed key is edited once and tested both alone and nested.
#define BG_ITEM                                                                                              \
    R"({"id":"bg1","qiniuKey":"bg/1.jpg","selected":true,"sizeBytes":4096,"mimeType":"image/jpeg","updatedAt":"2024-03-05 10:00:00"})"
#define SW_ITEM R"({"id":4,"word":"敏感","updatedAt":"2024-03-05 10:00:00"})"
// enabled is false here because its start value is true. With true in this text, a reader that
// skipped the key would still produce the expected output.
#define VOICE                                                                                                \
    R"({"id":5,"packageId":2,"code":"f1","speakerId":1,"name":"小雨","description":"温柔","previewUrl":"https://example.invalid/p.wav","enabled":false,"sort":1})"
// Contains VOICE and is itself placed inside the catalog row, so that row goes three levels deep:
// catalog, package, voice. The package row tests the same text one level up. Here compatible is
// true because its start value is false, the reverse of the voice's enabled.
#define PACKAGE                                                                                                                                                                                                                                                                                                     \
    R"({"id":2,"code":"zh-f1","name":"温柔女声","version":"1.2.0","engine":"vits","minimumVersion":"3.0.0","platforms":"macos,linux","sha256":"cd34","description":"普通话","formatVersion":1,"sampleRate":22050,"sizeBytes":50000000,"unpackedBytes":90000000,"priceGold":100,"compatible":true,"voices":[)" VOICE \
    "]}"
// The numbers fit the text: start 3 and end 5 span two UTF-16 units, the length of the original,
// and the result row that embeds this edit names UTF16 as its offset encoding. No test here checks
// that link, so keep it in mind when editing the sample.
#define EDIT R"({"id":"e1","start":3,"end":5,"original":"的地","replacement":"地","type":"typo"})"

// The table shared by the three table-driven tests. It is built on the first call and then handed
// out by const reference, so a test cannot change it for the next one. A new record needs a row
// here, an entry in the converter and a higher count in TheRegistryCoversEveryRecordCase.
const std::vector<RecordCase>& cases() {
    // A row without required fields passes "{}" and nullptr. Optional fields that were never read
    // are written as null and not left out, as in the trash, statistic and correction task rows.
    // Where createdAt, updatedAt and deletedAt stand together they hold different values, so
    // mixing up two of these columns shows. Sample amounts add up, such as 1200 free and 2300 paid
    // characters making 3500, and 3 units at 10 making 30 gold, but nothing here verifies the
    // sums.
    static const std::
        vector<RecordCase>
            rows{
                row<BookEntity>(
                    R"({"id":"b1","userId":7,"groupId":"g1","recentChapterId":"c9","cover":"tvlo_images/c.png","coverPreset":"preset_3","mindMapMarkerJson":"{\"n1\":\"star\"}","name":"长夜","author":"林","tag":"玄幻","quickInput":"他;她","sort":3,"usn":41,"dirty":1,"expunged":1,"createdAt":1700000000000,"updatedAt":1700000000500,"deletedAt":1700000000900,"volumeCount":2,"chapterCount":12,"outlineCount":4,"chapterWordCount":35000,"outlineWordCount":1200})",
                    R"({"id":"b","name":"n"})",
                    R"({"id":"b","userId":0,"groupId":"","recentChapterId":"","cover":"","coverPreset":"","mindMapMarkerJson":"","name":"n","author":"","tag":"","quickInput":"","sort":0,"usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0,"volumeCount":0,"chapterCount":0,"outlineCount":0,"chapterWordCount":0,"outlineWordCount":0})",
                    "id"),
                row<GroupEntity>(
                    R"({"id":"g1","userId":7,"name":"连载","sort":1,"usn":5,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2})",
                    R"({"id":"g","name":"n"})",
                    R"({"id":"g","userId":0,"name":"n","sort":0,"usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0})",
                    "id"),
                row<VolumeEntity>(
                    R"({"id":"v1","userId":7,"bookId":"b1","title":"第一卷","sort":2,"usn":5,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2,"deletedAt":3})",
                    R"({"id":"v","bookId":"b","title":"t"})",
                    R"({"id":"v","userId":0,"bookId":"b","title":"t","sort":0,"usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0})",
                    "id"),
                row<ChapterEntity>(
                    R"({"id":"c1","userId":7,"bookId":"b1","volumeId":"v1","title":"第一章","content":"正文\n第二段","lastInputPosition":5,"wordCount":4,"type":3,"sort":1,"usn":9,"conflict":1,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2,"deletedAt":3})",
                    R"({"id":"c","bookId":"b","title":"t"})",
                    R"({"id":"c","userId":0,"bookId":"b","volumeId":"","title":"t","content":"","lastInputPosition":-1,"wordCount":0,"type":0,"sort":0,"usn":0,"conflict":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0})",
                    "id"),
                row<HistoryEntity>(
                    R"({"id":12,"chapterId":"c1","title":"第一章","content":"旧文","wordCount":2,"createdAt":1,"updatedAt":2})",
                    R"({"id":1,"chapterId":"c","title":"t","content":""})",
                    R"({"id":1,"chapterId":"c","title":"t","content":"","wordCount":0,"createdAt":0,"updatedAt":0})",
                    "id"),
                row<StatisticEntity>(
                    R"({"id":"s1","userId":7,"inputSeconds":300,"timingVersion":1,"sessionSeconds":400,"idleSeconds":100,"inputWordCount":800,"usn":3,"dirty":1,"createdAt":1,"updatedAt":2})",
                    R"({"id":"s"})",
                    R"({"id":"s","userId":0,"inputSeconds":0,"timingVersion":null,"sessionSeconds":null,"idleSeconds":null,"inputWordCount":0,"usn":0,"dirty":0,"createdAt":0,"updatedAt":0})",
                    "id"),
                row<TrashEntity>(R"({"dataId":"c1","dataType":"2","usn":77})", "{}",
                                 R"({"dataId":null,"dataType":null,"usn":null})", nullptr),
                row<BookCharacterEntity>(
                    R"({"id":"ch1","userId":7,"bookId":"b1","groupId":"cg1","name":"林远","aliasesJson":"[{\"id\":\"a1\",\"name\":\"远哥\",\"enableMatch\":true}]","summary":"主角","tagsJson":"[\"剑客\"]","attributesJson":"[{\"id\":\"t1\",\"name\":\"年龄\",\"value\":\"18\",\"inputType\":\"single\",\"sort\":0}]","outlineChapterId":"o1","highlightColor":"#FF0000","sort":2,"usn":4,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2,"deletedAt":3})",
                    R"({"id":"ch"})",
                    R"({"id":"ch","userId":0,"bookId":"","groupId":"","name":"","aliasesJson":"[]","summary":"","tagsJson":"[]","attributesJson":"[]","outlineChapterId":"","highlightColor":"","sort":0,"usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0})",
                    "id"),
                row<BookCharacterGroupEntity>(
                    R"({"id":"cg1","userId":7,"bookId":"b1","name":"主角团","sort":1,"usn":4,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2,"deletedAt":3})",
                    R"({"id":"cg"})",
                    R"({"id":"cg","userId":0,"bookId":"","name":"","sort":0,"usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0})",
                    "id"),
                row<BookCharacterRelationEntity>(
                    R"({"id":"r1","userId":7,"bookId":"b1","characterAId":"ch1","characterBId":"ch2","aToBLabel":"师父","bToALabel":"徒弟","description":"十年师徒","color":"#00AA00","usn":4,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2,"deletedAt":3})",
                    R"({"id":"r"})",
                    R"({"id":"r","userId":0,"bookId":"","characterAId":"","characterBId":"","aToBLabel":"","bToALabel":"","description":"","color":"","usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0})",
                    "id"),
                row<BookForeshadowEntity>(
                    R"({"id":"f1","userId":7,"bookId":"b1","title":"玉佩","note":"来历","status":2,"plantChapterId":"c1","plantText":"一块玉佩","plantOffsetHint":120,"plantPrefix":"腰间","plantSuffix":"闪光","payoffChapterId":"c9","payoffText":"玉佩碎了","payoffOffsetHint":33,"payoffPrefix":"忽然","payoffSuffix":"。","completedAt":1700000000000,"usn":4,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2,"deletedAt":3})",
                    R"({"id":"f"})",
                    R"({"id":"f","userId":0,"bookId":"","title":"","note":"","status":0,"plantChapterId":"","plantText":"","plantOffsetHint":-1,"plantPrefix":"","plantSuffix":"","payoffChapterId":"","payoffText":"","payoffOffsetHint":-1,"payoffPrefix":"","payoffSuffix":"","completedAt":0,"usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0})",
                    "id"),
                row<BookMindMapEntity>(
                    R"({"id":"m1","userId":7,"bookId":"b1","title":"世界观","documentJson":"{\"root\":{\"text\":\"世界\"}}","sort":1,"usn":4,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2,"deletedAt":3})",
                    R"({"id":"m"})",
                    R"({"id":"m","userId":0,"bookId":"","title":"","documentJson":"","sort":0,"usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0})",
                    "id"),
                row<CodeWordPlanEntity>(
                    R"({"id":"p1","userId":7,"seriesId":"ps1","revision":2,"cycleType":1,"dailyTarget":3000,"cycleTargetMode":2,"cycleTarget":21000,"effectiveDate":"2024-03-04","endDate":"2024-03-10","status":2,"usn":4,"dirty":1,"createdAt":1,"updatedAt":2})",
                    R"({"id":"p"})",
                    R"({"id":"p","userId":0,"seriesId":"","revision":1,"cycleType":2,"dailyTarget":2000,"cycleTargetMode":1,"cycleTarget":60000,"effectiveDate":"","endDate":"","status":1,"usn":0,"dirty":0,"createdAt":0,"updatedAt":0})",
                    "id"),
                row<RandomNameEntity>(
                    R"({"id":3,"type":"中文","location":"男","category":"姓","condition":"单字","content":"林"})",
                    R"({"id":1,"type":"a","location":"b","category":"c","condition":"d","content":"e"})",
                    R"({"id":1,"type":"a","location":"b","category":"c","condition":"d","content":"e"})",
                    "id"),
                row<MemoGroupEntity>(
                    R"({"id":"mg1","userId":7,"name":"灵感","sort":1,"usn":4,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2,"deletedAt":3})",
                    R"({"id":"mg"})",
                    R"({"id":"mg","userId":0,"name":"","sort":0,"usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0})",
                    "id"),
                row<MemoNoteEntity>(
                    R"({"id":"n1","userId":7,"groupId":"mg1","title":"开头","contentDelta":"[{\"insert\":\"一句话\\n\"}]","plainText":"一句话","pinnedAt":5,"usn":4,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2,"deletedAt":3})",
                    R"({"id":"n"})",
                    R"({"id":"n","userId":0,"groupId":"","title":"","contentDelta":"","plainText":"","pinnedAt":0,"usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0})",
                    "id"),
                row<MemoAssetEntity>(
                    R"({"id":"a1","userId":7,"noteId":"n1","qiniuKey":"memo/a1.png","mimeType":"image/png","sizeBytes":2048,"sha256":"ab12","width":640,"height":480,"status":1,"usn":4,"dirty":1,"expunged":1,"createdAt":1,"updatedAt":2,"deletedAt":3})",
                    R"({"id":"a"})",
                    R"({"id":"a","userId":0,"noteId":"","qiniuKey":"","mimeType":"","sizeBytes":0,"sha256":"","width":0,"height":0,"status":0,"usn":0,"dirty":0,"expunged":0,"createdAt":0,"updatedAt":0,"deletedAt":0})",
                    "id"),
                row<ContentVisibilityEntity>(
                    R"({"targetType":"book","targetId":"b1","hidden":1,"usn":4,"updatedAt":2,"expunged":1})",
                    "{}", R"({"targetType":"","targetId":"","hidden":0,"usn":0,"updatedAt":0,"expunged":0})",
                    nullptr),
                row<CorrectionTierEntity>(
                    R"({"tierId":"std","name":"标准","sortOrder":1,"pricePer1000":10,"totalFreeChars":5000,"remainingFreeChars":1200,"maxChars":20000,"available":true})",
                    "{}",
                    R"({"tierId":"","name":"","sortOrder":0,"pricePer1000":0,"totalFreeChars":0,"remainingFreeChars":0,"maxChars":0,"available":false})",
                    nullptr),
                row<CorrectionQuoteEntity>(
                    R"({"quoteId":"q1","tierId":"std","originalHash":"ff00","actualChars":3500,"freeChars":1200,"paidChars":2300,"units":3,"pricePer1000":10,"gold":30,"expiresAt":1700000900000})",
                    "{}",
                    R"({"quoteId":"","tierId":"","originalHash":"","actualChars":0,"freeChars":0,"paidChars":0,"units":0,"pricePer1000":0,"gold":0,"expiresAt":0})",
                    nullptr),
                row<CorrectionTaskEntity>(R"({"taskId":"t1","clientRequestId":"cr1","tierId":"std","bookId":"b1","chapterId":"c1","originalHash":"ff00","status":"QUEUED","accountingStatus":"HELD","failureCode":"EXECUTION_TIMEOUT","actualChars":3500,"freeChars":1200,"paidChars":2300,"units":3,"pricePer1000":10,"gold":30,"createdAt":1,"queueAhead":2,"queueWaitSeconds":15})", "{}", R"({"taskId":"","clientRequestId":"","tierId":"","bookId":"","chapterId":"","originalHash":"","status":"","accountingStatus":"","failureCode":null,"actualChars":0,"freeChars":0,"paidChars":0,"units":0,"pricePer1000":0,"gold":0,"createdAt":0,"queueAhead":null,"queueWaitSeconds":null})",
                                          nullptr),
                row<CorrectionResultEntity>(
                    R"({"taskId":"t1","chapterId":"c1","originalHash":"ff00","offsetEncoding":"UTF16","edits":[)" EDIT
                    "]}",
                    "{}", R"({"taskId":"","chapterId":"","originalHash":"","offsetEncoding":"","edits":[]})",
                    nullptr),
                row<CorrectionEditEntity>(
                    EDIT, "{}", R"({"id":"","start":0,"end":0,"original":"","replacement":"","type":""})",
                    nullptr),
                row<CorrectionPendingEntity>(
                    R"({"userId":7,"clientRequestId":"cr1","quoteId":"q1","taskId":"t1","bookId":"b1","chapterId":"c1","originalHash":"ff00","cancelRequested":true,"expiresAt":1700000060000})",
                    "{}",
                    R"({"userId":0,"clientRequestId":"","quoteId":"","taskId":"","bookId":"","chapterId":"","originalHash":"","cancelRequested":false,"expiresAt":0})",
                    nullptr),
                row<CorrectedFragmentEntity>(
                    R"({"beginPos":3,"endPos":5,"oriFrag":"的地","correctFrag":"地"})", "{}",
                    R"({"beginPos":0,"endPos":0,"oriFrag":"","correctFrag":""})", nullptr),
                row<SpeechCatalogEntity>(
                    R"({"userId":7,"serverTime":1700000000000,"gold":88,"packages":[)" PACKAGE "]}", "{}",
                    R"({"userId":0,"serverTime":0,"gold":0,"packages":[]})", nullptr),
                row<SpeechPackageEntity>(
                    PACKAGE, "{}",
                    R"({"id":0,"code":"","name":"","version":"","engine":"","minimumVersion":"","platforms":"","sha256":"","description":"","formatVersion":0,"sampleRate":0,"sizeBytes":0,"unpackedBytes":0,"priceGold":0,"compatible":false,"voices":[]})",
                    nullptr),
                row<SpeechVoiceEntity>(
                    VOICE, "{}",
                    R"({"id":0,"packageId":0,"code":"","speakerId":0,"name":"","description":"","previewUrl":"","enabled":true,"sort":0})",
                    nullptr),
                row<SpeechDownloadEntity>(
                    R"({"orderNo":"o1","status":"PAID","sha256":"cd34","downloadUrl":"https://example.invalid/pkg","packageId":2,"expiresAt":9,"priceGold":100,"sizeBytes":50000000,"gold":12,"urlExpiresAt":8})",
                    "{}",
                    R"({"orderNo":"","status":"","sha256":"","downloadUrl":"","packageId":0,"expiresAt":0,"priceGold":0,"sizeBytes":0,"gold":0,"urlExpiresAt":0})",
                    nullptr),
                row<EditorBackgroundItemEntity>(
                    BG_ITEM, "{}",
                    R"({"id":"","qiniuKey":"","selected":false,"sizeBytes":0,"mimeType":"","updatedAt":""})",
                    nullptr),
                row<EditorBackgroundListEntity>(
                    R"({"clientFamily":"desktop","enabled":true,"limit":10,"items":[)" BG_ITEM "]}", "{}",
                    R"({"clientFamily":"","enabled":false,"limit":0,"items":[]})", nullptr),
                row<EditorSensitiveWordItemEntity>(SW_ITEM, "{}", R"({"id":0,"word":"","updatedAt":""})",
                                                   nullptr),
                row<EditorSensitiveWordListEntity>(R"({"enabled":true,"limit":500,"items":[)" SW_ITEM "]}",
                                                   "{}", R"({"enabled":false,"limit":0,"items":[]})",
                                                   nullptr),
                row<EditorSensitiveWordImportResultEntity>(
                    R"({"totalLines":5,"validLines":4,"insertedCount":3,"duplicateCount":1,"invalidLines":1,"overflowCount":2,"limit":500,"items":[)" SW_ITEM
                    "]}",
                    "{}",
                    R"({"totalLines":0,"validLines":0,"insertedCount":0,"duplicateCount":0,"invalidLines":0,"overflowCount":0,"limit":0,"items":[]})",
                    nullptr),
                row<DynamicFontEntity>(
                    R"({"fontName":"我的字体.ttf","fontFamily":"3f2a","type":2,"path":"tvlo_fonts/3f2a.ttf"})",
                    R"({"fontName":"默认字体","fontFamily":"","type":0,"path":""})",
                    R"({"fontName":"默认字体","fontFamily":"","type":0,"path":""})", "fontName"),
            };
    return rows;
}

} // namespace

// Sends each full text along three paths: through the converter, through the type's own fromJson,
// and through a second read of the text just written. All must end in the same characters.
// Comparing texts and not Json values makes key order, number form and escaping part of the check:
// the trash row's dataType must stay the text "2" and not turn into the number 2.
TEST(RecordJson, EveryRecordWritesItsKeysInOrderAndRoundTrips) {
    // Has to exist before the first conversion and live until the check after the loop, so that a
    // line printed for any of the records is seen.
    ConsoleCapture console;
    for (const RecordCase& c : cases()) {
        // Adds the record's name to every failure inside this pass. Without it a failing
        // comparison would point to the same source line for all rows.
        SCOPED_TRACE(c.typeName);
        const Json full = Json::parse(c.full);
        std::optional<Json> viaRegistry = c.viaRegistry(full);
        // Fatal on purpose, because the next lines dereference the optional and that is undefined
        // when it is empty. It also leaves the whole test, so the rows after a refused one are not
        // looked at in that run.
        ASSERT_TRUE(viaRegistry);
        // One comparison covers both reading and writing: a key that was not read would appear
        // with its start value, an unwritten key would be absent, and an extra key would lengthen
        // the text.
        EXPECT_EQ(JsonUtil::dump(*viaRegistry), c.full);
        // The same text again without the converter, which shows that the registered conversion
        // and the static method agree.
        EXPECT_EQ(JsonUtil::dump(c.viaFromJson(full)), c.full);
        // Written text read back again gives the same text.
        EXPECT_EQ(JsonUtil::dump(c.viaFromJson(JsonUtil::parse(JsonUtil::dump(*viaRegistry)))), c.full);
    }
    // Conversions report values they reject on the console, so full and well-formed texts must
    // leave it silent. The lines are joined into the failure message because this check sits
    // outside the loop and has no record name in its trace.
    EXPECT_TRUE(console.lines().isEmpty()) << console.lines().join('\n').toStdString();
}

// Covers both sides of a missing key: a field with a start value falls back to it, while a
// required field stays unset and makes writing fail.
TEST(RecordJson, StartValuesAndUnsetRequiredFields) {
    for (const RecordCase& c : cases()) {
        SCOPED_TRACE(c.typeName);
        // Reading the short text and writing it back must fill in everything else. The volume row
        // goes in with three keys, id, bookId and title, and comes out with eleven.
        EXPECT_EQ(JsonUtil::dump(c.viaFromJson(Json::parse(c.required))), c.defaults);
        // The null pointer picks the branch, so a row that names a required field expects an
        // exception and one that names none expects a complete text.
        if (c.firstRequired) {
            // A try block and not EXPECT_THROW, because the exception's content is examined as
            // well. An exception of another type is not caught here and ends the test as a
            // failure.
            try {
                // Reading an empty object succeeds; the throw comes from toJson inside
                // viaFromJson. Fields are written in declaration order, so the first required one
                // is reported even if several are unset: the history row lacks id, chapterId,
                // title and content, and the error names id.
                c.viaFromJson(Json::object());
                // Not fatal, so the remaining records are still checked after one that wrote
                // without complaint.
                ADD_FAILURE() << "writing a record without its required fields must fail";
            } catch (const UnsetFieldError& e) {
                // Compares characters. EXPECT_EQ on two C strings would compare their addresses.
                EXPECT_STREQ(e.field(), c.firstRequired);
                // The message must mention the field, but its wording is left free.
                EXPECT_NE(std::string(e.what()).find(c.firstRequired), std::string::npos);
            }
        } else {
            // These rows already use "{}" as their short text, so this repeats the comparison with
            // an empty object made in code and not parsed. It becomes a check of its own as soon
            // as such a row gets a short text with keys in it.
            EXPECT_EQ(JsonUtil::dump(c.viaFromJson(Json::object())), c.defaults);
        }
    }
}

// Ties the table to the converter. It goes from the rows to the registry, so a type that is
// registered without getting a row here has to be noticed by whoever adds it.
TEST(RecordJson, TheRegistryCoversEveryRecordCase) {
    // Kept by hand. It guards against a row being lost by accident, since the loops in the other
    // tests would simply run one time less and still pass. Raise it together with a new row.
    EXPECT_EQ(cases().size(), 35u);
    for (const RecordCase& c : cases()) {
        // Asks only whether the name is registered. That the entry converts correctly is shown by
        // the round trip test, which calls it.
        EXPECT_TRUE(jsonConvert().registry().containsKey(c.typeName)) << c.typeName;
    }
}

// Checks toString twice: against toJson, which shows the two agree, and against a written-out
// literal, which fixes the actual form, without spaces and with Chinese text unescaped.
TEST(RecordJson, ToStringIsTheCompactJson) {
    // The three required keys are enough here. Leaving one out would make toJson throw before
    // anything could be compared.
    ChapterEntity chapter = ChapterEntity::fromJson(Json::parse(R"({"id":"c","bookId":"b","title":"t"})"));
    EXPECT_EQ(chapter.toString(), JsonUtil::dumpQ(chapter.toJson()));
    // The arguments follow the key order of the written text: name, family, type, path. The first
    // two are both texts, so exchanging them would compile.
    DynamicFontEntity font("霞鹜文楷", "LXGWWenKai", 0, "");
    // The literal holds UTF-8 bytes, hence the explicit fromUtf8 before it is compared with the
    // QString.
    EXPECT_EQ(font.toString(),
              QString::fromUtf8(R"({"fontName":"霞鹜文楷","fontFamily":"LXGWWenKai","type":0,"path":""})"));
    // Closes the circle from record to text and back. The result is compared field by field, so an
    // error shared by toString and a second toString could not hide.
    DynamicFontEntity back = DynamicFontEntity::fromJson(JsonUtil::parse(font.toString()));
    // The fields are read through value(), which throws UnsetFieldError for a required field that
    // is unset; a key lost on the way would therefore fail the test and not compare as empty.
    EXPECT_EQ(back.fontName.value(), font.fontName.value());
    EXPECT_EQ(back.fontFamily.value(), "LXGWWenKai");
    EXPECT_EQ(back.type.value(), 0);
    EXPECT_EQ(back.path.value(), "");
}
