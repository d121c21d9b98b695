#pragma once
// The portal's venue list in place of the home view: the venues of the selected city, ten a
// page, narrowed by venue type, district and "open now", with the city change of its own. Its
// filters are its own; the shown list's filters come back when a filter change fails, and only
// the newest request's reply is applied.
#include "entity/youth/youth_home_records.h"
#include "entity/youth/youth_venue_records.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QVBoxLayout;
class YouthDesktopAction;
class YouthPager;
class YouthVenueTopBar;
class YouthHomeSession;

class YouthVenueBrowser : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QList<YouthVenueTypeEntity> venueTypes;
        std::optional<qint64> initialVenueTypeId;
        QString title = QStringLiteral("全部场所");
        std::function<void()> back;
        // After a region change's first page came.
        std::function<void(std::optional<YouthCityEntity> city)> regionChanged;
        std::function<void(qint64 venueId)> openVenue;
    };
    explicit YouthVenueBrowser(Inputs inputs, QWidget* parent = nullptr);
    ~YouthVenueBrowser() override;

    const QList<YouthVenueSummaryEntity>& venues() const { return _venues; }
    std::optional<qint64> venueTypeId() const { return _venueTypeId; }
    const std::optional<YouthDistrictEntity>& district() const { return _district; }
    bool openOnly() const { return _openOnly; }
    bool isLoading() const { return _loading; }
    bool isChangingRegion() const { return _changingRegion; }
    bool isLoadingRegions() const { return _loadingRegions; }
    const std::optional<QString>& error() const { return _error; }
    int page() const { return _page; }
    int totalPages() const { return _totalPages; }
    QString title() const { return _inputs.title; }
    bool hasFilters() const;

    // The type strip's items, the first standing for every type.
    QList<YouthDesktopAction*> typeItems() const { return _typeItems; }
    YouthVenueTopBar* topBar() const { return _topBar; }
    QWidget* bodyView() const { return _bodyView; }
    YouthPager* pager() const { return _pager; }
    // The filter bar's controls by their text ("全部区县" or a district, "仅看营业中", "清除筛选").
    YouthDesktopAction* filterControl(const QString& text) const;

    QCoro::Task<bool> _load(int page, bool restoreFiltersOnError = false);
    void selectType(std::optional<qint64> typeId);
    void toggleOpenOnly();
    void selectDistrict(std::optional<QString> districtCode);
    void _clearFilters();
    void _showDistricts();
    QCoro::Task<void> _showRegion();
    QCoro::Task<void> _changeRegion(std::optional<YouthCityEntity> city);

private:
    void _commitFilters();
    void _restoreFilters();
    void refresh();
    QWidget* _typeStrip();
    void _filters();
    QWidget* _body();

    Inputs _inputs;
    YouthHomeSession& _session;
    QList<YouthVenueSummaryEntity> _venues;
    std::optional<qint64> _venueTypeId;
    std::optional<YouthDistrictEntity> _district;
    bool _openOnly = false;
    std::optional<qint64> _committedVenueTypeId;
    std::optional<YouthDistrictEntity> _committedDistrict;
    bool _committedOpenOnly = false;
    int _page = 1;
    int _totalPages = 1;
    qint64 _totalCount = 0;
    qint64 _requestVersion = 0;
    bool _loading = true;
    bool _changingRegion = false;
    bool _loadingRegions = false;
    std::optional<QString> _error;

    YouthVenueTopBar* _topBar = nullptr;
    QList<YouthDesktopAction*> _typeItems;
    QWidget* _filterBar = nullptr;
    QHBoxLayout* _filterRow = nullptr;
    QList<YouthDesktopAction*> _filterControls;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _bodyView = nullptr;
    YouthPager* _pager = nullptr;
};
