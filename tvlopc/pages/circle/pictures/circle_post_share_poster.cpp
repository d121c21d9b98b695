/*
 * Builds the share picture of a post and leaves it as a PNG in the temporary folder. generate
 * first loads the hero, avatar and avatar frame one after another, turning a failed load into a
 * null image, then hands copies of them to a worker thread that draws, encodes and writes the
 * file. render stacks a white ground, the hero or a default banner, and the footer, whose top edge
 * depends on the hero height picked from the picture's shape. The csp helpers draw on the painter
 * they are given and restore its state, so the drawing order alone decides what covers what. For a
 * post that is not fully readable, title, summary and hero stay within the visible content.
 */
#include "pages/circle/pictures/circle_post_share_poster.h"

#include "config/deployment_config.h"
#include "extension/text_ext.h"
#include "services/community/circle_time_util.h"
#include "utils/file_util.h"
#include "utils/image/image_blur.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/qr_code.h"

#include <QBuffer>
#include <QDateTime>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrent>
#include <cmath>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

namespace {
// Size is in pixels, and lineHeight is a multiple of it: 34 with 1.22 gives a line box of 41.48.
struct CspStyle {
    double size;
    int weight;
    double lineHeight;
    QRgb color;
};

// Qt takes whole pixel sizes above zero, so the size is rounded and kept at 1 or more.
QFont cspFont(const CspStyle& s) {
    QFont f;
    f.setPixelSize(std::max(1, int(std::lround(s.size))));
    f.setWeight(QFont::Weight(s.weight));
    return f;
}

// The given alpha replaces the one in rgb, so 0xFF000000 with 0.22 is black at 22 %.
QColor cspAlpha(QRgb rgb, double alpha) {
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(alpha);
    return c;
}

// The text cut at whole characters and ended with "..." until it fits the width.
QString cspElide(const QString& text, const QFontMetricsF& fm, double width) {
    if (fm.horizontalAdvance(text) <= width)
        return text;
    // Cutting at grapheme ends keeps an emoji or an accented letter from being split. The cuts are
    // tried from longest to shortest, so the first that fits keeps the most text.
    const QList<qsizetype> ends = TextExt::graphemeEnds(text);
    for (qsizetype i = ends.size() - 1; i >= 0; --i) {
        const QString cut = text.left(ends[i]) + QStringLiteral("...");
        if (fm.horizontalAdvance(cut) <= width)
            return cut;
    }
    // Returned even when the dots themselves are wider than the width, so a caller can still get a
    // line that overruns.
    return QStringLiteral("...");
}

// A left-to-right paragraph from its box's top-left corner; one line box is size × lineHeight
// high with the glyphs centred in it. maxLines 0 wraps freely; 1 keeps one line ending "...".
// Returns the paragraph's height.
double cspText(QPainter& p, const QString& text, QPointF at, double width, const CspStyle& s, int maxLines,
               bool centred = false) {
    const QFont font = cspFont(s);
    const QFontMetricsF fm(font);
    // The line step comes from the style and not from the font's own height, which keeps positions
    // predictable when a fallback font is taller.
    const double box = s.size * s.lineHeight;
    QStringList lines;
    // Exactly 1 means a single elided line; other values take the wrapping branch, with no upper
    // limit on lines.
    if (maxLines == 1) {
        // Blank text becomes an empty line, which still counts as one box in the returned height.
        // Line breaks turn into spaces so that the text stays on its single line.
        lines << cspElide(text.simplified().isEmpty() ? QString() : QString(text).replace(u'\n', u' '), fm, width);
    } else {
        QTextLayout layout(text, font);
        QTextOption option;
        // A word or link longer than the width is broken inside instead of running past the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The width has to be set before the line is read, because it decides how many
            // characters the line takes.
            line.setLineWidth(width);
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    p.save();
    p.setFont(font);
    p.setPen(QColor::fromRgba(s.color));
    for (int i = 0; i < lines.size(); ++i) {
        const double w = fm.horizontalAdvance(lines[i]);
        const double x = centred ? at.x() + (width - w) / 2 : at.x();
        // drawText wants the baseline, so the font height is centred in the box first and the
        // ascent added after. With a font taller than its box the offset is negative and the
        // glyphs reach evenly beyond both edges.
        const double top = at.y() + i * box + (box - fm.height()) / 2;
        p.drawText(QPointF(x, top + fm.ascent()), lines[i]);
    }
    p.restore();
    return lines.size() * box;
}

// A new QImage holds uninitialised pixels, so this opaque fill over the full height has to come
// before the other layers.
void cspDrawBackground(QPainter& p, int height) { p.fillRect(QRect(0, 0, CirclePostSharePosterGenerator::width, height), Qt::white); }

// Paints from back to front: blurred backdrop, dark wash, shadow, then the whole picture in a
// rounded frame. The picture is used twice, once cropped to fill and once fitted, so no part of it
// is lost whatever its shape.
void cspDrawHeroImage(QPainter& p, const QImage& image, const QRectF& rect) {
    p.save();
    // The shadow layer can reach past the region: a frame ending 54 above the bottom has a layer
    // ending 10 + 60 below the frame, 16 into the footer. The clip cuts that off.
    p.setClipRect(rect);
    // Backdrop: the picture covering the region, blurred.
    {
        QImage layer(rect.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::SmoothPixmapTransform);
        // The covering rectangle is larger than the layer in one direction unless the shapes
        // match; the layer's bounds crop the rest equally on both sides.
        lp.drawImage(CirclePostSharePosterGenerator::_coverRect(image.size(), QRectF(QPointF(0, 0), rect.size())),
                     image);
        // The painter has to let go of the layer before the blur reads it.
        lp.end();
        p.drawImage(rect.topLeft(), ImageBlur::gaussian(layer, 22));
    }
    // Darkens the backdrop alone, since the framed picture is drawn later.
    p.fillRect(rect, cspAlpha(0xFF000000, 0.22));
    // The 54 margin shows the backdrop all round. A 1600×1200 picture gets a 720-high region, so
    // the space is 972×612, the scale min(0.6075, 0.51) = 0.51 and the frame 816×612.
    const QRectF frame =
        CirclePostSharePosterGenerator::_containRect(image.size(), rect.adjusted(54, 54, -54, -54));
    // Shadow: the frame's rounded shape 10 lower, black at 20 %, blurred on a layer of its own.
    {
        // Room for the blur to fade out inside the layer. The same pad is subtracted when the
        // layer is placed, so the two uses have to change together.
        const int pad = 60;
        QImage layer(int(std::ceil(frame.width())) + 2 * pad, int(std::ceil(frame.height())) + 2 * pad,
                     QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.setPen(Qt::NoPen);
        lp.setBrush(cspAlpha(0xFF000000, 0.20));
        lp.drawRoundedRect(QRectF(pad, pad, frame.width(), frame.height()), 14, 14);
        lp.end();
        p.drawImage(QPointF(frame.left() - pad, frame.top() + 10 - pad), ImageBlur::gaussian(layer, 18));
    }
    QPainterPath clip;
    clip.addRoundedRect(frame, 14, 14);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Intersecting keeps the region clip in force along with the rounded corners.
    p.setClipPath(clip, Qt::IntersectClip);
    p.drawImage(frame, image);
    p.restore();
}

// Stands in when no hero picture could be loaded. The texts use poster coordinates and not offsets
// from rect, which works because render passes a region starting at 0,0.
void cspDrawDefaultBanner(QPainter& p, const QRectF& rect) {
    p.save();
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, QColor::fromRgba(0xFFF7FAFF));
    g.setColorAt(0.5, QColor::fromRgba(0xFFEFF6FF));
    g.setColorAt(1, QColor::fromRgba(0xFFF8FAFD));
    p.fillRect(rect, g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(cspAlpha(0xFF0099FF, 0.09));
    p.drawEllipse(QPointF(rect.right() - 150, rect.top() + 118), 232, 232);
    p.setBrush(cspAlpha(0xFFFFC857, 0.13));
    p.drawEllipse(QPointF(rect.left() + 72, rect.bottom() - 80), 200, 200);
    // Texts wrap within 60 % of the width, 648 of 1080.
    const double w = 0.6 * rect.width();
    cspText(p, QStringLiteral("Tavlio"), QPointF(72, 210), w, {82, 800, 1.1, 0xFF20242A}, 0);
    cspText(p, QStringLiteral("把故事写下去"), QPointF(76, 324), w, {44, 800, 1.22, 0xFF0099FF}, 0);
    cspText(p, QStringLiteral("网文社区 · 分享好内容"), QPointF(76, 412), w, {28, 600, 1.25, 0xFF7B8490}, 0);
    p.restore();
}

// Draws the picture cropped to a circle, or a letter on grey when there is none, and then the
// decoration frame over it.
void cspDrawAvatar(QPainter& p, const QImage& avatar, const QImage& frame, const QRectF& rect, const QString& name) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(rect);
    p.setClipPath(circle);
    if (!avatar.isNull()) {
        p.drawImage(CirclePostSharePosterGenerator::_coverRect(avatar.size(), rect), avatar);
    } else {
        p.fillRect(rect, QColor::fromRgba(0xFFEFF2F6));
        const QString trimmed = name.trimmed();
        // A blank name gives "T". Otherwise the first whole grapheme is taken, so a name starting
        // with an emoji shows it complete.
        const QString glyph = trimmed.isEmpty() ? QStringLiteral("T")
                                                : TextExt::leftWhole(trimmed, 1, TextExt::LengthUnit::grapheme);
        cspText(p, glyph, QPointF(rect.left(), rect.top() + 17), rect.width(), {28, 800, 1.2, 0xFFB8C0CC}, 1, true);
    }
    // The circular clip has to go before the frame is drawn, because the frame is larger than the
    // avatar: 72 × 1.18 = 84.96 a side around the same centre.
    p.restore();
    if (!frame.isNull()) {
        const double side = rect.width() * 1.18;
        const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(CirclePostSharePosterGenerator::_containRect(frame.size(), square), frame);
        p.restore();
    }
}

// The corner radius of 21 is half the 42 height the footer passes, which makes the ends full half
// circles.
void cspDrawPill(QPainter& p, const QRectF& rect) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFFF1F5FA));
    p.drawRoundedRect(rect, 21, 21);
    // Centred by its measured size both ways.
    const CspStyle s{21, 700, 1.0, 0xFF697381};
    const QFont font = cspFont(s);
    const QFontMetricsF fm(font);
    const QString shown = cspElide(QStringLiteral("来自网文社区"), fm, rect.width());
    p.setFont(font);
    p.setPen(QColor::fromRgba(s.color));
    const double w = fm.horizontalAdvance(shown);
    // Centred in the pill's height here, because cspText places a line box from its top and knows
    // no outer height.
    const double top = rect.top() + (rect.height() - fm.height()) / 2;
    p.drawText(QPointF(rect.left() + (rect.width() - w) / 2, top + fm.ascent()), shown);
    p.restore();
}

