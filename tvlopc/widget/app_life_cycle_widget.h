#pragma once
// The top of the view tree: follows the application's life cycle. Becoming active again
// checks the realtime socket and runs the content-visibility sync; leaving the active state
// flushes the buffered log lines.
#include <QPointer>
#include <QWidget>

class AppLifeCycleWidget : public QWidget {
    Q_OBJECT
public:
    explicit AppLifeCycleWidget(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return _child; }
    // The reaction to one state change (also reached from the application's notification).
    void didChangeAppLifecycleState(Qt::ApplicationState state);

protected:
    bool event(QEvent* event) override;

private:
    QPointer<QWidget> _child;
};

// Keeps the interface's text at its designed size whatever the desktop's text-size setting:
// the entry pins the font resolution before the application starts; this view is the place
// in the tree that relies on it and shows its child unchanged.
class MaxScaleTextWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr double textScale = 1.0;
    explicit MaxScaleTextWidget(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return _child; }
    QSize sizeHint() const override;
    // Pins the font resolution at 96 dpi (scale 1.0) unless the caller set one; call before
    // the application object exists.
    static void pinTextScale();

private:
    QPointer<QWidget> _child;
};
