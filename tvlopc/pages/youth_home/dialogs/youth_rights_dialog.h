#pragma once
// "我的权益": the rights the portal granted the signed-in user, by content type (three tabs)
// and status, page by page. A right opens its detail; a registration without a right yet its
// review result.
#include "entity/youth/youth_right_records.h"
#include "event/event_bus.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;
class YouthFilterAction;
class YouthPager;
class YouthTextAction;
class YouthDesktopAction;

class YouthRightsDialog {
public:
    static constexpr const char* tag = "youth_home_rights_dialog";

    std::function<void(qint64 contentId)> openContent;
    std::function<void(qint64 venueId)> openVenue;

    // Completes when the dialog has closed.
    QCoro::Task<void> show() const;

    // A right's detail, filed beside this dialog and bound where it lives; completes when it closes.
    using RightOpener = std::function<QCoro::Task<void>(qint64 rightId, std::function<void(qint64)> openContent,
                                                        std::function<void(qint64)> openVenue)>;
    static RightOpener& rightDetailOpener();
};

class _YouthRightsContent : public QWidget {
    Q_OBJECT
public:
    _YouthRightsContent(std::function<void(qint64)> openContent, std::function<void(qint64)> openVenue,
                        QWidget* parent = nullptr);
    ~_YouthRightsContent() override;

    const QString& contentType() const { return _contentType; }
    const std::optional<QString>& status() const { return _status; }
    const QList<YouthRightItemEntity>& items() const { return _items; }
    bool isLoading() const { return _loading; }
    bool isSignedOut() const { return _signedOut; }
    int pageCount() const { return _pageCount; }
    QString _statusLabel() const;
    // The status choices of the current tab, as labels.
    QStringList statusChoiceLabels() const;
    QList<YouthDesktopAction*> tabs() const { return _tabs; }
    QWidget* listView() const { return _list; }
    YouthPager* pager() const { return _pager; }

    QCoro::Task<bool> _load(int page, bool restoreFiltersOnError = false);
    void selectTab(const QString& contentType);
    void selectStatus(std::optional<QString> status);
    void _showStatus();
    QCoro::Task<void> _openItem(YouthRightItemEntity item);

private:
    void _restoreFilters();
    void _handleLogout();
    void rebuild();
    QWidget* _body();

    std::function<void(qint64)> _openContent, _openVenue;
    QString _contentType = QStringLiteral("service");
    std::optional<QString> _status;
    QString _appliedContentType = QStringLiteral("service");
    std::optional<QString> _appliedStatus;
    QList<YouthRightItemEntity> _items;
    int _page = 1, _pageCount = 1;
    qint64 _totalCount = 0;
    bool _loading = true;
    bool _signedOut = false;
    std::optional<QString> _error;
    qint64 _generation = 0;
    EventSubscription _logout;
    QList<YouthDesktopAction*> _tabs;
    YouthFilterAction* _filter = nullptr;
    YouthTextAction* _refresh = nullptr;
    QWidget* _listHost = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QWidget* _list = nullptr;
    YouthPager* _pager = nullptr;
};