// When the text cannot be encoded, the white square stays empty and the rest of the poster is
// unaffected.
void cspDrawQr(QPainter& p, const QRectF& rect, const QString& text) {
    p.save();
    p.fillRect(rect, Qt::white);
    const std::optional<QrCode> qr = QrCode::encode(text, QrCode::Level::M);
    if (qr) {
        const int n = qr->size();
        // The extra 8 modules are a quiet zone of four on each side, which scanners need to find
        // the code. A 25-module code in 166 pixels gives 166 / 33, about 5.03 per module.
        const double pitch = rect.width() / (n + 8);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                // i is the row and j the column. Each module is drawn 0.2 larger than the pitch so
                // that neighbours overlap and no light seams show at fractional positions.
                if (qr->isDark(i, j))
                    p.drawRect(QRectF(rect.left() + (j + 4) * pitch, rect.top() + (i + 4) * pitch, pitch + 0.2,
                                      pitch + 0.2));
            }
        }
    }
    p.restore();
}

// A blank nick is passed on as it is; cspDrawAvatar then picks "T" while the footer line shows
// "用户".
QString cspAuthorName(const CirclePostEntity& post) {
    if (!post.author || !post.author->nick)
        return QStringLiteral("用户");
    return *post.author->nick;
}

// Every text here is a single elided line at a fixed offset from the footer's top, so long names
// or titles cannot push the parts below them.
void cspDrawFooter(QPainter& p, const CirclePostEntity& post, const CirclePostSharePosterImages& images,
                   const QRectF& rect, const QString& qrText) {
    const double T = rect.top();
    // Both widths end at the same edge, 72 + 722 = 164 + 630 = 794, clear of the right-hand column
    // that begins at 840.
    const double textWidth = 722, nameWidth = 630;
    cspDrawAvatar(p, images.avatar, images.frame, QRectF(72, T + 52, 72, 72), cspAuthorName(post));
    const QString nick = post.author ? post.author->nick.value_or(QString()).trimmed() : QString();
    cspText(p, nick.isEmpty() ? QStringLiteral("用户") : nick, QPointF(164, T + 48), nameWidth,
            {28, 700, 1.2, 0xFF262A30}, 1);
    // The publishing time wins over the creation time; an empty label from either becomes "刚刚".
    QString label = CircleTimeUtil::format(post.publishedAt ? post.publishedAt : post.createdAt);
    if (label.isEmpty())
        label = QStringLiteral("刚刚");
    cspText(p, QStringLiteral("发布时间 ") + label, QPointF(164, T + 88), nameWidth, {24, 500, 1.25, 0xFF9AA1AA}, 1);
    cspDrawPill(p, QRectF(72, T + 148, 132, 42));
    const QString title = CirclePostSharePosterGenerator::title(post);
    cspText(p, title, QPointF(72, T + 206), textWidth, {34, 800, 1.22, 0xFF20242A}, 1);
    // The title is passed along so that the summary line can avoid repeating it. An empty summary
    // leaves its line blank and moves nothing.
    const QString summary = CirclePostSharePosterGenerator::summary(post, title);
    if (!summary.isEmpty())
        cspText(p, summary, QPointF(72, T + 264), textWidth, {27, 500, 1.25, 0xFF8F96A3}, 1);
    cspText(p, QStringLiteral("Tavlio"), QPointF(840, T + 44), 174, {34, 800, 1.05, 0xFF0099FF}, 1, true);
    cspText(p, QStringLiteral("扫码下载APP"), QPointF(840, T + 80), 174, {20, 600, 1.1, 0xFF8F96A3}, 1, true);
    cspDrawQr(p, QRectF(842, T + 116, 166, 166), qrText);
}

