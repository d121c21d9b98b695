/*
 * Decodes a picture from a device, a file or bytes into a QImage of bounded size. decodeFile() and
 * decodeBytes() only open a device for decode(), which sniffs the format, checks an SVG's text
 * before asking for its size, and passes a reader to read(). There the header's size goes through
 * targetWithin(), which either refuses it or fixes the output size, and the pixels come from
 * PngRowReader or from Qt's reader. The counters and the test hook are shared between threads,
 * through atomics and a mutex.
 */
#include "utils/image/shown_image_decoder.h"

#include "utils/image/png_row_reader.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageIOHandler>
#include <QImageReader>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QXmlStreamReader>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <zlib.h>

namespace {

std::atomic<int> runningDecodes{0};
QMutex decodeHookMutex;
std::function<void()> decodeHook;
std::atomic<int> peakDecodes{0};

struct DecodeCount {
    DecodeCount() {
        const int now = ++runningDecodes;
        int peak = peakDecodes.load();
        // A failed exchange reloads peak with the value another thread stored, so the loop ends as
        // soon as the recorded peak is at least now.
        while (now > peak && !peakDecodes.compare_exchange_weak(peak, now)) {
        }
    }
    ~DecodeCount() { --runningDecodes; }
};

// Folds none, zero and negative sides into 0, which targetWithin() reads as a free side.
int side(const std::optional<int>& v) {
    return v && *v > 0 ? *v : 0;
}

QSize withinShownBudget(QSize size) {
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels <= ShownImageDecoder::kMaxShownPixels) {
        return size;
    }
    // The square root of the area ratio applies to both sides, which keeps the proportions: 8192 ×
    // 8192 is four times the budget, so f is 0.5 and the result 4096 × 4096.
    const double f = std::sqrt(double(ShownImageDecoder::kMaxShownPixels) / double(pixels));
    return {std::max(1, int(std::floor(size.width() * f))), std::max(1, int(std::floor(size.height() * f)))};
}

// Qt refuses frames over 128 MiB by default; a header within the source budget may need up to
// 8 bytes a pixel (16-bit channels). The limit is never lowered: the writer's own pictures
// raise it further.
void allowSourceBudget() {
    static const bool once = [] {
        const int needMb = int(ShownImageDecoder::kMaxSourcePixels * 8 / (1024 * 1024)) + 1;
        if (QImageReader::allocationLimit() < needMb) {
            QImageReader::setAllocationLimit(needMb);
        }
        return true;
    }();
    (void)once;
}

// The text of a compressed SVG, none when it is broken or inflates beyond the bound.
std::optional<QByteArray> inflatedSvg(const QByteArray& compressed) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    QByteArray out;
    char chunk[64 * 1024];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    z.avail_in = uInt(compressed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            break;
        }
        out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
        // Checked after each 64 KiB chunk, so a small input that inflates hugely is stopped at
        // most one chunk past the bound. The error code also replaces a Z_STREAM_END from the same
        // round, which would otherwise pass as success.
        if (out.size() > ShownImageDecoder::kMaxSvgBytes) {
            rc = Z_MEM_ERROR;
        }
    }
    inflateEnd(&z);
    // Truncated input ends the loop with Z_BUF_ERROR, so only a stream that reached its end
    // counts.
    if (rc != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

bool isLocalReference(QStringView value) {
    const QStringView v = value.trimmed();
    return v.startsWith(u'#') || v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}

} // namespace

bool ShownImageDecoder::isSelfContainedSvg(const QByteArray& text) {
    if (text.size() > kMaxSvgBytes) {
        return false;
    }
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // Declared entities are how an expansion bomb is made; pictures never need them.
            if (!xml.entityDeclarations().isEmpty() || xml.text().contains(QLatin1String("<!ENTITY"))) {
                return false;
            }
            break;
        case QXmlStreamReader::EntityReference:
            return false;
        case QXmlStreamReader::StartElement:
            for (const QXmlStreamAttribute& a : xml.attributes()) {
                // name() leaves out the namespace prefix, so xlink:href is tested as well as href.
                if (a.name() == QLatin1String("href") && !isLocalReference(a.value())) {
                    return false;
                }
            }
            break;
        default:
            break;
        }
    }
    // Malformed XML also ends the loop through atEnd(), and only the error flag tells it from a
    // complete document.
    return !xml.hasError();
}

