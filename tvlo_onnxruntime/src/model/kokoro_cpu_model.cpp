/*
 * Chooses the model file to load and, when a patch applies, creates the patched copy first.
 * KokoroCpuModel::prepare compares lengths and digests, decodes the patch through records(), lets
 * writePatched splice the replacements into a temporary file, and renames that file once its
 * digest has been verified. Since shipped() yields no patch, a call with the default argument
 * returns the given path at once. Bad patch data, file errors and lack of space surface as three
 * different exception types.
 */
#include "kokoro_cpu_model.h"

#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <cmath>
#include <sys/statvfs.h>
#include <zlib.h>

namespace {

constexpr qint64 kokoroCopyBuffer = 256 * 1024;

[[noreturn]] void kokoroBadPatch() {
    throw SpeechFormatError(QStringLiteral("模型优化数据异常"));
}

// Unpacks a complete zlib stream, collecting the output through a fixed chunk. Bytes after the end
// of the stream are ignored.
QByteArray kokoroInflate(const QByteArray& stream) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        kokoroBadPatch();
    }
    QByteArray out;
    QByteArray chunk(kokoroCopyBuffer, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = uInt(chunk.size());
        result = inflate(&z, Z_NO_FLUSH);
        out.append(chunk.constData(), chunk.size() - qsizetype(z.avail_out));
        // Z_BUF_ERROR means no progress was possible. With input left, another turn with a fresh
        // output chunk may go on; with none left the stream is cut short, the loop ends and the
        // check below rejects it.
        if (result == Z_BUF_ERROR && z.avail_in > 0) {
            result = Z_OK;
        }
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END) {
        kokoroBadPatch();
    }
    return out;
}

// Accepts whole numbers up to 9.0e15 in magnitude, which is below 2^53, so the double holds them
// exactly. Negative values pass here and are turned down by writePatched.
qint64 kokoroInteger(const QJsonValue& value) {
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || std::floor(number) != number || std::fabs(number) > 9.0e15) {
        kokoroBadPatch();
    }
    return qint64(number);
}

[[noreturn]] void kokoroFileFailure(const QString& what, const QFile& file) {
    throw SpeechFileSystemError(what + file.errorString(), file.fileName());
}

} // namespace

std::optional<KokoroModelPatch> KokoroModelPatch::shipped() {
    return std::nullopt;
}

// Undoes the layers from the outside in: Base64, zlib, UTF-8, JSON. One bad entry rejects the
// whole patch, so a partial list is not returned.
QList<KokoroModelPatch::Record> KokoroModelPatch::records() const {
    const auto compressed =
        QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!compressed) {
        kokoroBadPatch();
    }
    const QByteArray json = kokoroInflate(*compressed);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(json);
    if (utf8.hasError()) {
        kokoroBadPatch();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        kokoroBadPatch();
    }
    QList<Record> records;
    for (const QJsonValue& entry : document.array()) {
        const QJsonArray fields = entry.toArray();
        if (!entry.isArray() || fields.size() != 3 || !fields[2].isString()) {
            kokoroBadPatch();
        }
        const auto data = QByteArray::fromBase64Encoding(fields[2].toString().toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        if (!data) {
            kokoroBadPatch();
        }
        // The order differs between the two forms: the JSON has offset, length, data, while the
        // struct is filled as data, length, offset.
        records.append(Record{*data, kokoroInteger(fields[1]), kokoroInteger(fields[0])});
    }
    return records;
}

QString KokoroCpuModel::prepare(const QString& modelPath,
                                const std::optional<KokoroModelPatch>& patch,
                                const FreeSpace& freeSpace) {
    // The length test costs no reading, so a model of another size is returned without being
    // hashed.
    if (!patch || QFileInfo(modelPath).size() != patch->shippedLength) {
        return modelPath;
    }
    const QString folder = QFileInfo(modelPath).absolutePath();
    // With the digest in the name, a patch for a different result gets a file of its own and does
    // not pick up an older variant.
    const QString variant = folder + QStringLiteral("/.kokoro-cpu-") + patch->variantDigest +
                            QStringLiteral(".onnx");
    // The variant is hashed on each call that gets here, so a damaged one is not loaded but
    // written again further down.
    if (_matches(variant, patch->variantLength, patch->variantDigest)) {
        return variant;
    }
    // Same length but other content: the offsets of the patch would not fit, so the model is used
    // as it is.
    if (!_matches(modelPath, patch->shippedLength, patch->shippedDigest)) {
        return modelPath;
    }
    // The margin comes on top of the full variant, because the source stays in place: a variant of
    // 100 MiB needs 116 MiB free.
    if (freeSpace(folder) < patch->variantLength + freeSpaceMargin) {
        throw SpeechStateError(QStringLiteral("本机空间不足，请清理约 130 MB 空间后继续朗读"));
    }
    // Written in the same folder under another name, so the final name appears by a rename after
    // verification and an interrupted write is not taken for a variant.
    const QString part = variant + QStringLiteral(".part");
    try {
        writePatched(modelPath, part, patch->records(), patch->variantLength,
                     patch->variantDigest);
        // QFile::rename does not overwrite, so a variant that failed the check above has to go
        // first.
        if (QFile::exists(variant) && !QFile::remove(variant)) {
            throw SpeechFileSystemError(QStringLiteral("无法替换模型文件"), variant);
        }
        if (!QFile::rename(part, variant)) {
            throw SpeechFileSystemError(QStringLiteral("无法替换模型文件"), variant);
        }
    } catch (...) {
        // Covers failures of decoding, writing and renaming alike; the removal's own result is
        // ignored so that the original error reaches the caller.
        QFile::remove(part);
        throw;
    }
    return variant;
}

