/*
 * Shows a set of pictures in an overlay where the user can page, zoom, pan, rotate and save them.
 * DesktopImagePreviewState holds the index, transforms, turns and fit flags but draws nothing;
 * PreviewBox feeds it input and the PreviewPage widgets read it back when painting. After a change
 * of transform the box only repaints, while a new index, a rotation or a window resize goes
 * through relayout(), since the box size may change. Pictures load when relayout() first finds
 * them near the current one. Decoding local files and writing saved files run on the thread pool,
 * and the coroutines recheck a QPointer after waiting because the dialog may have closed.
 */
#include "widget/image_preview_dialog.h"

#include "platform/clock/clock.h"
#include "platform/file_picker/file_picker.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/image/image_cache_util.h"
#include "utils/log_util.h"
#include "widget/cached_image.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace {
// Slack for comparing a scale with the fit scale, so rounding left by earlier zooms does not count
// as a different zoom level.
constexpr double kFitEpsilon = 0.05;
// A scale at or below this counts as not zoomed: zoomToScale() drops back to the default
// transform, and dragging swipes between pages instead of panning.
constexpr double kZoomedAbove = 1.01;
constexpr qint64 kTooltipDelayMs = 800;
constexpr int kPageAnimationMs = 180;
// A local picture is decoded to what the fit-width of a wide screen can show, within a pixel budget.
constexpr double kDecodePixelBudget = 40e6;
// 3920 pixels, twice over twice the 980 units that dialogSizeFor() allows as the widest box. It
// also caps the decode width of network pictures.
constexpr int kDecodeMaxWidth = 2 * 980 * 2;

QString previewTag() {
    return QString::fromLatin1(DesktopImagePreviewDialog::tag);
}

// Takes opacity from 0 to 1 and rounds it to Qt's 0 to 255 range, so 0.5 becomes 128.
QColor white(double alpha) {
    return QColor(255, 255, 255, static_cast<int>(std::lround(alpha * 255)));
}

QColor black(double alpha) {
    return QColor(0, 0, 0, static_cast<int>(std::lround(alpha * 255)));
}

// A default QSizeF is -1 by -1 and fails this test, which lets an empty return value stand for
// "size unknown" throughout the state class.
bool positive(QSizeF s) {
    return s.width() > 0 && s.height() > 0;
}

// Runs on a pool thread, so it touches no widget. A null image is the only sign of failure, and
// loadLocal() turns it into the broken-picture display.
QImage decodeLocal(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // Both limits only shrink, and the stricter one wins. A picture of 8000 x 6000 gives 0.49 by
    // width and about 0.91 by pixels, so it is read at 3920 x 2940. A picture of 1000 x 100000
    // passes the width limit but is cut to about 0.63 by the pixel budget. If the format does not
    // report a size beforehand, the picture is read unscaled.
    if (size.isValid() && !size.isEmpty()) {
        const double byWidth = std::min(1.0, double(kDecodeMaxWidth) / size.width());
        const double byPixels =
            std::min(1.0, std::sqrt(kDecodePixelBudget / (double(size.width()) * size.height())));
        const double k = std::min(byWidth, byPixels);
        if (k < 1) {
            // The floor of 1 keeps an extremely narrow picture from being truncated to a zero
            // side.
            reader.setScaledSize(
                QSize(std::max(1, int(size.width() * k)), std::max(1, int(size.height() * k))));
        }
    }
    return reader.read();
}
} // namespace

// A file path or a key is enough; a key made only of spaces counts as none.
bool DesktopImagePreviewItem::hasSource() const {
    return (file && !file->isEmpty()) || !key.trimmed().isEmpty();
}

DesktopImagePreviewState::DesktopImagePreviewState(QList<DesktopImagePreviewItem> items, int startIndex)
    : _items(std::move(items)) {
    // The per-picture lists run parallel to the items and are indexed without further checks, so
    // they must keep the same length.
    const int n = count();
    _transforms.resize(n);
    _fitWidthModes.fill(false, n);
    _autoFitDisabled.fill(false, n);
    _fitWidthViewportSizes.resize(n);
    _rotationTurns.fill(0, n);
    // std::clamp needs its lower bound not to exceed the upper one, so an empty list is handled
    // separately and gets index 0.
    _index = n == 0 ? 0 : std::clamp(startIndex, 0, n - 1);
}

// Uses the size declared in the item, not the decoded one, and swaps the sides on odd quarter
// turns. Without a declared size the result is empty: the picture then never counts as long, and
// its fit scale is 1.
QSizeF DesktopImagePreviewState::imageSize(int i) const {
    const DesktopImagePreviewItem& it = _items[i];
    if (!it.width || !it.height || *it.width <= 0 || *it.height <= 0) {
        return {};
    }
    return _rotationTurns[i] % 2 ? QSizeF(*it.height, *it.width) : QSizeF(*it.width, *it.height);
}

// Judged after rotation: 800 x 3200 is long, but after one quarter turn it is 3200 x 800 and is
// not. That is why a rotation needs a full relayout.
bool DesktopImagePreviewState::isLongImage(int i) const {
    const QSizeF s = imageSize(i);
    return positive(s) && s.height() / s.width() >= 4;
}

// Only the height depends on the picture being long. A window of 1280 x 1000 gives 980 x 720 for
// an ordinary picture and 980 x 904 for a long one, which escapes the 720 limit. In small windows
// the lower bounds win over the margins.
QSizeF DesktopImagePreviewState::dialogSizeFor(QSizeF window, bool longImage) {
    const double w = window.width();
    const double h = window.height();
    const double width = std::min(std::max(w - 96, 360.0), std::min(std::max(w - 24, 280.0), 980.0));
    const double height = longImage
                              ? std::max(h - 96, 220.0)
                              : std::min(std::max(h - 96, 280.0), std::min(std::max(h - 24, 220.0), 720.0));
    return {width, height};
}

