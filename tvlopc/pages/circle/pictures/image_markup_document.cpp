/*
 * Holds the state of a picture editor and changes it in response to tools, gestures and undo.
 * Strokes, text layers and the crop frame are all kept in source-picture pixels; pointer positions
 * are converted on entry, so zooming the view does not affect them. Crop and rotate produce a new
 * source picture on a worker thread, move the layers to match and record a snapshot for undo,
 * while strokes and text stay separate until export. _busy blocks gestures, tool changes, undo and
 * further transforms while a picture is being replaced. After each wait, code that touches members
 * first checks that the object still exists and is not disposed.
 */
#include "pages/circle/pictures/image_markup_document.h"

#include "pages/circle/pictures/image_markup_painter.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/image_compress_util.h"
#include "utils/log_util.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent/QtConcurrent>
#include <cmath>
#include <qcoro/qcorofuture.h>

namespace {
// With lo above hi the result is hi, where std::clamp would be undefined.
double imdClamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }
double imdDistance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// A source picture and its mosaic, made together on a worker. Both stay null when the bytes cannot
// be decoded.
struct ImdDecoded {
    QImage image;
    QImage mosaic;
};

ImdDecoded imdDecode(const QByteArray& bytes) {
    ImdDecoded out;
    QImage image = ImageUtil::decodeFirstFrame(bytes);
    if (image.isNull())
        return out;
    // One fixed pixel format whatever the file held, so later painting and copying need not care
    // about palettes or missing alpha.
    out.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Built here so that the scaling also happens off the calling thread.
    out.mosaic = CircleImageMarkupEditorContentState::_buildMosaicImage(out.image);
    return out;
}

QString imdDescribe(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Starts the toast without waiting for it, so the caller goes on at once.
void imdToast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }
} // namespace

// Draw, mosaic and text entries carry no data: undo removes the last item of the matching list.
// One shared instance of each is therefore enough, and the list stores copies.
const ImageMarkupEditHistoryEntry& ImageMarkupEditHistoryEntry::draw() {
    static const ImageMarkupEditHistoryEntry e{ImageMarkupEditHistoryType::draw, {}, {}, {}, {}};
    return e;
}
const ImageMarkupEditHistoryEntry& ImageMarkupEditHistoryEntry::mosaic() {
    static const ImageMarkupEditHistoryEntry e{ImageMarkupEditHistoryType::mosaic, {}, {}, {}, {}};
    return e;
}
const ImageMarkupEditHistoryEntry& ImageMarkupEditHistoryEntry::text() {
    static const ImageMarkupEditHistoryEntry e{ImageMarkupEditHistoryType::text, {}, {}, {}, {}};
    return e;
}

const QList<QRgb>& CircleImageMarkupEditorContentState::palette() {
    static const QList<QRgb> colors{0xFFFFFFFF, 0xFF000000, 0xFF0099FF, 0xFFE84D5B, 0xFFFFC83D, 0xFF34C759};
    return colors;
}

// Ratios are width over height, so 3:4 is 0.75. The first entry has none and lets the crop edges
// move freely.
const QList<ImageMarkupCropPreset>& CircleImageMarkupEditorContentState::cropPresets() {
    static const QList<ImageMarkupCropPreset> presets{{QStringLiteral("自由"), std::nullopt},
                                                      {QStringLiteral("1:1"), 1.0},
                                                      {QStringLiteral("3:4"), 0.75},
                                                      {QStringLiteral("4:3"), 4.0 / 3.0},
                                                      {QStringLiteral("16:9"), 16.0 / 9.0}};
    return presets;
}

// Nothing is read here; the picture arrives through _loadImage. A given file wins over the storage
// key.
CircleImageMarkupEditorContentState::CircleImageMarkupEditorContentState(std::optional<QString> file,
                                                                         QString storageKey, QObject* parent)
    : QObject(parent), _file(std::move(file)), _storageKey(std::move(storageKey)) {}

CircleImageMarkupEditorContentState::~CircleImageMarkupEditorContentState() { dispose(); }

// Runs from the destructor and may also be called earlier; a second call finds everything already
// empty. The flag stops coroutines that are still waiting from writing a picture back into the
// emptied state.
void CircleImageMarkupEditorContentState::dispose() {
    _disposed = true;
    _sourceImage = QImage();
    _mosaicImage = QImage();
    _sourceBytes.clear();
    _history.clear();
}

// Does nothing after disposal or without a listener, so the other methods can call it without
// checking.
void CircleImageMarkupEditorContentState::changed() {
    if (!_disposed && onChanged)
        onChanged();
}

// Gives 0×0 before loading and after disposal, a case the callers' ranges have to cope with.
QSizeF CircleImageMarkupEditorContentState::_imageSize() const {
    return _sourceImage.isNull() ? QSizeF(0, 0) : QSizeF(_sourceImage.size());
}

// Shrinks the picture by 24, so 1200×800 becomes 50×33 and each pixel stands for one block. Sides
// under 24 still give one pixel. It uses no members and is called from worker threads.
QImage CircleImageMarkupEditorContentState::_buildMosaicImage(const QImage& image) {
    const int w = std::max(1, image.width() / 24);
    const int h = std::max(1, image.height() / 24);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(0, 0, w, h), image);
    p.end();
    return out;
}

// Throws for a null image or a failed encoding, so callers never receive empty bytes.
QByteArray CircleImageMarkupEditorContentState::_encodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.isNull())
        image.save(&buffer, "PNG");
    if (bytes.isEmpty())
        throw std::runtime_error("图片生成失败");
    return bytes;
}

