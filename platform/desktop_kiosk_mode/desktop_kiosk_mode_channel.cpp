/*
 * Locks the main window over its whole screen and releases it again, as a state machine driven by
 * channel calls. The state runs from inactive through enabling to active, and through disabling
 * back to inactive. A window in native full screen has to leave it before the adapter locks it,
 * and gets it back after the release; both changes are awaited with a timeout. While locked, the
 * window follows its screen and other top-level windows are kept above it. The reply to a running
 * change waits in _pending until the change succeeds or fails.
 */
#include "platform/desktop_kiosk_mode/desktop_kiosk_mode_channel.h"

#include "platform/tvlo_platform_device_id/platform_device_id_channel.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <utility>

namespace {
const char kKioskWindowUnavailable[] = "无法获取主窗口，不能开启小黑屋模式。";
const char kKioskExitFullScreenFailed[] = "无法退出系统原生全屏，小黑屋模式未开启。";
const char kKioskTransitionInProgress[] = "小黑屋模式正在切换中，请稍后重试。";
const char kKioskRestoreFullScreenFailed[] = "小黑屋模式已经解除，但未能恢复之前的系统原生全屏状态。";
const char kKioskWindowStateUnavailable[] = "无法恢复进入小黑屋模式前的窗口状态。";
}  // namespace

// The window is held as a function and asked for again at each step, so each step has to cope with
// a null answer.
DesktopKioskModePlugin::DesktopKioskModePlugin(std::function<QWidget*()> window, QObject* parent)
    : QObject(parent), _window(window), _adapter(window) {}

DesktopKioskModePlugin::~DesktopKioskModePlugin() {
    // The window is not restored here: the host is going away with it.
    clearFullScreenTransition();
    removeScreenObserver();
    removeAuxiliaryWindowObservers();
}

void DesktopKioskModePlugin::registerChannel(HostChannelRegistry& registry) {
    // The registry keeps this handler and may outlive the plugin; a call after that is answered as
    // not implemented.
    QPointer<DesktopKioskModePlugin> self(this);
    registry.registerChannel(QString::fromLatin1(kChannel), [self](const QString& method, const QVariant&, HostReply reply) {
        if (!self) {
            reply.notImplemented();
            return;
        }
        self->handle(method, reply);
    });
}

void DesktopKioskModePlugin::handle(const QString& method, HostReply reply) {
    if (method == QLatin1String("getPlatformVersion")) {
        reply.value(PlatformDeviceIdReader::platformVersion());
    } else if (method == QLatin1String("isInKioskMode")) {
        // This is also true while a change is under way, not only when the window is locked.
        reply.value(_state != TransitionState::inactive);
    } else if (method == QLatin1String("enableKioskMode")) {
        enable(reply);
    } else if (method == QLatin1String("disableKioskMode")) {
        disable(reply);
    } else {
        reply.notImplemented();
    }
}

void DesktopKioskModePlugin::enable(HostReply reply) {
    if (_state != TransitionState::inactive) {
        // A repeated request starts nothing: it gets true when the window is already locked and
        // false while a change is running.
        reply.value(_state == TransitionState::active);
        return;
    }
    QWidget* w = _window ? _window() : nullptr;
    if (!w) {
        reply.error(QStringLiteral("window_unavailable"), QString::fromUtf8(kKioskWindowUnavailable));
        return;
    }
    // State and reply are set before anything else happens, because without native full screen
    // enterKioskMode() runs and answers before this method returns, and fitWindowToScreen() does
    // nothing while the state is inactive.
    _state = TransitionState::enabling;
    _pending = reply;
    if (!w->isFullScreen()) {
        enterKioskMode(false);
        return;
    }
    // Saved only once full screen is left, so that release gives back the ordinary window.
    awaitFullScreenTransition(
        false, [this] { enterKioskMode(true); }, QStringLiteral("exit_full_screen_failed"),
        QString::fromUtf8(kKioskExitFullScreenFailed));
}

void DesktopKioskModePlugin::disable(HostReply reply) {
    if (_state == TransitionState::inactive) {
        reply.value(true);
        return;
    }
    if (_state != TransitionState::active) {
        reply.error(QStringLiteral("transition_in_progress"), QString::fromUtf8(kKioskTransitionInProgress));
        return;
    }
    if (!(_window ? _window() : nullptr) || !_adapter.isLocked()) {
        // The window (or what it looked like before) is gone: nothing can be given back.
        removeAuxiliaryWindowObservers();
        restoreAuxiliaryWindows();
        removeScreenObserver();
        _wasNativeFullScreen = false;
        _state = TransitionState::inactive;
        reply.error(QStringLiteral("window_state_unavailable"), QString::fromUtf8(kKioskWindowStateUnavailable));
        return;
    }
    // The state changes and the observers go before any window is touched, so focus or screen
    // signals caused by the steps below neither raise a window again nor refit the main one.
    _state = TransitionState::disabling;
    _pending = reply;
    removeScreenObserver();
    removeAuxiliaryWindowObservers();
    restoreAuxiliaryWindows();
    // The lock ends here, before full screen is asked for again; that is why a failure after this
    // point still counts as released.
    _adapter.disableNow();
    if (!_wasNativeFullScreen) {
        finishDisabling();
        return;
    }
    awaitFullScreenTransition(
        true, [this] { finishDisabling(); }, QStringLiteral("restore_full_screen_failed"),
        QString::fromUtf8(kKioskRestoreFullScreenFailed));
}

