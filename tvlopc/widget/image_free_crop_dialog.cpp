/*
 * Lets the user cut a picture with a freely movable and resizable frame and adjust blur,
 * brightness, saturation and hue. The whole picture is fitted into a square, and
 * ImageFreeCropState keeps the frame and effect values in that square's units. The same
 * renderCaptureArea serves the preview at screen density and the final cut at the picture's own
 * density, so both show the same result at different resolutions. loadPicture fills the shared
 * data from a worker thread; pointer and slider input then change the state. Confirming copies
 * picture and state to a worker, which renders, cuts and encodes them before the dialog closes and
 * delivers the bytes.
 */
#include "widget/image_free_crop_dialog.h"

#include "platform/clock/clock.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/color_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/image/image_blur.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/image_compress_util.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/image_clip_cover_painter.h"
#include "widget/mouse_hover.h"
#include "widget/thin_slider.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace {
using Corner = ImageFreeCropState::Corner;
constexpr double kFreeSquare = ImageFreeCropState::square;
// The long side the largest ratio can use; a bigger picture is brought down to it once.
constexpr int kFreeMaxLongSide = static_cast<int>(kFreeSquare * ImageFreeCropState::maxRatio);

QString freeCropTag() {
    return QString::fromLatin1(ImageFreeCropDialog::tag);
}

// Shared ownership keeps this alive for loadPicture and cut even when the dialog has closed while
// they were suspended.
struct FreeCropShared {
    ImageFreeCropState state;
    QImage picture;
    bool cutting = false;
};

// The working square: the rendered capture area, the cover outside the frame and the four
// corner handles. The handles take the pointer before the frame does.
class FreeCropSquare : public QWidget {
public:
    explicit FreeCropSquare(std::shared_ptr<FreeCropShared> shared, QWidget* parent = nullptr)
        : QWidget(parent), _shared(std::move(shared)) {
        setObjectName(QStringLiteral("freeCropSquare"));
        setFixedSize(static_cast<int>(kFreeSquare), static_cast<int>(kFreeSquare));
        setCursor(Qt::OpenHandCursor);
    }
    // The effects or the picture changed: the capture area is rendered again.
    void invalidate() {
        // A null image marks the cache as stale; the next paintEvent renders it anew.
        _rendered = {};
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::pageBgColor());
        const ImageFreeCropState& s = _shared->state;
        if (!_shared->picture.isNull() && s.hasImage()) {
            const double dpr = devicePixelRatioF();
            // Rendering with effects and blur is costly, so it is redone just after invalidate()
            // or when the widget lands on a screen of another density. Dragging the frame reuses
            // the cached image and redraws the cover and handles.
            if (_rendered.isNull() || _renderedDpr != dpr) {
                _rendered = ImageFreeCropDialog::renderCaptureArea(_shared->picture, s, dpr);
                // Tells the painter that the image holds dpr pixels per unit; otherwise it would
                // be drawn dpr times too large.
                _rendered.setDevicePixelRatio(dpr);
                _renderedDpr = dpr;
            }
            p.drawImage(QPointF(0, 0), _rendered);
        }
        // Before a picture is there the path is empty, and the cover then dims the whole square.
        ImageClipCoverPainter(s.previewPath()).paint(p, QSizeF(size()));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (Corner c : {Corner::topLeft, Corner::topRight, Corner::bottomLeft, Corner::bottomRight}) {
            p.drawEllipse(s.handleCentre(c), ImageFreeCropState::handleRadius,
                          ImageFreeCropState::handleRadius);
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        // A press during a cut is ignored because cut copies the state only after its wait, and a
        // new drag could still change the frame until then.
        if (e->button() != Qt::LeftButton || !_shared->state.hasImage() || _shared->cutting) {
            return;
        }
        // Widget coordinates are square coordinates here, so they compare directly with the handle
        // centres and the frame.
        const QPointF q = e->position();
        _last = q;
        _handle.reset();
        // The first handle within reach wins, in this order, when the circles of a small frame
        // overlap. Handles are tested before the frame because a quarter of each circle lies
        // inside it.
        for (Corner c : {Corner::topLeft, Corner::topRight, Corner::bottomLeft, Corner::bottomRight}) {
            if (QLineF(q, _shared->state.handleCentre(c)).length() <= ImageFreeCropState::handleRadius) {
                _handle = c;
                break;
            }
        }
        _pressed = true;
        if (!_handle) {
            _shared->state.beginFrameDrag(q);
            // A press beside the frame begins no drag, so the cursor stays as it is.
            if (_shared->state.isDraggingClip()) {
                setCursor(Qt::ClosedHandCursor);
            }
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!_pressed) {
            return;
        }
        const QPointF q = e->position();
        if (_handle) {
            // A handle takes the movement since the last event, while the frame takes the
            // pointer's position and works from the start of the drag. That is why _last has to be
            // renewed after each move.
            _shared->state.dragHandle(*_handle, q - _last);
        } else {
            _shared->state.updateFrameDrag(q);
        }
        _last = q;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!_pressed || e->button() != Qt::LeftButton) {
            return;
        }
        // Applies the last stretch of movement. It must run while _pressed is still true, since
        // mouseMoveEvent returns at once otherwise.
        mouseMoveEvent(e);
        _pressed = false;
        if (_handle) {
            _shared->state.endHandleDrag();
        } else {
            _shared->state.endFrameDrag();
        }
        _handle.reset();
        setCursor(Qt::OpenHandCursor);
        update();
    }

