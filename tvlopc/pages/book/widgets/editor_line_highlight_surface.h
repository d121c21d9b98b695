#pragma once
// The current-line band: a fill behind the caret's row, across the whole body width or across
// the text of that visual line. Measured after a frame from the body's live layout, at most
// one measurement pending; it repaints only when an edge moved by 0.01 or more. Lies under the
// body field (with the grid lines) and lets every click through.
#include "pages/book/utils/editor_highlight_config.h"
#include "utils/after_frame_call.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <optional>

class ChapterBodyTextEdit;
class EditorBodyTabLogic;
class RichTextEditingController;

class EditorLineHighlightSurface : public QWidget {
    Q_OBJECT
public:
    explicit EditorLineHighlightSurface(QWidget* parent = nullptr);

    // The body field and the pane whose title focus hides the band.
    void setSources(ChapterBodyTextEdit* field, EditorBodyTabLogic* tab);
    void setMode(EditorLineHighlightMode mode, const QColor& color);
    // The fonts, sizes, spacing or margins changed: measure again without a caret move.
    void setTextLayoutRevision(int revision);

    std::optional<QRectF> lineRect() const { return _lineRect; }
    bool isMeasureScheduled() const { return _measurement.isPending(); }
    // Repaints the band caused (tests).
    int repaintCount() const { return _repaintCount; }
    // Measures now (no band: none).
    std::optional<QRectF> measure() const;
    void scheduleMeasure();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyMeasurement();

    QPointer<ChapterBodyTextEdit> _field;
    QPointer<EditorBodyTabLogic> _tab;
    QList<QMetaObject::Connection> _connections;
    EditorLineHighlightMode _mode = EditorLineHighlightMode::off;
    QColor _color;
    int _layoutRevision = 0;
    std::optional<QRectF> _lineRect;
    AfterFrameCall _measurement;
    int _repaintCount = 0;
};
