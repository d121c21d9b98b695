#include "platform/desktop_kiosk_mode/kiosk_window_adapter.h"

#include <QScreen>
#include <stdexcept>

KioskWindowAdapter::KioskWindowAdapter(std::function<QWidget*()> window) : _window(std::move(window)) {}

KioskWindowAdapter::~KioskWindowAdapter() = default;

QCoro::Task<QVariant> KioskWindowAdapter::enableKioskMode() {
    co_return enableNow();
}

QVariant KioskWindowAdapter::enableNow() {
    QWidget* w = _window ? _window() : nullptr;
    if (!w) {
        throw std::runtime_error("写作窗口不存在");
    }
    if (_saved) {
        return QVariant(true); // already held
    }
    _saved = Saved{w, w->saveGeometry(), w->windowFlags(), w->windowState()};
    // Changing the flags re-creates the native window, which hides it: show it again.
    w->setWindowFlags(w->windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    w->show();
    // Without a window manager to honour the full-screen state, the geometry still covers
    // the screen.
    if (QScreen* screen = w->screen()) {
        w->setGeometry(screen->geometry());
    }
    w->showFullScreen();
    w->raise();
    w->activateWindow();
    if (!_keyboard) {
        _keyboard = std::make_unique<KioskKeyboardGrab>();
    }
    // Its failure is logged there; the lock holds without it.
    _keyboard->grab(w);
    return QVariant(true);
}

QCoro::Task<QVariant> KioskWindowAdapter::disableKioskMode() {
    co_return disableNow();
}

QVariant KioskWindowAdapter::disableNow() {
    if (_keyboard) {
        _keyboard->release();
    }
    if (!_saved) {
        return QVariant(true); // nothing held
    }
    QWidget* w = _saved->window;
    if (!w) {
        _saved.reset();
        return QVariant(true); // the window is gone, and its lock with it
    }
    const Saved saved = *_saved;
    _saved.reset();
    w->setWindowFlags(saved.flags);
    w->setWindowState(saved.states & ~Qt::WindowFullScreen);
    w->restoreGeometry(saved.geometry);
    if (saved.states & Qt::WindowFullScreen) {
        w->showFullScreen();
    } else if (saved.states & Qt::WindowMaximized) {
        w->showMaximized();
    } else if (saved.states & Qt::WindowMinimized) {
        w->showMinimized();
    } else {
        w->showNormal();
    }
    w->raise();
    w->activateWindow();
    return QVariant(true);
}
