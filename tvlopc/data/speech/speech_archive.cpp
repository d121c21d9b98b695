/*
 * Proves and unpacks a voice package in a fixed order: the zip's size and digest, then its
 * directory, then the entries, then the manifest that came out of it. extract runs these steps in
 * the calling thread and reports failure by throwing, with SpeechFormatError for a bad package and
 * SpeechFileSystemError for the disk. inBackground runs extract on a worker, carries the result
 * back as a plain value and throws the matching error again in the awaiting coroutine. A failure
 * part-way leaves the staging folder behind, and the next extract into it starts by clearing it.
 */
#include "data/speech/speech_archive.h"

#include "extension/json_util.h"
#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>
#include <memory>
#include <sys/stat.h>
#include <zip.h>

namespace {

constexpr qint64 readPiece = 256 * 1024;

[[noreturn]] void refuse(const char* message) {
    throw SpeechFormatError(QString::fromUtf8(message));
}

// The archive is opened read-only and there is nothing to write back, so discarding is enough to
// free it on every way out, thrown errors included.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// For entries made on Unix the upper 16 bits of the external attributes hold the file mode, so a
// mode of 0120777 shifted down and masked with S_IFMT gives S_IFLNK. Entries from other systems,
// or without readable attributes, count as ordinary files; writeEntry stores their bytes in a
// regular file anyway.
bool isLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return false;
    }
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Copies one entry to target in pieces and holds it to the size the directory announced. The two
// kinds of failure stay apart: what the zip stream does wrong is a format error, what the target
// file does wrong is a file-system error.
void writeEntry(zip_t* archive, zip_uint64_t index, const QString& target, qint64 size) {
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry) {
        refuse("资源解压长度错误");
    }
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(entry, zip_fclose);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw SpeechFileSystemError(QStringLiteral("无法写入资源文件"), target);
    }
    QByteArray buffer(readPiece, Qt::Uninitialized);
    qint64 written = 0;
    while (true) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), zip_uint64_t(buffer.size()));
        if (n < 0) {
            // A damaged stream (CRC, inflate) is the package's fault, not the disk's.
            refuse("资源解压长度错误");
        }
        if (n == 0) {
            break;
        }
        if (out.write(buffer.constData(), n) != n) {
            throw SpeechFileSystemError(QStringLiteral("无法写入资源文件"), target);
        }
        written += n;
        // With 100 bytes announced and 300 read, the loop stops here and the file size check below
        // refuses the entry. A stream that ends short, say at 60 bytes, leaves through n == 0 and
        // fails the same check.
        if (written > size) {
            break; // more than the directory said: no need to unpack the rest
        }
    }
    // QFile buffers its writes, so a full disk may show only when close flushes them; the error
    // has to be read after the close.
    out.close();
    if (out.error() != QFileDevice::NoError) {
        throw SpeechFileSystemError(QStringLiteral("无法写入资源文件"), target);
    }
    if (QFileInfo(target).size() != size) {
        refuse("资源解压长度错误");
    }
}

// Accepts 24000 as well as 24000.0, since a JSON writer may store a whole number as a float. A
// string such as "24000" or a missing field gives false.
bool isInteger(const Json& value, long long expected) {
    if (value.is_number_integer()) {
        return value.get<long long>() == expected;
    }
    return value.is_number_float() && value.get<double>() == double(expected);
}

