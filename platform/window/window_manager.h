#pragma once
// The main window as the application sees it: shaping before it is shown, holding back the
// close button, window-level notifications for listeners, and the destroy that ends the
// process.
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>
#include <vector>

class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowResize() {}
    virtual void onWindowFocus() {}
    virtual void onWindowRestore() {}
    virtual void onWindowClose() {}
    virtual void onWindowLeaveFullScreen() {}
};

class WindowManager : public QObject {
    Q_OBJECT
public:
    static WindowManager& instance();

    void setWindow(QWidget* window);
    QWidget* window() const { return _window; }

    // Size, centred on the primary screen, minimum size; the window stays hidden. Both sizes are
    // cut to the screen's work area, and once shown the framed window is kept inside it.
    void applyOptions(QSize size, QSize minimumSize);
    // Shows the window and gives it the keyboard focus.
    void showAndFocus();

    // The boss key's pair: minimised to the task bar, and back as it was, in front.
    bool isMinimized() const;
    void minimize();
    void restore();

    // Full screen: entering keeps what the window was, leaving goes back to it.
    bool isFullScreen() const;
    void setFullScreen(bool fullScreen);

    // While set, the close button raises onWindowClose instead of closing.
    void setPreventClose(bool prevent) { _preventClose = prevent; }
    bool isPreventClose() const { return _preventClose; }

    void addListener(WindowListener* listener);
    void removeListener(WindowListener* listener);

    // Destroys the window and ends the application. Tests replace the final step.
    void destroy();
    void setDestroyHandlerForTesting(std::function<void()> handler) { _destroyHandler = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitFrameIntoWorkArea();
    template <class F>
    void notify(F f) {
        for (WindowListener* l : std::vector<WindowListener*>(_listeners)) {
            f(l);
        }
    }
    QPointer<QWidget> _window;
    bool _preventClose = false;
    bool _destroying = false;
    bool _wasMinimized = false;
    bool _wasFullScreen = false;
    int _framingChecks = 0;
    std::vector<WindowListener*> _listeners;
    std::function<void()> _destroyHandler;
};
