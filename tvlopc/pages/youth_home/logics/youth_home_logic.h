#pragma once
// The controller behind the portal's home page: the home record, the content list's filters
// (content type, sort, district, venue type) and pages, the region change and the has-unread
// flag. Every load raises a request version and a reply applies only while its version is
// still current, so a slow answer never overwrites a newer one.
#include "entity/youth/youth_home_records.h"
#include "entity/youth/youth_venue_records.h"
#include "services/youth/youth_home_repository.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class YouthHomeSession;

// What the content list shows, captured before a load and committed when its page applies.
struct _YouthContentQuery {
    QString contentType;
    QString sortType;
    std::optional<qint64> venueTypeId;
    std::optional<YouthDistrictEntity> district;
    QString regionCode;
};

class YouthHomeLogic : public QObject {
    Q_OBJECT
public:
    explicit YouthHomeLogic(QObject* parent = nullptr);
    ~YouthHomeLogic() override;

    QCoro::Task<void> initialize();
    QCoro::Task<void> refresh();
    QCoro::Task<void> loadPage(int page);
    QCoro::Task<bool> selectContentType(QString contentType);
    QCoro::Task<bool> selectSort(QString sortType);
    QCoro::Task<bool> selectDistrict(std::optional<YouthDistrictEntity> district);
    QCoro::Task<bool> selectVenueType(std::optional<qint64> venueTypeId);
    QCoro::Task<bool> clearFilters();
    QCoro::Task<bool> ensureRegionCatalog();
    QCoro::Task<bool> changeRegion(std::optional<YouthCityEntity> city);
    // Takes over a region another view switched to, without loading.
    void commitRegion(std::optional<YouthCityEntity> city);
    QCoro::Task<void> loadUnreadState();
    void invalidateAccount();
    void dispose();

    const std::optional<YouthHomeEntity>& home() const { return _home; }
    const QList<YouthContentSummaryEntity>& contents() const { return _contents; }
    bool loading() const { return _loading; }
    bool contentLoading() const { return _contentLoading; }
    bool changingRegion() const { return _changingRegion; }
    bool loadingRegions() const { return _loadingRegions; }
    const std::optional<QString>& homeError() const { return _homeError; }
    const std::optional<QString>& contentError() const { return _contentError; }
    const QString& contentType() const { return _contentType; }
    const QString& sortType() const { return _sortType; }
    std::optional<qint64> venueTypeId() const { return _venueTypeId; }
    bool hasUnread() const { return _hasUnread; }
    int currentPage() const { return _currentPage; }
    int totalPages() const { return _totalPages; }
    qint64 totalCount() const { return _totalCount; }
    bool isAlive() const { return _alive; }
    const std::optional<_YouthContentQuery>& committedQuery() const { return _committedQuery; }

    bool hasFilters() const;
    QString venueTypeLabel() const;
    std::optional<QString> districtCode() const;
    QString regionName() const;

Q_SIGNALS:
    void changed();

private:
    void _emit();
    _YouthContentQuery _captureQuery() const;
    void _ensureCommittedQuery();
    void _restoreCommittedQuery();
    void _applyQuery(const _YouthContentQuery& query);
    QCoro::Task<YouthPage<YouthContentSummaryEntity>> _fetchContents(_YouthContentQuery query, int page);
    QCoro::Task<bool> _loadPage(bool showErrorInList, qint64 version, int page, _YouthContentQuery query);
    void _replaceContents(const YouthPage<YouthContentSummaryEntity>& page);
    QCoro::Task<bool> _reloadAfterQueryChange();
    // Applies the change (before any wait) and reloads page 1.
    QCoro::Task<bool> _changeFilter(std::function<void()> apply);
    qint64 _beginContentLoad();
    static QString _supportedContentType(const YouthHomeEntity& home, const QString& current);
    static std::optional<qint64> _supportedVenueTypeId(const YouthHomeEntity& home, std::optional<qint64> current);
    bool _current(qint64 version) const { return _alive && _requestVersion == version; }
    // A content load that ends: the flag goes when it is the latest or the last one running.
    void _endContentLoad(qint64 version);

    YouthHomeSession& _session;
    const YouthHomeRepository& _repository;
    std::optional<YouthHomeEntity> _home;
    QList<YouthContentSummaryEntity> _contents;
    bool _loading = false;
    bool _contentLoading = false;
    bool _changingRegion = false;
    bool _loadingRegions = false;
    std::optional<QString> _homeError;
    std::optional<QString> _contentError;
    QString _contentType = QStringLiteral("service");
    QString _sortType = QStringLiteral("comprehensive");
    std::optional<qint64> _venueTypeId;
    bool _hasUnread = false;
    int _currentPage = 1;
    int _totalPages = 1;
    qint64 _totalCount = 0;
    qint64 _requestVersion = 0;
    qint64 _unreadVersion = 0;
    bool _alive = true;
    std::optional<_YouthContentQuery> _committedQuery;
    int _contentRuns = 0;
};
