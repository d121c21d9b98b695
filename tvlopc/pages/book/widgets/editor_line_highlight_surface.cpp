/*
 * Paints a coloured band behind the row that holds the caret. Text, focus, size, font, mode and
 * layout notices all end in scheduleMeasure; the deferred call measures the row, compares the
 * result with _lineRect and asks for repaints. paintEvent just fills the stored rectangle, so
 * painting does no measuring. Anything new that can move a row has to reach scheduleMeasure too,
 * or the band stays where it was.
 */
#include "pages/book/widgets/editor_line_highlight_surface.h"

#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/widgets/chapter_body_text_edit.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace {
// A band that appears or goes away counts as moved; two absent ones do not. With both present, a
// top going from 44 to 44.004 is below the tolerance and causes no repaint.
bool movedApart(const std::optional<QRectF>& a, const std::optional<QRectF>& b) {
    if (!a || !b) {
        return a.has_value() != b.has_value();
    }
    return std::abs(a->left() - b->left()) >= 0.01 || std::abs(a->top() - b->top()) >= 0.01 ||
           std::abs(a->right() - b->right()) >= 0.01 || std::abs(a->bottom() - b->bottom()) >= 0.01;
}
} // namespace

EditorLineHighlightSurface::EditorLineHighlightSurface(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("editorLineHighlightSurface"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Off, it stays hidden: a visible surface under the body takes a paint event with every
    // repaint of the text, even one that draws nothing.
    hide();
    scheduleMeasure();
}

void EditorLineHighlightSurface::setSources(ChapterBodyTextEdit* field, EditorBodyTabLogic* tab) {
    if (field == _field && tab == _tab) {
        return;
    }
    // Connections to the previous sources go first; otherwise a field no longer shown here would
    // still trigger measurements.
    for (const auto& c : std::as_const(_connections)) {
        disconnect(c);
    }
    _connections.clear();
    _field = field;
    _tab = tab;
    if (_field && _field->controller()) {
        _connections << connect(_field->controller(), &RichTextEditingController::changed, this,
                                &EditorLineHighlightSurface::scheduleMeasure);
    }
    if (_tab) {
        _connections << connect(_tab, &EditorBodyTabLogic::focusChanged, this,
                                &EditorLineHighlightSurface::scheduleMeasure);
    }
    scheduleMeasure();
}

void EditorLineHighlightSurface::setMode(EditorLineHighlightMode mode, const QColor& color) {
    if (mode == _mode && color == _color) {
        return;
    }
    // A new colour leaves the band's edges alone, so applyMeasurement would find nothing moved and
    // skip the repaint. It has to be asked for here.
    const bool colorOnly = mode == _mode;
    _mode = mode;
    _color = color;
    setVisible(_mode != EditorLineHighlightMode::off);
    if (colorOnly && _lineRect) {
        update(_lineRect->toAlignedRect());
    }
    // Also needed when switching to off: while a band is still stored, the measurement runs once
    // more and clears it.
    scheduleMeasure();
}

void EditorLineHighlightSurface::setTextLayoutRevision(int revision) {
    if (revision != _layoutRevision) {
        _layoutRevision = revision;
        scheduleMeasure();
    }
}

void EditorLineHighlightSurface::scheduleMeasure() {
    // Off without a band: nothing to measure, nothing to clear.
    if (_mode == EditorLineHighlightMode::off && !_lineRect) {
        return;
    }
    _measurement.request(this, [this] { applyMeasurement(); });
}

void EditorLineHighlightSurface::applyMeasurement() {
    const std::optional<QRectF> next = measure();
    if (!movedApart(next, _lineRect)) {
        return;
    }
    // Both the old and the new place are repainted, each a pixel larger on every side so that
    // fractional edges leave no trace.
    if (_lineRect) {
        update(_lineRect->toAlignedRect().adjusted(-1, -1, 1, 1));
    }
    _lineRect = next;
    if (_lineRect) {
        update(_lineRect->toAlignedRect().adjusted(-1, -1, 1, 1));
    }
    ++_repaintCount;
}

std::optional<QRectF> EditorLineHighlightSurface::measure() const {
    if (_mode == EditorLineHighlightMode::off || !_field || !_field->controller() || width() <= 0 ||
        height() <= 0) {
        return std::nullopt;
    }
    if (_tab && _tab->titleHasFocus()) {
        return std::nullopt;
    }
    const RichTextEditingController* controller = _field->controller();
    const TextSelection s = controller->selection();
    // An offset equal to the text's size is valid: it is the caret after the last character.
    if (!s.isValid() || !s.isCollapsed() || s.extentOffset > controller->text().size()) {
        return std::nullopt;
    }
    const std::optional<ChapterBodyTextEdit::VisualLine> line = _field->visualLineAt(s.extentOffset);
    if (!line) {
        return std::nullopt;
    }
    QWidget* viewport = _field->viewport();
    // The mapping goes through the window because neither widget need be the other's ancestor.
    // Both must lie in the same window for it to hold.
    const QPointF origin = QPointF(mapFrom(window(), viewport->mapTo(window(), QPoint(0, 0))));
    // The body keeps a row's extra line spacing below its glyphs: the band covers the row
    // itself, so it lies between two grid lines.
    const double lineHeight = std::max(1.0, _field->rowPitch());
    const double top = origin.y() + line->rowRect.top();
    QRectF band;
    if (_mode == EditorLineHighlightMode::editorWidth) {
        band = QRectF(0, top, width(), lineHeight);
    } else if (line->textRect.width() > 0) {
        band = QRectF(origin.x() + line->textRect.left(), top, line->textRect.width(), lineHeight);
    } else {
        // An empty row has no text width, so the band becomes as wide as the caret, at least 2 px.
        // At the right edge it is pushed back in: with width 600 and the caret at 600, left is 599
        // and the band runs from 598 to 600.
        const double caretWidth = std::max(2.0, _field->caretStyle().width);
        // Kept inside the view, so that a caret at the left edge still shows its 2 px.
        const double left = std::max(0.0, origin.x() + line->caretX - caretWidth / 2);
        band = QRectF(std::min(left, width() - caretWidth), top, caretWidth, lineHeight);
    }
    band = band.intersected(QRectF(rect()));
    // A row scrolled wholly out of view leaves an empty intersection, reported as no band.
    if (band.left() >= band.right() || band.top() >= band.bottom()) {
        return std::nullopt;
    }
    return band;
}

void EditorLineHighlightSurface::paintEvent(QPaintEvent* event) {
    if (!_lineRect || !_lineRect->intersects(QRectF(event->rect()))) {
        return;
    }
    QPainter p(this);
    p.fillRect(*_lineRect, _color);
}

void EditorLineHighlightSurface::resizeEvent(QResizeEvent*) {
    scheduleMeasure();
}

void EditorLineHighlightSurface::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        scheduleMeasure();
    }
    QWidget::changeEvent(event);
}
