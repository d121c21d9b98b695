// Flying comments while the writer works elsewhere in a joined room: 20 chat messages a second
// for 30 seconds through the flying-comment manager, on two cores. Measured: the time of each
// frame the window paints, the gaps between frames, the process's CPU share, and how often a
// paint covered (nearly) the whole window, per comment: a comment should repaint its lane.
#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/network_state_util.h"
#include "data/socket/socket.h"
#include "event/events.h"
#include "pages/spelling/spelling_danmaku_manager.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "services/rooms/spelling_logic.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/web_socket_test_peer.h"
#include "utils/hive/hive_util.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <vector>

namespace {

// Builds a signed-in account and a joined room on local test peers, starts the flying-comment
// manager and feeds it chat events from a timer. The messages go straight onto the event bus, so
// the socket is needed for the setup but does not carry them. FlyingBenchWindow collects the
// figures in two places that share one flag: event() brackets a frame, and eventFilter() sees the
// paints inside it. The counters are worked out after the measured span, and then the singletons
// are reset for whatever runs next in the process.
constexpr int kFlyingPerSecond = 20;
constexpr int kFlyingSeconds = 30;
constexpr qint64 kFlyingUser = 42;
const QString kFlyingDevice = QStringLiteral("bench-device");

// The window with the overlay on it. It times every frame it paints and, through a filter on
// the application, tells the frames in which some view painted (nearly) the whole window.
class FlyingBenchWindow : public QWidget {
public:
    std::vector<double> frameMs;
    std::vector<double> frameStartsMs;
    int wholeWindowFrames = 0;
    double paintedArea = 0;
    QElapsedTimer clock;

protected:
    bool event(QEvent* e) override {
        // Until the clock is started, frames pass through unrecorded, which keeps the setup's
        // paints out of the figures.
        if (e->type() != QEvent::UpdateRequest || !clock.isValid()) {
            return QWidget::event(e);
        }
        // QWidget::event paints the dirty widgets before it returns, and their Paint events reach
        // eventFilter meanwhile. The flag must therefore be cleared before that call and read
        // after it. A frame counts once, however many views covered the window in it.
        _wholeThisFrame = false;
        const qint64 start = clock.nsecsElapsed();
        const bool handled = QWidget::event(e);
        frameStartsMs.push_back(double(start) / 1e6);
        frameMs.push_back(double(clock.nsecsElapsed() - start) / 1e6);
        wholeWindowFrames += _wholeThisFrame ? 1 : 0;
        return handled;
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
            double area = 0;
            // Sums the rectangles of the region instead of taking its bounding box, so two small
            // patches in opposite corners do not look like a full repaint.
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) {
                area += double(r.width()) * r.height();
            }
            paintedArea += area;
            // At 1440 x 900 the threshold is 1,166,400 of 1,296,000 pixels. One view has to reach
            // it alone, as areas of different views are not added together here.
            _wholeThisFrame = _wholeThisFrame || area >= 0.9 * double(width()) * height();
        }
        // Returning false lets the event go on to its receiver; this filter only watches.
        return false;
    }

private:
    bool _wholeThisFrame = false;
};

// The writer's window keeps the focus throughout.
class FlyingBenchWindowState : public EditorWindowStateSource {
public:
    // Gives the same state on every read, so listen has no change to report and can stay empty.
    QCoro::Task<EditorWindowState> read() override { co_return EditorWindowState{true, true, false}; }
    void listen(bool) override {}
};

Json flyingBenchRoom() {
    Json me{{"userId", kFlyingUser}, {"userNick", "我"},    {"deviceUuid", kFlyingDevice.toStdString()},
            {"status", "3"},         {"joinIndex", 1}};
    Json members = Json::array({me});
    for (int i = 0; i < 6; ++i) {
        // These ids, 100 to 105, are the ones the sender timer uses, so each comment comes from a
        // member of the room and none from the signed-in user.
        members.push_back(Json{{"userId", 100 + i}, {"userNick", "书友"}, {"deviceUuid", "elsewhere"},
                               {"status", "3"}, {"joinIndex", 2 + i}});
    }
    return Json{{"room", {{"id", 12}, {"name", "晨写"}, {"mode", "1"}, {"status", "2"}}},
                {"roomUserList", members},
                {"settlementRuleVersion", 2}};
}

// Picks the sample at the nearest rank, without interpolation. With 600 samples, p = 0.99 gives
// 599 * 0.99 + 0.5 = 593.51, so index 593, and p = 1.0 gives the last one. The vector is taken by
// value because sorting must not disturb the caller's time order. No samples give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// User and system time of all the process's threads together, so the difference between two calls
// can exceed the wall time.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The first two cores the process may run on.
void keepToTwoCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return;
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    // Takes cores from the allowed set and not simply 0 and 1, which a container may exclude: with
    // 4, 5 and 6 allowed, it picks 4 and 5.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof(two), &two);
}

