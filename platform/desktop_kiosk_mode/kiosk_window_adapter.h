#pragma once
// The locked full screen on X11, carried out on the main window: frameless, above the other
// windows, full screen, raised and active, with the keyboard grabbed so that the window
// manager's switch keys reach the lock; leaving gives the window back its geometry, flags and
// state exactly. X11 cannot forbid switching to other programs by the mouse or another
// client: this is the best the desktop allows without a window manager of our own.
#include "platform/desktop_kiosk_mode/desktop_kiosk_mode.h"
#include "platform/desktop_kiosk_mode/kiosk_keyboard_grab.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class KioskInputMethodFollower;

class KioskWindowAdapter : public DesktopKioskModePlatform {
public:
    // The window to lock, asked for at every call.
    explicit KioskWindowAdapter(std::function<QWidget*()> window);
    ~KioskWindowAdapter() override;

    QCoro::Task<QVariant> enableKioskMode() override;
    QCoro::Task<QVariant> disableKioskMode() override;
    // The same work, done before returning (the host's channel drives these).
    QVariant enableNow();
    QVariant disableNow();

    bool isLocked() const { return _saved.has_value(); }
    // The X server granted the lock's keyboard grab (never off X11).
    bool isKeyboardGrabbed() const { return _keyboard && _keyboard->isGrabbed(); }

private:
    struct Saved {
        QPointer<QWidget> window;
        QByteArray geometry;
        Qt::WindowFlags flags;
        Qt::WindowStates states;
    };
    // Keeps the input method's place on the focused field while the window changes.
    void followInputMethod(QWidget* window);

    std::function<QWidget*()> _window;
    std::optional<Saved> _saved;
    // Lives with the window it follows.
    QPointer<KioskInputMethodFollower> _follower;
    // Made with the first lock: it needs the application.
    std::unique_ptr<KioskKeyboardGrab> _keyboard;
};
