#pragma once
// Draws the markup document: on screen scaled into the image's rectangle with the text
// selection frame and the crop overlay, and at full size (scale 1) without either for the
// exported picture. Safe on any thread for picture targets.
#include "pages/circle/pictures/image_markup_document.h"

#include <QFont>
#include <QPainterPath>
#include <QSizeF>
#include <QTextLayout>
#include <memory>

class QPainter;

// One label laid out to its box width at a scale.
class ImageMarkupTextLayerLayout {
public:
    ImageMarkupTextLayerLayout(const ImageMarkupTextLayer& layer, double scale);
    double height() const { return _height; }
    double width() const { return _width; }
    // The text (with its soft shadow) with its top-left corner at `at`.
    void paint(QPainter& painter, QPointF at) const;

private:
    QString _text;
    QFont _font;
    QRgb _color;
    double _width;
    double _height = 0;
    std::shared_ptr<QTextLayout> _layout;
};

class ImageMarkupCanvasPainter {
public:
    const QImage* image = nullptr;
    const QImage* mosaicImage = nullptr;
    const QList<ImageMarkupDrawStroke>* drawStrokes = nullptr;
    const QList<ImageMarkupDrawStroke>* mosaicStrokes = nullptr;
    const QList<ImageMarkupTextLayer>* textLayers = nullptr;
    const ImageMarkupDrawStroke* currentStroke = nullptr;
    bool currentIsMosaic = false;
    std::optional<int> selectedTextIndex;
    std::optional<QRectF> cropRect;
    QSizeF imageSize;

    static ImageMarkupCanvasPainter of(const CircleImageMarkupEditorContentState& state);
    bool shouldRepaint() const { return true; }
    void paint(QPainter& canvas, QSizeF size) const;

    static void _drawMosaic(QPainter& canvas, QSizeF size, const QImage& mosaicImage,
                            const QList<ImageMarkupDrawStroke>& strokes, const ImageMarkupDrawStroke* currentStroke,
                            double scale, bool currentIsMosaic = true);
    static void _drawStrokesOnCanvas(QPainter& canvas, const QList<ImageMarkupDrawStroke>& strokes, double scale);
    static QPainterPath _pathFromPoints(const QList<QPointF>& points, double scale);
    static void _drawTextLayers(QPainter& canvas, const QList<ImageMarkupTextLayer>& layers,
                                std::optional<int> selectedIndex, double scale);
    static ImageMarkupTextLayerLayout _buildTextLayerPainter(const ImageMarkupTextLayer& layer, double scale);
    static void _drawCrop(QPainter& canvas, QSizeF size, const QRectF& cropRect, double scale);

    // The export picture at the source's size.
    static QImage renderExport(const QImage& source, const QImage& mosaic, const QList<ImageMarkupDrawStroke>& draw,
                               const QList<ImageMarkupDrawStroke>& mosaicStrokes,
                               const QList<ImageMarkupTextLayer>& text);
};

// The editing area's repaint while the pointer moves: the finished mosaic and draw strokes are
// kept as two display-sized layers and redrawn only when they change, so a repaint composites
// them around the stroke being drawn and draws the labels and the crop overlay.
class ImageMarkupCanvasCache {
public:
    void paint(QPainter& canvas, QSizeF size, const CircleImageMarkupEditorContentState& state);

private:
    QString _key;
    QImage _base;  // the picture and the finished mosaic strokes
    QImage _strokes; // the finished draw strokes, on transparent
};
