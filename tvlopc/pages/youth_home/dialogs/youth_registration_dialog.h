#pragma once
// Registering for an activity with the form its server defines. The request number and the
// answers are stored before they are sent, so an attempt without a definite answer is
// confirmed later with the same number and the same answers (the form stays locked till then).
// A sign-out keeps what was typed; signing in again as the same writer brings it back.
#include "entity/youth/youth_right_records.h"
#include "entity/youth/youth_venue_records.h"
#include "event/event_bus.h"
#include "services/youth/youth_pending_operation.h"

#include <QMap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class YouthActivityFieldInput;
class YouthDialogFrame;
class YouthPrimaryButton;

class YouthRegistrationDialog {
public:
    static constexpr const char* tag = "youth_home_registration_dialog";

    qint64 activityId = 0;
    std::function<void(qint64 rightId)> openRight;
    std::function<void()> openRights;
    std::function<void()> changed;

    // Completes when the dialog has closed.
    QCoro::Task<void> show() const;
};

class _YouthRegistrationContent : public QWidget {
    Q_OBJECT
public:
    _YouthRegistrationContent(qint64 activityId, std::function<void(qint64)> openRight, std::function<void()> openRights,
                              std::function<void()> changed, QWidget* parent = nullptr);
    ~_YouthRegistrationContent() override;

    const Json& answers() const { return _answers; }
    const std::optional<YouthContentDetailEntity>& detail() const { return _detail; }
    const std::optional<YouthPendingOperation>& pending() const { return _pending; }
    const QList<YouthActivityFieldEntity>& fields() const { return _fields; }
    bool isLoading() const { return _loading; }
    bool isSubmitting() const { return _submitting; }
    bool needsSignIn() const { return _needsSignIn; }
    bool isEdited() const { return _edited; }
    const std::optional<QString>& errorText() const { return _errorText; }
    QList<YouthActivityFieldInput*> inputs() const;
    YouthPrimaryButton* actionButton() const { return _action; }
    QWidget* bodyView() const { return _view; }
    YouthDialogFrame* frame() const { return _frame; }

    QCoro::Task<void> _load();
    void _updateAnswer(const QString& fieldId, const Json& value);
    void _validateAndConfirm();
    QCoro::Task<void> _submit();
    void _requestClose();

private:
    void _handleLogout();
    void rebuild();
    QWidget* _body();
    void _footer();

    qint64 _activityId;
    std::function<void(qint64)> _openRight;
    std::function<void()> _openRights, _changed;
    Json _answers = Json::object();
    std::optional<YouthContentDetailEntity> _detail;
    std::optional<YouthPendingOperation> _pending;
    QList<YouthActivityFieldEntity> _fields;
    QMap<QString, QPointer<YouthActivityFieldInput>> _inputs;
    EventSubscription _logout;
    bool _loading = true;
    bool _submitting = false;
    bool _needsSignIn = false;
    bool _edited = false;
    std::optional<QString> _errorText;
    std::optional<qint64> _loadedFor;
    qint64 _generation = 0;
    YouthDialogFrame* _frame = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _view = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _footerView = nullptr;
    QLabel* _hint = nullptr;
    YouthPrimaryButton* _action = nullptr;
};
