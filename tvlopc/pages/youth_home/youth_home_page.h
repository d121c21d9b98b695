#pragma once
// The main page's tab 青年之家: the portal home of the selected city (banners, venue types, the
// filtered and paged contents) with its top bar, or the venue browser in its place. Nothing is
// loaded before the writer first opens the tab. The page wires the portal's dialogs together,
// and the jump to the rights list first closes every portal dialog that is open.
#include "entity/youth/youth_home_records.h"
#include "event/event_bus.h"

#include <QPointer>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;
class QScrollArea;
class QVBoxLayout;
class YouthBannerCarousel;
class YouthDesktopAction;
class YouthHomeLogic;
class YouthHomeTopBar;
class YouthPager;
class YouthVenueBrowser;
class YouthWrapRow;

class YouthHomePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int tabIndex = 5;
    enum class View { home, venues };

    explicit YouthHomePage(QWidget* parent = nullptr);
    ~YouthHomePage() override;

    // The portal dialogs the jump to the rights list closes, in that order.
    static const QStringList& flowDialogTags();

    YouthHomeLogic& logic() const { return *_logic; }
    bool isEntered() const { return _entered; }
    View view() const { return _view; }
    YouthVenueBrowser* venueBrowser() const;
    YouthHomeTopBar* topBar() const { return _topBar; }
    // The home body: a state view, or the content area.
    QWidget* homeBody() const { return _bodyView; }
    QScrollArea* homeScroll() const { return _scroll; }
    // The list area's state view, when one is shown.
    QWidget* listState() const { return _listState; }
    QList<YouthDesktopAction*> venueTypeTiles() const { return _typeTiles; }
    QList<YouthDesktopAction*> contentTabs() const { return _tabItems; }
    // The filter controls in their order.
    QList<YouthDesktopAction*> filterControls() const { return _filterControls; }
    QWidget* venueTypeHint() const { return _typeHint; }
    YouthBannerCarousel* carousel() const { return _carousel; }
    YouthPager* pager() const { return _pager; }
    int contentCardCount() const;

    void _ensureLoaded();
    QCoro::Task<void> _showRegion();
    void _showSort();
    void _showDistrict();
    void _showVenueType();
    void _openVenues(std::optional<qint64> typeId = std::nullopt, std::optional<QString> title = std::nullopt);
    void _closeVenueBrowser();
    void _handleVenueBrowserRegionChanged(std::optional<YouthCityEntity> city);
    void _openBanner(const YouthHomeBannerEntity& banner);
    QCoro::Task<void> _openContent(qint64 contentId, bool fromVenue = false);
    QCoro::Task<void> _openVenue(qint64 venueId);
    QCoro::Task<void> _showSearch();
    QCoro::Task<void> _showFollows();
    QCoro::Task<void> _showRights();
    QCoro::Task<void> _showNotifications();
    void _openRightsFromFlow();
    QCoro::Task<void> _dismissDetailFlowAndShowRights();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QCoro::Task<void> _changeRegion(std::optional<YouthCityEntity> city);
    void _onChanged();
    void _topBarInputs();
    void _homeBody();
    QWidget* _homeContent();
    void _venueTypes();
    void _contentTabs();
    void _filters();
    void _list();
    void placeTypeTiles();

    YouthHomeLogic* _logic;
    AccountRefreshMixin* _mixin = nullptr;
    bool _entered = false;
    View _view = View::home;
    std::optional<qint64> _browserTypeId;
    QString _browserTitle = QStringLiteral("全部场所");
    int _browserKey = 0;
    bool _contentStale = false;
    EventSubscription _tabSubscription, _contentSubscription;

    QWidget* _homeView = nullptr;
    YouthHomeTopBar* _topBar = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _bodyView = nullptr;
    QString _bodyMode;
    QVBoxLayout* _browserLayout = nullptr;
    QWidget* _browserHost = nullptr;
    QPointer<YouthVenueBrowser> _browser;
    QScrollArea* _scroll = nullptr;
    YouthBannerCarousel* _carousel = nullptr;
    QWidget* _bannerGap = nullptr;
    YouthWrapRow* _typeGrid = nullptr;
    QWidget* _typeHint = nullptr;
    QVBoxLayout* _typesLayout = nullptr;
    QList<YouthDesktopAction*> _typeTiles;
    QVBoxLayout* _tabsLayout = nullptr;
    QList<YouthDesktopAction*> _tabItems;
    QVBoxLayout* _filtersLayout = nullptr;
    QList<YouthDesktopAction*> _filterControls;
    QWidget* _progress = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QWidget* _listState = nullptr;
    QList<QWidget*> _cards;
    YouthPager* _pager = nullptr;
};