// An index outside the list is treated as an ordinary picture, so this can be called while there
// are no items.
QSizeF DesktopImagePreviewState::viewportFor(int i, QSizeF window) const {
    QSizeF s = dialogSizeFor(window, i >= 0 && i < count() && isLongImage(i));
    s.setHeight(std::max(s.height(), 120.0));
    return s;
}

// The largest size with the same proportions that fits inside the viewport; small pictures are
// enlarged too. 1000 x 4000 in 980 x 904 uses the factor 0.226 and gives 226 x 904.
QSizeF DesktopImagePreviewState::containDisplaySize(QSizeF image, QSizeF viewport) {
    if (!positive(image) || !positive(viewport)) {
        return {0, 0};
    }
    const double k = std::min(viewport.width() / image.width(), viewport.height() / image.height());
    return image * k;
}

// The scale that, applied on top of the contained size, makes the picture as wide as the viewport.
// For 226 x 904 in a viewport 980 wide it is about 4.34, subject to the scale limits. A picture
// already filling the width gives 1, as does one of unknown size.
double DesktopImagePreviewState::fitWidthScale(int i, QSizeF viewport) const {
    const QSizeF d = containDisplaySize(imageSize(i), viewport);
    if (!positive(d) || !positive(viewport)) {
        return 1;
    }
    return std::clamp(viewport.width() / d.width(), minScale, maxScale);
}

// The label must match what toggleFitWidth() would do next. "还原" covers two cases: zoomed beyond
// the fit scale, where a tap goes back to the fit when there is one, and already in fit-width
// mode, where it goes back to the whole picture.
QString DesktopImagePreviewState::fitButtonTooltip(QSizeF viewport) const {
    if (_index < 0 || _index >= count() || !positive(viewport)) {
        return QStringLiteral("自适应");
    }
    const double m = _transforms[_index].scale;
    const double f = fitWidthScale(_index, viewport);
    if (m > f + kFitEpsilon || _fitWidthModes[_index]) {
        return QStringLiteral("还原");
    }
    if (f <= kZoomedAbove) {
        return QStringLiteral("已适应");
    }
    return QStringLiteral("自适应");
}

// Leaves everything unchanged when the size is unknown or fitting would not visibly enlarge the
// picture, so callers cannot assume that the mode is on afterwards.
void DesktopImagePreviewState::applyFitWidth(int i, QSizeF v) {
    const QSizeF image = imageSize(i);
    const QSizeF d = containDisplaySize(image, v);
    if (!positive(image) || !positive(d) || !positive(v)) {
        return;
    }
    const double s = fitWidthScale(i, v);
    if (s <= kZoomedAbove) {
        return;
    }
    // A picture still shorter than the viewport after scaling is centred; a taller one starts at
    // its top edge, so a long picture is read from the beginning.
    const double top = std::max(0.0, (v.height() - d.height() * s) / 2);
    _transforms[i].scale = s;
    // A point p of the unscaled page appears at offset + p * scale. The contained picture starts
    // at half the spare width, so that margin times the scale is subtracted to bring its left edge
    // to 0. With 226 in 980 the margin is 377, and at scale 4.336 the x offset is about -1635.
    _transforms[i].offset =
        QPointF(-((v.width() - d.width()) / 2) * s, top - ((v.height() - d.height()) / 2) * s);
    _fitWidthViewportSizes[i] = v;
    _fitWidthModes[i] = true;
    // Has to come after the scale is set: syncZoomState() clears the fit mode of any picture whose
    // scale does not count as zoomed.
    syncZoomState(i);
}

// True until the fit has been applied for exactly this viewport, so a resized window asks for it
// again. A manual zoom or a restore turns it off until the picture is reset or fitted again.
bool DesktopImagePreviewState::wantsLongImageFit(int i, QSizeF v) const {
    if (i < 0 || i >= count() || !isLongImage(i) || _autoFitDisabled[i]) {
        return false;
    }
    return !(_fitWidthModes[i] && _fitWidthViewportSizes[i] == v);
}

// Beyond the fit scale it returns to the fit, outside fit mode it enters it, and in fit mode it
// shows the whole picture again. Where fitting would gain nothing, the first two cases fall back
// to the whole picture.
void DesktopImagePreviewState::toggleFitWidth(QSizeF v) {
    const int i = _index;
    if (i < 0 || i >= count() || !positive(v)) {
        return;
    }
    const double m = _transforms[i].scale;
    const double f = fitWidthScale(i, v);
    const bool canFit = f > kZoomedAbove;
    if (m > f + kFitEpsilon) {
        if (canFit) {
            // Cleared before fitting so that a later resize fits a long picture to the new width
            // again.
            _autoFitDisabled[i] = false;
            applyFitWidth(i, v);
        } else {
            restore(i);
        }
    } else if (!_fitWidthModes[i]) {
        if (canFit) {
            _autoFitDisabled[i] = false;
            applyFitWidth(i, v);
        } else {
            _transforms[i] = {};
            syncZoomState(i);
        }
    } else {
        restore(i);
    }
}

void DesktopImagePreviewState::restore(int i) {
    _transforms[i] = {};
    // Without this the next relayout would fit a long picture to the width again and undo the
    // restore.
    _autoFitDisabled[i] = true;
    _fitWidthViewportSizes[i].reset();
    _fitWidthModes[i] = false;
    syncZoomState(i);
}

// Called before a user's own zoom. It ends the fit mode, which also releases the horizontal lock
// in pan(), and keeps the automatic fit from overriding the chosen zoom. The scale and offset are
// left to the caller.
void DesktopImagePreviewState::markManualTransform(int i) {
    _autoFitDisabled[i] = true;
    _fitWidthViewportSizes[i].reset();
    _fitWidthModes[i] = false;
}

void DesktopImagePreviewState::zoomWithScaleDelta(double factor, QPointF focal) {
    const int i = _index;
    if (i < 0 || i >= count()) {
        return;
    }
    const double m = _transforms[i].scale;
    const double target = std::clamp(factor * m, minScale, maxScale);
    // At a scale limit the clamped target equals the present scale; returning here keeps further
    // wheel steps from ending fit-width mode without any visible change.
    if (std::abs(target - m) < 0.001) {
        return;
    }
    markManualTransform(i);
    zoomToScale(i, target, focal);
}

