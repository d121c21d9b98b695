#pragma once
// One right of the signed-in user and, on demand, its one-time credential (a QR code and an
// 8-digit backup code staff scan or type on site). The credential is asked for anew at every
// showing and forgotten as soon as the writer could be looking away: the window loses the
// focus, the application leaves the foreground, sign-out, "隐藏凭证" or closing.
#include "entity/youth/youth_right_records.h"
#include "event/event_bus.h"
#include "pages/book/utils/editor_window_activity_observer.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;
class YouthDialogFrame;
class YouthPrimaryButton;

class YouthRightDetailDialog {
public:
    static constexpr const char* tag = "youth_home_right_detail_dialog";

    qint64 rightId = 0;
    std::function<void(qint64 contentId)> openContent;
    std::function<void(qint64 venueId)> openVenue;

    // Completes when the dialog has closed.
    QCoro::Task<void> show() const;
};

class _YouthRightDetailContent : public QWidget {
    Q_OBJECT
public:
    _YouthRightDetailContent(qint64 rightId, std::function<void(qint64)> openContent,
                             std::function<void(qint64)> openVenue, QWidget* parent = nullptr);
    ~_YouthRightDetailContent() override;

    const std::optional<YouthRightDetailEntity>& detail() const { return _detail; }
    const std::optional<YouthCredentialEntity>& credential() const { return _credential; }
    bool isLoading() const { return _loading; }
    bool isCredentialLoading() const { return _credentialLoading; }
    bool isSignedOut() const { return _signedOut; }
    const std::optional<QString>& credentialError() const { return _credentialError; }
    QString title() const;
    // The rows of "权益信息" and "权益说明", as (label, value), in order.
    QList<QPair<QString, QString>> infoRows() const;
    QList<QPair<QString, QString>> noteRows() const;
    // The panel's explanation while no credential is shown; its button (none when unavailable).
    QString credentialHint() const;
    YouthPrimaryButton* credentialButton() const { return _credentialButton; }
    QWidget* bodyView() const { return _view; }
    YouthDialogFrame* frame() const { return _frame; }

    QCoro::Task<void> _load(bool silent = false);
    QCoro::Task<void> _loadCredential(std::optional<qint64> rightId);
    void _clearCredential(bool notify = true);
    void onWindowBlur();
    void didChangeAppLifecycleState(bool resumed);

private:
    void _handleLogout();
    void rebuild();
    QWidget* _body();
    QWidget* _credentialPanel();

    qint64 _rightId;
    std::function<void(qint64)> _openContent, _openVenue;
    std::optional<YouthRightDetailEntity> _detail;
    std::optional<YouthCredentialEntity> _credential;
    bool _loading = true;
    bool _credentialLoading = false;
    bool _signedOut = false;
    bool _away = false;
    std::optional<QString> _error;
    std::optional<QString> _credentialError;
    qint64 _generation = 0;
    qint64 _credentialGeneration = 0;
    EventSubscription _login, _logout;
    std::unique_ptr<EditorWindowStateSource> _window;
    YouthDialogFrame* _frame = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _view = nullptr;
    YouthPrimaryButton* _credentialButton = nullptr;
};
