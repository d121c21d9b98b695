/*
 * Loads the home record and one page of contents at a time, and keeps the chosen filters in step
 * with the list on screen. The filters are spread over the members and the session, which holds
 * the city and the district, so _captureQuery() gathers them into one value that travels with the
 * load. When a page applies, its query becomes _committedQuery, the state a failed filter change
 * goes back to. The loads are coroutines: after a wait they test that the object still exists and
 * that their version is current before they touch the state. Members are set before _emit(),
 * because listeners read them from changed().
 */
#include "pages/youth_home/logics/youth_home_logic.h"

#include "data/account/account.h"
#include "services/youth/youth_home_session.h"
#include "utils/hud_util.h"

namespace {

bool yhlSameDistrict(const std::optional<YouthDistrictEntity>& a, const std::optional<YouthDistrictEntity>& b) {
    // Two absent districts are the same choice, while one absent and one present differ. Beyond
    // that only the codes count, so a different name under the same code causes no reload.
    if (!a || !b) return !a && !b;
    return a->districtCode == b->districtCode;
}

} // namespace

YouthHomeLogic::YouthHomeLogic(QObject* parent)
    : QObject(parent), _session(YouthHomeSession::instance()), _repository(YouthHomeRepository::instance()) {}

YouthHomeLogic::~YouthHomeLogic() {
    dispose();
}

bool YouthHomeLogic::hasFilters() const {
    // The content type is left out: it has a value at all times and clearFilters() does not reset
    // it.
    return _sortType != QLatin1String("comprehensive") || _venueTypeId.has_value() || _session.district().has_value();
}

QString YouthHomeLogic::venueTypeLabel() const {
    if (_venueTypeId && _home) {
        // A chosen id that the home record does not list, or a record not loaded yet, falls
        // through to the general label.
        for (const YouthVenueTypeEntity& t : _home->venueTypes) {
            if (t.id == *_venueTypeId) return t.typeDisplayName;
        }
    }
    return QStringLiteral("场所类型");
}

std::optional<QString> YouthHomeLogic::districtCode() const {
    if (const auto& d = _session.district()) return d->districtCode;
    return std::nullopt;
}

QString YouthHomeLogic::regionName() const {
    return _session.city() ? _session.city()->cityName : QStringLiteral("全国");
}

void YouthHomeLogic::_emit() {
    if (_alive) Q_EMIT changed();
}

// Everything is copied, so a filter changed during the wait does not alter the query of the load
// already running.
_YouthContentQuery YouthHomeLogic::_captureQuery() const {
    return {_contentType, _sortType, _venueTypeId, _session.district(), _session.regionCode()};
}

void YouthHomeLogic::_ensureCommittedQuery() {
    // A query that is already committed stays. The capture matters only before a page has applied,
    // when there would be nothing to return to.
    if (!_committedQuery) _committedQuery = _captureQuery();
}

void YouthHomeLogic::_restoreCommittedQuery() {
    if (_committedQuery) _applyQuery(*_committedQuery);
}

// The query's regionCode is not written back: only the district goes to the session. A caller that
// changes the city has to select it there itself, as changeRegion() does.
void YouthHomeLogic::_applyQuery(const _YouthContentQuery& query) {
    _contentType = query.contentType;
    _sortType = query.sortType;
    _venueTypeId = query.venueTypeId;
    _session.selectDistrict(query.district);
}

// The query is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could dangle once the caller's object is gone.
QCoro::Task<YouthPage<YouthContentSummaryEntity>> YouthHomeLogic::_fetchContents(_YouthContentQuery query, int page) {
    std::optional<QString> district;
    if (query.district) district = query.district->districtCode;
    QCoro::Task<YouthPage<YouthContentSummaryEntity>> fetching =
        _repository.getContents(query.contentType, page, query.regionCode, district, query.sortType, query.venueTypeId);
    YouthPage<YouthContentSummaryEntity> result = co_await std::move(fetching);
    co_return result;
}