void DesktopImagePreviewState::zoomToScale(int i, double s, QPointF f) {
    PreviewTransform& t = _transforms[i];
    if (s > kZoomedAbove) {
        // p is the page point now under the focal point, and the new offset keeps it there. From
        // scale 1 and offset 0, zooming to 2 at (490, 360) gives the offset (-490, -360), and 490
        // * 2 - 490 is 490 again.
        const QPointF p = (f - t.offset) / t.scale;
        t.offset = f - p * s;
        t.scale = s;
    } else {
        // Near scale 1 the offset is dropped as well, so zooming out ends with the picture centred
        // however far it had been panned.
        t = {};
    }
    syncZoomState(i);
}

void DesktopImagePreviewState::handleDoubleTap(std::optional<QPointF> point, QSizeF v) {
    const int i = _index;
    if (i < 0 || i >= count()) {
        return;
    }
    const QPointF at = point.value_or(QPointF(v.width() / 2, v.height() / 2));
    const double m = _transforms[i].scale;
    const bool isLong = isLongImage(i);
    const double fit = fitWidthScale(i, v);
    const double b = isLong ? fit : 1;
    if (!isLong) {
        if (m > b + kFitEpsilon) {
            _transforms[i] = {};
            _fitWidthModes[i] = false;
            syncZoomState(i);
        } else {
            markManualTransform(i);
            // At least 1.8, or the fit scale if that is larger, so a narrow picture at least
            // reaches the viewport's width within the scale limits.
            zoomToScale(i, std::clamp(std::max(fit, 1.8), minScale, maxScale), at);
        }
        return;
    }
    // A long picture at any other zoom, including the whole view at scale 1, goes to fit-width
    // first; only one already at that scale is enlarged further.
    if (m > b + kFitEpsilon || m < b - kFitEpsilon) {
        _autoFitDisabled[i] = false;
        applyFitWidth(i, v);
    } else {
        markManualTransform(i);
        zoomToScale(i, std::clamp(b * 1.8, minScale, maxScale), at);
    }
}

void DesktopImagePreviewState::pan(QPointF delta, QSizeF v) {
    const int i = _index;
    if (i < 0 || i >= count()) {
        return;
    }
    PreviewTransform& t = _transforms[i];
    // In fit-width mode the picture exactly spans the viewport, so sideways movement would only
    // uncover an empty strip.
    if (_fitWidthModes[i]) {
        delta.setX(0);
    }
    // At scale 2 in a viewport 980 wide the x offset stays between -980 and 0. At scale 1 both
    // bounds are 0, so the page cannot move.
    const QPointF o = t.offset + delta;
    // The page (the viewport, scaled) always covers the viewport.
    t.offset = QPointF(std::clamp(o.x(), std::min(0.0, v.width() * (1 - t.scale)), 0.0),
                       std::clamp(o.y(), std::min(0.0, v.height() * (1 - t.scale)), 0.0));
    syncZoomState(i);
}

void DesktopImagePreviewState::pinch(double factor, QPointF focal) {
    const int i = _index;
    // A factor that is zero, negative or not finite would spoil the stored transform, so such
    // gesture steps are dropped.
    if (i < 0 || i >= count() || !std::isfinite(factor) || factor <= 0) {
        return;
    }
    // A step within 1 % still changes the scale but does not count as a manual zoom, so slight
    // finger tremor does not end fit-width mode.
    if (std::abs(factor - 1) > 0.01) {
        markManualTransform(i);
    }
    const double target = std::clamp(_transforms[i].scale * factor, minScale, maxScale);
    zoomToScale(i, target, focal);
}

void DesktopImagePreviewState::rotate(bool clockwise) {
    const int i = _index;
    if (i < 0 || i >= count()) {
        return;
    }
    // Three quarter turns clockwise equal one anticlockwise; adding 3 instead of subtracting 1
    // keeps the value in 0 to 3, as imageSize() and painting expect.
    _rotationTurns[i] = (_rotationTurns[i] + (clockwise ? 1 : 3)) % 4;
    // The old zoom and fit belong to the exchanged sides. Resetting also allows the automatic fit
    // again, in case the picture is long in its new position.
    resetPicture(i);
}

// Keeps the rotation, so a picture turned earlier is still turned when the user pages back to it.
// It clears the shared zoom flag without looking at i, so i must be the current index.
void DesktopImagePreviewState::resetPicture(int i) {
    _transforms[i] = {};
    _fitWidthModes[i] = false;
    _autoFitDisabled[i] = false;
    _fitWidthViewportSizes[i].reset();
    _zoomed = false;
}

void DesktopImagePreviewState::setIndex(int index) {
    if (count() == 0) {
        return;
    }
    // Wraps in both directions. The second addition is needed because % keeps the sign in C++:
    // with 5 pictures, -1 becomes 4 and 7 becomes 2.
    index = ((index % count()) + count()) % count();
    // Staying on the same picture must not reset it, for example after a swipe too short to turn
    // the page.
    if (index == _index) {
        return;
    }
    resetPicture(_index);
    _index = index;
    _zoomed = _transforms[_index].scale > kZoomedAbove;
}

// Run after a transform changes. It keeps two rules: the zoom flag mirrors the current picture
// only, and a picture that is not zoomed is not in fit-width mode.
void DesktopImagePreviewState::syncZoomState(int i) {
    const bool zoomed = _transforms[i].scale > kZoomedAbove;
    if (i == _index) {
        _zoomed = zoomed;
    }
    if (!zoomed) {
        _fitWidthModes[i] = false;
    }
}

