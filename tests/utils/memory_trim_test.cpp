#include "support/manual_clock.h"
#include "utils/memory_trim.h"

#include <gtest/gtest.h>

namespace {
class MemoryTrimTest : public ::testing::Test {
protected:
    void SetUp() override {
        MemoryTrim::setTrimmerForTesting([this] { ++trims; });
    }
    void TearDown() override { MemoryTrim::setTrimmerForTesting({}); }
    ManualClock clock;
    int trims = 0;
};
} // namespace

// A burst of requests (saves while typing) gives one trim, after the last of them; afterwards
// no timer is left to wake the program.
TEST_F(MemoryTrimTest, ABurstOfRequestsTrimsOnceAfterTheLast) {
    MemoryTrim::soon();
    clock.advance(MemoryTrim::delayMs - 1000);
    MemoryTrim::soon();
    clock.advance(MemoryTrim::delayMs - 1);
    EXPECT_EQ(trims, 0);
    EXPECT_TRUE(MemoryTrim::isPending());
    clock.advance(1);
    EXPECT_EQ(trims, 1);
    EXPECT_FALSE(MemoryTrim::isPending());
    EXPECT_EQ(clock.pendingTimers(), 0);
    clock.advance(60'000);
    EXPECT_EQ(trims, 1);
    // A later request trims again.
    MemoryTrim::soon();
    clock.advance(MemoryTrim::delayMs);
    EXPECT_EQ(trims, 2);
}
