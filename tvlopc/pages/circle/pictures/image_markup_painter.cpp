/*
 * Draws the markup picture in a fixed order: source, mosaic strokes, pen strokes, text labels,
 * then the crop frame. Layer data stays in source-picture pixels, and each drawing step multiplies
 * it by a scale, so the same static steps serve the screen and the full-size export. For the
 * screen, a cache keeps the source with finished mosaic in one image and finished pen strokes in
 * another, then adds the stroke in progress, the text and the crop frame on each paint. The export
 * runs the steps at scale 1 and leaves out selection marks and crop frame.
 */
#include "pages/circle/pictures/image_markup_painter.h"

#include "utils/image/image_blur.h"

#include <QPainter>
#include <QTextLine>
#include <QTextOption>
#include <cmath>

namespace {
// A shadow's blur radius as the standard deviation of its Gaussian.
constexpr double imkShadowRadius = 4;
// With radius 4 this gives 4 * 0.57735 + 0.5, about 2.81 pixels. It is not multiplied by the
// drawing scale, so the blur is equally wide on the screen and in the export.
double imkShadowSigma() { return imkShadowRadius * 0.57735 + 0.5; }

// Strokes are polylines through the pointer's points, so round joins hide the corners between
// short segments and round caps close the ends.
QPen imkStrokePen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}
} // namespace

