/*
 * Reports the main window's state, both on request and as change signals. read takes a snapshot
 * from the native window; listen joins the application's state signal, an event filter on the
 * widget and the activation signal of its QWindow. That last one needs an existing QWindow, so the
 * connection is tried when listening starts and again on show and on a new window id.
 */
#include "platform/window/window_state_source.h"

#include "platform/window/window_manager.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <stdexcept>

QCoro::Task<EditorWindowState> QtEditorWindowStateSource::read() {
    QWidget* widget = WindowManager::instance().window();
    QWindow* window = widget ? widget->windowHandle() : nullptr;
    if (!window) {
        // Thrown inside a coroutine, so it reaches the caller when the task is awaited, not at the
        // call. A widget that has no native window yet ends here as well.
        throw std::runtime_error("写作窗口不存在");
    }
    EditorWindowState state;
    state.focused = window->isActive();
    state.visible = window->isVisible();
    state.minimized = window->windowStates().testFlag(Qt::WindowMinimized);
    co_return state;
}

void QtEditorWindowStateSource::listen(bool on) {
    // Everything is taken down first whatever the argument, so a second listen(true) does not
    // report changes twice and moves on to the current main window.
    disconnect(_lifecycleConnection);
    disconnect(_activeConnection);
    _lifecycleConnection = {};
    _activeConnection = {};
    if (_watched) {
        _watched->removeEventFilter(this);
        _watched = nullptr;
    }
    if (!on) {
        return;
    }
    _lifecycleConnection = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                   [this](Qt::ApplicationState) { Q_EMIT changed(Change::lifecycle); });
    attach();
}

void QtEditorWindowStateSource::attach() {
    QWidget* widget = WindowManager::instance().window();
    if (!widget) {
        return;
    }
    // Show and hide arrive on the widget; activation on its QWindow, which exists only once
    // the widget was shown.
    _watched = widget;
    widget->installEventFilter(this);
    _wasMinimized = widget->isMinimized();
    followActivation();
}

void QtEditorWindowStateSource::followActivation() {
    auto* widget = qobject_cast<QWidget*>(_watched.data());
    QWindow* window = widget ? widget->windowHandle() : nullptr;
    // This runs on each Show, so an existing connection ends it here; otherwise every show would
    // add another focus report.
    if (!window || _activeConnection) {
        return;
    }
    _activeConnection = connect(window, &QWindow::activeChanged, this, [this, window] {
        Q_EMIT changed(window->isActive() ? Change::focus : Change::blur);
    });
}

bool QtEditorWindowStateSource::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watched) {
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            followActivation();
            Q_EMIT changed(Change::show);
            break;
        case QEvent::Hide:
            Q_EMIT changed(Change::hide);
            break;
        case QEvent::WinIdChange:
            // A new native window comes with a new QWindow (Qt recreates a shown window when
            // its first GL widget arrives): follow that one.
            disconnect(_activeConnection);
            _activeConnection = {};
            followActivation();
            break;
        case QEvent::WindowStateChange: {
            const bool minimized = widget->isMinimized();
            // The order decides: a maximised window coming back from minimised reports restore
            // alone, and going from maximised to normal reports nothing.
            if (minimized) {
                Q_EMIT changed(Change::minimize);
            } else if (_wasMinimized) {
                Q_EMIT changed(Change::restore);
            } else if (widget->isMaximized()) {
                Q_EMIT changed(Change::maximize);
            }
            _wasMinimized = minimized;
            break;
        }
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
