/*
 * Shows a picture in a square that the user pans and zooms behind a fixed shape, then hands back
 * the part under the shape as encoded bytes. show() gives the overlay manager a builder; the card
 * it creates, the button handlers and the two coroutines share one CropShared. loadPicture decodes
 * on a worker thread and fills in the picture and its size, after which mouse and zoom input
 * change the state and trigger repaints. On confirm, cut renders from that same state, encodes off
 * the UI thread, closes the dialog by its tag and passes the bytes on in the close callback.
 */
#include "widget/image_crop_scale_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/image_compress_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/image_clip_cover_painter.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/thin_slider.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <qcoro/qcorofuture.h>

namespace {
constexpr double kSquare = ImageCropScaleState::square;
// At the greatest zoom the short side fills 6 squares; twice that serves a 2x screen.
constexpr int kMaxShortSide = static_cast<int>(kSquare * ImageCropScaleState::maxScale * 2);

// A ratio that is no positive number would leave no shape: it counts as the circle.
double usableRatio(double a) {
    // Zero, negative, NaN and infinite ratios become 1; an infinite one would pass the sign test
    // and give a shape of height 300 / inf = 0.
    return std::isfinite(a) && a > 0 ? a : 1.0;
}

QString tagName() {
    return QString::fromLatin1(ImageCropScaleDialog::tag);
}

// Held through shared_ptr by the widgets' handlers and by the coroutines, so a coroutine that
// resumes after the card is gone still has valid data to work on.
struct CropShared {
    ImageCropScaleState state;
    QImage picture;
    // True from the start of a cut until both encodings are done; a second confirm in that time
    // returns at once.
    bool cutting = false;
};

// The square: the picture at its pan and zoom, everything outside the shape dimmed.
class CropArea : public QWidget {
public:
    CropArea(std::shared_ptr<CropShared> shared, double ratio, QWidget* parent = nullptr)
        : QWidget(parent), _shared(std::move(shared)), _clip(ImageCropScaleDialog::clipPath(ratio)) {
        setObjectName(QStringLiteral("cropArea"));
        setFixedSize(static_cast<int>(kSquare), static_cast<int>(kSquare));
        setCursor(Qt::OpenHandCursor);
    }
    std::function<void()> onChanged;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), ThemeUtil::imagePlaceholderColor());
        if (!_shared->picture.isNull()) {
            p.drawImage(_shared->state.imageRect(), _shared->picture);
        }
        // Painted last, because the dimming has to lie over the picture; until a picture is there
        // it lies over the placeholder colour.
        ImageClipCoverPainter(_clip).paint(p, QSizeF(size()));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) {
            return;
        }
        _dragging = true;
        setCursor(Qt::ClosedHandCursor);
        // Window coordinates serve here because updateDrag uses just the difference between two
        // positions, so their origin cancels out.
        _shared->state.beginDrag(e->scenePosition());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!_dragging) {
            return;
        }
        _shared->state.updateDrag(e->scenePosition());
        changed();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!_dragging || e->button() != Qt::LeftButton) {
            return;
        }
        _dragging = false;
        setCursor(Qt::OpenHandCursor);
        // The release position must be applied before endDrag. The other way round, endDrag would
        // store the new start offset and updateDrag would then add the whole distance a second
        // time.
        _shared->state.updateDrag(e->scenePosition());
        _shared->state.endDrag();
        changed();
    }

private:
    void changed() {
        update();
        if (onChanged) {
            onChanged();
        }
    }
    std::shared_ptr<CropShared> _shared;
    QPainterPath _clip;
    bool _dragging = false;
};

