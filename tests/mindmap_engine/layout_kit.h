#pragma once
// Helpers of the layout and rendering tests: a fixed-advance text measurer, node builders and
// pixel reading.
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/layout/text_measure.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <memory>

namespace mindmap::test {

// Every character is advance wide, every line lineHeight high; wraps anywhere. An empty text
// has no lines.
class FixedMeasurer final : public TextMeasurer {
public:
    FixedMeasurer(double advance, double lineHeight) : _advance(advance), _line(lineHeight) {}
    TextMetrics measure(const QString& text, const TextSpec&, std::optional<double> wrap) const override {
        TextMetrics m;
        const auto n = static_cast<double>(text.size());
        if (n == 0)
            return m;
        double perLine = n;
        if (wrap)
            perLine = std::max(1.0, std::floor(*wrap / _advance));
        const double lines = std::ceil(n / perLine);
        m.lineCount = static_cast<int>(lines);
        m.width = std::min(n, perLine) * _advance;
        m.lastLineWidth = (n - (lines - 1) * perLine) * _advance;
        m.lastLineHeight = _line;
        m.height = lines * _line;
        return m;
    }

private:
    double _advance;
    double _line;
};

struct FixedText {
    ScopedTextMeasurer scope;
    explicit FixedText(double advance = 10, double lineHeight = 20)
        : scope(std::make_shared<FixedMeasurer>(advance, lineHeight)) {}
};

inline NodePtr makeNode(const QString& id, const QString& topic, NodeList children = {},
                        NodeData::Fields extra = {}) {
    extra.id = id;
    extra.topic = topic;
    extra.children = std::move(children);
    return NodeData::make(std::move(extra));
}

// Node fields filled in place: fields([](NodeData::Fields& f) { f.expanded = false; }).
template <class Fill>
NodeData::Fields fields(Fill&& fill) {
    NodeData::Fields f;
    fill(f);
    return f;
}

inline QImage canvas(int w, int h, QColor fill = Qt::transparent) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

inline QColor pixel(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

// Whether two colours agree within a tolerance for anti-aliasing.
inline bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace mindmap::test
