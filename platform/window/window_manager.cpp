/*
 * Wraps the application's main window: places it on the screen, changes its state and turns its Qt
 * events into listener calls. Events arrive through a filter that setWindow installs, so it has to
 * come first; sizing and showing do nothing without a window. applyOptions places the window
 * before its frame is known and leaves a small count of checks, which the filter spends on Show
 * and Move events to fit the framed window. destroy sets a flag that lets its own close past the
 * hold on the close button.
 */
#include "platform/window/window_manager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindowStateChangeEvent>
#include <algorithm>

WindowManager& WindowManager::instance() {
    static WindowManager manager;
    return manager;
}

void WindowManager::setWindow(QWidget* window) {
    if (_window) {
        _window->removeEventFilter(this);
    }
    _window = window;
    _destroying = false;
    // Taken from the window as it stands, so one handed over in full screen still reports its
    // first leaving.
    _wasFullScreen = window && (window->windowState() & Qt::WindowFullScreen);
    if (_window) {
        _window->installEventFilter(this);
    }
}

void WindowManager::applyOptions(QSize size, QSize minimumSize) {
    if (!_window) {
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        _window->setMinimumSize(minimumSize);
        _window->resize(size);
        return;
    }
    // The size comes from the whole display; panels and docks make the work area smaller, and
    // a window taller than it would open with its bottom off the screen.
    const QRect area = screen->availableGeometry();
    // The minimum is cut first, because Qt does not resize a widget below it. On a work area of
    // 1920x1040 a wanted 1200x1100 becomes 1200x1040.
    _window->setMinimumSize(minimumSize.boundedTo(area.size()));
    const QSize fitted = size.boundedTo(area.size());
    _window->resize(fitted);
    QRect frame(QPoint(0, 0), fitted);
    frame.moveCenter(area.center());
    _window->move(frame.topLeft());
    // The title bar is known only once the window manager has framed the window.
    _framingChecks = 3;
}

void WindowManager::fitFrameIntoWorkArea() {
    if (!_window || !_window->isVisible() || _window->isFullScreen() || _window->isMaximized()) {
        return;
    }
    QScreen* screen = _window->screen() ? _window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect client = _window->geometry();
    const QRect frame = _window->frameGeometry();
    const int decorationWidth = frame.width() - client.width();
    const int decorationHeight = frame.height() - client.height();
    // Room for the content once the frame is taken off: 1920x1040 with a 30-pixel title bar leaves
    // 1920x1010, so a client height of 1040 shrinks to 1010. The floor of 1 keeps the size
    // positive.
    const QSize room(std::max(1, area.width() - decorationWidth), std::max(1, area.height() - decorationHeight));
    if (client.width() > room.width() || client.height() > room.height()) {
        _window->setMinimumSize(_window->minimumSize().boundedTo(room));
        _window->resize(client.size().boundedTo(room));
    }
    QRect placed = _window->frameGeometry();
    // right() is the last column inside the area, hence the + 1: with columns 0 to 1919 and a
    // frame 1200 wide, left may be at most 720. For a frame wider than the area, the inner max
    // keeps clamp's upper bound from falling below its lower one, and the left edge wins.
    placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - placed.width() + 1)));
    placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() - placed.height() + 1)));
    if (placed.topLeft() != _window->frameGeometry().topLeft()) {
        _window->move(placed.topLeft());
    }
    // A frame has been seen, so checking ends and later moves by the user are left alone. With no
    // decoration yet, the remaining checks wait for later events.
    if (decorationHeight > 0 || decorationWidth > 0) {
        _framingChecks = 0;
    }
}

void WindowManager::showAndFocus() {
    if (!_window) {
        return;
    }
    _window->show();
    _window->raise();
    _window->activateWindow();
    _window->setFocus(Qt::ActiveWindowFocusReason);
}

bool WindowManager::isMinimized() const {
    return _window && _window->isMinimized();
}

void WindowManager::minimize() {
    if (_window) {
        _window->showMinimized();
    }
}

void WindowManager::restore() {
    if (!_window) {
        return;
    }
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    _window->setWindowState(_window->windowState() & ~Qt::WindowMinimized);
    _window->show();
    _window->raise();
    _window->activateWindow();
}

bool WindowManager::isFullScreen() const {
    return _window && (_window->windowState() & Qt::WindowFullScreen);
}

void WindowManager::setFullScreen(bool fullScreen) {
    if (!_window || isFullScreen() == fullScreen) {
        return;
    }
    if (fullScreen) {
        _window->showFullScreen();
    } else {
        _window->setWindowState(_window->windowState() & ~Qt::WindowFullScreen);
        _window->show();
    }
}

void WindowManager::addListener(WindowListener* listener) {
    // Kept once however often it is added, so an event is not reported to it twice. The pointer is
    // not owned: a listener must be removed before it is destroyed.
    if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) {
        _listeners.push_back(listener);
    }
}

void WindowManager::removeListener(WindowListener* listener) {
    std::erase(_listeners, listener);
}

void WindowManager::destroy() {
    if (_destroyHandler) {
        _destroyHandler();
        return;
    }
    // Set before the close, or the event filter would turn it into onWindowClose while the hold is
    // on. It stays set until the next setWindow.
    _destroying = true;
    if (_window) {
        _window->close();
    }
    QCoreApplication::quit();
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _window) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Close:
        if (_preventClose && !_destroying) {
            // Ignoring the event makes QWidget::close leave the window open, and returning true
            // keeps it from the window's own handler. What follows is up to the listeners.
            event->ignore();
            notify([](WindowListener* l) { l->onWindowClose(); });
            return true;
        }
        break;
    case QEvent::Show:
    case QEvent::Move:
        if (_framingChecks > 0) {
            // Counted down before the call, because the fitting may move the window and bring a
            // nested Move event here; the count bounds that.
            --_framingChecks;
            fitFrameIntoWorkArea();
        }
        break;
    case QEvent::Resize:
        notify([](WindowListener* l) { l->onWindowResize(); });
        break;
    case QEvent::WindowActivate:
        notify([](WindowListener* l) { l->onWindowFocus(); });
        break;
    case QEvent::WindowStateChange: {
        // The event comes after the change, so the earlier state has to be remembered. Only the
        // step from minimised to not minimised raises onWindowRestore; minimising itself raises
        // nothing.
        bool minimized = _window->isMinimized();
        if (_wasMinimized && !minimized) {
            notify([](WindowListener* l) { l->onWindowRestore(); });
        }
        _wasMinimized = minimized;
        const bool fullScreen = isFullScreen();
        if (_wasFullScreen && !fullScreen) {
            notify([](WindowListener* l) { l->onWindowLeaveFullScreen(); });
        }
        _wasFullScreen = fullScreen;
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