void DesktopKioskModePlugin::enterKioskMode(bool wasNativeFullScreen) {
    // Ends the wait that may have led here, so a further state signal cannot enter a second time.
    clearFullScreenTransition();
    _wasNativeFullScreen = wasNativeFullScreen;
    try {
        _adapter.enableNow();
    } catch (const std::exception&) {
        // The window went away while full screen was being left.
        failTransition(QStringLiteral("window_unavailable"), QString::fromUtf8(kKioskWindowUnavailable));
        return;
    }
    fitWindowToScreen();
    installScreenObserver();
    // This has to come before the auxiliary windows are handled, as raiseAuxiliaryWindow() does
    // nothing in any other state. The reply goes last, so the caller hears true only once
    // everything is in place.
    _state = TransitionState::active;
    installAuxiliaryWindowObservers();
    answerPending([](HostReply& r) { r.value(true); });
}

void DesktopKioskModePlugin::finishDisabling() {
    clearFullScreenTransition();
    _wasNativeFullScreen = false;
    _state = TransitionState::inactive;
    answerPending([](HostReply& r) { r.value(true); });
}

void DesktopKioskModePlugin::failTransition(const QString& code, const QString& message) {
    // Read before the reset below, because it decides the answer: a failure while enabling returns
    // the error, one while disabling returns true with a logged warning.
    const TransitionState was = _state;
    clearFullScreenTransition();
    removeAuxiliaryWindowObservers();
    restoreAuxiliaryWindows();
    _wasNativeFullScreen = false;
    _state = TransitionState::inactive;
    if (was == TransitionState::disabling) {
        // The window is unlocked; only getting full screen back failed.
        qWarning().noquote() << QStringLiteral("desktop_kiosk_mode: ") + message;
        answerPending([](HostReply& r) { r.value(true); });
        return;
    }
    answerPending([&](HostReply& r) { r.error(code, message); });
}

// Asks for the change of full screen and waits for it in two ways: the native window's state
// signal, and a timeout that checks the state once more in case no signal came. Both success
// callbacks passed in begin by clearing the wait, so whichever way comes first closes the other. A
// failure goes through failTransition(), which clears it as well.
void DesktopKioskModePlugin::awaitFullScreenTransition(bool wantFullScreen, std::function<void()> onSuccess,
                                                       const QString& failureCode, const QString& failureMessage) {
    clearFullScreenTransition();
    QWidget* w = _window ? _window() : nullptr;
    if (!w) {
        failTransition(failureCode, failureMessage);
        return;
    }
    QPointer<QWidget> window(w);
    auto reached = [window, wantFullScreen] { return window && window->isFullScreen() == wantFullScreen; };
    // windowHandle() is null until the native window exists, and winId() creates it. Without a
    // handle only the timeout could end the wait.
    w->winId();  // the native window carries the state signal
    if (QWindow* handle = w->windowHandle()) {
        _transitionObserver = connect(handle, &QWindow::windowStateChanged, this, [this, reached, onSuccess] {
            if (reached()) {
                onSuccess();
            }
        });
    }
    QPointer<DesktopKioskModePlugin> self(this);
    _transitionTimeout = Clock::instance().singleShot(_timeoutMs, [self, window, reached, onSuccess, failureCode,
                                                                   failureMessage] {
        if (!self || !window) {
            return;
        }
        if (reached()) {
            onSuccess();
        } else {
            self->failTransition(failureCode, failureMessage);
        }
    });
    // The change is requested last, because the state signal may come during this very call and
    // would be missed if the observer were connected afterwards.
    if (_toggle) {
        _toggle(w, wantFullScreen);
    } else if (wantFullScreen) {
        w->showFullScreen();
    } else {
        w->showNormal();
    }
}

void DesktopKioskModePlugin::clearFullScreenTransition() {
    _transitionTimeout.reset();
    // Disconnecting an empty connection does nothing, so this may be called when no wait is open.
    QObject::disconnect(_transitionObserver);
    _transitionObserver = {};
}

void DesktopKioskModePlugin::fitWindowToScreen() {
    // Screen signals can arrive at other times; a window that is being released or is not locked
    // must keep its own geometry.
    if (_state != TransitionState::enabling && _state != TransitionState::active) {
        return;
    }
    QWidget* w = _window ? _window() : nullptr;
    if (!w) {
        return;
    }
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // This is the full geometry, not the available one, so panels are covered too: on a
        // 1920x1080 screen with a 40 pixel panel the window gets 1080 rows, not 1040. With no
        // screen at all the window stays as it is.
        w->setGeometry(screen->geometry());
    }
}

