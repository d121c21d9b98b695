/*
 * Shows a comment's pictures as rounded thumbnails, one alone or several in a grid, and opens a
 * viewer at the tapped one. Width drives the layout: a resize runs place(), which gets rectangles
 * from boxesFor(), passes their sizes to the thumbs' setBoxSize() and fixes the widget's height by
 * the same geometry. Thumbs are created once, in image order, and later only sized, moved, shown
 * or hidden, so one index serves image, thumb and box. A tap builds a dialog with viewerFor() and
 * hands it to the function held by opener().
 */
#include "pages/circle/comments/circle_comment_images.h"

#include "utils/theme_util.h"
#include "widget/cached_image.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

// Only an imageAvailable equal to false makes the picture unavailable. The thumb then keeps its
// place but is disabled, with an arrow cursor and another accessible name.
CircleCommentImageThumb::CircleCommentImageThumb(const CircleCommentImageEntity& image, int position,
                                                 bool cover, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _record(image), _sizing{image.width, image.height}, _cover(cover),
      _available(image.imageAvailable != false), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("commentImage"));
    CachedImageOptions options;
    _url = image.qiniuKey.value_or(QString()).trimmed();
    // The picture loads once its box is known: without one it would decode at full size.
    options.url = _available ? QString() : _url;
    options.displayable = _available;
    options.fit = cover ? ImageFit::cover : ImageFit::contain;
    // A cropped long picture is anchored at its top, so its beginning is what shows; the others
    // are centred.
    options.alignment = cover && _sizing.isLongImage() ? (Qt::AlignTop | Qt::AlignHCenter) : Qt::AlignCenter;
    _image = new CachedImage(options, this);
    // The picture covers the thumb, so it must let mouse events through for mouseReleaseEvent() to
    // get the tap.
    _image->setAttribute(Qt::WA_TransparentForMouseEvents);
    _chip = new QLabel(QStringLiteral("长图"), this);
    _chip->setObjectName(QStringLiteral("longImageChip"));
    _chip->setTextFormat(Qt::PlainText);
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    _chip->setFont(font);
    _chip->setStyleSheet(QStringLiteral("QLabel{color:white;background:rgba(0,0,0,133);border-radius:4px;"
                                        "padding:2px 5px;}"));
    _chip->hide();
    setCursor(_available ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (_available) {
        setAccessibleName(QStringLiteral("查看评论") +
                          (_sizing.isLongImage() ? QStringLiteral("长图") : QStringLiteral("图片")) +
                          QString::number(position + 1));
    } else {
        setAccessibleName(QStringLiteral("图片不可显示"));
        setEnabled(false);
    }
}

// Must run before the picture can load, and again whenever the box changes. The widget takes whole
// pixels, while the decode size and the options keep the exact size: 99.6 wide gives a 100 pixel
// widget.
void CircleCommentImageThumb::setBoxSize(QSizeF size) {
    const QSize box(static_cast<int>(std::round(size.width())), static_cast<int>(std::round(size.height())));
    setFixedSize(box);
    CachedImageOptions options = _image->options();
    const QSize decode = _sizing.decodeSize(size, _cover, devicePixelRatioF());
    // Options are set again only if something differs, so a repeated layout at the same size
    // leaves the picture alone. The pixel ratio counts too, through the decode size.
    if (options.url != _url || options.decodeWidth != decode.width() || options.decodeHeight != decode.height() ||
        options.width != size.width() || options.height != size.height()) {
        options.url = _url;
        options.decodeWidth = decode.width();
        options.decodeHeight = decode.height();
        options.width = size.width();
        options.height = size.height();
        _image->setOptions(options);
    }
    _image->setGeometry(QRect(QPoint(0, 0), box));
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), 6, 6);
    // The picture is a child widget, which the parent's rounded painting doesn't clip, so it needs
    // a mask with the same radius of 6 as paintEvent().
    _image->setMask(QRegion(path.toFillPolygon().toPolygon()));
    _chip->setVisible(showsLongChip());
    if (_chip->isVisible()) {
        // The chip starts 6 pixels in and keeps 6 free on the right: a box 64 wide leaves it at
        // most 52.
        _chip->setMaximumWidth(std::max(0, box.width() - 12));
        _chip->adjustSize();
        _chip->move(6, 6);
        _chip->raise();
    }
}

// Reads the widget's current width, so setBoxSize() must fix the size before asking.
bool CircleCommentImageThumb::showsLongChip() const {
    return _sizing.isLongImage() && _available && width() >= 64;
}

// Painted beneath the child picture, so the placeholder shows wherever that paints nothing.
void CircleCommentImageThumb::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::imagePlaceholderColor());
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

// Acts on release inside the thumb, so dragging off before letting go cancels the tap.
void CircleCommentImageThumb::mouseReleaseEvent(QMouseEvent* event) {
    if (_available && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        _onTap) {
        _onTap();
    }
}

