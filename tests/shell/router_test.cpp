#include "platform/router/app_router.h"
#include "platform/router/service_locator.h"
#include "shell_fixture.h"

#include <QLabel>

namespace {
struct Probe {
    explicit Probe(int* deleted) : deleted(deleted) {}
    ~Probe() { ++*deleted; }
    int* deleted;
};
struct RouteProbe : Probe {
    using Probe::Probe;
};
struct CoverWatch : RouteAware {
    int pushed = 0, popped = 0;
    void didPushNext() override { ++pushed; }
    void didPopNext() override { ++popped; }
};
}  // namespace

TEST_F(ShellTest, RouteControllersGoWithTheirRouteProcessWideOnesStay) {
    int globalDeleted = 0, routeDeleted = 0;
    ServiceLocator::instance().put(std::make_unique<Probe>(&globalDeleted));
    AppRouter router;
    router.resize(800, 600);
    router.registerRoute("/", RouteSpec{[] { return new QLabel("root"); }});
    router.registerRoute("/bookEditor", RouteSpec{[&] {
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
    EXPECT_TRUE(router.pop());
    EXPECT_EQ(routeDeleted, 1);
    EXPECT_EQ(ServiceLocator::instance().find<RouteProbe>(), nullptr);
    EXPECT_NE(ServiceLocator::instance().find<Probe>(), nullptr);
    EXPECT_EQ(watch.popped, 1);
    EXPECT_FALSE(router.pop());  // the root stays
    EXPECT_EQ(router.routeNames(), QStringList{"/"});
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
    EXPECT_TRUE(router.pushNamedAndRemoveAll("/"));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(router.routeNames(), QStringList{"/"});
    EXPECT_FALSE(router.pushNamed("/nowhere"));
}

TEST_F(ShellTest, ACoveredPageLeavesTheFocusChainOnceTheSlideEnds) {
    AppRouter router;
    router.resize(800, 600);
    QPointer<QWidget> root;
    router.registerRoute("/", RouteSpec{[&] { return root = new QLabel("root"); }});
    router.registerRoute("/bookEditor", RouteSpec{[] { return new QLabel("editor"); }, RouteTransition::slideUp, 280});
    router.registerRoute("/settings", RouteSpec{[] { return new QLabel("settings"); }});
    router.show();
    router.pushNamed("/");
    router.pushNamed("/bookEditor");
    ASSERT_TRUE(router.isAnimating());
    EXPECT_TRUE(root->isVisible()) << "seen under the sliding page";
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !router.isAnimating(); }));
    EXPECT_FALSE(root->isVisible());
    // Without a transition the page below goes at once; a pop brings back the one beneath.
    QPointer<QWidget> editor = router.currentRoute()->page;
    router.pushNamed("/settings");
    EXPECT_FALSE(editor->isVisible());
    router.pop();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(root->isVisible());
    router.pop();
    EXPECT_TRUE(root->isVisible());
}
