#pragma once
// The image markup editor's document: the source picture with its bytes and its mosaic
// picture, the three layer lists, the tool and pen, the crop frame, the edit history and every
// edit the editing area, the crop bar and the toolbar make. All points are pixels of the
// current source picture.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

struct ImageMarkupDrawStroke {
    QList<QPointF> points;
    QRgb color = 0xFFFFFFFF;
    double width = 7;
    ImageMarkupDrawStroke copy() const { return {QList<QPointF>(points.cbegin(), points.cend()), color, width}; }
};

struct ImageMarkupTextLayer {
    QString text;
    QPointF offset;
    QRgb color = 0xFFFFFFFF;
    double fontSize = 28;
    double width = 120;
    ImageMarkupTextLayer copy() const { return *this; }
    ImageMarkupTextLayer copyWith(std::optional<QPointF> newOffset, std::optional<double> newWidth) const {
        ImageMarkupTextLayer out = *this;
        if (newOffset)
            out.offset = *newOffset;
        if (newWidth)
            out.width = *newWidth;
        return out;
    }
};

enum class ImageMarkupEditHistoryType { draw, mosaic, text, source };

struct ImageMarkupEditHistoryEntry {
    ImageMarkupEditHistoryType type = ImageMarkupEditHistoryType::draw;
    QByteArray sourceBytes;
    QList<ImageMarkupDrawStroke> drawStrokes;
    QList<ImageMarkupDrawStroke> mosaicStrokes;
    QList<ImageMarkupTextLayer> textLayers;
    static const ImageMarkupEditHistoryEntry& draw();
    static const ImageMarkupEditHistoryEntry& mosaic();
    static const ImageMarkupEditHistoryEntry& text();
};

enum class ImageMarkupEditTool { draw, mosaic, text, crop };
enum class ImageMarkupCropDragMode { none, move, leftTop, rightTop, leftBottom, rightBottom };
enum class ImageMarkupTextDragMode { none, move, resizeRight };

class ImageMarkupImageTooLargeException : public std::runtime_error {
public:
    ImageMarkupImageTooLargeException() : std::runtime_error("image too large for the editor") {}
};
class ImageMarkupUnsupportedFormatException : public std::runtime_error {
public:
    ImageMarkupUnsupportedFormatException() : std::runtime_error("unsupported image format") {}
};

// One crop ratio preset of the crop bar.
struct ImageMarkupCropPreset {
    QString label;
    std::optional<double> ratio;
};

class CircleImageMarkupEditorContentState : public QObject {
    Q_OBJECT
public:
    static constexpr int maxHistory = 30;
    static constexpr int maxSourceSnapshots = 3;
    static constexpr double minCropSide = 90;
    static const QList<QRgb>& palette();
    static const QList<ImageMarkupCropPreset>& cropPresets();

    CircleImageMarkupEditorContentState(std::optional<QString> file, QString storageKey, QObject* parent = nullptr);
    ~CircleImageMarkupEditorContentState() override;

    // The view's rebuild; run after every change.
    std::function<void()> onChanged;
    // Closes the editor without a result (a failed load).
    std::function<void()> onLoadFailed;

    // The editor is gone: later asynchronous steps drop what they made.
    void dispose();
    bool isDisposed() const { return _disposed; }

    // Loading: the local file's bytes, else the picture cache's bytes of the key.
    QCoro::Task<void> _loadImage();
    QCoro::Task<void> _setSourceBytes(QByteArray bytes, bool resetHistory);
    void _replaceSourceImage(QImage image, QImage mosaic, QByteArray bytes, bool resetHistory);
    // The source reduced 24 times (at least 1 × 1), bilinear.
    static QImage _buildMosaicImage(const QImage& image);
    // Throws std::runtime_error "图片生成失败" when nothing comes out.
    static QByteArray _encodePng(const QImage& image);

    void _addHistory(const ImageMarkupEditHistoryEntry& entry);
    void _pushSourceHistory();
    QCoro::Task<void> _undo();
    void _selectTool(ImageMarkupEditTool tool);
    void setColor(QRgb color);
    void setBrushWidth(double width);
    void setMosaicWidth(double width);

