#include "widget/svg_asset_widget.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace {
QString resourcePath(const QString& assetPath) {
    return assetPath.startsWith(QLatin1Char(':')) ? assetPath : QStringLiteral(":/") + assetPath;
}
}  // namespace

SvgAssetWidget::SvgAssetWidget(const QString& assetPath, double width, QColor color, QWidget* parent)
    : QWidget(parent), _path(assetPath), _width(width), _color(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SvgAssetWidget::setColor(const QColor& color) {
    _color = color;
    update();
}

double SvgAssetWidget::heightFor(const QString& assetPath, double width) {
    static QHash<QString, double> ratios; // height per width of each picture
    const auto known = ratios.constFind(assetPath);
    if (known != ratios.constEnd()) {
        return width * *known;
    }
    QSvgRenderer r(resourcePath(assetPath));
    const QSizeF box = r.viewBoxF().size();
    if (!r.isValid() || box.width() <= 0) {
        if (!r.isValid()) qWarning("svg asset missing: %s", qPrintable(assetPath));
        return width;
    }
    ratios.insert(assetPath, box.height() / box.width());
    return width * box.height() / box.width();
}

QSize SvgAssetWidget::sizeHint() const {
    return {static_cast<int>(std::ceil(_width)), static_cast<int>(std::ceil(heightFor(_path, _width)))};
}

QImage SvgAssetWidget::render(const QString& assetPath, QSizeF size, const QColor& color, double dpr) {
    // Chrome repaints draw the same few icons again and again: each size, colour and pixel
    // ratio is rendered once (used from the UI thread only).
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                            .arg(assetPath)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba())
                            .arg(dpr);
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd()) {
        return *hit;
    }
    if (cache.size() >= 512) {
        cache.clear();
    }
    QImage img((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QSvgRenderer r(resourcePath(assetPath));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    r.render(&p, QRectF(QPointF(0, 0), size * dpr));
    // The colour replaces the picture's own colours, keeping its shape and transparency.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), color);
    p.end();
    img.setDevicePixelRatio(dpr);
    cache.insert(key, img);
    return img;
}

void SvgAssetWidget::paintEvent(QPaintEvent*) {
    const QSizeF s(_width, heightFor(_path, _width));
    const QImage img = render(_path, s, _color, devicePixelRatioF());
    QPainter p(this);
    p.drawImage(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), img);
}