void checkManifest(const QString& staging) {
    const QString path = staging + QStringLiteral("/manifest.json");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SpeechFileSystemError(QStringLiteral("无法读取资源清单"), path);
    }
    const std::optional<Json> parsed = JsonUtil::tryParse(QByteArrayView(file.readAll()));
    if (!parsed || !parsed->is_object()) {
        refuse("资源清单不完整");
    }
    const Json& manifest = *parsed;
    // A missing key yields a null value, which then fails the type tests below instead of throwing
    // a JSON exception that extract's callers do not expect.
    const auto field = [&manifest](const char* key) {
        const auto it = manifest.find(key);
        return it == manifest.end() ? Json() : *it;
    };
    // The format is judged before the file list, so a package made for another engine or format
    // version asks for a newer client and is not called incomplete.
    const Json engine = field("engine");
    if (!engine.is_string() || engine.get<std::string>() != "kokoro-v1" || !isInteger(field("formatVersion"), 1) ||
        !isInteger(field("sampleRate"), 24000) || !isInteger(field("speakerCount"), 103)) {
        refuse("此资源格式需要更新客户端");
    }
    const Json files = field("files");
    if (!files.is_object()) {
        refuse("资源清单不完整");
    }
    // All the names are looked up before the first digest is computed, so an incomplete manifest
    // is refused without reading the large model file.
    for (const QString& name : SpeechPackageLayout::hashedEntries()) {
        if (!files.contains(name.toStdString())) {
            refuse("资源清单不完整");
        }
    }
    for (const QString& name : SpeechPackageLayout::hashedEntries()) {
        const Json& expected = files[name.toStdString()];
        // fileSha256 gives lower-case hexadecimal and the comparison is case-sensitive, so the
        // manifest must hold its digests in lower case too.
        if (!expected.is_string() ||
            SpeechArchive::fileSha256(staging + QLatin1Char('/') + name) != JsonUtil::q(expected.get<std::string>())) {
            refuse("模型文件校验失败");
        }
    }
    if (QFileInfo(staging + QStringLiteral("/voices.bin")).size() != SpeechPackageLayout::voicesBytes) {
        refuse("音色文件不完整");
    }
}

// What crosses back from the worker: nothing, or the failure's kind and text.
struct ExtractOutcome {
    // The default kind is ok, so the worker's empty return value means success.
    enum Kind { ok, format, fileSystem, state, other } kind = ok;
    QString message;
    QString path;
};

} // namespace

const QStringList& SpeechPackageLayout::entries() {
    static const QStringList names{
        QStringLiteral("model.int8.onnx"), QStringLiteral("voices.bin"),        QStringLiteral("tokens.txt"),
        QStringLiteral("lexicon-zh.txt"),  QStringLiteral("lexicon-us-en.txt"), QStringLiteral("manifest.json"),
        QStringLiteral("LICENSE"),         QStringLiteral("NOTICE.txt")};
    return names;
}

const QStringList& SpeechPackageLayout::hashedEntries() {
    // Takes the first five names, model.int8.onnx to lexicon-us-en.txt, so the order in entries()
    // matters: a name moved across that border gains or loses its digest check. The manifest,
    // LICENSE and NOTICE.txt are covered by the digest of the whole zip.
    static const QStringList names = entries().mid(0, 5);
    return names;
}

QString SpeechArchive::fileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SpeechFileSystemError(QStringLiteral("无法读取文件"), path);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(readPiece, Qt::Uninitialized);
    while (true) {
        // read gives -1 on an error and 0 at the end; taking the first for the second would return
        // the digest of a truncated read.
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) {
            throw SpeechFileSystemError(QStringLiteral("无法读取文件"), path);
        }
        if (n == 0) {
            break;
        }
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

