#pragma once
// "场所详情": one venue with its pictures, tags, information (address with the map, opening
// hours, phone with the call), its services, vouchers and activities, its detail text and the
// follow action. A follow reply applies only to the request, the dialog and the account that
// sent it.
#include "entity/youth/youth_venue_records.h"
#include "event/event_bus.h"

#include <QUrl>
#include <algorithm>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;
class YouthDialogFrame;
class YouthTextAction;

class YouthVenueDetailDialog {
public:
    static constexpr const char* tag = "youth_home_venue_detail_dialog";

    qint64 venueId = 0;
    std::function<void(qint64 contentId)> openContent;
    std::function<void(bool followed)> followChanged;

    // Completes when the dialog has closed.
    QCoro::Task<void> show() const;

    // The body's height in a window of that height: the window's height within 520..720, less
    // the room of the frame.
    static int bodyHeight(int windowHeight) { return std::clamp(windowHeight, 520, 720) - 120; }
    // The map search page of a venue: https on the deployment's map host, "/search" with the
    // keyword and "view" = "map". The keyword is the venue's name, city, district and
    // address, the blank ones left out.
    static QUrl mapUrl(const YouthVenueDetailEntity& venue);
    static QString mapKeyword(const YouthVenueDetailEntity& venue);
    // Opens "tel:" addresses (the system's handler unless tests give their own).
    static std::function<bool(const QUrl&)>& phoneOpener();
};

class _YouthVenueDetailContent : public QWidget {
    Q_OBJECT
public:
    _YouthVenueDetailContent(qint64 venueId, std::function<void(qint64)> openContent,
                             std::function<void(bool)> followChanged, QWidget* parent = nullptr);
    ~_YouthVenueDetailContent() override;

    const std::optional<YouthVenueDetailEntity>& detail() const { return _detail; }
    bool isLoading() const { return _loading; }
    bool isFollowBusy() const { return _followBusy; }
    bool isFollowed() const { return _followed; }
    const std::optional<QString>& error() const { return _error; }
    YouthTextAction* followAction() const { return _followAction; }
    QWidget* bodyView() const { return _view; }
    QWidget* bodyHost() const { return _bodyHost; }
    // The information rows shown, in order: label, value and the trailing action's text.
    struct InfoRow {
        QString label, value, action;
    };
    QList<InfoRow> infoRows() const { return _infoRows; }
    QStringList sectionTitles() const { return _sections; }
    QStringList tagTexts() const { return _tags; }
    YouthTextAction* rowAction(const QString& label) const;

    QCoro::Task<void> _load();
    QCoro::Task<void> _toggleFollow();
    void _call(const QString& phone);
    void _openMap(const YouthVenueDetailEntity& detail);

private:
    void rebuild();
    QWidget* _body();
    QWidget* _section(const QString& title, const QList<QWidget*>& children);
    QWidget* _infoRow(const QString& label, const QString& value, YouthTextAction* trailing = nullptr);
    void _contentSections(QVBoxLayout* col, const YouthVenueDetailEntity& detail);

    qint64 _venueId;
    std::function<void(qint64)> _openContent;
    std::function<void(bool)> _followChanged;
    std::optional<YouthVenueDetailEntity> _detail;
    EventSubscription _logout, _contentChanged;
    bool _loading = true;
    bool _followBusy = false;
    bool _followed = false;
    std::optional<QString> _error;
    qint64 _loadVersion = 0;
    qint64 _followVersion = 0;
    qint64 _detailRevision = 0;
    YouthDialogFrame* _frame = nullptr;
    YouthTextAction* _followAction = nullptr;
    QWidget* _bodyHost = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _view = nullptr;
    QList<InfoRow> _infoRows;
    QStringList _sections, _tags;
    QList<YouthTextAction*> _rowActions;
};
