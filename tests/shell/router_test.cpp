/*
 * Drives AppRouter through pushes, pops and a full replacement of the stack, and watches what each
 * move does to objects, observers and keyboard focus. Probes that count their own destruction go
 * into the process-wide ServiceLocator, either before a route exists or from inside a route's
 * builder, which decides whether a pop takes them away. The last test records every focus change
 * in the application, so that a short detour of the keyboard shows up as well as its final place.
 */
#include "platform/router/app_router.h"
#include "platform/router/service_locator.h"
#include "shell_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {
// Counts its destructions in an integer owned by the test, so the integer has to outlive the
// probe.
struct Probe {
    explicit Probe(int* deleted) : deleted(deleted) {}
    ~Probe() { ++*deleted; }
    int* deleted;
};
// A type of its own, because the locator is asked by type: a Probe and a RouteProbe can be held at
// once and looked up apart.
struct RouteProbe : Probe {
    using Probe::Probe;
};
// Subscribed under the id of one route, it counts how often that route is covered and uncovered.
struct CoverWatch : RouteAware {
    int pushed = 0, popped = 0;
    void didPushNext() override { ++pushed; }
    void didPopNext() override { ++popped; }
};
}  // namespace

TEST_F(ShellTest, RouteControllersGoWithTheirRouteProcessWideOnesStay) {
    int globalDeleted = 0, routeDeleted = 0;
    // Put before a route is pushed, so no route owns it and the pop below has to leave it alone.
    ServiceLocator::instance().put(std::make_unique<Probe>(&globalDeleted));
    AppRouter router;
    router.resize(800, 600);
    router.registerRoute("/", RouteSpec{[] { return new QLabel("root"); }});
    router.registerRoute("/bookEditor", RouteSpec{[&] {
                                                      // Put while the builder runs, which ties the probe
                                                      // to the route being built: its owner is expected to
                                                      // be the id of the new current route.
                                                      ServiceLocator::instance().put(std::make_unique<RouteProbe>(&routeDeleted));
                                                      return new QLabel("editor");
                                                  },
                                                  RouteTransition::slideUp, 280});
    ASSERT_TRUE(router.pushNamed("/"));
    CoverWatch watch;
    appRouteObserver().subscribe(&watch, router.currentRoute()->id);
    ASSERT_TRUE(router.pushNamed("/bookEditor"));
    EXPECT_TRUE(router.isAnimating());
    EXPECT_EQ(ServiceLocator::instance().ownerOf<RouteProbe>(), router.currentRoute()->id);
    EXPECT_EQ(ServiceLocator::instance().ownerOf<Probe>(), QString(""));
    EXPECT_EQ(watch.pushed, 1);
    // The slide of 280 is still running here. The probe's deletion and didPopNext are checked
    // without processing events in between, so neither may wait for an animation to end.
    EXPECT_TRUE(router.pop());
    EXPECT_EQ(routeDeleted, 1);
    EXPECT_EQ(ServiceLocator::instance().find<RouteProbe>(), nullptr);
    EXPECT_NE(ServiceLocator::instance().find<Probe>(), nullptr);
    EXPECT_EQ(watch.popped, 1);
    EXPECT_FALSE(router.pop());  // the root stays
    EXPECT_EQ(router.routeNames(), QStringList{"/"});
    // The observer is shared by the process while the watch is a local, so it is taken out before
    // it goes out of scope.
    appRouteObserver().unsubscribe(&watch);
    EXPECT_EQ(globalDeleted, 0);
}

TEST_F(ShellTest, RemovingAllRoutesDeletesEveryRouteController) {
    int deleted = 0;
    AppRouter router;
    router.registerRoute("/", RouteSpec{[] { return new QLabel("root"); }});
    router.registerRoute("/bookEditor", RouteSpec{[&] {
        ServiceLocator::instance().put(std::make_unique<RouteProbe>(&deleted));
        return new QLabel("editor");
    }});
    router.pushNamed("/");
    router.pushNamed("/bookEditor");
    // The stack goes from "/", "/bookEditor" to a single new "/": the editor's probe dies with its
    // route although the editor was not popped by name.
    EXPECT_TRUE(router.pushNamedAndRemoveAll("/"));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(router.routeNames(), QStringList{"/"});
    // An unregistered name is refused by the return value.
    EXPECT_FALSE(router.pushNamed("/nowhere"));
}

TEST_F(ShellTest, ACoveredPageStaysShownButIsNeverFocusedAndItsOpenerHasTheFocusAgain) {
    QWidget window;
    auto* router = new AppRouter(&window);
    router->resize(800, 600);
    auto page = [](const char* name) {
        return [name] {
            auto* p = new QWidget();
            for (int i = 0; i < 2; ++i) {
                auto* edit = new QLineEdit(p);
                // Gives the fields names such as "shelf0" and "shelf1", by which the focus log
                // below tells the pages apart.
                edit->setObjectName(QStringLiteral("%1%2").arg(name).arg(i));
                edit->move(0, i * 30);
            }
            return p;
        };
    };
    router->registerRoute("/", RouteSpec{page("shelf")});
    router->registerRoute("/bookEditor", RouteSpec{page("editor"), RouteTransition::slideUp, 280});
    window.show();
    // Focus changes are reported for the active window, so it is activated before a field takes
    // the keyboard.
    QApplication::setActiveWindow(&window);
    router->pushNamed("/");
    // The second field, not the first: a router that merely focused the first field on return
    // would be caught.
    auto* opener = router->findChild<QWidget*>("shelf1");
    opener->setFocus();
    QStringList focused;
    auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
        // Losing the focus is logged as an entry too, so the exact comparisons below also rule out
        // a moment without focus.
        focused << (now ? now->objectName() : QStringLiteral("nothing"));
    });
    router->pushNamed("/bookEditor");
    // The keyboard is in the new page at once, while the page slides over the one below.
    EXPECT_EQ(focused, QStringList{"editor0"});
    ASSERT_TRUE(router->isAnimating());
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return !router->isAnimating(); }));
    EXPECT_TRUE(router->findChild<QWidget*>("shelf0")->isVisible()) << "seen through a transparent page";
    auto* first = router->findChild<QWidget*>("editor0");
    auto* second = router->findChild<QWidget*>("editor1");
    // From editor0 the four Tabs give editor1, editor0, editor1, editor0, so the chain closes
    // within the page. Backtab from editor0 then has to wrap to editor1.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), i % 2 ? first : second);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), second);
    for (const QString& name : std::as_const(focused)) EXPECT_FALSE(name.startsWith("shelf")) << name.toStdString();
    // Uncovered, the page is in the chain again with the keyboard where it was.
    focused.clear();
    router->pop();
    EXPECT_EQ(QApplication::focusWidget(), opener);
    EXPECT_EQ(focused, QStringList{"shelf1"});
    // The lambda writes to a local list that is destroyed before the window, whose end can still
    // change the focus.
    QObject::disconnect(watch);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), router->findChild<QWidget*>("shelf0"));
}
