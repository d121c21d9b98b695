/*
 * Pins down how the global event bus delivers: fire only queues, and listeners run once the Qt
 * event loop is processed. A typed subscription sees its own event type, while onAny receives
 * events of any type. Since the bus is shared by the tests, what one of them installs globally has
 * to be undone.
 */
#include "event/events.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

TEST(EventBus, DeliversInFiringOrderOnlyAfterTheFirerReturned) {
    QList<int> seen;
    auto sub = eventBus().on<MainPageTabSwitchEvent>([&](const MainPageTabSwitchEvent& e) { seen << e.index; });
    eventBus().fire(MainPageTabSwitchEvent(1));
    eventBus().fire(MainPageTabSwitchEvent(2));
    eventBus().fire(LoginSuccessEvent());
    EXPECT_TRUE(seen.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (QList<int>{1, 2}));
}

TEST(EventBus, LateSubscriberAndCancelledSubscriptionGetNothing) {
    int early = 0, late = 0, any = 0;
    auto a = eventBus().on<LoginSuccessEvent>([&](const LoginSuccessEvent&) { ++early; });
    auto all = eventBus().onAny([&](const Event&) { ++any; });
    eventBus().fire(LoginSuccessEvent());
    // Subscribed after the fire but before delivery, so the queued event passes it by and only the
    // second one counts.
    auto b = eventBus().on<LoginSuccessEvent>([&](const LoginSuccessEvent&) { ++late; });
    a.cancel();  // cancelled before delivery: the queued event is dropped too
    QCoreApplication::processEvents();
    EXPECT_EQ(early, 0);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(any, 1);
    eventBus().fire(LoginSuccessEvent());
    QCoreApplication::processEvents();
    EXPECT_EQ(late, 1);
}

TEST(EventBus, AFailingListenerDoesNotStopTheOthers) {
    int reached = 0, errors = 0;
    EventBus::setErrorHandler([&](const std::exception_ptr&) { ++errors; });
    auto a = eventBus().on<HotKeyChangedEvent>([](const HotKeyChangedEvent&) { throw std::runtime_error("x"); });
    auto b = eventBus().on<HotKeyChangedEvent>([&](const HotKeyChangedEvent&) { ++reached; });
    eventBus().fire(HotKeyChangedEvent());
    QCoreApplication::processEvents();
    // The handler captures a local by reference, so it must be removed before the test returns.
    EventBus::setErrorHandler(nullptr);
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(errors, 1);
}
