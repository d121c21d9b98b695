// The verification-code button's countdown and clickability, on the manual clock.
#include "support/manual_clock.h"
#include "widget/get_code_button.h"

#include <QAccessible>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// Runs a verification-code button through its controller on a manual clock, so a whole minute of
// countdown passes without waiting. make() builds the button from the controller and a callback
// that counts presses; a test then calls the controller, steps the clock and reads the label, the
// clickable state and the count. The clock has to be installed before the button exists and may be
// taken away only after the button is gone.
class GetCodeButtonTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override {
        // The button goes first, since a countdown still running holds a timer on this clock.
        button.reset();
        Clock::setInstance(nullptr);
    }
    void make() {
        button = std::make_unique<GetCodeButton>(&controller, [this] { ++presses; });
        button->show();
    }
    ManualClock clock;
    GetCodeButtonController controller;
    std::unique_ptr<GetCodeButton> button;
    int presses = 0;
};

TEST_F(GetCodeButtonTest, CountsDownSixtySecondsAndRestartsOnASecondStart) {
    controller.startTimer(); // nothing attached: nothing happens
    make();
    EXPECT_EQ(button->label(), "获取验证码");
    // A reader hears what is painted.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button.get())->text(QAccessible::Name), "获取验证码");
    controller.startTimer();
    EXPECT_EQ(button->label(), "还剩60秒");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button.get())->text(QAccessible::Name), "还剩60秒");
    EXPECT_FALSE(button->isClickable());
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(presses, 0);
    clock.advance(1000);
    EXPECT_EQ(button->label(), "还剩59秒");
    clock.advance(9000);
    EXPECT_EQ(button->label(), "还剩50秒");
    controller.startTimer(); // ten seconds in: back to 60
    EXPECT_EQ(button->label(), "还剩60秒");
    // The restart put the count back at 60, so 59 seconds leave 1. Had the first countdown gone on
    // from 50, it would have ended nine seconds ago.
    clock.advance(59'000);
    EXPECT_EQ(button->label(), "还剩1秒");
    clock.advance(1000);
    EXPECT_EQ(button->label(), "获取验证码");
    EXPECT_TRUE(button->isClickable());
    EXPECT_FALSE(button->isCountingDown());
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}

TEST_F(GetCodeButtonTest, ClickableBlocksAndRestoresPressesWithTheLabelKept) {
    make();
    controller.setClickable(false);
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(presses, 0);
    controller.setClickable(true);
    EXPECT_EQ(button->label(), "获取验证码");
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}

TEST_F(GetCodeButtonTest, ClosingDuringTheCountdownStopsItsTimer) {
    make();
    controller.startTimer();
    EXPECT_EQ(clock.pendingTimers(), 1);
    button.reset();
    EXPECT_EQ(clock.pendingTimers(), 0);
    controller.startTimer(); // the controller outlives the button
}
