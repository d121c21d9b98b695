// Cost of logging: lines through the sanitiser, the line format and the writer. Reports the
// time the logging thread spends per line ("ui_us_per_line") and the time until the lines are
// on disk ("total_us_per_line"); the file work runs on the writer's own thread.
#include "utils/log/local_log_writer.h"
#include "utils/log/log_line_format.h"
#include "utils/log/log_sanitizer.h"
#include "utils/log_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

// Realistic lines: Chinese status text with the kinds of values the rules look for.
QStringList makeLines(int count, int length) {
    const QStringList parts = {"同步章节失败: ", "token=abc123&x=1 ", "/home/user/书/第一章.txt ",
                               "请求 /app/book/list?page=2&size=20 ", "用户 13800138000 ", "保存成功，共 2000 字。",
                               "mail alice@example.com ", "正文内容较长，需要分段写入。"};
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        QString line;
        int p = i;
        while (line.size() < length) {
            line += parts[p++ % parts.size()];
        }
        lines << line.left(length);
    }
    return lines;
}

// Lines of exactly the message limit in code points, mixing BMP and astral characters.
QStringList makeLongLines(int count) {
    const QList<uint> unit = QString::fromUtf8("长文本😀内容，").toUcs4();
    QList<char32_t> points;
    for (qsizetype i = 0; points.size() < LogLineFormat::messageLimit; ++i) {
        points << char32_t(unit[i % unit.size()]);
    }
    const QString line = QString::fromUcs4(points.constData(), points.size());
    return QStringList(count, line);
}

using Clock = std::chrono::steady_clock;
double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void sanitizeOnly(benchmark::State& state, const QStringList& lines) {
    for (auto _ : state) {
        for (const QString& line : lines) {
            benchmark::DoNotOptimize(LogSanitizer::sanitizeText(line));
        }
    }
    state.counters["us_per_line"] = benchmark::Counter(
        double(state.iterations()) * lines.size(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

// LogUtil.i for every line (sanitise, cut, format, console pass with the sink muted, buffer),
// then a flush that waits for the disk.
void throughLogUtil(benchmark::State& state, const QStringList& lines) {
    double ui = 0, total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const QString& line : lines) {
            LogUtil::i(line);
        }
        const auto logged = Clock::now();
        LogUtil::flushBlocking();
        const auto written = Clock::now();
        ui += us(logged - start);
        total += us(written - start);
        QCoreApplication::processEvents();
    }
    const double n = double(state.iterations()) * lines.size();
    state.counters["ui_us_per_line"] = ui / n;
    state.counters["total_us_per_line"] = total / n;
    state.counters["ui_share"] = ui / total;
}

// The writer alone with ready lines: what the UI thread pays (append) against the disk work.
void throughWriter(benchmark::State& state, const QStringList& lines) {
    QTemporaryDir dir;
    LocalLogWriter writer([&dir] { return dir.path(); });
    double ui = 0, total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const QString& line : lines) {
            writer.append(line);
        }
        writer.flush();
        const auto queued = Clock::now();
        writer.flushBlocking();
        const auto written = Clock::now();
        ui += us(queued - start);
        total += us(written - start);
        QDir(dir.path()).removeRecursively();  // keep the size cap out of the figures
    }
    const double n = double(state.iterations()) * lines.size();
    state.counters["ui_us_per_line"] = ui / n;
    state.counters["total_us_per_line"] = total / n;
    state.counters["ui_share"] = ui / total;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Tavlio");
    LogUtil::installGlobalConsoleSanitizer();
    LogUtil::setConsoleSink([](const QString&) {});
    LogUtil::setEnabled(true);
    LogUtil::setWriteToFile(true);
    LogUtil::setMinimumLevel(LogUtil::levelInfo);

    const QStringList shortLines = makeLines(10'000, 200);
    const QStringList longLines = makeLongLines(10);
    benchmark::RegisterBenchmark("sanitize/10000x200", sanitizeOnly, shortLines)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sanitize/10x32768cp", sanitizeOnly, longLines)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LogUtil.i/10000x200", throughLogUtil, shortLines)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LogUtil.i/10x32768cp", throughLogUtil, longLines)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("writer/10000x200", throughWriter, shortLines)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("writer/10x32768cp", throughWriter, longLines)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
