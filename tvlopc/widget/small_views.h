#pragma once
// Small shared views: the tab underline bar, the empty-list placeholder, the one-line text
// that shows its full wording in a tooltip only when it is cut off, and the rounded panel.
#include <QColor>
#include <QLabel>
#include <QMarginsF>
#include <QRectF>
#include <QWidget>
#include <memory>

#include "platform/clock/clock.h"
class QPainter;

struct CustomUnderlineTabIndicator {
    double width = 12;
    QColor color = QColor::fromRgba(0xFF0099FF);
    double thickness = 2;
    QMarginsF insets;

    QRectF barRect(const QRectF& tab) const;
    void paint(QPainter& painter, const QRectF& tab) const;
    // Interpolates colour, thickness and insets; the result has the default width.
    static CustomUnderlineTabIndicator lerp(const CustomUnderlineTabIndicator& a,
                                            const CustomUnderlineTabIndicator& b, double t);
};

class EmptyDataPlaceholder : public QWidget {
public:
    static constexpr const char* pictureAsset = "assets/svgs/empty_placeholder.svg";
    explicit EmptyDataPlaceholder(const QString& text, QWidget* parent = nullptr);
    QString text() const { return _text; }
    // 0.55 in dark mode, else 1; read on every paint.
    static double pictureOpacity();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
};

class OverflowTooltipText : public QLabel {
public:
    static constexpr qint64 tooltipDelayMs = 800;
    explicit OverflowTooltipText(const QString& text, QWidget* parent = nullptr);
    ~OverflowTooltipText() override;
    QString fullText() const { return _full; }
    void setFullText(const QString& text);
    bool isOverflowing() const;
    // The tooltip shown now ("" while none).
    QString shownTooltip() const { return _shownTooltip; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool event(QEvent*) override;

private:
    void refresh();
    QString _full;
    QString _shownTooltip;
    std::unique_ptr<ClockTimer> _tooltipTimer;
};

// A rounded card in the theme's container colour.
class ContainerPanel : public QWidget {
public:
    explicit ContainerPanel(double radius = 8, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double _radius;
};
