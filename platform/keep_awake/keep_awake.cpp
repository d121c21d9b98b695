/*
 * Keeps the screen from blanking while asked to, through the session bus's screen saver service
 * or, failing that, the X server's own saver. setActive() only records the wish; sync() compares
 * it with what is held and sends at most one bus call at a time. Each answer runs sync() again, so
 * a wish changed meanwhile is caught up with. A cookie from the service or the X11 flag marks what
 * is held.
 */
#include "platform/keep_awake/keep_awake.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

// The two XScreenSaver calls and XFlush, declared here: Xlib's headers define macros (Bool,
// None, Status...) that break Qt code compiled after them.
extern "C" {
int XScreenSaverQueryExtension(Display* display, int* eventBase, int* errorBase);
void XScreenSaverSuspend(Display* display, int suspend);
int XFlush(Display* display);
}

KeepAwake& KeepAwake::instance() {
    // Made on the first call and not deleted, so the destructor does not run for this instance.
    static KeepAwake* awake = new KeepAwake(QDBusConnection::sessionBus());
    return *awake;
}

KeepAwake::KeepAwake(QDBusConnection bus, QObject* parent) : QObject(parent), _bus(std::move(bus)) {}

KeepAwake::~KeepAwake() {
    // The release is sent without waiting for an answer, as nobody is left to receive it.
    if (_cookie && _bus.isConnected()) {
        QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                        QString::fromLatin1(service), QStringLiteral("UnInhibit"));
        m << *_cookie;
        _bus.asyncCall(m);
    }
    suspendX11(false);
}

void KeepAwake::setActive(bool on) {
    _wanted = on;
    sync();
}

// One request at a time; the answer of an Inhibit that arrives after the writer switched off
// is released at once.
void KeepAwake::sync() {
    // Switching on and off quickly sends Inhibit, then returns here with _wanted false. When the
    // answer brings cookie 7, sync() sees something held but not wanted and sends UnInhibit with
    // 7.
    if (_pending) {
        return;
    }
    if (_wanted == (_cookie.has_value() || _x11Suspended)) {
        return;
    }
    if (!_wanted) {
        if (_x11Suspended) {
            suspendX11(false);
        }
        if (_cookie) {
            QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                            QString::fromLatin1(service), QStringLiteral("UnInhibit"));
            m << *_cookie;
            // Given up when the call is sent, whatever the answer; a failed release is not
            // repeated.
            _cookie.reset();
            _pending = true;
            auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(m), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
                watcher->deleteLater();
                _pending = false;
                // _pending is already false, so a slot may call setActive() from here. If that
                // sends a new call, the sync() below returns at once.
                Q_EMIT settled();
                sync();
            });
        }
        return;
    }
    if (!_bus.isConnected()) {
        suspendX11(true);
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                    QString::fromLatin1(service), QStringLiteral("Inhibit"));
    m << QCoreApplication::applicationName() << QStringLiteral("屏幕常亮");
    _pending = true;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(m), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        _pending = false;
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isValid()) {
            // The number is needed to release this request later. Being optional, a cookie of 0
            // still counts as held.
            _cookie = reply.value();
        } else {
            // No screen saver service on this desktop: the X server's own saver.
            suspendX11(true);
        }
        Q_EMIT settled();
        sync();
    });
}

void KeepAwake::suspendX11(bool on) {
    // The X server counts suspends per client, so each must be matched by one release; this test
    // keeps them paired.
    if (on == _x11Suspended) {
        return;
    }
    // Null when the application does not run on X11; nothing is suspended then and the flag stays
    // as it was.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) {
        return;
    }
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error)) {
        return;
    }
    XScreenSaverSuspend(display, on ? 1 : 0);
    // Xlib buffers requests; without the flush this one could wait until some later X traffic.
    XFlush(display);
    _x11Suspended = on;
}
