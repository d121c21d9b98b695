// The first push of a big account's chapters through the scripted sync server on 127.0.0.1:
// 1,500 and 3,000 dirty chapters of about 9 KB (13.5 and 27 MB of text), as a new computer's
// first push of a long serial sends them. Reported per case:
// - peak_rise_mb: the most the process held above its level before the push (VmHWM after a
//   reset of the peak, minus VmRSS before);
// - server_copy_mb: what stays once the push is over and the heap is trimmed, which is the
//   server's copy of the rows (the server runs in this process);
// - push_peak_mb = peak_rise_mb - server_copy_mb: what the push itself held at its most;
// - ui_stall_ms / ui_stall_cpu_ms: the longest the UI thread went without serving a 2 ms
//   timer, and the most CPU it spent between two ticks.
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

constexpr int kChapterBytes = 9000;

void exec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
    const TBBase base;
    runSync(base.rawUpdate(sql, args));
}

void BM_BigAccountChapterPush(benchmark::State& state) {
    const int chapters = int(state.range(0));
    exec("DELETE FROM book_chapter");
    exec("INSERT OR REPLACE INTO "
         "book(id,groupId,recentChapterId,cover,name,author,tag,quickInput,sort,usn,dirty,"
         "expunged,createdAt,updatedAt,deletedAt) VALUES('big','','','','长篇','作者','','',1,1,0,0,1,1,0)");
    // Every chapter's text differs a little, as a real book's do.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
         "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'c'||i, 'big', '', '第'||(i+1)||'章', ?||i, -1, 3000, 0, i, 0, 0, 1, 0, 1, 1, 0 FROM k",
         sqlArgs(chapters, chapterText(kChapterBytes)));
    PushFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        exec("UPDATE book_chapter SET dirty=1, usn=0");
        auto server = std::make_unique<SyncTestServer>();
        server->commit("book", Json{{"id", "big"}, {"userId", 7}, {"name", "长篇"}, {"usn", 0}, {"dirty", 0},
                                    {"expunged", 0}, {"createdAt", 1}, {"updatedAt", 1}, {"deletedAt", 0}});
        SyncUtil engine;
        const bool ok = figures.measure(state, [&engine] { return engine._pushChapter(false); });
        server.reset();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("push failed");
            break;
        }
    }
    state.counters["pushed_text_mb"] = double(chapters) * kChapterBytes / 1048576.0;
    figures.report(state);
}
BENCHMARK(BM_BigAccountChapterPush)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