// The local file takes precedence over the key. Parsing the key as a URL drops a query, so
// photo.PNG?x=1 yields .png. An unknown or absent suffix becomes .jpg. The result includes the
// dot, which saveCurrent() strips for the file picker.
QString DesktopImagePreviewDialog::imageExtension(const DesktopImagePreviewItem& item) {
    QString path;
    if (item.file && !item.file->isEmpty()) {
        path = *item.file;
    } else {
        const QUrl url(item.key.trimmed());
        path = url.isValid() && !url.path().isEmpty() ? url.path() : item.key.trimmed();
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    static const QStringList known{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                   QStringLiteral("webp"), QStringLiteral("gif")};
    return QLatin1Char('.') + (known.contains(suffix) ? suffix : QStringLiteral("jpg"));
}

// With the prefix "chat", the name " cat " and a PNG source this gives "chat-cat.png"; a blank
// name is replaced by the time passed in.
QString DesktopImagePreviewDialog::suggestedFileName(const QString& prefix,
                                                     const DesktopImagePreviewItem& item, qint64 nowMs) {
    const QString name = item.name ? item.name->trimmed() : QString();
    return prefix + QLatin1Char('-') + (name.isEmpty() ? QString::number(nowMs) : name) +
           imageExtension(item);
}

namespace {

using State = DesktopImagePreviewState;

// One picture: drawn fitted whole in the viewport, turned, then under its transform. A server
// picture loads through the cached picture view, whose placeholders show until it is there.
class PreviewPage : public QWidget {
public:
    PreviewPage(std::shared_ptr<State> state, int i, QWidget* parent)
        : QWidget(parent), _state(std::move(state)), _i(i) {
        setObjectName(QStringLiteral("previewPage%1").arg(i));
        setAttribute(Qt::WA_TranslucentBackground);
    }
    // Every relayout calls this for the nearby pages, so only the first call starts loading; a
    // later change of viewport does not load again.
    void load(QSize viewport) {
        if (_started) {
            return;
        }
        _started = true;
        const DesktopImagePreviewItem& item = _state->item(_i);
        if (item.file && !item.file->isEmpty()) {
            ErrorZone::spawn(loadLocal(QPointer<PreviewPage>(this), *item.file));
            return;
        }
        CachedImageOptions o;
        o.url = item.key;
        o.displayable = item.displayable;
        o.width = viewport.width();
        o.height = viewport.height();
        o.fit = ImageFit::contain;
        // Room to zoom, as a local picture has, within the shown-picture budget.
        o.decodeWidth = kDecodeMaxWidth;
        o.resizePolicy = ImageResizePolicy::shrink;
        _network = new CachedImage(o, this);
        _network->setObjectName(QStringLiteral("previewNetworkImage"));
        _network->setGeometry(rect());
        _network->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The cached view shows its own placeholders, but it knows nothing of zoom or rotation.
        // Once loaded, its picture is taken over and the view hidden, so that paintEvent() can
        // draw it under the transform.
        QObject::connect(_network, &CachedImage::stateChanged, this, [this](CachedImageState s) {
            if (s == CachedImageState::loaded) {
                _picture = _network->picture();
                _network->hide();
            } else {
                _network->show();
            }
            update();
        });
        _network->show();
    }
    bool isBroken() const { return _broken; }
    QImage picture() const { return _picture; }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (_network) {
            _network->setGeometry(rect());
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        const QSizeF v = size();
        if (_broken) {
            const double icon = 42;
            const QImage img = SvgAssetWidget::render(QStringLiteral("assets/svgs/image_broken.svg"),
                                                      QSizeF(icon, icon), white(0.5), devicePixelRatioF());
            QFont f = font();
            f.setPixelSize(13);
            f.setWeight(QFont::Medium);
            const double textH = QFontMetricsF(f).height();
            const double top = (v.height() - icon - 8 - textH) / 2;
            p.drawImage(QPointF((v.width() - icon) / 2, top), img);
            p.setFont(f);
            p.setPen(white(0.68));
            p.drawText(QRectF(0, top + icon + 8, v.width(), textH + 4), Qt::AlignHCenter | Qt::AlignTop,
                       QStringLiteral("图片无法访问"));
            return;
        }
        // Nothing has arrived yet; for a network picture the cached view on top is showing its
        // placeholder meanwhile.
        if (_picture.isNull()) {
            return;
        }
        const PreviewTransform& t = _state->transform(_i);
        // Translating before scaling makes a point p land at offset + p * scale, the same mapping
        // that applyFitWidth() and zoomToScale() calculate with. Swapping the two calls would
        // scale the offset as well.
        p.translate(t.offset);
        p.scale(t.scale, t.scale);
        const int turns = _state->rotationTurns(_i);
        // Odd turns lay the picture out in the exchanged box, then turn it into the viewport.
        const QSizeF box = turns % 2 ? v.transposed() : v;
        // Only the proportions of the decoded picture matter here, so one decoded smaller lands in
        // the same place. They must agree with the item's declared size, from which the state
        // calculates the fit. A 1600 x 900 picture turned once in 980 x 720 is laid out as 720 x
        // 405 and appears as 405 x 720.
        const QSizeF shown = State::containDisplaySize(QSizeF(_picture.size()), box);
        p.translate(v.width() / 2, v.height() / 2);
        p.rotate(90.0 * turns);
        p.drawImage(QRectF(QPointF(-shown.width() / 2, -shown.height() / 2), shown), _picture);
    }

private:
    // Static, with its arguments taken by value, so they live in the coroutine and not in the
    // page, which may be destroyed while the decoding runs.
    static QCoro::Task<void> loadLocal(QPointer<PreviewPage> self, QString path) {
        QFuture<QImage> decoding = QtConcurrent::run(&decodeLocal, path);
        const QImage picture = co_await decoding;
        if (!self) {
            co_return;
        }
        self->_picture = picture;
        self->_broken = picture.isNull();
        self->update();
    }

    std::shared_ptr<State> _state;
    int _i;
    bool _started = false;
    bool _broken = false;
    QImage _picture;
    QPointer<CachedImage> _network;
};

// A round button of the viewer: black at 38 % with a thin white border (close, arrows), or the
// toolbar's borderless one; its label shows as a tooltip after the pointer rests.
MouseHover* roundButton(const QString& asset, const QString& label, int side, int icon, bool chrome,
                        std::function<bool()> enabled, std::function<void()> onTap, QWidget* parent) {
    auto* b = new MouseHover(parent);
    b->setFixedContentSize(QSize(side, side));
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(label);
    b->setPainter([asset, side, icon, chrome, enabled](QPainter& p, const QRect&, bool) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(0.5, 0.5, side - 1, side - 1);
        if (chrome) {
            p.setPen(QPen(white(0.14), 1));
            p.setBrush(black(0.38));
            p.drawEllipse(r);
        }
        // Asked at paint time, so after a change of state an update() is enough to dim the button.
        // An empty function means enabled.
        const bool on = !enabled || enabled();
        const QColor c = chrome ? white(0.9) : (on ? white(0.92) : white(0.38));
        const QImage img =
            SvgAssetWidget::render(asset, QSizeF(icon, icon), c, p.device()->devicePixelRatioF());
        p.drawImage(QPointF((side - icon) / 2.0, (side - icon) / 2.0), img);
    });
    b->setOnTap([enabled, onTap = std::move(onTap)](QWidget*, QPoint) {
        if (!enabled || enabled()) {
            onTap();
        }
    });
    // The timer has to survive between hover changes, so the handler holds it through a shared
    // pointer instead of owning a local one.
    auto tipTimer = std::make_shared<std::unique_ptr<ClockTimer>>();
    QObject::connect(b, &MouseHover::hoveringChanged, b, [b, tipTimer](bool hovering) {
        tipTimer->reset();
        if (!hovering) {
            QToolTip::hideText();
            return;
        }
        QPointer<MouseHover> guard = b;
        *tipTimer = Clock::instance().singleShot(kTooltipDelayMs, [guard] {
            // The pointer may have left, or the button been deleted, during the delay. The
            // accessible name is read only now, so the tooltip shows a label that refreshToolbar()
            // has changed in the meantime.
            if (guard && guard->isHovering()) {
                QToolTip::showText(guard->mapToGlobal(QPoint(guard->width() / 2, 0)), guard->accessibleName(),
                                   guard);
            }
        });
    });
    return b;
}

// A chip of the status row: white text on black at 42 % with a thin white border.
class PreviewChip : public QWidget {
public:
    explicit PreviewChip(QWidget* parent) : QWidget(parent) {
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::Medium);
        setFont(f);
    }
    QString text() const { return _text; }
    // Sizes the chip to its text at once, with 9 units at each side and 5 above and below;
    // relayout() relies on the new width to place the next chip.
    void setText(const QString& text) {
        _text = text;
        setAccessibleName(text);
        const QFontMetrics m(font());
        setFixedSize(m.horizontalAdvance(_text) + 18, m.height() + 10);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = std::min(14.0, r.height() / 2);
        p.setPen(QPen(white(0.16), 1));
        p.setBrush(black(0.42));
        p.drawRoundedRect(r, radius, radius);
        p.setPen(white(0.9));
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
};

// The toolbar's pill: black at 48 % with a thin white border.
class PreviewToolbar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(white(0.12), 1));
        p.setBrush(black(0.48));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
};

