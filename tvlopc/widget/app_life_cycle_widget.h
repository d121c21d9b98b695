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

// Keeps the interface's text at its designed size relative to the layout: fonts are sized in
// pixels, so a desktop's scale (Xft.dpi, QT_SCREEN_SCALE_FACTORS, QT_SCALE_FACTOR) scales text
// and layout alike, and nothing enlarges text apart from the layout. This view is the place
// in the tree that relies on it and shows its child unchanged.
class MaxScaleTextWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr double textScale = 1.0;
    explicit MaxScaleTextWidget(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return _child; }
    QSize sizeHint() const override;

private:
    QPointer<QWidget> _child;
};
