/*
 * Keeps a stack of pages as children of one widget, builds each by name from a registered spec,
 * and moves keyboard focus and notices along with the stack. A push ends any running slide, builds
 * and raises the page, closes the page below to focus, then tells the observers. A removal reopens
 * the page below before the top one is deleted, so focus has somewhere to go. Covered pages stay
 * visible, so focus is guarded twice: their focus policies are switched off, and skipCovered moves
 * on any focus that still lands there.
 */
#include "platform/router/app_router.h"

#include <QApplication>

#include "platform/router/service_locator.h"

#include <QResizeEvent>
#include <QVariantAnimation>
#include <algorithm>

namespace {
// The QPointer turns null when the router is destroyed, so current() gives null then and not a
// dangling pointer. With several routers, the one built last wins.
QPointer<AppRouter>& currentRouter() {
    static QPointer<AppRouter> router;
    return router;
}
}  // namespace

PageRouteObserver& appRouteObserver() {
    static PageRouteObserver observer;
    return observer;
}

// A subscriber has one entry at most: subscribing again moves it to the new route id. The pointer
// is stored raw, so it must be unsubscribed before it is destroyed.
void PageRouteObserver::subscribe(RouteAware* subscriber, const QString& routeId) {
    unsubscribe(subscriber);
    _subscribers.emplace_back(subscriber, routeId);
}

void PageRouteObserver::unsubscribe(RouteAware* subscriber) {
    std::erase_if(_subscribers, [&](const auto& s) { return s.first == subscriber; });
}

void PageRouteObserver::didPush(const AppRoute&, const AppRoute* previous) {
    if (!previous) {
        return;
    }
    // Iterates over a copy because a subscriber may subscribe or unsubscribe from inside its
    // callback, which would invalidate iterators into the live list.
    auto copy = _subscribers;
    for (const auto& [who, id] : copy) {
        if (id == previous->id) {
            who->didPushNext();
        }
    }
}

void PageRouteObserver::didPop(const AppRoute&, const AppRoute* previous) {
    if (!previous) {
        return;
    }
    auto copy = _subscribers;
    for (const auto& [who, id] : copy) {
        if (id == previous->id) {
            who->didPopNext();
        }
    }
}

AppRouter::AppRouter(QWidget* parent) : QWidget(parent) {
    // Pages under the top one stay shown (a transparent page shows what lies below) but are
    // out of the focus chain: the focus that lands in one moves on past it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { skipCovered(now); });
    currentRouter() = this;
}

AppRouter::~AppRouter() {
    while (!_routes.empty()) {
        removeRoute(_routes.size() - 1, false);
    }
}

AppRouter* AppRouter::current() {
    return currentRouter().data();
}

void AppRouter::registerRoute(const QString& name, RouteSpec spec) {
    _specs[name] = std::move(spec);
}

void AppRouter::addObserver(RouteObserver* observer) {
    _observers.push_back(observer);
}

void AppRouter::removeObserver(RouteObserver* observer) {
    std::erase(_observers, observer);
}

