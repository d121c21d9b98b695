#pragma once
// Repairs JPEG files that stop inside their compressed scan without the end-of-image marker
// (a transfer cut short): the missing FF D9 is appended when the result still decodes. Files
// are never rewritten, only extended by the one or two bytes the repair adds.
#include <QByteArray>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

// A broken marker structure or a repair that does not decode; the text is for the writer.
class JpegFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file changed between reading and appending; it was left alone.
class JpegFileChangedError : public std::runtime_error {
public:
    JpegFileChangedError(const QString& path);
    QString path() const { return _path; }

private:
    QString _path;
};

class JpegIntegrityUtil {
public:
    // The same bytes when no repair applies, else the bytes with the end marker appended.
    // Throws JpegFormatError. Decoding runs on a worker.
    static QCoro::Task<QByteArray> repairBytes(QByteArray bytes);
    // True when the file was extended, false when nothing had to be done. Concurrent calls
    // for one path share one repair. Throws JpegFormatError or JpegFileChangedError.
    static QCoro::Task<bool> repairFile(QString path);

    // The synchronous forms, for code already on a worker thread.
    static QByteArray repairBytesBlocking(const QByteArray& bytes);
    static bool repairFileBlocking(const QString& path);

    // Whether the marker walk finds the end marker; false when the data stops inside the
    // scan. Throws JpegFormatError for a broken structure.
    static bool _hasEndMarker(const QByteArray& bytes);
    static bool isJpeg(const QByteArray& bytes);
    static bool endsWithEndMarker(const QByteArray& bytes);

    // Tests: runs between reading the file and appending to it.
    static void setAfterReadHookForTesting(std::function<void(const QString& path)> hook);
    // Tests: how many repairs of files have run (shared calls count once).
    static int fileRepairRunsForTesting();
};
