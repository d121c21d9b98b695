#include "event/event_bus.h"
#include "event/events.h"
#include "hot_keys/hot_key_fixture.h"
#include "main/my_app.h"
#include "pages/main/main_page.h"
#include "pages/settings/settings_dialog.h"
#include "pages/settings/settings_tab_hot_key_page.h"
#include "support/prerequisite.h"

#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <xcb/xcb.h>

namespace {
// X keycodes of the evdev keyboard.
constexpr quint8 keycodeB = 56;
constexpr quint8 keycodeQ = 24;
constexpr quint16 ctrl = XCB_MOD_MASK_CONTROL;
constexpr quint16 numLock = XCB_MOD_MASK_2;
constexpr quint16 boss = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1; // the boss key's default, Ctrl + Alt

// Another program on the same display, with its own connection.
class OtherProgram {
public:
    OtherProgram() : _c(xcb_connect(nullptr, nullptr)) {
        _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
    }
    ~OtherProgram() { xcb_disconnect(_c); }
    bool grab(quint8 keycode, quint16 modifiers) {
        xcb_void_cookie_t cookie =
            xcb_grab_key_checked(_c, 1, _root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* e = xcb_request_check(_c, cookie);
        free(e);
        return e == nullptr;
    }
    // Waits for the server to carry the release out: a flush only sends it, and the next grab
    // arrives on another connection, which the server may serve first.
    void ungrabAll() {
        xcb_ungrab_key(_c, XCB_GRAB_ANY, _root, XCB_MOD_MASK_ANY);
        free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    }

private:
    xcb_connection_t* _c;
    xcb_window_t _root = 0;
};

class X11HotKeyTest : public HotKeyTest {
protected:
    void SetUp() override {
        TVLO_REQUIRE_PREREQUISITE(!qEnvironmentVariableIsSet("TVLO_TEST_NO_XVFB"), "Xvfb is not installed");
        TVLO_REQUIRE_PREREQUISITE(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is not installed");
        HotKeyTest::SetUp();
        _setUp = true;
        ASSERT_TRUE(GlobalHotKey::instance().grabsSystemKeys());
        focus(window.get());
    }
    void TearDown() override {
        if (_setUp) {
            tvlo::test::runSync(HotKeyUtil::instance().unregisterAll());
            app.reset();
            HotKeyTest::TearDown();
        }
    }
    static void focus(QWidget* w) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    // Presses a combination as the keyboard would. The X server delivers presses in order, so
    // a check waits for what a later press does rather than for a time.
    void key(const char* combination) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("key"), QString::fromUtf8(combination)}),
                  0);
    }
    bool minimized() { return WindowManager::instance().isMinimized(); }
    bool waitMinimized(bool expected) {
        return tvlo::test::waitUntil([&] { return minimized() == expected; }, 20'000);
    }
    // The main window with the application in it: its main page registers the boss key.
    void openApp() {
        MainPage::resetProcessFlagsForTesting();
        app = std::make_unique<AppWindow>();
        app->resize(1150, 800);
        WindowManager::instance().setWindow(app.get());
        app->setRoot(new MyApp());
        focus(app.get());
        pump();
    }

    std::unique_ptr<AppWindow> app;
    bool _setUp = false;
};
} // namespace

TEST_F(X11HotKeyTest, TheBossKeyTogglesTheWindowFromTheGrabOncePerPressWhateverTheLocks) {
    QLineEdit field(window.get());
    field.show();
    field.setFocus();
    key("x");
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return field.text() == "x"; }, 20'000)); // our field has the keyboard
    tvlo::test::runSync(HotKeyUtil::instance().registerGlobalHotKey());

    key("ctrl+alt+b");
    EXPECT_TRUE(waitMinimized(true));
    EXPECT_EQ(lines.count("按下热键: Alt + Ctrl + B"), 1);
    key("Num_Lock");
    key("ctrl+alt+b");
    EXPECT_TRUE(waitMinimized(false));
    key("Num_Lock");
    key("Caps_Lock");
    key("ctrl+alt+b");
    EXPECT_TRUE(waitMinimized(true));
    key("Caps_Lock");
    EXPECT_EQ(lines.count("按下热键: Alt + Ctrl + B"), 3);
    EXPECT_EQ(field.text(), "x"); // the grab took every press
}

TEST_F(X11HotKeyTest, ACombinationAnotherProgramHoldsFailsAndLeavesNothingOfItGrabbed) {
    OtherProgram other;
    ASSERT_TRUE(other.grab(keycodeB, boss | numLock)); // only the Num Lock variant
    QString error;
    try {
        tvlo::test::runSync(HotKeyUtil::instance().registerGlobalHotKey());
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    EXPECT_EQ(error, "快捷键已被占用: Alt + Ctrl + B");
    EXPECT_TRUE(GlobalHotKey::instance().registeredHotKeys().isEmpty());
    EXPECT_TRUE(other.grab(keycodeB, boss));
    EXPECT_TRUE(other.grab(keycodeB, boss | XCB_MOD_MASK_LOCK));
    other.ungrabAll();

    tvlo::test::runSync(HotKeyUtil::instance().registerGlobalHotKey());
    EXPECT_FALSE(other.grab(keycodeB, boss));
    EXPECT_FALSE(other.grab(keycodeB, boss | numLock | XCB_MOD_MASK_LOCK));
    EXPECT_TRUE(other.grab(keycodeB, ctrl)); // Ctrl + B stays with every other program
    tvlo::test::runSync(HotKeyUtil::instance().unregisterAll());
    EXPECT_TRUE(other.grab(keycodeB, boss));
    EXPECT_TRUE(other.grab(keycodeB, boss | numLock));
}

TEST_F(X11HotKeyTest, TheMainPageGoesOnWithoutABossKeyAnotherProgramHolds) {
    OtherProgram other;
    ASSERT_TRUE(other.grab(keycodeB, boss));
    openApp();
    EXPECT_TRUE(tvlo::test::waitUntil(
        [&] { return countLogs(ShellLog::warn, "注册全局快捷键失败: 快捷键已被占用: Alt + Ctrl + B") == 1; }));
    EXPECT_NE(app->findChild<MainPage*>(), nullptr);
}

TEST_F(X11HotKeyTest, EditorKeysArriveThroughTheFocusedWindowByTheirPhysicalKeys) {
    QList<std::pair<std::optional<HotKeyType>, std::optional<int>>> calls;
    tvlo::test::runSync(HotKeyUtil::instance().registerEditorHotKey(3, [&](auto type, auto index) {
        calls.append({type, index});
        return true;
    }));
    key("ctrl+4"); // no fourth phrase: not registered; handled before the two that follow
    key("ctrl+2");
    key("ctrl+shift+z");
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return calls.size() >= 2; }, 20'000));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].second, 1);
    EXPECT_EQ(calls[1].first, HotKeyType::redo);
}