private:
    std::shared_ptr<FreeCropShared> _shared;
    // Cached capture area in device pixels, without cover and handles; null when it has to be
    // rendered.
    QImage _rendered;
    double _renderedDpr = 0;
    // The corner grabbed by the current press; empty when the press was on the frame or beside it.
    std::optional<Corner> _handle;
    QPointF _last;
    bool _pressed = false;
};

// cutFrame returns a null image when there is nothing to cut; that becomes an empty array here,
// which cut reads as failure.
QByteArray encodePng(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Light compression: the PNG is re-encoded as JPEG at once and kept only when that fails.
    if (image.isNull() || !image.save(&buffer, "PNG", 80)) {
        return {};
    }
    return out;
}

QCoro::Task<void> loadPicture(QPointer<FreeCropSquare> view, std::shared_ptr<FreeCropShared> shared,
                              QByteArray bytes) {
    // Returns two things: the picture, perhaps scaled down, and the size it had before that.
    QFuture<std::pair<QImage, QSize>> decoding = QtConcurrent::run([bytes] {
        QSize pixels;
        QImage picture = ImageFreeCropDialog::decode(bytes, &pixels);
        return std::make_pair(picture, pixels);
    });
    const std::pair<QImage, QSize> decoded = co_await decoding;
    // A picture that does not decode leaves the frame empty; the cut then fails with its toast.
    if (!view || decoded.first.isNull()) {
        co_return;
    }
    shared->picture = decoded.first;
    // The size before scaling down is passed on, as the state derives the output density from it.
    shared->state.setImagePixels(decoded.second);
    view->invalidate();
}

// Runs from the confirm button: loading indicator, copy of the data, rendering and PNG on a
// worker, JPEG, then either a toast or the close with the result. After a failure the dialog stays
// open and can be confirmed again.
QCoro::Task<void> cut(QPointer<QWidget> view, std::shared_ptr<FreeCropShared> shared,
                      std::function<void(const QByteArray&)> onCrop) {
    if (shared->cutting) {
        co_return;
    }
    // Set before the first suspension, so a second click cannot start another cut.
    shared->cutting = true;
    QCoro::Task<void> showing = HUDUtil::showLoading();
    co_await showing;
    co_await Clock::delay(100);
    // The worker gets its own copies, so the UI thread can go on using the shared data meanwhile.
    const QImage picture = shared->picture;
    const ImageFreeCropState state = shared->state;
    QFuture<QByteArray> rendering = QtConcurrent::run(&ImageFreeCropDialog::cutToPng, picture, state);
    const QByteArray png = co_await rendering;
    std::optional<QByteArray> jpeg;
    if (!png.isEmpty()) {
        QCoro::Task<std::optional<QByteArray>> compressing = ImageCompressUtil::tryCompressJpgInQueue(png);
        jpeg = co_await compressing;
    }
    // Comes before the checks below, so the loading indicator also goes away when the cut failed
    // or the dialog was closed.
    QCoro::Task<void> dismissing = HUDUtil::dismiss();
    co_await dismissing;
    shared->cutting = false;
    if (!view) {
        co_return;
    }
    if (png.isEmpty()) {
        QCoro::Task<void> toast = HUDUtil::showToast(QString::fromUtf8(ImageFreeCropDialog::failedMessage));
        co_await toast;
        co_return;
    }
    // The PNG stands in when the JPEG step yields nothing or an empty array.
    const QByteArray result = jpeg && !jpeg->isEmpty() ? *jpeg : png;
    OverlayManager::instance().close(freeCropTag(), [onCrop, result] {
        if (onCrop) {
            onCrop(result);
        }
    });
}

