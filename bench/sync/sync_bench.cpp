// The sync engine on a real account database and the scripted sync server on 127.0.0.1:
// - the full pull of 10,000 chapters of 20 KB (100 pages): time per page and the calling
//   thread's share of it;
// - checkExistsDirtyData over 20,000 chapters of 10 KB and 300,000 statistic rows, none
//   of them dirty, so every probe runs to its end (target: under 5 ms). The query plan is
//   printed once before the runs;
// - the first push of 5,000 chapters of 10 KB: the batch split, the gzip of every batch, and
//   the whole chapter push (requests and acknowledgements);
// - 50 dirty synced books against 2,000 books in the cloud: requests of the cloud lookups in
//   the removal of cloud-deleted books before a push;
// - 500 dirty synced memo notes against 2,000 notes in the cloud: requests of the cloud
//   lookups before the memo push; the full pull of 10,000 memo notes of 20 KB: time per page
//   and the calling thread's share of it;
// - the repair of one refused book whose aggregate holds 1,000 chapters, 5,000 history rows,
//   300 characters and 20 mind maps of 1,000 nodes: the one transaction, and how long a read
//   started with it waits. The query plans of the reference rewrites are printed once.
#include "data/account/account.h"
#include "data/http/gzip_util.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/sync_identity_repair_util.h"
#include "data/local/tb_base.h"
#include "data/local/writer_db.h"
#include "services/sync/sync_util.h"
#include "support/coro.h"
#include "support/sync_test_server.h"
#include "../support/signed_in_sync_bench.h"
#include "chapter_text.h"
#include "utils/list_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <functional>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

constexpr int kPulledChapters = 10000;
constexpr int kPulledBytes = 20 * 1024;
constexpr int kLocalChapters = 20000;
constexpr int kLocalBytes = 10 * 1024;
constexpr int kStatistics = 300000;

TBBase& base() {
    static TBBase b;
    return b;
}

void exec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
    runSync(base().rawUpdate(sql, args));
}

// i / 500 puts the chapters in the books b0 to b19, the same book ids that fillLocal() uses. Only
// the chapter ids tell the two sets apart, p here and c there, and that prefix lets
// BM_FullChapterPull delete the pulled rows and leave the local ones.
void fillServer(SyncTestServer& server) {
    const std::string content = chapterText(kPulledBytes);
    for (int i = 0; i < kPulledChapters; ++i) {
        server.commit("chapter", Json{{"id", "p" + std::to_string(i)},
                                      {"userId", 7},
                                      {"bookId", "b" + std::to_string(i / 500)},
                                      {"volumeId", ""},
                                      {"title", "第" + std::to_string(i + 1) + "章"},
                                      {"content", content},
                                      {"lastInputPosition", -1},
                                      {"wordCount", 6000},
                                      {"type", 0},
                                      {"sort", i},
                                      {"usn", 0},
                                      {"conflict", 0},
                                      {"dirty", 0},
                                      {"expunged", 0},
                                      {"createdAt", 1},
                                      {"updatedAt", 1},
                                      {"deletedAt", 0}});
    }
}

// Writes the rows that BM_CheckExistsDirtyData probes: all have dirty 0 and a usn of 1 or more, as
// synced rows do. i/1000 spreads the 20,000 chapters over b0 to b19. The inserts are plain and the
// ids fixed, so the function counts on finding none of these rows there already.
void fillLocal() {
    exec(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
        "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT 'c'||i, 'b'||(i/1000), '', '章', ?, -1, 3000, 0, i, i+1, 0, 0, 0, 1, 1, 0 FROM k",
        sqlArgs(kLocalChapters, chapterText(kLocalBytes)));
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO "
         "book_statistic(id,inputSeconds,timingVersion,sessionSeconds,idleSeconds,inputWordCount,usn,"
         "dirty,createdAt,updatedAt) SELECT 's'||i, 30, 1, 60, 5, 120, i+1, 0, 1577808000000+i*60000, 1 FROM "
         "k",
         sqlArgs(kStatistics));
    // ANALYZE gathers the statistics that SQLite's planner reads, so it has to follow the inserts.
    // The plan printed afterwards and the timed probe can both depend on them.
    exec("ANALYZE");
}

