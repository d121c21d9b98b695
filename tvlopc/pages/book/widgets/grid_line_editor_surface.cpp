/*
 * Keeps ruled lines in step with the text rows of a body field. A new field, controller or text
 * style drops the stored pitch and offsets and requests a measurement; later text and layout
 * changes request more until one has seen a second row. Measuring probes the start of the text,
 * and its result is stored and repainted only if it differs. Each paint builds a fresh painter
 * from the stored values, or from font metrics while the needed offset is unknown.
 */
#include "pages/book/widgets/grid_line_editor_surface.h"

#include <QAbstractTextDocumentLayout>

#include "pages/book/widgets/chapter_body_text_edit.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace {
// Bounds on the probe in measure(): it stops after 128 code points or 8 row changes, however long
// the chapter is.
constexpr int kScanCodePoints = 128;
constexpr int kScanRows = 8;

// Two absent values are equal, an absent and a present one are not; the tolerance keeps rounding
// noise from causing repaints.
bool nearlyEqual(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || std::abs(*a - *b) < 0.001;
}
} // namespace

GridLineEditorSurface::GridLineEditorSurface(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("gridLineEditorSurface"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Off, it stays hidden: a visible surface under the body takes a paint event with every
    // repaint of the text, even one that draws nothing.
    setVisible(_options.enabled);
}

void GridLineEditorSurface::setTextField(ChapterBodyTextEdit* field) {
    // The controller is compared too, so the same field with a replaced controller is connected
    // again.
    if (field == _field && (!field || field->controller() == _controller)) {
        return;
    }
    disconnect(_controllerConnection);
    disconnect(_layoutConnection);
    _field = field;
    _controller = field ? field->controller() : nullptr;
    if (field) {
        // A chapter that arrives while the page is hidden is laid out only once shown.
        _layoutConnection = connect(field->document()->documentLayout(),
                                    &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
                                        if (!_measurementFinal) scheduleMeasurement();
                                    });
    }
    if (_controller) {
        _controllerConnection =
            connect(_controller, &RichTextEditingController::lastTextChangeChanged, this, [this] {
                // Once two rows have been seen, the pitch is known: typing no longer measures.
                if (!_measurementFinal) {
                    scheduleMeasurement();
                }
            });
    }
    forgetMeasurement();
}

void GridLineEditorSurface::setTextStyle(const QFont& font, double lineHeightFactor) {
    if (font == _font && lineHeightFactor == _lineHeightFactor) {
        return;
    }
    _font = font;
    _lineHeightFactor = lineHeightFactor;
    forgetMeasurement();
}

void GridLineEditorSurface::setOptions(const Options& options) {
    if (options == _options) {
        return;
    }
    // The measurement is kept: both offsets are stored, so switching the alignment only picks the
    // other one.
    _options = options;
    setVisible(_options.enabled);
    update();
}

void GridLineEditorSurface::forgetMeasurement() {
    _lineHeight.reset();
    _rowBottom.reset();
    _textBottom.reset();
    // Clearing this lets text and layout signals schedule measurements again.
    _measurementFinal = false;
    scheduleMeasurement();
    update();
}

void GridLineEditorSurface::scheduleMeasurement() {
    _measurement.request(this, [this] { applyMeasurement(); });
}

void GridLineEditorSurface::applyMeasurement() {
    const std::optional<Measurement> m = measure();
    if (!m) {
        // The old values stay and the measurement is not final, so the next text or layout signal
        // can try again.
        return;
    }
    // Set before the comparison below, because a second row often confirms the same numbers and
    // must still end the measuring.
    _measurementFinal = m->multiLine;
    if (_lineHeight && std::abs(*_lineHeight - m->lineHeight) < 0.001 &&
        nearlyEqual(_rowBottom, m->rowBottom) && nearlyEqual(_textBottom, m->textBottom)) {
        return;
    }
    _lineHeight = m->lineHeight;
    _rowBottom = m->rowBottom;
    _textBottom = m->textBottom;
    update();
}

