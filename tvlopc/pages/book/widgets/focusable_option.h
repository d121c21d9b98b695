#pragma once
// The choosable cells of the settings views (pattern and colour options, segments, add
// buttons): chosen by a click or, when focused, by Enter or Space on key down; the outline
// turns 1.5 px accent blue while selected or focused. A wrapping box lays them out.
#include "widget/press_control.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

// For a reader one choice of several: a radio button named by its label, checked while selected
// (an add button is a plain button).
class FocusableOption : public QWidget, public PressTarget {
    Q_OBJECT
public:
    enum class Shape { rounded, circle };
    struct Args {
        QSize size;
        QString label;
        bool selected = false;
        // The outline when neither selected nor focused; invalid for none.
        QColor outline;
        // A 1 px outline for the selected option while it is not focused (segments); unset:
        // selection draws the 1.5 px accent outline.
        std::optional<QColor> selectedOutline;
        // The fill under the pointer, for an option that is not selected.
        std::optional<QColor> hoverFill;
        std::function<void()> action;
        Shape shape = Shape::rounded;
        std::optional<QColor> fill;
        // A right click, with the pointer's global position.
        std::function<void(QPoint)> secondaryAction;
        // Draws the inside over the fill.
        std::function<void(QPainter&, const QRectF&)> content;
        // One of a set of choices (a radio button for a reader); false: a plain button (add).
        bool choice = true;
    };
    explicit FocusableOption(Args args, QWidget* parent = nullptr);
    bool isSelected() const { return _args.selected; }
    bool showsFocus() const { return _focus; }
    bool canPress() const override { return static_cast<bool>(_args.action); }
    void press() override { _args.action(); }
    bool canShowMenu() const override { return static_cast<bool>(_args.secondaryAction); }
    void showMenu() override { _args.secondaryAction(mapToGlobal(rect().center())); }
    QSize sizeHint() const override { return _args.size; }
    // The check mark on a fill: dark when the fill (blended over a backdrop when given) has a
    // relative luminance above 0.55, else white.
    static QColor checkMarkColor(const QColor& fill, std::optional<QColor> backdrop = std::nullopt);
    static double relativeLuminance(const QColor& c);

protected:
    QWidget* pressWidget() override { return this; }
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Args _args;
    bool _focus = false;
    bool _hover = false;
};

// Children laid out left to right, wrapping into lines, with fixed gaps.
class WrapBox : public QWidget {
    Q_OBJECT
public:
    explicit WrapBox(int gap, QWidget* parent = nullptr);
    void add(QWidget* child);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    int place(int width, bool apply) const;
    int _gap;
    QList<QWidget*> _children;
};
