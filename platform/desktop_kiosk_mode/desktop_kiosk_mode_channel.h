#pragma once
// The host's "desktop_kiosk_mode" channel: locks the main window for the writing lock through
// KioskWindowAdapter, one transition at a time. A window already in full screen leaves it
// before locking and gets it back after release; each of these is awaited for at most
// transitionTimeoutMs on the clock. While locked the window follows changes of its screen, and
// another top-level window that takes the focus (not a transient one, not a popup) is lifted
// above it once; release gives those windows their flags back.
#include "platform/clock/clock.h"
#include "platform/desktop_kiosk_mode/kiosk_window_adapter.h"
#include "platform/host_channels/host_channel_registry.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QHash>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

class DesktopKioskModePlugin : public QObject {
public:
    static constexpr char kChannel[] = "desktop_kiosk_mode";
    static constexpr int transitionTimeoutMs = 5000;
    enum class TransitionState { inactive, enabling, active, disabling };

    explicit DesktopKioskModePlugin(std::function<QWidget*()> window, QObject* parent = nullptr);
    ~DesktopKioskModePlugin() override;

    void registerChannel(HostChannelRegistry& registry);
    void handle(const QString& method, HostReply reply);

    TransitionState transitionState() const { return _state; }
    const KioskWindowAdapter& adapter() const { return _adapter; }
    // The other windows lifted above the locked one.
    int raisedWindowCount() const { return int(_auxiliaryWindows.size()); }
    // Tests shorten the wait for the window's full-screen change.
    void setTransitionTimeoutForTesting(int ms) { _timeoutMs = ms; }
    // Tests stand in for a window manager that carries the full-screen request out later,
    // or never.
    using FullScreenToggle = std::function<void(QWidget* window, bool fullScreen)>;
    void setFullScreenToggleForTesting(FullScreenToggle toggle) { _toggle = std::move(toggle); }

private:
    void enable(HostReply reply);
    void disable(HostReply reply);
    void enterKioskMode(bool wasNativeFullScreen);
    void finishDisabling();
    void failTransition(const QString& code, const QString& message);
    // Asks the window for full screen (or to leave it) and waits for the state or the timeout.
    void awaitFullScreenTransition(bool wantFullScreen, std::function<void()> onSuccess, const QString& failureCode,
                                   const QString& failureMessage);
    void clearFullScreenTransition();
    void fitWindowToScreen();
    void installScreenObserver();
    void removeScreenObserver();
    void answerPending(const std::function<void(HostReply&)>& give);
    void installAuxiliaryWindowObservers();
    void removeAuxiliaryWindowObservers();
    void raiseAuxiliaryWindow(QWindow* window);
    void restoreAuxiliaryWindows();

    std::function<QWidget*()> _window;
    KioskWindowAdapter _adapter;
    TransitionState _state = TransitionState::inactive;
    bool _wasNativeFullScreen = false;
    std::optional<HostReply> _pending;
    QMetaObject::Connection _transitionObserver;
    std::unique_ptr<ClockTimer> _transitionTimeout;
    QList<QMetaObject::Connection> _screenObservers;
    int _timeoutMs = transitionTimeoutMs;
    FullScreenToggle _toggle;
    // Other windows lifted above the locked one, with the flags they had.
    struct AuxiliaryWindowState {
        QPointer<QWindow> window;
        Qt::WindowFlags flags;
    };
    QHash<QWindow*, AuxiliaryWindowState> _auxiliaryWindows;
    QList<QMetaObject::Connection> _auxiliaryObservers;
};