// Reads the bytes, checks format and size from the metadata, then decodes. Each failure ends in a
// log line, a toast and onLoadFailed, with _loading left true; the last two are skipped if the
// object is gone or disposed.
QCoro::Task<void> CircleImageMarkupEditorContentState::_loadImage() {
    // The editor can be closed during a wait, which destroys this object. The guarded pointer then
    // turns null, and it has to be tested before a member is used again.
    QPointer<CircleImageMarkupEditorContentState> self(this);
    try {
        QByteArray bytes;
        if (_file) {
            QFile f(*_file);
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read the image file");
            bytes = f.readAll();
        } else {
            const QString key = _storageKey.trimmed();
            if (key.isEmpty())
                throw std::runtime_error("图片地址为空");
            QCoro::Task<QByteArray> downloading = ImageCacheUtil::getBytes(key);
            bytes = co_await std::move(downloading);
            if (!self || self->_disposed)
                co_return;
        }
        const std::optional<ImageFileMetadata> meta = ImageCompressUtil::readImageMetadata(bytes);
        // An unknown format is let through here and left to the decoder, which rejects what it
        // cannot read. Missing metadata is handled by the next check.
        if (meta && meta->format() != ImageFileFormat::jpeg && meta->format() != ImageFileFormat::png &&
            meta->format() != ImageFileFormat::unknown)
            throw ImageMarkupUnsupportedFormatException();
        if (!meta || meta->width() <= 0 || meta->height() <= 0)
            throw std::runtime_error("无法识别图片格式");
        // Checked before decoding, because decoding needs four bytes for every pixel: a small file
        // can hold a 10000×10000 picture, which takes 400 MB.
        if (!ImageCompressUtil::isWithinDesktopEditorBudget(meta->size()))
            throw ImageMarkupImageTooLargeException();
        LogUtil::d(QStringLiteral("图片编辑器加载 source=%1x%2, bytes=%3")
                       .arg(meta->width())
                       .arg(meta->height())
                       .arg(bytes.size()));
        QCoro::Task<void> taking = _setSourceBytes(bytes, true);
        // A decoding failure is thrown from here and handled by the general branch below.
        co_await std::move(taking);
        if (!self || self->_disposed)
            co_return;
        _loading = false;
        changed();
        co_return;
    } catch (const ImageMarkupImageTooLargeException& e) {
        LogUtil::d(QStringLiteral("图片编辑器拒绝加载：") + imdDescribe(e));
        if (self && !self->_disposed) {
            imdToast(QStringLiteral("该图片尺寸较大，可直接发布；为避免编辑时闪退，当前暂不支持编辑原图"));
            if (onLoadFailed)
                onLoadFailed();
        }
        co_return;
    } catch (const ImageMarkupUnsupportedFormatException& e) {
        LogUtil::d(QStringLiteral("图片编辑器拒绝加载：") + imdDescribe(e));
        if (self && !self->_disposed) {
            imdToast(QStringLiteral("动图或 WebP 图片可直接发布，暂不支持编辑"));
            if (onLoadFailed)
                onLoadFailed();
        }
        co_return;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("图片编辑器加载失败：") + imdDescribe(e) + QStringLiteral("\n"));
    } catch (...) {
        LogUtil::w(QStringLiteral("图片编辑器加载失败：unknown\n"));
    }
    // Reached from the last two handlers; success and the specific refusals have already returned.
    if (self && !self->_disposed) {
        imdToast(QStringLiteral("图片加载失败"));
        if (onLoadFailed)
            onLoadFailed();
    }
}

// Decodes on a worker and then swaps the picture in. Bytes that cannot be decoded throw before
// anything is changed, so the previous picture stays in use.
QCoro::Task<void> CircleImageMarkupEditorContentState::_setSourceBytes(QByteArray bytes, bool resetHistory) {
    QPointer<CircleImageMarkupEditorContentState> self(this);
    QFuture<ImdDecoded> decoding = QtConcurrent::run([bytes] { return imdDecode(bytes); });
    ImdDecoded decoded = co_await decoding;
    // Thrown even if the editor has gone by now, which is why the callers check self again in or
    // after their handlers.
    if (decoded.image.isNull())
        throw std::runtime_error("无法识别图片格式");
    if (!self || self->_disposed)
        co_return;
    _replaceSourceImage(std::move(decoded.image), std::move(decoded.mosaic), bytes, resetHistory);
}

// Puts a new picture in place with its mosaic and encoded bytes, so that the three describe the
// same pixels. Layers are kept unless resetHistory is set; a caller that passes false has to move
// or restore them itself.
void CircleImageMarkupEditorContentState::_replaceSourceImage(QImage image, QImage mosaic, QByteArray bytes,
                                                              bool resetHistory) {
    if (_disposed)
        return;
    // A fallback for callers without a prepared mosaic; it runs on the calling thread.
    if (mosaic.isNull())
        mosaic = _buildMosaicImage(image);
    _sourceBytes = std::move(bytes);
    _sourceImage = std::move(image);
    _mosaicImage = std::move(mosaic);
    // The crop frame and a running drag are measured in the old picture's pixels and mean nothing
    // in the new one.
    _cropRect.reset();
    _cropDragMode = ImageMarkupCropDragMode::none;
    _textDragMode = ImageMarkupTextDragMode::none;
    _selectedTextIndex.reset();
    if (resetHistory) {
        _drawStrokes.clear();
        _mosaicStrokes.clear();
        _textLayers.clear();
        _history.clear();
    }
}

