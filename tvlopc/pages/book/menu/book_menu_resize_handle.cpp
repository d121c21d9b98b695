/*
 * Turns horizontal drags with the left button into sidebar widths, reading the current width and
 * writing the new one through two callbacks, so the handle stores no width itself.
 */
#include "pages/book/menu/book_menu_resize_handle.h"

#include "pages/book/logics/book_menu_logic.h"

#include <QMouseEvent>
#include <algorithm>

BookMenuResizeHandle::BookMenuResizeHandle(std::function<double()> width, std::function<void(double)> setWidth,
                                           QWidget* parent)
    : QWidget(parent), _width(std::move(width)), _setWidth(std::move(setWidth)) {
    setObjectName(QStringLiteral("bookMenuResizeHandle"));
    setCursor(Qt::SizeHorCursor);
    setFixedWidth(handleWidth);
}

// Limits the sum, not the delta: with a maximum of 400, a width of 390 dragged by 20 gives 400.
double BookMenuResizeHandle::draggedWidth(double width, double delta) {
    return std::clamp(width + delta, BookMenuLogic::minSidebarWidth, BookMenuLogic::maxSidebarWidth);
}

void BookMenuResizeHandle::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    _dragging = true;
    // Global coordinates are needed because the handle itself moves as the sidebar's width
    // changes; a position relative to the handle would shift with it.
    _lastX = e->globalPosition().x();
    e->accept();
}

void BookMenuResizeHandle::mouseMoveEvent(QMouseEvent* e) {
    if (!_dragging) return QWidget::mouseMoveEvent(e);
    const double x = e->globalPosition().x();
    const double delta = x - _lastX;
    _lastX = x;
    if (delta != 0 && _width && _setWidth) _setWidth(draggedWidth(_width(), delta));
    e->accept();
}

void BookMenuResizeHandle::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) _dragging = false;
    QWidget::mouseReleaseEvent(e);
}
