#pragma once
// The portal's process-wide region state, shared by the home page, the venue browser and the
// search: the region catalogue (fetched once, one request in flight for every caller) and the
// selected city and district. Nothing is persisted: every start is nationwide.
#include "data/local/sqlite/async_primitives.h"
#include "entity/youth/youth_home_records.h"

#include <optional>
#include <qcoro/qcorotask.h>

class YouthHomeSession {
public:
    static YouthHomeSession& instance();

    // The held catalogue, or the outcome of the one request in flight, or a new request.
    // A failure is shared by every waiter and stores nothing, so the next call asks again.
    QCoro::Task<YouthRegionCatalogEntity> ensureRegionCatalog();
    const std::optional<YouthRegionCatalogEntity>& regionCatalog() const { return _catalog; }
    bool isLoadingCatalog() const { return _pending.has_value(); }

    const std::optional<YouthCityEntity>& city() const { return _city; }
    const std::optional<YouthDistrictEntity>& district() const { return _district; }
    // Sets the city (none: the whole country) and clears the district.
    void selectCity(std::optional<YouthCityEntity> city);
    void selectDistrict(std::optional<YouthDistrictEntity> district) { _district = std::move(district); }
    // The selected city's code, "CN" when none is selected.
    QString regionCode() const;

    void resetForTesting();

private:
    std::optional<YouthRegionCatalogEntity> _catalog;
    std::optional<YouthCityEntity> _city;
    std::optional<YouthDistrictEntity> _district;
    std::optional<tvlo::db::AsyncCompletion<YouthRegionCatalogEntity>> _pending;
    qint64 _loadId = 0;
};
