#pragma once
// One service, voucher or activity with all a writer needs before taking it, and its one
// action: claim (free or for points), register, see why points are short, or confirm an
// earlier claim whose outcome stayed open. A claim's request number is stored before the claim
// is sent, so a claim that got no definite answer is confirmed later with the same number.
#include "entity/youth/youth_venue_records.h"
#include "event/event_bus.h"
#include "services/youth/youth_pending_operation.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;
class YouthDialogFrame;
class YouthPrimaryButton;
class QLabel;

class YouthContentDetailDialog {
public:
    static constexpr const char* tag = "youth_home_content_detail_dialog";

    qint64 contentId = 0;
    std::function<void(qint64 venueId)> openVenue;
    std::function<void()> openRights;

    // Completes when the dialog has closed.
    QCoro::Task<void> show() const;

    // The dialogs this one opens that are built beside it (a right's detail, the registration
    // form); bound where they live. The right detail gets what its own "open content" and
    // "open venue" do and completes when it closes.
    using RightOpener = std::function<QCoro::Task<void>(qint64 rightId, std::function<void()> openContent,
                                                        std::function<void(qint64)> openVenue)>;
    using RegistrationOpener = std::function<void(qint64 contentId, std::function<void(qint64)> openRight,
                                                  std::function<void()> openRights, std::function<void()> changed)>;
    static RightOpener& rightDetailOpener();
    static RegistrationOpener& registrationOpener();
};

class _YouthContentDetailContent : public QWidget {
    Q_OBJECT
public:
    _YouthContentDetailContent(qint64 contentId, std::function<void(qint64)> openVenue,
                               std::function<void()> openRights, QWidget* parent = nullptr);
    ~_YouthContentDetailContent() override;

    const std::optional<YouthContentDetailEntity>& detail() const { return _detail; }
    const std::optional<YouthPendingOperation>& pendingClaim() const { return _pendingClaim; }
    bool isLoading() const { return _loading; }
    bool isBusy() const { return _busy; }
    const std::optional<QString>& errorText() const { return _errorText; }
    YouthPrimaryButton* actionButton() const { return _action; }
    YouthDialogFrame* frame() const { return _frame; }
    // The balance the points statement uses: the content's userPoints, else the user's gold.
    qint64 balance() const;
    bool _canShowPointsDetails() const;

    QCoro::Task<void> _load();
    QCoro::Task<void> _handleAction();
    QCoro::Task<void> _claim();

private:
    void rebuild();
    QWidget* _body();
    void _footer();
    void _openRight(qint64 rightId);
    void _notifyContentChanged();
    QString unavailableText() const;
    QString verb() const;

    qint64 _contentId;
    std::function<void(qint64)> _openVenue;
    std::function<void()> _openRights;
    std::optional<YouthContentDetailEntity> _detail;
    std::optional<YouthPendingOperation> _pendingClaim;
    EventSubscription _logout;
    bool _loading = true;
    bool _busy = false;
    std::optional<QString> _errorText;
    qint64 _loadGeneration = 0;
    qint64 _loadsCompleted = 0;
    YouthDialogFrame* _frame = nullptr;
    QWidget* _bodyHost = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QLabel* _hint = nullptr;
    YouthPrimaryButton* _action = nullptr;
};
