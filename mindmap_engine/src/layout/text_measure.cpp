/*
 * Turns a string and a text spec into a finished Qt layout, then answers size, drawing and caret
 * questions from that one layout. Requests pass through a per-thread cache; on a miss the text is
 * elided if asked, broken into lines and optionally centred, and the result is kept for reuse. The
 * default measurer reads its metrics from the same cache, so measuring a text and then drawing it
 * with equal settings shapes it once. The measurer can be swapped for a scope, and a counter tells
 * size caches that this happened.
 */
#include "mindmap_engine/src/layout/text_measure.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextOption>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

namespace mindmap {

namespace {

// Every layout is made for this device, so screens with another dpi measure what they draw.
QPaintDevice* fixedDevice() {
    // Never deleted, so the pointer stays valid for static and thread-local objects torn down at
    // exit.
    static QImage* device = [] {
        auto* image = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        // Qt takes dots per metre: 96 / 0.0254 rounds to 3780, which converts back to 96 dpi.
        const int dotsPerMeter = qRound(96 / 0.0254);
        image->setDotsPerMeterX(dotsPerMeter);
        image->setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return device;
}

// Stacks the lines from y = 0 and gathers the metrics on the way; the last line's values are
// simply those left by the final pass.
TextMetrics layOut(QTextLayout& layout, const TextSpec& spec, std::optional<double> wrapWidth,
                   bool centred) {
    QTextOption option;
    option.setWrapMode(wrapWidth ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    // A fixed base direction, so the text's first characters cannot change which side its lines
    // start from.
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    // Keeps the shaped glyphs after layout, so repeated draws of a cached text need not shape it
    // again.
    layout.setCacheEnabled(true);
    TextMetrics metrics;
    double y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // An unwrapped line still needs a width to be laid out at all.
        line.setLineWidth(wrapWidth ? std::max(*wrapWidth, 0.0) : 1e6);
        const double natural = line.height();
        const double height = spec.lineHeight ? spec.fontSize * *spec.lineHeight : natural;
        // Centres the font's own line in the requested height. With size 20, line height 1.5 and a
        // natural height of 24, the line takes 30 and sits 3 lower; a requested height below the
        // natural one moves it up instead.
        line.setPosition(QPointF(0, y + (height - natural) / 2));
        y += height;
        const double width = line.naturalTextWidth();
        metrics.width = std::max(metrics.width, width);
        metrics.lastLineWidth = width;
        metrics.lastLineHeight = height;
        ++metrics.lineCount;
    }
    layout.endLayout();
    metrics.height = y;
    if (centred) {
        for (int i = 0; i < layout.lineCount(); ++i) {
            QTextLine line = layout.lineAt(i);
            line.setPosition(QPointF((metrics.width - line.naturalTextWidth()) / 2, line.position().y()));
        }
    }
    return metrics;
}

class QtTextMeasurer final : public TextMeasurer {
public:
    TextMetrics measure(const QString& text, const TextSpec& spec,
                        std::optional<double> wrapWidth) const override {
        return preparedText(text, spec, wrapWidth)->metrics();
    }
};

// Holds every argument that shapes a prepared text; a new one must join both this key and its
// hash, or different texts would share an entry. The default font is not here, so the cache checks
// it separately.
struct PreparedKey {
    QString text;
    TextSpec spec;
    std::optional<double> wrap;
    bool centred;
    bool elide;
    bool operator==(const PreparedKey&) const = default;
};

struct PreparedKeyHash {
    std::size_t operator()(const PreparedKey& k) const {
        return hashFields(k.text, k.spec.fontSize, static_cast<double>(static_cast<int>(k.spec.weight)), k.spec.family,
                          k.spec.lineHeight, k.wrap, k.centred, k.elide);
    }
};

std::shared_ptr<const TextMeasurer>& current() {
    static std::shared_ptr<const TextMeasurer> measurer = std::make_shared<QtTextMeasurer>();
    return measurer;
}

std::atomic<std::uint64_t> generation{0};

} // namespace

const TextMeasurer& textMeasurer() { return *current(); }

std::uint64_t textMeasurerGeneration() { return generation.load(); }

// Keeps the measurer it replaces, so nested scopes must end in reverse order of their creation.
ScopedTextMeasurer::ScopedTextMeasurer(std::shared_ptr<const TextMeasurer> measurer)
    : _previous(std::exchange(current(), std::move(measurer))) {
    ++generation;
}

ScopedTextMeasurer::~ScopedTextMeasurer() {
    current() = std::move(_previous);
    // Restoring counts as a change too, or sizes measured inside the scope would pass as current
    // after it.
    ++generation;
}

QFont fontFor(const TextSpec& spec) {
    QFont font;
    if (spec.family && !spec.family->isEmpty())
        font.setFamily(*spec.family);
    // Points on the 96-dpi device: fractional pixel sizes, which setPixelSize cannot take.
    // Never below a pixel: a tinier size makes shaping try every fallback font of the machine.
    const double pixels = std::isnan(spec.fontSize) ? 1.0 : std::max(spec.fontSize, 1.0);
    // 16 pixels become 12 points, and 14 become 10.5.
    font.setPointSizeF(pixels * 72.0 / 96.0);
    font.setWeight(static_cast<QFont::Weight>(static_cast<int>(spec.weight)));
    font.setKerning(true);
    return font;
}

PreparedText::PreparedText(const QString& text, const TextSpec& spec, std::optional<double> wrapWidth,
                           bool centred, bool elideOneLine)
    : _fontSize(spec.fontSize), _centred(centred) {
    QString shown = text;
    const QFont font = fontFor(spec);
    if (elideOneLine) {
        // Swaps one character for one, so offsets still match the given text up to where the
        // ellipsis cuts it.
        shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (wrapWidth)
            shown = QFontMetricsF(font, fixedDevice()).elidedText(shown, Qt::ElideRight, std::max(*wrapWidth, 0.0));
        // The text already fits the width; wrapping it again could break it into a second line.
        wrapWidth.reset();
    }
    _layout = std::make_unique<QTextLayout>(shown, font, fixedDevice());
    _metrics = layOut(*_layout, spec, wrapWidth, centred);
}

void PreparedText::draw(QPainter& painter, QPointF origin, QColor color) const {
    if (_layout->lineCount() == 0)
        return;
    // Glyphs under half a device pixel have no pixels to show; Qt would still load them at
    // that size on every frame, and its cache of colour glyphs cannot hold empty ones.
    const QTransform t = painter.deviceTransform();
    // The root of the determinant is the mean scale, unaffected by rotation. Size 10 at scale 0.04
    // gives 0.4 pixels and is skipped.
    if (_fontSize * std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21())) < 0.5)
        return;
    painter.save();
    painter.setPen(color);
    _layout->draw(&painter, origin);
    painter.restore();
}