// The viewer itself. Its handlers change the shared state first and then call repaintPicture()
// when only the transform changed, or relayout() when the index or the rotation did.
class PreviewBox : public QWidget {
public:
    PreviewBox(std::shared_ptr<State> state, QString prefix)
        : _state(std::move(state)), _prefix(std::move(prefix)) {
        setObjectName(QStringLiteral("imagePreviewDialog"));
        setAttribute(Qt::WA_TranslucentBackground);
        setMouseTracking(false);
        _pager = new QWidget(this);
        _pager->setObjectName(QStringLiteral("previewPager"));
        // Lets presses, drags and double clicks through to the box. The pager fills the box, so
        // the positions received are already viewport coordinates.
        _pager->setAttribute(Qt::WA_TransparentForMouseEvents);
        for (int i = 0; i < _state->count(); ++i) {
            // Every picture gets a page at once, because placePages() and relayout() index them by
            // picture; loading waits until relayout() asks for it.
            _pages << new PreviewPage(_state, i, _pager);
        }
        _position = _state->index();
        _close = roundButton(
            QStringLiteral("assets/svgs/close.svg"), QStringLiteral("关闭"), 36, 22, true, {},
            [] { OverlayManager::instance().close(previewTag()); }, this);
        _close->setObjectName(QStringLiteral("closeButton"));
        // With a single picture both arrows stay null, which the later code checks for.
        if (_state->count() > 1) {
            _previous = roundButton(
                QStringLiteral("assets/svgs/chevron_left.svg"), QStringLiteral("上一张"), 36, 22, true, {},
                [this] { goTo(_state->previousIndex()); }, this);
            _previous->setObjectName(QStringLiteral("previousButton"));
            _next = roundButton(
                QStringLiteral("assets/svgs/chevron_right.svg"), QStringLiteral("下一张"), 36, 22, true, {},
                [this] { goTo(_state->nextIndex()); }, this);
            _next->setObjectName(QStringLiteral("nextButton"));
        }
        _counter = new PreviewChip(this);
        _counter->setObjectName(QStringLiteral("previewCounter"));
        _longChip = new PreviewChip(this);
        _longChip->setObjectName(QStringLiteral("previewLongChip"));
        _longChip->setText(QStringLiteral("长图"));
        relayout();
    }