// Copies the source and swaps stretches of it for the records' data, which may be longer or
// shorter than what it replaces. In a 10-byte source, a record with offset 4, length 2 and 3 bytes
// of data yields bytes 0 to 3, the 3 new bytes, then bytes 6 to 9: 11 bytes.
void KokoroCpuModel::writePatched(const QString& source, const QString& target,
                                  const QList<KokoroModelPatch::Record>& records,
                                  qint64 variantLength, const QString& variantDigest) {
    const qint64 n = QFileInfo(source).size();
    qint64 end = 0;
    for (const KokoroModelPatch::Record& record : records) {
        // Records must be in ascending order without overlap and lie inside the source, as the
        // copy below moves forward. Comparing with n - length avoids an overflow in offset +
        // length. All are checked before the target is touched. A length of 0 is allowed and
        // inserts data.
        if (record.offset < end || record.length < 0 || record.offset > n - record.length) {
            throw SpeechFormatError(QStringLiteral("模型优化数据异常"));
        }
        end = record.offset + record.length;
    }
    {
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            kokoroFileFailure(QStringLiteral("无法写入文件："), out);
        }
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            kokoroFileFailure(QStringLiteral("无法打开文件："), in);
        }
        QByteArray buffer(kokoroCopyBuffer, Qt::Uninitialized);
        // Copies exactly count bytes from the current read position. A read may return fewer than
        // requested, hence the loop; reaching the end early is an error, not a short result.
        const auto copy = [&](qint64 count) {
            while (count > 0) {
                const qint64 got = in.read(buffer.data(), std::min(count, kokoroCopyBuffer));
                if (got < 0) {
                    kokoroFileFailure(QStringLiteral("无法读取文件："), in);
                }
                if (got == 0) {
                    throw SpeechFormatError(QStringLiteral("模型文件不完整"));
                }
                if (out.write(buffer.constData(), got) != got) {
                    kokoroFileFailure(QStringLiteral("无法写入文件："), out);
                }
                count -= got;
            }
        };
        // The source position up to which the output is finished. The seek after each record skips
        // the replaced bytes.
        qint64 p = 0;
        for (const KokoroModelPatch::Record& record : records) {
            copy(record.offset - p);
            if (out.write(record.data) != record.data.size()) {
                kokoroFileFailure(QStringLiteral("无法写入文件："), out);
            }
            p = record.offset + record.length;
            if (!in.seek(p)) {
                kokoroFileFailure(QStringLiteral("无法读取文件："), in);
            }
        }
        copy(n - p);
        // Flushed explicitly because closing ignores flush errors; the check after close() catches
        // a failure of the closing itself.
        if (!out.flush()) {
            kokoroFileFailure(QStringLiteral("无法写入文件："), out);
        }
        out.close();
        if (out.error() != QFileDevice::NoError) {
            kokoroFileFailure(QStringLiteral("无法写入文件："), out);
        }
    }
    // Both files are closed by now, so this reads back what was written.
    if (!_matches(target, variantLength, variantDigest)) {
        throw SpeechFormatError(QStringLiteral("模型优化校验失败，请重新尝试"));
    }
}

// A missing file or a wrong length is a plain false, but a file that cannot be opened or read
// throws, which makes prepare stop instead of treating it as a mismatch.
bool KokoroCpuModel::_matches(const QString& path, qint64 length, const QString& digest) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != length) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        kokoroFileFailure(QStringLiteral("无法打开文件："), file);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(kokoroCopyBuffer, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0) {
            kokoroFileFailure(QStringLiteral("无法读取文件："), file);
        }
        if (got == 0) {
            break;
        }
        hash.addData(QByteArrayView(buffer.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex()) == digest;
}

qint64 availableDiskBytes(const QString& path) {
    const QByteArray native = path.toUtf8();
    struct statvfs result {};
    if (path.isEmpty() || statvfs(native.constData(), &result) != 0) {
        throw SpeechFileSystemError(QStringLiteral("无法读取磁盘可用空间"), QString());
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; both are
    // widened before multiplying.
    return qint64(result.f_bavail) * qint64(result.f_frsize);
}
