// Random names. The shipped table is reloaded at every start while it holds 30,000 rows or
// fewer: one reload into an empty name database, in one transaction, with the longest wait
// of the UI thread meanwhile (target: no stall of a frame, 16 ms). Drawing from a pool of
// 500 surnames x 5,000 given names: the available lengths and one draw of 21 names without
// building the product (target: under 1 ms each).
#include "data/local/mapper/name/db_random_name.h"
#include "data/local/mapper/name/name_db.h"
#include "pages/book/utils/person_name_generator.h"
#include "services/name/random_name_util.h"
#include "support/bench_kit.h"
#include "support/coro.h"

#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>

namespace {

void BM_ReloadShippedTable(benchmark::State& state) {
    tvlo::bench::DataHome home;
    qint64 longestStall = 0;
    qint64 rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tvlo::test::runSync(NameDB::instance().close());
        QFile::remove(NameDB::databasePath());
        RandomNameUtil::resetForTesting();
        state.ResumeTiming();
        tvlo::bench::StallMeter stall;
        tvlo::test::runSync(RandomNameUtil::ensureInitialized());
        longestStall = std::max(longestStall, stall.longestMs());
        state.PauseTiming();
        rows = tvlo::test::runSync(DBRandomName::getTotalRow());
        state.ResumeTiming();
    }
    tvlo::test::runSync(NameDB::instance().close());
    state.counters["rows"] = double(rows);
    state.counters["longestStallMs"] = double(longestStall);
}
BENCHMARK(BM_ReloadShippedTable)->Iterations(5)->Unit(benchmark::kMillisecond);

QStringList rnbParts(int count, int length, char16_t base) {
    QStringList out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString s;
        int n = i;
        for (int k = 0; k < length; ++k) {
            s.append(QChar(char16_t(base + n % 200)));
            n /= 200;
        }
        out << s;
    }
    return out;
}

const PersonNameGenerator& rnbLargePool() {
    // 500 surnames of one and two characters, 5,000 given names of one and two characters.
    static const PersonNameGenerator generator(rnbParts(4850, 2, 0x6000) + rnbParts(150, 1, 0x7000),
                                               rnbParts(200, 1, 0x4E00) + rnbParts(300, 2, 0x5000), false);
    return generator;
}

void BM_AvailableLengths(benchmark::State& state) {
    const PersonNameGenerator& g = rnbLargePool();
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.availableLengths(QString(), QString(), std::nullopt));
    }
}
BENCHMARK(BM_AvailableLengths)->Unit(benchmark::kMicrosecond);

void BM_Generate(benchmark::State& state) {
    const PersonNameGenerator& g = rnbLargePool();
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.generate(std::nullopt, QString(), QString(), std::nullopt));
    }
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMicrosecond);

void BM_GenerateOneLength(benchmark::State& state) {
    const PersonNameGenerator& g = rnbLargePool();
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.generate(4, QString(), QString(), std::nullopt));
    }
}
BENCHMARK(BM_GenerateOneLength)->Unit(benchmark::kMicrosecond);

} // namespace
