#pragma once
// A community post's share poster: 1080 wide, the hero picture (or the default banner) over a
// 360-high footer with the author, title, summary and a QR code of the download page; and the
// title, summary and file-name rules the share text and the save panel share with it.
#include "entity/circle/circle_post_entity.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QPainter;

struct CirclePostSharePosterImages {
    QImage hero;
    QImage avatar;
    QImage frame;
};

class CirclePostSharePosterGenerator {
public:
    static constexpr int width = 1080;
    static constexpr int footerHeight = 360;

    // Loads the pictures (never failing), draws, encodes and writes the PNG under circle_share/
    // in the staging folder; its absolute path. Throws on encoding or writing failures.
    static QCoro::Task<QString> generate(CirclePostEntity post);
    // "circle-post-<id>-<ms>", the clock read anew each call.
    static QString fileName(const CirclePostEntity& post);
    static QString title(const CirclePostEntity& post);
    static QString summary(const CirclePostEntity& post, const QString& title);
    // The hero region's height for a hero picture of that size (none: the banner's 560).
    static int heroHeight(std::optional<QSizeF> heroSize);
    static QImage render(const CirclePostEntity& post, const CirclePostSharePosterImages& images,
                         const QString& qrText);

    static QCoro::Task<QImage> _loadNetworkImage(QString address);
    static QCoro::Task<QImage> _loadAvailableImage(QString address, bool available);
    static QCoro::Task<QImage> _loadHeroImage(CirclePostEntity post);
    static QRectF _coverRect(QSizeF size, const QRectF& rect);
    static QRectF _containRect(QSizeF size, const QRectF& rect);
};
