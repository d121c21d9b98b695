// Every kind read a request at a time: a long list of one kind goes up in several requests,
// each row sent once and acknowledged once, whatever the cut.
#include "sync/planning_sync_fixture.h"

#include <functional>

namespace {
// The count is in characters, not bytes: the appended character takes three bytes in UTF-8, so
// 7000 of them make 21,000 bytes.
std::string batchRowText(int characters) {
    std::string text;
    for (int i = 0; i < characters; ++i) {
        text += "字";
    }
    return text;
}

Json batchedMemoGroup(const std::string& id, const std::string& name) {
    return Json{{"id", id},   {"userId", 7},    {"name", name},   {"sort", 1},         {"usn", 0},
                {"dirty", 1}, {"expunged", 0}, {"createdAt", 1}, {"updatedAt", 100}, {"deletedAt", 0}};
}

// The text goes in twice, once inside the delta and once as plain text, so a note weighs about
// double what the other long rows do.
Json batchedMemoNote(const std::string& id, const std::string& text) {
    return Json{{"id", id},      {"userId", 7},    {"groupId", ""},  {"title", "长备忘"},
                {"contentDelta", Json{{"ops", {{{"insert", text + "\n"}}}}}.dump()},
                {"plainText", text}, {"pinnedAt", 0}, {"usn", 0},      {"dirty", 1},
                {"expunged", 0}, {"createdAt", 1}, {"updatedAt", 100}, {"deletedAt", 0}};
}
} // namespace

class KindPushBatchesTest : public PlanningSyncTest {};

TEST_F(KindPushBatchesTest, ALongListOfEachKindGoesUpInSeveralRequestsEachRowOnce) {
    // About 21 KB a row: 130 rows pass the two mebibytes a request holds after its first
    // hundred rows; mind maps go ten to a request.
    const std::string text = batchRowText(7000);
    // Each kind supplies its own row builder, because the bulk has to sit in a field that kind
    // owns: a name, a summary, a description or a note. The builders capture the text by
    // reference, so it must outlive the table.
    struct Kind {
        const char* kind;
        const char* table;
        int rows;
        std::function<Json(const std::string& id)> row;
    };
    // By the text alone, 130 rows come to 2,730,000 bytes against a limit of 2,097,152, so one
    // request cannot hold them. The 25 mind maps are short and split by number instead, into 10,
    // 10 and 5.
    const Kind kinds[] = {
        {"memoGroup", "memo_group", 130, [&](const std::string& id) { return batchedMemoGroup(id, text); }},
        {"memoNote", "memo_note", 130, [&](const std::string& id) { return batchedMemoNote(id, text); }},
        {"characterGroup", "book_character_group", 130,
         [&](const std::string& id) { return with(characterGroup(id.c_str(), text.c_str()), {{"dirty", 1}}); }},
        {"character", "book_character", 130,
         [&](const std::string& id) { return with(character(id.c_str(), "人物"), {{"summary", text}, {"dirty", 1}}); }},
        {"characterRelation", "book_character_relation", 130,
         [&](const std::string& id) {
             return with(relation(id.c_str(), "a", "b"), {{"description", text}, {"dirty", 1}});
         }},
        {"foreshadow", "book_foreshadow", 130,
         [&](const std::string& id) { return with(foreshadow(id.c_str(), "伏笔"), {{"note", text}, {"dirty", 1}}); }},
        {"mindMap", "book_mind_map", 25,
         [&](const std::string& id) { return with(mindMap(id.c_str(), "脑图"), {{"dirty", 1}}); }},
    };
    // The kinds share one database and one server. A failed push ends the whole test, so the kinds
    // after it do not run.
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.kind);
        QStringList expected;
        for (int i = 0; i < k.rows; ++i) {
            const std::string id = std::string(k.kind) + "-" + std::to_string(i);
            insert(k.table, k.row(id));
            expected << QString::fromStdString(id);
        }
        server->clearLog();
        ASSERT_TRUE(push());
        const QList<QStringList> requests = sentIds(QStringLiteral("/app/sync/push/") + k.kind);
        EXPECT_GE(requests.size(), 2);
        QStringList sent;
        for (const QStringList& request : requests) {
            sent << request;
        }
        // Sorting drops the order of sending, which is not under test. Duplicates survive it, so a
        // row sent twice fails the comparison just as a missing one does.
        sent.sort();
        expected.sort();
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(count(k.table, "dirty=1"), 0);
        for (const QString& id : expected) {
            const std::optional<Json> stored = server->row(k.kind, id);
            ASSERT_TRUE(stored.has_value()) << id.toStdString();
            // Comparing row by row shows that each acknowledgement reached its own row, including
            // rows in the later requests.
            EXPECT_EQ(column(k.table, id.toStdString(), "usn"), (*stored)["usn"]) << id.toStdString();
        }
        EXPECT_EQ(lastSyncUsn(), server->usn());
    }
}
