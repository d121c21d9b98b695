// Word-count plans on a real signed-out database file: the progress snapshot of an active
// monthly plan over 500,000 statistic rows spanning 1,500 days (target: under 20 ms). The
// query plan of its range sums is printed once before the runs: both must search the
// createdAt index.
#include "data/local/mapper/writer/tb_code_word_plan.h"
#include "data/local/writer_db.h"
#include "services/plan/code_word_plan_repository.h"
#include "support/coro.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

constexpr int kStatisticRows = 500000;
constexpr int kStatisticDays = 1500;

TBBase& benchBase() {
    static TBBase b;
    return b;
}

void fill() {
    // Rows evenly over the 1,500 days that end today, so the current cycle holds rows.
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    const qint64 step = qint64(kStatisticDays) * 86400000 / kStatisticRows;
    const qint64 start = end - qint64(kStatisticDays) * 86400000;
    runSync(benchBase().rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_statistic(id,inputSeconds,timingVersion,sessionSeconds,idleSeconds,inputWordCount,usn,"
        "dirty,createdAt,updatedAt) SELECT 's'||i, 30, 1, 60, 5, 120, 0, 1, ?+i*?, ?+i*? FROM k",
        sqlArgs(kStatisticRows, start, step, start, step)));
    runSync(benchBase().rawUpdate("ANALYZE"));
    CodeWordPlanSaveArgs args;
    runSync(CodeWordPlanRepository::instance().save(args));
}

void printPlan() {
    std::printf("EXPLAIN QUERY PLAN (snapshot range sum):\n");
    const auto rows = runSync(benchBase().rawQuery(
        "EXPLAIN QUERY PLAN SELECT COALESCE(SUM(inputWordCount),0) FROM book_statistic WHERE createdAt>=? AND "
        "createdAt<?",
        sqlArgs(0, 1)));
    for (const auto& row : rows) {
        std::printf("  %s\n", row.value("detail", std::string()).c_str());
    }
}

void BM_LoadSnapshot(benchmark::State& state) {
    qint64 cycleWords = 0;
    for (auto _ : state) {
        const CodeWordPlanSnapshot snapshot = runSync(CodeWordPlanRepository::instance().loadSnapshot());
        cycleWords = snapshot.cycleWords();
        benchmark::DoNotOptimize(cycleWords);
    }
    state.counters["cycleWords"] = double(cycleWords);
}
BENCHMARK(BM_LoadSnapshot)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    qputenv("TZ", "Asia/Shanghai");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    fill();
    printPlan();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runSync(WriterDB::instance().closeOfflineDB());
    return 0;
}