MouseHover* zoomButton(const QString& asset, const char* name, std::function<void()> onTap) {
    auto* b = new MouseHover();
    b->setObjectName(QString::fromLatin1(name));
    b->setCursor(Qt::PointingHandCursor);
    const double w = 18;
    b->setFixedContentSize(
        QSize(static_cast<int>(w), static_cast<int>(std::ceil(SvgAssetWidget::heightFor(asset, w)))));
    b->setPainter([asset, w](QPainter& p, const QRect& r, bool hovering) {
        const QImage icon = SvgAssetWidget::render(
            asset, QSizeF(w, SvgAssetWidget::heightFor(asset, w)),
            hovering ? ThemeUtil::accentColor() : ThemeUtil::titleColor(), p.device()->devicePixelRatioF());
        // Centring needs the size in device-independent units, the units of r; on a 2x screen the
        // icon has more pixels than that.
        const QSizeF s = icon.deviceIndependentSize();
        p.drawImage(QPointF((r.width() - s.width()) / 2, (r.height() - s.height()) / 2), icon);
    });
    b->setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) { onTap(); });
    return b;
}

// The arguments are taken by value because they have to outlive the suspensions. The view is a
// QPointer since the card can be closed while the worker is still decoding, in which case the
// result is dropped.
QCoro::Task<void> loadPicture(QPointer<QWidget> view, std::shared_ptr<CropShared> shared, QByteArray bytes) {
    QFuture<QImage> decoding = QtConcurrent::run(&ImageCropScaleDialog::decode, bytes);
    const QImage picture = co_await decoding;
    if (!view) {
        co_return;
    }
    if (picture.isNull()) {
        OverlayManager::instance().close(tagName());
        QCoro::Task<void> toast = HUDUtil::showToast(QString::fromUtf8(ImageCropScaleDialog::unreadableMessage));
        co_await std::move(toast);
        co_return;
    }
    shared->picture = picture;
    shared->state.setImagePixels(picture.size());
    view->update();
    // The view is the card and the crop area sits deeper inside it, so the search goes through all
    // descendants.
    for (QWidget* child : view->findChildren<QWidget*>()) {
        child->update();
    }
}

// Without a picture, confirming does nothing. When the PNG step fails the dialog stays open and
// the user can confirm again.
QCoro::Task<void> cut(QPointer<QWidget> view, std::shared_ptr<CropShared> shared, double ratio,
                      std::function<void(const QByteArray&)> onCrop) {
    if (shared->cutting || !shared->state.hasImage()) {
        co_return;
    }
    shared->cutting = true;
    // Rendered before the first suspension, so panning or zooming while the encoders run cannot
    // alter the result.
    const QImage cropped = ImageCropScaleDialog::renderCrop(shared->picture, shared->state, ratio);
    QFuture<QByteArray> encoding = QtConcurrent::run(&ImageCropScaleDialog::encodePng, cropped);
    const QByteArray png = co_await encoding;
    std::optional<QByteArray> jpeg;
    if (!png.isEmpty()) {
        QCoro::Task<std::optional<QByteArray>> compressing = ImageCompressUtil::tryCompressJpgInQueue(
            png, std::nullopt, std::nullopt, ImageCropScaleDialog::jpegQuality);
        jpeg = co_await compressing;
    }
    shared->cutting = false;
    // Closed meanwhile, or nothing could be encoded: the writer's choice stands, nothing comes back.
    if (!view || png.isEmpty()) {
        co_return;
    }
    // JPEG is preferred; a missing or empty JPEG falls back to the PNG it was to be made from.
    const QByteArray bytes = jpeg && !jpeg->isEmpty() ? *jpeg : png;
    OverlayManager::instance().close(tagName(), [onCrop, bytes] {
        if (onCrop) {
            onCrop(bytes);
        }
    });
}

