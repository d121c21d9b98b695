// The host's locked full-screen channel on a real window: its transitions, their answers and
// the App's facade reaching it through the registry. Also run under Xvfb on xcb (see
// CMakeLists.txt).
#include "platform/desktop_kiosk_mode/desktop_kiosk_mode.h"
#include "platform/desktop_kiosk_mode/desktop_kiosk_mode_channel.h"
#include "platform/host_channels/host_channel_registry.h"
#include "support/coro.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {
using tvlo::test::waitUntil;
using State = DesktopKioskModePlugin::TransitionState;
const QString kKiosk = QString::fromLatin1(DesktopKioskModePlugin::kChannel);


class KioskChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->setGeometry(120, 90, 480, 320);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        plugin = std::make_unique<DesktopKioskModePlugin>([this] { return window.get(); });
        plugin->registerChannel(registry);
    }
    void TearDown() override {
        HostChannelRegistry::setCurrent(nullptr);
        EXPECT_EQ(registry.repeatedAnswers(), 0);
    }
    // Every call is answered once; answers that come later land in the returned slot.
    std::shared_ptr<std::optional<HostAnswer>> call(const QString& method) {
        auto slot = std::make_shared<std::optional<HostAnswer>>();
        registry.invoke(kKiosk, method, {}, [slot](const HostAnswer& a) {
            EXPECT_FALSE(slot->has_value()) << "answered twice";
            *slot = a;
        });
        return slot;
    }
    // A window manager that leaves the request to the test: full-screen changes happen when
    // the test makes them, or never.
    void holdFullScreenRequests() {
        plugin->setFullScreenToggleForTesting([this](QWidget*, bool fullScreen) { asked.append(fullScreen); });
    }
    QRect screenGeometry() const { return window->screen()->geometry(); }

    HostChannelRegistry registry;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<DesktopKioskModePlugin> plugin;
    QList<bool> asked;
};
}  // namespace

TEST_F(KioskChannelTest, AnOrdinaryWindowIsLockedAtOnceAndGivenBackExactly) {
    const Qt::WindowFlags flags = window->windowFlags();
    const QRect geometry = window->geometry();
    EXPECT_FALSE(registry.callNow(kKiosk, "isInKioskMode").value.toBool());

    const HostAnswer entered = registry.callNow(kKiosk, "enableKioskMode");
    EXPECT_EQ(entered.kind, HostAnswer::Value);
    EXPECT_TRUE(entered.value.toBool());
    EXPECT_EQ(plugin->transitionState(), State::active);
    EXPECT_TRUE(registry.callNow(kKiosk, "isInKioskMode").value.toBool());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_TRUE(waitUntil([&] { return window->geometry() == screenGeometry(); }, 5000)) << window->geometry().x();

    // Entering again while locked changes nothing.
    EXPECT_TRUE(registry.callNow(kKiosk, "enableKioskMode").value.toBool());
    EXPECT_EQ(plugin->transitionState(), State::active);

    EXPECT_TRUE(registry.callNow(kKiosk, "disableKioskMode").value.toBool());
    EXPECT_EQ(plugin->transitionState(), State::inactive);
    EXPECT_EQ(window->windowFlags(), flags);
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_TRUE(waitUntil([&] { return window->geometry() == geometry; }, 5000));
    EXPECT_TRUE(window->isVisible());

    // Leaving when not locked has nothing to do.
    EXPECT_TRUE(registry.callNow(kKiosk, "disableKioskMode").value.toBool());
    EXPECT_EQ(window->windowFlags(), flags);
    EXPECT_EQ(registry.callNow(kKiosk, "EnableKioskMode").kind, HostAnswer::NotImplemented);
    EXPECT_TRUE(registry.callNow(kKiosk, "getPlatformVersion").value.toString().startsWith("Linux "));
}

TEST_F(KioskChannelTest, WithoutAWindowEnteringIsRefusedAndNothingChanges) {
    window.reset();
    const HostAnswer a = registry.callNow(kKiosk, "enableKioskMode");
    EXPECT_EQ(a.kind, HostAnswer::Error);
    EXPECT_EQ(a.code, "window_unavailable");
    EXPECT_EQ(a.message, "无法获取主窗口，不能开启小黑屋模式。");
    EXPECT_EQ(plugin->transitionState(), State::inactive);
    EXPECT_FALSE(registry.callNow(kKiosk, "isInKioskMode").value.toBool());
}