// Trims, then turns each run of whitespace, line breaks included, into one space: "a \n\n b"
// becomes "a b".
QString cspCollapse(const QString& text) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return text.trimmed().replace(spaces, QStringLiteral(" "));
}
} // namespace

// A post without an id uses the clock value in both places. The time part keeps repeated shares of
// one post from landing on the same file unless they fall in the same millisecond.
QString CirclePostSharePosterGenerator::fileName(const CirclePostEntity& post) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 id = post.id ? *post.id : now;
    return QStringLiteral("circle-post-%1-%2").arg(id).arg(now);
}

// Takes the first non-blank of title, summary and content, then a fixed text. The result is
// trimmed but not shortened, so a whole post body can come back and the drawing code has to elide
// it.
QString CirclePostSharePosterGenerator::title(const CirclePostEntity& post) {
    const QString t = post.title.value_or(QString()).trimmed();
    if (!t.isEmpty())
        return t;
    const QString fallback = QStringLiteral("网文社区帖子");
    // Has to come before summary and content are looked at, so that a restricted post shows just
    // its visible part.
    if (!post.isFullContentReadable()) {
        const QString visible = post.visibleContent().trimmed();
        return visible.isEmpty() ? fallback : visible;
    }
    const QString summary = post.summary.value_or(QString()).trimmed();
    if (!summary.isEmpty())
        return summary;
    const QString content = post.content.value_or(QString()).trimmed();
    return content.isEmpty() ? fallback : content;
}

