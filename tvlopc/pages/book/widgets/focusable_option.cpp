/*
 * Draws a choosable cell from the arguments given at construction and lays such cells out in
 * wrapping lines. Hover and focus are the only state a cell changes itself: their events set a
 * flag and ask for a repaint, and painting derives fill and outline from the flags and the
 * arguments. Pointer and key presses run the caller's callbacks and leave the selected flag as it
 * was. The wrapping box uses one routine both to measure and to position its children.
 */
#include "pages/book/widgets/focusable_option.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

FocusableOption::FocusableOption(Args args, QWidget* parent) : QWidget(parent), _args(std::move(args)) {
    setFixedSize(_args.size);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(_args.label);
    PressControl::install();
    if (_args.choice) {
        setAccessibleRole(QAccessible::RadioButton);
        setAccessibleChecked(_args.selected);
    }
}

// Undoes the sRGB curve per channel before weighting, so a mid grey of 0.5 gives about 0.21 while
// white gives 1.
double FocusableOption::relativeLuminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor FocusableOption::checkMarkColor(const QColor& fill, std::optional<QColor> backdrop) {
    QColor shown = fill;
    if (backdrop) {
        // Black at alpha 0.2 over white shows as 0.8 per channel, luminance about 0.60, so the
        // mark is dark; without a backdrop the same fill counts as black and the mark is white.
        const double a = fill.alphaF();
        shown = QColor::fromRgbF(float(fill.redF() * a + backdrop->redF() * (1 - a)),
                                 float(fill.greenF() * a + backdrop->greenF() * (1 - a)),
                                 float(fill.blueF() * a + backdrop->blueF() * (1 - a)));
    }
    return relativeLuminance(shown) > 0.55 ? QColor::fromRgba(0xFF333333) : QColor(Qt::white);
}

void FocusableOption::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool segment = _args.selectedOutline.has_value();
    // With a selected outline given, only focus earns the accent colour, and the width stays at 1.
    const bool strong = segment ? _focus : (_args.selected || _focus);
    const double w = strong && !segment ? 1.5 : 1.0;
    // The pen straddles the path, so insetting by half its width keeps the stroke inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    QPainterPath shape;
    if (_args.shape == Shape::circle) {
        shape.addEllipse(r);
    } else {
        shape.addRoundedRect(r, 5, 5);
    }
    if (_hover && !_args.selected && _args.hoverFill) {
        p.fillPath(shape, *_args.hoverFill);
    } else if (_args.fill) {
        p.fillPath(shape, *_args.fill);
    }
    if (_args.content) {
        p.save();
        _args.content(p, QRectF(rect()));
        p.restore();
    }
    QColor outline = strong ? QColor::fromRgba(0xFF0099FF) : _args.outline;
    if (segment && !_focus && _args.selected) {
        outline = *_args.selectedOutline;
    }
    // An invalid QColor still reports full alpha, so validity is tested separately.
    if (outline.isValid() && outline.alpha() > 0) {
        p.setPen(QPen(outline, w));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
}

void FocusableOption::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && _args.action) {
        _args.action();
    } else if (e->button() == Qt::RightButton && _args.secondaryAction) {
        _args.secondaryAction(e->globalPosition().toPoint());
    }
}

void FocusableOption::keyPressEvent(QKeyEvent* e) {
    // Enter and Space choose, the Menu key opens what a right click opens.
    if (PressControl::keyPress(*this, e)) return;
    QWidget::keyPressEvent(e);
}

void FocusableOption::focusInEvent(QFocusEvent* e) {
    // Focus gained by a click draws no accent outline; Tab and other reasons do.
    if (e->reason() != Qt::MouseFocusReason) {
        _focus = true;
        update();
    }
    QWidget::focusInEvent(e);
}

void FocusableOption::focusOutEvent(QFocusEvent* e) {
    _focus = false;
    update();
    QWidget::focusOutEvent(e);
}

void FocusableOption::enterEvent(QEnterEvent*) {
    _hover = true;
    update();
}

void FocusableOption::leaveEvent(QEvent*) {
    _hover = false;
    update();
}

WrapBox::WrapBox(int gap, QWidget* parent) : QWidget(parent), _gap(gap) {
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void WrapBox::add(QWidget* child) {
    child->setParent(this);
    _children << child;
    updateGeometry();
}

// Returns the total height, and moves the children only when apply is set. With gap 8 and width
// 100, three 40 × 20 cells land at x 0, x 48 and, since 96 + 40 exceeds 100, at x 0, y 28; the
// height is 48.
int WrapBox::place(int width, bool apply) const {
    int x = 0, y = 0, line = 0;
    for (QWidget* c : _children) {
        const QSize s = c->sizeHint();
        // A child wider than the box stays on the line it starts, so no empty line precedes it.
        if (x > 0 && x + s.width() > width) {
            x = 0;
            y += line + _gap;
            line = 0;
        }
        if (apply) {
            c->setGeometry(x, y, s.width(), s.height());
        }
        x += s.width() + _gap;
        line = std::max(line, s.height());
    }
    return y + line;
}

int WrapBox::heightForWidth(int w) const {
    return place(w, false);
}

void WrapBox::resizeEvent(QResizeEvent*) {
    place(width(), true);
}