// EXPLAIN QUERY PLAN makes SQLite describe how it would run the statement without running it. The
// statement comes from main() and not from the engine, so the printed plan fits the real probe
// only as long as the two match.
void printPlan(const std::string& sql) {
    std::printf("EXPLAIN QUERY PLAN (checkExistsDirtyData):\n");
    const auto rows = runSync(base().rawQuery("EXPLAIN QUERY PLAN " + sql));
    for (const auto& row : rows) {
        std::printf("  %s\n", row.value("detail", std::string()).c_str());
    }
}

// CPU time of the calling thread alone: its waiting, and work done on other threads, are not in
// it. Only the difference of two readings is of use. For example, 2 s and 500,000,000 ns give
// 2,500 ms.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Full pulls of what the server holds, the pulled rows removed (clearSql) before each: time
// per page of 100 rows, and the share of it the calling (UI) thread spends on its own CPU.
void timeFullPulls(benchmark::State& state, SyncTestServer& server, const std::string& clearSql, int rows) {
    SyncUtil engine;
    // Read once, so the server must hold all its rows before this function is called.
    const qint64 serverUsn = server.usn();
    double totalMs = 0;
    double uiMs = 0;
    for (auto _ : state) {
        // Stays outside the timer and the CPU reading. Without it a later run would meet the rows
        // of the one before and no longer measure the storing of new ones.
        exec(clearSql);
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = threadCpuMs();
        const bool ok = runSync(engine._doPull(0, true, serverUsn));
        uiMs += threadCpuMs() - cpu0;
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
        if (!ok) {
            state.SkipWithError("pull failed");
            break;
        }
    }
    const double pages = rows / 100.0;
    // 10,000 rows are 100 pages a run, so two runs that take 8,000 ms together give 8000 / (100 *
    // 2) = 40 ms per page. If the thread used 2,000 ms of CPU in them, the share is 0.25. The test
    // for zero below avoids a division by zero.
    state.counters["msPerPage"] = totalMs / (pages * double(state.iterations()));
    state.counters["uiThreadShare"] = totalMs > 0 ? uiMs / totalMs : 0;
}

void BM_FullChapterPull(benchmark::State& state) {
    SyncTestServer server;
    fillServer(server);
    timeFullPulls(state, server, "DELETE FROM book_chapter WHERE id LIKE 'p%'", kPulledChapters);
}
BENCHMARK(BM_FullChapterPull)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

// Needs a database without dirty rows: EXISTS stops at the first match, so one dirty chapter could
// end the probe early and make the time look far too good.
void BM_CheckExistsDirtyData(benchmark::State& state) {
    SyncUtil engine;
    for (auto _ : state) {
        const bool dirty = runSync(engine.checkExistsDirtyData());
        benchmark::DoNotOptimize(dirty);
    }
}
BENCHMARK(BM_CheckExistsDirtyData)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

constexpr int kPushedChapters = 5000;
constexpr int kPushedBytes = 10 * 1024;
constexpr int kDirtyBooks = 50;
constexpr int kCloudBooks = 2000;

// runLookups() builds the ids of its dirty local rows with the same cb prefix, so the two must
// change together; a local id the cloud lacks would look like a book deleted there.
Json cloudBook(int i) {
    return Json{{"id", "cb" + std::to_string(i)},
                {"userId", 7},
                {"groupId", ""},
                {"recentChapterId", ""},
                {"cover", ""},
                {"name", "书" + std::to_string(i)},
                {"author", "作者"},
                {"sort", i},
                {"usn", 0},
                {"dirty", 0},
                {"expunged", 0},
                {"createdAt", 1},
                {"updatedAt", 1},
                {"deletedAt", 0}};
}