// Beyond the limit the oldest step is forgotten. What it drew stays in the picture but can no
// longer be undone.
void CircleImageMarkupEditorContentState::_addHistory(const ImageMarkupEditHistoryEntry& entry) {
    _history.append(entry);
    while (_history.size() > maxHistory)
        _history.removeFirst();
}

// Saves the state before a crop or rotation. It has to be called while the bytes and the layers
// are still the old ones.
void CircleImageMarkupEditorContentState::_pushSourceHistory() {
    if (_sourceBytes.isEmpty())
        return;
    int sources = 0;
    for (const ImageMarkupEditHistoryEntry& e : _history)
        sources += e.type == ImageMarkupEditHistoryType::source ? 1 : 0;
    // Snapshots hold whole encoded pictures, so they have a lower limit of their own. The oldest
    // snapshot alone is removed, and the light entries around it stay.
    if (sources >= maxSourceSnapshots) {
        for (qsizetype i = 0; i < _history.size(); ++i) {
            if (_history[i].type == ImageMarkupEditHistoryType::source) {
                _history.removeAt(i);
                break;
            }
        }
    }
    ImageMarkupEditHistoryEntry entry;
    entry.type = ImageMarkupEditHistoryType::source;
    // The encoded bytes are kept instead of the pixels, which saves memory at the price of
    // decoding again on undo.
    entry.sourceBytes = _sourceBytes;
    for (const ImageMarkupDrawStroke& s : _drawStrokes)
        entry.drawStrokes << s.copy();
    for (const ImageMarkupDrawStroke& s : _mosaicStrokes)
        entry.mosaicStrokes << s.copy();
    for (const ImageMarkupTextLayer& t : _textLayers)
        entry.textLayers << t.copy();
    _addHistory(entry);
}

// Takes back the latest step. Strokes and text are undone at once; a crop or rotation needs the
// old picture decoded again, so _busy is held until that ends.
QCoro::Task<void> CircleImageMarkupEditorContentState::_undo() {
    if (_history.isEmpty() || _busy)
        co_return;
    // Taken by value and removed first, so the entry outlives the wait below. If restoring then
    // fails, the step is still gone from the history.
    const ImageMarkupEditHistoryEntry entry = _history.takeLast();
    switch (entry.type) {
    case ImageMarkupEditHistoryType::draw:
        // A crop can drop strokes while their entries remain in the history, so the list may
        // already be empty here.
        if (!_drawStrokes.isEmpty())
            _drawStrokes.removeLast();
        break;
    case ImageMarkupEditHistoryType::mosaic:
        if (!_mosaicStrokes.isEmpty())
            _mosaicStrokes.removeLast();
        break;
    case ImageMarkupEditHistoryType::text:
        if (!_textLayers.isEmpty())
            _textLayers.removeLast();
        // The selection could point at the layer just removed.
        _selectedTextIndex.reset();
        break;
    case ImageMarkupEditHistoryType::source: {
        QPointer<CircleImageMarkupEditorContentState> self(this);
        _busy = true;
        changed();
        try {
            QCoro::Task<void> taking = _setSourceBytes(entry.sourceBytes, false);
            co_await std::move(taking);
            // The layers are restored after the picture is in place. If decoding throws, this is
            // skipped and the current picture and layers still fit together.
            if (self && !self->_disposed) {
                _drawStrokes.clear();
                _mosaicStrokes.clear();
                _textLayers.clear();
                for (const ImageMarkupDrawStroke& s : entry.drawStrokes)
                    _drawStrokes << s.copy();
                for (const ImageMarkupDrawStroke& s : entry.mosaicStrokes)
                    _mosaicStrokes << s.copy();
                for (const ImageMarkupTextLayer& t : entry.textLayers)
                    _textLayers << t.copy();
            }
        } catch (const std::exception& e) {
            LogUtil::w(QStringLiteral("撤销图片变换失败：") + imdDescribe(e) + QStringLiteral("\n"));
            if (self && !self->_disposed)
                imdToast(QStringLiteral("撤销失败"));
        }
        // Returns before any member is touched, since this object may no longer exist.
        if (!self || self->_disposed)
            co_return;
        // Released after success and after a failure, or the editor would stay blocked.
        _busy = false;
        break;
    }
    }
    changed();
}

// Switching drops an unfinished stroke and ends a running drag. The crop tool makes a frame if
// there is none; an existing one is kept when the user comes back to it.
void CircleImageMarkupEditorContentState::_selectTool(ImageMarkupEditTool tool) {
    if (_busy)
        return;
    _tool = tool;
    _currentStroke.reset();
    _cropDragMode = ImageMarkupCropDragMode::none;
    _textDragMode = ImageMarkupTextDragMode::none;
    if (tool == ImageMarkupEditTool::crop)
        _ensureCropRect();
    changed();
}

// Affects strokes and text added from now on; existing ones keep the colour they were made with.
void CircleImageMarkupEditorContentState::setColor(QRgb color) {
    _color = color;
    changed();
}
void CircleImageMarkupEditorContentState::setBrushWidth(double width) {
    // Widths outside 3 to 22 are pulled to the nearest end, so 30 becomes 22.
    _brushWidth = imdClamp(width, 3, 22);
    changed();
}
void CircleImageMarkupEditorContentState::setMosaicWidth(double width) {
    // The mosaic brush has a range of its own, 14 to 56, and is stored apart, so switching tools
    // keeps both widths.
    _mosaicWidth = imdClamp(width, 14, 56);
    changed();
}

// ---- crop frame ----