TEST_F(X11HotKeyTest, WhileRecordingTheTabTakesTheBossKeyAndTheGrabStillBeatsTheEditor) {
    tvlo::test::runSync(HotKeyUtil::instance().registerGlobalHotKey());
    auto* tab = new SettingsTabHotKeyPage(window.get());
    tab->setGeometry(0, 0, 560, 600);
    tab->show();
    click(tab->findChild<QWidget*>("hotKeyBox_sync"));
    key("ctrl+alt+b");
    EXPECT_TRUE(tvlo::test::waitUntil([] {
        return HiveUtil().getString("hotkey_sync").contains(R"("key":{"usageCode":5},"modifiers":["alt","meta"])");
    }));
    EXPECT_FALSE(minimized());
    EXPECT_FALSE(lines.contains("按下热键"));
    QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(5, 590)); // ends recording

    int editorCalls = 0;
    tvlo::test::runSync(HotKeyUtil::instance().registerEditorHotKey(0, [&](auto, auto) {
        ++editorCalls;
        return true;
    }));
    key("ctrl+alt+b");
    EXPECT_TRUE(waitMinimized(true));
    EXPECT_EQ(sync->runs, 0);
    EXPECT_EQ(editorCalls, 0);
    delete tab;
}

TEST_F(X11HotKeyTest, ABossKeyRecordedInTheSettingsWorksAtOnceAndTheOldOneNoLonger) {
    openApp();
    ASSERT_TRUE(tvlo::test::waitUntil(
        [] { return HotKeyUtil::instance().isRegistered(HotKeyUtil::getHotKey(HotKeyType::boos)); }));
    SettingsDialog::show();
    settle();
    click(find("settingsTabEntry2"));
    QWidget* box = find("hotKeyBox_boos");
    ASSERT_NE(box, nullptr);
    click(box);
    key("super+alt+j");
    ASSERT_TRUE(tvlo::test::waitUntil([] {
        return HiveUtil()
            .getString("hotkey_boos")
            .endsWith(R"("key":{"usageCode":13},"modifiers":["alt","control"],"scope":"system"})");
    }));
    QTest::mouseClick(find("settingsDialog"), Qt::LeftButton, {}, QPoint(300, 500)); // ends recording
    ASSERT_FALSE(HotKeyUtil::instance().isRecording());
    // The new combination is grabbed once the recording's end has re-registered the keys (the
    // grabs are checked, so the server has them then); a key pressed before that goes elsewhere.
    ASSERT_TRUE(tvlo::test::waitUntil(
        [] { return HotKeyUtil::instance().isRegistered(HotKeyUtil::getHotKey(HotKeyType::boos)); }));
    pump();

    key("super+alt+j");
    EXPECT_TRUE(waitMinimized(true));
    EXPECT_EQ(lines.count("按下热键: Alt + Super + J"), 1);
    // The old combination does nothing: the new one pressed after it is handled after it (the
    // display keeps their order), so once it has acted, the old one's turn has passed.
    key("ctrl+alt+b");
    key("super+alt+j");
    EXPECT_TRUE(waitMinimized(false));
    EXPECT_EQ(lines.count("按下热键: Alt + Super + J"), 2);
    EXPECT_FALSE(lines.contains("按下热键: Alt + Ctrl + B"));
    OtherProgram other;
    EXPECT_TRUE(other.grab(keycodeB, boss));
    overlay().reset();
}

TEST_F(X11HotKeyTest, TheWritingLockSwallowsTheQuitCombinationUntilItIsReleased) {
    tvlo::test::runSync(HotKeyUtil::instance().registerGlobalHotKey());
    tvlo::test::runSync(HotKeyUtil::instance().registerKioskHotKey());
    key("ctrl+q");
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return lines.count("拦截了热键: Ctrl + Q") == 1; }, 2000));
    key("ctrl+alt+b");
    // The quit combination pressed after it is swallowed again: by then the boss key had its turn.
    key("ctrl+q");
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return lines.count("拦截了热键: Ctrl + Q") == 2; }, 20'000));
    EXPECT_FALSE(minimized());
    OtherProgram other;
    EXPECT_FALSE(other.grab(keycodeQ, ctrl));
    tvlo::test::runSync(HotKeyUtil::instance().unregisterKioskHotKey());
    EXPECT_TRUE(other.grab(keycodeQ, ctrl));
    key("ctrl+alt+b");
    EXPECT_TRUE(waitMinimized(true));
}