// The book cb0 is put on both sides, so the chapters have their parent in the cloud as well. The
// split and the gzip are measured on rows read here, outside the iteration time. _pushChapter() is
// given none of them and gathers its own, so those counters are not parts cut out of the push
// time.
void BM_FirstChapterPush(benchmark::State& state) {
    SyncTestServer server;
    server.commit("book", cloudBook(0));
    exec("INSERT OR REPLACE INTO "
         "book(id,groupId,recentChapterId,cover,name,author,tag,quickInput,sort,usn,dirty,"
         "expunged,createdAt,updatedAt,deletedAt) VALUES('cb0','','','','书','作者','','',1,1,0,0,1,1,0)");
    exec(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
        "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT 'n'||i, 'cb0', '', '章', ?, -1, 3000, 0, i, 0, 0, 1, 0, 1, 1, 0 FROM k",
        sqlArgs(kPushedChapters, chapterText(kPushedBytes)));
    SyncUtil engine;
    double splitMs = 0;
    double gzipMs = 0;
    qsizetype batches = 0;
    for (auto _ : state) {
        // Puts the rows back to the state of a first push after an earlier run has sent them. The
        // n prefix keeps the clean chapters of fillLocal() out of it.
        exec("UPDATE book_chapter SET dirty=1, usn=0 WHERE id LIKE 'n%'");
        ChapterListFilter filter;
        filter.isDirty = true;
        filter.containsContent = true;
        const QList<ChapterEntity> rows = runSync(TBChapter().findChapterList(filter));
        SplitParams split;
        for (const ChapterEntity& row : rows) {
            split.list.append(row.toJson());
        }
        // Started after the toJson() loop, so splitMs is the split alone; gzipMs below also covers
        // copying each batch into one array.
        QElapsedTimer timer;
        timer.start();
        const QList<QList<Json>> parts = ListUtil::_splitListWorker(split);
        splitMs += double(timer.nsecsElapsed()) / 1e6;
        batches = parts.size();
        timer.restart();
        for (const QList<Json>& part : parts) {
            Json body = Json::array();
            for (const Json& row : part) {
                body.push_back(row);
            }
            benchmark::DoNotOptimize(GZipUtil::gzipEncodeData(body));
        }
        gzipMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        const bool ok = runSync(engine._pushChapter(false));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!ok) {
            state.SkipWithError("push failed");
            break;
        }
    }
    const double n = double(state.iterations());
    state.counters["splitMs"] = splitMs / n;
    state.counters["gzipMs"] = gzipMs / n;
    state.counters["batches"] = double(batches);
    // Runs after a failed push as well, because break leaves only the loop, so no dirty chapter
    // stays behind for the benches that follow.
    exec("DELETE FROM book_chapter WHERE id LIKE 'n%'");
}
BENCHMARK(BM_FirstChapterPush)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

// One cloud list of `cloudRows` rows and `dirtyRows` dirty synced local rows spread over it,
// the last at its end: the requests of one run of the repair's cloud lookups.
struct LookupScenario {
    const char* kind; // the server's kind, also the pull path's last part
    int cloudRows;
    int dirtyRows;
    std::function<Json(int)> cloudRow; // the cloud's row i (id prefix "cb")
    std::string insertDirty;           // binds the id and the usn
    std::string cleanUp;
    std::function<QCoro::Task<int>(SyncUtil&)> repair;
};

// The cloud and the local rows are filled once, ahead of the loop. That is enough because a run
// that removes nothing leaves the same rows for the next. kind names both the server's collection
// and the end of the pull path, and only requests to that path are counted.
void runLookups(benchmark::State& state, const LookupScenario& scenario) {
    SyncTestServer server;
    for (int i = 0; i < scenario.cloudRows; ++i) {
        server.commit(scenario.kind, scenario.cloudRow(i));
    }
    for (int i = 0; i < scenario.dirtyRows; ++i) {
        // Takes the last row of each of dirtyRows equal stretches. For 2,000 cloud books and 50
        // dirty ones the step is 40, which gives the rows 39, 79 and so on to 1999. The last dirty
        // row lies at the very end only if cloudRows is a multiple of dirtyRows; with fewer cloud
        // rows than dirty ones the step would be 0 and the index -1.
        const int cloud = (i + 1) * (scenario.cloudRows / scenario.dirtyRows) - 1;
        // The arguments follow the question marks of insertDirty: the id, then a usn above 0, as a
        // row synced before has.
        exec(scenario.insertDirty, sqlArgs("cb" + std::to_string(cloud), cloud + 1));
    }
    SyncUtil engine;
    const QString path = QStringLiteral("/app/sync/pull/") + QString::fromLatin1(scenario.kind);
    qsizetype requests = 0;
    for (auto _ : state) {
        server.clearLog();
        const int removed = runSync(scenario.repair(engine));
        requests = server.requestsTo(path).size();
        // Each dirty id was taken from the cloud's own rows, so a removal means that the lookup
        // missed a row that is there.
        if (removed != 0) {
            state.SkipWithError("a row the cloud holds was removed");
            break;
        }
    }
    state.counters["lookupRequests"] = double(requests);
    exec(scenario.cleanUp);
}

