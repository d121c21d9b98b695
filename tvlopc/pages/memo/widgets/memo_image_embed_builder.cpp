/*
 * Draws the pictures of a memo body from a shared in-memory cache. A stored value is resolved to a
 * file or remote source, and painting it requests that source once. The loader decodes on a worker
 * pool and hands the result back to the cache, which announces it with pictureReady. Since
 * resolving looks at the cache state, a local file that failed makes the next pass choose the
 * remote copy.
 */
#include "pages/memo/widgets/memo_image_embed_builder.h"

#include "extension/json_util.h"
#include "pages/memo/utils/memo_delta_codec.h"
#include "pages/memo/utils/memo_image_reference_util.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/image/image_cache_util.h"
#include "utils/theme_util.h"

#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent>
#include <qcoro/qcorofuture.h>

namespace {
constexpr int memoPictureMaxSide = 2000;

QImage memoDecodePicture(const QString& path, const QByteArray& bytes) {
    // Synced pictures come from outside: decoded at the shown size, within the budget.
    const ShownImageSize size{memoPictureMaxSide, memoPictureMaxSide, ImageResizePolicy::shrink};
    if (!path.isEmpty()) {
        // A null image is the failure result throughout the loading path; the cache records it as
        // missing.
        if (!QFile::exists(path)) return {};
        return ShownImageDecoder::decodeFile(path, size).image;
    }
    return ShownImageDecoder::decodeBytes(bytes, size).image;
}

// The arguments are taken by value because the coroutine outlives the call that started it;
// references could dangle after the first co_await.
QCoro::Task<void> memoLoadPicture(QString source, int epoch, std::function<void(QString, int, QImage)> done) {
    QImage img;
    try {
        if (source.startsWith(QLatin1String("file:"))) {
            // Stored paths go through the sandbox: "../x" or an absolute one is never opened.
            const std::optional<QString> path = FileUtil::resolveInside(source.mid(5));
            if (path) {
                QFuture<QImage> decoding = QtConcurrent::run(ShownImageDecoder::pool(), memoDecodePicture, *path, QByteArray());
                img = co_await decoding;
            }
        } else {
            QCoro::Task<QByteArray> fetching = ImageCacheUtil::getBytes(source.mid(4));
            const QByteArray bytes = co_await fetching;
            QFuture<QImage> decoding = QtConcurrent::run(ShownImageDecoder::pool(), memoDecodePicture, QString(), bytes);
            img = co_await decoding;
        }
    } catch (...) {
        // A failure still has to reach done, or the entry would stay in the loading state and the
        // source would not be requested again.
        img = QImage();
    }
    done(source, epoch, img);
}
} // namespace

MemoImagePictureCache& MemoImagePictureCache::instance() {
    static MemoImagePictureCache cache;
    return cache;
}

MemoImagePictureCache::State MemoImagePictureCache::state(const QString& source) const {
    auto it = _entries.constFind(source);
    return it == _entries.cend() ? State::unknown : it->state;
}

QImage MemoImagePictureCache::picture(const QString& source) const {
    auto it = _entries.constFind(source);
    return it == _entries.cend() ? QImage() : it->picture;
}

// Only an unknown source starts a load, so repeated paints cost one lookup. A missing one is not
// retried until clear() forgets it.
void MemoImagePictureCache::request(const QString& source) {
    if (state(source) != State::unknown) return;
    // Marked before the load starts, because a source that fails without waiting may report back
    // before spawn returns, and a later write would hide its result.
    _entries[source].state = State::loading;
    QPointer<MemoImagePictureCache> self(this);
    auto done = [self](QString src, int epoch, QImage img) {
        // A load begun in epoch 3 that ends after clear() has moved to 4 is discarded, so old
        // results do not refill the emptied cache.
        if (!self || epoch != self->_epoch) return;
        Entry& e = self->_entries[src];
        e.state = img.isNull() ? State::missing : State::loaded;
        e.picture = img;
        // Sent after both fields are written, since a slot may read the entry at once.
        Q_EMIT self->pictureReady(src);
    };
    ErrorZone::spawn(memoLoadPicture(source, _epoch, done));
}

void MemoImagePictureCache::clear() {
    ++_epoch;
    _entries.clear();
}

