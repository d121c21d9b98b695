/*
 * Keeps at most one current SpeechDownload, tied to one account session and user, and lets it go
 * when that session ends. Acquiring, releasing a stale store and resetting all suspend midway, so
 * they queue on a chain of completion signals and run one at a time. An account change queues a
 * release, while a change of the store's gold value starts an account refresh.
 */
#include "services/speech/speech_download_service.h"

#include "data/account/account.h"
#include "event/events.h"
#include "platform/clock/completion_signal.h"
#include "tvlo_onnxruntime/src/speech_errors.h"

namespace {

SpeechStateError staleRequest() {
    return SpeechStateError(QStringLiteral("账号已变更，请重新打开语音朗读"));
}

std::shared_ptr<SpeechDownload> makeStore(SpeechApi api, qint64 userId, std::function<bool()> isCurrent) {
    return std::make_shared<SpeechDownload>(api, userId, std::move(isCurrent));
}

QCoro::Task<void> refreshAccount() {
    QCoro::Task<std::optional<QString>> updating = Account::instance().updateUserInfo();
    co_await std::move(updating); // its message and failures are not ours to show
}

void startAccountRefresh() {
    [[maybe_unused]] QCoro::Task<void> refreshing = refreshAccount();
}

} // namespace

SpeechDownloadService& SpeechDownloadService::instance() {
    static SpeechDownloadService* service = new SpeechDownloadService();
    return *service;
}

SpeechDownloadService::SpeechDownloadService()
    : _factory(makeStore), _refresh(startAccountRefresh), _tail(std::make_shared<CompletionSignal>()) {
    // Completed at once so that the first caller in the queue does not wait.
    _tail->complete();
}

void SpeechDownloadService::setStoreFactory(StoreFactory factory) {
    _factory = factory ? std::move(factory) : StoreFactory(makeStore);
}

void SpeechDownloadService::setAccountRefresh(AccountRefresh refresh) {
    _refresh = refresh ? std::move(refresh) : AccountRefresh(startAccountRefresh);
}

// Appends a new signal to the queue and returns the one before it. With calls A, B and C, B waits
// for A's signal and C for B's. Each caller must complete its own signal, or everyone behind it
// waits for ever.
std::shared_ptr<CompletionSignal> SpeechDownloadService::_enqueue() {
    std::shared_ptr<CompletionSignal> previous = _tail;
    _tail = std::make_shared<CompletionSignal>();
    return previous;
}

// Compares the account with the session and user the current store was acquired for. After a
// release both are empty and the answer is false.
bool SpeechDownloadService::_authorized() const {
    const Account& account = Account::instance();
    return _generation && account.sessionGeneration() == *_generation && account.sessionReady() &&
           account.isLogin() && _userId && account.userId() == *_userId;
}

bool SpeechDownloadService::_validRequest(const SpeechCatalogEntity& catalog, int generation) {
    const Account& account = Account::instance();
    return account.sessionGeneration() == generation && account.sessionReady() && account.isLogin() &&
           account.userId() == catalog.userId;
}

QCoro::Task<std::shared_ptr<SpeechDownload>> SpeechDownloadService::acquire(SpeechApi api, SpeechCatalogEntity catalog,
                                                                            int generation) {
    const std::shared_ptr<CompletionSignal> previous = _enqueue();
    // Read before the first suspension, because a later caller replaces _tail.
    const std::shared_ptr<CompletionSignal> mine = _tail;
    CompletionSignal::Awaiter before = CompletionSignal::wait(previous);
    co_await before;
    try {
        QCoro::Task<std::shared_ptr<SpeechDownload>> step = _acquireStep(api, catalog, generation);
        std::shared_ptr<SpeechDownload> store = co_await std::move(step);
        mine->complete();
        co_return store;
    } catch (...) {
        // The turn is passed on after a failure too, before the error goes to the caller.
        mine->complete();
        throw;
    }
}

