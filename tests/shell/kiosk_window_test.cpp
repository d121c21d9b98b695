// The locked full screen on the main window: frameless, on top and full screen while held,
// and given back exactly as it was.
#include "platform/desktop_kiosk_mode/kiosk_window_adapter.h"
#include "support/coro.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(KioskWindowTest, LockingMakesTheWindowFullScreenOnTopAndLeavingGivesItBack) {
    // Runs from both starting states, because leaving must return to the one the window was in.
    for (bool maximized : {false, true}) {
        SCOPED_TRACE(maximized);
        QWidget window;
        window.setGeometry(120, 80, 640, 480);
        maximized ? window.showMaximized() : window.show();
        // Taken after showing the window and before locking it, as the reference for the checks
        // after leaving.
        const Qt::WindowFlags flags = window.windowFlags();
        const QRect geometry = window.geometry();
        KioskWindowAdapter adapter([&window] { return &window; });

        EXPECT_TRUE(tvlo::test::runSync(adapter.enableKioskMode()).toBool());
        EXPECT_TRUE(adapter.isLocked());
        EXPECT_TRUE(window.isFullScreen());
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // A second entry keeps what was saved the first time.
        EXPECT_TRUE(tvlo::test::runSync(adapter.enableKioskMode()).toBool());

        // One call undoes both entries above, so entries are not counted.
        EXPECT_TRUE(tvlo::test::runSync(adapter.disableKioskMode()).toBool());
        EXPECT_FALSE(adapter.isLocked());
        EXPECT_FALSE(window.isFullScreen());
        EXPECT_EQ(window.isMaximized(), maximized);
        EXPECT_EQ(window.windowFlags(), flags);
        // Only the normal window's geometry is compared; a maximized one is checked by its state
        // alone.
        if (!maximized) {
            EXPECT_EQ(window.geometry(), geometry);
        }
        // Changing the flags of a QWidget hides it, so it has to be shown again after leaving, and
        // likewise after entering.
        EXPECT_TRUE(window.isVisible());
    }
}

TEST(KioskWindowTest, WithoutAWindowEnteringFailsAndLeavingHasNothingToDo) {
    KioskWindowAdapter adapter([] { return static_cast<QWidget*>(nullptr); });
    // Entering reports the missing window as an exception that comes out through runSync(), while
    // leaving without a lock still counts as success.
    EXPECT_THROW(tvlo::test::runSync(adapter.enableKioskMode()), std::runtime_error);
    EXPECT_TRUE(tvlo::test::runSync(adapter.disableKioskMode()).toBool());
}
