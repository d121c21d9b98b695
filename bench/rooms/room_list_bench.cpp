// The writing-room tab with 49 pages of rooms shown (980 cards): the time from asking for
// page 50 to its 20 cards being laid out, against the room server on 127.0.0.1 (both requests
// of "更多" included), and whether the 980 cards already shown were kept rather than rebuilt.
#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/network_state_util.h"
#include "data/socket/socket.h"
#include "pages/spelling/spelling_page.h"
#include "pages/spelling/spelling_page_content.h"
#include "platform/overlay/overlay_manager.h"
#include "services/rooms/spelling_logic.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/web_socket_test_peer.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// Serves made-up room pages from a local test peer and drives a real SpellingPage through them.
// Each pass creates a page, loads all but the last list page untimed, and then times the last one
// alone. Requests run one after another: the next page is asked for only when the rooms of the
// previous one have arrived. The card pointers taken before and after the last load are compared
// to see whether the shown cards survived.
constexpr int kRoomListPages = 50;

Json roomListBenchPage(int page) {
    Json list = Json::array();
    for (int i = 0; i < SpellingPage::pageSize; ++i) {
        // Ids stay unique across pages as long as a page holds at most 100 rooms: page 50, i = 19
        // gives 5019, and its members get 50190 to 50192.
        const qint64 id = page * 100 + i;
        Json members = Json::array();
        for (int m = 0; m < 3; ++m) {
            members.push_back(Json{{"userId", id * 10 + m}, {"userNick", "书友"}, {"status", "1"}, {"joinIndex", m}});
        }
        list.push_back(Json{{"room",
                             {{"id", id},
                              {"name", "晨写第" + std::to_string(id) + "场"},
                              {"remark", "今天的三千字"},
                              {"mode", i % 3 == 2 ? "3" : "1"},
                              {"target", 3000},
                              {"maxUserCount", 8},
                              {"status", "1"}}},
                            {"roomUserList", members},
                            {"ownerOrganizerLevel", i % 4},
                            {"ownerOrganizerLevelName", "见习主理"}});
    }
    return Json{{"currentPage", page}, {"totalPage", kRoomListPages}, {"pageSize", SpellingPage::pageSize},
                {"totalCount", kRoomListPages * SpellingPage::pageSize}, {"list", list}};
}

// Answers each request with status 200. A path other than the two below gets null data, and a list
// request without a page number gets page 1.
PeerResponse roomListBenchServe(const RecordedRequest& r) {
    Json data = nullptr;
    if (r.path == "/app/room/activeRoom/v2") {
        data = Json{{"hasActiveRoom", false}};
    } else if (r.path == "/app/room/list") {
        data = roomListBenchPage(r.json().value("page", 1));
    }
    return PeerResponse::json(Json{{"status", 200}, {"message", "ok"}, {"data", data}});
}

// Processes events until the condition holds or 30 seconds have passed. The condition is asked
// once more at the end, so the result tells success from timeout; false means the state was not
// reached.
template <typename Pred> bool roomListBenchWait(Pred done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

void BM_RoomListAddPage50(benchmark::State& state) {
    HttpTestPeer::shared().reset();
    HttpTestPeer::shared().setHandler(roomListBenchServe);
    NetworkStateUtil::instance().detachSystemBackend();
    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
    tvlo::test::runSync(HiveUtil::init());
    DeviceUtil::instance().deviceUuid = QStringLiteral("bench-device");
    WebSocketTestPeer::shared().setHandler(WebSocketTestPeer::standardHandler(Json{{"wordCountProtocolVersion", 2}}));
    Socket::instance().setEndpointForTesting(WebSocketTestPeer::shared().url());
    UserEntity user;
    user.userId = 42;
    Account::instance().setSignedIn(user, QStringLiteral("bench-token"));
    ThemeUtil::setDarkModeForTesting(false);
    QWidget window;
    window.resize(1440, 900);
    window.show();
    OverlayManager::instance().attach(&window);
    HUDUtil::init();
    SpellingLogic logic;
    logic.onInit();

    constexpr int shown = (kRoomListPages - 1) * SpellingPage::pageSize;
    bool kept = true;
    double page2Ms = 0;
    for (auto _ : state) {
        // The page has the window as its Qt parent and a unique_ptr as its owner. Deleting it
        // through the pointer also takes it off the parent, so it is not deleted twice.
        auto page = std::make_unique<SpellingPage>(&logic, &window);
        page->setGeometry(0, 0, 1440, 900);
        page->show();
        // No load is requested here: the page fetches its first rooms by itself, and loading more
        // must wait for them.
        roomListBenchWait([&] { return page->content()->cards().size() == SpellingPage::pageSize; });
        for (int n = 2; n < kRoomListPages; ++n) {
            QElapsedTimer early;
            early.start();
            ErrorZone::spawn(page->loadMoreRoomListWithTip());
            roomListBenchWait([&] { return page->rooms().size() == n * SpellingPage::pageSize; });
            QCoreApplication::processEvents();
            if (n == 2) {
                // Adds up over the passes and is divided by their number after the loop, so the
                // counter is an average.
                page2Ms += static_cast<double>(early.nsecsElapsed()) / 1e6;
            }
        }
        QCoreApplication::processEvents();
        const QList<SpellingRoomCard*> before = page->content()->cards();
        // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
        // Without this check, the last load could be timed on a shorter list.
        if (before.size() != shown) {
            state.SkipWithError("the first 49 pages did not load");
            break;
        }

        QElapsedTimer timer;
        timer.start();
        ErrorZone::spawn(page->loadMoreRoomListWithTip());
        // The list grows and the cards are added in one step; the paint that follows is counted.
        const bool added = roomListBenchWait([&] { return page->rooms().size() == kRoomListPages * SpellingPage::pageSize; });
        QCoreApplication::processEvents();
        // The clock is read before the checks and the teardown, so neither counts. The benchmark
        // library expects seconds, hence the division by 1e9.
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        if (!added || page->content()->cards().size() != page->rooms().size()) {
            state.SkipWithError("page 50 did not arrive");
            break;
        }
        const QList<SpellingRoomCard*> after = page->content()->cards();
        // Compares addresses, not contents: the first 980 entries must be the same card objects in
        // the same order. The size check above guarantees that the new list, with 1,000 cards, is
        // long enough for this form of std::equal. One failed pass keeps the flag false for the
        // rest.
        kept = kept && std::equal(before.begin(), before.end(), after.begin());
        // The old page is destroyed and its remaining events are processed here, so that the next
        // pass starts without them.
        page.reset();
        QCoreApplication::processEvents();
    }
    state.counters["cards"] = kRoomListPages * SpellingPage::pageSize;
    // Page 2 beside page 50: what the 980 shown cards add to the cost of a page.
    state.counters["page2_ms"] = page2Ms / static_cast<double>(state.iterations());
    state.counters["shown_cards_kept"] = kept ? 1 : 0;
    if (!kept) {
        state.SkipWithError("the cards already shown were rebuilt");
    }
    // The overlay has to let go of the window before the function returns, because the window is a
    // local.
    OverlayManager::instance().reset();
    OverlayManager::instance().attach(nullptr);
    Socket::instance().resetForTesting();
    Account::instance().resetForTesting();
}
BENCHMARK(BM_RoomListAddPage50)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
