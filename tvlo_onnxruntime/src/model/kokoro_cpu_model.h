#pragma once
// The processor variant of a voice package's model. For the one shipped model a patch was made
// for, the variant is written once next to it (".kokoro-cpu-<digest>.onnx"), verified by length
// and SHA-256, and loaded instead; every other model is loaded as shipped.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

struct KokoroModelPatch {
    struct Record {
        QByteArray data;
        qint64 length = 0;
        qint64 offset = 0;
    };

    // Base64 of a zlib stream of UTF-8 JSON: [[offset, length, "replacement in Base64"], ...].
    QString encoded;
    qint64 shippedLength = 0;
    QString shippedDigest;
    qint64 variantLength = 0;
    QString variantDigest;

    // The patch built into this program; none ships, so every model is used as shipped.
    static std::optional<KokoroModelPatch> shipped();
    // The records of encoded; throws the format error "模型优化数据异常" for a malformed text.
    QList<Record> records() const;
};

// Bytes available to the user on the volume holding path; throws the file-system error
// "无法读取磁盘可用空间".
qint64 availableDiskBytes(const QString& path);

class KokoroCpuModel {
public:
    static constexpr qint64 freeSpaceMargin = 16 * 1024 * 1024;

    using FreeSpace = std::function<qint64(const QString& path)>;

    // The path of the model to load for a model.int8.onnx: the verified variant, or the argument.
    // Throws when the variant is needed but cannot be written; never leaves a ".part" behind.
    static QString prepare(const QString& modelPath,
                           const std::optional<KokoroModelPatch>& patch = KokoroModelPatch::shipped(),
                           const FreeSpace& freeSpace = availableDiskBytes);
    // Writes source with the records applied to target and verifies it against the variant.
    static void writePatched(const QString& source, const QString& target,
                             const QList<KokoroModelPatch::Record>& records, qint64 variantLength,
                             const QString& variantDigest);
    // True when the file exists with that length and SHA-256 (lower-case hexadecimal).
    static bool _matches(const QString& path, qint64 length, const QString& digest);
};