void CircleImageMarkupEditorContentState::_ensureCropRect() {
    // An existing frame is left alone, so this can be called before each use.
    if (_cropRect)
        return;
    const QSizeF size = _imageSize();
    double w = 0.82 * size.width();
    double h = 0.82 * size.height();
    // One side is shortened to meet the ratio, so the frame stays within 82 % of both sides. For
    // 4000×3000 and 1:1, 3280×2460 has ratio 1.33, so the width drops to 2460 and the centred
    // frame starts at 770,270.
    if (_cropRatio && h > 0) {
        const double r = *_cropRatio;
        if (r < w / h)
            w = r * h;
        else
            h = w / r;
    }
    const QPointF c(size.width() / 2, size.height() / 2);
    _cropRect = QRectF(c.x() - w / 2, c.y() - h / 2, w, h);
}

// Reshapes the current frame around its centre, keeping its width where possible. Choosing the
// free ratio leaves the frame as it is and just lifts the constraint for later drags.
void CircleImageMarkupEditorContentState::_setCropRatio(std::optional<double> ratio) {
    _cropRatio = ratio;
    if (_cropRect && ratio) {
        const QSizeF size = _imageSize();
        const double r = *ratio;
        double w = _cropRect->width();
        double h = w / r;
        // A frame that would be too tall is refitted to 90 % of the height. On 1000×800, an
        // 820-wide frame at 3:4 would be 1093 high, so it becomes 540×720.
        if (h > size.height()) {
            h = 0.9 * size.height();
            w = h * r;
        }
        if (w > size.width()) {
            w = 0.9 * size.width();
            h = w / r;
        }
        w = std::max(w, minCropSide);
        h = std::max(h, minCropSide);
        const QPointF c = _cropRect->center();
        // Growing around an off-centre point can push the frame outside, so it is moved back in.
        _cropRect = _clampCropRect(QRectF(c.x() - w / 2, c.y() - h / 2, w, h));
    }
    changed();
}

// The free preset matches just when no ratio is set. Ratios such as 4/3 are compared with a
// tolerance because they are floating-point values.
bool CircleImageMarkupEditorContentState::isCropPresetSelected(std::optional<double> ratio) const {
    if (!ratio || !_cropRatio)
        return !ratio && !_cropRatio;
    return std::abs(*ratio - *_cropRatio) < 0.001;
}

// Decides what a drag that starts at q will change. Corners are tested before the inside, since
// their circles overlap it and a corner would otherwise be read as a move.
ImageMarkupCropDragMode CircleImageMarkupEditorContentState::_hitCropDragMode(QPointF q) const {
    const QRectF f = _cropRect.value_or(QRectF(0, 0, 0, 0));
    const QSizeF size = _imageSize();
    // The grab radius grows with the picture, as q is in picture pixels: a shorter side of 3000
    // gives 105, while 800 would give 28 and is raised to 36.
    const double radius = std::max(0.035 * std::min(size.width(), size.height()), 36.0);
    if (imdDistance(q, f.topLeft()) <= radius)
        return ImageMarkupCropDragMode::leftTop;
    if (imdDistance(q, f.topRight()) <= radius)
        return ImageMarkupCropDragMode::rightTop;
    if (imdDistance(q, f.bottomLeft()) <= radius)
        return ImageMarkupCropDragMode::leftBottom;
    if (imdDistance(q, f.bottomRight()) <= radius)
        return ImageMarkupCropDragMode::rightBottom;
    if (q.x() >= f.left() && q.x() < f.right() && q.y() >= f.top() && q.y() < f.bottom())
        return ImageMarkupCropDragMode::move;
    return ImageMarkupCropDragMode::none;
}

// Works out the frame from where the drag began plus the total movement, not from the last frame.
// Clamping at an edge therefore does not add up, and the frame follows the pointer again once it
// comes back.
void CircleImageMarkupEditorContentState::_updateCropRect(QPointF q) {
    const QRectF base = _dragStartRect ? *_dragStartRect : _cropRect.value_or(QRectF(0, 0, 0, 0));
    const QPointF d = q - _dragStartPoint;
    double l = base.left(), t = base.top(), r = base.right(), b = base.bottom();
    switch (_cropDragMode) {
    case ImageMarkupCropDragMode::move:
        l += d.x(), r += d.x(), t += d.y(), b += d.y();
        break;
    case ImageMarkupCropDragMode::leftTop:
        l += d.x(), t += d.y();
        break;
    case ImageMarkupCropDragMode::rightTop:
        r += d.x(), t += d.y();
        break;
    case ImageMarkupCropDragMode::leftBottom:
        l += d.x(), b += d.y();
        break;
    case ImageMarkupCropDragMode::rightBottom:
        r += d.x(), b += d.y();
        break;
    case ImageMarkupCropDragMode::none:
        break;
    }
    // Kept by its edges (not normalised): a dragged edge past the opposite one must not flip it.
    QRectF result(QPointF(l, t), QPointF(r, b));
    // Moving keeps the size, so the ratio has to be enforced for corner drags alone.
    if (_cropRatio && _cropDragMode != ImageMarkupCropDragMode::move)
        result = _rectWithRatio(result, _cropDragMode, *_cropRatio);
    _cropRect = _clampCropRect(result);
}

