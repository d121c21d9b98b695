/*
 * Checks that a picture decodes and reports its frame count and its size before any scaling. Files
 * and byte arrays both go through validateDevice, which answers none on failure; the blocking
 * forms turn that into ImageValidationException. The coroutine forms run the blocking ones on a
 * worker through validateOnWorker, which throws a new exception once the caller resumes.
 */
#include "utils/image/image_validation_util.h"

#include <QBuffer>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>
#include <qcoro/qcorofuture.h>

namespace {

std::optional<ImageValidationResult> validateDevice(QIODevice* device) {
    ImageValidationUtil::ensureDecoderAllocationLimit();
    QImageReader reader(device);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1) {
        return std::nullopt;
    }
    const int frames = reader.imageCount();
    // With a count below 1 the loop would not run, and a picture of which nothing was decoded
    // would pass.
    if (frames < 1) {
        return std::nullopt;
    }
    // Scaling while decoding keeps no large frame; where the decoder cannot, the frame is
    // decoded whole and dropped at once (scaling it afterwards would only cost time).
    if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        reader.setScaledSize(QSize(1, 1));
    }
    for (int i = 0; i < frames; ++i) {
        if (reader.read().isNull()) {
            return std::nullopt;
        }
    }
    // The fields are in the order frame count, height, width. The size was taken before
    // setScaledSize, so it is the picture's own and not 1 × 1.
    return ImageValidationResult{frames, size.height(), size.width()};
}

} // namespace

void ImageValidationUtil::ensureDecoderAllocationLimit() {
    // 30000 × 30000 pixels of 4 bytes.
    static const bool once = [] {
        // The limit is in MiB: 30000 × 30000 × 4 is 3,600,000,000 bytes, about 3433 MiB, so 3500
        // just covers it. The initialiser of a local static runs once even when several workers
        // get here together.
        QImageReader::setAllocationLimit(3500);
        return true;
    }();
    (void)once;
}

ImageValidationResult ImageValidationUtil::validateFileBlocking(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ImageValidationException();
    }
    const std::optional<ImageValidationResult> result = validateDevice(&file);
    if (!result) {
        throw ImageValidationException();
    }
    return *result;
}

ImageValidationResult ImageValidationUtil::validateBytesBlocking(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const std::optional<ImageValidationResult> result = validateDevice(&buffer);
    if (!result) {
        throw ImageValidationException();
    }
    return *result;
}

namespace {

// Runs a blocking validation on a worker and rethrows its failure on the caller's thread
// (QtConcurrent would wrap a thrown exception).
template <class Input, class Validate>
QCoro::Task<ImageValidationResult> validateOnWorker(Input input, Validate validate) {
    // The lambda holds its own copies of the input and the function, so the worker does not refer
    // to the coroutine's frame.
    QFuture<std::optional<ImageValidationResult>> future =
        QtConcurrent::run([input, validate]() -> std::optional<ImageValidationResult> {
            try {
                return validate(input);
            } catch (...) {
                return std::nullopt;
            }
        });
    const std::optional<ImageValidationResult> result = co_await future;
    if (!result) {
        throw ImageValidationException();
    }
    co_return *result;
}

} // namespace

QCoro::Task<ImageValidationResult> ImageValidationUtil::validateFile(QString path) {
    QCoro::Task<ImageValidationResult> validating = validateOnWorker(path, &validateFileBlocking);
    const ImageValidationResult result = co_await validating;
    co_return result;
}

QCoro::Task<ImageValidationResult> ImageValidationUtil::validateBytes(QByteArray bytes) {
    QCoro::Task<ImageValidationResult> validating = validateOnWorker(bytes, &validateBytesBlocking);
    const ImageValidationResult result = co_await validating;
    co_return result;
}
