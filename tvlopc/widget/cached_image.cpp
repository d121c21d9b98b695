/*
 * Shows a network picture, or a placeholder for the state that stands in its way. New options lead
 * to rebuild(), which settles the cases that need no loading and passes the rest to _startLoad();
 * that uses the memory cache or starts the coroutine _load(). Each outcome goes through _show(),
 * which swaps the child view, stores the state and signals a change. A loaded picture has no child
 * view and is painted by the widget itself. The generation counter ties a load to the options it
 * was started for, so late results are discarded.
 */
#include "widget/cached_image.h"

#include "utils/theme_util.h"
#include "widget/svg_asset_widget.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QtWidgets/qdrawutil.h>
#include <algorithm>
#include <cmath>

namespace {

// Shared by all views, so several views of the same address start one removal between them.
QSet<QString>& evictingUrls() {
    static QSet<QString> urls;
    return urls;
}

constexpr double kUnboundedReference = 64;

int ceilSide(double v) {
    return int(std::ceil(v - 1e-9));
}

} // namespace

CachedImageTexts CachedImageTexts::avatar() {
    return {QStringLiteral("头像不可显示"), QStringLiteral("暂无头像"), QStringLiteral("头像无法访问"),
            QStringLiteral("头像不可访问")};
}

CachedImageIcons CachedImageIcons::avatar() {
    const QString person = QStringLiteral("assets/svgs/person_outline.svg");
    const QString off = QStringLiteral("assets/svgs/person_off.svg");
    return {off, person, person, off, off};
}

// --- the state placeholder ---------------------------------------------------------------

ImageStatePlaceholder::ImageStatePlaceholder(std::optional<double> width, std::optional<double> height,
                                             QString icon, QString text, QWidget* parent)
    : QWidget(parent), _width(width), _height(height), _icon(std::move(icon)), _text(std::move(text)) {
    // The placeholder lets clicks through to what lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Picks the length the icon is scaled from: the smaller of two given sides, the only given side,
// or else the smaller available side. Width 80 and height 40 give 40; with no given side and a
// missing bound the fixed reference is used.
double ImageStatePlaceholder::referenceSize(std::optional<double> width, std::optional<double> height,
                                            std::optional<double> availableWidth,
                                            std::optional<double> availableHeight) {
    if (width && height) {
        return std::min(*width, *height);
    }
    if (width) {
        return *width;
    }
    if (height) {
        return *height;
    }
    if (!availableWidth || !availableHeight) {
        return kUnboundedReference;
    }
    return std::min(*availableWidth, *availableHeight);
}

// Takes 36% of the reference, held between 18 and 32: 40 gives 14.4 and so 18, 64 gives 23.04, and
// 100 gives 36 and so 32. A reference of zero or less has its own fixed size.
double ImageStatePlaceholder::iconSizeFor(double reference) {
    if (reference <= 0) {
        return 22;
    }
    return std::clamp(0.36 * reference, 18.0, 32.0);
}

bool ImageStatePlaceholder::textFits(std::optional<double> availableWidth,
                                     std::optional<double> availableHeight) {
    // A missing bound counts as roomy enough. 70 by 58 still shows the text; 69 by 58 does not.
    return (!availableWidth || *availableWidth >= 70) && (!availableHeight || *availableHeight >= 58);
}

double ImageStatePlaceholder::iconSize() const {
    // The sides given at construction win over the laid-out size, which counts only when neither
    // was given.
    return iconSizeFor(referenceSize(_width, _height, double(width()), double(height())));
}

bool ImageStatePlaceholder::showsText() const {
    return !_text.isEmpty() && textFits(width(), height());
}

void ImageStatePlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintState(p, QRectF(rect()), _icon, showsText() ? _text : QString(), iconSize(), devicePixelRatioF());
}

void ImageStatePlaceholder::paintState(QPainter& p, const QRectF& box, const QString& icon, const QString& text,
                                       double iconSide, double dpr) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(box, ThemeUtil::imagePlaceholderColor());
    const QColor color = ThemeUtil::placeholderColor();
    QFont font = p.font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    const QFontMetricsF fm(font);
    const bool withText = !text.isEmpty();
    const double textHeight = withText ? 4 + fm.height() : 0;
    // Icon and text are centred as one block. In a box 100 high with an icon of 32 and a text line
    // of 13, the text part is 17 and the block starts at 25.5.
    const double top = box.top() + (box.height() - iconSide - textHeight) / 2;
    const double iconHeight = SvgAssetWidget::heightFor(icon, iconSide);
    const QImage picture = SvgAssetWidget::render(icon, QSizeF(iconSide, iconHeight), color, dpr);
    // The icon keeps its own proportions and is centred in a square of iconSide, so the text stays
    // in place whatever the icon's shape.
    p.drawImage(QRectF(box.left() + (box.width() - iconSide) / 2, top + (iconSide - iconHeight) / 2, iconSide, iconHeight),
                picture);
    if (withText) {
        p.setFont(font);
        p.setPen(color);
        // Leaves 6 on either side; a longer text is cut with an ellipsis to fit the line.
        const QRectF line(box.left() + 6, top + iconSide + 4, box.width() - 12, fm.height());
        p.drawText(line, Qt::AlignHCenter | Qt::AlignTop, fm.elidedText(text, Qt::ElideRight, line.width()));
    }
    p.restore();
}