// The width leads and the height follows from it, with the corner opposite the dragged one held
// still. Dragging the right-bottom corner of a frame at 100,50 to a width of 400 at 16:9 gives a
// height of 225, so it ends at 500,275.
QRectF CircleImageMarkupEditorContentState::_rectWithRatio(const QRectF& rect, ImageMarkupCropDragMode mode,
                                                           double ratio) {
    // A corner dragged past the opposite side makes the width negative, hence the absolute value.
    const double w = std::max(std::abs(rect.width()), minCropSide);
    const double h = w / ratio;
    const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    switch (mode) {
    case ImageMarkupCropDragMode::leftTop:
        return QRectF(QPointF(r - w, b - h), QPointF(r, b));
    case ImageMarkupCropDragMode::rightTop:
        return QRectF(QPointF(l, b - h), QPointF(l + w, b));
    case ImageMarkupCropDragMode::leftBottom:
        return QRectF(QPointF(r - w, t), QPointF(r, t + h));
    case ImageMarkupCropDragMode::rightBottom:
        return QRectF(QPointF(l, t), QPointF(l + w, t + h));
    default:
        return rect;
    }
}

// Limits the size first, because the room left for the position depends on it. In a 1000-wide
// picture, a frame 300 wide at 900 keeps its width and moves to 700.
QRectF CircleImageMarkupEditorContentState::_clampCropRect(const QRectF& rect) const {
    const QSizeF size = _imageSize();
    // A picture narrower than the minimum keeps a frame of its own size.
    const double w = imdClamp(std::abs(rect.width()), std::min(minCropSide, size.width()), size.width());
    const double h = imdClamp(std::abs(rect.height()), std::min(minCropSide, size.height()), size.height());
    const double left = imdClamp(rect.left(), 0, size.width() - w);
    const double top = imdClamp(rect.top(), 0, size.height() - h);
    return QRectF(left, top, w, h);
}

// Turns the frame into whole pixels inside the picture, at least 1×1. The size is rounded from the
// exact edges: 10.4 to 110.6 gives left 10 and width 100. A left edge of 999.7 in a 1000-wide
// picture is held at 999 with width 1.
QRect CircleImageMarkupEditorContentState::cropPixelRect(const QRectF& f) const {
    const int W = _sourceImage.width(), H = _sourceImage.height();
    const int left = std::clamp(int(std::lround(f.left())), 0, std::max(0, W - 1));
    const int top = std::clamp(int(std::lround(f.top())), 0, std::max(0, H - 1));
    const int width = std::clamp(int(std::lround(f.right() - f.left())), 1, std::max(1, W - left));
    const int height = std::clamp(int(std::lround(f.bottom() - f.top())), 1, std::max(1, H - top));
    return QRect(left, top, width, height);
}

// The shared course of crop and rotate: render on a worker, then record, move the layers and swap
// the picture on return. A failed render changes nothing but shows failureToast. The callers check
// _busy before they come here.
QCoro::Task<void> CircleImageMarkupEditorContentState::runTransform(std::function<QImage(const QImage&)> render,
                                                                    std::function<void()> moveLayers,
                                                                    bool switchToDraw, QString failureLog,
                                                                    QString failureToast) {
    QPointer<CircleImageMarkupEditorContentState> self(this);
    _busy = true;
    changed();
    try {
        // The worker gets its own handle on the picture, so render has to work from its argument
        // and leave the editor's members alone.
        const QImage source = _sourceImage;
        QFuture<Transformed> rendering = QtConcurrent::run([source, render] {
            Transformed t;
            t.image = render(source);
            if (t.image.isNull())
                throw std::runtime_error("图片生成失败");
            // These bytes become the source bytes of the new picture, which the next snapshot will
            // store.
            t.bytes = _encodePng(t.image);
            t.mosaic = _buildMosaicImage(t.image);
            return t;
        });
        Transformed done = co_await rendering;
        // moveLayers may hold a plain pointer to this object, so it must not run before this
        // check.
        if (!self || self->_disposed)
            co_return;
        // The order matters: the snapshot has to see the old bytes and layers, and the layers are
        // moved before the picture is replaced.
        _pushSourceHistory();
        moveLayers();
        _replaceSourceImage(std::move(done.image), std::move(done.mosaic), std::move(done.bytes), false);
        if (switchToDraw)
            _tool = ImageMarkupEditTool::draw;
    } catch (const std::exception& e) {
        LogUtil::w(failureLog + imdDescribe(e) + QStringLiteral("\n"));
        if (self && !self->_disposed)
            imdToast(failureToast);
    }
    if (!self || self->_disposed)
        co_return;
    _busy = false;
    changed();
}

// Cuts the picture to the frame and switches to the draw tool. The frame itself is cleared when
// the new picture is put in place.
QCoro::Task<void> CircleImageMarkupEditorContentState::_applyCrop() {
    if (!_cropRect || _sourceImage.isNull() || _busy)
        co_return;
    // Fixed once before the wait, so the pixels and the layers are shifted by the same whole-pixel
    // rectangle.
    const QRect pixels = cropPixelRect(*_cropRect);
    QCoro::Task<void> running = runTransform(
        [pixels](const QImage& source) {
            QImage out(pixels.size(), QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::transparent);
            QPainter p(&out);
            // Source and target have the same size, so pixels are copied without scaling.
            p.drawImage(QRectF(0, 0, pixels.width(), pixels.height()), source, QRectF(pixels));
            p.end();
            return out;
        },
        [this, pixels] { _transformLayersAfterCrop(pixels); }, true, QStringLiteral("裁剪图片失败："),
        QStringLiteral("图片裁剪失败"));
    co_await std::move(running);
}

