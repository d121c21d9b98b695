#include "speech_engine_fixture.h"
#include "tvlo_onnxruntime/src/model/kokoro_cpu_model.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

using namespace speechengine;
using Record = KokoroModelPatch::Record;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The patch text for records: Base64 of a zlib stream (qCompress without its length prefix).
QString encodePatch(const QList<Record>& records) {
    QJsonArray array;
    for (const Record& r : records) {
        // Each record becomes [offset, length, data], though Record itself is filled as data,
        // length, offset. The numbers travel as JSON doubles, which hold whole numbers exactly up
        // to 2^53.
        array.append(QJsonArray{double(r.offset), double(r.length), QString::fromLatin1(r.data.toBase64())});
    }
    // qCompress puts four bytes with the uncompressed length before the zlib stream; mid(4) drops
    // them.
    const QByteArray zlib = qCompress(QJsonDocument(array).toJson(QJsonDocument::Compact)).mid(4);
    return QString::fromLatin1(zlib.toBase64());
}

// The patch the model script made from stub.onnx to variant.onnx, with its four constants.
KokoroModelPatch stubPatch() {
    const QByteArray shipped = readAll(stubModel(QStringLiteral("stub.onnx")));
    const QByteArray variant = readAll(stubModel(QStringLiteral("variant.onnx")));
    return KokoroModelPatch{QString::fromLatin1(readAll(stubModel(QStringLiteral("variant.patch")))),
                            shipped.size(), sha256(shipped), variant.size(), sha256(variant)};
}

QStringList folderEntries(const QString& folder) {
    // Variant names begin with a dot, so without QDir::Hidden a variant would be missing from the
    // list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class KokoroCpuModelTest : public RuntimeTest {
protected:
    QTemporaryDir dir;
    QString model() const { return dir.filePath(QStringLiteral("model.int8.onnx")); }
    // The digest of the wanted result is part of the name, so patches with different results get
    // different files.
    QString variantPath() const {
        return dir.filePath(QStringLiteral(".kokoro-cpu-") + patch.variantDigest + QStringLiteral(".onnx"));
    }
    void SetUp() override {
        RuntimeTest::SetUp();
        patch = stubPatch();
        writeAll(model(), readAll(stubModel(QStringLiteral("stub.onnx"))));
    }
    KokoroModelPatch patch;
    KokoroCpuModel::FreeSpace plenty = [](const QString&) { return qint64(1) << 40; };
};

TEST_F(KokoroCpuModelTest, WritesTheVariantOnceAndReusesIt) {
    const QString prepared = KokoroCpuModel::prepare(model(), patch, plenty);
    EXPECT_EQ(prepared, variantPath());
    EXPECT_EQ(readAll(prepared), readAll(stubModel(QStringLiteral("variant.onnx"))));
    EXPECT_EQ(folderEntries(dir.path()),
              (QStringList{QStringLiteral(".kokoro-cpu-") + patch.variantDigest + QStringLiteral(".onnx"),
                           QStringLiteral("model.int8.onnx")}));
    // A verified variant is used without reading the shipped model, even garbage of its length.
    writeAll(model(), QByteArray(patch.shippedLength, 'x'));
    // Throws if prepare asks for the free space, so a normal return shows that reusing a variant
    // skips that check.
    const auto refuse = [](const QString&) -> qint64 { throw std::runtime_error("not asked"); };
    EXPECT_EQ(KokoroCpuModel::prepare(model(), patch, refuse), variantPath());
    // ... but a garbage shipped model is never patched into a variant.
    QFile::remove(variantPath());
    // The garbage has the expected length, so only its content can give it away; prepare then
    // falls back to the shipped path without throwing.
    EXPECT_EQ(KokoroCpuModel::prepare(model(), patch, plenty), model());
}

TEST_F(KokoroCpuModelTest, RewritesADamagedVariant) {
    ASSERT_EQ(KokoroCpuModel::prepare(model(), patch, plenty), variantPath());
    QByteArray damaged = readAll(variantPath());
    // One flipped bit keeps the length unchanged, so the damage shows only when the content is
    // checked.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 1);
    writeAll(variantPath(), damaged);
    EXPECT_EQ(KokoroCpuModel::prepare(model(), patch, plenty), variantPath());
    EXPECT_EQ(readAll(variantPath()), readAll(stubModel(QStringLiteral("variant.onnx"))));
}

TEST_F(KokoroCpuModelTest, UsesOtherModelsAsShipped) {
    writeAll(model(), readAll(stubModel(QStringLiteral("double.onnx"))));
    ASSERT_NE(QFileInfo(model()).size(), patch.shippedLength);
    EXPECT_EQ(KokoroCpuModel::prepare(model(), patch, plenty), model());
    // The build's own patch: none, so every model is loaded as shipped.
    writeAll(model(), readAll(stubModel(QStringLiteral("stub.onnx"))));
    EXPECT_EQ(KokoroCpuModel::prepare(model()), model());
    EXPECT_EQ(folderEntries(dir.path()), QStringList{QStringLiteral("model.int8.onnx")});
}