void YouthHomeLogic::_replaceContents(const YouthPage<YouthContentSummaryEntity>& page) {
    _contents = page.list;
    _currentPage = int(page.currentPage);
    // An empty result may report 0 pages. Keeping at least 1 lets loadPage(1) pass its range check
    // and try again.
    _totalPages = page.totalPage > 0 ? int(page.totalPage) : 1;
    _totalCount = page.totalCount;
}

QCoro::Task<bool> YouthHomeLogic::_loadPage(bool showErrorInList, qint64 version, int page, _YouthContentQuery query) {
    // The pointer turns null if the object is destroyed during the wait, so it is tested before a
    // member is read.
    QPointer<YouthHomeLogic> self(this);
    std::exception_ptr error;
    std::optional<YouthPage<YouthContentSummaryEntity>> result;
    try {
        QCoro::Task<YouthPage<YouthContentSummaryEntity>> fetching = _fetchContents(query, page);
        result = co_await std::move(fetching);
    } catch (...) {
        // The failure is kept rather than shown here, so that the version test below comes first
        // and an overtaken load fails silently.
        error = std::current_exception();
    }
    if (!self || !_current(version)) co_return false;
    if (result) {
        _replaceContents(*result);
        // Committed together with the contents, so the committed query describes the page on
        // screen.
        _committedQuery = query;
        _contentError.reset();
        co_return true;
    }
    const QString text = youthFailureText(error);
    // The callers pass true when the list has nothing to show; otherwise a toast reports the
    // failure and the old page stays visible.
    if (showErrorInList) {
        _contentError = text;
    } else {
        HUDUtil::showToast(text);
    }
    co_return false;
}

// Raising the version makes the replies of earlier loads stale. Each call needs one
// _endContentLoad() with the returned version, or the run count stays too high.
qint64 YouthHomeLogic::_beginContentLoad() {
    const qint64 v = ++_requestVersion;
    ++_contentRuns;
    _contentLoading = true;
    _contentError.reset();
    _emit();
    return v;
}

// Example: loads 5 and 6 run together. When 5 ends, the version is 6 and one run is left, so the
// flag stays; when 6 ends, it clears. If a region change has raised the version to 7, load 6 still
// clears it because the count has reached 0.
void YouthHomeLogic::_endContentLoad(qint64 version) {
    --_contentRuns;
    // A load overtaken by a region change or a first load leaves the flag to whoever overtook
    // it; the last one to finish clears it whatever its version.
    if (_alive && (_requestVersion == version || _contentRuns <= 0)) {
        _contentLoading = false;
        _emit();
    }
}

