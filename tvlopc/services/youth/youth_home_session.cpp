/*
 * Keeps the portal's region selection and loads the region catalogue once for several callers. The
 * first call to find no held catalogue publishes a completion in _pending and awaits the
 * repository; calls arriving meanwhile await that completion, and later ones get the held result.
 */
#include "services/youth/youth_home_session.h"

#include "services/youth/youth_home_repository.h"

YouthHomeSession& YouthHomeSession::instance() {
    static YouthHomeSession session;
    return session;
}

QCoro::Task<YouthRegionCatalogEntity> YouthHomeSession::ensureRegionCatalog() {
    if (_catalog) {
        // A copy in a local: g++ 12 moves the held catalogue out when it is returned directly.
        YouthRegionCatalogEntity held = *_catalog;
        co_return held;
    }
    if (_pending) {
        // A copy, because the loading call empties _pending while waiters still need the shared
        // outcome.
        const tvlo::db::AsyncCompletion<YouthRegionCatalogEntity> shared = *_pending;
        YouthRegionCatalogEntity catalog = co_await shared;
        co_return catalog;
    }
    tvlo::db::AsyncCompletion<YouthRegionCatalogEntity> completion;
    _pending = completion;
    const qint64 id = ++_loadId;
    std::exception_ptr error;
    YouthRegionCatalogEntity catalog;
    try {
        QCoro::Task<YouthRegionCatalogEntity> loading = YouthHomeRepository::instance().getRegions();
        catalog = co_await std::move(loading);
    } catch (...) {
        // Kept until _pending is cleared and the waiters have been failed; then it goes to this
        // caller.
        error = std::current_exception();
    }
    // A reset during the load raises _loadId, so an older load leaves a newer load's _pending
    // alone.
    if (_loadId == id) {
        _pending.reset();
    }
    if (error) {
        completion.fail(error);
        std::rethrow_exception(error);
    }
    _catalog = catalog;
    completion.complete(catalog);
    co_return catalog;
}

void YouthHomeSession::selectCity(std::optional<YouthCityEntity> city) {
    _city = std::move(city);
    _district.reset();
}

QString YouthHomeSession::regionCode() const {
    return _city ? _city->cityCode : QStringLiteral("CN");
}

void YouthHomeSession::resetForTesting() {
    _catalog.reset();
    _city.reset();
    _district.reset();
    _pending.reset();
    ++_loadId;
}