// Breaks the text into lines once, at the target scale, so height() is known before anything is
// painted. Width and font size are held at 1 or more, because a tiny scale could otherwise round
// the font to 0 pixels. A 28-pixel font at scale 0.5 becomes 14 pixels.
ImageMarkupTextLayerLayout::ImageMarkupTextLayerLayout(const ImageMarkupTextLayer& layer, double scale)
    : _text(layer.text), _color(layer.color), _width(std::max(1.0, layer.width * scale)) {
    _font.setPixelSize(std::max(1, int(std::lround(layer.fontSize * scale))));
    _font.setWeight(QFont::DemiBold);
    _layout = std::make_shared<QTextLayout>(_text, _font);
    QTextOption option;
    // Breaks between words where possible and inside a word when it alone is wider than the label,
    // so a long unbroken string still stays within the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    _layout->setTextOption(option);
    _layout->beginLayout();
    double y = 0;
    // Each line needs its width before the next one is created, since the width decides how much
    // text it takes and where the next begins. An invalid line means the text is used up; y then
    // holds the summed heights.
    for (;;) {
        QTextLine line = _layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(_width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    _layout->endLayout();
    _height = y;
}

// Three sigma of about 2.81 is 8.43, so pad is 9 pixels on each side, room for the blur to fade
// out before the image edge. A label whose box reaches 20000 pixels in either direction gets no
// shadow, but its text is still drawn.
void ImageMarkupTextLayerLayout::paint(QPainter& painter, QPointF at) const {
    // The shadow: the glyphs blurred on a layer of their own, black at 0x8A.
    const int pad = int(std::ceil(imkShadowSigma() * 3));
    const QSize box(int(std::ceil(_width)) + 2 * pad, int(std::ceil(_height)) + 2 * pad);
    if (box.width() > 0 && box.height() > 0 && box.width() < 20000 && box.height() < 20000) {
        QImage shadow(box, QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        {
            QPainter sp(&shadow);
            sp.setPen(Qt::black);
            _layout->draw(&sp, QPointF(pad, pad));
        }
        shadow = ImageBlur::gaussian(shadow, imkShadowSigma());
        {
            QPainter tint(&shadow);
            // Source-in keeps the blurred alpha and replaces the colour: full coverage ends at
            // alpha 138 of 255, and half coverage at about 69.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(shadow.rect(), QColor(0, 0, 0, 0x8A));
        }
        // The glyphs were drawn at (pad, pad) inside the shadow image, so moving it back by pad
        // puts the shadow exactly behind the text, spreading evenly on all sides.
        painter.drawImage(at - QPointF(pad, pad), shadow);
    }
    painter.save();
    painter.setPen(QColor::fromRgba(_color));
    _layout->draw(&painter, at);
    painter.restore();
}

// Collects pointers into the state without copying the layers. The result must be used before the
// state changes or goes away; resetting the current stroke, for example, leaves its pointer
// dangling.
ImageMarkupCanvasPainter ImageMarkupCanvasPainter::of(const CircleImageMarkupEditorContentState& s) {
    ImageMarkupCanvasPainter p;
    p.image = &s._sourceImage;
    p.mosaicImage = &s._mosaicImage;
    p.drawStrokes = &s._drawStrokes;
    p.mosaicStrokes = &s._mosaicStrokes;
    p.textLayers = &s._textLayers;
    p.currentStroke = s._currentStroke ? &*s._currentStroke : nullptr;
    p.currentIsMosaic = s._tool == ImageMarkupEditTool::mosaic;
    p.selectedTextIndex = s._selectedTextIndex;
    // The state can hold a crop frame while another tool is active, so the frame is passed on just
    // for the crop tool.
    if (s._tool == ImageMarkupEditTool::crop)
        p.cropRect = s._cropRect;
    p.imageSize = s._imageSize();
    return p;
}

// The scale comes from the width alone, so size must have the picture's proportions or strokes and
// text drift from the image vertically. A picture 1000 pixels wide drawn 500 wide has scale 0.5,
// and a stroke of width 7 becomes 3.5.
void ImageMarkupCanvasPainter::paint(QPainter& canvas, QSizeF size) const {
    if (!image || image->isNull() || imageSize.width() <= 0)
        return;
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    canvas.drawImage(QRectF(QPointF(0, 0), size), *image);
    const double scale = size.width() / imageSize.width();
    static const QList<ImageMarkupDrawStroke> none;
    if (mosaicImage)
        _drawMosaic(canvas, size, *mosaicImage, mosaicStrokes ? *mosaicStrokes : none, currentStroke, scale,
                    currentIsMosaic);
    _drawStrokesOnCanvas(canvas, drawStrokes ? *drawStrokes : none, scale);
    if (currentStroke && !currentIsMosaic)
        _drawStrokesOnCanvas(canvas, {*currentStroke}, scale);
    static const QList<ImageMarkupTextLayer> noText;
    _drawTextLayers(canvas, textLayers ? *textLayers : noText, selectedTextIndex, scale);
    if (cropRect)
        _drawCrop(canvas, size, *cropRect, scale);
    canvas.restore();
}

QPainterPath ImageMarkupCanvasPainter::_pathFromPoints(const QList<QPointF>& points, double scale) {
    QPainterPath path;
    if (points.isEmpty())
        return path;
    path.moveTo(points.first() * scale);
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i] * scale);
    return path;
}

// Strokes with fewer than two points are skipped, so a press without movement leaves no mark.
// Later strokes cover earlier ones.
void ImageMarkupCanvasPainter::_drawStrokesOnCanvas(QPainter& canvas, const QList<ImageMarkupDrawStroke>& strokes,
                                                    double scale) {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setBrush(Qt::NoBrush);
    for (const ImageMarkupDrawStroke& s : strokes) {
        if (s.points.size() < 2)
            continue;
        canvas.setPen(imkStrokePen(QColor::fromRgba(s.color), s.width * scale));
        canvas.drawPath(_pathFromPoints(s.points, scale));
    }
    canvas.restore();
}

// All strokes go into one mask before the mosaic is applied, so overlapping strokes do not build
// up at their soft edges. The finished strokes and the one in progress share that mask when both
// are given.
void ImageMarkupCanvasPainter::_drawMosaic(QPainter& canvas, QSizeF size, const QImage& mosaicImage,
                                           const QList<ImageMarkupDrawStroke>& strokes,
                                           const ImageMarkupDrawStroke* currentStroke, double scale,
                                           bool currentIsMosaic) {
    if (mosaicImage.isNull())
        return;
    QList<const ImageMarkupDrawStroke*> list;
    for (const ImageMarkupDrawStroke& s : strokes)
        list << &s;
    if (currentIsMosaic && currentStroke)
        list << currentStroke;
    if (list.isEmpty())
        return;
    // The layer: the strokes in opaque white as a mask, then the mosaic kept where it covers.
    const QSize layerSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
    if (layerSize.isEmpty())
        return;
    QImage layer(layerSize, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixel pass reads and writes the layer's
        // memory directly.
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.setBrush(Qt::NoBrush);
        bool any = false;
        for (const ImageMarkupDrawStroke* s : list) {
            if (s->points.size() < 2)
                continue;
            any = true;
            lp.setPen(imkStrokePen(Qt::white, s->width * scale));
            lp.drawPath(_pathFromPoints(s->points, scale));
        }
        // With no drawable stroke the mask is empty, so the pass over every pixel is skipped.
        if (!any)
            return;
    }
    // Source-in with nearest sampling, done by hand: the toolkit's scaled blit samples half a
    // block off, so the blocks would not line up with the picture's 24-pixel grid.
    const QImage mosaic = mosaicImage.format() == QImage::Format_ARGB32_Premultiplied
                              ? mosaicImage
                              : mosaicImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Mosaic pixels per target pixel. With a mosaic 100 wide drawn 1200 wide, kx is about 0.083,
    // so target column 30 gives 2.5 and takes mosaic column 2.
    const double kx = mosaic.width() / size.width();
    const double ky = mosaic.height() / size.height();
    // The column lookup is the same for every row, so it is worked out once. The clamp keeps a
    // product rounded up at the right edge inside the row.
    QList<int> columns(layerSize.width());
    for (int x = 0; x < layerSize.width(); ++x)
        columns[x] = std::min(mosaic.width() - 1, int(x * kx));
    for (int y = 0; y < layerSize.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
        const auto* source = reinterpret_cast<const QRgb*>(mosaic.constScanLine(std::min(mosaic.height() - 1, int(y * ky))));
        for (int x = 0; x < layerSize.width(); ++x) {
            const int a = qAlpha(line[x]);
            if (a == 0)
                continue;
            const QRgb m = source[columns[x]];
            // Pixels are premultiplied, so colour and alpha are all scaled by the mask's coverage.
            // At mask alpha 128 a channel of 200 becomes 200 * 128 / 255 = 100, which gives the
            // stroke an antialiased edge.
            line[x] = a == 255 ? m
                               : qRgba(qRed(m) * a / 255, qGreen(m) * a / 255, qBlue(m) * a / 255, qAlpha(m) * a / 255);
        }
    }
    canvas.drawImage(QPointF(0, 0), layer);
}

ImageMarkupTextLayerLayout ImageMarkupCanvasPainter::_buildTextLayerPainter(const ImageMarkupTextLayer& layer,
                                                                            double scale) {
    return ImageMarkupTextLayerLayout(layer, scale);
}

// Labels are painted in list order, later ones on top. The selected label's frame and handle are
// drawn right after its own text, so a later label can cover them.
void ImageMarkupCanvasPainter::_drawTextLayers(QPainter& canvas, const QList<ImageMarkupTextLayer>& layers,
                                               std::optional<int> selectedIndex, double scale) {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setRenderHint(QPainter::TextAntialiasing);
    for (qsizetype i = 0; i < layers.size(); ++i) {
        const ImageMarkupTextLayer& layer = layers[i];
        const ImageMarkupTextLayerLayout text = _buildTextLayerPainter(layer, scale);
        const QPointF at = layer.offset * scale;
        text.paint(canvas, at);
        // An empty optional differs from every index, so without a selection no label gets a
        // frame.
        if (selectedIndex != i)
            continue;
        const double w = layer.width * scale;
        const double h = text.height();
        QColor frame(255, 255, 255);
        frame.setAlphaF(0.18);
        canvas.setPen(QPen(frame, 1.5));
        canvas.setBrush(Qt::NoBrush);
        // The 6-pixel margin is in target pixels and does not follow the scale.
        canvas.drawRoundedRect(QRectF(at.x() - 6, at.y() - 6, w + 12, h + 12), 6, 6);
        // The handle scales with the picture but keeps a radius of at least 5 to stay visible:
        // scale 0.5 would give 3.5 and becomes 5, while scale 1 gives 7.
        const double r = std::max(7 * scale, 5.0);
        const QPointF handle(at.x() + w, at.y() + h / 2);
        QColor fill(255, 255, 255);
        fill.setAlphaF(0.92);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(fill);
        canvas.drawEllipse(handle, r, r);
        QColor outline(0, 0, 0);
        outline.setAlphaF(0.35);
        canvas.setPen(QPen(outline, std::max(1.2 * scale, 1.0)));
        canvas.setBrush(Qt::NoBrush);
        canvas.drawEllipse(handle, r, r);
    }
    canvas.restore();
}

// Dims the picture around the frame. Under the odd-even rule the area inside both rectangles
// counts twice and stays unfilled, so the crop area keeps its full brightness.
void ImageMarkupCanvasPainter::_drawCrop(QPainter& canvas, QSizeF size, const QRectF& cropRect, double scale) {
    const QRectF r(cropRect.topLeft() * scale, cropRect.bottomRight() * scale);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    QPainterPath dim;
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(QPointF(0, 0), size));
    dim.addRect(r);
    QColor shade(0, 0, 0);
    shade.setAlphaF(0.55);
    canvas.fillPath(dim, shade);
    canvas.setPen(QPen(Qt::white, 2));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(r);
    QPen mark(Qt::white, 4);
    mark.setCapStyle(Qt::RoundCap);
    canvas.setPen(mark);
    const double m = 24;
    const QPointF corners[4] = {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()};
    // Corners run top left, top right, bottom left, bottom right. An even index is a left corner
    // and an index below 2 a top one, so both arms follow the frame's edges inward: index 1 uses
    // dx -24 and dy 24.
    for (int i = 0; i < 4; ++i) {
        const double dx = (i % 2 == 0) ? m : -m;
        const double dy = (i < 2) ? m : -m;
        canvas.drawLine(corners[i], corners[i] + QPointF(dx, 0));
        canvas.drawLine(corners[i], corners[i] + QPointF(0, dy));
    }
    canvas.restore();
}