// Describes one effect slider. The member pointer tells which field of the state the row reads and
// writes, so a single loop can build all rows.
struct SliderRow {
    const char16_t* title;
    double min;
    double max;
    double ImageFreeCropState::*value;
    const char* name;
};

QWidget* buildContent(const ImageFreeCropDialog& d) {
    auto shared = std::make_shared<FreeCropShared>();
    auto* card = new DialogCard(325);
    card->setObjectName(QStringLiteral("imageFreeCropDialog"));
    QPointer<QWidget> cardPtr = card;
    auto close = [] { OverlayManager::instance().close(freeCropTag()); };

    auto* body = new QWidget();
    body->setFixedWidth(325);
    // The body takes the full height allowed for dialogs; the scroll area below has the only
    // stretch in the column, so the bars at top and bottom stay visible.
    body->setFixedHeight(static_cast<int>(PcScreenUtil::instance().dialogMaxHeight()));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(DialogFrame::topBar(QStringLiteral("图片处理"), close));

    auto* content = new QWidget();
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 15, 0, 20);
    inner->setSpacing(0);
    auto* square = new FreeCropSquare(shared);
    inner->addWidget(square, 0, Qt::AlignHCenter);
    inner->addSpacing(10);

    // Zero is the neutral value of all four effects; blur has no negative side and therefore
    // starts at its neutral end.
    static const SliderRow rows[] = {
        {u"模\u3000糊", 0, 2, &ImageFreeCropState::blur, "blurSlider"},
        {u"亮\u3000度", -1, 1, &ImageFreeCropState::brightness, "brightnessSlider"},
        {u"饱和度", -1, 1, &ImageFreeCropState::saturation, "saturationSlider"},
        {u"灰\u3000度", -1, 1, &ImageFreeCropState::hue, "hueSlider"},
    };
    QList<EffectControlSlider*> sliders;
    for (const SliderRow& row : rows) {
        auto* slider = new EffectControlSlider(QString::fromUtf16(row.title), shared->state.*(row.value),
                                               row.min, row.max);
        slider->setObjectName(QString::fromLatin1(row.name));
        const auto member = row.value;
        // Only a release changes the picture; moving the thumb alone shows the value.
        slider->onChangeEnd = [shared, square, slider, member](double v) {
            // The new value has to be in the state before invalidate(), as the next paint renders
            // from it.
            shared->state.*member = v;
            slider->setInitialValue(v);
            square->invalidate();
        };
        inner->addWidget(slider);
        sliders.append(slider);
    }
    inner->addStretch(1);
    auto* scroll = DialogFrame::transparentScroll(content);
    scroll->setObjectName(QStringLiteral("freeCropScroll"));
    scroll->setWidgetResizable(true);
    column->addWidget(scroll, 1);

    const auto onCrop = d.onCrop;
    auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), close);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Clears the effects alone; the frame keeps its place and size.
    auto* reset = DialogFrame::confirmButton(QStringLiteral("重置"), [shared, square, sliders] {
        shared->state.brightness = 0;
        shared->state.saturation = 0;
        shared->state.hue = 0;
        shared->state.blur = 0;
        square->invalidate();
        // The rows follow once the picture without effects has been drawn.
        QTimer::singleShot(0, square, [sliders] {
            // The initial value must be set first, because resetSliderValue moves the thumb to
            // whatever it holds.
            for (EffectControlSlider* s : sliders) {
                s->setInitialValue(0);
                s->resetSliderValue();
            }
        });
    });
    reset->setObjectName(QStringLiteral("resetButton"));
    auto* confirm = DialogFrame::confirmButton(QStringLiteral("确定"), [cardPtr, shared, onCrop] {
        ErrorZone::spawn(cut(cardPtr, shared, onCrop));
    });
    column->addWidget(DialogFrame::bottomBar({cancel, reset, confirm}));
    card->column()->addWidget(body);

    const QByteArray bytes = d.imageBytes;
    // loadPicture needs the square itself for invalidate(); the QPointer turns null if the dialog
    // is closed during decoding.
    QPointer<FreeCropSquare> squarePtr = square;
    ErrorZone::spawn(loadPicture(squarePtr, shared, bytes));
    return card;
}
} // namespace