std::shared_ptr<const PreparedText> preparedText(const QString& text, const TextSpec& spec,
                                                 std::optional<double> wrapWidth, bool centred, bool elideOneLine) {
    struct Cache {
        std::unordered_map<PreparedKey, std::shared_ptr<const PreparedText>, PreparedKeyHash> texts;
        QFont font;
    };
    thread_local Cache cache;
    // A default-constructed QFont carries the application's font, which specs without a family
    // inherit.
    const QFont current;
    if (!(current == cache.font)) {
        cache.texts.clear();
        cache.font = current;
    }
    // Bounded: a long session must not keep every text it ever drew.
    if (cache.texts.size() > 50'000)
        cache.texts.clear();
    PreparedKey key{text, spec, wrapWidth, centred, elideOneLine};
    auto it = cache.texts.find(key);
    if (it != cache.texts.end())
        return it->second;
    auto made = std::make_shared<const PreparedText>(text, spec, wrapWidth, centred, elideOneLine);
    cache.texts.emplace(std::move(key), made);
    // Callers share ownership, so a text in use outlives a clearing of the cache.
    return made;
}

std::vector<QRectF> PreparedText::rangeBoxes(int from, int to) const {
    std::vector<QRectF> boxes;
    for (int i = 0; i < _layout->lineCount(); ++i) {
        const QTextLine line = _layout->lineAt(i);
        // Cuts the half-open range to this line: 3..8 on a line covering 5..12 gives 5..8.
        const int start = std::max(from, line.textStart());
        const int end = std::min(to, line.textStart() + line.textLength());
        if (start >= end)
            continue;
        const double x1 = line.cursorToX(start);
        const double x2 = line.cursorToX(end);
        // In right-to-left runs the later index lies further left, hence min and max. The height
        // is the font's own, so a larger line height leaves gaps between boxes.
        boxes.emplace_back(QPointF(line.x() + std::min(x1, x2), line.y()),
                           QPointF(line.x() + std::max(x1, x2), line.y() + line.height()));
    }
    return boxes;
}

namespace {

// Callers rule out a layout without lines first, since the result goes straight to lineAt.
int preparedLineOf(const QTextLayout& layout, int index) {
    const int at = layout.lineForTextPosition(index).lineNumber();
    if (at >= 0)
        return at;
    return index <= 0 ? 0 : layout.lineCount() - 1;
}

} // namespace

QRectF PreparedText::caretBox(int index) const {
    if (_layout->lineCount() == 0)
        return {0, 0, 0, QFontMetricsF(_layout->font(), fixedDevice()).height()};
    const QTextLine line = _layout->lineAt(preparedLineOf(*_layout, index));
    const double x = line.x() + line.cursorToX(std::clamp(index, line.textStart(), line.textStart() + line.textLength()));
    return {x, line.y(), 0, line.height()};
}

int PreparedText::indexAt(QPointF point) const {
    if (_layout->lineCount() == 0)
        return 0;
    // Points below the text fall to the last line, those above it to the first, and those in a gap
    // between lines to the lower one.
    int at = _layout->lineCount() - 1;
    for (int i = 0; i < _layout->lineCount(); ++i) {
        if (point.y() < _layout->lineAt(i).y() + _layout->lineAt(i).height()) {
            at = i;
            break;
        }
    }
    const QTextLine line = _layout->lineAt(at);
    return line.xToCursor(point.x() - line.x());
}

std::optional<int> PreparedText::indexOnLine(int index, int lines) const {
    if (_layout->lineCount() == 0)
        return std::nullopt;
    const int from = preparedLineOf(*_layout, index);
    const int to = from + lines;
    if (to < 0 || to >= _layout->lineCount())
        return std::nullopt;
    const QTextLine here = _layout->lineAt(from);
    const double x = here.x() + here.cursorToX(index);
    const QTextLine there = _layout->lineAt(to);
    return there.xToCursor(x - there.x());
}

std::pair<int, int> PreparedText::lineRange(int index) const {
    if (_layout->lineCount() == 0)
        return {0, 0};
    const QTextLine line = _layout->lineAt(preparedLineOf(*_layout, index));
    int end = line.textStart() + line.textLength();
    // A wrapped line's trailing space or break belongs to it, but the caret stays before it.
    const QString& text = _layout->text();
    // Drops at most one character. "foo bar" wrapped after its space gives 0..3 and 4..7; on the
    // last line a trailing space stays in the range, while a line break is still left out.
    if (end > line.textStart() && end <= text.size() && (text.at(end - 1) == QLatin1Char('\n') ||
                                                          (line.lineNumber() + 1 < _layout->lineCount() && text.at(end - 1).isSpace())))
        --end;
    return {line.textStart(), end};
}

} // namespace mindmap
