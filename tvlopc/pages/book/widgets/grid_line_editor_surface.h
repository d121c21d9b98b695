#pragma once
// Paints ruled lines behind the chapter body, one per text row. The row pitch and the first
// row's position come from the body's live layout, measured after a frame until two rows have
// been seen, else from an estimate of the body font. Lies under the body field (same top) and
// lets every click through; only the rows on screen are painted.
#include "pages/book/widgets/grid_line_painter.h"
#include "utils/after_frame_call.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class ChapterBodyTextEdit;
class RichTextEditingController;

class GridLineEditorSurface : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool enabled = false;
        bool alignToTextBottom = false;
        QColor color;
        double strokeWidth = 1;
        GridLinePattern pattern = GridLinePattern::solid;
        bool operator==(const Options&) const = default;
    };
    // What the live layout gave for the first text row, in the surface's coordinates.
    struct Measurement {
        double lineHeight = 0;
        std::optional<double> rowBottom;
        std::optional<double> textBottom;
        bool multiLine = false;
    };

    explicit GridLineEditorSurface(QWidget* parent = nullptr);

    // The body field whose layout is measured; its controller's changes trigger measuring.
    void setTextField(ChapterBodyTextEdit* field);
    // The body font and line factor: a change forgets the measurement.
    void setTextStyle(const QFont& font, double lineHeightFactor);
    void setOptions(const Options& options);
    const Options& options() const { return _options; }

    // The painter as the next paint would use it.
    GridLinePainter painter() const;
    bool isMeasurementFinal() const { return _measurementFinal; }
    bool isMeasurementScheduled() const { return _measurement.isPending(); }
    // Measurements taken so far (tests).
    int measureCount() const { return _measureCount; }
    // Measures the live layout now; none when the field is not laid out.
    std::optional<Measurement> measure() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleMeasurement();
    void applyMeasurement();
    void forgetMeasurement();
    std::optional<QRectF> visibleBounds(const QSizeF& size) const;

    QPointer<ChapterBodyTextEdit> _field;
    QPointer<RichTextEditingController> _controller;
    QMetaObject::Connection _controllerConnection;
    QMetaObject::Connection _layoutConnection;
    QFont _font;
    double _lineHeightFactor = 1;
    Options _options;
    std::optional<double> _lineHeight;
    std::optional<double> _rowBottom;
    std::optional<double> _textBottom;
    bool _measurementFinal = false;
    AfterFrameCall _measurement;
    int _measureCount = 0;
};