    QSizeF viewport() const { return _state->viewportFor(_state->index(), windowSize()); }
    QString fitLabel() const { return _state->fitButtonTooltip(viewport()); }
    // Unlike a swipe, the arrows wrap round: from the last of five pictures the position eases
    // from 4 back to 0, passing the pages between.
    void goTo(int index) {
        if (_state->count() < 2) {
            return;
        }
        _state->setIndex(index);
        slideTo(_state->index());
        relayout();
    }
    // Rebuilds the layout for the current picture and window.
    void relayout() {
        const QSizeF box = State::dialogSizeFor(windowSize(), _state->isLongImage(_state->index()));
        setFixedSize(box.toSize());
        const QSize v = viewport().toSize();
        _pager->setGeometry(0, 0, width(), height());
        placePages();
        const int here = _state->index();
        for (int i = 0; i < _pages.size(); ++i) {
            // Loads the current page and its neighbours, counting the first and last as neighbours
            // because the arrows wrap. At picture 0 of 5 these are pages 0, 1 and 4.
            if (std::abs(i - here) <= 1 || (here == 0 && i == _pages.size() - 1) ||
                (here == _pages.size() - 1 && i == 0)) {
                _pages[i]->load(v);
            }
        }
        _close->move(width() - 12 - _close->width(), 12);
        if (_previous) {
            _previous->move(14, (height() - _previous->height()) / 2);
            _next->move(width() - 14 - _next->width(), (height() - _next->height()) / 2);
        }
        const bool many = _state->count() > 1;
        const bool isLong = _state->isLongImage(here);
        _counter->setVisible(many);
        // The text is set before the chips are placed, because it determines the counter's width,
        // which decides where the long-picture chip starts.
        _counter->setText(QStringLiteral("%1 / %2").arg(here + 1).arg(_state->count()));
        _longChip->setVisible(isLong);
        int x = 16;
        if (many) {
            _counter->move(x, 12);
            x += _counter->width() + 8;
        }
        _longChip->move(x, 12);
        buildToolbar();
        scheduleLongImageFit();
        update();
    }
    void repaintPicture() {
        for (PreviewPage* p : _pages) {
            p->update();
        }
        // The fit button's label depends on the current scale, so it has to follow each zoom.
        refreshToolbar();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(black(0.86));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    void resizeEvent(QResizeEvent*) override {
        QPainterPath round;
        round.addRoundedRect(QRectF(rect()), 8, 8);
        // Child widgets would paint over the rounded corners drawn by the box, so the pager is
        // clipped to the same shape.
        _pager->setMask(QRegion(round.toFillPolygon().toPolygon()));
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::NativeGesture) {
            auto* g = static_cast<QNativeGestureEvent*>(e);
            if (g->gestureType() == Qt::ZoomNativeGesture) {
                // The gesture reports its change since the last event, so 0.05 becomes the factor
                // 1.05.
                _state->pinch(1 + g->value(), g->position());
                repaintPicture();
                return true;
            }
        }
        return QWidget::event(e);
    }
    // Each event is one zoom step whatever its size, and a purely horizontal scroll is ignored.
    // One step up and one down multiply to 0.9856, so they do not return exactly to the former
    // scale.
    void wheelEvent(QWheelEvent* e) override {
        const int dy = e->angleDelta().y();
        if (dy == 0) {
            return;
        }
        _state->zoomWithScaleDelta(dy > 0 ? 1.12 : 0.88, e->position());
        repaintPicture();
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) {
            return;
        }
        _lastMove = e->position();
        _dragging = true;
        _swipe = 0;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!_dragging) {
            return;
        }
        const QPointF delta = e->position() - _lastMove;
        _lastMove = e->position();
        // The same drag pans a zoomed picture but swipes between pages otherwise; the choice is
        // made on each move.
        if (_state->isZoomed()) {
            _state->pan(delta, viewport());
            repaintPicture();
        } else if (_state->count() > 1) {
            _swipe += delta.x();
            // Dragging left is negative and moves on: in a box 980 wide, -245 puts the position a
            // quarter page past the current one.
            _position = _state->index() - _swipe / std::max(1, width());
            placePages();
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!_dragging || e->button() != Qt::LeftButton) {
            return;
        }
        _dragging = false;
        // A plain click has no swipe distance and starts no slide.
        if (!_state->isZoomed() && _state->count() > 1 && std::abs(_swipe) > 0) {
            // A quarter of the box turns the page; a shorter swipe springs back.
            const int here = _state->index();
            int target = here;
            // Swipes stop at the first and last picture instead of wrapping. In a box 980 wide the
            // drag has to exceed 245.
            if (_swipe < -width() / 4.0 && here + 1 < _state->count()) {
                target = here + 1;
            } else if (_swipe > width() / 4.0 && here > 0) {
                target = here - 1;
            }
            _state->setIndex(target);
            slideTo(target);
            relayout();
        }
        _swipe = 0;
    }
    // Qt delivers the second press of a double click here instead of to mousePressEvent(), so it
    // does not start a drag.
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        _state->handleDoubleTap(e->position(), viewport());
        repaintPicture();
    }