ShownImageSize ShownImageDecoder::atMostWidth(double logicalWidth) {
    // Rounded up so that the picture is not narrower than its column: 333 logical pixels at a
    // ratio of 1.25 make 416.25, hence 417.
    const double ratio = qGuiApp ? std::max(1.0, qGuiApp->devicePixelRatio()) : 1.0;
    return {std::max(1, int(std::ceil(logicalWidth * ratio))), std::nullopt, ImageResizePolicy::shrink};
}

bool ShownImageDecoder::decodesScaled(const QByteArray& format) {
    const QByteArray f = format.toLower();
    return f == "jpeg" || f == "jpg" || f == "webp";
}

int ShownImageDecoder::poolThreads(int cores) {
    // One or two cores give 1 thread, four give 3, and sixteen still give 3.
    return std::clamp(cores - 1, 1, 3);
}

QThreadPool* ShownImageDecoder::pool() {
    static QThreadPool* decoding = [] {
        auto* p = new QThreadPool();
        p->setObjectName(QStringLiteral("shownImageDecoding"));
        p->setMaxThreadCount(poolThreads(QThread::idealThreadCount()));
        // Decodes still running when the application object goes would touch statics
        // destroyed at exit: waited for there, as Qt's global pool is.
        qAddPostRoutine([] {
            // Tasks not yet started are dropped, so exit waits only for the running ones.
            pool()->clear();
            pool()->waitForDone();
        });
        return p;
    }();
    return decoding;
}

int ShownImageDecoder::peakConcurrentDecodes() {
    return peakDecodes.load();
}

void ShownImageDecoder::resetPeakConcurrentDecodes() {
    // Starts from the decodes still running rather than from 0, since those count towards the next
    // peak.
    peakDecodes = runningDecodes.load();
}

void ShownImageDecoder::setDecodeHookForTesting(std::function<void()> hook) {
    const QMutexLocker lock(&decodeHookMutex);
    decodeHook = std::move(hook);
}

namespace {

QSize targetWithin(QSize source, const ShownImageSize& request, qint64 budget) {
    // The default QSize returned here is invalid, and read() turns that into tooLarge. The product
    // is taken in 64 bits because the sides of a header can overflow an int.
    if (!source.isValid() || source.isEmpty() || qint64(source.width()) * source.height() > budget) {
        return {};
    }
    const int w = side(request.width);
    const int h = side(request.height);
    QSize target = source;
    if (w || h) {
        switch (request.policy) {
        case ImageResizePolicy::fit:
            // INT_MAX on a free side leaves the other one to decide: 4000 × 3000 with only a width
            // of 400 gives 400 × 300.
            target = source.scaled(w ? w : INT_MAX, h ? h : INT_MAX, Qt::KeepAspectRatio);
            break;
        case ImageResizePolicy::cover:
            if (w && h) {
                // Shrinks only when both sides are larger than asked: 4000 × 3000 for 400 × 400
                // gives 533 × 400, while 4000 × 300 stays as it is.
                if (source.width() > w && source.height() > h) {
                    target = source.scaled(w, h, Qt::KeepAspectRatioByExpanding);
                }
                break;
            }
            // With one side given, covering it without enlarging is the same as shrinking to it.
            [[fallthrough]];
        case ImageResizePolicy::shrink:
            if ((w && source.width() > w) || (h && source.height() > h)) {
                target = source.scaled(w ? w : INT_MAX, h ? h : INT_MAX, Qt::KeepAspectRatio);
            }
            break;
        case ImageResizePolicy::exact:
            if (w && h) {
                target = QSize(w, h);
            } else if (w) {
                target = QSize(w, std::max(1, int(std::lround(double(source.height()) * w / source.width()))));
            } else {
                target = QSize(std::max(1, int(std::lround(double(source.width()) * h / source.height()))), h);
            }
            break;
        }
    }
    // expandedTo() lifts a side that came out as 0 for a very long, thin picture.
    return withinShownBudget(target.expandedTo(QSize(1, 1)));
}

} // namespace

QSize ShownImageDecoder::targetSize(QSize source, const ShownImageSize& request, bool scaledDecoding) {
    // A scaled JPEG is decoded at no less than an eighth of each side before it is scaled.
    return targetWithin(source, request, scaledDecoding ? 64 * kMaxSourcePixels : kMaxSourcePixels);
}