// Skips a candidate equal to the title: title "A", summary "A" and content "B" give "B". Returns
// an empty string when nothing new is left. A restricted post returns its visible content without
// that comparison.
QString CirclePostSharePosterGenerator::summary(const CirclePostEntity& post, const QString& title) {
    if (!post.isFullContentReadable())
        return cspCollapse(post.visibleContent());
    const QString summary = cspCollapse(post.summary.value_or(QString()));
    if (!summary.isEmpty() && summary != title)
        return summary;
    const QString content = cspCollapse(post.content.value_or(QString()));
    if (!content.isEmpty() && content != title)
        return content;
    return QString();
}

// Tall pictures get more room and wide ones less. A 9:16 picture (0.5625) gives 900, 3:4 (0.75)
// gives 720 and 16:9 (about 1.78) gives 620; exactly 0.72 or 1.45 falls in the middle. A zero
// height is treated as no picture, which also avoids the division.
int CirclePostSharePosterGenerator::heroHeight(std::optional<QSizeF> heroSize) {
    if (!heroSize || heroSize->height() <= 0)
        return 560;
    const double r = heroSize->width() / heroSize->height();
    if (r < 0.72)
        return 900;
    if (r > 1.45)
        return 620;
    return 720;
}

// Scales by the larger ratio so that rect is filled, centred, with the excess outside it. A
// 1000×500 picture in 72×72 becomes 144×72, so the caller has to clip. An empty size returns rect
// and avoids dividing by zero.
QRectF CirclePostSharePosterGenerator::_coverRect(QSizeF size, const QRectF& rect) {
    if (size.isEmpty())
        return rect;
    const double s = std::max(rect.width() / size.width(), rect.height() / size.height());
    const QSizeF scaled = size * s;
    return QRectF(rect.center().x() - scaled.width() / 2, rect.center().y() - scaled.height() / 2, scaled.width(),
                  scaled.height());
}