// Returns false, with nothing built, for an unregistered name or when the spec refuses a second
// push of the page already on top.
bool AppRouter::pushNamed(const QString& name) {
    auto spec = _specs.find(name);
    if (spec == _specs.end()) {
        return false;
    }
    if (spec->second.ignorePushWhileCurrent && currentRouteName() == name) {
        return false;
    }
    finishAnimation();
    // The counter makes the id unique even when one name is on the stack twice: with _seq at 2,
    // pushing "chat" gives "chat#3". Subscriptions and service cleanup go by this id, not by the
    // name. The opener is remembered so that a pop can give it the focus back.
    AppRoute route{name, QStringLiteral("%1#%2").arg(name).arg(++_seq), nullptr};
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) route.opener = focused;
    {
        // The scope covers just the builder call and carries the same id that removeRoute later
        // passes to deleteRoute.
        ServiceLocator::OwnerScope owner(route.id);
        route.page = spec->second.builder();
    }
    route.page->setParent(this);
    route.page->setGeometry(rect());
    route.page->show();
    route.page->raise();
    _routes.push_back(route);
    // The page below stays shown (a transparent page shows it) but nothing in it takes the
    // focus, not even for a moment while the focus moves on.
    if (_routes.size() > 1) setOutOfFocusChain(_routes[_routes.size() - 2].page, true);
    // The keyboard leaves the covered page at once.
    if (QWidget* focused = QApplication::focusWidget(); focused && focused != route.page && isAncestorOf(focused) &&
                                                        !route.page->isAncestorOf(focused))
        focusTop(nullptr);
    // With no height yet there is no distance to slide, so the page simply stays in place.
    // Otherwise, at a height of 800, it moves from y = 800 to 0.
    if (spec->second.transition == RouteTransition::slideUp && spec->second.durationMs > 0 && height() > 0) {
        auto* anim = new QVariantAnimation(this);
        anim->setDuration(spec->second.durationMs);
        anim->setStartValue(height());
        anim->setEndValue(0);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        // The page is also the connection's context object, so deleting it mid-slide disconnects
        // the lambda before it could use a null pointer.
        QPointer<QWidget> page = route.page;
        connect(anim, &QVariantAnimation::valueChanged, page, [page](const QVariant& v) {
            page->move(0, v.toInt());
        });
        page->move(0, height());
        _animation = anim;
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    const AppRoute* previous = _routes.size() > 1 ? &_routes[_routes.size() - 2] : nullptr;
    // Observers get copies, since one that pushes or pops in its callback changes _routes and
    // would leave pointers into it dangling. The observer list is copied below for the same
    // reason.
    AppRoute pushed = _routes.back();
    std::optional<AppRoute> prevCopy;
    if (previous) {
        prevCopy = *previous;
    }
    for (RouteObserver* o : std::vector<RouteObserver*>(_observers)) {
        o->didPush(pushed, prevCopy ? &*prevCopy : nullptr);
    }
    appRouteObserver().didPush(pushed, prevCopy ? &*prevCopy : nullptr);
    return true;
}

// The last route cannot be popped, so a pop never leaves the router empty.
bool AppRouter::pop() {
    if (_routes.size() <= 1) {
        return false;
    }
    finishAnimation();
    removeRoute(_routes.size() - 1, true);
    return true;
}

// The name is checked before anything is removed, so an unknown one leaves the stack as it was.
// The removals send no didPop, and the push that follows finds an empty stack:
// ignorePushWhileCurrent cannot block it, and observers see no previous route.
bool AppRouter::pushNamedAndRemoveAll(const QString& name) {
    if (_specs.find(name) == _specs.end()) {
        return false;
    }
    finishAnimation();
    while (!_routes.empty()) {
        removeRoute(_routes.size() - 1, false);
    }
    return pushNamed(name);
}

// Runs on each focus change in the application and acts only when the focus lands in a covered
// page while no slide is running. Widgets added to a page after it was covered still have their
// own focus policy, so this can happen.
void AppRouter::skipCovered(QWidget* now) {
    if (!now || _routes.size() < 2 || isAnimating() || !isAncestorOf(now)) return;
    const AppRoute* route = routeOf(now);
    if (!route || route == &_routes.back()) return;
    // A held Shift is taken as backward tabbing, so the search goes on in the direction the user
    // was moving.
    const bool back = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    auto step = [back](QWidget* w) { return back ? w->previousInFocusChain() : w->nextInFocusChain(); };
    for (QWidget* w = step(now); w && w != now; w = step(w)) {
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) continue;
        // A widget outside every page has no route and is a valid stop; only those in covered
        // pages are passed over. If the walk comes back round to its start, the top page itself
        // takes the focus.
        const AppRoute* r = routeOf(w);
        if (r && r != &_routes.back()) continue;
        w->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        return;
    }
    if (_routes.back().page) _routes.back().page->setFocus(Qt::OtherFocusReason);
}

namespace {
const char* const coveredPolicyProperty = "tvloCoveredFocusPolicy";
} // namespace

// Covering stores each widget's policy in a property, and uncovering restores it. A stored value
// is not overwritten, so covering twice does not save NoFocus as the original. Widgets that had
// NoFocus from the start get no entry and stay that way.
void AppRouter::setOutOfFocusChain(QWidget* page, bool out) {
    if (!page) return;
    QList<QWidget*> views = page->findChildren<QWidget*>();
    views.prepend(page);
    for (QWidget* w : std::as_const(views)) {
        const QVariant kept = w->property(coveredPolicyProperty);
        if (out && !kept.isValid() && w->focusPolicy() != Qt::NoFocus) {
            w->setProperty(coveredPolicyProperty, int(w->focusPolicy()));
            w->setFocusPolicy(Qt::NoFocus);
        } else if (!out && kept.isValid()) {
            // Setting an invalid QVariant removes the dynamic property, so the next covering
            // records the policy afresh.
            w->setProperty(coveredPolicyProperty, QVariant());
            // A policy its owner changed meanwhile stays.
            if (w->focusPolicy() == Qt::NoFocus) w->setFocusPolicy(Qt::FocusPolicy(kept.toInt()));
        }
    }
}