void BM_CloudBookLookups(benchmark::State& state) {
    const LookupScenario books{
        "book",
        kCloudBooks,
        kDirtyBooks,
        &cloudBook,
        "INSERT OR REPLACE INTO book(id,groupId,recentChapterId,cover,name,author,tag,quickInput,sort,usn,"
        "dirty,expunged,createdAt,updatedAt,deletedAt) VALUES(?,'','','','书','作者','','',1,?,1,0,1,1,0)",
        "DELETE FROM book WHERE id LIKE 'cb%'",
        [](SyncUtil& engine) { return engine._repairCloudDeletedLocalBooksBeforePush(); }};
    runLookups(state, books);
}
BENCHMARK(BM_CloudBookLookups)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

constexpr int kMemoDirtyNotes = 500;
constexpr int kMemoCloudNotes = 2000;
constexpr int kMemoPulledNotes = 10000;
constexpr int kMemoPulledBytes = 20 * 1024;

Json cloudMemoNote(const std::string& id, const std::string& delta) {
    return Json{
        {"id", id},        {"userId", 7},    {"groupId", ""}, {"title", "条目"}, {"contentDelta", delta},
        {"plainText", ""}, {"pinnedAt", 0},  {"usn", 0},      {"dirty", 0},      {"expunged", 0},
        {"createdAt", 1},  {"updatedAt", 1}, {"deletedAt", 0}};
}

// 500 dirty synced notes spread over 2,000 notes in the cloud: the requests of the cloud
// lookups before the note push (one paging of the cloud's list serves the whole run).
void BM_CloudMemoNoteLookups(benchmark::State& state) {
    const LookupScenario notes{
        "memoNote",
        kMemoCloudNotes,
        kMemoDirtyNotes,
        [](int i) { return cloudMemoNote("cb" + std::to_string(i), "{}"); },
        "INSERT OR REPLACE INTO "
        "memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,"
        "createdAt,updatedAt,deletedAt) VALUES(?,'','条目','{}','',0,?,1,0,1,1,0)",
        "DELETE FROM memo_note WHERE id LIKE 'cb%'",
        [](SyncUtil& engine) { return engine._repairCloudDeletedLocalMemoNotesBeforePush(); }};
    runLookups(state, notes);
}
BENCHMARK(BM_CloudMemoNoteLookups)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The full pull of 10,000 memo notes of 20 KB (100 pages).
void BM_FullMemoNotePull(benchmark::State& state) {
    SyncTestServer server;
    // The 64 bytes leave room for the JSON around the text. chapterText() stops at the first whole
    // paragraph that reaches the size, so a note comes out near 20 KB and not exactly at it.
    const std::string text = chapterText(kMemoPulledBytes - 64);
    for (int i = 0; i < kMemoPulledNotes; ++i) {
        server.commit("memoNote",
                      cloudMemoNote("pn" + std::to_string(i), Json{{"ops", {{{"insert", text}}}}}.dump()));
    }
    timeFullPulls(state, server, "DELETE FROM memo_note WHERE id LIKE 'pn%'", kMemoPulledNotes);
    // timeFullPulls() clears before each pull and not after it, so the rows of the last one are
    // removed here.
    exec("DELETE FROM memo_note WHERE id LIKE 'pn%'");
}
BENCHMARK(BM_FullMemoNotePull)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

constexpr int kAggregateChapters = 1000;
constexpr int kAggregateHistory = 5000;
constexpr int kAggregateCharacters = 300;
constexpr int kAggregateMindMaps = 20;
constexpr int kMindMapNodes = 1000;

