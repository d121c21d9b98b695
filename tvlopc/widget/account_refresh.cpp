/*
 * Keeps account-bound views in step with the session and with whether they are on screen. The
 * mixin turns bus events into suspend, resume and invalidate calls on its controller, whose
 * callbacks run the view's hooks. Separately, it combines route visibility with the nearest
 * scope's value into one active flag. Replies to requests are checked through the guard, which an
 * invalidation resets. AccountStateBuilder is independent of this and replaces its whole content
 * on each of its three events.
 */
#include "widget/account_refresh.h"

#include "data/account/account.h"
#include "event/events.h"

#include <QEvent>
#include <QTimer>

AccountRefreshScope::AccountRefreshScope(QWidget* child, bool active, QWidget* parent)
    : QWidget(parent), _active(active), _child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    }
}

void AccountRefreshScope::setChild(QWidget* child) {
    _child = child;
    if (child)
        layout()->addWidget(child);
}

void AccountRefreshScope::setActive(bool active) {
    if (_active == active) {
        return;
    }
    _active = active;
    Q_EMIT activeChanged(active);
}

AccountRefreshScope* AccountRefreshScope::of(const QWidget* view) {
    // The search starts at the parent, so a scope asked about itself finds the one around it.
    for (QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* scope = qobject_cast<AccountRefreshScope*>(w)) {
            return scope;
        }
    }
    return nullptr;
}

bool AccountRefreshScope::activeOf(const QWidget* view) {
    AccountRefreshScope* scope = of(view);
    return scope ? scope->isActive() : true;
}

AccountRefreshMixin::AccountRefreshMixin(QWidget* view, Hooks hooks)
    : QObject(view), _view(view), _hooks(std::move(hooks)) {
    Account& account = Account::instance();
    if (account.user()) {
        _communityRole = account.user()->communityRole;
    }
    const bool ready = readyNow();
    _controller = std::make_unique<AccountRefreshController>(
        [this] {
            // The guard is invalidated before the hook runs: the hook may start new requests, and
            // a later invalidation would hit those as well.
            _guard.invalidate();
            if (_hooks.onAccountInvalidated) {
                _hooks.onAccountInvalidated();
            }
            rebuild();
        },
        [this] {
            if (_hooks.onAccountRefresh) {
                _hooks.onAccountRefresh();
            }
        },
        ready, false, !ready);
    _subscription = eventBus().onAny([this](const Event& e) { onEvent(e); });
    view->installEventFilter(this);
    // Finds the scope and route for the first time; later calls come from reparenting and from the
    // scope's signal.
    dependenciesChanged();
}

AccountRefreshMixin::~AccountRefreshMixin() {
    // The observer was given this pointer, so it must be withdrawn before the object is gone.
    appRouteObserver().unsubscribe(this);
    _subscription.cancel();
    _controller->dispose();
    _guard.dispose();
}

bool AccountRefreshMixin::readyNow() const {
    const Account& a = Account::instance();
    // The session alone is enough unless the hooks ask for account data too.
    return _hooks.requiresAccountData ? a.sessionReady() && a.dataReady() : a.sessionReady();
}

std::function<bool()> AccountRefreshMixin::accountRequest(const QString& key) {
    return _guard.start(key);
}

void AccountRefreshMixin::rebuild() {
    if (_hooks.rebuild) {
        _hooks.rebuild();
    } else if (_view) {
        _view->update();
    }
}

