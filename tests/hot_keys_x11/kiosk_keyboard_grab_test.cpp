// The writing lock's keyboard grab on a real X server: another client asking for the keyboard
// is refused while the lock holds it and served once the lock lets go.
#include "platform/desktop_kiosk_mode/kiosk_window_adapter.h"
#include "support/coro.h"
#include "support/log_catcher.h"
#include "support/prerequisite.h"

#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

namespace {
using tvlo::test::waitUntil;

const QString grabFailed = QStringLiteral("锁定全屏无法独占键盘");

// Another program on the same display, with its own connection, asking for the keyboard.
class OtherClient {
public:
    OtherClient() : _c(xcb_connect(nullptr, nullptr)) {
        _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
    }
    ~OtherClient() {
        release();
        xcb_disconnect(_c);
    }
    bool grabKeyboard() {
        xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
            _c, xcb_grab_keyboard(_c, 0, _root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool granted = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        free(reply);
        return granted;
    }
    // Waits for the server to carry the release out, so that the next grab from another
    // connection finds the keyboard free.
    void release() {
        xcb_ungrab_keyboard(_c, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    }
    // One try that lets go at once when granted.
    bool couldGrab() {
        const bool granted = grabKeyboard();
        if (granted) {
            release();
        }
        return granted;
    }

private:
    xcb_connection_t* _c;
    xcb_window_t _root = 0;
};

class KioskKeyboardGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        TVLO_REQUIRE_PREREQUISITE(!qEnvironmentVariableIsSet("TVLO_TEST_NO_XVFB"), "Xvfb is not installed");
        LogUtil::installQtMessageHandler();
        window = std::make_unique<QWidget>();
        window->setGeometry(100, 100, 480, 320);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        adapter = std::make_unique<KioskWindowAdapter>([this] { return window.get(); });
    }
    void TearDown() override {
        if (adapter) {
            tvlo::test::runSync(adapter->disableKioskMode());
        }
    }
    void lock() {
        ASSERT_TRUE(tvlo::test::runSync(adapter->enableKioskMode()).toBool());
        ASSERT_TRUE(adapter->isLocked());
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<KioskWindowAdapter> adapter;
    OtherClient other;
};

TEST_F(KioskKeyboardGrabTest, AnotherClientIsRefusedTheKeyboardWhileLockedAndServedAfterUnlock) {
    LogCatcher logs;
    ASSERT_TRUE(other.couldGrab());
    lock();
    ASSERT_TRUE(waitUntil([&] { return adapter->isKeyboardGrabbed(); }));
    EXPECT_FALSE(other.couldGrab());

    // A menu's popup takes the keyboard and Qt lets go of it on close: the lock takes it back.
    QMenu menu(window.get());
    menu.addAction(QStringLiteral("复制"));
    menu.popup(window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    menu.close();
    EXPECT_TRUE(waitUntil([&] { return adapter->isKeyboardGrabbed() && !other.couldGrab(); }))
        << "the grab ended with the menu";

    tvlo::test::runSync(adapter->disableKioskMode());
    EXPECT_FALSE(adapter->isKeyboardGrabbed());
    EXPECT_TRUE(other.couldGrab());
    EXPECT_EQ(logs.count(grabFailed), 0) << logs.all().join('\n').toStdString();
}

TEST_F(KioskKeyboardGrabTest, AKeyboardHeldElsewhereIsWaitedOutBrieflyAndThenTheLockGoesOnWithoutIt) {
    // Let go within the retry window: the lock gets the keyboard.
    ASSERT_TRUE(other.grabKeyboard());
    LogCatcher logs;
    lock();
    EXPECT_FALSE(adapter->isKeyboardGrabbed());
    other.release(); // let go while the lock retries

    EXPECT_TRUE(waitUntil([&] { return adapter->isKeyboardGrabbed(); }));
    EXPECT_FALSE(other.couldGrab());
    tvlo::test::runSync(adapter->disableKioskMode());

    // Held past it: one warning, and the lock stays without the grab.
    ASSERT_TRUE(other.grabKeyboard());
    lock();
    EXPECT_TRUE(waitUntil([&] { return logs.count(grabFailed) > 0; }));
    // A further try would come from the retry timer within retryEveryMs; a precise timer of
    // twice that, started now, fires after it. The retry is a Qt timer against the X server,
    // which no test clock drives, so this wait is real time.
    bool later = false;
    QTimer::singleShot(2 * KioskKeyboardGrab::retryEveryMs, Qt::PreciseTimer, [&] { later = true; });
    ASSERT_TRUE(waitUntil([&] { return later; }));
    EXPECT_EQ(logs.count(grabFailed), 1) << logs.all().join('\n').toStdString();
    EXPECT_TRUE(adapter->isLocked());
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_FALSE(adapter->isKeyboardGrabbed());
    other.release();
}

TEST_F(KioskKeyboardGrabTest, TheGrabEndsWhenTheLockedWindowCloses) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        if (!window) {
            window = std::make_unique<QWidget>();
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        lock();
        ASSERT_TRUE(waitUntil([&] { return adapter->isKeyboardGrabbed(); }));
        destroy ? window.reset() : (void)window->close();
        EXPECT_TRUE(waitUntil([&] { return other.couldGrab(); }));
        EXPECT_FALSE(adapter->isKeyboardGrabbed());
        tvlo::test::runSync(adapter->disableKioskMode());
    }
}
}  // namespace
