#pragma once
// The toast bubble and the loading bubble shown by HUDUtil.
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

// A white circular spinner.
class HudSpinner : public QWidget {
public:
    explicit HudSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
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
