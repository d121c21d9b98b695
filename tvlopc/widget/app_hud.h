#pragma once
// The toast bubble and the loading bubble shown by HUDUtil.
#include <QColor>
#include <QWidget>
#include <functional>

class QLabel;
class QVariantAnimation;

class AppHudToast : public QWidget {
public:
    explicit AppHudToast(const QString& message, QWidget* parent = nullptr);
    QString message() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* _label;
};

// How a spinner draws: its stroke, the ring behind the arc (none when unset), the arc's colour
// and length. The default is the loading overlay's white ring.
struct HudSpinnerStyle {
    int stroke = 3;
    std::function<QColor()> track = [] { return QColor(255, 255, 255, 70); };
    std::function<QColor()> arc = [] { return QColor(Qt::white); };
    int sweepDegrees = 100;
    int size = 36;
};

// A circular spinner, white unless styled otherwise.
class HudSpinner : public QWidget {
public:
    explicit HudSpinner(QWidget* parent = nullptr, HudSpinnerStyle style = {});
    QSize sizeHint() const override { return {_style.size, _style.size}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    HudSpinnerStyle _style;
    QVariantAnimation* _rotation;
};

class AppHudLoading : public QWidget {
public:
    explicit AppHudLoading(const QString& message, QWidget* parent = nullptr);
    QString message() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* _label;
};