CircleCommentImages::CircleCommentImages(QList<CircleCommentImageEntity> images, QWidget* parent)
    : QWidget(parent), _images(std::move(images)) {
    setObjectName(QStringLiteral("commentImages"));
    const bool single = _images.size() == 1;
    for (int i = 0; i < _images.size(); ++i) {
        const CircleCommentImageSizing sizing{_images[i].width, _images[i].height};
        // A picture on its own is shown whole unless it is long; long ones and those in a grid
        // fill their box and are cropped.
        const bool cover = !single || sizing.isLongImage();
        const QList<CircleCommentImageEntity> all = _images;
        // The callback holds its own copy of the list, so it doesn't depend on this widget's
        // members. It calls opener() at tap time, so a replacement also reaches thumbs that
        // already exist.
        _thumbs.append(new CircleCommentImageThumb(
            _images[i], i, cover, [all, i] { opener()(viewerFor(all, i)); }, this));
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (_images.isEmpty()) {
        hide();
    }
}

// Returns either one box per image, in order, or none at all when there are no images or no usable
// width.
QList<QRectF> CircleCommentImages::boxesFor(std::optional<double> width) const {
    QList<QRectF> boxes;
    const double available = CircleCommentImageLayout::availableWidth(width);
    if (_images.isEmpty() || available <= 0) {
        return boxes;
    }
    if (_images.size() == 1) {
        const auto single = CircleCommentImageLayout::single(
            CircleCommentImageSizing{_images[0].width, _images[0].height}, available);
        boxes.append(QRectF(QPointF(0, 0), single.size));
        return boxes;
    }
    const auto grid = CircleCommentImageLayout::grid(static_cast<int>(_images.size()), available);
    for (int i = 0; i < _images.size(); ++i) {
        // Fills row by row: with three columns, index 4 lands in row 1, column 1.
        const int row = i / grid.columns;
        const int col = i % grid.columns;
        boxes.append(QRectF(col * (grid.cell + CircleCommentImageLayout::gap),
                            row * (grid.cell + CircleCommentImageLayout::gap), grid.cell, grid.cell));
    }
    return boxes;
}

// The lowest box edge, rounded up so that a fraction isn't cut off: 120.3 gives 121. Without boxes
// it is 0.
int CircleCommentImages::heightForWidth(int width) const {
    double bottom = 0;
    for (const QRectF& box : boxesFor(width)) {
        bottom = std::max(bottom, box.bottom());
    }
    return static_cast<int>(std::ceil(bottom));
}

QSize CircleCommentImages::sizeHint() const {
    const int w = width() > 0 ? width() : static_cast<int>(CircleCommentImageLayout::unboundedWidth);
    return {w, heightForWidth(w)};
}

void CircleCommentImages::resizeEvent(QResizeEvent*) {
    place();
}

// Fixing the height may cause another resize and so a second pass. The height depends on the width
// alone, so that pass finds the same value and the cycle ends.
void CircleCommentImages::place() {
    const QList<QRectF> boxes = boxesFor(width());
    for (int i = 0; i < _thumbs.size(); ++i) {
        if (i >= boxes.size()) {
            _thumbs[i]->hide();
            continue;
        }
        _thumbs[i]->setBoxSize(boxes[i].size());
        _thumbs[i]->move(boxes[i].topLeft().toPoint());
        _thumbs[i]->show();
    }
    setFixedHeight(heightForWidth(width()));
}

// Unavailable pictures are included too, marked as not displayable; leaving them out would shift
// the list and make index point at the wrong picture. A missing width or height leaves the item's
// default.
DesktopImagePreviewDialog CircleCommentImages::viewerFor(const QList<CircleCommentImageEntity>& images,
                                                         int index) {
    DesktopImagePreviewDialog dialog;
    for (const CircleCommentImageEntity& image : images) {
        DesktopImagePreviewItem item;
        item.key = image.qiniuKey.value_or(QString());
        if (image.width) {
            item.width = static_cast<int>(*image.width);
        }
        if (image.height) {
            item.height = static_cast<int>(*image.height);
        }
        item.displayable = image.imageAvailable != false;
        if (image.id) {
            item.name = QString::number(*image.id);
        }
        dialog.items.append(item);
    }
    dialog.initialIndex = index;
    dialog.fileNamePrefix = QString::fromLatin1(fileNamePrefix);
    return dialog;
}

// Returns a reference to one function shared by the whole process, so assigning to it changes what
// a tap does in every instance. It must stay callable, since taps invoke it unchecked.
std::function<void(const DesktopImagePreviewDialog&)>& CircleCommentImages::opener() {
    static std::function<void(const DesktopImagePreviewDialog&)> open =
        [](const DesktopImagePreviewDialog& d) { d.show(); };
    return open;
}