private:
    QSizeF windowSize() const { return QSizeF(OverlayManager::instance().windowSize()); }
    // The pager eases to the page in 180 ms (ease-out cubic), stepped on the clock.
    void slideTo(int page) {
        // Starts from wherever the pages are now, so a released swipe continues from its position
        // without a jump.
        _slideFrom = _position;
        _slideTo = page;
        _slideStart = Clock::instance().monotonicMs();
        slideStep();
    }
    void slideStep() {
        // Progress comes from elapsed time, not from the number of steps, so late timers shorten
        // no distance and the slide still ends on time. Halfway, at 90 ms, the eased value is
        // 0.875.
        const double t =
            std::clamp(double(Clock::instance().monotonicMs() - _slideStart) / kPageAnimationMs, 0.0, 1.0);
        const double eased = 1 - std::pow(1 - t, 3);
        _position = _slideFrom + (_slideTo - _slideFrom) * eased;
        placePages();
        if (t >= 1) {
            _slideTimer.reset();
            return;
        }
        QPointer<PreviewBox> self = this;
        _slideTimer = Clock::instance().singleShot(16, [self] {
            if (self) {
                self->slideStep();
            }
        });
    }
    void placePages() {
        for (int i = 0; i < _pages.size(); ++i) {
            // At position 1.25 in a box 980 wide, page 1 lies at -245 and page 2 at 735.
            _pages[i]->setGeometry(int(std::lround((i - _position) * width())), 0, width(), height());
        }
    }
    // Each relayout may call this, since it does nothing once the fit has been applied. Index and
    // viewport are remembered so that a fit overtaken by paging or resizing is dropped; the
    // relayout behind that change schedules its own.
    void scheduleLongImageFit() {
        const int i = _state->index();
        const QSizeF v = viewport();
        if (!_state->wantsLongImageFit(i, v)) {
            return;
        }
        QPointer<PreviewBox> self = this;
        // Right after the frame is drawn, if the same picture is still shown and still wants it.
        QTimer::singleShot(0, this, [self, i, v] {
            if (!self || self->_state->index() != i || self->viewport() != v ||
                !self->_state->wantsLongImageFit(i, v)) {
                return;
            }
            self->_state->applyFitWidth(i, v);
            self->repaintPicture();
        });
    }
    void buildToolbar() {
        const bool roomy = width() >= 360;
        const int h = roomy ? 54 : 46;
        const int pad = roomy ? 18 : 12;
        const int side = roomy ? 36 : 32;
        const int icon = roomy ? 25 : 22;
        const int small = roomy ? 10 : 6;
        const int large = roomy ? 18 : 10;
        // Built anew only when the box crosses 360 units in width. The width does not depend on
        // the picture, so rotating or paging keeps the toolbar whose button was just tapped.
        // Deleting it also clears the QPointers to its fit and save buttons.
        if (!_toolbar || _toolbarRoomy != roomy) {
            delete _toolbar;
            _toolbarRoomy = roomy;
            _toolbar = new PreviewToolbar(this);
            _toolbar->setObjectName(QStringLiteral("previewToolbar"));
            // Must match the row below: six buttons, three small gaps and two large ones. The
            // roomy form comes to 318 units, the compact one to 254, which still fits the
            // narrowest box of 280.
            _toolbar->setFixedSize(2 * pad + 6 * side + 3 * small + 2 * large, h);
            auto* row = new QHBoxLayout(_toolbar);
            row->setContentsMargins(pad, (h - side) / 2, pad, h - side - (h - side) / 2);
            row->setSpacing(0);
            auto add = [&](const char* asset, const QString& label, const char* name,
                           std::function<void()> tap, std::function<bool()> enabled = {}) {
                auto* b = roundButton(QString::fromLatin1(asset), label, side, icon, false,
                                      std::move(enabled), std::move(tap), _toolbar);
                b->setObjectName(QString::fromLatin1(name));
                row->addWidget(b);
                return b;
            };
            add("assets/svgs/magnifier_minus.svg", QStringLiteral("缩小"), "zoomOutButton", [this] {
                _state->zoomWithScaleDelta(0.82, viewportCentre());
                repaintPicture();
            });
            row->addSpacing(small);
            add("assets/svgs/magnifier_plus.svg", QStringLiteral("放大"), "zoomInButton", [this] {
                _state->zoomWithScaleDelta(1.18, viewportCentre());
                repaintPicture();
            });
            row->addSpacing(small);
            _fitButton = add("assets/svgs/fit_width.svg", fitLabel(), "fitButton", [this] {
                _state->toggleFitWidth(viewport());
                repaintPicture();
            });
            row->addSpacing(large);
            add("assets/svgs/rotate_left.svg", QStringLiteral("左旋转"), "rotateLeftButton", [this] {
                _state->rotate(false);
                relayout();
            });
            row->addSpacing(small);
            add("assets/svgs/rotate_right.svg", QStringLiteral("右旋转"), "rotateRightButton", [this] {
                _state->rotate(true);
                relayout();
            });
            row->addSpacing(large);
            QPointer<PreviewBox> self = this;
            _saveButton = add(
                "assets/svgs/download.svg", QStringLiteral("下载"), "saveButton",
                [self] { ErrorZone::spawn(saveCurrent(self)); },
                [self] { return self && !self->_state->saving; });
            _toolbar->show();
        }
        _toolbar->move((width() - _toolbar->width()) / 2, height() - 18 - h);
        // The toolbar may be newer than the other controls; raising it first and them afterwards
        // keeps the close button, arrows and chips on top.
        _toolbar->raise();
        refreshToolbar();
        for (QWidget* w :
             {static_cast<QWidget*>(_close), static_cast<QWidget*>(_previous), static_cast<QWidget*>(_next),
              static_cast<QWidget*>(_counter), static_cast<QWidget*>(_longChip)}) {
            if (w) {
                w->raise();
            }
        }
    }
    // The toolbar buttons have no pointer position over the picture to zoom about, so they use the
    // centre.
    QPointF viewportCentre() const {
        const QSizeF v = viewport();
        return {v.width() / 2, v.height() / 2};
    }
    // The accessible names double as tooltip texts, so this updates both.
    void refreshToolbar() {
        if (_fitButton) {
            _fitButton->setAccessibleName(fitLabel());
            _fitButton->update();
        }
        if (_saveButton) {
            _saveButton->setAccessibleName(_state->saving ? QStringLiteral("保存中")
                                                          : QStringLiteral("下载"));
            _saveButton->update();
        }
    }
    static QCoro::Task<void> saveCurrent(QPointer<PreviewBox> self);

    std::shared_ptr<State> _state;
    QString _prefix;
    QWidget* _pager;
    QList<PreviewPage*> _pages;
    // The page at the left edge, as a fraction while swiping or sliding; placePages() derives the
    // page positions from it.
    double _position = 0;
    std::unique_ptr<ClockTimer> _slideTimer;
    double _slideFrom = 0;
    double _slideTo = 0;
    qint64 _slideStart = 0;
    MouseHover* _close;
    MouseHover* _previous = nullptr;
    MouseHover* _next = nullptr;
    PreviewChip* _counter;
    PreviewChip* _longChip;
    QPointer<QWidget> _toolbar;
    bool _toolbarRoomy = false;
    QPointer<MouseHover> _fitButton;
    QPointer<MouseHover> _saveButton;
    QPointF _lastMove;
    bool _dragging = false;
    // Horizontal distance of the current drag, negative to the left; it decides on release whether
    // the page turns.
    double _swipe = 0;
};

