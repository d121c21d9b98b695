#pragma once
// The host's "desktop_kiosk_mode" channel: locks the main window for the writing lock through
// KioskWindowAdapter, one transition at a time. A window already in full screen leaves it
// before locking and gets it back after release; each of these is awaited for at most
// transitionTimeoutMs. While locked the window follows changes of its screen.
#include "platform/desktop_kiosk_mode/kiosk_window_adapter.h"
#include "platform/host_channels/host_channel_registry.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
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

    std::function<QWidget*()> _window;
    KioskWindowAdapter _adapter;
    TransitionState _state = TransitionState::inactive;
    bool _wasNativeFullScreen = false;
    std::optional<HostReply> _pending;
    QMetaObject::Connection _transitionObserver;
    QTimer* _transitionTimeout = nullptr;
    QList<QMetaObject::Connection> _screenObservers;
    int _timeoutMs = transitionTimeoutMs;
    FullScreenToggle _toggle;
};
