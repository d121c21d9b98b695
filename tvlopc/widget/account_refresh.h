#pragma once
// Reloading of account-bound views. AccountRefreshScope marks a subtree active or not (the
// main page's tabs); AccountRefreshMixin, attached to a view, feeds its reload controller
// with the account events, the view's route visibility and its scope, and starts guarded
// requests; AccountStateBuilder rebuilds its content on sign-in, sign-out and profile updates.
#include "data/account/account_refresh_controller.h"
#include "event/event_bus.h"
#include "platform/router/app_router.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>

class AccountRefreshScope : public QWidget {
    Q_OBJECT
public:
    explicit AccountRefreshScope(QWidget* child, bool active, QWidget* parent = nullptr);
    bool isActive() const { return _active; }
    // Tells dependants only when the value changes.
    void setActive(bool active);
    QWidget* child() const { return _child; }
    // For a page built the first time its tab is shown.
    void setChild(QWidget* child);

    // The nearest enclosing scope's value; true when there is none.
    static bool activeOf(const QWidget* view);
    static AccountRefreshScope* of(const QWidget* view);

Q_SIGNALS:
    void activeChanged(bool active);

private:
    bool _active;
    QPointer<QWidget> _child;
};

class AccountRefreshMixin : public QObject, public RouteAware {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> onAccountRefresh;
        std::function<void()> onAccountInvalidated;
        std::function<void()> rebuild;  // optional; the view repaints otherwise
        bool requiresAccountData = false;
    };
    AccountRefreshMixin(QWidget* view, Hooks hooks);
    ~AccountRefreshMixin() override;

    // The check of a guarded request: true while its reply may still be used.
    std::function<bool()> accountRequest(const QString& key = QString());
    bool accountRefreshPending() const { return _controller->pending(); }
    bool accountDataReady() const { return _controller->ready(); }
    const AccountRefreshController& controller() const { return *_controller; }
    bool routeVisible() const { return _routeVisible; }
    bool scopeActive() const { return _scopeActive; }

    void didPushNext() override;
    void didPopNext() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onEvent(const Event& event);
    void dependenciesChanged();
    void updateAccountVisibility();
    void rebuild();
    bool readyNow() const;

    QPointer<QWidget> _view;
    Hooks _hooks;
    AccountRequestGuard _guard;
    EventSubscription _subscription;
    QString _subscribedRoute;
    bool _routeVisible = true;
    bool _scopeActive = true;
    std::optional<QString> _communityRole;
    std::unique_ptr<AccountRefreshController> _controller;
    QPointer<AccountRefreshScope> _scope;
    QMetaObject::Connection _scopeConnection;
};

class AccountStateBuilder : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(QWidget* context)>;
    explicit AccountStateBuilder(Builder builder, QWidget* parent = nullptr);
    QWidget* content() const { return _content; }
    int buildCount() const { return _builds; }

private:
    void build();
    Builder _builder;
    QVBoxLayout* _layout;
    QPointer<QWidget> _content;
    EventSubscription _logout, _login, _user;
    int _builds = 0;
};
