#include "platform/desktop_kiosk_mode/kiosk_window_adapter.h"

#include <QApplication>
#include <QEvent>
#include <QInputMethod>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QTransform>
#include <QWindow>
#include <stdexcept>

namespace {

// Changes the flags of the shown window in place. QWidget::setWindowFlags hides the window
// and, on X11, recreates its native window, which leaves the input method's candidate window
// tied to the old one.
void setFlagsInPlace(QWidget* w, Qt::WindowFlags flags) {
    w->overrideWindowFlags(flags);
    if (QWindow* handle = w->windowHandle()) {
        handle->setFlags(flags);
    }
}

// Qt places the input method from the focused widget's offset in its window, taken when that
// widget itself moves or takes the focus; a lock moves the widgets around it instead.
void refreshInputMethodPlace(QWidget* window) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != window) {
        return;
    }
    QTransform transform;
    const QPoint at = focus->mapTo(window, QPoint(0, 0));
    transform.translate(at.x(), at.y());
    QInputMethod* method = QGuiApplication::inputMethod();
    method->setInputItemTransform(transform);
    method->setInputItemRectangle(focus->rect());
    method->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle | Qt::ImInputItemClipRectangle);
}

}  // namespace

// Follows the locked window's changes of size, place and state, before, during and after the
// lock (the window manager applies them later), with the input method's place.
class KioskInputMethodFollower final : public QObject {
public:
    explicit KioskInputMethodFollower(QWidget* window) : QObject(window), _window(window) {
        window->installEventFilter(this);
    }
    // After the layouts that the change started have run.
    void refreshSoon() {
        if (_queued) {
            return;
        }
        _queued = true;
        QTimer::singleShot(0, this, [this] {
            _queued = false;
            if (_window) {
                refreshInputMethodPlace(_window);
            }
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _window) {
            switch (event->type()) {
            case QEvent::Resize:
            case QEvent::Move:
            case QEvent::WindowStateChange:
            case QEvent::Show:
            case QEvent::LayoutRequest:
                refreshSoon();
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    QPointer<QWidget> _window;
    bool _queued = false;
};

KioskWindowAdapter::KioskWindowAdapter(std::function<QWidget*()> window) : _window(std::move(window)) {}

KioskWindowAdapter::~KioskWindowAdapter() = default;

void KioskWindowAdapter::followInputMethod(QWidget* w) {
    if (!_follower || _follower->parent() != w) {
        _follower = new KioskInputMethodFollower(w);
    }
    _follower->refreshSoon();
}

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
    followInputMethod(w);
    setFlagsInPlace(w, w->windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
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
    followInputMethod(w);
    setFlagsInPlace(w, saved.flags);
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