QWidget* buildContent(const ImageCropScaleDialog& d) {
    const double ratio = usableRatio(d.aspectRatio);
    auto shared = std::make_shared<CropShared>();
    auto* card = new DialogCard(325);
    card->setObjectName(QStringLiteral("imageCropScaleDialog"));
    QPointer<QWidget> cardPtr = card;
    auto close = [] { OverlayManager::instance().close(tagName()); };

    auto* body = new QWidget();
    body->setFixedWidth(325);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(DialogFrame::topBar(QStringLiteral("移动和缩放"), close));
    column->addSpacing(15);
    auto* area = new CropArea(shared, ratio);
    column->addWidget(area, 0, Qt::AlignHCenter);

    auto* zoomRow = new QHBoxLayout();
    zoomRow->setContentsMargins(15, 10, 15, 5);
    zoomRow->setSpacing(5);
    auto* slider = new ThinSlider(ImageCropScaleState::minScale, ImageCropScaleState::maxScale, 1);
    slider->setObjectName(QStringLiteral("zoomSlider"));
    // Writes the state's scale back to the slider, so the thumb shows the clamped value that the
    // picture is drawn with, whichever control changed it.
    auto refresh = [area, slider, shared] {
        area->update();
        slider->setValue(shared->state.scale());
    };
    slider->onChanged = [shared, refresh](double v) {
        shared->state.setScale(v);
        refresh();
    };
    zoomRow->addWidget(
        zoomButton(QStringLiteral("assets/svgs/magnifier_minus.svg"), "zoomOutButton", [shared, refresh] {
            shared->state.zoomOut();
            refresh();
        }));
    zoomRow->addWidget(slider, 1);
    zoomRow->addWidget(
        zoomButton(QStringLiteral("assets/svgs/magnifier_plus.svg"), "zoomInButton", [shared, refresh] {
            shared->state.zoomIn();
            refresh();
        }));
    column->addLayout(zoomRow);

    // Copied out of d, because the confirm handler runs long after this reference may have ended.
    const auto onCrop = d.onCrop;
    auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), close);
    auto* confirm = DialogFrame::confirmButton(QStringLiteral("确定"), [cardPtr, shared, ratio, onCrop] {
        ErrorZone::spawn(cut(cardPtr, shared, ratio, onCrop));
    });
    column->addWidget(DialogFrame::bottomBar({cancel, confirm}));
    card->column()->addWidget(body);

    // Decoding starts once the dialog has had its first frame.
    const QByteArray bytes = d.imageBytes;
    // The card is the timer's context object, so the call is dropped if the card is destroyed
    // first.
    QTimer::singleShot(0, card,
                       [cardPtr, shared, bytes] { ErrorZone::spawn(loadPicture(cardPtr, shared, bytes)); });
    return card;
}
} // namespace

// Painting and renderCrop both use this rectangle, which keeps the cut equal to what the square
// shows.
QRectF ImageCropScaleState::imageRect() const {
    return {_offset, QSizeF(_base.width() * _scale, _base.height() * _scale)};
}

// Scales the short side to 300 and lets the long side overhang: 400 x 200 pixels give a base of
// 600 x 300. Since just the proportions count, a picture that decode has scaled down is framed the
// same way. An empty size makes hasImage() false again.
void ImageCropScaleState::setImagePixels(QSize pixels) {
    if (pixels.isEmpty()) {
        _base = {};
        return;
    }
    const double iw = pixels.width();
    const double ih = pixels.height();
    _base = iw >= ih ? QSizeF(iw * (square / ih), square) : QSizeF(square, ih * (square / iw));
    // Any pan or zoom made before the picture arrived was limited against an empty base, so the
    // corner is limited again with the real size.
    _offset = keptPoint(_offset, _scale);
    _dragStartOffset = _offset;
}

// With a base of 600 x 300 at zoom 1, x may run from -300 to 0 and y is fixed at 0: a proposed
// (-350, 20) becomes (-300, 0).
QPointF ImageCropScaleState::keptPoint(QPointF p, double z) const {
    // The upper bound first, then the lower: the picture always covers the whole square.
    const double x = std::max(std::min(p.x(), 0.0), square - _base.width() * z);
    const double y = std::max(std::min(p.y(), 0.0), square - _base.height() * z);
    return {x, y};
}

// Stores the pointer alone; the matching start offset was already set by the last endDrag,
// setScale or setImagePixels.
void ImageCropScaleState::beginDrag(QPointF windowPos) {
    _dragStartPoint = windowPos;
}

