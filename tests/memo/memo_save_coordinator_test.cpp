// The save queue on its own: one pass at a time, a burst covered by one more pass, a reset that
// leaves the old pass uncounted, and failures reported and passed to the flush.
#include "memo_fixture.h"
#include "pages/memo/logics/memo_save_coordinator.h"
#include "platform/clock/completion_signal.h"
#include "support/coro.h"

#include <stdexcept>

namespace {
// A persist action whose passes wait until the test lets them finish.
struct HeldPasses {
    int started = 0;
    int finished = 0;
    bool fail = false;
    std::shared_ptr<CompletionSignal> gate;
    MemoSaveCoordinator::Persist action() {
        return [this]() -> QCoro::Task<void> {
            ++started;
            if (gate) {
                std::shared_ptr<CompletionSignal> g = gate;
                co_await CompletionSignal::wait(g);
            }
            ++finished;
            if (fail) throw std::runtime_error("磁盘已满");
        };
    }
};
} // namespace

TEST(MemoSaveCoordinatorTest, ChangesDuringAPassAreCoveredByExactlyOneMorePass) {
    HeldPasses passes;
    passes.gate = std::make_shared<CompletionSignal>();
    int saved = 0;
    MemoSaveCoordinator c(passes.action(), {}, [&] { ++saved; });
    c.markChanged();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return passes.started == 1; }));
    for (int i = 0; i < 10; ++i) c.markChanged();
    auto gate = passes.gate;
    passes.gate = nullptr;
    gate->complete();
    tvlo::test::runSync(c.savePending());
    EXPECT_EQ(passes.started, 2);
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(c.savedRevision(), 11);
}

TEST(MemoSaveCoordinatorTest, APassOfTheLeftNoteCountsForNothingAfterReset) {
    HeldPasses passes;
    passes.gate = std::make_shared<CompletionSignal>();
    MemoSaveCoordinator c(passes.action(), {}, {});
    c.markChanged();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return passes.started == 1; }));
    c.reset();
    c.markChanged(); // the next note's first change waits for the old pass, then gets its own
    auto gate = passes.gate;
    passes.gate = nullptr;
    gate->complete();
    tvlo::test::runSync(c.savePending());
    EXPECT_EQ(passes.started, 2);
    EXPECT_EQ(c.savedRevision(), 1);
}

TEST(MemoSaveCoordinatorTest, AFailedPassIsReportedAndFailsTheFlushThenTheNextFlushRunsAgain) {
    HeldPasses passes;
    passes.fail = true;
    int failures = 0;
    MemoSaveCoordinator c(passes.action(), [&](std::exception_ptr) { ++failures; }, {});
    EXPECT_THROW(tvlo::test::runSync(c.flush()), std::runtime_error);
    EXPECT_EQ(failures, 1);
    EXPECT_LT(c.savedRevision(), c.requestedRevision());
    passes.fail = false;
    tvlo::test::runSync(c.flush());
    EXPECT_EQ(passes.started, 2);
    EXPECT_EQ(c.savedRevision(), c.requestedRevision());
}