// A root with 999 children, each bound to one chapter of the book.
std::string boundMindMap(int map) {
    Json children = Json::array();
    // Each map shifts the bindings by 37: map 0 binds n1 to ra1, map 1 binds n1 to ra38, and its
    // n999 wraps round to ra36, as (37 + 999) % 1000. Within one map the 999 targets all differ
    // and one chapter stays unbound. The ids have to match those that fillAggregate() gives the
    // chapters.
    for (int n = 1; n < kMindMapNodes; ++n) {
        children.push_back(Json{{"id", "n" + std::to_string(n)},
                                {"topic", "节点" + std::to_string(n)},
                                {"binding",
                                 {{"type", "chapter"},
                                  {"targetId", "ra" + std::to_string((map * 37 + n) % kAggregateChapters)}}}});
    }
    const Json doc{{"schemaVersion", 1},
                   {"data", {{"nodeData", {{"id", "root"}, {"topic", "根"}, {"children", std::move(children)}}}}}};
    return JsonUtil::dump(doc);
}

// Drops a repaired aggregate (under its new book id).
void dropAggregate(const QString& bookId) {
    // These tables are cleared by the book's id. A table name cannot be bound as a parameter, so
    // it is joined into the text, from this fixed list only.
    for (const char* table : {"book_volume", "book_chapter", "book_character", "book_character_relation",
                              "book_mind_map"}) {
        exec(std::string("DELETE FROM ") + table + " WHERE bookId=?", sqlArgs(bookId.toStdString()));
    }
    exec("DELETE FROM book WHERE id=?", sqlArgs(bookId.toStdString()));
    // The history rows written here carry a chapterId and no book id, so the whole table is
    // emptied.
    exec("DELETE FROM book_chapter_history");
}

// The refused book "ra" and its aggregate.
void fillAggregate() {
    // The rows of the aggregate are clean and have usn 5, as if synced before. The ids are fixed
    // and the inserts plain, so the rows of the last round must be gone, which is what
    // dropAggregate() is for.
    exec("INSERT INTO book(id,groupId,recentChapterId,cover,name,author,tag,quickInput,sort,usn,dirty,expunged,"
         "createdAt,updatedAt,deletedAt) VALUES('ra','','ra0','','书','作者','','',1,5,0,0,1,1,0)");
    exec("INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('rv','ra','卷',1,5,0,0,1,1,0)");
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
         "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'ra'||i, 'ra', 'rv', '章', ?, -1, 3000, 0, i, 5, 0, 0, 0, 1, 1, 0 FROM k",
         sqlArgs(kAggregateChapters, chapterText(kLocalBytes)));
    // The first value is the row count, the second the modulus. i % 1000 gives each chapter five
    // drafts: ra0 gets those with i = 0, 1000, 2000, 3000 and 4000.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_chapter_history(chapterId,title,content,wordCount,createdAt,updatedAt) "
         "SELECT 'ra'||(i%?), '章', '旧稿', 2, i, i FROM k",
         sqlArgs(kAggregateHistory, kAggregateChapters));
    // Character rp0 points to chapter ra0, and so on to rp299 and ra299, so there must be at least
    // as many chapters as characters.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_character(id,bookId,groupId,name,outlineChapterId,usn,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) SELECT 'rp'||i, 'ra', '', '角色', 'ra'||i, 5, 0, 0, 1, 1, 0 FROM k",
         sqlArgs(kAggregateCharacters));
    // Ties the characters into a ring: rr0 joins rp0 and rp1, and the modulus makes rr299 join
    // rp299 and rp0. Each character id thus stands once in either column.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_character_relation(id,bookId,characterAId,characterBId,usn,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) SELECT 'rr'||i, 'ra', 'rp'||i, 'rp'||((i+1)%?), 5, 0, 0, 1, 1, 0 FROM k",
         sqlArgs(kAggregateCharacters, kAggregateCharacters));
    for (int m = 0; m < kAggregateMindMaps; ++m) {
        exec("INSERT INTO book_mind_map(id,bookId,title,documentJson,sort,usn,dirty,expunged,createdAt,updatedAt,"
             "deletedAt) VALUES(?,'ra','图',?,?,5,0,0,1,1,0)",
             sqlArgs("rm" + std::to_string(m), boundMindMap(m), m));
    }
}