// Fits the long side to the square and centres the rest: a 2000 x 1000 picture takes the full
// width and half the height, with a quarter of the square free above and below. Effect values set
// before the picture arrived are kept.
void ImageFreeCropState::setImagePixels(QSize pixels) {
    // An empty size puts the whole state, effects included, back to its defaults.
    if (pixels.isEmpty()) {
        *this = ImageFreeCropState();
        return;
    }
    const double iw = pixels.width();
    const double ih = pixels.height();
    const double dw = iw >= ih ? square : square / ih * iw;
    const double dh = iw >= ih ? ih * square / iw : square;
    // Picture pixels per square unit, capped at maxRatio. A picture twice as wide as the square
    // gets 2, and one smaller than the square gets less than 1, so cutting does not enlarge it.
    _ratio = std::min(iw / dw, maxRatio);
    _displaySize = QSizeF(dw, dh);
    _displayOffset = QPointF((square - dw) / 2, (square - dh) / 2);
    // The frame starts out around the whole picture.
    _clipWidth = dw;
    _clipHeight = dh;
    _clipOffset = _displayOffset;
    _dragStartOffset = _displayOffset;
}

QPainterPath ImageFreeCropState::previewPath() const {
    QPainterPath path;
    if (hasImage()) {
        path.addRect(frame());
    }
    return path;
}

QPointF ImageFreeCropState::handleCentre(Corner corner) const {
    const bool right = corner == Corner::topRight || corner == Corner::bottomRight;
    const bool bottom = corner == Corner::bottomLeft || corner == Corner::bottomRight;
    return {_clipOffset.x() + (right ? _clipWidth : 0), _clipOffset.y() + (bottom ? _clipHeight : 0)};
}

// While the frame is as large as the shown picture both bounds are equal, so it cannot be moved
// until it has been made smaller.
QPointF ImageFreeCropState::limitOffset(QPointF p) const {
    // The lower bound first, then the upper: the frame never leaves the shown picture.
    const double x =
        std::min(_displayOffset.x() + _displaySize.width() - _clipWidth, std::max(p.x(), _displayOffset.x()));
    const double y = std::min(_displayOffset.y() + _displaySize.height() - _clipHeight,
                              std::max(p.y(), _displayOffset.y()));
    return {x, y};
}

void ImageFreeCropState::beginFrameDrag(QPointF q) {
    _dragStartPoint = q;
    // The edges themselves do not count as inside. The result is kept for the whole drag, so a
    // press outside never moves the frame, even if the pointer later passes over it.
    _isDraggingClip = hasImage() && _clipOffset.x() < q.x() && q.x() < _clipOffset.x() + _clipWidth &&
                      _clipOffset.y() < q.y() && q.y() < _clipOffset.y() + _clipHeight;
}

void ImageFreeCropState::updateFrameDrag(QPointF r) {
    if (!_isDraggingClip) {
        return;
    }
    // Measured from the press, so after running past an edge the frame waits until the pointer has
    // come back to where it left the range.
    _clipOffset = limitOffset(_dragStartOffset + (r - _dragStartPoint));
}

void ImageFreeCropState::endFrameDrag() {
    _isDraggingClip = false;
    _dragStartOffset = _clipOffset;
}

