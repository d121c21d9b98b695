#pragma once
// "报名进度": one activity registration's review state, numbers, times and what happened to
// quota and points, with its one action. While the registration waits for review it is asked
// for again every 15 s, only while the window has the focus and the application is active.
#include "entity/youth/youth_right_records.h"
#include "event/event_bus.h"
#include "pages/book/utils/editor_window_activity_observer.h"
#include "services/youth/youth_request_guard.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;
class YouthPrimaryButton;

class YouthRegistrationResultDialog {
public:
    static constexpr const char* tag = "youth_home_registration_result_dialog";
    static constexpr qint64 refreshMs = 15000;

    qint64 registrationId = 0;
    std::function<void(qint64 rightId)> openRight;
    std::function<void()> openRights;

    // Completes when the dialog has closed.
    QCoro::Task<void> show() const;

    // Where focus and lifecycle changes come from (the main window unless tests give their own).
    static std::function<std::unique_ptr<EditorWindowStateSource>()>& windowSource();
};

class _YouthRegistrationResultContent : public QWidget {
    Q_OBJECT
public:
    _YouthRegistrationResultContent(qint64 registrationId, std::function<void(qint64)> openRight,
                                    std::function<void()> openRights, QWidget* parent = nullptr);
    ~_YouthRegistrationResultContent() override;

    const std::optional<YouthRegistrationResultEntity>& result() const { return _result; }
    bool isLoading() const { return _loading; }
    bool isActive() const { return _active; }
    bool needsSignIn() const { return _needsSignIn; }
    bool _requestInFlight() const { return _guard.isBusy(); }
    bool refreshArmed() const { return bool(_timer); }
    QString statusTitle() const;
    QString _statusMessage() const;
    // The rows shown, as (label, value), in order.
    QList<QPair<QString, QString>> rows() const;
    YouthPrimaryButton* actionButton() const { return _action; }
    QWidget* bodyView() const { return _view; }

    QCoro::Task<void> _load(bool silent = false);
    void _setActive(bool active);

private:
    void _scheduleRefresh();
    void _handleLogout();
    void rebuild();
    QWidget* _body();

    qint64 _registrationId;
    std::function<void(qint64)> _openRight;
    std::function<void()> _openRights;
    YouthRequestGuard _guard;
    std::optional<YouthRegistrationResultEntity> _result;
    EventSubscription _logout;
    std::unique_ptr<ClockTimer> _timer;
    std::unique_ptr<EditorWindowStateSource> _window;
    bool _loading = true;
    bool _active = true;
    bool _needsSignIn = false;
    std::optional<QString> _errorText;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _view = nullptr;
    YouthPrimaryButton* _action = nullptr;
};