TEST_F(KioskChannelTest, AFullScreenWindowLeavesItFirstAndCallsDuringTheChangeAreHeldOff) {
    window->showFullScreen();
    holdFullScreenRequests();
    auto first = call("enableKioskMode");
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(asked, QList<bool>{false});
    EXPECT_EQ(plugin->transitionState(), State::enabling);
    EXPECT_TRUE(registry.callNow(kKiosk, "isInKioskMode").value.toBool());
    EXPECT_FALSE(plugin->adapter().isLocked());

    // A second enter while entering answers false at once; a leave is refused.
    const HostAnswer second = registry.callNow(kKiosk, "enableKioskMode");
    EXPECT_EQ(second.kind, HostAnswer::Value);
    EXPECT_FALSE(second.value.toBool());
    const HostAnswer leave = registry.callNow(kKiosk, "disableKioskMode");
    EXPECT_EQ(leave.code, "transition_in_progress");
    EXPECT_EQ(leave.message, "小黑屋模式正在切换中，请稍后重试。");
    EXPECT_EQ(plugin->transitionState(), State::enabling);

    // The window manager leaves full screen: the lock is taken then, on the ordinary window.
    window->showNormal();
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE((*first)->value.toBool());
    EXPECT_EQ(plugin->transitionState(), State::active);
    EXPECT_TRUE(plugin->adapter().isLocked());

    // Release asks for full screen again and answers once it is back.
    auto released = call("disableKioskMode");
    EXPECT_FALSE(released->has_value());
    EXPECT_EQ(asked, (QList<bool>{false, true}));
    EXPECT_EQ(plugin->transitionState(), State::disabling);
    EXPECT_FALSE(registry.callNow(kKiosk, "enableKioskMode").value.toBool());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    window->showFullScreen();
    ASSERT_TRUE(released->has_value());
    EXPECT_TRUE((*released)->value.toBool());
    EXPECT_EQ(plugin->transitionState(), State::inactive);
}

TEST_F(KioskChannelTest, FullScreenChangesThatNeverComeEndTheWaitAtTheTimeout) {
    plugin->setTransitionTimeoutForTesting(30);
    window->showFullScreen();
    holdFullScreenRequests();
    const Qt::WindowFlags flags = window->windowFlags();

    auto entered = call("enableKioskMode");
    ASSERT_TRUE(waitUntil([&] { return entered->has_value(); }));
    EXPECT_EQ((*entered)->kind, HostAnswer::Error);
    EXPECT_EQ((*entered)->code, "exit_full_screen_failed");
    EXPECT_EQ((*entered)->message, "无法退出系统原生全屏，小黑屋模式未开启。");
    EXPECT_EQ(plugin->transitionState(), State::inactive);
    EXPECT_FALSE(plugin->adapter().isLocked());
    // Never locked: the window is as it was.
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(window->windowFlags(), flags);

    // A failed entry leaves nothing behind: the next one starts afresh.
    auto again = call("enableKioskMode");
    window->showNormal();
    ASSERT_TRUE(waitUntil([&] { return again->has_value(); }));
    EXPECT_TRUE((*again)->value.toBool());
    EXPECT_EQ(plugin->transitionState(), State::active);

    // A release whose return to full screen never comes still counts as done.
    auto released = call("disableKioskMode");
    const bool answered = waitUntil([&] { return released->has_value(); });
    ASSERT_TRUE(answered);
    EXPECT_EQ(asked, (QList<bool>{false, false, true}));
    EXPECT_TRUE((*released)->value.toBool());
    EXPECT_EQ(plugin->transitionState(), State::inactive);
    EXPECT_FALSE(plugin->adapter().isLocked());
}

TEST_F(KioskChannelTest, TheAppFacadeGoesThroughTheHostChannelAndWaitsForItsAnswer) {
    HostChannelRegistry::setCurrent(&registry);
    tvlo::test::runSync(DesktopKioskMode::enableKioskMode());
    EXPECT_EQ(plugin->transitionState(), State::active);
    tvlo::test::runSync(DesktopKioskMode::disableKioskMode());
    EXPECT_EQ(plugin->transitionState(), State::inactive);

    // An answer that comes after the call returned resumes the caller.
    window->showFullScreen();
    holdFullScreenRequests();
    QTimer::singleShot(0, window.get(), [this] { window->showNormal(); });
    tvlo::test::runSync(DesktopKioskMode::enableKioskMode());
    EXPECT_TRUE(plugin->adapter().isLocked());

    // An error of the channel fails the call with its message.
    plugin->setTransitionTimeoutForTesting(20);
    LogUtil::installQtMessageHandler();
    LogCatcher log;
    tvlo::test::runSync(DesktopKioskMode::disableKioskMode());  // the release counts even without full screen
    EXPECT_EQ(log.take().filter("desktop_kiosk_mode"),
              QStringList{"desktop_kiosk_mode: 小黑屋模式已经解除，但未能恢复之前的系统原生全屏状态。"});
    window->showFullScreen();
    try {
        tvlo::test::runSync(DesktopKioskMode::enableKioskMode());
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "无法退出系统原生全屏，小黑屋模式未开启。");
    }
}