// Resizes the frame so that the opposite corner normally holds still: moving the top-left handle
// 10 to the right takes 10 off the width and adds 10 to x. The size is limited first, then the
// picture's edges.
void ImageFreeCropState::dragHandle(Corner corner, QPointF delta) {
    if (!hasImage()) {
        return;
    }
    const double dx = delta.x();
    const double dy = delta.y();
    double w = _clipWidth;
    double h = _clipHeight;
    QPointF p = _clipOffset;
    // The edges of the shown picture, which bound the frame.
    const double L = _displayOffset.x();
    const double T = _displayOffset.y();
    const double R = L + _displaySize.width();
    const double B = T + _displaySize.height();
    const bool left = corner == Corner::topLeft || corner == Corner::bottomLeft;
    const bool top = corner == Corner::topLeft || corner == Corner::topRight;
    w = std::max(left ? w - dx : w + dx, minSide);
    h = std::max(top ? h - dy : h + dy, minSide);
    // The corner moves by the whole movement even where the size holds at its smallest.
    p += QPointF(left ? dx : 0, top ? dy : 0);
    if (left) {
        if (p.x() < L) {
            // Moving 5 beyond the left edge also takes those 5 off the width, so the right side of
            // the frame stays in place.
            w -= L - p.x();
            p.setX(L);
        }
    } else if (p.x() + w > R) {
        // On the right the position is unchanged, so trimming the width is enough.
        w = R - p.x();
    }
    if (top) {
        if (p.y() < T) {
            h -= T - p.y();
            p.setY(T);
        }
    } else if (p.y() + h > B) {
        h = B - p.y();
    }
    _clipWidth = w;
    _clipHeight = h;
    // At the smallest size a left or top handle pushes the frame along instead of shrinking it: a
    // further 10 to the right moves x by 10. This limit stops it at the picture's far edge.
    _clipOffset = limitOffset(p);
}

EffectControlSlider::EffectControlSlider(QString title, double initialValue, double min, double max,
                                         QWidget* parent)
    : QWidget(parent), _initialValue(initialValue) {
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(15, 0, 15, 0);
    row->setSpacing(0);
    auto* label = DialogFrame::themedLabel(
        title, 12, this, [] { return ThemeUtil::titleColor(); }, true);
    label->setObjectName(QStringLiteral("effectTitle"));
    label->setFixedWidth(38);
    row->addWidget(label);
    row->addSpacing(5);
    _slider = new ThinSlider(min, max, initialValue, this);
    _slider->setObjectName(QStringLiteral("effectSlider"));
    // The handler is looked up when the slider reports a value, so callers can assign onChanged
    // and onChangeEnd after construction, as buildContent does.
    _slider->onChanged = [this](double v) {
        if (onChanged) {
            onChanged(v);
        }
    };
    _slider->onChangeEnd = [this](double v) {
        if (onChangeEnd) {
            onChangeEnd(v);
        }
    };
    row->addWidget(_slider, 1);
    row->addSpacing(5);
}

double EffectControlSlider::value() const {
    return _slider->value();
}

void EffectControlSlider::resetSliderValue() {
    _slider->setValue(_initialValue);
}

// A null result leaves *pixels untouched; passing no pointer is allowed.
QImage ImageFreeCropDialog::decode(const QByteArray& bytes, QSize* pixels) {
    QImage image = ImageUtil::decodeFirstFrame(bytes);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        return {};
    }
    if (pixels) {
        *pixels = image.size();
    }
    const int longSide = std::max(image.width(), image.height());
    if (longSide > kFreeMaxLongSide) {
        // The long side is limited here, as it is the side that is fitted to the square; the
        // proportions are kept.
        image = image.scaled(QSize(kFreeMaxLongSide, kFreeMaxLongSide), Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }
    return image;
}

