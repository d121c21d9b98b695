#pragma once
// A downloaded voice package, proved to be the file the catalogue announced and unpacked into a
// staging folder. Every refusal is a SpeechFormatError with the writer's text (the store then
// deletes the download); file-system failures are SpeechFileSystemError and keep it.
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

// The eight top-level entries of a package and what the engine expects of them.
struct SpeechPackageLayout {
    static const QStringList& entries();
    // The entries the manifest's `files` hashes, in the order they are checked.
    static const QStringList& hashedEntries();
    static constexpr qint64 voicesBytes = 53'790'720;
    static constexpr qint64 maxUnpackedBytes = 4'000'000'000;
};

class SpeechArchive {
public:
    // Checks and unpacks in the calling thread.
    static void extract(const QString& zipPath, const QString& stagingPath, const QString& sha256,
                        qint64 sizeBytes, qint64 unpackedBytes);
    // extract on a one-shot worker; the failure arrives with its kind and message.
    static QCoro::Task<void> inBackground(QString zipPath, QString stagingPath, QString sha256,
                                          qint64 sizeBytes, qint64 unpackedBytes);
    // SHA-256 of a file as lower-case hexadecimal, read in 256 KiB pieces.
    static QString fileSha256(const QString& path);
};
