// A real focus loss on an X display: the test runs itself again under a private Xvfb, where the
// flying comments follow the main window's own activation instead of a scripted source.
#include "platform/window/window_manager.h"
#include "room_flying_fixture.h"
#include "support/xvfb_server.h"
#include "support/prerequisite.h"

#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

using namespace rooms_test;

// The child's half of the X test. In an ordinary run the variable is not set and the test skips,
// since it needs a display that really hands activation from one window to another.
TEST_F(RoomFlyingTest, UnderXAFocusLossClearsTheFlyingCommentsChild) {
    if (qEnvironmentVariableIsEmpty("TVLO_ROOM_FOCUS_CHILD")) {
        GTEST_SKIP() << "runs in the child process of the X test";
    }
    // Drops the fixture's scripted setup first, so that start() below works with the real window
    // state.
    manager().resetForTesting();
    WindowManager::instance().setWindow(&host);
    host.show();
    host.activateWindow();
    // Activation under X is asynchronous. Without the wait the chat message could arrive at a
    // window that is not yet active and would not fly.
    ASSERT_TRUE(tvlo::test::waitUntil(
        [this] { return host.windowHandle() && host.windowHandle()->isActive(); }, 5000));
    manager().setEnvironmentForTesting(std::make_unique<QtEditorWindowStateSource>(),
                                       [] { return QGuiApplication::applicationState(); });
    manager().start();
    enterRoom();
    sendChat(QStringLiteral("加油"));
    // Something must be flying here, or the empty lists further down would prove nothing.
    ASSERT_EQ(roomTags().size(), 1);

    // A second top-level window takes the activation away from the main one.
    QWidget other;
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(tvlo::test::waitUntil(
        [&] { return other.windowHandle() && other.windowHandle()->isActive(); }, 5000));
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return !manager().isWindowFocused(); }, 5000));
    EXPECT_TRUE(manager().activeChatTags().isEmpty());
    settleOverlay(); // the comment's fade-out
    EXPECT_TRUE(roomTags().isEmpty());
    // The window belongs to the fixture, and the singleton must not keep pointing to it after this
    // test.
    WindowManager::instance().setWindow(nullptr);
}

// The parent's half: starts a display, runs this same executable on it with a filter for the one
// child test, and judges the outcome.
TEST(RoomDanmakuUnderX, ARealFocusLossClearsTheFlyingComments) {
    // Keeps a child from starting children of its own.
    if (!qEnvironmentVariableIsEmpty("TVLO_ROOM_FOCUS_CHILD")) {
        GTEST_SKIP();
    }
    tvlo::test::XvfbServer server;
    TVLO_REQUIRE_PREREQUISITE(server.isRunning(), "no Xvfb");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TVLO_ROOM_FOCUS_CHILD", "1");
    env.insert("TVLO_TEST_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromLatin1(server.display()));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=RoomFlyingTest.UnderXAFocusLossClearsTheFlyingCommentsChild"});
    ASSERT_TRUE(child.waitForFinished(60'000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The exit code alone is not enough: a skipped test, or a filter that matches nothing, also
    // ends with 0.
    EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 1 test"))) << out.toStdString();
}