// --- the view -----------------------------------------------------------------------------

CachedImage::CachedImage(CachedImageOptions options, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Must follow the creation of the layout, since this leads to _show(), which adds a view to
    // it.
    setOptions(std::move(options));
    ThemeUtil::follow(this, [this] { update(); });
}

CachedImage::~CachedImage() = default;

const QSet<QString>& CachedImage::evictingUnavailableUrls() {
    return evictingUrls();
}

// Recognises a refusal from the error's wording, ignoring case. It is a plain substring search, so
// one of the phrases anywhere in the text is enough.
bool CachedImage::_isAccessDeniedError(const QString& text) {
    const QString lower = text.toLower();
    static const char* const needles[] = {
        "403",       "401",          "access denied",       "accessdenied",
        "forbidden", "unauthorized", "token not specified", "download token"};
    for (const char* needle : needles) {
        if (lower.contains(QLatin1String(needle))) {
            return true;
        }
    }
    return false;
}

void CachedImage::setOptions(CachedImageOptions options) {
    _options = std::move(options);
    if (_options.width) {
        setFixedWidth(ceilSide(*_options.width));
    } else {
        // Undoes an earlier setFixedWidth(), which set both limits; otherwise a view reused
        // without a width would keep the old one.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    if (_options.height) {
        setFixedHeight(ceilSide(*_options.height));
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    rebuild();
}

QSize CachedImage::sizeHint() const {
    const int w = _options.width ? ceilSide(*_options.width) : 64;
    const int h = _options.height ? ceilSide(*_options.height) : 64;
    return {w, h};
}

ImageFit CachedImage::effectiveFit() const {
    if (_options.fit) {
        return *_options.fit;
    }
    // Without a chosen fit, a sliced picture fills the box and any other is shrunk if needed but
    // not enlarged.
    return _options.centerSlice ? ImageFit::fill : ImageFit::scaleDown;
}

void CachedImage::rebuild() {
    // Raised before anything else, so a load still running for the old options finds a different
    // number and drops its result.
    ++_generation;
    _picture = QImage();
    _failureText.clear();
    const QString url = _options.url.trimmed();
    // Tested before the address: a picture marked as not displayable is evicted and never
    // requested, whatever its address.
    if (!_options.displayable) {
        _evictUnavailableImage();
        _showPlaceholder(CachedImageState::notDisplayable);
        return;
    }
    if (url.isEmpty()) {
        if (_options.placeholder) {
            _show(CachedImageState::empty, _options.placeholder());
        } else {
            _showPlaceholder(CachedImageState::empty);
        }
        return;
    }
    const QString resolved = ImageCacheUtil::resolveImageUrl(url);
    if (resolved.isEmpty()) {
        // An address that is not http or https fails as a missing picture would.
        _failureText = ImageCacheManager::unsupportedAddressText();
        if (_options.errorView) {
            _show(CachedImageState::failed, _options.errorView());
        } else {
            _showPlaceholder(CachedImageState::failed);
        }
        return;
    }
    _startLoad(resolved);
}

ShownImageSize CachedImage::decodeRequest() const {
    // An explicit decode size wins over the view's own; a side left unset is passed on unset.
    if (_options.decodeWidth || _options.decodeHeight) {
        // A centre slice is drawn from the exact decode size.
        return {_options.decodeWidth, _options.decodeHeight,
                _options.centerSlice ? ImageResizePolicy::exact : _options.resizePolicy};
    }
    if (_options.centerSlice || (!_options.width && !_options.height)) {
        // Slices are in picture pixels; an unsized view keeps the budget only.
        return {};
    }
    // At least the box in device pixels on both sides: every fit is drawn from it unchanged.
    const double ratio = std::max({devicePixelRatioF(), qGuiApp ? qGuiApp->devicePixelRatio() : 1.0,
                                   _options.scale > 0 ? _options.scale : 1.0});
    // Converts a side to device pixels, rounding up: 33 at a ratio of 1.25 is 41.25 and becomes
    // 42. A missing side, or one of zero or less, sets no limit.
    auto device = [ratio](const std::optional<double>& v) -> std::optional<int> {
        if (!v || *v <= 0) {
            return std::nullopt;
        }
        return ceilSide(*v * ratio);
    };
    return {device(_options.width), device(_options.height), ImageResizePolicy::cover};
}

// Replaces the child view and records the state. A null view leaves the area to paintEvent(), as
// for a loaded picture.
void CachedImage::_show(CachedImageState state, QWidget* view) {
    if (_view) {
        // Hidden at once because deleteLater() waits for the event loop, and the old view would
        // show until then.
        _view->hide();
        _view->deleteLater();
    }
    _view = view;
    _statePlaceholder = dynamic_cast<ImageStatePlaceholder*>(view);
    if (view) {
        layout()->addWidget(view);
        view->show();
    }
    _applyMask();
    const bool changed = _state != state;
    _state = state;
    update();
    if (changed) {
        // Emitted last, so a listener already finds the new view and state; showing the same state
        // again sends no signal.
        Q_EMIT stateChanged(state);
    }
}

void CachedImage::_showPlaceholder(CachedImageState state) {
    const CachedImageTexts& t = _options.texts;
    const CachedImageIcons& i = _options.icons;
    QString icon;
    QString text;
    switch (state) {
    case CachedImageState::notDisplayable:
        icon = i.notDisplayable;
        text = t.notDisplayable;
        break;
    case CachedImageState::empty:
        icon = i.empty;
        text = t.empty;
        break;
    // Loading has an icon but no text.
    case CachedImageState::loading:
        icon = i.loading;
        break;
    case CachedImageState::failed:
        icon = i.failed;
        text = t.failed;
        break;
    case CachedImageState::accessDenied:
        icon = i.accessDenied;
        text = t.accessDenied;
        break;
    case CachedImageState::loaded:
        break;
    }
    // Created without a parent; the layout takes it over in _show().
    _show(state, new ImageStatePlaceholder(_options.width, _options.height, icon, text));
}

void CachedImage::_evictUnavailableImage() {
    const QString trimmed = _options.url.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    const QString url = ImageCacheUtil::resolveImageUrl(trimmed);
    // An address already being removed is left to the removal in progress.
    if (url.isEmpty() || evictingUrls().contains(url)) {
        return;
    }
    evictingUrls().insert(url);
    // Runs without the view: the set, not the view, tracks it. The address leaves the set from
    // the event loop, never inside this call: a removal that finished before it was awaited
    // resumes at once, and the builds that follow in the same turn must still share it.
    [](QString address) -> QCoro::Task<void> {
        // Failures are swallowed so that the line after always runs; otherwise the address would
        // stay in the set and block later removals. The address is a parameter because a coroutine
        // keeps its parameters, while captures would go with the temporary lambda.
        try {
            QCoro::Task<void> evicting = ImageCacheUtil::evict(address);
            co_await evicting;
        } catch (...) {
        }
        QTimer::singleShot(0, qApp, [address] { evictingUrls().remove(address); });
    }(url);
}

void CachedImage::_startLoad(const QString& url) {
    const ShownImageSize request = decodeRequest();
    // The key needs the same size and policy as the load, or a picture decoded for another size
    // could be shown. A hit is shown at once, without passing through the loading state.
    if (const std::optional<QImage> hit = ImageCacheUtil::memoryCached(
            NetworkImageProvider::memoryKey(url, request.width, request.height, request.policy))) {
        _picture = *hit;
        if (_options.scale > 0 && _options.scale != 1.0) {
            // A hit bypasses the provider, which is given the scale in _load(), so it is set here.
            // QImage copies on write, so the cached picture keeps its own ratio.
            _picture.setDevicePixelRatio(_options.scale);
        }
        _show(CachedImageState::loaded, nullptr);
        return;
    }
    if (_options.placeholder) {
        _show(CachedImageState::loading, _options.placeholder());
    } else {
        _showPlaceholder(CachedImageState::loading);
    }
    // Nobody waits for the task; the generation passed along decides whether its result still
    // counts.
    QCoro::Task<void> loading = _load(url, _generation);
    (void)loading;
}

// Takes the address by value, because the coroutine can outlive the caller's string.
QCoro::Task<void> CachedImage::_load(QString url, int generation) {
    // The view may be deleted during the wait; this pointer then becomes null.
    QPointer<CachedImage> self = this;
    const ShownImageSize request = decodeRequest();
    const NetworkImageProvider provider(url, _options.scale);
    QString failure;
    QImage picture;
    bool tooLarge = false;
    try {
        QCoro::Task<QImage> loading = provider.load(request.width, request.height, request.policy);
        picture = co_await loading;
    } catch (const ImageTooLargeError& e) {
        tooLarge = true;
        failure = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The pointer must be tested first, since _generation belongs to the view and cannot be read
    // once that is gone.
    if (!self || generation != _generation) {
        co_return;
    }
    // A picture refused for its size fails as an unreadable one does; the cached file stays
    // (it is not withdrawn).
    if (!failure.isEmpty() || picture.isNull()) {
        // A null picture without an error counts as a decoding failure and gets its own text.
        _failureText = failure.isEmpty() ? QStringLiteral("图片解码失败") : failure;
        // A size refusal skips the wording test, where a number in its text could match by
        // accident, as 4032 contains 403.
        const CachedImageState state = !tooLarge && _isAccessDeniedError(_failureText) ? CachedImageState::accessDenied
                                                                                        : CachedImageState::failed;
        if (_options.errorView) {
            _show(state, _options.errorView());
        } else {
            _showPlaceholder(state);
        }
        co_return;
    }
    _picture = picture;
    _show(CachedImageState::loaded, nullptr);
}

void CachedImage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The mask is built from the current rectangle, so a new size needs a new one.
    _applyMask();
}

// Cuts the widget, child views included, to an ellipse, which is a circle when the sides are
// equal. Also called from _show(), so options that drop the clipping remove an earlier mask.
void CachedImage::_applyMask() {
    if (_options.clipToCircle) {
        setMask(QRegion(rect(), QRegion::Ellipse));
    } else if (!mask().isEmpty()) {
        clearMask();
    }
}

void CachedImage::paintEvent(QPaintEvent*) {
    // In the other states the child view does the drawing.
    if (_state != CachedImageState::loaded || _picture.isNull()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    if (_options.clipToCircle) {
        QPainterPath circle;
        circle.addEllipse(box);
        p.setClipPath(circle);
    } else {
        p.setClipRect(box);
    }
    // The size after the picture's scale: 200 pixels at a ratio of 2 count as 100.
    const QSizeF natural = _picture.deviceIndependentSize();
    if (_options.centerSlice) {
        const QRect slice = *_options.centerSlice;
        // Turns the slice into four border widths. QRect::right() is the last column inside, hence
        // the extra 1: in a picture 30 wide, a slice from 10 with width 10 ends at 19 and leaves
        // 30 - 19 - 1 = 10.
        const QMargins source(slice.left(), slice.top(), _picture.width() - slice.right() - 1,
                              _picture.height() - slice.bottom() - 1);
        // The borders are the picture's pixels; on screen they take the picture's scale, which
        // qDrawBorderPixmap leaves to its caller.
        const double dpr = _picture.devicePixelRatio();
        // A border of 10 picture pixels at a ratio of 2 is drawn 5 wide.
        const QMargins target(qRound(source.left() / dpr), qRound(source.top() / dpr), qRound(source.right() / dpr),
                              qRound(source.bottom() / dpr));
        const QPixmap pixmap = QPixmap::fromImage(_picture);
        qDrawBorderPixmap(&p, rect(), target, pixmap, pixmap.rect(), source, QTileRules());
        return;
    }
    QSizeF size = natural;
    switch (effectiveFit()) {
    case ImageFit::fill:
        size = box.size();
        break;
    case ImageFit::contain:
        size = natural.scaled(box.size(), Qt::KeepAspectRatio);
        break;
    case ImageFit::cover:
        // Fills the box and may exceed it on one axis; the clip set above cuts the excess.
        size = natural.scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        break;
    case ImageFit::fitWidth:
        // A picture of 200 by 100 in a box 100 wide becomes 50 high. The lower limit of 1 prevents
        // division by zero.
        size = QSizeF(box.width(), natural.height() * box.width() / std::max(1.0, natural.width()));
        break;
    case ImageFit::scaleDown:
        // A picture that fits on both sides keeps its natural size.
        if (natural.width() > box.width() || natural.height() > box.height()) {
            size = natural.scaled(box.size(), Qt::KeepAspectRatio);
        }
        break;
    }
    const Qt::Alignment a = _options.alignment;
    // Centred unless an edge is asked for. The offset may be negative: 200 wide in a box of 100
    // starts at -50, which trims both sides equally.
    double x = (box.width() - size.width()) / 2;
    double y = (box.height() - size.height()) / 2;
    if (a & Qt::AlignLeft) {
        x = 0;
    } else if (a & Qt::AlignRight) {
        x = box.width() - size.width();
    }
    if (a & Qt::AlignTop) {
        y = 0;
    } else if (a & Qt::AlignBottom) {
        y = box.height() - size.height();
    }
    p.drawImage(QRectF(QPointF(x, y), size), _picture);
}