void AccountRefreshMixin::onEvent(const Event& event) {
    if (!_view) {
        return;
    }
    Account& account = Account::instance();
    if (dynamic_cast<const AccountSessionChangedEvent*>(&event)) {
        _controller->suspend();
    } else if (auto* ready = dynamic_cast<const AccountSessionReadyEvent*>(&event)) {
        // A ready event from an earlier session is dropped: generation 4 arriving when the account
        // is at 5 changes nothing.
        if (ready->generation != account.sessionGeneration()) {
            return;
        }
        // Recording the role here keeps a later profile update with the same role from counting as
        // a change.
        _communityRole = account.user() ? account.user()->communityRole : std::nullopt;
        if (!_hooks.requiresAccountData || (account.sessionReady() && account.dataReady())) {
            _controller->resume();
        }
        rebuild();
    } else if (dynamic_cast<const LoginSuccessEvent*>(&event)) {
        if (_hooks.requiresAccountData && account.sessionReady() && account.dataReady()) {
            _controller->resume();
        }
    } else if (dynamic_cast<const UserInfoUpdatedEvent*>(&event)) {
        std::optional<QString> role = account.user() ? account.user()->communityRole : std::nullopt;
        // Only a changed role invalidates the account data, and only in a ready session. Other
        // profile changes, such as those that leave the role equal, just rebuild the view.
        if (role != _communityRole && account.sessionReady()) {
            _communityRole = role;
            _controller->invalidate();
        }
        rebuild();
    }
}

bool AccountRefreshMixin::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _view && event->type() == QEvent::ParentChange) {
        dependenciesChanged();
    }
    return QObject::eventFilter(watched, event);
}

// Looks up the scope and route again and can be called repeatedly: an unchanged scope keeps its
// connection and an unchanged route its subscription.
void AccountRefreshMixin::dependenciesChanged() {
    if (!_view) {
        return;
    }
    AccountRefreshScope* scope = AccountRefreshScope::of(_view);
    if (scope != _scope) {
        // Without this, a scope the view has left would go on triggering updates here.
        QObject::disconnect(_scopeConnection);
        _scope = scope;
        if (scope) {
            _scopeConnection = connect(scope, &AccountRefreshScope::activeChanged, this, [this] { dependenciesChanged(); });
        }
    }
    _scopeActive = AccountRefreshScope::activeOf(_view);
    if (AppRouter* router = AppRouter::current()) {
        if (const AppRoute* route = router->routeOf(_view); route && route->id != _subscribedRoute) {
            // The old route is released first, so the mixin follows one route at a time.
            appRouteObserver().unsubscribe(this);
            appRouteObserver().subscribe(this, route->id);
            _subscribedRoute = route->id;
        }
    }
    // After the frame, like a view that has just been laid out.
    QTimer::singleShot(0, this, [this] { updateAccountVisibility(); });
}

void AccountRefreshMixin::updateAccountVisibility() {
    if (_view) {
        // Both must hold: a view in the active tab is still inactive while another route covers
        // its own.
        _controller->setActive(_routeVisible && _scopeActive);
    }
}

void AccountRefreshMixin::didPushNext() {
    _routeVisible = false;
    updateAccountVisibility();
}

void AccountRefreshMixin::didPopNext() {
    _routeVisible = true;
    updateAccountVisibility();
}

AccountStateBuilder::AccountStateBuilder(Builder builder, QWidget* parent)
    : QWidget(parent), _builder(std::move(builder)), _layout(new QVBoxLayout(this)) {
    _layout->setContentsMargins(0, 0, 0, 0);
    auto rebuild = [this] { build(); };
    _logout = eventBus().on<LogoutSuccessEvent>([rebuild](const LogoutSuccessEvent&) { rebuild(); });
    _login = eventBus().on<LoginSuccessEvent>([rebuild](const LoginSuccessEvent&) { rebuild(); });
    _user = eventBus().on<UserInfoUpdatedEvent>([rebuild](const UserInfoUpdatedEvent&) { rebuild(); });
    build();
}

void AccountStateBuilder::build() {
    // The new content is built before the old is removed. A missing builder, or one returning
    // null, leaves the widget empty.
    QWidget* next = _builder ? _builder(this) : nullptr;
    if (_content) {
        _layout->removeWidget(_content);
        // Deferred deletion lets the old content finish a handler that may have caused this
        // rebuild, such as a click on its own button.
        _content->deleteLater();
    }
    _content = next;
    if (next) {
        _layout->addWidget(next);
    }
    ++_builds;
}
