#include "widget/svg_asset_widget.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <cmath>

namespace {
QString resourcePath(const QString& assetPath) {
    return assetPath.startsWith(QLatin1Char(':')) ? assetPath : QStringLiteral(":/") + assetPath;
}

// Names that failed to load: views repaint an icon many times a second, so each is reported
// once per run and not read again.
QSet<QString>& failedAssets() {
    static QSet<QString> names;
    return names;
}

// Loads the picture into the renderer; false (reported once) when it is missing or unreadable.
bool loadAsset(QSvgRenderer& renderer, const QString& assetPath) {
    if (failedAssets().contains(assetPath))
        return false;
    const QString path = resourcePath(assetPath);
    if (QFile::exists(path) && renderer.load(path) && renderer.isValid())
        return true;
    failedAssets().insert(assetPath);
    qWarning("svg asset missing: %s", qPrintable(assetPath));
    return false;
}
}  // namespace

bool SvgAssetWidget::canLoad(const QString& assetPath) {
    QSvgRenderer r;
    return loadAsset(r, assetPath);
}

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
    QSvgRenderer r;
    if (!loadAsset(r, assetPath))
        return width;
    const QSizeF box = r.viewBoxF().size();
    if (box.width() <= 0)
        return width;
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
    QSvgRenderer r;
    if (!loadAsset(r, assetPath)) {
        img.setDevicePixelRatio(dpr);
        return img;
    }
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
