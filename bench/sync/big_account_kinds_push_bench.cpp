// A big account's first push of every kind beside its chapters, through the scripted sync
// server on 127.0.0.1: 1,500 dirty chapters of about 9 KB, 3,000 dirty memos of about 2.5 KB
// (100 showing a picture already in storage), 1,000 characters, 500 foreshadows and 20 mind
// maps of 300 nodes, reported as the chapter push bench does (push_figures.h); and the cloud
// lookups of N edited old memos among 3,000 in the cloud: pages asked and their replies' bytes.
#include "data/local/mapper/writer/tb_sync.h"
#include "data/local/tb_base.h"
#include "services/sync/sync_util.h"
#include "support/coro.h"
#include "support/sync_test_server.h"
#include "chapter_text.h"
#include "push_figures.h"

#include <benchmark/benchmark.h>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

void exec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
    const TBBase base;
    runSync(base.rawUpdate(sql, args));
}

// Gives {"ops":[{"insert":"..."}]}: the extra brace level makes ops an array holding one object.
// dump() writes no spaces, so exactly 8 characters stand before that object, which seedAccount's
// substr(?,9) counts on.
std::string memoDelta(int bytes) {
    return Json{{"ops", {{{"insert", chapterText(bytes)}}}}}.dump();
}

// A map of a root and 299 topics.
std::string mindMapDocument() {
    // The topics n0 to n298 are all direct children of the root, so the map is only one level
    // deep.
    Json children = Json::array();
    for (int i = 0; i < 299; ++i) {
        children.push_back(Json{{"id", "n" + std::to_string(i)}, {"topic", "第" + std::to_string(i) + "条线索"}});
    }
    return Json{{"schemaVersion", 1}, {"data", {{"nodeData", {{"id", "root"}, {"topic", "主线"}, {"children", children}}}}}}
        .dump();
}

// Empties the six tables first so that rows from an earlier call do not add to the counts. The
// book gets dirty 0, so it is not itself among the rows waiting to be pushed.
void seedAccount() {
    for (const char* table : {"book_chapter", "memo_note", "memo_asset", "book_character", "book_foreshadow",
                              "book_mind_map"}) {
        exec(std::string("DELETE FROM ") + table);
    }
    exec("INSERT OR REPLACE INTO "
         "book(id,groupId,recentChapterId,cover,name,author,tag,quickInput,sort,usn,dirty,"
         "expunged,createdAt,updatedAt,deletedAt) VALUES('big','','','','长篇','作者','','',1,1,0,0,1,1,0)");
    // Yields i from 0 to n-1, so 1500 gives 0 to 1499. Its ? comes first in each statement, which
    // is why the row count leads each sqlArgs list.
    const std::string k = "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) ";
    exec(k + "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
             "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
             "SELECT 'c'||i, 'big', '', '第'||(i+1)||'章', ?||i, -1, 3000, 0, i, 0, 0, 1, 0, 1, 1, 0 FROM k",
         sqlArgs(1500, chapterText(9000)));
    // Every 30th memo, m0 to m2970, gets a picture insert ahead of its text: substr(?,9) drops the
    // delta's leading {"ops":[ and keeps the rest with its closing brackets. The delta is bound
    // twice, once for each branch of the CASE.
    exec(k + "INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,createdAt,"
             "updatedAt,deletedAt) SELECT 'm'||i, '', '备忘'||i, CASE WHEN i%30=0 THEN "
             "'{\"ops\":[{\"insert\":{\"image\":\"memo-image://a'||i||'\"}},' || substr(?,9) ELSE ? END, "
             "?||i, 0, 0, 1, 0, 1, 1000+i, 0 FROM k",
         sqlArgs(3000, memoDelta(1200), memoDelta(1200), chapterText(1200)));
    // i*30 repeats the picture memos' numbering: 100 rows run from a0 on m0 to a2970 on m2970,
    // matching the image ids in the deltas. A change to the step or to either count has to be made
    // in both statements.
    exec(k + "INSERT INTO memo_asset(id,noteId,qiniuKey,localPath,mimeType,sizeBytes,sha256,width,height,status,"
             "usn,dirty,expunged,createdAt,updatedAt,deletedAt) SELECT 'a'||(i*30), 'm'||(i*30), "
             "'memo_image/a'||(i*30)||'.png', '', 'image/png', 68, '5e', 4, 4, 1, 0, 1, 0, 1, 1, 0 FROM k",
         sqlArgs(100));
    exec(k + "INSERT INTO book_character(id,bookId,groupId,name,aliasesJson,summary,tagsJson,attributesJson,"
             "outlineChapterId,highlightColor,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
             "SELECT 'p'||i, 'big', '', '人物'||i, '[]', ?, '[]', '[]', '', '', i, 0, 1, 0, 1, 1, 0 FROM k",
         sqlArgs(1000, chapterText(1000)));
    exec(k + "INSERT INTO book_foreshadow(id,bookId,title,note,status,plantChapterId,plantText,plantOffsetHint,"
             "plantPrefix,plantSuffix,payoffChapterId,payoffText,payoffOffsetHint,payoffPrefix,payoffSuffix,"
             "completedAt,usn,dirty,expunged,createdAt,updatedAt,deletedAt) SELECT 'f'||i, 'big', '伏笔'||i, ?, "
             "0, '', '', -1, '', '', '', '', -1, '', '', 0, 0, 1, 0, 1, 1, 0 FROM k",
         sqlArgs(500, chapterText(600)));
    exec(k + "INSERT INTO book_mind_map(id,bookId,title,documentJson,sort,usn,dirty,expunged,createdAt,updatedAt,"
             "deletedAt) SELECT 'mm'||i, 'big', '脑图'||i, ?, i, 0, 1, 0, 1, 1, 0 FROM k",
         sqlArgs(20, mindMapDocument()));
}

