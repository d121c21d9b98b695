// Writing-table mappers on a real signed-out database file:
// - statistics by local day over 500,000 rows spanning 1,500 days (target: under 300 ms);
// - the bookshelf list of 200 books with 1,000 chapters each, totals included;
// - 200 pulled books applied one after another.
// The query plans of the book query are printed once before the runs.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "support/coro.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

constexpr int kStatisticRows = 500000;
constexpr int kStatisticDays = 1500;
constexpr int kBooks = 200;
constexpr int kChaptersPerBook = 1000;

// Built on the first call, which comes from fill(), after main has set the time zone and data
// directory.
TBBase& base() {
    static TBBase b;
    return b;
}

void exec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
    runSync(base().rawUpdate(sql, args));
}

void fill() {
    // Rows evenly over 1,500 days from 2020-01-01 00:00 +08:00.
    const qint64 start = 1577808000000;
    // The cast widens the product before it overflows a 32-bit int: 1,500 * 86,400,000 =
    // 129,600,000,000 ms, and divided by 500,000 rows that gives one row every 259,200 ms, about
    // 333 a day.
    const qint64 step = qint64(kStatisticDays) * 86400000 / kStatisticRows;
    // The recursive part stops at i = n-1, so ids run from s0 to s499999. Every tenth row gets a
    // NULL timingVersion. Start and step are bound twice, once for createdAt and once for
    // updatedAt.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_statistic(id,inputSeconds,timingVersion,sessionSeconds,idleSeconds,inputWordCount,usn,"
         "dirty,createdAt,updatedAt) "
         "SELECT 's'||i, 30, CASE WHEN i%10=0 THEN NULL ELSE 1 END, 60, 5, 120, 0, 1, ?+i*?, ?+i*? FROM k",
         sqlArgs(kStatisticRows, start, step, start, step));
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book(id,groupId,recentChapterId,cover,coverPreset,mindMapMarkerJson,name,author,tag,"
         "quickInput,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'b'||i, '', '', '', '', '', '书'||i, '', '', '', i, 1, 0, 0, 1, 1, 0 FROM k",
         sqlArgs(kBooks));
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'v'||i, 'b'||(i/10), '卷', i, 1, 0, 0, 1, 1, 0 FROM k",
         sqlArgs(kBooks * 10));
    // Integer division ties the levels together: chapter 1234 goes to book b1 and volume v12, and
    // volume 12 belongs to book 12/10 = 1. The literal 100 fits only 10 volumes per book with
    // 1,000 chapters, so change it along with the constants. Per book, 100 chapters have type 3,
    // and 20 of those also have a nonzero deletedAt.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
         "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'c'||i, 'b'||(i/?), 'v'||(i/100), '章', '正文', -1, 1000, CASE WHEN i%10=0 THEN 3 ELSE 0 END, i, "
         "1, 0, 0, 0, 1, 1, CASE WHEN i%50=0 THEN 5 ELSE 0 END FROM k",
         sqlArgs(kBooks * kChaptersPerBook, kChaptersPerBook));
    // Gathers the statistics SQLite's planner uses to choose indexes, so it has to follow the
    // inserts.
    exec("ANALYZE");
}

// SQLite only plans the statement here and does not run it; each returned row describes one step
// in its detail column.
void printPlan(const char* title, const std::string& sql, const tvlo::db::SqlArgs& args) {
    std::printf("EXPLAIN QUERY PLAN (%s):\n", title);
    const auto rows = runSync(base().rawQuery("EXPLAIN QUERY PLAN " + sql, args));
    for (const auto& row : rows) {
        std::printf("  %s\n", row.value("detail", std::string()).c_str());
    }
}

void BM_StatisticDayGroup(benchmark::State& state) {
    const TBStatistic statistics;
    qsizetype days = 0;
    for (auto _ : state) {
        days = runSync(statistics.findStatisticListByDayGroup()).size();
        benchmark::DoNotOptimize(days);
    }
    state.counters["days"] = double(days);
}
BENCHMARK(BM_StatisticDayGroup)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FindBookList(benchmark::State& state) {
    const TBBook books;
    BookListFilter filter;
    filter.groupId = QString("");
    filter.isDeleted = false;
    filter.visibility = ContentVisibilityScope(false);
    qsizetype count = 0;
    for (auto _ : state) {
        count = runSync(books.findBookList(filter)).size();
        benchmark::DoNotOptimize(count);
    }
    state.counters["books"] = double(count);
}
BENCHMARK(BM_FindBookList)->Unit(benchmark::kMillisecond)->Iterations(10);

// Writes to the database the other benchmarks share, so anything run after it reads the renamed
// books.
void BM_ApplySyncBook200(benchmark::State& state) {
    const TBBook books;
    qint64 usn = 10;
    for (auto _ : state) {
        // Seeded books have usn 1 and the passes carry 11, 12 and 13, so each pass brings a higher
        // number and a different name.
        ++usn;
        for (int i = 0; i < kBooks; ++i) {
            BookEntity pulled;
            // Ids b0 to b199 all exist from fill(), so every call meets a stored book.
            pulled.id = QStringLiteral("b%1").arg(i);
            pulled.name = QStringLiteral("云端%1").arg(usn);
            pulled.sort = i;
            pulled.usn = usn;
            runSync(books.applySyncBook(pulled));
        }
    }
}
BENCHMARK(BM_ApplySyncBook200)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    // Both variables must be set before the first database access: the day grouping depends on
    // local time, and the data directory keeps the run inside the temporary folder.
    qputenv("TZ", "Asia/Shanghai");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    fill();
    BookListFilter filter;
    filter.groupId = QString("");
    filter.isDeleted = false;
    printPlan("findBookList, top level, live, hidden left out",
              TBBook::bookQuery("NOT (" + ContentVisibilityQuery::bookHidden("main") + ") AND groupId = ? AND deletedAt = ?",
                                true),
              sqlArgs("", 0));
    printPlan("findBook (one id, as applySyncBook reads it)", TBBook::bookQuery("id = ?", false),
              sqlArgs("b7"));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closed while the temporary directory still exists; it is deleted when main returns.
    runSync(WriterDB::instance().closeOfflineDB());
    return 0;
}