void SpeechArchive::extract(const QString& zipPath, const QString& stagingPath, const QString& sha256,
                            qint64 sizeBytes, qint64 unpackedBytes) {
    const QFileInfo zipInfo(zipPath);
    // The tests run from cheap to costly, so a file of the wrong length is refused without hashing
    // it. The digest is compared as text and must be given in lower case.
    if (!zipInfo.isFile() || zipInfo.size() != sizeBytes || fileSha256(zipPath) != sha256) {
        refuse("下载文件校验失败，请续传重试");
    }
    QDir staging(stagingPath);
    // An earlier attempt may have left files here; they go first so that the folder ends up
    // holding this package's entries alone.
    if (staging.exists() && !staging.removeRecursively()) {
        throw SpeechFileSystemError(QStringLiteral("无法清理解压目录"), stagingPath);
    }
    if (!QDir().mkpath(stagingPath)) {
        throw SpeechFileSystemError(QStringLiteral("无法创建解压目录"), stagingPath);
    }

    int openError = 0;
    const QByteArray native = QFile::encodeName(zipPath);
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(native.constData(), ZIP_RDONLY, &openError));
    if (!archive) {
        refuse("资源包文件列表不完整"); // the file matched its digest, so its listing is the package's fault
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // Exactly eight entries, each with a listed name and no name twice, means that each expected
    // file is present once; no separate search for missing files is needed.
    if (count != SpeechPackageLayout::entries().size()) {
        refuse("资源包文件列表不完整");
    }

    // Every size check runs on the directory before a byte is unpacked.
    QSet<QString> seen;
    QList<qint64> sizes;
    qint64 sum = 0;
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE)) {
            refuse("资源包含不支持的文件");
        }
        // Only the eight exact names are written, so no entry can point outside the staging folder.
        const QString name = QString::fromUtf8(stat.name);
        if (!SpeechPackageLayout::entries().contains(name) || seen.contains(name) || isLink(archive.get(), i) ||
            stat.size < 1) {
            refuse("资源包含不支持的文件");
        }
        seen.insert(name);
        // The limit is tested on the unsigned value, before the cast: a size above the qint64
        // range would turn negative and lower the sum.
        if (stat.size > zip_uint64_t(SpeechPackageLayout::maxUnpackedBytes)) {
            refuse("资源解压大小超限");
        }
        sum += qint64(stat.size);
        sizes.append(qint64(stat.size));
        // The sum is tested after each entry. One entry adds at most 4,000,000,000 to a sum that
        // was within the same limit, so it stays far from overflowing.
        if (sum > unpackedBytes || sum > SpeechPackageLayout::maxUnpackedBytes) {
            refuse("资源解压大小超限");
        }
    }
    if (sum != unpackedBytes) {
        refuse("资源大小与目录不一致");
    }

    // The same index order as in the first pass, so sizes[i] belongs to entry i.
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        const QString name = QString::fromUtf8(zip_get_name(archive.get(), i, 0));
        writeEntry(archive.get(), i, stagingPath + QLatin1Char('/') + name, sizes[qsizetype(i)]);
    }
    checkManifest(stagingPath);
}

QCoro::Task<void> SpeechArchive::inBackground(QString zipPath, QString stagingPath, QString sha256,
                                              qint64 sizeBytes, qint64 unpackedBytes) {
    // The worker returns failures as values because a QFuture passes on only exceptions derived
    // from QException with their type; others arrive as QUnhandledException. The lambda copies its
    // arguments and so does not depend on the coroutine's frame.
    QFuture<ExtractOutcome> running =
        QtConcurrent::run([zipPath, stagingPath, sha256, sizeBytes, unpackedBytes]() -> ExtractOutcome {
            try {
                extract(zipPath, stagingPath, sha256, sizeBytes, unpackedBytes);
                return {};
            } catch (const SpeechFormatError& e) {
                return {ExtractOutcome::format, e.message(), {}};
            } catch (const SpeechFileSystemError& e) {
                // message() already carries the path; the error is made again from its parts.
                const QString suffix = QStringLiteral(", path = '") + e.path() + QLatin1Char('\'');
                // A message like "text, path = 'p'" is cut back to "text", since building the
                // error again from text and path would otherwise name the path twice.
                QString text = e.message();
                if (text.endsWith(suffix)) {
                    text.chop(suffix.size());
                }
                return {ExtractOutcome::fileSystem, text, e.path()};
            } catch (const SpeechStateError& e) {
                return {ExtractOutcome::state, e.message(), {}};
            } catch (const std::exception& e) {
                return {ExtractOutcome::other, QString::fromUtf8(e.what()), {}};
            }
        });
    const ExtractOutcome outcome = co_await running;
    switch (outcome.kind) {
    case ExtractOutcome::ok:
        co_return;
    case ExtractOutcome::format:
        throw SpeechFormatError(outcome.message);
    case ExtractOutcome::fileSystem:
        throw SpeechFileSystemError(outcome.message, outcome.path);
    case ExtractOutcome::state:
        throw SpeechStateError(outcome.message);
    case ExtractOutcome::other:
        break;
    }
    throw std::runtime_error(outcome.message.toStdString());
}