    // Crop frame.
    void _ensureCropRect();
    void _setCropRatio(std::optional<double> ratio);
    ImageMarkupCropDragMode _hitCropDragMode(QPointF q) const;
    void _updateCropRect(QPointF q);
    static QRectF _rectWithRatio(const QRectF& rect, ImageMarkupCropDragMode mode, double ratio);
    QRectF _clampCropRect(const QRectF& rect) const;
    bool isCropPresetSelected(std::optional<double> ratio) const;
    // The pixel rectangle a frame crops to.
    QRect cropPixelRect(const QRectF& frame) const;
    QCoro::Task<void> _applyCrop();
    void _transformLayersAfterCrop(const QRect& pixels);
    QCoro::Task<void> _rotateRight();
    void _rotateLayersRight(double oldHeight);

    // Text layers.
    double _minTextLayerWidth(double fontSize) const;
    double _defaultTextLayerWidth(QPointF q, double fontSize) const;
    QPointF _clampTextOffset(QPointF offset, double width) const;
    double _clampTextLayerWidth(const ImageMarkupTextLayer& layer, double width) const;
    QRectF _textLayerRect(const ImageMarkupTextLayer& layer) const;
    std::optional<int> _hitTextLayer(QPointF q) const;
    bool _isTextResizeHandleHit(QPointF q, const ImageMarkupTextLayer& layer) const;
    // A new label at the tapped image point (blank text adds nothing).
    void addTextLayer(QPointF q, const QString& text);

    // Pointer input; positions are local to the editing area.
    static QRectF _imageRectForViewport(QSizeF viewport, QSizeF imageSize);
    static std::optional<QPointF> _toImagePoint(QPointF position, const QRectF& imageRect, QSizeF imageSize);
    void _onPanStart(QPointF position, const QRectF& imageRect);
    void _onPanUpdate(QPointF position, const QRectF& imageRect);
    void _onPanEnd();
    // The image point of a tap that should open the text input (none otherwise).
    std::optional<QPointF> _onTapUp(QPointF position, const QRectF& imageRect);

    // The full-size picture with every layer and nothing of the chrome, as PNG bytes; rendered
    // and encoded on a worker.
    QCoro::Task<QByteArray> _exportBytes() const;

    QSizeF _imageSize() const;

    std::optional<QString> _file;
    QString _storageKey;
    QByteArray _sourceBytes;
    QImage _sourceImage;
    QImage _mosaicImage;
    bool _loading = true;
    bool _exporting = false;
    bool _busy = false;
    ImageMarkupEditTool _tool = ImageMarkupEditTool::draw;
    QRgb _color = 0xFFFFFFFF;
    double _brushWidth = 7;
    double _mosaicWidth = 26;
    std::optional<QRectF> _cropRect;
    std::optional<double> _cropRatio;
    ImageMarkupCropDragMode _cropDragMode = ImageMarkupCropDragMode::none;
    ImageMarkupTextDragMode _textDragMode = ImageMarkupTextDragMode::none;
    QPointF _dragStartPoint;
    std::optional<QRectF> _dragStartRect;
    std::optional<int> _selectedTextIndex;
    QList<ImageMarkupDrawStroke> _drawStrokes;
    QList<ImageMarkupDrawStroke> _mosaicStrokes;
    QList<ImageMarkupTextLayer> _textLayers;
    QList<ImageMarkupEditHistoryEntry> _history;
    std::optional<ImageMarkupDrawStroke> _currentStroke;

private:
    void changed();
    // Renders a transformed source (crop or rotation) on a worker; the PNG bytes beside it.
    struct Transformed {
        QImage image;
        QImage mosaic;
        QByteArray bytes;
    };
    QCoro::Task<void> runTransform(std::function<QImage(const QImage&)> render, std::function<void()> moveLayers,
                                   bool switchToDraw, QString failureLog, QString failureToast);
    bool _disposed = false;
};