TEST_F(KioskChannelTest, WhileLockedTheWindowFollowsItsScreen) {
    ASSERT_TRUE(registry.callNow(kKiosk, "enableKioskMode").value.toBool());
    // Something moves the window off; a change of the screen puts it back over the screen.
    window->setGeometry(10, 10, 200, 100);
    Q_EMIT window->screen()->geometryChanged(window->screen()->geometry());
    EXPECT_EQ(window->geometry(), screenGeometry());
    ASSERT_TRUE(registry.callNow(kKiosk, "disableKioskMode").value.toBool());
    const QRect released = window->geometry();
    Q_EMIT window->screen()->geometryChanged(window->screen()->geometry());
    EXPECT_EQ(window->geometry(), released);
}

TEST_F(KioskChannelTest, AnotherWindowTakingTheFocusWhileLockedIsRaisedOnceAndGivenBackAfter) {
    ASSERT_TRUE(registry.callNow(kKiosk, "enableKioskMode").value.toBool());
    QWidget other;
    other.setGeometry(40, 40, 200, 120);
    other.winId();
    const Qt::WindowFlags before = other.windowHandle()->flags();
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QWidget dialog(window.get(), Qt::Dialog); // belongs to the locked window
    dialog.show();
    other.windowHandle()->requestActivate();
    ASSERT_TRUE(waitUntil([&] { return plugin->raisedWindowCount() == 1; }, 5000));
    EXPECT_TRUE(other.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    dialog.windowHandle()->requestActivate();
    window->windowHandle()->requestActivate();
    other.windowHandle()->requestActivate();
    QCoreApplication::processEvents();
    EXPECT_EQ(plugin->raisedWindowCount(), 1) << "raised once; the dialog and the locked window stay as they are";

    ASSERT_TRUE(registry.callNow(kKiosk, "disableKioskMode").value.toBool());
    EXPECT_EQ(other.windowHandle()->flags(), before);
    EXPECT_EQ(plugin->raisedWindowCount(), 0);
    // After release a window taking the focus is left alone.
    other.windowHandle()->requestActivate();
    QCoreApplication::processEvents();
    EXPECT_EQ(other.windowHandle()->flags(), before);
}

TEST_F(KioskChannelTest, WindowsRaisedWhileLockedThenHiddenOrClosedGetTheirOwnFlagsBack) {
    ASSERT_TRUE(registry.callNow(kKiosk, "enableKioskMode").value.toBool());
    struct Row {
        const char* name;
        bool showAgain; // hidden, then shown again while still locked
        bool close;
    } rows[] = {{"hidden", false, false}, {"hidden and shown again", true, false}, {"closed", false, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QWidget other;
        other.setGeometry(40, 40, 200, 120);
        other.winId();
        const Qt::WindowFlags before = other.windowHandle()->flags();
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        other.windowHandle()->requestActivate();
        ASSERT_TRUE(waitUntil([&] { return plugin->raisedWindowCount() == 1; }, 5000));
        ASSERT_TRUE(other.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        if (r.close) {
            other.close();
        } else {
            other.hide();
        }
        EXPECT_EQ(plugin->raisedWindowCount(), 0);
        EXPECT_EQ(other.windowHandle()->flags(), before);
        if (r.showAgain) {
            other.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
            window->windowHandle()->requestActivate();
            ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 5000));
            other.windowHandle()->requestActivate();
            ASSERT_TRUE(waitUntil([&] { return plugin->raisedWindowCount() == 1; }, 5000));
            EXPECT_TRUE(other.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
            // Released while shown: the flags it had before it was first raised.
            ASSERT_TRUE(registry.callNow(kKiosk, "disableKioskMode").value.toBool());
            EXPECT_EQ(other.windowHandle()->flags(), before);
            ASSERT_TRUE(registry.callNow(kKiosk, "enableKioskMode").value.toBool());
        }
    }
    ASSERT_TRUE(registry.callNow(kKiosk, "disableKioskMode").value.toBool());
}

TEST_F(KioskChannelTest, AReleaseAfterTheWindowHasGoneAnswersThatItsStateIsUnavailable) {
    ASSERT_TRUE(registry.callNow(kKiosk, "enableKioskMode").value.toBool());
    window.reset();
    const HostAnswer a = registry.callNow(kKiosk, "disableKioskMode");
    EXPECT_EQ(a.kind, HostAnswer::Error);
    EXPECT_EQ(a.code, "window_state_unavailable");
    EXPECT_EQ(a.message, "无法恢复进入小黑屋模式前的窗口状态。");
    EXPECT_EQ(plugin->transitionState(), State::inactive);
    EXPECT_TRUE(registry.callNow(kKiosk, "disableKioskMode").value.toBool()) << "nothing is left to release";
}

TEST_F(KioskChannelTest, AFullScreenChangeRacingTheTimeoutIsAnsweredOnce) {
    // The window manager's change lands on the very tick of the 5 s limit, before or after the
    // limit's own timer: whichever comes first answers, the other finds nothing to do.
    for (bool changeFirst : {true, false}) {
        ManualClock clock;
        Clock::setInstance(&clock);
        window->showFullScreen();
        ASSERT_TRUE(waitUntil([&] { return window->isFullScreen(); }, 5000));
        holdFullScreenRequests();
        std::unique_ptr<ClockTimer> change;
        if (changeFirst) {
            // Due at the same time but queued before the limit's timer, which enable starts.
            change = clock.singleShot(DesktopKioskModePlugin::transitionTimeoutMs, [this] { window->showNormal(); });
        }
        int answers = 0;
        std::optional<HostAnswer> answer;
        registry.invoke(kKiosk, "enableKioskMode", {}, [&](const HostAnswer& a) {
            ++answers;
            answer = a;
        });
        if (!changeFirst) {
            change = clock.singleShot(DesktopKioskModePlugin::transitionTimeoutMs, [this] { window->showNormal(); });
        }
        clock.advance(DesktopKioskModePlugin::transitionTimeoutMs);
        QCoreApplication::processEvents();
        clock.advance(DesktopKioskModePlugin::transitionTimeoutMs);
        EXPECT_EQ(answers, 1) << changeFirst;
        ASSERT_TRUE(answer.has_value());
        if (answer->kind == HostAnswer::Value) {
            EXPECT_TRUE(answer->value.toBool());
            EXPECT_EQ(plugin->transitionState(), State::active);
            auto released = call("disableKioskMode"); // full screen never comes back: true at the limit
            clock.advance(DesktopKioskModePlugin::transitionTimeoutMs);
            ASSERT_TRUE(released->has_value());
            EXPECT_TRUE((*released)->value.toBool());
        } else {
            EXPECT_EQ(answer->code, "exit_full_screen_failed");
            EXPECT_EQ(plugin->transitionState(), State::inactive);
        }
        plugin->setFullScreenToggleForTesting({});
        Clock::setInstance(nullptr);
    }
}

// The input method places its candidate window from the focused field's caret, reported in
// the window: the lock keeps the native window (a recreated one leaves the input method on the
// old one) and the caret where it is drawn while the field's surroundings move.
TEST_F(KioskChannelTest, TheFocusedFieldsCaretIsReportedWhereItIsBeforeDuringAndAfterTheLock) {
    // Centred in a box, the field itself stays put in its parent while the window grows.
    auto* layout = new QHBoxLayout(window.get());
    layout->addStretch(1);
    auto* box = new QWidget(window.get());
    box->setFixedSize(220, 40);
    auto* field = new QLineEdit(box);
    field->setGeometry(10, 6, 200, 28);
    field->setText(QStringLiteral("拼音"));
    layout->addWidget(box);
    layout->addStretch(1);
    QCoreApplication::processEvents();
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 5000));
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusObject() == field; }, 5000));
    const WId native = window->winId();
    QWindow* const handle = window->windowHandle();
    const auto caretMatches = [&] {
        const QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QRect inWindow(field->mapTo(window.get(), caret.topLeft()), caret.size());
        return QGuiApplication::focusObject() == field &&
               QGuiApplication::inputMethod()->cursorRectangle().toRect() == inWindow;
    };
    ASSERT_TRUE(caretMatches());

    ASSERT_TRUE(registry.callNow(kKiosk, "enableKioskMode").value.toBool());
    EXPECT_EQ(window->winId(), native);
    EXPECT_EQ(window->windowHandle(), handle);
    ASSERT_TRUE(waitUntil([&] { return window->geometry() == screenGeometry(); }, 5000));
    EXPECT_TRUE(waitUntil(caretMatches, 5000));

    ASSERT_TRUE(registry.callNow(kKiosk, "disableKioskMode").value.toBool());
    EXPECT_EQ(window->winId(), native);
    EXPECT_EQ(window->windowHandle(), handle);
    ASSERT_TRUE(waitUntil([&] { return window->geometry() != screenGeometry(); }, 5000));
    EXPECT_TRUE(waitUntil(caretMatches, 5000));
}
