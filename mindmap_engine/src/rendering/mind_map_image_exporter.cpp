/*
 * Turns a mind map into PNG bytes with its collapsed nodes opened. encode runs render on a worker
 * thread; render calls measure, which expands the tree, lays it out and picks a pixel size and
 * scale within the limits, then collectImages, and at last paints and encodes the picture. The
 * result of measure holds the expanded data together with its layouts: later steps use this pair
 * and not the caller's data, whose nodes may still be collapsed. Failures are exceptions, carried
 * by hand from the worker to the awaiting caller.
 */
#include "mindmap_engine/src/rendering/mind_map_image_exporter.h"

#include "mindmap_engine/src/rendering/map_bounds.h"
#include "mindmap_engine/src/rendering/mind_map_painter.h"
#include "mindmap_engine/src/widgets/mind_map_exceptions.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <stdexcept>

namespace mindmap {

// A function-local static is initialised once even when several workers get here together;
// throwing it throws a copy.
const MindMapImageTooLargeException& MindMapImageTooLargeException::instance() {
    static const MindMapImageTooLargeException value;
    return value;
}

const MindMapImageNotReadyException& MindMapImageNotReadyException::instance() {
    static const MindMapImageNotReadyException value;
    return value;
}

NodePtr MindMapImageExporter::expand(const NodePtr& node) {
    NodeList children;
    children.reserve(node->children().size());
    // A node is remade if it is collapsed or if a child came back as another pointer. With only B
    // collapsed in root > A > B, all three are remade, while expanded siblings of A and B stay
    // shared.
    bool changed = !node->expanded();
    for (const NodePtr& child : node->children()) {
        children.push_back(expand(child));
        changed = changed || children.back() != child;
    }
    // Subtrees already expanded are shared as they are.
    if (!changed)
        return node;
    NodeData::Fields fields = node->fields();
    fields.expanded = true;
    fields.children = std::move(children);
    return NodeData::make(std::move(fields));
}

MindMapImageLayout MindMapImageExporter::measure(const MindMapData& data) {
    if (!data.nodeData)
        throw std::invalid_argument("Invalid mind map image size");
    MindMapImageLayout result;
    result.data = data;
    result.data.nodeData = expand(data.nodeData);
    auto layouts = std::make_shared<LayoutMap>(
        LayoutEngine().calculateLayout(*result.data.nodeData, result.data.theme, result.data.direction));
    result.layouts = layouts;
    // Measured without expand indicators because render paints none; the two settings must agree,
    // or the picture gets room for marks it lacks.
    const QRectF b = calculateMindMapBounds(result.data, *layouts, false);
    result.bounds = b;
    const double w = b.width() + 2 * margin;
    const double h = b.height() + 2 * margin;
    const bool finite = std::isfinite(b.left()) && std::isfinite(b.top()) && std::isfinite(b.right()) &&
                        std::isfinite(b.bottom());
    // The comparisons are negated so that NaN fails them too. The last two catch a box so thin
    // that its size is lost when the margins are added.
    if (!finite || !(b.right() > b.left()) || !(b.bottom() > b.top()) || !std::isfinite(w) || !std::isfinite(h) ||
        !(w > 2 * margin) || !(h > 2 * margin))
        throw std::invalid_argument("Invalid mind map image size");
    // The largest ratio that keeps to every limit. The square root comes from the area: w * r
    // times h * r may be at most maxPixels. Below 1, not even one pixel per map unit would fit.
    const double r = std::min({maxPixelRatio, maxSide / w, maxSide / h, std::sqrt(maxPixels / w / h)});
    if (r < 1)
        throw MindMapImageTooLargeException::instance();
    // A ratio of exactly maxSide / W must give maxSide pixels, not one fewer from rounding.
    result.width = static_cast<int>(std::min(std::floor(w * r + 1e-7), maxSide));
    result.height = static_cast<int>(std::min(std::floor(h * r + 1e-7), maxSide));
    // Without rounding this equals r. When the floor cut a fraction of a pixel off a side, the
    // scale shrinks a little, so the content still fits between the margins; the smaller value
    // serves both axes.
    result.scale = std::min((result.width - 2 * margin * r) / b.width(), (result.height - 2 * margin * r) / b.height());
    return result;
}

ImageMap MindMapImageExporter::collectImages(const MindMapImageLayout& m, const std::optional<ExportImages>& images) {
    ImageMap collected;
    std::vector<const NodeData*> stack{m.data.nodeData.get()};
    while (!stack.empty()) {
        const NodeData* node = stack.back();
        stack.pop_back();
        // A node without a layout is passed over with its whole subtree, so its images cannot hold
        // up the export.
        if (!m.layouts->contains(node->id()))
            continue;
        for (const ImageData& image : node->effectiveImages()) {
            if (collected.contains(image.url))
                continue;
            // No view, a blank URL or a failed load: that image will never arrive, so it is
            // drawn as a placeholder instead of failing every export of the map.
            if (!images || image.url.trimmed().isEmpty() || images->failedUrls.contains(image.url))
                continue;
            auto it = images->loaded.constFind(image.url);
            // Neither loaded nor failed, so the image may still arrive: the export stops here
            // instead of showing a placeholder.
            if (it == images->loaded.cend())
                throw MindMapImageNotReadyException::instance();
            collected.insert(image.url, *it); // its own handle: the view may drop or replace its copy
        }
        const auto& children = node->children();
        for (std::size_t i = children.size(); i-- > 0;)
            stack.push_back(children[i].get());
    }

    return collected;
}

QByteArray MindMapImageExporter::render(const MindMapData& data, const std::optional<ExportImages>& images,
                                        const MindMapStrings& strings) {
    const MindMapImageLayout m = measure(data);
    auto collected = std::make_shared<ImageMap>(collectImages(m, images));

    QImage picture(m.width, m.height, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        throw StateError(strings.pngConversionFailed);
    // The background's own alpha is replaced by full opacity: 0x80112233 fills as 0xFF112233.
    picture.fill(QColor::fromRgba(m.data.theme.variables.bgColor | 0xFF000000U));
    {
        MindMapPainter::Inputs in;
        in.data = m.data;
        in.nodeLayouts = m.layouts;
        in.strings = &strings;
        in.images = collected;
        in.showExpandIndicators = false;
        const QRectF& b = m.bounds;
        const double s = m.scale;
        // Points are scaled first, then moved, which centres the bounds. With left -50, width 200,
        // scale 2 and a 480 pixel picture the shift is 40 + 100 = 140: the left edge lands on 40
        // and the right edge on 440.
        in.transform = QTransform::fromTranslate((m.width - b.width() * s) / 2 - b.left() * s,
                                                 (m.height - b.height() * s) / 2 - b.top() * s)
                           .scale(s, s);
        // The painter ends with this block, before the picture is read for encoding.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        MindMapPainter(std::move(in)).paint(painter, QSizeF(m.width, m.height));
    }
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        // A failed write may leave part of a file in the buffer; clearing it leads to the same
        // exception as no output.
        if (!writer.write(picture))
            bytes.clear();
    }
    if (bytes.isEmpty())
        throw StateError(strings.pngConversionFailed);
    return bytes;
}

// data and images are taken by value, but strings is only referenced: the caller must keep it
// alive until the task has finished.
QCoro::Task<QByteArray> MindMapImageExporter::encode(MindMapData data, std::optional<ExportImages> images,
                                                     const MindMapStrings& strings) {
    // Everything runs over the worker's own copies, so the live map may change meanwhile.
    const MindMapStrings* texts = &strings;
    // QtConcurrent passes on only QException types: the worker hands its error back instead,
    // so the caller gets the exporter's own exception types unchanged.
    struct Outcome {
        QByteArray bytes;
        std::exception_ptr error;
    };
    auto job = [data = std::move(data), images = std::move(images), texts] {
        Outcome outcome;
        try {
            outcome.bytes = render(data, images, *texts);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    QFuture<Outcome> future = QtConcurrent::run(std::move(job));
    Outcome outcome = co_await future;
    // Rethrown after the await, in the coroutine, so it reaches whoever awaits the task.
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    QByteArray bytes = std::move(outcome.bytes);
    co_return bytes;
}

} // namespace mindmap
