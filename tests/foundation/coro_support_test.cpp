/*
 * Checks that runSync returns a coroutine's value and rethrows its exception when the work
 * finishes later.
 */
#include "platform/clock/clock.h"
#include "support/coro.h"

#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

namespace {
QCoro::Task<int> answerLater() {
    QFuture<int> f = QtConcurrent::run([] { return 42; });
    co_return co_await f;
}
QCoro::Task<void> failLater() {
    // Suspends first, so the throw happens on resumption and not during the initial call.
    co_await Clock::delay(1);
    throw std::runtime_error("迟到的错误");
}
}  // namespace

TEST(CoroSupport, RunSyncReturnsValuesAndRethrowsAfterSuspension) {
    EXPECT_EQ(tvlo::test::runSync(answerLater()), 42);
    EXPECT_THROW(tvlo::test::runSync(failLater()), std::runtime_error);
}