// A value with the asset prefix needs a matching entry in assets, else there is no source. Any
// other non-empty value is taken as a remote key itself.
MemoImageEmbedBuilder::Resolved MemoImageEmbedBuilder::resolve(const QString& rawValue) const {
    const QString value = rawValue.trimmed();
    Resolved r;
    if (value.startsWith(QLatin1String(MemoImageReferenceUtil::prefix))) {
        const std::optional<QString> id = MemoImageReferenceUtil::assetIdFromValue(value);
        if (!id) return r;
        for (const MemoAssetEntity& a : assets) {
            if (a.id.value() == *id) {
                r.asset = a;
                break;
            }
        }
        if (!r.asset) return r;
        MemoImagePictureCache& cache = MemoImagePictureCache::instance();
        const QString file = MemoImagePictureCache::fileSource(r.asset->localPath);
        // The local file is kept while its state is unknown, loading or loaded. Once it is
        // missing, the remote key takes over; without a key the source stays empty and the
        // placeholder is drawn.
        if (!r.asset->localPath.isEmpty() && cache.state(file) != MemoImagePictureCache::State::missing) {
            r.source = file;
        } else if (!r.asset->qiniuKey.isEmpty()) {
            r.source = MemoImagePictureCache::urlSource(r.asset->qiniuKey);
        }
        return r;
    }
    if (!value.isEmpty()) r.source = MemoImagePictureCache::urlSource(value);
    return r;
}

void MemoImageEmbedBuilder::paintPlaceholder(QPainter* painter, const QRectF& rect) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(ThemeUtil::pageBgColor());
    painter->drawRect(rect);
    QFont f = painter->font();
    f.setPixelSize(13);
    painter->setFont(f);
    painter->setPen(ThemeUtil::subtitleColor());
    painter->drawText(rect, Qt::AlignCenter, QStringLiteral("图片"));
}

RichTextEmbedBuilder MemoImageEmbedBuilder::build() const {
    // The callbacks share a copy of this builder, so they stay valid after the original is gone.
    auto self = std::make_shared<MemoImageEmbedBuilder>(*this);
    auto valueText = [](const Json& v) { return v.is_string() ? JsonUtil::q(v.get<std::string>()) : QString(); };
    RichTextEmbedBuilder b;
    b.plainText = [](const Json&) { return QString::fromUtf8(MemoDeltaCodec::imageText); };
    b.size = [self, valueText](const Json& v, qreal avail) -> QSizeF {
        const Resolved r = self->resolve(valueText(v));
        if (!r.source) return {avail, placeholderHeight + 2 * verticalMargin};
        double w = 0, h = 0;
        // Recorded dimensions come first, as they give the line its final height before anything
        // is decoded. Without them the embed has the placeholder's size until the picture is
        // loaded.
        if (r.asset && r.asset->width >= 1 && r.asset->height >= 1) {
            w = double(r.asset->width);
            h = double(r.asset->height);
        } else {
            const QImage img = MemoImagePictureCache::instance().picture(*r.source);
            if (img.isNull()) return {avail, placeholderHeight + 2 * verticalMargin};
            w = img.width();
            h = img.height();
        }
        // Fits the width but does not enlarge: 1200 by 600 in 600 available becomes 600 by 300,
        // while 200 by 100 stays as it is.
        double dw = std::min<double>(avail, w);
        double dh = dw * h / w;
        if (dh > maxHeight) {
            // A picture still too tall is cut to maxHeight and its width follows: 100 by 1000 ends
            // a tenth as wide as it is high.
            dh = maxHeight;
            dw = dh * w / h;
        }
        return {std::max(1.0, dw), dh + 2 * verticalMargin};
    };
    b.paint = [self, valueText](QPainter* painter, const QRectF& rect, const Json& v) {
        const QRectF inner = rect.adjusted(0, verticalMargin, 0, -verticalMargin);
        const Resolved r = self->resolve(valueText(v));
        if (!r.source) {
            paintPlaceholder(painter, inner);
            return;
        }
        MemoImagePictureCache& cache = MemoImagePictureCache::instance();
        cache.request(*r.source);
        const QImage img = cache.picture(*r.source);
        if (img.isNull()) {
            // While it decodes the room stays empty; the editor repaints the line when it is
            // ready. The placeholder is for a picture that cannot be had.
            if (cache.state(*r.source) != MemoImagePictureCache::State::loading) paintPlaceholder(painter, inner);
            return;
        }
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // The decoded image can differ in size from the recorded one, so it is scaled again to
        // fit: 400 by 200 in a 300 by 300 area is drawn 300 by 150 from the top left.
        QSizeF s = img.size().scaled(inner.size().toSize(), Qt::KeepAspectRatio);
        painter->drawImage(QRectF(inner.topLeft(), s), img);
    };
    return b;
}