void DesktopKioskModePlugin::installScreenObserver() {
    // Starting from no connections lets follow call this method again without doubling them. The
    // repeat is needed because a screen just added has no geometryChanged connection yet.
    removeScreenObserver();
    QWidget* w = _window ? _window() : nullptr;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!w || !app) {
        return;
    }
    auto follow = [this] {
        fitWindowToScreen();
        installScreenObserver();  // the window's screen may be another one now
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        _screenObservers.append(connect(screen, &QScreen::geometryChanged, this, [this] { fitWindowToScreen(); }));
    }
    _screenObservers.append(connect(app, &QGuiApplication::screenAdded, this, follow));
    _screenObservers.append(connect(app, &QGuiApplication::screenRemoved, this, follow));
    if (QWindow* handle = w->windowHandle()) {
        _screenObservers.append(connect(handle, &QWindow::screenChanged, this, [this] { fitWindowToScreen(); }));
    }
}

void DesktopKioskModePlugin::removeScreenObserver() {
    for (const QMetaObject::Connection& c : std::as_const(_screenObservers)) {
        QObject::disconnect(c);
    }
    _screenObservers.clear();
}

void DesktopKioskModePlugin::answerPending(const std::function<void(HostReply&)>& give) {
    if (!_pending) {
        return;
    }
    HostReply reply = *_pending;
    // The slot is emptied before the reply is given, so a request made from within the reply can
    // store its own, and a second call here answers nobody. The callers have set the final state
    // by then, so such a request also meets the new state.
    _pending.reset();
    give(reply);
}

void DesktopKioskModePlugin::installAuxiliaryWindowObservers() {
    removeAuxiliaryWindowObservers();
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        return;
    }
    _auxiliaryObservers.append(connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
        // The focus window is null when no window of the application has the focus.
        if (w) {
            raiseAuxiliaryWindow(w);
        }
    }));
    // Windows already open when the lock begins may never gain focus anew, so the visible ones are
    // raised here.
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->isVisible()) {
            raiseAuxiliaryWindow(w);
        }
    }
}

void DesktopKioskModePlugin::removeAuxiliaryWindowObservers() {
    for (const QMetaObject::Connection& c : std::as_const(_auxiliaryObservers)) {
        QObject::disconnect(c);
    }
    _auxiliaryObservers.clear();
}

// Lifts another top-level window above the locked one by adding the stay-on-top flag, after its
// own flags have been saved. It may be called repeatedly for the same window, as one already in
// the map is left alone.
void DesktopKioskModePlugin::raiseAuxiliaryWindow(QWindow* window) {
    if (_state != TransitionState::active) {
        return;
    }
    QWidget* main = _window ? _window() : nullptr;
    if (!main || !window) {
        return;
    }
    const Qt::WindowType type = window->type();
    // The locked window itself, dialogs and other windows that belong to a parent, and popups
    // (menus, tool tips) keep their place.
    if (window == main->windowHandle() || window->transientParent() || type == Qt::Popup || type == Qt::ToolTip ||
        type == Qt::SplashScreen || _auxiliaryWindows.contains(window)) {
        return;
    }
    // Saved before the flag is added, or the release would give back the stay-on-top flags. The
    // entry also stops a nested call: requestActivate() can change the focus window and lead here
    // again.
    _auxiliaryWindows.insert(window, AuxiliaryWindowState{window, window->flags()});
    // A window hidden or closed while locked gets its own flags back at once and is forgotten:
    // shown again, it is raised again from those flags, not from the stay-on-top ones.
    QPointer<QWindow> guard(window);
    _auxiliaryObservers.append(connect(window, &QWindow::visibleChanged, this, [this, guard](bool visible) {
        if (!visible && guard && _auxiliaryWindows.contains(guard.data())) {
            // The entry leaves the map before the flags change, so a visibility signal caused by
            // setFlags() finds nothing and ends there.
            const AuxiliaryWindowState saved = _auxiliaryWindows.take(guard.data());
            guard->setFlags(saved.flags);
        }
    }));
    // When destroyed arrives the object is no longer a full QWindow, so the raw pointer serves
    // only as the key to remove.
    _auxiliaryObservers.append(connect(window, &QObject::destroyed, this, [this, window] { _auxiliaryWindows.remove(window); }));
    window->setFlags(window->flags() | Qt::WindowStaysOnTopHint);
    window->raise();
    window->requestActivate();
}

// Gives the windows still in the map their saved flags; those hidden or destroyed during the lock
// have already left it. The callers remove the auxiliary observers just before, so changes made
// here cannot raise a window again. An empty map is fine, as when enabling fails before anything
// was raised.
void DesktopKioskModePlugin::restoreAuxiliaryWindows() {
    // Taken first: a change of flags may hide and show a window, which must not touch the map.
    const auto raised = std::exchange(_auxiliaryWindows, {});
    for (const AuxiliaryWindowState& saved : raised) {
        if (saved.window) {
            saved.window->setFlags(saved.flags);
        }
    }
}
