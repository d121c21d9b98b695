/*
 * Rasterises SVG text, paints one colour through its shape and keeps the picture in a hash shared
 * by the whole process, so a later call with the same inputs skips the parsing. The hash has no
 * lock, so calls have to stay on one thread.
 */
#include "pages/youth_home/widgets/youth_venue_type_icon.h"

#include "extension/text_ext.h"

#include <QCryptographicHash>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace {

QHash<QString, QImage>& yvtCache() {
    static QHash<QString, QImage> cache;
    return cache;
}

} // namespace

QImage YouthVenueTypeIcon::render(const QString& svgSource, QSizeF size, const QColor& color, double dpr) {
    const QByteArray bytes = TextExt::toUtf8(svgSource);
    // Colour and pixel ratio are part of the key, so a theme or screen change renders anew.
    const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                            .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba())
                            .arg(dpr);
    QHash<QString, QImage>& cache = yvtCache();
    if (const auto hit = cache.constFind(key); hit != cache.constEnd()) return *hit;
    // At 256 entries the whole cache is dropped before the next insert.
    if (cache.size() >= 256) cache.clear();
    QImage img((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QSvgRenderer renderer;
    if (!bytes.trimmed().isEmpty() && renderer.load(bytes) && renderer.isValid()) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(QPointF(0, 0), size * dpr));
        // The colour replaces the icon's own colours, keeping its shape.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(img.rect(), color);
    }
    // At ratio 2 a 20 by 20 icon holds 40 by 40 pixels but still draws at 20 by 20.
    img.setDevicePixelRatio(dpr);
    cache.insert(key, img);
    return img;
}

int YouthVenueTypeIcon::cachedCount() {
    return int(yvtCache().size());
}
