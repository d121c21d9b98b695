#pragma once
// Named page routes on one navigator view. Every pushed route's page fills the navigator;
// the top one is visible. A route may slide its page in; removing a route deletes the
// controllers it registered in the service locator. Observers hear of pushes and pops, and
// views subscribe to be told when another page covers or uncovers theirs.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <vector>

class QVariantAnimation;

struct AppRoute {
    QString name;
    QString id;  // unique per pushed route: owner id of its controllers
    QPointer<QWidget> page;
    // The control that had the focus when the route was pushed: it has it again after the pop.
    QPointer<QWidget> opener;
};

enum class RouteTransition { none, slideUp };

struct RouteSpec {
    std::function<QWidget*()> builder;
    RouteTransition transition = RouteTransition::none;
    int durationMs = 0;
    // A push of this route while it is the current one does nothing.
    bool ignorePushWhileCurrent = false;
};

class RouteObserver {
public:
    virtual ~RouteObserver() = default;
    virtual void didPush(const AppRoute& route, const AppRoute* previous) = 0;
    virtual void didPop(const AppRoute& route, const AppRoute* previous) = 0;
};

// A view told about pages above its own route.
class RouteAware {
public:
    virtual ~RouteAware() = default;
    virtual void didPushNext() {}
    virtual void didPopNext() {}
};

// Routes subscribers to the covering and uncovering of the route they registered for.
class PageRouteObserver : public RouteObserver {
public:
    void subscribe(RouteAware* subscriber, const QString& routeId);
    void unsubscribe(RouteAware* subscriber);
    void didPush(const AppRoute& route, const AppRoute* previous) override;
    void didPop(const AppRoute& route, const AppRoute* previous) override;

private:
    std::vector<std::pair<RouteAware*, QString>> _subscribers;
};

// The process-wide page-route observer.
PageRouteObserver& appRouteObserver();

class AppRouter : public QWidget {
    Q_OBJECT
public:
    explicit AppRouter(QWidget* parent = nullptr);
    ~AppRouter() override;

    // The navigator of the window (the last one created that still exists).
    static AppRouter* current();

    void registerRoute(const QString& name, RouteSpec spec);
    void addObserver(RouteObserver* observer);
    void removeObserver(RouteObserver* observer);

    // Builds the route's page (its controllers are owned by the route) and shows it on top.
    // False for an unknown name.
    bool pushNamed(const QString& name);
    // Removes the top route unless it is the only one.
    bool pop();
    // Removes every route, then pushes name.
    bool pushNamedAndRemoveAll(const QString& name);

    QString currentRouteName() const;
    const AppRoute* currentRoute() const;
    int depth() const { return static_cast<int>(_routes.size()); }
    QStringList routeNames() const;
    // The route whose page contains the widget, or none.
    const AppRoute* routeOf(const QWidget* widget) const;
    // Whether a slide is running (tests step through it with the clock).
    bool isAnimating() const;
    // Gives the focus to the opener when it is a shown, enabled view of the page, else to the
    // page's first Tab stop, else to the page itself: never to nothing, never outside the page.
    static void focusOpenerOrFirstStop(QWidget* page, QWidget* opener);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void removeRoute(std::size_t index, bool notify);
    void finishAnimation();
    void skipCovered(QWidget* now);
    // Takes a covered page's views out of the focus chain, or puts them back as they were.
    static void setOutOfFocusChain(QWidget* page, bool out);
    void focusTop(QWidget* opener);

    std::map<QString, RouteSpec> _specs;
    std::vector<AppRoute> _routes;
    std::vector<RouteObserver*> _observers;
    QPointer<QVariantAnimation> _animation;
    int _seq = 0;
};