void AppRouter::focusTop(QWidget* opener) {
    if (_routes.empty() || !_routes.back().page) return;
    focusOpenerOrFirstStop(_routes.back().page, opener);
}

void AppRouter::focusOpenerOrFirstStop(QWidget* page, QWidget* opener) {
    if (!page) return;
    if (opener && opener->isVisible() && opener->isEnabled() && page->isAncestorOf(opener)) {
        opener->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The page's first stop, else the page itself: never nothing, never a page below.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        // Qt's focus chain runs through the whole window, so widgets of other pages can lie
        // between this page's own; they are skipped without ending the search.
        if (!page->isAncestorOf(w)) continue;
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    page->setFocus(Qt::OtherFocusReason);
}

void AppRouter::removeRoute(std::size_t index, bool notify) {
    // A copy, because the erase destroys the entry while its page, id and opener are still needed
    // below.
    AppRoute route = _routes[index];
    _routes.erase(_routes.begin() + static_cast<std::ptrdiff_t>(index));
    // The size is read after the erase: removing index 2 of 3 leaves size 2, so equality means it
    // was the top.
    const bool wasTop = index == _routes.size();
    if (wasTop && !_routes.empty() && _routes.back().page) {
        // The page below takes the focus again before the top one goes, so that the focus of
        // the page that goes moves there and not to nothing.
        setOutOfFocusChain(_routes.back().page, false);
        QWidget* focused = QApplication::focusWidget();
        const bool inLeaving = route.page && (focused == route.page || route.page->isAncestorOf(focused));
        // Focus held by a widget outside the leaving page is left alone. Silent removals, as in
        // teardown, do not move it either.
        if (notify && (!focused || inLeaving)) focusTop(route.opener);
    }
    // The page is deleted before deleteRoute runs for its id, so its destructor runs ahead of that
    // cleanup; observers hear of the pop after both.
    delete route.page.data();
    ServiceLocator::instance().deleteRoute(route.id);
    if (notify) {
        std::optional<AppRoute> previous;
        if (!_routes.empty()) {
            previous = _routes.back();
        }
        for (RouteObserver* o : std::vector<RouteObserver*>(_observers)) {
            o->didPop(route, previous ? &*previous : nullptr);
        }
        appRouteObserver().didPop(route, previous ? &*previous : nullptr);
    }
}

// Jumping to the end sends the final value 0 to the page, so it comes to rest at the top; stopping
// alone would leave it partway.
void AppRouter::finishAnimation() {
    if (_animation) {
        _animation->setCurrentTime(_animation->duration());
        _animation->stop();
    }
}

bool AppRouter::isAnimating() const {
    return _animation && _animation->state() == QAbstractAnimation::Running;
}

QString AppRouter::currentRouteName() const {
    return _routes.empty() ? QString() : _routes.back().name;
}

// Points into _routes, as routeOf does, so the result holds only until the next push or removal.
const AppRoute* AppRouter::currentRoute() const {
    return _routes.empty() ? nullptr : &_routes.back();
}

QStringList AppRouter::routeNames() const {
    QStringList out;
    for (const auto& r : _routes) {
        out << r.name;
    }
    return out;
}

// Climbs from the widget through its parents until one is a route's page, so any depth of nesting
// works. Null means the widget lies in no page.
const AppRoute* AppRouter::routeOf(const QWidget* widget) const {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        for (const auto& r : _routes) {
            if (r.page == w) {
                return &r;
            }
        }
    }
    return nullptr;
}

void AppRouter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (const auto& r : _routes) {
        if (r.page) {
            r.page->resize(size());
            // During a slide the animation owns the position, so only the size follows; moving to
            // 0 here would make the page jump.
            if (!isAnimating()) {
                r.page->move(0, 0);
            }
        }
    }
}