// The result handed back from the pool thread. The reason goes to the log, while the user sees a
// general message.
struct SaveOutcome {
    bool ok = false;
    QString reason;
};

// QSaveFile writes to a temporary file and puts it in place only on commit, so a failed or short
// write leaves an existing file at the target as it was.
SaveOutcome writeBytes(const QString& path, const QByteArray& bytes) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        return {false, out.errorString()};
    }
    return {true, {}};
}

// Reads the whole source before the target is opened, so choosing the source file itself as the
// target still works. An empty result is refused instead of being written.
SaveOutcome copyLocal(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        return {false, in.errorString()};
    }
    const QByteArray bytes = in.readAll();
    if (bytes.isEmpty()) {
        return {false, QStringLiteral("图片文件为空")};
    }
    return writeBytes(to, bytes);
}

// Static and working through a QPointer, because the box can be closed at any of the waits. The
// save then still finishes and reports its result; only the update of the box is skipped.
QCoro::Task<void> PreviewBox::saveCurrent(QPointer<PreviewBox> self) {
    if (!self || self->_state->saving) {
        co_return;
    }
    // A copy, since the user can page on while the save is running.
    const DesktopImagePreviewItem item = self->_state->item(self->_state->index());
    if (!item.hasSource() || !item.displayable) {
        QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("图片不可保存"));
        co_await toast;
        co_return;
    }
    const QString extension = DesktopImagePreviewDialog::imageExtension(item);
    const QString name = DesktopImagePreviewDialog::suggestedFileName(self->_prefix, item,
                                                                      QDateTime::currentMSecsSinceEpoch());
    FilePickerTypeGroup group;
    group.label = extension.mid(1).toUpper();
    group.extensions = QStringList{extension.mid(1)};
    const std::optional<QString> target = FilePicker::instance().saveFile(name, group);
    // Cancelling the picker ends quietly, and the box may have been closed while the picker was
    // open.
    if (!target || !self) {
        co_return;
    }
    self->_state->saving = true;
    self->refreshToolbar();
    HUDLoadingArgs loading;
    loading.msg = QStringLiteral("保存中");
    QCoro::Task<void> showing = HUDUtil::showLoading(loading);
    co_await showing;
    SaveOutcome outcome;
    const QString path = *target;
    try {
        if (item.file && !item.file->isEmpty()) {
            const QString from = *item.file;
            QFuture<SaveOutcome> copying = QtConcurrent::run(&copyLocal, from, path);
            outcome = co_await copying;
        } else {
            QCoro::Task<QByteArray> reading = ImageCacheUtil::getBytes(item.key);
            const QByteArray bytes = co_await reading;
            if (bytes.isEmpty()) {
                outcome = {false, QStringLiteral("图片文件为空")};
            } else {
                QFuture<SaveOutcome> writing = QtConcurrent::run(&writeBytes, path, bytes);
                outcome = co_await writing;
            }
        }
    } catch (const std::exception& e) {
        // A failure is only recorded here, because co_await is not allowed inside a catch handler;
        // the message follows after the loading display has been dismissed.
        outcome = {false, QString::fromUtf8(e.what())};
    }
    QCoro::Task<void> dismissing = HUDUtil::dismiss();
    co_await dismissing;
    if (outcome.ok) {
        QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("保存成功"));
        co_await toast;
    } else {
        LogUtil::w(QStringLiteral("图片保存失败: ") + outcome.reason);
        QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("图片保存失败，请检查网络或保存位置"));
        co_await toast;
    }
    // The flag belongs to this box's state, so there is nothing to reset once the box has gone.
    if (self) {
        self->_state->saving = false;
        self->refreshToolbar();
    }
}

// Keeps the box sized to the window while the dialog is open.
class PreviewHost : public QWidget {
public:
    explicit PreviewHost(PreviewBox* box) : _box(box) {
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(box);
        setAttribute(Qt::WA_TranslucentBackground);
        if (QWidget* host = OverlayManager::instance().host()) {
            host->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize && _box) {
            _box->relayout();
        }
        // Only observes: the host still has to handle its own resize event.
        return false;
    }

private:
    QPointer<PreviewBox> _box;
};

} // namespace

// Drops the items without a source first and applies the initial index to what is left. Items that
// must not be displayed are skipped afterwards, but if the chosen one is among them the dialog
// does not open at all.
void DesktopImagePreviewDialog::show() const {
    QList<DesktopImagePreviewItem> withSource;
    for (const DesktopImagePreviewItem& it : items) {
        if (it.hasSource()) {
            withSource << it;
        }
    }
    if (withSource.isEmpty()) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("暂无可预览图片")));
        return;
    }
    // The list is known not to be empty here, so the upper bound is at least 0.
    const int chosen = std::clamp(initialIndex, 0, static_cast<int>(withSource.size()) - 1);
    if (!withSource[chosen].displayable) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("图片不可显示")));
        return;
    }
    QList<DesktopImagePreviewItem> shown;
    int start = 0;
    for (int i = 0; i < withSource.size(); ++i) {
        if (withSource[i].displayable) {
            if (i < chosen) {
                // Counts the displayable pictures before the chosen one to find its place in the
                // filtered list. With A, a hidden B and C, and C chosen at 2, the list becomes A,
                // C and the start is 1.
                ++start;
            }
            shown << withSource[i];
        }
    }
    OverlayOptions o;
    o.maskColor = black(0.72);
    o.tag = previewTag();
    o.maskClickCloses = true;
    o.alignment = Qt::AlignCenter;
    const QString prefix = fileNamePrefix;
    OverlayManager::instance().show(
        [shown, start, prefix] {
            auto state = std::make_shared<DesktopImagePreviewState>(shown, start);
            return new PreviewHost(new PreviewBox(state, prefix));
        },
        std::move(o));
}
