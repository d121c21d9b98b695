/*
 * Shows keyed rows in a scroll area and lets a handle press start a drag that reorders them. The
 * press arrives through eventFilter(); from then on the list has grabbed the mouse, and event()
 * feeds dragTo() and endDrag(). The list never changes the order itself: dragTo() reports the pair
 * of keys to the move callback, which is expected to call setRows(). The drag is therefore tracked
 * by key and not by widget, as the row widgets may be replaced at each step. A timer keeps
 * scrolling and retargeting while the pointer rests near an edge.
 */
#include "widget/drag_reorder_list.h"

#include <QEvent>
#include <algorithm>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

DragReorderList::DragReorderList(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    _content = new QWidget;
    _content->setAutoFillBackground(false);
    _layout = new QVBoxLayout(_content);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    // The trailing stretch takes the spare height, so a few rows stay at the top instead of
    // spreading out.
    _layout->addStretch(1);
    setWidget(_content);
    _scrollTimer = new QTimer(this);
    _scrollTimer->setInterval(16);
    connect(_scrollTimer, &QTimer::timeout, this, [this] { autoScroll(); });
}

// May be called from inside the move callback, in the middle of a drag. The old widgets are
// therefore hidden at once but deleted later, since events may still be under way for them.
void DragReorderList::setRows(QList<DragReorderRow> rows) {
    for (Slot& slot : _slots) {
        if (slot.widget) {
            slot.widget->hide();
            slot.widget->deleteLater();
        }
    }
    // The layout items, the stretch included, are deleted next; this leaves the row widgets to
    // their own deleteLater().
    _slots.clear();
    while (_layout->count() > 0) delete _layout->takeAt(0);
    for (DragReorderRow& row : rows) {
        row.widget->setParent(_content);
        _layout->addWidget(row.widget);
        if (row.handle) {
            row.handle->installEventFilter(this);
            row.handle->setCursor(Qt::OpenHandCursor);
        }
        // The dragged row keeps its slot but shows nothing there.
        if (_dragged && *_dragged == row.key) {
            // The height is fixed before the children are hidden, because a row without visible
            // children would lose its size and the gap would close. The new widget has not been
            // laid out yet, so the size hint is used.
            row.widget->setFixedHeight(row.widget->sizeHint().height());
            for (QWidget* child : row.widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->hide();
            row.widget->setProperty("dragSlot", true);
            row.widget->update();
        }
        // setParent() hides a widget, so each row has to be shown explicitly.
        row.widget->show();
        _slots.append({row.key, row.widget, row.handle});
    }
    _layout->addStretch(1);
    _content->adjustSize();
    if (_fitsRows) fitHeight();
    if (_proxy) _proxy->raise();
}

void DragReorderList::setFitsRows(bool fits) {
    _fitsRows = fits;
    setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (fits) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        fitHeight();
    } else {
        // Undoes setFixedHeight(), which had set both limits to the same value.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

void DragReorderList::fitHeight() {
    setFixedHeight(_layout->sizeHint().height());
}

QList<quint64> DragReorderList::keys() const {
    QList<quint64> out;
    for (const Slot& slot : _slots) out.append(slot.key);
    return out;
}

QWidget* DragReorderList::rowWidget(quint64 key) const {
    for (const Slot& slot : _slots) {
        if (slot.key == key) return slot.widget;
    }
    return nullptr;
}

// Starts a drag from a press at viewportPos; returns false for an unknown key or when a drag is
// already running. The picture has to be taken before the children are hidden, or the floating
// copy would be blank.
bool DragReorderList::beginDrag(quint64 key, QPoint viewportPos) {
    QWidget* row = rowWidget(key);
    if (!row || _dragged) return false;
    // The floating copy: the row painted over the drag fill.
    QPixmap picture(row->size() * row->devicePixelRatioF());
    // The pixmap is allocated in device pixels: a 300 x 40 row at ratio 2 gets 600 x 80, and the
    // ratio makes it draw at 300 x 40 again.
    picture.setDevicePixelRatio(row->devicePixelRatioF());
    picture.fill(_dragFill);
    // With DrawChildren alone the row's window background is left out, so the fill stays visible
    // behind it.
    row->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    _proxy = new QLabel(viewport());
    _proxy->setObjectName(QStringLiteral("dragReorderProxy"));
    _proxy->setPixmap(picture);
    _proxy->resize(row->size());
    _proxy->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QPoint rowInViewport = row->mapTo(viewport(), QPoint(0, 0));
    // Where in the row it was grabbed: pointer at 130 and row top at 100 give 30. placeProxy()
    // subtracts this, so the copy does not jump to the pointer.
    _grabOffset = viewportPos.y() - rowInViewport.y();
    _pointer = viewportPos;
    _dragged = key;
    for (QWidget* child : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->hide();
    row->setFixedHeight(row->height());
    row->setProperty("dragSlot", true);
    _proxy->show();
    _proxy->raise();
    placeProxy();
    // The grab brings moves and the release to the list itself, even after setRows() has removed
    // the handle that was pressed.
    grabMouse();
    _scrollTimer->start();
    return true;
}

void DragReorderList::dragTo(QPoint viewportPos) {
    if (!_dragged) return;
    _pointer = viewportPos;
    placeProxy();
    // Rows lie in content coordinates: a pointer at 50 with the list scrolled by 200 aims at 250.
    int contentY = viewportPos.y() + verticalScrollBar()->value();
    // With 200 pixels of rows the aim stays within 0 to 199. The inner max keeps the upper bound
    // from falling below 0 for an empty list.
    if (_fitsRows) contentY = std::clamp(contentY, 0, std::max(0, _layout->sizeHint().height() - 1));
    const std::optional<quint64> target = keyAt(contentY);
    if (!target || *target == *_dragged || !_onMove) return;
    // Comes last because the callback may replace all slots through setRows().
    _onMove(*_dragged, *target);
}

void DragReorderList::endDrag() {
    if (!_dragged) return;
    const quint64 key = *_dragged;
    // Reset first, so that a setRows() from the drop callback builds the row as a normal one and
    // not as the empty slot.
    _dragged.reset();
    _scrollTimer->stop();
    releaseMouse();
    if (_proxy) {
        _proxy->hide();
        _proxy->deleteLater();
        _proxy = nullptr;
    }
    if (QWidget* row = rowWidget(key)) {
        row->setProperty("dragSlot", false);
        row->setMinimumHeight(0);
        row->setMaximumHeight(QWIDGETSIZE_MAX);
        for (QWidget* child : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->show();
    }
    // Reported even if the row never changed place, and only after the drag state is cleared and
    // the row restored.
    if (_onDrop) _onDrop(key);
}

// QRect::bottom() is inclusive, so a 40 pixel row at 0 covers 0 to 39 and the next begins at 40
// without overlap. The space below the last row gives no key.
std::optional<quint64> DragReorderList::keyAt(int contentY) const {
    for (const Slot& slot : _slots) {
        if (!slot.widget) continue;
        const QRect r = slot.widget->geometry();
        if (contentY >= r.top() && contentY <= r.bottom()) return slot.key;
    }
    return std::nullopt;
}

void DragReorderList::placeProxy() {
    if (!_proxy) return;
    // Lets the copy leave the viewport by half its height at most: 40 high in a viewport of 200,
    // it stays between -20 and 180.
    const int y = std::clamp(_pointer.y() - _grabOffset, -_proxy->height() / 2,
                             viewport()->height() - _proxy->height() / 2);
    _proxy->move(0, y);
}

// Called every 16 ms during a drag, because a resting pointer sends no move events. Within 30
// pixels of an edge, or beyond it, each call scrolls by 8.
void DragReorderList::autoScroll() {
    if (!_dragged) return;
    const int edge = 30;
    int step = 0;
    if (_fitsRows) {
        QScrollArea* outer = nullptr;
        // Takes the nearest enclosing scroll area; without one there is nothing to scroll.
        for (QWidget* w = parentWidget(); w && !outer; w = w->parentWidget()) outer = qobject_cast<QScrollArea*>(w);
        if (!outer) return;
        const QPoint global = viewport()->mapToGlobal(_pointer);
        const int y = outer->viewport()->mapFromGlobal(global).y();
        if (y < edge) step = -8;
        else if (y > outer->viewport()->height() - edge) step = 8;
        if (step == 0) return;
        QScrollBar* bar = outer->verticalScrollBar();
        // The bar limits its own value, so the real movement is measured: 3 pixels before the end,
        // a step of 8 shifts the pointer by 3 only.
        const int before = bar->value();
        bar->setValue(before + step);
        // The pointer stays where it is on the screen while the rows move under it.
        _pointer.ry() += bar->value() - before;
        if (bar->value() != before) dragTo(_pointer);
        return;
    }
    if (_pointer.y() < edge) step = -8;
    else if (_pointer.y() > viewport()->height() - edge) step = 8;
    if (step == 0) return;
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    bar->setValue(before + step);
    // Here the pointer's viewport position stays valid, but another row may now be under it, so
    // the target is looked up again.
    if (bar->value() != before) dragTo(_pointer);
}

bool DragReorderList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            for (const Slot& slot : _slots) {
                if (slot.handle == watched) {
                    // The event's own position is relative to the handle, so the global one is
                    // mapped to the viewport.
                    const QPoint pos = viewport()->mapFromGlobal(e->globalPosition().toPoint());
                    if (beginDrag(slot.key, pos)) return true;
                }
            }
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

bool DragReorderList::event(QEvent* event) {
    if (_dragged && event->type() == QEvent::MouseMove) {
        dragTo(viewport()->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()));
        return true;
    }
    // Only the left button ends the drag; releasing another one leaves it running.
    if (_dragged && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        endDrag();
        return true;
    }
    return QScrollArea::event(event);
}
