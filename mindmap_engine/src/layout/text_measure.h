#pragma once
// The one text module of the engine: layout, renderers, hit geometry and editors all measure
// and draw text through it, so what is drawn fits what was measured. Fonts are sized in
// fractional pixels on a fixed 96-dpi device, whatever the screen's own dpi.
#include "mindmap_engine/src/models/mind_map_types.h"

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace mindmap {

struct TextSpec {
    double fontSize = 14;
    FontWeight weight = FontWeight::w400;
    std::optional<QString> family{};
    // Line height as a multiple of the font size; none keeps the font's own line height.
    std::optional<double> lineHeight{};
    bool operator==(const TextSpec&) const = default;
};

struct TextMetrics {
    double width = 0;          // widest line
    double height = 0;         // laid-out height
    double lastLineWidth = 0;
    double lastLineHeight = 0;
    int lineCount = 0;
};

// Measures text; wrapWidth none lays it out on one unwrapped line per paragraph.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual TextMetrics measure(const QString& text, const TextSpec& spec,
                                std::optional<double> wrapWidth) const = 0;
};

// The measurer in use; tests put a fixed-advance one in place with ScopedTextMeasurer.
const TextMeasurer& textMeasurer();
// Changes whenever another measurer is put in place; caches of measured sizes key on it.
std::uint64_t textMeasurerGeneration();

class ScopedTextMeasurer {
public:
    explicit ScopedTextMeasurer(std::shared_ptr<const TextMeasurer> measurer);
    ~ScopedTextMeasurer();
    ScopedTextMeasurer(const ScopedTextMeasurer&) = delete;
    ScopedTextMeasurer& operator=(const ScopedTextMeasurer&) = delete;

private:
    std::shared_ptr<const TextMeasurer> _previous;
};

QFont fontFor(const TextSpec& spec);

// Text laid out for drawing: wrapped at word boundaries, or anywhere inside a word longer
// than the width. Elided texts keep one line.
class PreparedText {
public:
    PreparedText(const QString& text, const TextSpec& spec, std::optional<double> wrapWidth,
                 bool centred = false, bool elideOneLine = false);
    const TextMetrics& metrics() const { return _metrics; }
    double width() const { return _metrics.width; }
    double height() const { return _metrics.height; }
    void draw(QPainter& painter, QPointF origin, QColor color) const;
    // The boxes of the characters from..to (UTF-16 offsets), relative to the origin.
    std::vector<QRectF> rangeBoxes(int from, int to) const;
    // Where a caret before the character at index stands: x, the line's top and height.
    QRectF caretBox(int index) const;
    // The caret index nearest to a point relative to the origin.
    int indexAt(QPointF point) const;
    // Caret index on the line above (lines -1) or below (+1) at the caret's x; none past the ends.
    std::optional<int> indexOnLine(int index, int lines) const;
    // The first and one-past-last index of the line holding the index.
    std::pair<int, int> lineRange(int index) const;

private:
    std::unique_ptr<QTextLayout> _layout;
    TextMetrics _metrics;
    double _fontSize = 0;
    bool _centred = false;
};

// A laid-out text shared from a per-thread cache: the layout and the painter lay out the same
// texts on every frame. Cleared when the default font changes.
std::shared_ptr<const PreparedText> preparedText(const QString& text, const TextSpec& spec,
                                                 std::optional<double> wrapWidth, bool centred = false,
                                                 bool elideOneLine = false);

} // namespace mindmap