// Draws the fitted picture with its effects into a transparent image of the whole square, at the
// given density. Returns a null image without a picture, with an unusable density or when the
// memory for the image cannot be had.
QImage ImageFreeCropDialog::renderCaptureArea(const QImage& picture, const ImageFreeCropState& state,
                                              double pixelsPerUnit) {
    if (picture.isNull() || !state.hasImage() || !std::isfinite(pixelsPerUnit) || pixelsPerUnit <= 0) {
        return {};
    }
    // Rounds up to whole pixels; the small allowance keeps a product such as 600.0000000001 at 600
    // and not 601.
    const int side = static_cast<int>(std::ceil(kFreeSquare * pixelsPerUnit - 1e-9));
    QImage area(side, side, QImage::Format_ARGB32_Premultiplied);
    if (area.isNull()) {
        return {};
    }
    area.fill(Qt::transparent);
    const QRectF target(state.imageDisplayOffset() * pixelsPerUnit, state.imageDisplaySize() * pixelsPerUnit);
    // The picture is brought to its shown size before the effects, so they run on no more pixels
    // than needed. When cutting a picture that was neither scaled down nor capped in ratio, this
    // size equals its own and no resampling happens.
    const QSize shown(std::max(1, static_cast<int>(std::round(target.width()))),
                      std::max(1, static_cast<int>(std::round(target.height()))));
    QImage shownPicture = picture.size() == shown
                              ? picture
                              : picture.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The colour effects in the order the picture view applies them: hue, saturation, brightness.
    QList<ColorMatrix> effects;
    // Effects at zero are left out, so an unadjusted picture skips the colour pass.
    if (state.hue != 0) {
        effects << ColorFilterGenerator::hueAdjustMatrix(state.hue);
    }
    if (state.saturation != 0) {
        effects << ColorFilterGenerator::saturationAdjustMatrix(
            ChangeColors::_clampSaturation(state.saturation));
    }
    if (state.brightness != 0) {
        effects << ColorFilterGenerator::brightnessAdjustMatrix(state.brightness);
    }
    if (!effects.isEmpty()) {
        shownPicture = ColorFilterGenerator::apply(shownPicture, effects);
    }
    {
        // The inner block ends the painter before the blur reads and replaces the image.
        QPainter p(&area);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, shownPicture);
    }
    if (state.blur > 0) {
        // Blur is given in square units and scaled with the density: a value of 2 is 2 pixels at
        // density 1 and 8 at density 4, so the cut looks as soft as the preview. It works on the
        // whole square, so the picture's borders blend with the transparent surroundings.
        area = ImageBlur::gaussian(area, state.blur * pixelsPerUnit);
    }
    return area;
}

QImage ImageFreeCropDialog::cutFrame(const QImage& area, const ImageFreeCropState& state) {
    if (area.isNull() || !state.hasImage()) {
        return {};
    }
    // Taken from the real width of the area, which was rounded up, and not from the state's ratio,
    // so the frame's coordinates match its pixels.
    const double s = area.width() / kFreeSquare;
    const QRectF frame = state.frame();
    const QRectF source(frame.x() * s, frame.y() * s, frame.width() * s, frame.height() * s);
    // Cuts down to whole pixels: 200.7 gives 200, while 199.9999999 counts as 200.
    const int w = static_cast<int>(frame.width() * s + 1e-6);
    const int h = static_cast<int>(frame.height() * s + 1e-6);
    if (w <= 0 || h <= 0) {
        return {};
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) {
        return {};
    }
    out.fill(Qt::transparent);
    QPainter p(&out);
    // Target and source have the same unrounded size, so pixels are copied without squeezing; a
    // leftover such as 0.7 of a pixel falls outside the output.
    p.drawImage(QRectF(0, 0, frame.width() * s, frame.height() * s), area, source);
    p.end();
    return out;
}

// Runs on a worker thread with copies and touches no widget. An empty result stands for a failure
// in any of the three steps.
QByteArray ImageFreeCropDialog::cutToPng(const QImage& picture, const ImageFreeCropState& state) {
    QImage area = renderCaptureArea(picture, state, state.imageRatio());
    const QImage cut = cutFrame(area, state);
    area = {}; // the square goes before the encoder's buffers come
    return encodePng(cut);
}

void ImageFreeCropDialog::show() const {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.tag = freeCropTag();
    o.maskClickCloses = false;
    o.alignment = Qt::AlignCenter;
    // The builder captures a copy with the bytes and the callback, so the caller may discard this
    // object after show().
    const ImageFreeCropDialog copy = *this;
    OverlayManager::instance().show([copy] { return buildContent(copy); }, std::move(o));
}
