#pragma once
// Picture facts read from the first bytes of a file without decoding (format, stored size,
// EXIF orientation), the desktop size budgets, JPEG recompression on a worker and the
// preparation of a picked picture for upload.
#include <QByteArray>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

enum class ImageFileFormat { jpeg, png, gif, webp, unknown };

// "png", "gif" or "webp" for those, "jpg" for any other.
QString imageFileExtension(ImageFileFormat format);

struct ImagePixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const ImagePixelSize&) const = default;
};

class ImageFileMetadata {
public:
    ImageFileMetadata(ImageFileFormat format, int storedWidth, int storedHeight, int orientation = 1)
        : _format(format), _storedWidth(storedWidth), _storedHeight(storedHeight), _orientation(orientation) {
    }

    ImageFileFormat format() const { return _format; }
    int storedWidth() const { return _storedWidth; }
    int storedHeight() const { return _storedHeight; }
    int orientation() const { return _orientation; }
    // The displayed sides: orientations 5 to 8 turn the picture by a quarter.
    int width() const { return quarterTurned() ? _storedHeight : _storedWidth; }
    int height() const { return quarterTurned() ? _storedWidth : _storedHeight; }
    ImagePixelSize size() const { return {width(), height()}; }
    bool isLongImage() const {
        return width() > 0 && height() > 0 && double(height()) / double(width()) >= 4.0;
    }
    bool operator==(const ImageFileMetadata&) const = default;

private:
    bool quarterTurned() const { return _orientation >= 5 && _orientation <= 8; }
    ImageFileFormat _format;
    int _storedWidth;
    int _storedHeight;
    int _orientation;
};

struct PreparedImageFile {
    QString file;         // absolute path in the temporary folder
    QString relativePath; // folder + "/" + file name, relative to the temporary folder
    ImageFileMetadata metadata;
    // Would have been recompressed, but the picked file was copied unchanged instead.
    bool keptUncompressed = false;
};

// Upload preparation's failures; the text is for the writer.
class ImagePrepareError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ImageCompressUtil {
public:
    static constexpr qint64 sniffBytes = 1048576;
    static constexpr int uploadMaxSide = 30000;
    static constexpr int defaultJpegQuality = 82;

    // Tries the JPEG, PNG, GIF and WebP readers in this order; never throws.
    static std::optional<ImageFileMetadata> readImageMetadata(const QByteArray& bytes);
    // Reads at most the first MiB of the file on a worker; none for an empty path, a missing
    // or empty file, or a read error (logged).
    static QCoro::Task<std::optional<ImageFileMetadata>> readImageFileMetadata(QString path);
    // The displayed size from the header, else the decoded picture's size; none for empty
    // bytes or a picture that does not decode.
    static std::optional<ImagePixelSize> readImageSize(const QByteArray& bytes);
    static bool isWithinDesktopCompressionBudget(const ImagePixelSize& size);
    static bool isWithinDesktopEditorBudget(const ImagePixelSize& size);
    // JPEG bytes of the picture, shrunk to fit the bounds when given (each used when ≥ 1);
    // none for empty input or any failure (logged). Decoding and encoding run on a worker.
    static QCoro::Task<std::optional<QByteArray>>
    tryCompressJpgInQueue(QByteArray bytes, std::optional<int> maxWidth = std::nullopt,
                          std::optional<int> maxHeight = std::nullopt, int quality = defaultJpegQuality);
    // Copies or recompresses a picked file into <temporary>/<folder>/<prefix>_<id>.<ext>; the
    // picked file is never changed. Throws ImagePrepareError with the writer's text.
    static QCoro::Task<PreparedImageFile> preparePickedImageForUpload(QString path, QString namePrefix,
                                                                      QString folder);

    // The size shrunk to fit the bounds; none when it already fits or has no area.
    static std::optional<ImagePixelSize> _targetSizeForMaxBounds(const std::optional<ImagePixelSize>& size,
                                                                 std::optional<int> maxWidth,
                                                                 std::optional<int> maxHeight);
    // Decode, resize (box) to the target when it differs, encode as JPEG; none on failure.
    // Safe on any thread.
    static std::optional<QByteArray> _compressBytesWorker(const QByteArray& bytes,
                                                          std::optional<ImagePixelSize> target, int quality);
};
