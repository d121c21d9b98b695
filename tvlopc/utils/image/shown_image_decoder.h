#pragma once
// Decoding of pictures that come from outside (server, synced documents, articles) at the size
// they are shown at. The header's size is read first. JPEG and WebP decode straight at the
// smaller size (at worst an eighth of each side first), so their budget is 64 times the source
// budget, far above any camera's picture; a large PNG is shrunk row by row while it is read
// (its budget, 16 times the source budget, bounds the time of a read); other formats hold the
// whole frame while they decode, and one whose header is over the source budget is refused
// before any pixel is decoded. The decoded picture never exceeds the shown budget whatever size
// a caller asks for. An SVG is drawn only when it is self-contained. Runs on any thread; views
// decode on pool(), which leaves a core to the window.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QIODevice;
class QImageReader;
class QThreadPool;

// exact: the decode size as given (one side given keeps the proportions); fit: within the decode
// size, aspect kept; cover: at least the decode size on both sides, aspect kept, never enlarged;
// shrink: within the decode size, aspect kept, never enlarged.
enum class ImageResizePolicy { exact, fit, cover, shrink };

struct ShownImageSize {
    std::optional<int> width; // device pixels; none or ≤ 0: free
    std::optional<int> height;
    ImageResizePolicy policy = ImageResizePolicy::exact;
};

class ShownImageDecoder {
public:
    // Largest header decoded by decoders without scaled decoding: they hold the whole frame
    // (4 bytes a pixel) while they read it.
    static constexpr qint64 kMaxSourcePixels = 40'000'000;
    // Largest decoded picture handed to a view (4096 × 4096).
    static constexpr qint64 kMaxShownPixels = 4096LL * 4096;
    // Largest PNG header shrunk row by row.
    static constexpr qint64 kMaxRowByRowPixels = 16 * kMaxSourcePixels;

    // Largest SVG text read (after inflating a compressed one).
    static constexpr qsizetype kMaxSvgBytes = 16 * 1024 * 1024;

    enum class Status { ok, unreadable, tooLarge };
    struct Result {
        QImage image;
        Status status = Status::unreadable;
        QSize sourceSize; // the header's size, upright
    };

    // No wider than a view of this many logical pixels on the screen's ratio (never enlarged):
    // for pictures laid out at the width of their column.
    static ShownImageSize atMostWidth(double logicalWidth);
    // The decoded size for a picture of `source` pixels (upright); empty over the source budget
    // unless the decoder decodes scaled.
    static QSize targetSize(QSize source, const ShownImageSize& request, bool scaledDecoding = false);
    // Whether the reader's format decodes straight at a smaller size (JPEG, WebP).
    static bool decodesScaled(const QByteArray& format);
    // The pool views decode outside pictures on: fewer threads than cores (one on two cores),
    // so a paint, and the helpers Qt's raster engine hands work to, always find a core however
    // many pictures arrive at once. Its tasks never wait for one another.
    static QThreadPool* pool();
    static int poolThreads(int cores);
    // Tests: the most decodes that ran at once since the last reset.
    static int peakConcurrentDecodes();
    static void resetPeakConcurrentDecodes();
    // Tests: runs on the decoding thread at the start of every decode (empty: nothing).
    static void setDecodeHookForTesting(std::function<void()> hook);
    // The first frame, upright, at the target size.
    static Result decode(QIODevice* device, const ShownImageSize& request);
    static Result decodeFile(const QString& path, const ShownImageSize& request);
    static Result decodeBytes(const QByteArray& bytes, const ShownImageSize& request);
    // An SVG text that refers to nothing outside itself (every href is a fragment or a data
    // address) and declares no entities; false for broken XML and over kMaxSvgBytes.
    static bool isSelfContainedSvg(const QByteArray& text);

private:
    static Result read(QImageReader& reader, const ShownImageSize& request, qint64 start);
};