// Shifts strokes and text into the cropped picture's coordinates and removes what falls outside.
// The removed items come back through the snapshot when the crop is undone.
void CircleImageMarkupEditorContentState::_transformLayersAfterCrop(const QRect& pixels) {
    const QPointF o = pixels.topLeft();
    const double w = pixels.width(), h = pixels.height();
    for (QList<ImageMarkupDrawStroke>* list : {&_drawStrokes, &_mosaicStrokes}) {
        // Runs backwards so that removing an item does not shift those still to be visited.
        for (qsizetype i = list->size() - 1; i >= 0; --i) {
            ImageMarkupDrawStroke& s = (*list)[i];
            QList<QPointF> kept;
            for (const QPointF& p : s.points) {
                const QPointF m = p - o;
                // Points outside are dropped one by one; a stroke that leaves the frame and
                // returns stays a single stroke made of its remaining points.
                if (m.x() >= 0 && m.x() <= w && m.y() >= 0 && m.y() <= h)
                    kept << m;
            }
            // Fewer than two points make no line, the same minimum _onPanEnd applies.
            if (kept.size() >= 2)
                (*list)[i] = ImageMarkupDrawStroke{kept, s.color, s.width};
            else
                list->removeAt(i);
        }
    }
    for (qsizetype i = _textLayers.size() - 1; i >= 0; --i) {
        const ImageMarkupTextLayer& t = _textLayers[i];
        const QPointF rel = t.offset - o;
        // Text starting up to 80 left of or above the crop is kept and pulled in, as part of it
        // may still show. Text starting beyond the right or bottom edge is removed.
        if (rel.x() < -80 || rel.y() < -80 || rel.x() > w || rel.y() > h) {
            _textLayers.removeAt(i);
            continue;
        }
        // The box is narrowed to the room on its right, but not below 20. In a 600-wide crop, a
        // 300-wide box at 500 becomes 100 wide; one at 590 becomes 20 wide and moves to 580.
        const double width = std::min(t.width, std::max(w - rel.x(), 20.0));
        const double x = imdClamp(rel.x(), 0, std::max(0.0, w - width));
        const double y = imdClamp(rel.y(), 0, std::max(0.0, h - 20));
        _textLayers[i] = t.copyWith(QPointF(x, y), width);
    }
}

// Turns the picture a quarter clockwise. The current tool stays selected, unlike after a crop.
QCoro::Task<void> CircleImageMarkupEditorContentState::_rotateRight() {
    if (_sourceImage.isNull() || _busy)
        co_return;
    // The layer rotation needs the height from before the turn, so it is read up front.
    const double oldHeight = _sourceImage.height();
    QCoro::Task<void> running = runTransform(
        [](const QImage& source) {
            QImage out(source.height(), source.width(), QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::transparent);
            QPainter p(&out);
            // Turning about the origin puts the picture left of the canvas; the shift by the old
            // height brings it back. Together they send x,y to height − y,x, the same mapping
            // _rotateLayersRight uses.
            p.translate(source.height(), 0);
            p.rotate(90);
            p.drawImage(QPointF(0, 0), source);
            p.end();
            return out;
        },
        [this, oldHeight] { _rotateLayersRight(oldHeight); }, false, QStringLiteral("旋转图片失败："),
        QStringLiteral("图片旋转失败"));
    co_await std::move(running);
}

void CircleImageMarkupEditorContentState::_rotateLayersRight(double H) {
    // With an old height of 800, the point 100,50 goes to 750,100. This has to match the picture's
    // own rotation, or strokes would drift off what they mark.
    const auto turn = [H](QPointF p) { return QPointF(H - p.y(), p.x()); };
    for (QList<ImageMarkupDrawStroke>* list : {&_drawStrokes, &_mosaicStrokes}) {
        for (ImageMarkupDrawStroke& s : *list) {
            for (QPointF& p : s.points)
                p = turn(p);
        }
    }
    // Just the anchor of a text layer moves; its width and reading direction stay, so the text
    // remains upright.
    for (ImageMarkupTextLayer& t : _textLayers)
        t.offset = turn(t.offset);
}

// ---- text layers ----

double CircleImageMarkupEditorContentState::_minTextLayerWidth(double fontSize) const {
    // At least 4.5 font sizes and at least 120, but no wider than the picture: size 28 gives 126.
    return std::min(_imageSize().width(), std::max(4.5 * fontSize, 120.0));
}

// Starts from 58 % of the picture's width and shrinks to the room right of q, but not below the
// minimum. With a width of 1000 and size 28, q at 700 gives 300, and q at 950 gives 126, after
// which addTextLayer moves the box left to 874.
double CircleImageMarkupEditorContentState::_defaultTextLayerWidth(QPointF q, double fontSize) const {
    const double W = _imageSize().width();
    const double m = _minTextLayerWidth(fontSize);
    const double w0 = imdClamp(0.58 * W, m, std::max(m, 0.86 * W));
    return imdClamp(w0, m, std::max(m, W - q.x()));
}

// Horizontally the whole box is kept inside. Vertically just 20 pixels are reserved, because the
// text height is not considered here.
QPointF CircleImageMarkupEditorContentState::_clampTextOffset(QPointF o, double width) const {
    const QSizeF size = _imageSize();
    return QPointF(imdClamp(o.x(), 0, std::max(size.width() - width, 0.0)),
                   imdClamp(o.y(), 0, std::max(size.height() - 20, 0.0)));
}

// Dragging the right edge leaves the left one fixed, so the width may grow up to the picture's
// right side.
double CircleImageMarkupEditorContentState::_clampTextLayerWidth(const ImageMarkupTextLayer& layer,
                                                                 double width) const {
    const double m = _minTextLayerWidth(layer.fontSize);
    return imdClamp(width, m, std::max(m, _imageSize().width() - layer.offset.x()));
}

