// Settings store under a write-heavy load: 10,000 writes of 1 KB values over 5 keys, then a
// reopen. Reports the data file against the live entries (rewrites keep it small) and the
// opening time (target: under 50 ms). A second case opens a file of 10,000 frames that was
// never rewritten, the worst a store could meet at start-up. A third writes a value of the word
// race's outbox size to one key, each write awaited, synced or deferred: CPU per write (all of
// the process's threads) and the data file's syncs per write.
#include "main/app_entry.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "utils/hive/hive_frame_codec.h"
#include "utils/hive/hive_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr int writes = 10'000;
constexpr int keys = 5;

QString valueFor(int i) {
    return QString(1024, QChar(u'a' + i % 26));
}
QString keyFor(int i) {
    return QStringLiteral("key_%1").arg(i % keys);
}

QString dataPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/hive/settings.hive");
}

qint64 liveBytes() {
    HiveUtil hive;
    qint64 n = 0;
    for (int k = 0; k < keys; ++k) {
        const HiveValue v = hive.get(keyFor(k));
        n += HiveFrameCodec::encodeFrame(HiveKey(keyFor(k)), &v).size();
    }
    return n;
}

double timedOpenMs() {
    QElapsedTimer t;
    t.start();
    tvlo::test::runSync(HiveUtil::init());
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Writes issued back to back (the store commits what has queued up with one sync), or each
// awaited before the next (one sync per write).
void writeThenReopen(benchmark::State& state, bool awaitEach) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        tvlo::test::runSync(HiveUtil::init());
        HiveUtil hive;
        state.ResumeTiming();

        QElapsedTimer writing;
        writing.start();
        if (awaitEach) {
            for (int i = 0; i < writes; ++i) {
                tvlo::test::runSync(hive.setBool(keyFor(i), valueFor(i)));
            }
        } else {
            std::vector<QCoro::Task<void>> pending;
            pending.reserve(writes);
            for (int i = 0; i < writes; ++i) {
                pending.push_back(hive.setBool(keyFor(i), valueFor(i)));
            }
            for (auto& t : pending) {
                tvlo::test::runSync(std::move(t));
            }
        }
        const double writeMs = static_cast<double>(writing.nsecsElapsed()) / 1e6;
        HiveUtil::closeForTesting();
        const qint64 fileBytes = QFileInfo(dataPath()).size();

        const double openMs = timedOpenMs();
        state.counters["write_ms"] = writeMs;
        state.counters["file_bytes"] = static_cast<double>(fileBytes);
        state.counters["live_bytes"] = static_cast<double>(liveBytes());
        state.counters["open_ms"] = openMs;
        HiveUtil::closeForTesting();
    }
}

void BM_WritesIssuedTogetherThenReopen(benchmark::State& state) {
    writeThenReopen(state, false);
}
void BM_WritesAwaitedOneByOneThenReopen(benchmark::State& state) {
    writeThenReopen(state, true);
}

void BM_OpenNeverRewrittenFile(benchmark::State& state) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QDir().mkpath(QFileInfo(dataPath()).path());
    {
        QFile f(dataPath());
        f.open(QIODevice::WriteOnly);
        for (int i = 0; i < writes; ++i) {
            const HiveValue v(valueFor(i));
            f.write(HiveFrameCodec::encodeFrame(HiveKey(keyFor(i)), &v));
        }
    }
    const qint64 fileBytes = QFileInfo(dataPath()).size();
    double openMs = 0;
    for (auto _ : state) {
        openMs = timedOpenMs();
        state.PauseTiming();
        HiveUtil::closeForTesting();
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(fileBytes);
    state.counters["open_ms"] = openMs;
}

QCoro::Task<void> endLoopAfter(QCoro::Task<void> write, QEventLoop* loop, bool* done) {
    co_await write;
    *done = true;
    loop->quit();
}

// Argument 0: synced writes, 1: deferred writes. Each write is awaited in an event loop that
// sleeps while it waits, so that CPU time is what the write costs the process.
void BM_OutboxSizedWritesAwaited(benchmark::State& state) {
    const HiveDurability durability = state.range(0) ? HiveDurability::deferred : HiveDurability::synced;
    constexpr int n = 2000;
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    tvlo::test::runSync(HiveUtil::init());
    HiveUtil hive;
    const QString key = QStringLiteral("roomWordCountOutboxV2:42");
    const QString value = QString(300, QChar(u'x'));
    double cpuUs = 0;
    qint64 syncs = 0;
    for (auto _ : state) {
        const HiveDiskStats before = HiveUtil::diskStats();
        const double cpu0 = tvlo::bench::processCpuMs();
        for (int i = 0; i < n; ++i) {
            QEventLoop loop;
            bool done = false;
            QCoro::Task<void> writing = endLoopAfter(hive.setBool(key, value, durability), &loop, &done);
            if (!done) {
                loop.exec();
            }
        }
        cpuUs += (tvlo::bench::processCpuMs() - cpu0) * 1000.0;
        syncs += HiveUtil::diskStats().syncs - before.syncs;
    }
    const double total = static_cast<double>(state.iterations()) * n;
    state.counters["cpu_us_per_write"] = cpuUs / total;
    state.counters["syncs_per_write"] = static_cast<double>(syncs) / total;
    HiveUtil::closeForTesting();
}

} // namespace

BENCHMARK(BM_OutboxSizedWritesAwaited)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_WritesIssuedTogetherThenReopen)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WritesAwaitedOneByOneThenReopen)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenNeverRewrittenFile)->Unit(benchmark::kMillisecond);