void BM_RoomFlyingComments(benchmark::State& state) {
    // Comes first because the mask applies to the calling thread and is inherited by threads it
    // starts later; threads already running keep their own.
    keepToTwoCores();
    HttpTestPeer::shared().reset();
    HttpTestPeer::shared().setHandler([](const RecordedRequest&) {
        return PeerResponse::json(Json{{"status", 200}, {"message", "ok"}, {"data", nullptr}});
    });
    NetworkStateUtil::instance().detachSystemBackend();
    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
    tvlo::test::runSync(HiveUtil::init());
    DeviceUtil::instance().deviceUuid = kFlyingDevice;
    WebSocketTestPeer::shared().setHandler(WebSocketTestPeer::standardHandler(Json{{"wordCountProtocolVersion", 2}}));
    Socket::instance().setEndpointForTesting(WebSocketTestPeer::shared().url());
    UserEntity user;
    user.userId = kFlyingUser;
    Account::instance().setSignedIn(user, QStringLiteral("bench-token"));
    ThemeUtil::setDarkModeForTesting(false);

    FlyingBenchWindow window;
    window.resize(1440, 900);
    window.show();
    OverlayManager::instance().attach(&window);
    auto* logic = new SpellingLogic;
    // The locator takes ownership here. The raw pointer stays usable because the logic remains
    // registered until the teardown takes it out.
    ServiceLocator::instance().put(std::unique_ptr<SpellingLogic>(logic));
    logic->onInit();
    logic->updateRoomInfo(RoomEntity::fromResponseData(flyingBenchRoom()));
    SpellingDanmakuManager& manager = SpellingDanmakuManager::instance();
    manager.resetForTesting();
    // The replaced window state and application state must be in place before start, so that the
    // manager does not depend on the real desktop's focus.
    manager.setEnvironmentForTesting(std::make_unique<FlyingBenchWindowState>(),
                                     [] { return Qt::ApplicationActive; });
    manager.start();
    QCoreApplication::processEvents();

    int sent = 0;
    double wallS = 0;
    double cpuS = 0;
    int wholeWindowFrames = 0;
    double paintedShare = 0;
    for (auto _ : state) {
        qApp->installEventFilter(&window);
        window.frameMs.clear();
        window.frameStartsMs.clear();
        window.clock.start();
        const double cpuStart = cpuSeconds();
        QTimer sender;
        // 1000 / 20 gives an interval of 50 ms, so about 600 comments in 30 seconds.
        sender.setInterval(1000 / kFlyingPerSecond);
        QObject::connect(&sender, &QTimer::timeout, [&] {
            RoomMessageEntity m;
            m.type = QStringLiteral("1");
            m.content = QStringLiteral("第%1条：今天的三千字写完了吗？").arg(sent);
            m.time = QStringLiteral("2026-12-17 09:00:00");
            UserEntity from;
            from.userId = 100 + sent % 6;
            from.nick = QStringLiteral("书友%1").arg(sent % 6);
            m.fromUser = from;
            eventBus().fire(RoomMessageReceivedEvent(std::make_shared<const RoomMessageEntity>(m)));
            ++sent;
        });
        sender.start();
        while (window.clock.elapsed() < kFlyingSeconds * 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        sender.stop();
        wallS = double(window.clock.nsecsElapsed()) / 1e9;
        // CPU seconds over the same span as wallS: 6 s of CPU in 30 s of wall time is reported as
        // 10 percent of two cores.
        cpuS = cpuSeconds() - cpuStart;
        qApp->removeEventFilter(&window);
        wholeWindowFrames = window.wholeWindowFrames;
        // Each view's painted pixels count: overlapping views paint the same pixels again.
        paintedShare = window.paintedArea / (double(window.width()) * window.height());
        state.SetIterationTime(wallS);
    }
    const std::vector<double>& frames = window.frameMs;
    std::vector<double> gaps;
    // Gaps run from start to start and include the frame's own painting, so n frames give n - 1
    // gaps.
    for (size_t i = 1; i < window.frameStartsMs.size(); ++i) {
        gaps.push_back(window.frameStartsMs[i] - window.frameStartsMs[i - 1]);
    }
    state.counters["comments"] = sent;
    // Has to be read before manager.clear() below.
    state.counters["on_screen_at_end"] = double(manager.activeChatTags().size());
    state.counters["frames_per_s"] = double(frames.size()) / wallS;
    state.counters["frame_ms_p50"] = percentile(frames, 0.5);
    state.counters["frame_ms_p99"] = percentile(frames, 0.99);
    state.counters["frame_ms_max"] = percentile(frames, 1.0);
    state.counters["frame_gap_ms_p99"] = percentile(gaps, 0.99);
    // Of the two cores: 100 means both were busy all the time.
    state.counters["cpu_percent_of_2_cores"] = 100.0 * cpuS / wallS / 2.0;
    state.counters["whole_window_frames_per_comment"] = sent > 0 ? double(wholeWindowFrames) / sent : 0;
    // The painted pixels per second, in windows.
    state.counters["windows_painted_per_s"] = paintedShare / wallS;

    // The comments and the overlay go first, while the window they were shown on still exists; it
    // is a local and dies when the function returns. The logic is let go before the socket and the
    // account are reset.
    manager.clear();
    OverlayManager::instance().reset();
    OverlayManager::instance().attach(nullptr);
    manager.resetForTesting();
    std::shared_ptr<SpellingLogic> registered = ServiceLocator::instance().take<SpellingLogic>();
    registered.reset();
    Socket::instance().resetForTesting();
    Account::instance().resetForTesting();
}
BENCHMARK(BM_RoomFlyingComments)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
