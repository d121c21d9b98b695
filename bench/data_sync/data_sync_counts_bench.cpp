// The data sync dialog re-reads its seven unsynced-row counts at every batch of a sync. On a
// signed-out database the size of a full pull (20,000 chapters of 10 KB, 300,000 statistic
// rows, a few hundred rows still dirty) each count must stay under 5 ms: it has to be answered
// from the `dirty` index, which the query plan of each is checked for.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "data/local/writer_db.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// Bound into the recursive queries of fill as `i<?-1`: counting starts at 0 and stops at 19999,
// which makes 20,000 rows.
constexpr int kChapters = 20000;
constexpr int kStatistics = 300000;

TBBase& base() {
    // Built on the first call, which comes from fill, after main has set the environment and run
    // HiveUtil::init. A namespace-scope object would be built before main.
    static TBBase b;
    return b;
}

void exec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
    runSync(base().rawUpdate(sql, args));
}

// Each table is filled by one INSERT fed from a recursive counter. The dirty rows are few and
// known: 3 books, 2 groups, 5 volumes, 50 chapters, 100 statistic rows, 10 characters and 10
// relations, 180 in all.
void fill() {
    const std::string text(10 * 1024, 'x');
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<99) "
         "INSERT INTO book(id,groupId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'b'||i,'','书'||i,i,i+1,i<3,0,1,1,0 FROM k");
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<19) "
         "INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
         "SELECT 'g'||i,'组'||i,i,i+1,i<2,0,1,1 FROM k");
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<999) "
         "INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'v'||i,'b'||(i%100),'卷'||i,i,i+1,i<5,0,1,1,0 FROM k");
    // The arguments bind in the order of the question marks: first the row count, then the shared
    // text. A comparison yields 0 or 1 in SQLite, so `i%400=0` marks every 400th chapter dirty.
    // Book and volume agree: chapter 12345 gets b45 and v345, and volume 345 was put in book 345 %
    // 100 = 45.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
         "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'c'||i,'b'||(i%100),'v'||(i%1000),'章'||i,?,-1,10240,0,i,i+1,0,i%400=0,0,1,1,0 FROM k",
         sqlArgs(kChapters, text));
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_statistic(id,inputSeconds,timingVersion,sessionSeconds,idleSeconds,inputWordCount,usn,"
         "dirty,createdAt,updatedAt) SELECT 's'||i,60,1,60,0,100,i+1,i%3000=0,i,i FROM k",
         sqlArgs(kStatistics));
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<1999) "
         "INSERT INTO book_character(id,bookId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'p'||i,'b'||(i%100),'角色'||i,i,i+1,i%200=0,0,1,1,0 FROM k");
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<999) "
         "INSERT INTO book_character_relation(id,bookId,characterAId,characterBId,usn,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) SELECT 'r'||i,'b'||(i%100),'p'||i,'p'||(i+1),i+1,i%100=0,0,1,1,0 FROM k");
}

// Fails the benchmark unless the count reads the table's dirty index.
void requireDirtyIndex(benchmark::State& state, const std::string& table) {
    // Only the plan is asked for; the count is not run. The statement is written out here, not
    // taken from the mapper, so a change to a mapper's count has to be repeated here for the check
    // to keep its meaning.
    const auto rows = runSync(base().rawQuery("EXPLAIN QUERY PLAN SELECT COUNT(id) FROM " + table + " WHERE dirty=?",
                                              sqlArgs(1)));
    std::string plan;
    for (const auto& row : rows) {
        if (row.contains("detail") && row["detail"].is_string()) {
            plan += row["detail"].get<std::string>() + "; ";
        }
    }
    state.SetLabel(plan);
    // Relies on the index being named idx_<table>_dirty. A plan without any detail text stays
    // empty and fails as well.
    if (plan.find("idx_" + table + "_dirty") == std::string::npos) {
        // SkipWithError does not leave the function: it makes the timing loop in runCount end
        // without an iteration, so the rows counter then shows 0.
        state.SkipWithError(("the count does not use the dirty index: " + plan).c_str());
    }
}

template <class Count> void runCount(benchmark::State& state, const std::string& table, Count count) {
    requireDirtyIndex(state, table);
    qint64 n = 0;
    for (auto _ : state) {
        // `count` is called anew each time because every run needs a fresh task; the time includes
        // driving it to completion.
        n = runSync(count());
    }
    state.counters["rows"] = double(n);
}

void BM_DirtyGroups(benchmark::State& s) {
    TBGroup m;
    // The lambda holds the mapper by reference, which is fine because runCount finishes before `m`
    // goes out of scope.
    runCount(s, "book_group", [&] { return m.getTotalRow(true); });
}
void BM_DirtyBooks(benchmark::State& s) {
    TBBook m;
    runCount(s, "book", [&] { return m.getTotalRow(true); });
}
void BM_DirtyVolumes(benchmark::State& s) {
    TBVolume m;
    runCount(s, "book_volume", [&] { return m.getTotalRow(true); });
}
void BM_DirtyChapters(benchmark::State& s) {
    TBChapter m;
    // Here the flag is the third argument; the two before it are left unset.
    runCount(s, "book_chapter", [&] { return m.getTotalRow(std::nullopt, std::nullopt, true); });
}
void BM_DirtyStatistics(benchmark::State& s) {
    TBStatistic m;
    runCount(s, "book_statistic", [&] { return m.getTotalRow(true); });
}
void BM_DirtyCharacters(benchmark::State& s) {
    TBBookCharacter m;
    runCount(s, "book_character", [&] { return m.getTotalRow(true); });
}
void BM_DirtyRelations(benchmark::State& s) {
    TBBookCharacterRelation m;
    runCount(s, "book_character_relation", [&] { return m.getTotalRow(true); });
}
BENCHMARK(BM_DirtyGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtyBooks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtyVolumes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtyChapters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtyStatistics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtyCharacters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtyRelations)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("TZ", "Asia/Shanghai");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // Must precede HiveUtil::init and fill, so that the data goes into the temporary directory and
    // not the user's own.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    runSync(HiveUtil::init());
    // Runs once, before any benchmark is selected, so even a filtered run pays for the whole fill.
    // The benchmarks only read, and so share these rows in any order.
    fill();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closed while `home` still exists: its destructor deletes the directory when main returns.
    runSync(WriterDB::instance().closeOfflineDB());
    return 0;
}