// Scales by the smaller ratio so that the whole picture stays inside rect: 1000×500 in 72×72
// becomes 72×36, centred.
QRectF CirclePostSharePosterGenerator::_containRect(QSizeF size, const QRectF& rect) {
    if (size.isEmpty())
        return rect;
    const double s = std::min(rect.width() / size.width(), rect.height() / size.height());
    const QSizeF scaled = size * s;
    return QRectF(rect.center().x() - scaled.width() / 2, rect.center().y() - scaled.height() / 2, scaled.width(),
                  scaled.height());
}

// Works from its arguments alone, which lets generate call it on a worker thread. Returns a null
// image if the canvas cannot be allocated; generate turns that into an exception.
QImage CirclePostSharePosterGenerator::render(const CirclePostEntity& post, const CirclePostSharePosterImages& images,
                                              const QString& qrText) {
    const int h = heroHeight(images.hero.isNull() ? std::nullopt : std::optional<QSizeF>(QSizeF(images.hero.size())));
    const int H = h + footerHeight;
    QImage image(width, H, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    cspDrawBackground(p, H);
    const QRectF hero(0, 0, width, h);
    if (!images.hero.isNull())
        cspDrawHeroImage(p, images.hero, hero);
    else
        cspDrawDefaultBanner(p, hero);
    // The footer starts where the hero ends, so a 720-high hero puts it at 720 on a poster 1080
    // high.
    cspDrawFooter(p, post, images, QRectF(0, h, width, footerHeight), qrText);
    p.end();
    return image;
}

// A blank address, a failed download and a failed decode that throws all end as a null image, so a
// lost picture changes the look of the poster but does not stop it.
QCoro::Task<QImage> CirclePostSharePosterGenerator::_loadNetworkImage(QString address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        co_return QImage();
    try {
        QCoro::Task<QByteArray> fetching = ImageCacheUtil::getBytes(trimmed);
        const QByteArray bytes = co_await std::move(fetching);
        // Never decoded past what the poster draws: its width by the tallest hero.
        QCoro::Task<QImage> decoding =
            ImageUtil::bytesToImage(bytes, ShownImageSize{int(width), 900, ImageResizePolicy::cover});
        QImage image = co_await std::move(decoding);
        co_return image;
    } catch (...) {
        co_return QImage();
    }
}

// For a picture marked unavailable the cached copy is dropped as well, so that it cannot be shown
// from the cache later. The result is then a null image.
QCoro::Task<QImage> CirclePostSharePosterGenerator::_loadAvailableImage(QString address, bool available) {
    if (available) {
        QCoro::Task<QImage> loading = _loadNetworkImage(address);
        QImage image = co_await std::move(loading);
        co_return image;
    }
    // Failing to evict must not stop the poster, so the error ends here.
    try {
        QCoro::Task<void> evicting = ImageCacheUtil::evict(address);
        co_await std::move(evicting);
    } catch (...) {
    }
    co_return QImage();
}

// Tries the post's pictures in list order and the cover last, and stops at the first that loads,
// so later ones are not downloaded. A restricted post returns at once and gets the banner. The
// post is taken by value, so the coroutine has its own copy across its suspensions.
QCoro::Task<QImage> CirclePostSharePosterGenerator::_loadHeroImage(CirclePostEntity post) {
    if (!post.isFullContentReadable())
        co_return QImage();
    for (const CirclePostImageEntity& entry : post.imageList) {
        const QString key = entry.qiniuKey.value_or(QString());
        // Called for its eviction; the image it returns is null.
        if (entry.imageAvailable == false) {
            QCoro::Task<QImage> dropping = _loadAvailableImage(key, false);
            co_await std::move(dropping);
            continue;
        }
        if (key.trimmed().isEmpty())
            continue;
        QCoro::Task<QImage> loading = _loadNetworkImage(key);
        QImage image = co_await std::move(loading);
        if (!image.isNull())
            co_return image;
    }
    QCoro::Task<QImage> cover =
        _loadAvailableImage(post.coverImage.value_or(QString()), post.coverImageAvailable != false);
    QImage image = co_await std::move(cover);
    co_return image;
}

QCoro::Task<QString> CirclePostSharePosterGenerator::generate(CirclePostEntity post) {
    CirclePostSharePosterImages images;
    QCoro::Task<QImage> hero = _loadHeroImage(post);
    images.hero = co_await std::move(hero);
    const QString avatarKey = post.author ? post.author->avatar.value_or(QString()) : QString();
    // Without an author the key is empty and counts as available, so the call ends in a null image
    // and nothing is evicted.
    QCoro::Task<QImage> avatar = _loadAvailableImage(avatarKey, !post.author || post.author->avatarAvailable != false);
    images.avatar = co_await std::move(avatar);
    std::optional<DecorationItemEntity> frameItem;
    if (post.author)
        frameItem = post.author->avatarFrame();
    QCoro::Task<QImage> frame = _loadNetworkImage(frameItem ? frameItem->displayUrl() : QString());
    images.frame = co_await std::move(frame);
    // The link and the path are settled before the worker starts, so the worker does not touch the
    // configuration.
    const QString qrText = DeploymentConfig::instance().downloadPageUrl.trimmed();
    const QString path = FileUtil::absolutePath(QStringLiteral("circle_share/") + fileName(post) + QStringLiteral(".png"),
                                                DirectoryType::temporary);
    // Everything is captured by value, so drawing does not depend on this coroutine's frame. An
    // exception thrown inside comes out at the co_await below.
    QFuture<QString> drawing = QtConcurrent::run([post, images, qrText, path]() -> QString {
        const QImage image = render(post, images, qrText);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.isNull())
            image.save(&buffer, "PNG");
        // Covers both a null canvas and a failed PNG encoding, so no empty file is written.
        if (bytes.isEmpty())
            throw std::runtime_error("empty poster bytes");
        // A non-empty return is the error text.
        const QString error = FileUtil::writeStagedFileBlocking(path, bytes);
        if (!error.isEmpty())
            throw std::runtime_error("cannot write the share poster: " + error.toStdString());
        return path;
    });
    const QString written = co_await drawing;
    co_return written;
}