std::optional<GridLineEditorSurface::Measurement> GridLineEditorSurface::measure() const {
    ++const_cast<GridLineEditorSurface*>(this)->_measureCount;
    if (!_field || !_controller) {
        return std::nullopt;
    }
    const std::optional<ChapterBodyTextEdit::VisualLine> first = _field->visualLineAt(0);
    if (!first) {
        return std::nullopt;
    }
    const QString& text = _controller->text();
    const double line0 = first->caretCentreY;
    double lastCentre = line0;
    int rows = 0;
    std::optional<std::pair<int, int>> glyph;
    int a = 0;
    for (int n = 0; n < kScanCodePoints && a < text.size() && rows < kScanRows; ++n) {
        // Steps over a surrogate pair as one code point, so no probe falls between its halves.
        const int d = (text[a].isHighSurrogate() && a + 1 < text.size()) ? a + 2 : a + 1;
        // Remembers the first non-blank code point that has selection boxes; blanks have no ink to
        // take a text bottom from.
        if (!glyph && !text.mid(a, d - a).trimmed().isEmpty()) {
            const std::optional<QList<QRectF>> boxes = _field->selectionBoxes(a, d);
            if (boxes && !boxes->isEmpty()) {
                glyph = std::make_pair(a, d);
            }
        }
        // Looks at the caret after the code point. A centre more than half a pixel lower starts a
        // new row: centres 15, 15, 45 count one change.
        if (const auto at = _field->visualLineAt(d); at && at->caretCentreY > lastCentre + 0.5) {
            lastCentre = at->caretCentreY;
            ++rows;
        }
        a = d;
    }
    Measurement m;
    m.multiLine = rows > 0;
    // At least 1, as the row index below is found by dividing by it.
    m.lineHeight = std::max(1.0, _field->rowPitch());
    // The field's viewport origin in this surface's coordinates.
    QWidget* viewport = _field->viewport();
    // Goes through the window because mapTo and mapFrom need an ancestor, and neither widget has
    // to be inside the other.
    const QPointF fieldOrigin = QPointF(mapFrom(window(), viewport->mapTo(window(), QPoint(0, 0))));
    const double fieldTop = fieldOrigin.y();
    if (glyph) {
        const auto v = _field->visualLineAt(glyph->first);
        const QRectF tight = QFontMetricsF(_field->font())
                                 .tightBoundingRect(text.mid(glyph->first, glyph->second - glyph->first));
        if (v && !tight.isEmpty()) {
            // The glyph may lie below the first row, after blank lines, so its row index is worked
            // out and taken off again. With pitch 30, first centre 15 and glyph centre 75, the
            // index is 2; a row bottom of 90 becomes 30, that of the first row.
            const double index = std::round((v->caretCentreY - line0) / m.lineHeight);
            const double rowCentre = fieldTop + v->caretCentreY;
            const double rowBottom = fieldTop + v->rowRect.top() + m.lineHeight;
            // The ink bottom is held between the row's centre and its bottom: a mark high above
            // the baseline cannot pull the line up through the text, nor a deep descender push it
            // into the next row.
            const double glyphBottom =
                std::clamp(fieldTop + v->baseline + tight.bottom(), rowCentre, rowBottom);
            m.rowBottom = rowBottom - index * m.lineHeight;
            m.textBottom = glyphBottom - index * m.lineHeight;
            return m;
        }
    }
    // Without a usable glyph only the row bottom is known; the text bottom stays unset.
    m.rowBottom = fieldTop + first->rowRect.top() + m.lineHeight;
    return m;
}

GridLinePainter GridLineEditorSurface::painter() const {
    GridLinePainter p;
    p.enabled = _options.enabled;
    // If the text bottom is wanted but unset, the estimate is used, with the measured pitch passed
    // in when there is one.
    const std::optional<double> measured = _options.alignToTextBottom ? _textBottom : _rowBottom;
    if (measured && _lineHeight) {
        p.spacing = *_lineHeight;
        p.offset = *measured;
    } else {
        const GridLineMetrics m =
            GridLineMetrics::resolve(_options.alignToTextBottom, _lineHeight, _font, _lineHeightFactor);
        p.spacing = m.spacing;
        p.offset = m.offset;
    }
    p.color = _options.color;
    p.strokeWidth = _options.strokeWidth;
    p.pattern = _options.pattern;
    p.devicePixelRatio = devicePixelRatioF();
    // The painter is returned by value and may outlive the surface; the guarded pointer then makes
    // the resolver give no bounds.
    QPointer<const GridLineEditorSurface> self(this);
    p.visibleBoundsResolver = [self](const QSizeF& size) {
        return self ? self->visibleBounds(size) : std::nullopt;
    };
    return p;
}

std::optional<QRectF> GridLineEditorSurface::visibleBounds(const QSizeF& size) const {
    // The nearest enclosing scroll viewport.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        // Only a widget that is its parent's viewport counts; other children of a scroll area, and
        // plain containers, are passed over.
        auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
        if (area && area->viewport() == w) {
            const QPoint at = mapTo(w, QPoint(0, 0));
            // Turns the viewport into surface coordinates. A surface scrolled up by 300 maps to y
            // -300, so a 600 high viewport shows 300 to 900, cut to the surface's size.
            return QRectF(QPointF(-at.x(), -at.y()), QSizeF(w->size()))
                .intersected(QRectF(QPointF(0, 0), size));
        }
    }
    return std::nullopt;
}

void GridLineEditorSurface::paintEvent(QPaintEvent* event) {
    if (!_options.enabled) {
        return;
    }
    QPainter p(this);
    p.setClipRect(event->rect());
    // Passes the full size, not the exposed part, so the rows keep their positions in a partial
    // repaint while the clip limits what is drawn.
    painter().paint(p, QSizeF(size()));
}
