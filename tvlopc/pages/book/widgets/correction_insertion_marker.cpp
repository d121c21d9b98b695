/*
 * Paints the insertion beam through the field's after-text hook and keeps it current. A controller
 * change only refreshes the cached offset and schedules a repaint; the geometry is worked out
 * afresh in each paint. Painting also ties the marker to the scroll bar that moves the field, and
 * lets go of it once there is no offset left.
 */
#include "pages/book/widgets/correction_insertion_marker.h"

#include "pages/book/widgets/chapter_body_text_edit.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>

CorrectionInsertionMarker::CorrectionInsertionMarker(ChapterBodyTextEdit* field,
                                                     RichTextEditingController* controller, QColor color)
    : QObject(field), _field(field), _color(color) {
    if (_field) {
        _field->setAfterTextPainter([this](QPainter& p) { paint(p); });
    }
    setController(controller);
}

CorrectionInsertionMarker::~CorrectionInsertionMarker() {
    disconnect(_controllerConnection);
    _bindEditableViewport(nullptr);
    if (_field) {
        // The hook captures this marker, so it is emptied here; otherwise the field would call
        // paint on a destroyed object.
        _field->setAfterTextPainter({});
    }
}

void CorrectionInsertionMarker::setController(RichTextEditingController* controller) {
    // The same controller counts as unchanged only while its connection is live. Null over null
    // returns too, as there is nothing to connect.
    if (controller == _controller && (_controllerConnection || !controller)) {
        return;
    }
    disconnect(_controllerConnection);
    _controller = controller;
    if (_controller) {
        _controllerConnection =
            connect(_controller, &RichTextEditingController::changed, this, [this] { _controllerChanged(); });
    }
    // The new controller's offset is taken at once, without waiting for its first change signal.
    _controllerChanged();
}

void CorrectionInsertionMarker::setColor(const QColor& color) {
    if (color == _color) {
        return;
    }
    _color = color;
    if (_field) {
        _field->viewport()->update();
    }
}

void CorrectionInsertionMarker::_controllerChanged() {
    const std::optional<int> now = _controller ? _controller->correctionInsertionOffset() : std::nullopt;
    // Only none-to-none is skipped. Going from an offset to none must still repaint, or the old
    // beam would stay on screen.
    if (!now && !_offset) {
        return;
    }
    // Even the same offset repaints: the text or its layout may have moved under it.
    _offset = now;
    if (_field) {
        _field->viewport()->update();
    }
}

QScrollBar* CorrectionInsertionMarker::_scrollBarOfField() const {
    for (QWidget* w = _field ? _field->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            return area->verticalScrollBar();
        }
    }
    return _field ? _field->verticalScrollBar() : nullptr;
}

void CorrectionInsertionMarker::_bindEditableViewport(QScrollBar* bar) {
    // Each paint with an offset comes through here, so a bar that is already connected must not be
    // connected again.
    if (bar == _boundBar && (bool(_scrollConnection) == bool(bar))) {
        return;
    }
    disconnect(_scrollConnection);
    _scrollConnection = {};
    _boundBar = bar;
    if (bar) {
        QPointer<ChapterBodyTextEdit> field = _field;
        _scrollConnection = connect(bar, &QScrollBar::valueChanged, this, [field] {
            if (field) {
                field->viewport()->update();
            }
        });
    }
}

QRectF CorrectionInsertionMarker::_clipBox() const {
    QWidget* viewport = _field->viewport();
    QRectF box(viewport->rect());
    for (QWidget* w = _field->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            QWidget* outer = area->viewport();
            // The area's origin is mapped into the field's coordinates. If the field starts 300 px
            // above a 500 px high area, that origin is y = 300 and rows 300 to 800 remain.
            box &= QRectF(QRect(viewport->mapFrom(outer, QPoint(0, 0)), outer->size()));
            break;
        }
    }
    return box;
}

void CorrectionInsertionMarker::paint(QPainter& painter) {
    if (!_offset) {
        _bindEditableViewport(nullptr);
        return;
    }
    if (!_field || !_field->isVisible()) {
        return;
    }
    // Bound before the clip test below, so a field scrolled out of view still repaints when it is
    // scrolled back.
    _bindEditableViewport(_scrollBarOfField());
    const QRectF caret = _field->caretRectAt(*_offset);
    if (caret.isNull()) {
        return;
    }
    const QRectF clip = _clipBox();
    if (!(clip.left() < clip.right()) || !(clip.top() < clip.bottom())) {
        return;
    }
    const double x = caret.center().x();
    // The inset leaves room for half the 2 px pen: a caret from 40 to 60 gives bars at 41 and 59,
    // whose strokes reach 40 and 60.
    const double top = caret.top() + 1;
    const double bottom = caret.bottom() - 1;
    painter.save();
    painter.setClipRect(clip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(_color, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(x, top), QPointF(x, bottom));
    painter.drawLine(QPointF(x - 3, top), QPointF(x + 3, top));
    painter.drawLine(QPointF(x - 3, bottom), QPointF(x + 3, bottom));
    painter.restore();
}
