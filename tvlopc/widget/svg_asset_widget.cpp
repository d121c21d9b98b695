#include "widget/svg_asset_widget.h"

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
    QSvgRenderer r(resourcePath(assetPath));
    const QSizeF box = r.viewBoxF().size();
    if (!r.isValid() || box.width() <= 0) {
        if (!r.isValid()) qWarning("svg asset missing: %s", qPrintable(assetPath));
        return width;
    }
    return width * box.height() / box.width();
}

QSize SvgAssetWidget::sizeHint() const {
    return {static_cast<int>(std::ceil(_width)), static_cast<int>(std::ceil(heightFor(_path, _width)))};
}

QImage SvgAssetWidget::render(const QString& assetPath, QSizeF size, const QColor& color, double dpr) {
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
    return img;
}

void SvgAssetWidget::paintEvent(QPaintEvent*) {
    const QSizeF s(_width, heightFor(_path, _width));
    const QImage img = render(_path, s, _color, devicePixelRatioF());
    QPainter p(this);
    p.drawImage(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), img);
}
