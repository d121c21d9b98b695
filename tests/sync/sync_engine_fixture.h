#pragma once
// Shared by the sync engine tests: a signed-in account (user 7) with its own writing file, the
// scripted sync server on the shared peer, a manual clock for the retry waits and timers, the
// engine under test installed (its timers start only when a test starts them), the engine's
// events in the order they were published, and Qt's global pool at one thread, as with one CPU.
#include "data/http/device_util.h"
#include "data/http/network_client_factory.h"
#include "data/local/mapper/writer/tb_sync.h"
#include "data/local/tb_base.h"
#include "event/events.h"
#include "http/account_fixture.h"
#include "services/sync/sync_util.h"
#include "support/manual_clock.h"
#include "support/one_pool_thread.h"
#include "support/sync_test_server.h"

#include <QThread>

class SyncEngineTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        Clock::setInstance(&clock);
        DeviceUtil::instance().resetForTesting();
        DeviceUtil::instance().deviceName = QStringLiteral("写作机 A");
        DeviceUtil::instance().deviceUuid = QStringLiteral("ZGV2aWNlLWlk");
        Account::instance().setSignedIn(user(7), QStringLiteral("t7"));
        server = std::make_unique<SyncTestServer>();
        auto owned = std::make_unique<SyncUtil>();
        engine = owned.get();
        SyncUtil::install(std::move(owned));
        subscriptions.push_back(eventBus().on<SyncStateUpdateEvent>(
            [this](const SyncStateUpdateEvent& e) { events.push_back(e); }));
        subscriptions.push_back(
            eventBus().on<DirtyDataUpdateEvent>([this](const DirtyDataUpdateEvent&) { ++dirtyEvents; }));
        pump();
        events.clear();
    }
    void TearDown() override {
        subscriptions.clear();
        SyncUtil::install(nullptr);
        engine = nullptr;
        server.reset();
        Clock::setInstance(nullptr);
        DeviceUtil::instance().resetForTesting();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        AccountTest::TearDown();
    }

    // Runs the task to its end; while it waits on a timer of the manual clock, the clock moves
    // on in steps of 10 ms. The bus's queued deliveries are pumped afterwards.
    template <typename T> T drive(QCoro::Task<T>&& task) {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
        std::exception_ptr error;
        bool done = false;
        auto runner = [&]() -> QCoro::Task<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(task);
                    result = true;
                } else {
                    result = co_await std::move(task);
                }
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        };
        auto running = runner();
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The clock stands while a request is out: stepped meanwhile, it would run past the
            // client's time-outs whenever the server is slower than a few loop turns.
            if (!done && clock.pendingTimers() > 0 && NetworkClient::repliesInFlight() == 0) {
                clock.advance(10);
            } else {
                QThread::usleep(200);
            }
        }
        pump();
        if (error) {
            std::rethrow_exception(error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*result);
        }
    }
    void cycle(SyncTriggerSource trigger = SyncTriggerSource::manual) { drive(engine->doSync(trigger)); }
    static void pump() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }

    // The account's writing file.
    static void sql(const std::vector<std::string>& statements) { onlineSql(statements); }
    static tvlo::db::SqlRows rows(const std::string& query) { return rowsOf(7, query); }
    static Json one(const std::string& query) {
        const auto r = rows(query);
        return r.empty() || r.front().empty() ? Json() : r.front().begin().value();
    }
    qint64 lastSyncUsn() {
        TBSync sync;
        return drive(sync.findLastSyncUsn());
    }
    void setLastSyncUsn(qint64 usn) {
        TBSync sync;
        drive(sync.findLastSyncUsn());
        drive(sync.updateSyncUsn(usn));
    }
    // Every feature's first full pull is done, so a cycle pulls nothing unasked.
    static void markFeaturesInitialized() {
        for (const char* feature : {"memo", "codeWordPlan", "character", "foreshadow", "mindMap"}) {
            sql({std::string("INSERT OR REPLACE INTO feature_sync_state(feature,initialized,initializedAt,lastUsn) "
                             "VALUES('") +
                 feature + "',1,1,0)"});
        }
    }

    QList<SyncStatus> statuses() const {
        QList<SyncStatus> out;
        for (const auto& e : events) {
            out << e.status;
        }
        return out;
    }
    std::optional<SyncStateUpdateEvent> lastError() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->status == SyncStatus::error) {
                return *it;
            }
        }
        return std::nullopt;
    }
    QList<SyncStateUpdateEvent> syncingOf(SyncDataCategory category) const {
        QList<SyncStateUpdateEvent> out;
        for (const auto& e : events) {
            if (e.status == SyncStatus::syncing && e.syncDataCategory == category) {
                out << e;
            }
        }
        return out;
    }

    // Server rows in their JSON form.
    static Json chapter(const char* id, const char* title, const char* content, qint64 updatedAt = 100,
                        const char* bookId = "b1") {
        return Json{{"id", id},
                    {"userId", 7},
                    {"bookId", bookId},
                    {"volumeId", ""},
                    {"title", title},
                    {"content", content},
                    {"lastInputPosition", -1},
                    {"wordCount", 1},
                    {"type", 0},
                    {"sort", 1},
                    {"usn", 0},
                    {"conflict", 0},
                    {"dirty", 0},
                    {"expunged", 0},
                    {"createdAt", 1},
                    {"updatedAt", updatedAt},
                    {"deletedAt", 0}};
    }
    static Json group(const char* id, const char* name) {
        return Json{{"id", id},   {"userId", 7},   {"name", name},   {"sort", 1},       {"usn", 0},
                    {"dirty", 0}, {"expunged", 0}, {"createdAt", 1}, {"updatedAt", 100}};
    }
    static Json volume(const char* id, const char* title) {
        return Json{{"id", id},       {"userId", 7},      {"bookId", "b1"}, {"title", title},
                    {"sort", 1},      {"usn", 0},         {"dirty", 0},     {"expunged", 0},
                    {"createdAt", 1}, {"updatedAt", 100}, {"deletedAt", 0}};
    }
    static Json book(const char* id, const char* groupId) {
        return Json{{"id", id},         {"userId", 7},        {"groupId", groupId}, {"recentChapterId", ""},
                    {"cover", ""},      {"name", "山海旧事"}, {"author", "作者"},   {"sort", 1},
                    {"usn", 0},         {"dirty", 0},         {"expunged", 0},      {"createdAt", 1},
                    {"updatedAt", 100}, {"deletedAt", 0}};
    }

    tvlo::test::OnePoolThread onePoolThread;
    ManualClock clock{1'700'000'000'000};
    std::unique_ptr<SyncTestServer> server;
    SyncUtil* engine = nullptr;
    std::vector<SyncStateUpdateEvent> events;
    int dirtyEvents = 0;
};