// Puts the rows back to the state seedAccount left, dirty 1 and usn 0, so that each pass has the
// whole account to push to its new server.
void markDirtyAgain() {
    for (const char* table : {"book_chapter", "memo_note", "memo_asset", "book_character", "book_foreshadow",
                              "book_mind_map"}) {
        exec(std::string("UPDATE ") + table + " SET dirty=1, usn=0");
    }
}

void BM_BigAccountPushOfEveryKind(benchmark::State& state) {
    seedAccount();
    PushFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        markDirtyAgain();
        auto server = std::make_unique<SyncTestServer>();
        // The server must hold the book before its usn is read: the local book and the sync cursor
        // are then set to that usn, so both sides agree and the dirty rows are what is left to
        // send.
        server->commit("book", Json{{"id", "big"}, {"userId", 7}, {"name", "长篇"}, {"usn", 0}, {"dirty", 0},
                                    {"expunged", 0}, {"createdAt", 1}, {"updatedAt", 1}, {"deletedAt", 0}});
        exec("UPDATE book SET usn=?", sqlArgs(server->usn()));
        TBSync cursor;
        runSync(cursor.updateSyncUsn(server->usn()));
        SyncUtil engine;
        const bool ok = figures.measure(state, [&engine] { return engine._doPush(); });
        // Destroys the server before timing resumes, which keeps its teardown out of the measured
        // time.
        server.reset();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("push failed");
            break;
        }
    }
    figures.report(state);
}
BENCHMARK(BM_BigAccountPushOfEveryKind)->Unit(benchmark::kMillisecond)->Iterations(2);

// The lookups before a push when N old memos spread over a cloud list of 3,000 were edited.
void BM_EditedOldMemoLookups(benchmark::State& state) {
    const int edited = int(state.range(0));
    qint64 pages = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        exec("DELETE FROM memo_note");
        exec("DELETE FROM memo_asset");
        SyncTestServer server;
        const std::string delta = memoDelta(1200);
        const std::string text = chapterText(1200);
        // Edited rows sit in the middle of equal stretches: 6 gives a spacing of 500 and rows 250,
        // 750 and so on to 2750. The count must lie between 1 and 3000, or a division or modulo by
        // zero follows; one that does not divide 3000 can give an extra row.
        const int spacing = 3000 / edited;
        for (int i = 0; i < 3000; ++i) {
            const std::string id = "old" + std::to_string(i);
            const Json row{{"id", id},      {"userId", 7},      {"groupId", ""}, {"title", "备忘"},
                           {"contentDelta", delta}, {"plainText", text}, {"pinnedAt", 0}, {"usn", 0},
                           {"dirty", 0},    {"expunged", 0},    {"createdAt", 1}, {"updatedAt", 100},
                           {"deletedAt", 0}};
            const qint64 usn = server.commit("memoNote", row);
            // The local copy keeps the usn the server gave the row but is dirty and newer, 200
            // against 100, so it is an edit of a known memo and not a new one.
            if (i % spacing == spacing / 2) {
                exec("INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,"
                     "createdAt,updatedAt,deletedAt) VALUES(?,'','改过',?,?,0,?,1,0,1,200,0)",
                     sqlArgs(id, delta, text, usn));
            }
        }
        const QList<Json> list = server.rows("memoNote");
        // Drops what was logged so far, so the requests read back below come from the lookup
        // alone.
        server.clearLog();
        SyncUtil engine;
        state.ResumeTiming();
        runSync(engine._repairCloudDeletedLocalMemoNotesBeforePush());
        state.PauseTiming();
        pages = 0;
        bytes = 0;
        for (const RecordedRequest& r : server.requestsTo(QStringLiteral("/app/sync/pull/memoNote"))) {
            const QMap<QString, QString> q = SyncTestServer::query(r);
            if (q.value("isFull") != "true") {
                continue;
            }
            // The reply: the first hundred rows after afterUsn, as the server lists them.
            const qint64 afterUsn = q.value("afterUsn").toLongLong();
            Json page = Json::array();
            for (const Json& row : list) {
                // The comparison is strict, so a row whose usn equals afterUsn is not repeated;
                // once 100 rows are in, later ones are passed over.
                if (row.value("usn", qint64(0)) > afterUsn && page.size() < 100) {
                    page.push_back(row);
                }
            }
            // A request past the last row still counts as a page, adding the 2 bytes of an empty
            // array.
            ++pages;
            bytes += qint64(page.dump().size());
        }
        state.ResumeTiming();
    }
    state.counters["pages"] = double(pages);
    state.counters["lookup_kb"] = double(bytes) / 1024.0;
}
BENCHMARK(BM_EditedOldMemoLookups)->Arg(1)->Arg(6)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
