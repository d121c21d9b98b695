// The process-wide owner of the store: one store per user and account session, released when
// the session changes (its download paused and awaited), and the account refreshed once per
// new gold balance.
#include "event/events.h"
#include "services/speech/speech_download_service.h"
#include "speech_package_fixture.h"

#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;

namespace {

// Drives the process-wide SpeechDownloadService through a factory that counts the stores it makes.
// A test acquires a store for a user and an account session, then changes the session, asks with
// stale values or lets a new balance arrive, and looks at which store the service still holds. For
// the release cases a download is kept open by a reply that stays held, so it can end only by
// being paused. The service outlives each test, so TearDown has to reset it.
class SpeechDownloadServiceTest : public PackageStoreTest {
protected:
    SpeechDownloadService& service = SpeechDownloadService::instance();
    ReplyHold transferRest; // held until the test ends
    int made = 0;
    int refreshes = 0;

    void SetUp() override {
        PackageStoreTest::SetUp();
        service.setStoreFactory([this](SpeechApi api, qint64 id, std::function<bool()> isCurrent) {
            ++made;
            // The free space is given as 1 << 40 bytes (1 TiB), so the space check does not get in
            // the way of these tests.
            return std::make_shared<SpeechDownload>(api, id, std::move(isCurrent),
                                                    [](const QString&) { return qint64(1) << 40; });
        });
    }
    void TearDown() override {
        // Done before the base fixture is torn down, so that the held store is let go while the
        // things it was tested with still stand.
        runSync(service.resetForTesting());
        PackageStoreTest::TearDown();
    }
    // Only the user id is filled in, as that is what the service compares with the signed-in
    // account here.
    static SpeechCatalogEntity catalogOf(qint64 user) {
        SpeechCatalogEntity c;
        c.userId = user;
        return c;
    }
    std::shared_ptr<SpeechDownload> acquire(qint64 user = userId) {
        // Uses the session generation of this moment. A refusal leaves runSync as the original
        // exception.
        return runSync(service.acquire(SpeechApi(), catalogOf(user), Account::instance().sessionGeneration()));
    }
    // A download held in its transfer: the file's first piece arrives, the rest waits.
    std::shared_ptr<Running<void>> startSlowDownload(SpeechDownload& store) {
        server.install(goodPackage());
        server.serveFile = [this](const RecordedRequest& r) {
            PeerResponse p = PeerResponse::ranged(goodPackage().bytes, r);
            p.paceBytes = 1024;
            p.paceMs = 20;
            return p.heldBy(transferRest);
        };
        auto running = launch(store.download(goodPackage().entity, true));
        // Seeing the file request at the server proves that order and checks are over and the
        // transfer has begun. The task is still running when it is returned.
        EXPECT_TRUE(tvlo::test::waitUntil([] { return !PackageServer::to("/files/pkg.zip").isEmpty(); }));
        return running;
    }
};

// Both calls are launched before either is awaited, so the second may arrive while the first is
// still making its store. It must get that same store and not cause another.
TEST_F(SpeechDownloadServiceTest, SessionsOfOneUserAndAccountSessionShareOneStore) {
    const int generation = Account::instance().sessionGeneration();
    auto first = launch(service.acquire(SpeechApi(), catalogOf(userId), generation));
    auto second = launch(service.acquire(SpeechApi(), catalogOf(userId), generation));
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return first->done && second->done; }));
    ASSERT_FALSE(first->error);
    ASSERT_FALSE(second->error);
    // Compares the pointers: equal content would not be enough.
    EXPECT_EQ(first->value->get(), second->value->get());
    EXPECT_EQ(made, 1) << "made and initialised once";
}

TEST_F(SpeechDownloadServiceTest, StaleRequestsFailAndLeaveTheHeldStore) {
    const std::shared_ptr<SpeechDownload> held = acquire();
    try {
        // User 8 is not the signed-in user, so the catalogue belongs to another account.
        acquire(8);
        ADD_FAILURE() << "another user's catalogue was accepted";
    } catch (const SpeechStateError& e) {
        EXPECT_EQ(e.message(), "账号已变更，请重新打开语音朗读");
    }
    EXPECT_EQ(service.held(), held);
    EXPECT_FALSE(held->isDisposed());
    // Right user but the generation before the current one, as from a window opened under an
    // earlier session.
    EXPECT_THROW(runSync(service.acquire(SpeechApi(), catalogOf(userId), Account::instance().sessionGeneration() - 1)),
                 SpeechStateError);
    EXPECT_EQ(service.held(), held);
    // Neither refusal went as far as the factory.
    EXPECT_EQ(made, 1);
}

TEST_F(SpeechDownloadServiceTest, ANewAccountSessionReleasesTheOldStoreAfterItsDownloadEnded) {
    const std::shared_ptr<SpeechDownload> old = acquire();
    auto running = startSlowDownload(*old);
    // The user id stays the same, so only the changed session can make the held store stale.
    signIn(QStringLiteral("token-b")); // same user, new session
    const std::shared_ptr<SpeechDownload> fresh = acquire();
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(old->isDisposed());
    // Checked without waiting: acquire() must itself have waited for the paused download before it
    // returned.
    EXPECT_TRUE(running->done) << "the old download ended before the new store was made";
    EXPECT_FALSE(running->error);
    EXPECT_EQ(old->statuses().value(goodPackage().entity.id, SpeechDownloadStatus({}, 0, 0, {})).phase(),
              SpeechDownloadPhase::paused);
    EXPECT_FALSE(old->busy());
    // The new store finds the paid task and resumes it.
    EXPECT_TRUE(fresh->tasks().contains(goodPackage().entity.id));
}

TEST_F(SpeechDownloadServiceTest, SigningOutDuringATransferEndsItPausedAndDropsTheStore) {
    const std::shared_ptr<SpeechDownload> store = acquire();
    auto running = startSlowDownload(*store);
    Account::instance().resetForTesting();
    // No acquire() follows here, so the event alone must cause the release. That runs on its own,
    // hence the wait below for both the download and the held store.
    eventBus().fire(AccountSessionChangedEvent());
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return running->done && !service.held(); }));
    EXPECT_FALSE(running->error);
    EXPECT_TRUE(store->isDisposed());
    EXPECT_EQ(store->statuses().value(goodPackage().entity.id, SpeechDownloadStatus({}, 0, 0, {})).phase(),
              SpeechDownloadPhase::paused);
    // With the trailing slash this matches the reports on an order, not the order request itself.
    EXPECT_TRUE(PackageServer::to("/app/speech/downloads/").isEmpty()) << "no failure report";
}

TEST_F(SpeechDownloadServiceTest, ANewGoldBalanceRefreshesTheAccountOnce) {
    const std::shared_ptr<SpeechDownload> store = acquire();
    server.install(goodPackage());
    // The order is answered, with its balance, before the file request fails. The outcome of the
    // download does not matter here and is swallowed.
    server.serveFile = [](const RecordedRequest&) { return PeerResponse::text("no", 503); };
    try {
        runSync(store->download(goodPackage().entity, true));
    } catch (...) {
    }
    settle();
    // The refresh is no part of the download's result, so the count is taken after settle().
    EXPECT_EQ(PackageServer::to("/app/user/info").size(), 1);
    // The same balance again: no further request.
    try {
        // Confirmation can be false, as the failed attempt left its task behind.
        runSync(store->download(goodPackage().entity, false));
    } catch (...) {
    }
    settle();
    EXPECT_EQ(PackageServer::to("/app/user/info").size(), 1);
}

} // namespace
