/*
 * Checks the shared list of save callbacks that flushAll() runs: their order, replacement under
 * the same key, overlapping calls and failures. A Registration removes its key when it goes out of
 * scope, so a callback that captures a test's locals does not stay in the list for the next test.
 */
#include "platform/clock/clock.h"
#include "support/coro.h"
#include "utils/pending_save_util.h"

#include <gtest/gtest.h>

using tvlo::test::runSync;

namespace {
struct Registration {
    QString key;
    explicit Registration(QString k, PendingSaveUtil::Callback cb) : key(std::move(k)) {
        PendingSaveUtil::registerCallback(key, std::move(cb));
    }
    ~Registration() { PendingSaveUtil::unregisterCallback(key); }
};
}  // namespace

TEST(PendingSaveUtilTest, RunsInRegistrationOrderAndReplacingKeepsThePlace) {
    QStringList calls;
    auto cb = [&](QString name) {
        return [&calls, name]() -> QCoro::Task<void> {
            calls << name;
            co_return;
        };
    };
    Registration z("z", cb("z"));
    Registration a("a", cb("a"));
    // Same key, new callback: it keeps the first place, and z's destructor removes it too.
    PendingSaveUtil::registerCallback("z", cb("z2"));
    runSync(PendingSaveUtil::flushAll());
    EXPECT_EQ(calls, (QStringList{"z2", "a"}));
}

TEST(PendingSaveUtilTest, ConcurrentCallersShareOneRunAndFailuresDoNotStopTheOthers) {
    int runs = 0;
    int later = 0;
    Registration first("1", [&]() -> QCoro::Task<void> {
        ++runs;
        throw std::runtime_error("first");
        // Never reached, but it makes the lambda a coroutine, so the exception travels in the
        // task.
        co_return;
    });
    Registration second("2", [&]() -> QCoro::Task<void> {
        co_await Clock::delay(10);
        ++runs;
    });
    Registration third("3", [&]() -> QCoro::Task<void> {
        ++runs;
        co_return;
    });
    auto one = PendingSaveUtil::flushAll();
    auto two = PendingSaveUtil::flushAll();
    // Registered after the run began, so that run leaves it out.
    Registration added("4", [&]() -> QCoro::Task<void> {
        ++later;
        co_return;
    });
    EXPECT_THROW(runSync(std::move(one)), std::runtime_error);
    try {
        runSync(std::move(two));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    // Three callbacks, once each; two separate runs would give more.
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(later, 0);
}
