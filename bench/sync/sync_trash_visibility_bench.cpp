// The trash pull and the visibility pull on the account database of sync_bench.cpp:
// - one trash page deleting 1,000 chapters of a book with 50 mind maps of 5,000 nodes bound
//   to them: each map is parsed once for the page;
// - a visibility pull of 10,000 items: time per page of 100.
#include "data/local/tb_base.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_backend.h"
#include "support/coro.h"
#include "support/sync_test_server.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {
using tvlo::db::sqlArgs;
using tvlo::test::runSync;

// Serves both as the number of chapter rows and as the modulus of the binding targets, so each
// bound id from tc0 to tc999 names a row that exists.
constexpr int kTrashChapters = 1000;
constexpr int kTrashMaps = 50;
// Counts branches and leaves but not the root: 50 branches with 99 leaves each give 50 + 4,950 =
// 5,000. Keep it a multiple of 50, since the leaf loop divides by 50 in integers.
constexpr int kNodesPerMap = 5000;
constexpr int kVisibilityItems = 10000;

// The using-declaration gives the inherited method public access here, so the benchmark can time
// the trash pull alone.
struct TrashBenchEngine : SyncUtil {
    using SyncUtil::_pullTrash;
};

void trashBenchExec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
    const TBBase base;
    runSync(base.rawUpdate(sql, args));
}

// A root with 50 branches of 100 nodes; every node binds one of the book's chapters.
std::string trashBenchDocument(int map) {
    Json branches = Json::array();
    int node = 0;
    for (int b = 0; b < 50; ++b) {
        Json leaves = Json::array();
        // `node` runs on across branches, so leaf ids stay unique within a map, from n0 to n4949.
        for (int l = 0; l < kNodesPerMap / 50 - 1; ++l, ++node) {
            // Only leaves carry a binding. With 4,950 leaves over 1,000 chapters, each map binds
            // every chapter four or five times, so the page's deletions concern all 50 maps. The
            // map number shifts the targets: node 999 of map 49 binds tc48.
            leaves.push_back(Json{{"id", "n" + std::to_string(node)},
                                  {"topic", "情节节点"},
                                  {"binding",
                                   {{"type", "chapter"},
                                    {"targetId", "tc" + std::to_string((node + map) % kTrashChapters)}}}});
        }
        branches.push_back(Json{{"id", "b" + std::to_string(b)}, {"topic", "分支"}, {"children", leaves}});
    }
    return JsonUtil::dump(Json{{"schemaVersion", 1},
                               {"data", {{"nodeData", {{"id", "root"}, {"topic", "主线"}, {"children", branches}}}}}});
}

void fillTrashBook() {
    trashBenchExec("DELETE FROM book_chapter WHERE bookId='tb'");
    trashBenchExec("DELETE FROM book_mind_map WHERE bookId='tb'");
    // The recursive table starts at 0 and adds rows while i < 999, giving ids tc0 to tc999, the
    // same ids the benchmark commits to the server as trash.
    trashBenchExec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
                   "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,"
                   "usn,conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
                   "SELECT 'tc'||i, 'tb', '', '章', '正文', -1, 2, 0, i, i+1, 0, 0, 0, 1, 1, 0 FROM k",
                   sqlArgs(kTrashChapters));
    for (int m = 0; m < kTrashMaps; ++m) {
        trashBenchExec("INSERT INTO book_mind_map(id,bookId,title,documentJson,sort,usn,dirty,expunged,createdAt,"
                       "updatedAt,deletedAt) VALUES(?,'tb','导图',?,?,1,0,0,1,1,0)",
                       sqlArgs("tm" + std::to_string(m), trashBenchDocument(m), m));
    }
}

void BM_TrashPageOfChaptersWithBoundMaps(benchmark::State& state) {
    SyncTestServer server;
    for (int i = 0; i < kTrashChapters; ++i) {
        server.commit("trash", Json{{"dataId", "tc" + std::to_string(i)}, {"dataType", "3"}});
    }
    TrashBenchEngine engine;
    for (auto _ : state) {
        // Each iteration needs the full book again, because the pull before it deleted the
        // chapters. The refill runs before the timer starts and so stays out of the manual time.
        fillTrashBook();
        QElapsedTimer timer;
        timer.start();
        const bool ok = runSync(engine._pullTrash(0, false));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // SkipWithError does not leave the loop by itself, hence the break.
        if (!ok) {
            state.SkipWithError("trash pull failed");
            break;
        }
    }
    trashBenchExec("DELETE FROM book_mind_map WHERE bookId='tb'");
}
BENCHMARK(BM_TrashPageOfChaptersWithBoundMaps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_VisibilityPullPerPage(benchmark::State& state) {
    SyncTestServer server;
    for (int i = 0; i < kVisibilityItems; ++i) {
        server.commitVisibility(Json{{"targetType", i % 2 ? "book" : "memo_note"},
                                     {"targetId", "v" + std::to_string(i)},
                                     {"hidden", 1},
                                     {"updatedAt", 1}});
    }
    const int pages = kVisibilityItems / ContentVisibilityServiceBackend::pullPageSize;
    double totalMs = 0;
    for (auto _ : state) {
        // Clearing both the rows and the feature's sync state keeps one iteration from building on
        // the last.
        trashBenchExec("DELETE FROM content_visibility");
        trashBenchExec("DELETE FROM feature_sync_state WHERE feature='contentVisibility'");
        QElapsedTimer timer;
        timer.start();
        const bool ok = runSync(ContentVisibilityServiceBackend::_run(false));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
        if (!ok) {
            state.SkipWithError("visibility pull failed");
            break;
        }
    }
    // With 100 pages, 600 ms over three iterations gives 2 ms per page.
    state.counters["msPerPage"] = totalMs / double(state.iterations()) / pages;
}
BENCHMARK(BM_VisibilityPullPerPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
} // namespace