ShownImageDecoder::Result ShownImageDecoder::decode(QIODevice* device, const ShownImageSize& request) {
    const DecodeCount counted;
    std::function<void()> hook;
    {
        // Copied under the lock and called outside it, so a hook that blocks does not hold up
        // other decodes or setDecodeHookForTesting().
        const QMutexLocker lock(&decodeHookMutex);
        hook = decodeHook;
    }
    if (hook) {
        hook();
    }
    Result result;
    allowSourceBudget();
    // Taken before the reader touches the device: the row reader must start again at the PNG's
    // first byte, which need not be position 0.
    const qint64 start = device->pos();
    QImageReader sniffing(device);
    const QByteArray format = sniffing.format().toLower();
    if (format == "svg" || format == "svgz") {
        // Reading an SVG's size already parses all of it: check the text first. One that
        // reaches outside itself (other files, addresses) or declares entities is refused.
        const QByteArray raw = device->read(kMaxSvgBytes + 1);
        // The one byte read past the limit makes an oversized plain text fail the size check
        // instead of passing as a cut-off one.
        const std::optional<QByteArray> text = format == "svgz" ? inflatedSvg(raw) : std::optional(raw);
        if (!text || !isSelfContainedSvg(*text)) {
            return result;
        }
        QBuffer svg;
        svg.setData(*text);
        svg.open(QIODevice::ReadOnly);
        QImageReader reader(&svg, "svg");
        return read(reader, request, 0);
    }
    return read(sniffing, request, start);
}

ShownImageDecoder::Result ShownImageDecoder::read(QImageReader& reader, const ShownImageSize& request,
                                                  qint64 start) {
    Result result;
    reader.setAutoTransform(true);
    QSize source = reader.size();
    if (!source.isValid() || source.isEmpty()) {
        return result;
    }
    // The 90-degree bit is also set in the 270-degree and mirrored quarter turns, so one test
    // covers each case that swaps the sides. A stored 4000 × 3000 becomes a source of 3000 × 4000
    // here, and its target is transposed back for setScaledSize().
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    if (turned) {
        source.transpose();
    }
    result.sourceSize = source;
    const QByteArray format = reader.format().toLower();
    // Qt shrinks only some PNGs while reading (8-bit RGB, not interlaced) and holds the full
    // frame of the others: a large one is read row by row here, whatever its type.
    const bool rowByRow = format == "png" && !turned && qint64(source.width()) * source.height() > kMaxShownPixels &&
                          reader.transformation() == QImageIOHandler::TransformationNone;
    const qint64 budget = decodesScaled(format) ? 64 * kMaxSourcePixels
                          : rowByRow            ? kMaxRowByRowPixels
                                                : kMaxSourcePixels;
    QSize target = targetWithin(source, request, budget);
    if (!target.isValid()) {
        result.status = Status::tooLarge;
        return result;
    }
    if (rowByRow) {
        QIODevice* device = reader.device();
        if (!device || !device->seek(start)) {
            return result;
        }
        // The row reader cannot enlarge: 5000 × 5000 asked for at exactly 6000 × 1000 is read at
        // 5000 × 1000 and widened below.
        result.image = PngRowReader::read(device, target.boundedTo(source));
        if (result.image.isNull()) {
            return result;
        }
        if (result.image.size() != target) {
            // Enlarged on one side (an exact size): the shrunk picture is small by then.
            result.image = result.image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        result.status = Status::ok;
        return result;
    }
    if (target != source) {
        // The reader scales before it turns the picture upright.
        reader.setScaledSize(turned ? target.transposed() : target);
    }
    result.image = reader.read();
    if (result.image.isNull()) {
        return result;
    }
    if (result.image.size() != target) {
        // A decoder that ignored the scaled size (only formats within the source budget).
        result.image = result.image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    result.status = Status::ok;
    return result;
}

ShownImageDecoder::Result ShownImageDecoder::decodeFile(const QString& path, const ShownImageSize& request) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return decode(&file, request);
}

ShownImageDecoder::Result ShownImageDecoder::decodeBytes(const QByteArray& bytes, const ShownImageSize& request) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    return decode(&buffer, request);
}