QCoro::Task<void> YouthHomeLogic::initialize() {
    if (_loading) co_return;
    QPointer<YouthHomeLogic> self(this);
    // One version covers both the home record and the first page, so a newer request at either
    // stage makes the rest stale.
    const qint64 v = ++_requestVersion;
    _loading = true;
    _homeError.reset();
    _emit();
    std::exception_ptr error;
    std::optional<YouthHomeEntity> home;
    try {
        QCoro::Task<YouthHomeEntity> loading = _repository.getHome();
        home = co_await std::move(loading);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (home && _current(v)) {
        _home = *home;
        // The defaults or earlier choices may be missing from the new record, so they are matched
        // to it before the query for the first page is captured.
        _contentType = _supportedContentType(*home, _contentType);
        _venueTypeId = _supportedVenueTypeId(*home, _venueTypeId);
        // Not awaited: the task starts at the call and runs alongside the page load, so a slow
        // unread answer does not hold up the contents.
        loadUnreadState();
        QCoro::Task<bool> first = _loadPage(true, v, 1, _captureQuery());
        co_await std::move(first);
        if (!self) co_return;
    } else if (error && _current(v)) {
        _homeError = youthFailureText(error);
    }
    // Only this operation sets the flag, and no second one runs meanwhile: clear it even when
    // a newer request overtook this one, so the page never stays in its loading view.
    if (_alive) {
        _loading = false;
        _emit();
    }
}

QCoro::Task<void> YouthHomeLogic::refresh() {
    // A region change raises the version itself; a refresh started meanwhile would make its reply
    // stale.
    if (_changingRegion) co_return;
    QPointer<YouthHomeLogic> self(this);
    const qint64 v = _beginContentLoad();
    std::exception_ptr error;
    std::optional<YouthHomeEntity> home;
    std::optional<YouthPage<YouthContentSummaryEntity>> page;
    _YouthContentQuery query;
    try {
        QCoro::Task<YouthHomeEntity> loading = _repository.getHome();
        home = co_await std::move(loading);
        if (!self) co_return;
        // Built from the new record but not applied yet. The old record, filters and list stay in
        // place until the page has arrived too, so a failure in either request leaves the screen
        // consistent.
        query = {_supportedContentType(*home, _contentType), _sortType, _supportedVenueTypeId(*home, _venueTypeId),
                 _session.district(), _session.regionCode()};
        QCoro::Task<YouthPage<YouthContentSummaryEntity>> fetching = _fetchContents(query, 1);
        page = co_await std::move(fetching);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (page && _current(v)) {
        _home = *home;
        // Puts the adjusted content type and venue type into force, for instance when the chosen
        // tab is no longer offered.
        _applyQuery(query);
        _replaceContents(*page);
        _committedQuery = query;
        _contentError.reset();
        loadUnreadState();
    } else if (error && _current(v)) {
        HUDUtil::showToast(youthFailureText(error));
    }
    _endContentLoad(v);
}

QCoro::Task<void> YouthHomeLogic::loadPage(int page) {
    // With 3 pages, requests for 0 and 4 end here without a load or a message.
    if (_changingRegion || page < 1 || page > _totalPages) co_return;
    QPointer<YouthHomeLogic> self(this);
    const _YouthContentQuery query = _captureQuery();
    const qint64 v = _beginContentLoad();
    // A failed page turn needs no rollback, since it changes no filter and _currentPage moves only
    // when the page applies.
    QCoro::Task<bool> loading = _loadPage(_contents.isEmpty(), v, page, query);
    co_await std::move(loading);
    if (!self) co_return;
    _endContentLoad(v);
}

QCoro::Task<bool> YouthHomeLogic::_reloadAfterQueryChange() {
    QPointer<YouthHomeLogic> self(this);
    const _YouthContentQuery query = _captureQuery();
    const qint64 v = _beginContentLoad();
    QCoro::Task<bool> loading = _loadPage(_contents.isEmpty(), v, 1, query);
    const bool ok = co_await std::move(loading);
    if (!self) co_return false;
    const bool current = _current(v);
    // Only the latest load may roll back. An overtaken one would otherwise undo the filters that
    // the newer load was started with.
    if (current && !ok) {
        _restoreCommittedQuery();
    }
    // Comes after the rollback, so the signal sent here already shows the restored filters.
    _endContentLoad(v);
    co_return ok && current;
}

// The state before the first change is remembered, so a failed load can return to it.
QCoro::Task<bool> YouthHomeLogic::_changeFilter(std::function<void()> apply) {
    // Has to come before apply(); afterwards the capture would hold the new filter and a rollback
    // would change nothing.
    _ensureCommittedQuery();
    apply();
    QCoro::Task<bool> reloading = _reloadAfterQueryChange();
    // After this wait only a local value is read, so no check for a destroyed object is needed
    // here.
    const bool ok = co_await std::move(reloading);
    co_return ok;
}

QCoro::Task<bool> YouthHomeLogic::selectContentType(QString contentType) {
    // False also covers a choice that is already in force or a region change under way, so callers
    // cannot read it as a failed load.
    if (_changingRegion || contentType == _contentType) co_return false;
    // Capturing by reference works because the change is applied before the first wait and this
    // coroutine's frame, which holds the parameter, waits for the reload.
    QCoro::Task<bool> changing = _changeFilter([&] { _contentType = contentType; });
    const bool ok = co_await std::move(changing);
    co_return ok;
}

QCoro::Task<bool> YouthHomeLogic::selectSort(QString sortType) {
    if (_changingRegion || sortType == _sortType) co_return false;
    QCoro::Task<bool> changing = _changeFilter([&] { _sortType = sortType; });
    const bool ok = co_await std::move(changing);
    co_return ok;
}

QCoro::Task<bool> YouthHomeLogic::selectDistrict(std::optional<YouthDistrictEntity> district) {
    // Compared with the session's district, the one place where that choice is stored.
    if (_changingRegion || yhlSameDistrict(district, _session.district())) co_return false;
    QCoro::Task<bool> changing = _changeFilter([&] { _session.selectDistrict(district); });
    const bool ok = co_await std::move(changing);
    co_return ok;
}

QCoro::Task<bool> YouthHomeLogic::selectVenueType(std::optional<qint64> venueTypeId) {
    if (_changingRegion || venueTypeId == _venueTypeId) co_return false;
    QCoro::Task<bool> changing = _changeFilter([&] { _venueTypeId = venueTypeId; });
    const bool ok = co_await std::move(changing);
    co_return ok;
}

QCoro::Task<bool> YouthHomeLogic::clearFilters() {
    if (_changingRegion || !hasFilters()) co_return false;
    // The resets form one change, so there is one load and, on failure, one return to the whole
    // earlier set of filters.
    QCoro::Task<bool> changing = _changeFilter([&] {
        _session.selectDistrict(std::nullopt);
        _sortType = QStringLiteral("comprehensive");
        _venueTypeId.reset();
    });
    const bool ok = co_await std::move(changing);
    co_return ok;
}

QCoro::Task<bool> YouthHomeLogic::ensureRegionCatalog() {
    if (_session.regionCatalog()) co_return true;
    // A second call during the load gets false at once and does not wait for the first one's
    // result.
    if (_loadingRegions) co_return false;
    QPointer<YouthHomeLogic> self(this);
    _loadingRegions = true;
    _emit();
    std::exception_ptr error;
    try {
        QCoro::Task<YouthRegionCatalogEntity> loading = _session.ensureRegionCatalog();
        co_await std::move(loading);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return false;
    if (error) {
        HUDUtil::showToast(QStringLiteral("地区加载失败：") + youthFailureText(error));
    }
    _loadingRegions = false;
    _emit();
    co_return !error;
}

// The session and the filters stay as they are until the new region's page has arrived, so a
// failure only needs a toast and no rollback.
QCoro::Task<bool> YouthHomeLogic::changeRegion(std::optional<YouthCityEntity> city) {
    if (_changingRegion) co_return false;
    const std::optional<YouthCityEntity>& selected = _session.city();
    const bool sameCity = (!city && !selected) || (city && selected && city->cityCode == selected->cityCode);
    // Choosing the same city again still reloads when a district is set, because the change widens
    // the list back to the whole city.
    if (sameCity && !_session.district()) co_return true;
    QPointer<YouthHomeLogic> self(this);
    // Makes content loads already running stale, so a page of the old region cannot replace the
    // new one.
    const qint64 v = ++_requestVersion;
    QString regionCode;
    if (city) {
        regionCode = city->cityCode;
    } else if (_session.regionCatalog()) {
        regionCode = _session.regionCatalog()->nationalCode;
    }
    // Reached without a city when the catalog is not loaded or has an empty national code, and
    // also when the city's own code is empty.
    if (regionCode.isEmpty()) regionCode = QStringLiteral("CN");
    _changingRegion = true;
    _emit();
    // District and venue type are dropped, while content type and sort carry over to the new
    // region.
    const _YouthContentQuery query{_contentType, _sortType, std::nullopt, std::nullopt, regionCode};
    std::exception_ptr error;
    std::optional<YouthPage<YouthContentSummaryEntity>> page;
    try {
        QCoro::Task<YouthPage<YouthContentSummaryEntity>> fetching = _fetchContents(query, 1);
        page = co_await std::move(fetching);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return false;
    const bool current = _current(v);
    if (current && page) {
        // The city is set first, since _applyQuery() touches only the district and the filters.
        _session.selectCity(city);
        _applyQuery(query);
        _replaceContents(*page);
        _committedQuery = query;
        _contentError.reset();
    } else if (current) {
        HUDUtil::showToast(QStringLiteral("地区切换失败：") + youthFailureText(error));
    }
    // One region change runs at a time, so its end always clears the flag.
    if (_alive) {
        _changingRegion = false;
        _emit();
    }
    co_return current && page.has_value();
}

void YouthHomeLogic::commitRegion(std::optional<YouthCityEntity> city) {
    _session.selectCity(std::move(city));
    _venueTypeId.reset();
    _contents.clear();
    _currentPage = 1;
    _totalPages = 1;
    _totalCount = 0;
    _contentError.reset();
    // Without this, a failed filter change later would bring back filters saved under the former
    // region. The next change captures a fresh starting point.
    _committedQuery.reset();
    _emit();
}

QCoro::Task<void> YouthHomeLogic::loadUnreadState() {
    QPointer<YouthHomeLogic> self(this);
    Account& account = Account::instance();
    const int generation = account.sessionGeneration();
    // A counter of its own keeps page loads and filter changes from cancelling this request, and
    // the other way round.
    const qint64 u = ++_unreadVersion;
    if (!account.isLogin()) {
        _hasUnread = false;
        _emit();
        co_return;
    }
    try {
        QCoro::Task<YouthPage<YouthNotificationEntity>> asking = _repository.getNotifications(1, 1, true);
        const YouthPage<YouthNotificationEntity> page = co_await std::move(asking);
        // The generation is compared as well, so an answer asked for under one sign-in does not
        // set the flag for the next.
        if (self && _alive && _unreadVersion == u && account.sessionGeneration() == generation &&
            account.sessionReady()) {
            _hasUnread = page.totalCount > 0;
            _emit();
        }
    } catch (...) {
        // The flag keeps its value; the bell is no place for an error.
    }
}

void YouthHomeLogic::invalidateAccount() {
    // Raised so that a reply still on its way cannot switch the flag on again after it is cleared.
    ++_unreadVersion;
    _hasUnread = false;
    _emit();
}

// Can be called more than once, and the destructor calls it too. Afterwards _current() is false
// for any version, so loads still waiting end without applying their result or sending a signal.
void YouthHomeLogic::dispose() {
    if (!_alive) return;
    _alive = false;
    ++_requestVersion;
    ++_unreadVersion;
    disconnect(this, &YouthHomeLogic::changed, nullptr, nullptr);
}

QString YouthHomeLogic::_supportedContentType(const YouthHomeEntity& home, const QString& current) {
    // A record without tabs gives nothing to check against, so the current type is kept. Otherwise
    // an unlisted type gives way to the first tab.
    if (home.contentTabs.isEmpty()) return current;
    for (const YouthContentTabEntity& tab : home.contentTabs) {
        if (tab.contentType == current) return current;
    }
    return home.contentTabs.first().contentType;
}

// Unlike the content type, a venue type that is no longer listed falls back to none, which simply
// removes that filter.
std::optional<qint64> YouthHomeLogic::_supportedVenueTypeId(const YouthHomeEntity& home, std::optional<qint64> current) {
    if (!current) return std::nullopt;
    for (const YouthVenueTypeEntity& t : home.venueTypes) {
        if (t.id == *current) return current;
    }
    return std::nullopt;
}