TEST_F(KokoroCpuModelTest, NeedsTheVariantAndSixteenMebibytesFree) {
    const qint64 needed = patch.variantLength + 16 * 1024 * 1024;
    QString askedFor;
    // Reports one byte too few and notes the folder asked about. With the later call that reports
    // exactly needed, it fixes the limit as inclusive.
    const auto oneShort = [&](const QString& folder) {
        askedFor = folder;
        return needed - 1;
    };
    EXPECT_EQ(thrownText([&] { KokoroCpuModel::prepare(model(), patch, oneShort); }),
              QStringLiteral("Bad state: 本机空间不足，请清理约 130 MB 空间后继续朗读"));
    EXPECT_EQ(askedFor, dir.path());
    EXPECT_EQ(folderEntries(dir.path()), QStringList{QStringLiteral("model.int8.onnx")});
    EXPECT_EQ(KokoroCpuModel::prepare(model(), patch, [&](const QString&) { return needed; }),
              variantPath());
}

TEST_F(KokoroCpuModelTest, FailuresLeaveNoPartNorVariant) {
    const qint64 n = patch.shippedLength;
    struct Case {
        const char* what;
        QString encoded;
        QString variantDigest;
        QString failure;
    };
    const QString badData = QStringLiteral("FormatException: 模型优化数据异常");
    // Records give the data, the number of source bytes replaced and the offset. In the
    // overlapping case bytes 0 to 3 are replaced and the next record starts at 3; past the end,
    // two bytes are wanted at n - 1 where one is left. The last case changes only the expected
    // digest.
    const Case cases[] = {
        {"overlapping", encodePatch({{"a", 4, 0}, {"b", 2, 3}}), patch.variantDigest, badData},
        {"unsorted", encodePatch({{"a", 1, 8}, {"b", 1, 2}}), patch.variantDigest, badData},
        {"past the end", encodePatch({{"a", 2, n - 1}}), patch.variantDigest, badData},
        {"negative length", encodePatch({{"a", -1, 3}}), patch.variantDigest, badData},
        {"not Base64", QStringLiteral("@@@"), patch.variantDigest, badData},
        {"wrong result", patch.encoded, QString(64, QLatin1Char('0')),
         QStringLiteral("FormatException: 模型优化校验失败，请重新尝试")},
    };
    for (const Case& c : cases) {
        KokoroModelPatch bad = patch;
        bad.encoded = c.encoded;
        bad.variantDigest = c.variantDigest;
        EXPECT_EQ(thrownText([&] { KokoroCpuModel::prepare(model(), bad, plenty); }), c.failure) << c.what;
        EXPECT_EQ(folderEntries(dir.path()), QStringList{QStringLiteral("model.int8.onnx")}) << c.what;
    }
    EXPECT_EQ(readAll(model()), readAll(stubModel(QStringLiteral("stub.onnx"))));
}

TEST_F(KokoroCpuModelTest, WritesEveryRecordInPlace) {
    writeAll(model(), "0123456789");
    const QString target = dir.filePath(QStringLiteral("out"));
    // Each record swaps a span of the source for its data: bytes 0-1 go, "abc" goes in at offset 4
    // with nothing removed, and "Z" replaces bytes 7-9. Offsets count in the source, not the
    // output, so 0123456789 becomes 23, abc, 456, Z.
    const QList<Record> records{{"", 2, 0}, {"abc", 0, 4}, {"Z", 3, 7}};
    const QByteArray expected = "23abc456Z";
    KokoroCpuModel::writePatched(model(), target, records, expected.size(), sha256(expected));
    EXPECT_EQ(readAll(target), expected);
}

TEST(KokoroCpuModelFiles, AShortSourceFailsWhileCopying) {
    // A kernel file reports a page of size but reads a few bytes: a source that shrank.
    const QString shrinking = QStringLiteral("/sys/devices/system/cpu/online");
    TVLO_REQUIRE_PREREQUISITE(QFileInfo(shrinking).size() > readAll(shrinking).size(),
                              "a sysfs file whose size exceeds its content");
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out"));
    // With no records the whole source is to be copied, and the text is the one for an incomplete
    // file, not the one for a wrong digest.
    EXPECT_EQ(thrownText([&] { KokoroCpuModel::writePatched(shrinking, target, {}, 1, QString()); }),
              QStringLiteral("FormatException: 模型文件不完整"));
}

TEST(KokoroCpuModelFiles, AvailableDiskBytes) {
    QTemporaryDir dir;
    EXPECT_GT(availableDiskBytes(dir.path()), 0);
    try {
        availableDiskBytes(dir.filePath(QStringLiteral("missing/folder")));
        ADD_FAILURE() << "no failure";
    } catch (const SpeechFileSystemError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("无法读取磁盘可用空间")));
        EXPECT_TRUE(error.path().isEmpty());
    }
}

} // namespace