// Works from the start of the drag, not from the last move. After pulling 50 past an edge, the
// picture therefore stays put until the pointer has come back those 50.
void ImageCropScaleState::updateDrag(QPointF windowPos) {
    _offset = keptPoint(_dragStartOffset + (windowPos - _dragStartPoint), _scale);
}

void ImageCropScaleState::endDrag() {
    _dragStartOffset = _offset;
}

void ImageCropScaleState::setScale(double v) {
    // std::clamp would let a NaN through, and it would then spread into the offset.
    if (!std::isfinite(v)) {
        return;
    }
    _scale = std::clamp(v, minScale, maxScale);
    // Zooming out can open a gap at the right or bottom. With a base 300 wide at zoom 2 and x =
    // -300, going to 1.5 moves the limit to 300 - 450 = -150, and x follows. The drag start is
    // updated too, or the next drag would jump back to the old corner.
    _offset = keptPoint(_offset, _scale);
    _dragStartOffset = _offset;
}

// The shape is centred and touches the square on its long side: ratio 1.5 gives 300 x 200 at y =
// 50, ratio 0.74 gives 222 x 300 at x = 39.
QPainterPath ImageCropScaleDialog::clipPath(double aspectRatio) {
    const double a = usableRatio(aspectRatio);
    QPainterPath path;
    if (a == 1) {
        path.addEllipse(QRectF(0, 0, kSquare, kSquare));
    } else if (a > 1) {
        const double h = kSquare / a;
        path.addRect(QRectF(0, (kSquare - h) / 2, kSquare, h));
    } else {
        const double w = kSquare * a;
        path.addRect(QRectF((kSquare - w) / 2, 0, w, kSquare));
    }
    return path;
}

QImage ImageCropScaleDialog::renderCrop(const QImage& picture, const ImageCropScaleState& state,
                                        double aspectRatio) {
    // The circle's bounding box is the full square, which is why ratio 1 returns the corners as
    // well.
    const QRectF box = clipPath(aspectRatio).boundingRect();
    // Whole pixels; the small allowance keeps 300 x 0.74 at 222 should the sum land just below.
    const int w = static_cast<int>(box.width() + 1e-6);
    const int h = static_cast<int>(box.height() + 1e-6);
    QImage out(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Without a picture the result is a transparent image of the crop's size, not a null one.
    if (picture.isNull() || !state.hasImage()) {
        return out;
    }
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moves the shape's corner to pixel (0, 0), so that imageRect() can be used unchanged in
    // square units.
    p.translate(-box.topLeft());
    p.setClipRect(QRectF(0, 0, kSquare, kSquare));
    p.drawImage(state.imageRect(), picture);
    p.end();
    return out;
}

QByteArray ImageCropScaleDialog::encodePng(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    // Flattened on white first: the JPEG made from it would otherwise turn transparency black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!flat.save(&buffer, "PNG")) {
        return {};
    }
    return out;
}

QImage ImageCropScaleDialog::decode(const QByteArray& bytes) {
    QImage image = ImageUtil::decodeFirstFrame(bytes);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        return {};
    }
    // The short side decides, as it is the one fitted to the square. The limit is 300 * 6 * 2 =
    // 3600: 9600 x 7200 becomes 4800 x 3600, while a strip of 20000 x 100 stays as it is.
    const int shortSide = std::min(image.width(), image.height());
    if (shortSide > kMaxShortSide) {
        const double f = double(kMaxShortSide) / shortSide;
        image = image.scaled(std::max(1, int(image.width() * f)), std::max(1, int(image.height() * f)),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

void ImageCropScaleDialog::show() const {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.tag = tagName();
    o.maskClickCloses = false;
    o.alignment = Qt::AlignCenter;
    // The builder owns a copy, so it does not depend on how long this object lives.
    const ImageCropScaleDialog copy = *this;
    OverlayManager::instance().show([copy] { return buildContent(copy); }, std::move(o));
}
