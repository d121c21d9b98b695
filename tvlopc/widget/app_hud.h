#pragma once
// The toast bubble and the loading bubble shown by HUDUtil.
#include <QColor>
#include <QWidget>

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

// A circular spinner, white unless told otherwise (a small one inside a dialog).
class HudSpinner : public QWidget {
public:
    explicit HudSpinner(QWidget* parent = nullptr, QColor colour = Qt::white, int size = 36);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVariantAnimation* _rotation;
    QColor _colour;
    int _size;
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
