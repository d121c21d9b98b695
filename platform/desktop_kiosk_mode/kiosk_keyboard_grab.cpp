#include "platform/desktop_kiosk_mode/kiosk_keyboard_grab.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {
xcb_connection_t* kioskXcbConnection() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

QString kioskGrabStatusText(uint8_t status) {
    switch (status) {
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
        return QStringLiteral("键盘已被其他程序占用");
    case XCB_GRAB_STATUS_NOT_VIEWABLE:
        return QStringLiteral("窗口尚未显示");
    case XCB_GRAB_STATUS_FROZEN:
        return QStringLiteral("键盘被其他程序冻结");
    default:
        return QStringLiteral("X 服务器拒绝（%1）").arg(status);
    }
}
}  // namespace

KioskKeyboardGrab::KioskKeyboardGrab() {
    _retry = new QTimer(this);
    _retry->setInterval(retryEveryMs);
    QObject::connect(_retry, &QTimer::timeout, this, [this] { attempt(); });
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The X connection is gone after the application: let go while it is still there.
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { release(); });
    }
}

KioskKeyboardGrab::~KioskKeyboardGrab() {
    release();
}

void KioskKeyboardGrab::grab(QWidget* window) {
    release();
    if (!window || !kioskXcbConnection()) {
        return;
    }
    _window = window;
    // Application-wide: the popups' hiding is watched as well as the window's.
    qApp->installEventFilter(this);
    // A destroyed window's grab ends with it on the server.
    QObject::connect(window, &QObject::destroyed, this, [this] {
        _retry->stop();
        _grabbed = false;
    });
    _triesLeft = retryForMs / retryEveryMs;
    attempt();
}

void KioskKeyboardGrab::release() {
    _retry->stop();
    if (qApp) {
        qApp->removeEventFilter(this);
    }
    if (_window) {
        QObject::disconnect(_window, nullptr, this, nullptr);
    }
    ungrab();
    _window.clear();
}

void KioskKeyboardGrab::ungrab() {
    if (!_grabbed) {
        return;
    }
    _grabbed = false;
    if (xcb_connection_t* c = kioskXcbConnection()) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

KioskKeyboardGrab::Attempt KioskKeyboardGrab::tryGrab(QString* reason) {
    xcb_connection_t* c = kioskXcbConnection();
    // The window's own handle: QWidget::winId() still names the native window that a change
    // of the window flags replaced.
    QWindow* handle = _window ? _window->windowHandle() : nullptr;
    if (!c || !handle) {
        *reason = QStringLiteral("窗口不存在");
        return Attempt::failed;
    }
    // Keys for our own windows keep their usual way; only the rest is turned to this one.
    const xcb_grab_keyboard_cookie_t cookie = xcb_grab_keyboard(
        c, 1, xcb_window_t(handle->winId()), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = nullptr;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(c, cookie, &error);
    const uint8_t status = reply ? reply->status : uint8_t(0xFF);
    std::free(reply);
    if (error) {
        *reason = QStringLiteral("X 错误 %1").arg(error->error_code);
        std::free(error);
        return Attempt::failed;
    }
    if (status == XCB_GRAB_STATUS_SUCCESS) {
        return Attempt::granted;
    }
    *reason = kioskGrabStatusText(status);
    const bool passes = status == XCB_GRAB_STATUS_ALREADY_GRABBED || status == XCB_GRAB_STATUS_NOT_VIEWABLE ||
                        status == XCB_GRAB_STATUS_FROZEN;
    return passes ? Attempt::retry : Attempt::failed;
}

void KioskKeyboardGrab::attempt() {
    QString reason;
    const Attempt result = tryGrab(&reason);
    if (result == Attempt::granted) {
        _retry->stop();
        _grabbed = true;
        return;
    }
    if (result == Attempt::retry && --_triesLeft > 0) {
        if (!_retry->isActive()) {
            _retry->start();
        }
        return;
    }
    _retry->stop();
    qWarning().noquote() << QStringLiteral("锁定全屏无法独占键盘，切换程序的按键未被拦截: ") + reason;
}

// Qt lets go of the keyboard when the last of its popups (a menu, a combo box list) closes,
// which ends this grab as well: take it again once the popup is gone.
void KioskKeyboardGrab::regrab() {
    // While another popup is still open Qt keeps the keyboard for it.
    if (!_grabbed || !_window || QApplication::activePopupWidget()) {
        return;
    }
    QString reason;
    if (tryGrab(&reason) != Attempt::granted) {
        _grabbed = false;
        qWarning().noquote() << QStringLiteral("锁定全屏无法独占键盘，切换程序的按键未被拦截: ") + reason;
    }
}

bool KioskKeyboardGrab::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched != _window && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->windowType() == Qt::Popup) {
        QTimer::singleShot(0, this, [this] { regrab(); });
        return false;
    }
    if (watched != _window) {
        return false;
    }
    if (event->type() == QEvent::Hide) {
        // Hidden for good (closed, minimised), not just while its native window is made anew.
        QTimer::singleShot(0, this, [this, w = QPointer<QWidget>(_window)] {
            if (w && w == _window && !w->isVisible()) {
                release();
            }
        });
    } else if (event->type() == QEvent::WinIdChange && (_grabbed || _retry->isActive())) {
        // The server ended the grab with the old native window: grab for the new one.
        _grabbed = false;
        _triesLeft = retryForMs / retryEveryMs;
        _retry->start();
    }
    return false;
}