QCoro::Task<std::shared_ptr<SpeechDownload>> SpeechDownloadService::_acquireStep(SpeechApi api,
                                                                                 SpeechCatalogEntity catalog,
                                                                                 int generation) {
    if (!_validRequest(catalog, generation)) {
        throw staleRequest();
    }
    // A store of another session or user has to be gone before this request's identity is
    // recorded. One with the same identity is kept and returned below.
    if (_store && (_generation != generation || _userId != catalog.userId)) {
        QCoro::Task<void> releasing = _release();
        co_await std::move(releasing);
    }
    // Checked again because the account can change while the release is awaited.
    if (!_validRequest(catalog, generation)) {
        throw staleRequest();
    }
    // Recorded before the store is created, since its currency check goes through _authorized().
    _generation = generation;
    _userId = catalog.userId;
    if (_store) {
        std::shared_ptr<SpeechDownload> same = _store;
        co_return same;
    }

    std::exception_ptr failure;
    try {
        // The callback needs the store that the factory has yet to return, so it reads it through
        // this holder. The reference is weak so that the callback does not keep its own store
        // alive. Until the holder is filled, the callback answers false.
        auto holder = std::make_shared<std::weak_ptr<SpeechDownload>>();
        std::shared_ptr<SpeechDownload> store = _factory(api, catalog.userId, [this, holder] {
            const std::shared_ptr<SpeechDownload> mine = holder->lock();
            return mine && mine == _store && _authorized();
        });
        *holder = store;
        // Set before init(), because the callback counts only the store held here as current.
        _store = store;
        const std::weak_ptr<SpeechDownload> subscribed = store;
        // Subscribed before init() so that an account change during it is noticed. The release
        // then queues behind this acquire and looks again when its turn comes.
        _accountChanges = eventBus().on<AccountSessionChangedEvent>([this, subscribed](const AccountSessionChangedEvent&) {
            if (!_authorized()) {
                [[maybe_unused]] QCoro::Task<void> releasing = _releaseIfStale(subscribed);
            }
        });
        QCoro::Task<void> initialising = store->init();
        co_await std::move(initialising);
        if (!_authorized()) {
            throw staleRequest();
        }
        // Connected only after init(), so changes signalled during it do not start an account
        // refresh.
        _listener = QObject::connect(store.get(), &SpeechDownload::changed, store.get(), [this] { _changed(); });
        co_return store;
    } catch (...) {
        failure = std::current_exception();
    }
    // Undoes the half-made state, including the subscription and the recorded identity, before the
    // caller sees the error.
    QCoro::Task<void> releasing = _release();
    co_await std::move(releasing);
    std::rethrow_exception(failure);
}

QCoro::Task<void> SpeechDownloadService::_releaseIfStale(std::weak_ptr<SpeechDownload> store) {
    const std::shared_ptr<CompletionSignal> previous = _enqueue();
    const std::shared_ptr<CompletionSignal> mine = _tail;
    CompletionSignal::Awaiter before = CompletionSignal::wait(previous);
    co_await before;
    try {
        const std::shared_ptr<SpeechDownload> subscribed = store.lock();
        // Repeated in its turn, because an acquire ahead in the queue may already have replaced
        // the store or recorded a new session.
        if (subscribed && subscribed == _store && !_authorized()) {
            QCoro::Task<void> releasing = _release();
            co_await std::move(releasing);
        }
    } catch (...) {
    }
    mine->complete();
}

QCoro::Task<void> SpeechDownloadService::_release() {
    // Taken out of the member first, so the store's callback answers false from here on. The local
    // pointer keeps the store alive until idle() has finished.
    std::shared_ptr<SpeechDownload> store = std::move(_store);
    _store.reset();
    if (store) {
        QObject::disconnect(_listener);
        store->dispose();
    }
    _accountChanges.cancel();
    if (store) {
        QCoro::Task<void> ending = store->idle();
        co_await std::move(ending);
    }
    _generation.reset();
    _userId.reset();
    _lastGold.reset();
}

void SpeechDownloadService::_changed() {
    if (!_store) {
        return;
    }
    const std::optional<qint64> gold = _store->gold();
    // Only a known and different value goes on. With 120 reported twice and then 100, the refresh
    // starts for the first 120 and for the 100.
    if (!gold || gold == _lastGold) {
        return;
    }
    if (_authorized()) {
        _lastGold = gold;
        // Called through a copy, so that replacing _refresh during the call does not destroy the
        // function being run.
        const AccountRefresh refresh = _refresh;
        refresh();
    }
}

QCoro::Task<void> SpeechDownloadService::resetForTesting() {
    const std::shared_ptr<CompletionSignal> previous = _enqueue();
    const std::shared_ptr<CompletionSignal> mine = _tail;
    CompletionSignal::Awaiter before = CompletionSignal::wait(previous);
    co_await before;
    QCoro::Task<void> releasing = _release();
    co_await std::move(releasing);
    // Restored within this turn, so an acquire queued behind the reset already uses the default
    // factory.
    _factory = makeStore;
    _refresh = startAccountRefresh;
    mine->complete();
}