// The target has the source's size, so layer points map one to one onto its pixels. Everything
// comes in as arguments rather than from the editor state, which lets it run away from the state's
// thread on copies. A null image comes back when the target cannot be created, so callers must
// check for it.
QImage ImageMarkupCanvasPainter::renderExport(const QImage& source, const QImage& mosaic,
                                              const QList<ImageMarkupDrawStroke>& draw,
                                              const QList<ImageMarkupDrawStroke>& mosaicStrokes,
                                              const QList<ImageMarkupTextLayer>& text) {
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPointF(0, 0), source);
    const QSizeF size(source.size());
    _drawMosaic(p, size, mosaic, mosaicStrokes, nullptr, 1);
    _drawStrokesOnCanvas(p, draw, 1);
    _drawTextLayers(p, text, std::nullopt, 1);
    // Painting must be finished before the image is handed back.
    p.end();
    return out;
}

// Finished strokes are kept as two images because a mosaic stroke in progress has to appear above
// the source but below the pen strokes. This check also guards the scale's division below.
void ImageMarkupCanvasCache::paint(QPainter& canvas, QSizeF size, const CircleImageMarkupEditorContentState& s) {
    const ImageMarkupCanvasPainter painter = ImageMarkupCanvasPainter::of(s);
    if (s._sourceImage.isNull() || size.isEmpty())
        return;
    const QSize pixels(int(std::ceil(size.width())), int(std::ceil(size.height())));
    // Finished strokes only change by whole strokes (added, removed) or with a new source.
    const QString key = QStringLiteral("%1|%2|%3|%4x%5|%6")
                            .arg(s._sourceImage.cacheKey())
                            .arg(s._drawStrokes.size())
                            .arg(s._mosaicStrokes.size())
                            .arg(size.width())
                            .arg(size.height())
                            .arg(s._history.size());
    const double scale = size.width() / s._imageSize().width();
    if (key != _key || _base.size() != pixels) {
        _key = key;
        _base = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // Transparent parts of the source show as black on the screen, whereas the export starts
        // from a transparent image.
        _base.fill(Qt::black);
        {
            QPainter p(&_base);
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.drawImage(QRectF(QPointF(0, 0), size), s._sourceImage);
            ImageMarkupCanvasPainter::_drawMosaic(p, size, s._mosaicImage, s._mosaicStrokes, nullptr, scale);
        }
        _strokes = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        _strokes.fill(Qt::transparent);
        {
            QPainter p(&_strokes);
            ImageMarkupCanvasPainter::_drawStrokesOnCanvas(p, s._drawStrokes, scale);
        }
    }
    canvas.save();
    canvas.drawImage(QPointF(0, 0), _base);
    static const QList<ImageMarkupDrawStroke> none;
    // The finished mosaic is already in the base, so just the live stroke is passed. Both read the
    // same blocks, so where they overlap the pattern continues unbroken.
    if (painter.currentStroke && painter.currentIsMosaic)
        ImageMarkupCanvasPainter::_drawMosaic(canvas, size, s._mosaicImage, none, painter.currentStroke, scale);
    canvas.drawImage(QPointF(0, 0), _strokes);
    if (painter.currentStroke && !painter.currentIsMosaic)
        ImageMarkupCanvasPainter::_drawStrokesOnCanvas(canvas, {*painter.currentStroke}, scale);
    ImageMarkupCanvasPainter::_drawTextLayers(canvas, s._textLayers, s._selectedTextIndex, scale);
    if (painter.cropRect)
        ImageMarkupCanvasPainter::_drawCrop(canvas, size, *painter.cropRect, scale);
    canvas.restore();
}
