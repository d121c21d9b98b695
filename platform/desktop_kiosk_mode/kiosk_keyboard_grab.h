#pragma once
// The keyboard grab of the locked full screen on X11: while it is held every key goes to this
// program, so the window manager's switch keys (Alt+Tab, Super) reach the lock instead of
// switching programs. A keyboard held by another client (a menu, a screen shot tool) or a
// window not yet mapped is waited out briefly; a grab that still fails is logged once and the
// lock goes on without it. Let go on release(), when the window hides, closes or is
// destroyed, and at exit. Does nothing off X11.
#include <QObject>
#include <QPointer>
#include <QWidget>

class QTimer;

class KioskKeyboardGrab : public QObject {
public:
    // How long another client's grab is waited out, and how often it is tried meanwhile.
    static constexpr int retryForMs = 1000;
    static constexpr int retryEveryMs = 50;

    KioskKeyboardGrab();
    ~KioskKeyboardGrab() override;

    // Grabs for the window now or, while that is refused for a reason that passes, within
    // retryForMs. A grab already held moves to the new window.
    void grab(QWidget* window);
    void release();
    // The X server has granted the grab.
    bool isGrabbed() const { return _grabbed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Attempt { granted, retry, failed };
    Attempt tryGrab(QString* reason);
    void attempt();
    void regrab();
    void ungrab();

    QPointer<QWidget> _window;
    QTimer* _retry = nullptr;
    int _triesLeft = 0;
    bool _grabbed = false;
};
