/*
 * Checks that views tied to the account reload once after a session change and that replies from
 * an older session are dropped. The mixin tests change the Account singleton or fire events on the
 * shared bus, pump the event loop, then read the counters of a CountingView or ask its request
 * checks. They settle the account first, so that a leftover sign-in is not taken for the change
 * under test. The controller and the request guard are also tested alone, with local variables as
 * the session state.
 */
#include "data/account/account_refresh_controller.h"
#include "event/events.h"
#include "shell_fixture.h"
#include "widget/account_refresh.h"

#include <QLabel>

namespace {
UserEntity member(const char* role) {
    UserEntity u;
    u.userId = 7;
    u.nick = "作者";
    u.communityRole = QString(role);
    return u;
}

// A view with the mixin and counters of its two hooks.
struct CountingView {
    // Both hooks capture this, so a copied or moved CountingView would still count into the
    // original.
    explicit CountingView(QWidget* parent = nullptr, bool requiresData = false) {
        view = new QWidget(parent);
        mixin = new AccountRefreshMixin(view, {[this] { ++reloads; }, [this] { ++invalidations; }, {}, requiresData});
    }
    QWidget* view;
    AccountRefreshMixin* mixin;
    int reloads = 0;
    int invalidations = 0;
};
}  // namespace

TEST_F(ShellTest, AHiddenTabReloadsOnceWhenSelected) {
    tvlo::test::runSync(Account::instance().loadCache());  // settled, signed out
    pump();
    QWidget host;
    auto* shown = new AccountRefreshScope(new QWidget(), true, &host);
    auto* hidden = new AccountRefreshScope(new QWidget(), false, &host);
    CountingView a(shown->child()), b(hidden->child());
    pump();
    EXPECT_EQ(a.reloads + b.reloads, 0);  // started settled: they load by themselves

    Account::instance().setSignedIn(member("member"), "t");
    pump();
    EXPECT_EQ(a.reloads, 1);
    EXPECT_EQ(b.reloads, 0);
    EXPECT_TRUE(b.mixin->accountRefreshPending());
    hidden->setActive(true);
    pump();
    EXPECT_EQ(b.reloads, 1);
    // Hiding and showing again without an account change in between owes nothing, so the count
    // stays at 1.
    hidden->setActive(false);
    hidden->setActive(true);
    pump();
    EXPECT_EQ(b.reloads, 1);
}

TEST_F(ShellTest, TwoChangesAndOneReadyGiveOneReloadAndOlderReadyEventsAreIgnored) {
    tvlo::test::runSync(Account::instance().loadCache());
    QWidget host;
    CountingView v(&host);
    pump();
    eventBus().fire(AccountSessionChangedEvent());
    eventBus().fire(AccountSessionChangedEvent());
    // A ready event counts only for the current generation. This one is a step behind, so the
    // reload stays pending.
    eventBus().fire(AccountSessionReadyEvent(Account::instance().sessionGeneration() - 1));
    pump();
    EXPECT_EQ(v.reloads, 0);
    EXPECT_EQ(v.invalidations, 2);
    eventBus().fire(AccountSessionReadyEvent(Account::instance().sessionGeneration()));
    pump();
    EXPECT_EQ(v.reloads, 1);
    EXPECT_FALSE(v.mixin->accountRefreshPending());
}

TEST_F(ShellTest, ACommunityRoleChangeReloadsAndAnUnchangedProfileDoesNot) {
    Account::instance().setSignedIn(member("member"), "t");
    pump();
    QWidget host;
    CountingView v(&host);
    pump();
    eventBus().fire(UserInfoUpdatedEvent());
    pump();
    EXPECT_EQ(v.reloads, 0);
    // The user id and nick are the same as before; the different communityRole alone brings the
    // reload.
    Account::instance().setSignedIn(member("moderator"), "t");  // settles and reports the profile
    pump();
    EXPECT_EQ(v.reloads, 1);
}

TEST_F(ShellTest, RepliesOfEarlierSessionsInvalidationsAndSupersededRequestsAreDropped) {
    Account::instance().setSignedIn(member("member"), "t");
    pump();
    QWidget host;
    CountingView v(&host);
    auto old = v.mixin->accountRequest();
    auto first = v.mixin->accountRequest("_search");
    // A second request under the same key retires the first; those without a key or under another
    // key are untouched.
    auto second = v.mixin->accountRequest("_search");
    auto other = v.mixin->accountRequest("_load");
    EXPECT_TRUE(old());
    EXPECT_FALSE(first());
    EXPECT_TRUE(second());
    EXPECT_TRUE(other());
    // The same user with another token is enough to retire the checks of the earlier generation.
    Account::instance().setSignedIn(member("member"), "t2");  // a new generation
    pump();
    EXPECT_FALSE(old());
    EXPECT_FALSE(second());
    auto fresh = v.mixin->accountRequest();
    EXPECT_TRUE(fresh());
    // The view is gone after this, yet the check must still be callable and answer false.
    delete v.view;  // disposal ends every check
    EXPECT_FALSE(fresh());
}

TEST(AccountRefreshControllerTest, FollowsItsFlags) {
    int refreshes = 0, invalidations = 0;
    AccountRefreshController c([&] { ++invalidations; }, [&] { ++refreshes; }, true, false, false);
    c.invalidate();  // inactive: owed, not run
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(refreshes, 0);
    c.suspend();
    c.setActive(true);  // not ready
    EXPECT_EQ(refreshes, 0);
    // The refresh owed since invalidate() runs here, once the controller is both active and
    // resumed.
    c.resume();
    EXPECT_EQ(refreshes, 1);
    c.dispose();
    c.invalidate();
    c.resume();
    c.setActive(true);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(invalidations, 2);
}

TEST(AccountRequestGuardTest, ARequestStartedWhileNotReadyNeverPasses) {
    int generation = 1;
    bool ready = false;
    AccountRequestGuard guard([&] { return generation; }, [&] { return ready; });
    auto check = guard.start();
    // Readiness is taken when the request starts, so becoming ready later does not rescue it.
    ready = true;
    EXPECT_FALSE(check());
    auto keyed = guard.start("detail");
    auto plain = guard.start();
    guard.start("detail");
    EXPECT_FALSE(keyed());
    EXPECT_TRUE(plain());
    guard.invalidate();
    EXPECT_FALSE(plain());
}

TEST_F(ShellTest, AnAccountStateBuilderRebuildsOnAccountEvents) {
    int builds = 0;
    AccountStateBuilder builder([&](QWidget*) {
        ++builds;
        return new QLabel("x");
    });
    eventBus().fire(LoginSuccessEvent());
    eventBus().fire(LogoutSuccessEvent());
    eventBus().fire(UserInfoUpdatedEvent());
    eventBus().fire(HotKeyChangedEvent());
    pump();
    // One first build plus one for each of the three account events; the hot key event adds none.
    EXPECT_EQ(builds, 4);
}