// The height is not stored. It is measured on each call from the layout the painter builds, so it
// follows the wrapping at the current width.
QRectF CircleImageMarkupEditorContentState::_textLayerRect(const ImageMarkupTextLayer& layer) const {
    const double h = ImageMarkupCanvasPainter::_buildTextLayerPainter(layer, 1).height();
    return QRectF(layer.offset, QSizeF(layer.width, h));
}

// Searches from the newest layer back, so where boxes overlap the latest one is picked. The box is
// widened by 10 on each side to make small text easier to hit.
std::optional<int> CircleImageMarkupEditorContentState::_hitTextLayer(QPointF q) const {
    for (qsizetype i = _textLayers.size() - 1; i >= 0; --i) {
        const ImageMarkupTextLayer& l = _textLayers[i];
        const QRectF r = _textLayerRect(l);
        const bool inBox = r.left() - 10 <= q.x() && q.x() < r.right() + 10 && r.top() - 10 <= q.y() &&
                           q.y() < r.bottom() + 10;
        const QPointF handle(r.right(), r.top() + r.height() / 2);
        // The handle sits in the middle of the right edge and reaches beyond the widened box. Its
        // radius is 0.45 of the font size but at least 18: size 28 gives 18, size 60 gives 27.
        if (inBox || imdDistance(q, handle) <= std::max(0.45 * l.fontSize, 18.0))
            return int(i);
    }
    return std::nullopt;
}

// Uses the same centre and radius as _hitTextLayer; if they differed, a grab on the handle could
// select a layer without resizing it.
bool CircleImageMarkupEditorContentState::_isTextResizeHandleHit(QPointF q, const ImageMarkupTextLayer& l) const {
    const QRectF r = _textLayerRect(l);
    return imdDistance(q, QPointF(r.right(), r.top() + r.height() / 2)) <= std::max(0.45 * l.fontSize, 18.0);
}

// Adds a text at q and selects it. Blank text is ignored, as is a call after disposal or before a
// picture is loaded.
void CircleImageMarkupEditorContentState::addTextLayer(QPointF q, const QString& text) {
    const QString trimmed = text.trimmed();
    if (_disposed || trimmed.isEmpty() || _sourceImage.isNull())
        return;
    const QSizeF size = _imageSize();
    // The font follows the picture, so text looks alike on large and small ones: a shorter side of
    // 1200 gives 60, and anything under 560 gives 28.
    const double fontSize = std::max(0.05 * std::min(size.width(), size.height()), 28.0);
    const double width = _defaultTextLayerWidth(q, fontSize);
    _textLayers.append(ImageMarkupTextLayer{trimmed, _clampTextOffset(q, width), _color, fontSize, width});
    _selectedTextIndex = int(_textLayers.size() - 1);
    // Goes with the append above: undo removes the last layer for each such entry.
    _addHistory(ImageMarkupEditHistoryEntry::text());
    changed();
}

// ---- pointer input ----

QRectF CircleImageMarkupEditorContentState::_imageRectForViewport(QSizeF viewport, QSizeF image) {
    // Without a picture the whole viewport is returned, which avoids dividing by zero.
    if (image.width() <= 0 || image.height() <= 0)
        return QRectF(QPointF(0, 0), viewport);
    // The smaller scale shows the whole picture, centred. A 1000×500 picture in 400×400 gets scale
    // 0.4 and the rectangle 400×200 at 0,100.
    const double k = std::min(viewport.width() / image.width(), viewport.height() / image.height());
    const QSizeF fitted(image.width() * k, image.height() * k);
    return QRectF(QPointF((viewport.width() - fitted.width()) / 2, (viewport.height() - fitted.height()) / 2),
                  fitted);
}

// Converts a view position to picture pixels, or gives nothing outside the shown picture. With
// 1000×500 shown as 400×200 at 0,100, the position 200,150 becomes 500,125. The right and bottom
// edges count as outside.
std::optional<QPointF> CircleImageMarkupEditorContentState::_toImagePoint(QPointF p, const QRectF& r, QSizeF image) {
    if (r.width() <= 0 || r.height() <= 0)
        return std::nullopt;
    if (p.x() < r.left() || p.x() >= r.right() || p.y() < r.top() || p.y() >= r.bottom())
        return std::nullopt;
    return QPointF((p.x() - r.left()) / r.width() * image.width(), (p.y() - r.top()) / r.height() * image.height());
}

