// Large bodies through the request road against the local peer (on its own thread): a 20 MB
// JSON reply and a 10 MB gzip push. Besides wall time it reports how much CPU the UI thread
// spent per request and the longest stall of its event loop (a 1 ms ticker), which is what
// a writer would feel as a frozen window.
#include "data/account/account_session_state.h"
#include "data/http/http.h"
#include "data/http/network_state_util.h"
#include "support/http_test_peer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>
#include <qcoro/qcorotask.h>

namespace {

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Records the longest gap between ticks of a 1 ms timer on the UI thread.
class StallMeter {
public:
    StallMeter() {
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _maxGapNs = std::max(_maxGapNs, now - _last);
            _last = now;
        });
        _clock.start();
        _last = 0;
        _timer.start();
    }
    double maxStallMs() const { return _maxGapNs / 1e6; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _maxGapNs = 0;
};

Json chapterList(qsizetype targetBytes) {
    Json list = Json::array();
    qsizetype size = 0;
    int i = 0;
    while (size < targetBytes) {
        QString text;
        for (int k = 0; k < 400; ++k) {
            text +=
                QString::number((i * 7919 + k * 104729) % 100000) + QStringLiteral("风起云涌，少年执剑。");
        }
        const std::string content = JsonUtil::s(text);
        size += static_cast<qsizetype>(content.size()) + 80;
        list.push_back({{"id", std::to_string(i)},
                        {"bookId", "b1"},
                        {"title", "第" + std::to_string(i) + "章"},
                        {"content", content},
                        {"usn", i}});
        ++i;
    }
    return list;
}

void runRequest(benchmark::State& state, const API& api, const HttpRequestArgs& prototype) {
    double uiCpu = 0;
    double maxStall = 0;
    for (auto _ : state) {
        HttpRequestArgs args = prototype; // the copy is the caller's, not timed as the road's
        StallMeter meter;
        const double cpu0 = threadCpuMs();
        ResponseEntity r = QCoro::waitFor(Http::request(api, std::move(args)));
        uiCpu += threadCpuMs() - cpu0;
        maxStall = std::max(maxStall, meter.maxStallMs());
        const bool ok = r.status == 200;
        state.PauseTiming();
        r = ResponseEntity(); // freeing the reply tree is the caller's cost
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.counters["ui_cpu_ms"] = benchmark::Counter(uiCpu, benchmark::Counter::kAvgIterations);
    state.counters["max_stall_ms"] = maxStall;
}

void BM_LargeReply20MB(benchmark::State& state) {
    HttpTestPeer& peer = HttpTestPeer::shared();
    Json reply = {{"status", 200}, {"message", "ok"}, {"data", {{"list", chapterList(20 * 1024 * 1024)}}}};
    const QByteArray body = QByteArray::fromStdString(JsonUtil::dump(reply));
    state.counters["reply_mb"] = body.size() / 1048576.0;
    peer.setHandler([body](const RecordedRequest&) { return PeerResponse::jsonText(body); });
    runRequest(state, API::pullChapter(), HttpRequestArgs{});
    peer.reset();
}

void BM_GzipPush10MB(benchmark::State& state) {
    HttpTestPeer& peer = HttpTestPeer::shared();
    peer.respondJson({{"status", 200}});
    HttpRequestArgs args;
    args.data = {{"chapters", chapterList(10 * 1024 * 1024)}};
    state.counters["body_mb"] = JsonUtil::dump(args.data).size() / 1048576.0;
    runRequest(state, API::pushUpdateChapter(), args);
    state.counters["sent_mb"] = peer.lastRequest().body.size() / 1048576.0;
    peer.reset();
}

} // namespace

BENCHMARK(BM_LargeReply20MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GzipPush10MB)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    HttpTestPeer::shared();
    NetworkStateUtil::instance().detachSystemBackend();
    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::ethernet});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
