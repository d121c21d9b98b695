#pragma once
// "关注的场所": the venues the signed-in writer follows, page by page. A venue opens its detail,
// where it can be unfollowed; the page is loaded again on return only when the follow state
// really changed there.
#include "entity/youth/youth_venue_records.h"
#include "event/event_bus.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;
class YouthPager;

class YouthFollowDialog {
public:
    static constexpr const char* tag = "youth_home_follow_dialog";

    std::function<void(qint64 contentId)> openContent;

    // Completes when the dialog has closed.
    QCoro::Task<void> show() const;

    // The venue detail it opens (bound to the detail dialog; tests give their own). Completes
    // when that dialog has closed.
    using VenueOpener = std::function<QCoro::Task<void>(qint64 venueId, std::function<void(qint64)> openContent,
                                                        std::function<void(bool)> followChanged)>;
    static VenueOpener& venueOpener();
};

class _YouthFollowContent : public QWidget {
    Q_OBJECT
public:
    explicit _YouthFollowContent(std::function<void(qint64)> openContent, QWidget* parent = nullptr);
    ~_YouthFollowContent() override;

    const QList<YouthVenueSummaryEntity>& items() const { return _items; }
    int page() const { return _page; }
    int pageCount() const { return _pageCount; }
    bool isLoading() const { return _loading; }
    bool isSignedOut() const { return _signedOut; }
    QWidget* listView() const { return _list; }
    YouthPager* pager() const { return _pager; }

    QCoro::Task<void> _load(int page);
    QCoro::Task<void> _openVenue(YouthVenueSummaryEntity venue);

private:
    void _handleLogout();
    void rebuild();
    QWidget* _body();

    std::function<void(qint64)> _openContent;
    QList<YouthVenueSummaryEntity> _items;
    int _page = 1, _pageCount = 1;
    qint64 _totalCount = 0;
    bool _loading = true;
    bool _signedOut = false;
    std::optional<QString> _error;
    qint64 _generation = 0;
    EventSubscription _logout;
    QVBoxLayout* _listLayout = nullptr;
    QWidget* _list = nullptr;
    YouthPager* _pager = nullptr;
};