// Measures from its own start to the result, so the time holds the query itself as well as any
// wait behind the repair. The caller owns the target of waitedMs and must keep it alive until the
// task is done, since it is written only at the end.
QCoro::Task<void> timedRead(double* waitedMs) {
    QElapsedTimer timer;
    timer.start();
    const TBBase reader;
    const TBBase::SqlRows rows = co_await reader.rawQuery("SELECT COUNT(*) FROM book");
    benchmark::DoNotOptimize(rows);
    *waitedMs = double(timer.nsecsElapsed()) / 1e6;
}

void BM_BookAggregateRepair(benchmark::State& state) {
    double waitedMs = 0;
    for (auto _ : state) {
        fillAggregate();
        QElapsedTimer timer;
        timer.start();
        // A QCoro task starts to run when it is called, not when it is awaited. The repair is
        // therefore under way before timedRead() is called; with the two calls swapped, the read
        // would go first and have no repair to wait for.
        QCoro::Task<std::optional<SyncIdentityRepairResult>> repairing =
            SyncIdentityRepairUtil::repair({QStringLiteral("ra")}, QStringLiteral("book"));
        double waited = 0;
        QCoro::Task<void> reading = timedRead(&waited);
        const std::optional<SyncIdentityRepairResult> result = runSync(std::move(repairing));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // The read may still be open here. It has to finish before waited is added up and goes out
        // of scope. The iteration time was taken above, so it ends with the repair.
        runSync(std::move(reading));
        waitedMs += waited;
        // A result alone is not enough: it must also hold a new id for each of the 1,000 chapters.
        if (!result || result->chapterReplacements().size() != kAggregateChapters) {
            state.SkipWithError("repair failed");
            break;
        }
        // The rows now stand under the new book id, so a delete by ra would miss them.
        dropAggregate(result->bookReplacements().value(QStringLiteral("ra")));
    }
    state.counters["readWaitMs"] = waitedMs / double(state.iterations());
}
BENCHMARK(BM_BookAggregateRepair)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The plans of the rewrites, on the id map the last repair left on the connection.
void printRepairPlans() {
    // Lets the statements below be planned even if no repair has run, for instance when a filter
    // left that bench out. Temp tables belong to one connection in SQLite, so a map left by a
    // repair is seen only on the connection that made it.
    exec("CREATE TEMP TABLE IF NOT EXISTS tvlo_id_map(old TEXT PRIMARY KEY, new TEXT NOT NULL)");
    std::printf("EXPLAIN QUERY PLAN (identity repair rewrites):\n");
    const std::pair<const char*, const char*> columns[] = {
        {"book", "id"},
        {"book_chapter", "id"},
        {"book_chapter", "bookId"},
        {"book_chapter", "volumeId"},
        {"book_chapter_history", "chapterId"},
        {"book", "recentChapterId"},
        {"book_character", "outlineChapterId"},
        {"book_character_relation", "characterAId"},
        {"book_character_relation", "characterBId"},
        {"book_character_mention", "chapterId"},
        {"book_foreshadow", "plantChapterId"},
        {"book_mind_map", "bookId"}};
    for (const auto& [table, column] : columns) {
        const std::string t = table;
        const std::string c = column;
        // The subquery fetches the new id by the primary key old. The WHERE is part of the rewrite
        // because a row whose id is not in the map would otherwise be set to NULL. Nothing is
        // changed here, as EXPLAIN QUERY PLAN only describes the update.
        const auto rows = runSync(base().rawQuery("EXPLAIN QUERY PLAN UPDATE " + t + " SET " + c +
                                                  "=(SELECT new FROM tvlo_id_map WHERE old=" + t + "." + c +
                                                  ") WHERE " + c + " IN (SELECT old FROM tvlo_id_map)"));
        for (const auto& row : rows) {
            std::printf("  %s.%s: %s\n", table, column, row.value("detail", std::string()).c_str());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    return tvlo::bench::runSignedInSyncBench(
        argc, argv,
        [] {
            // Comes before printPlan() because the plan needs the tables filled and analysed to
            // show what the timed probe will meet.
            fillLocal();
            printPlan("SELECT EXISTS(SELECT 1 FROM book_chapter WHERE dirty=1) OR EXISTS(SELECT 1 FROM "
                      "book_statistic WHERE dirty=1)");
        },
        printRepairPlans);
}