// Begins a gesture for the current tool. A start outside the picture is ignored, so no drag state
// is set and later updates have nothing to act on.
void CircleImageMarkupEditorContentState::_onPanStart(QPointF position, const QRectF& imageRect) {
    if (_busy)
        return;
    const std::optional<QPointF> q = _toImagePoint(position, imageRect, _imageSize());
    if (!q)
        return;
    switch (_tool) {
    case ImageMarkupEditTool::draw:
    case ImageMarkupEditTool::mosaic:
        // The stroke is kept apart from the finished ones until _onPanEnd accepts it, with the
        // colour and width of this moment.
        _currentStroke = ImageMarkupDrawStroke{
            {*q}, _color, _tool == ImageMarkupEditTool::draw ? _brushWidth : _mosaicWidth};
        changed();
        break;
    case ImageMarkupEditTool::text: {
        const std::optional<int> i = _hitTextLayer(*q);
        // A drag that starts on empty space moves nothing and keeps the present selection.
        if (!i)
            return;
        const ImageMarkupTextLayer& layer = _textLayers[*i];
        _selectedTextIndex = i;
        // The handle is tested first because it overlaps the box; a grab there resizes, elsewhere
        // it moves.
        _textDragMode = _isTextResizeHandleHit(*q, layer) ? ImageMarkupTextDragMode::resizeRight
                                                          : ImageMarkupTextDragMode::move;
        _dragStartPoint = *q;
        // Updates use just the position and the width, so the height is left at zero.
        _dragStartRect = QRectF(layer.offset, QSizeF(layer.width, 0));
        changed();
        break;
    }
    case ImageMarkupEditTool::crop:
        // The frame has to exist before the hit test, which would otherwise test against an empty
        // rectangle at the origin.
        _ensureCropRect();
        _cropDragMode = _hitCropDragMode(*q);
        _dragStartPoint = *q;
        // Kept unchanged during the drag as the base for _updateCropRect.
        _dragStartRect = _cropRect;
        break;
    }
}

// Continues the gesture. Positions outside the picture are skipped: a stroke gets no point there,
// and a dragged box or frame stays where it was last.
void CircleImageMarkupEditorContentState::_onPanUpdate(QPointF position, const QRectF& imageRect) {
    if (_busy)
        return;
    const std::optional<QPointF> q = _toImagePoint(position, imageRect, _imageSize());
    if (!q)
        return;
    if ((_tool == ImageMarkupEditTool::draw || _tool == ImageMarkupEditTool::mosaic) && _currentStroke) {
        _currentStroke->points.append(*q);
    } else if (_tool == ImageMarkupEditTool::text && _selectedTextIndex && _dragStartRect &&
               *_selectedTextIndex < _textLayers.size()) {
        // The movement is counted from the start of the drag and applied to the starting box, so
        // clamping at an edge does not build up an offset.
        const QPointF d = *q - _dragStartPoint;
        ImageMarkupTextLayer& layer = _textLayers[*_selectedTextIndex];
        if (_textDragMode == ImageMarkupTextDragMode::resizeRight)
            layer = layer.copyWith(std::nullopt, _clampTextLayerWidth(layer, _dragStartRect->width() + d.x()));
        else if (_textDragMode == ImageMarkupTextDragMode::move)
            layer = layer.copyWith(_clampTextOffset(_dragStartRect->topLeft() + d, layer.width), std::nullopt);
        else
            return;
    } else if (_tool == ImageMarkupEditTool::crop && _cropDragMode != ImageMarkupCropDragMode::none &&
               _dragStartRect) {
        _updateCropRect(*q);
    } else {
        // Nothing moved, so listeners are not notified.
        return;
    }
    changed();
}

// Finishes the gesture and stores a stroke with at least two points. A stroke that has just its
// starting point is discarded, with no history entry.
void CircleImageMarkupEditorContentState::_onPanEnd() {
    if (_busy)
        return;
    if ((_tool == ImageMarkupEditTool::draw || _tool == ImageMarkupEditTool::mosaic) && _currentStroke &&
        _currentStroke->points.size() >= 2) {
        if (_tool == ImageMarkupEditTool::draw) {
            // The stroke and its history entry are added together, as undo removes one of each.
            _drawStrokes.append(*_currentStroke);
            _addHistory(ImageMarkupEditHistoryEntry::draw());
        } else {
            _mosaicStrokes.append(*_currentStroke);
            _addHistory(ImageMarkupEditHistoryEntry::mosaic());
        }
    }
    _currentStroke.reset();
    _cropDragMode = ImageMarkupCropDragMode::none;
    _textDragMode = ImageMarkupTextDragMode::none;
    // Without a start rectangle, text and crop updates are ignored until the next gesture begins.
    _dragStartRect.reset();
    changed();
}

// Selects the text layer under the tap and returns nothing. A tap on a free spot returns its
// picture point, so the caller can place new text there; other tools and taps outside the picture
// also return nothing.
std::optional<QPointF> CircleImageMarkupEditorContentState::_onTapUp(QPointF position, const QRectF& imageRect) {
    if (_busy || _tool != ImageMarkupEditTool::text)
        return std::nullopt;
    const std::optional<QPointF> q = _toImagePoint(position, imageRect, _imageSize());
    if (!q)
        return std::nullopt;
    if (const std::optional<int> i = _hitTextLayer(*q)) {
        _selectedTextIndex = i;
        changed();
        return std::nullopt;
    }
    return q;
}

// Draws strokes and text into the picture and returns it as a PNG. A crop frame that has not been
// applied is left out. A failed encoding throws to the caller.
QCoro::Task<QByteArray> CircleImageMarkupEditorContentState::_exportBytes() const {
    // The worker gets copies, so edits made while it runs do not reach this export. No member is
    // used after the wait, so the object's lifetime need not be checked again.
    const QImage source = _sourceImage;
    const QImage mosaic = _mosaicImage;
    const QList<ImageMarkupDrawStroke> draw = _drawStrokes;
    const QList<ImageMarkupDrawStroke> mosaicStrokes = _mosaicStrokes;
    const QList<ImageMarkupTextLayer> text = _textLayers;
    QFuture<QByteArray> rendering = QtConcurrent::run([source, mosaic, draw, mosaicStrokes, text] {
        const QImage out = ImageMarkupCanvasPainter::renderExport(source, mosaic, draw, mosaicStrokes, text);
        return _encodePng(out);
    });
    QByteArray bytes = co_await rendering;
    co_return bytes;
}
