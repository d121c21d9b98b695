/*
 * Makes speech packages as real ZIP archives and serves them from the shared HTTP peer, so the
 * store under test works on genuine bytes, digests and ranges. A PackageBuilder is an editable
 * list of entries and a manifest, and build() turns it into a BuiltPackage whose entity announces
 * the hash and sizes of the final bytes. PackageServer::install() then puts those bytes and a
 * matching paid order into the state that answer() reads under a mutex. An entry edited after
 * standard() no longer matches its digest in the manifest unless the test renews that too.
 */
#pragma once
// Voice packages made in the test with libzip (the eight entries, a sparse voices.bin that
// compresses to a few KB, and damaged forms), and a store whose server and download address
// are the shared test peer.
#include "data/speech/speech_archive.h"
#include "data/speech/speech_download.h"
#include "speech_text/speech_voice_fixture.h"
#include "support/temp_app_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <functional>
#include <list>
#include <sys/stat.h>
#include <zip.h>

namespace speechtest {

inline QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

struct PackageEntry {
    QString name;
    QByteArray data;
    // build() adds a directory entry and ignores data.
    bool folder = false;
    // Stored like a file and then marked as a symbolic link, so data is the path the link points
    // to.
    bool link = false;
};

// The package as the catalogue announces it, with the ZIP file's bytes.
struct BuiltPackage {
    QByteArray bytes;
    SpeechPackageEntity entity;
};

class PackageBuilder {
public:
    QList<PackageEntry> entries;
    // Written into manifest.json by build() only while that entry's own data is empty.
    Json manifest;

    // The eight entries with a manifest that names their digests.
    static PackageBuilder standard(qint64 voicesLength = SpeechPackageLayout::voicesBytes) {
        PackageBuilder b;
        b.entries = {{"model.int8.onnx", "onnx-model"},
                     {"voices.bin", QByteArray(voicesLength, '\0')},
                     {"tokens.txt", "a 1\nb 2\n"},
                     {"lexicon-zh.txt", "你 ni3\n"},
                     {"lexicon-us-en.txt", "hello HH AH0 L OW1\n"},
                     {"manifest.json", {}},
                     {"LICENSE", "any licence"},
                     {"NOTICE.txt", "notices"}};
        Json files = Json::object();
        for (const PackageEntry& e : b.entries) {
            if (SpeechPackageLayout::hashedEntries().contains(e.name)) {
                // Looking up voices.bin by length alone works because its bytes are all zero; the
                // others are hashed from their data.
                files[e.name.toStdString()] = JsonUtil::s(e.name == QLatin1String("voices.bin") ? voicesDigest(voicesLength)
                                                                                                 : sha256Of(e.data));
            }
        }
        b.manifest = Json{{"engine", "kokoro-v1"}, {"formatVersion", 1}, {"sampleRate", 24000},
                          {"speakerCount", 103}, {"files", files}};
        return b;
    }

    // The reference points into entries, so it is good only until that list is changed. With a
    // repeated name the first entry wins.
    PackageEntry& entry(const QString& name) {
        for (PackageEntry& e : entries) {
            if (e.name == name) {
                return e;
            }
        }
        throw std::logic_error("no such entry");
    }

    // Writes the archive (renames applies byte-for-byte afterwards, so a name may repeat).
    BuiltPackage build(QList<QPair<QByteArray, QByteArray>> renames = {}) const {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("p.zip")));
        int error = 0;
        zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // libzip reads these buffers only when zip_close writes the archive, and the 0 passed to
        // zip_source_buffer leaves their ownership here. Each must therefore live, unchanged,
        // until after zip_close.
        std::list<QByteArray> keep;
        qint64 unpacked = 0;
        for (const PackageEntry& e : entries) {
            const QByteArray name = e.name.toUtf8();
            if (e.folder) {
                zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
                continue;
            }
            // The manifest is dumped at build time, so edits made to it after standard() count. A
            // test that wants a malformed manifest sets the entry's data, which is written as it
            // is.
            keep.push_back(e.name == QLatin1String("manifest.json") && e.data.isEmpty()
                               ? QByteArray::fromStdString(JsonUtil::dump(manifest))
                               : e.data);
            // Counts file contents only: folders were passed over above, and a generated manifest
            // counts with its dumped length.
            unpacked += keep.back().size();
            zip_source_t* source = zip_source_buffer(archive, keep.back().constData(), keep.back().size(), 0);
            const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
            // libzip refuses a second entry of the same name with -1, so duplicate names have to
            // come from renames.
            EXPECT_GE(index, 0) << e.name.toStdString();
            if (e.link) {
                // For Unix entries the file mode sits in the upper 16 bits of the attributes:
                // S_IFLNK | 0777 is 0xA1FF, stored as 0xA1FF0000.
                zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                 zip_uint32_t(S_IFLNK | 0777) << 16);
            }
        }
        EXPECT_EQ(zip_close(archive), 0);
        QFile f(QFile::decodeName(path));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        BuiltPackage built;
        built.bytes = f.readAll();
        for (const auto& [from, to] : renames) {
            // A ZIP holds each name twice, in the local header and in the central directory, and
            // replace changes both. Both names must be equally long, or the recorded lengths and
            // offsets no longer fit.
            built.bytes.replace(from, to);
        }
        SpeechPackageEntity& p = built.entity;
        p.id = 5;
        p.name = QStringLiteral("晓晓");
        // Hash and size are taken after the renames, so even an altered archive agrees with what
        // its entity announces.
        p.sha256 = sha256Of(built.bytes);
        p.sizeBytes = built.bytes.size();
        p.unpackedBytes = unpacked;
        p.priceGold = 30;
        p.compatible = true;
        p.formatVersion = 1;
        return built;
    }

    // The voices.bin digest is the same for every package of a length; worked out once.
    static QString voicesDigest(qint64 length) {
        static QMutex mutex;
        static QMap<qint64, QString> digests;
        QMutexLocker lock(&mutex);
        if (!digests.contains(length)) {
            // Hashing happens under the lock, so a second caller with the same length waits and
            // then finds the result.
            digests.insert(length, sha256Of(QByteArray(length, '\0')));
        }
        return digests.value(length);
    }
};

// The standard package, built once for the executable.
inline const BuiltPackage& goodPackage() {
    static const BuiltPackage built = PackageBuilder::standard().build();
    return built;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // The assertion returns from this helper only; the calling test runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A file that cannot be opened reads as empty, just like an empty file.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The speech server and the download server in one peer: the order answers with `order`
// (its downloadUrl pointing at /files/pkg.zip unless set), reports answer `report`, and the
// file is served with ranges from `file`.
struct PackageServer {
    // answer() holds this for the whole reply, so serveFile and onReport run with it locked and
    // must not take it again. A test that changes the fields while requests may arrive has to lock
    // it.
    QMutex mutex;
    QByteArray file;
    Json order;
    Json report = Json{{"status", 200}, {"data", Json::object()}};
    std::function<PeerResponse(const RecordedRequest&)> serveFile; // overrides the ranged answer
    std::function<void(const RecordedRequest&)> onReport;

    QString fileUrl() const { return HttpTestPeer::shared().baseUrl() + QStringLiteral("/files/pkg.zip"); }

    void install(const BuiltPackage& package, const QString& orderNo = QStringLiteral("D-1")) {
        {
            QMutexLocker lock(&mutex);
            file = package.bytes;
            order = Json{{"status", 200},
                         {"data",
                          {{"orderNo", JsonUtil::s(orderNo)},
                           {"status", "paid"},
                           {"sha256", JsonUtil::s(package.entity.sha256)},
                           {"downloadUrl", JsonUtil::s(fileUrl())},
                           {"packageId", package.entity.id},
                           {"expiresAt", 1900000000},
                           {"priceGold", package.entity.priceGold},
                           {"sizeBytes", package.entity.sizeBytes},
                           {"gold", 70}}}};
        }
        // The handler keeps a bare pointer to this object, which must outlive its use by the peer.
        HttpTestPeer::shared().setHandler([this](const RecordedRequest& r) { return answer(r); });
    }

    PeerResponse answer(const RecordedRequest& r) {
        QMutexLocker lock(&mutex);
        if (r.path == "/files/pkg.zip") {
            return serveFile ? serveFile(r) : PeerResponse::ranged(file, r);
        }
        if (r.path == "/app/speech/downloads") {
            return PeerResponse::json(order);
        }
        // The trailing slash separates reports on one order from the order request itself, which
        // is matched exactly above.
        if (r.path.startsWith("/app/speech/downloads/")) {
            if (onReport) {
                onReport(r);
            }
            return PeerResponse::json(report);
        }
        return PeerResponse::json(Json{{"status", 200}, {"data", Json::object()}});
    }

    // The requests to a path (or, ending in "/", below it), in order.
    static QList<RecordedRequest> to(const QByteArray& path) {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : HttpTestPeer::shared().requests()) {
            // For example "/app/speech/downloads/" finds the reports but not the order.
            if (path.endsWith('/') ? r.path.startsWith(path) : r.path == path) {
                out.append(r);
            }
        }
        return out;
    }
};

// User 7 signed in, a fresh application-support folder and the package server.
class PackageStoreTest : public SignedInSpeechTest {
public:
    TempAppSupport appSupport;
    PackageServer server;
    // One tebibyte. The store asks through a lambda that reads this field at each call, so a test
    // can lower it after makeStore().
    qint64 freeBytes = qint64(1) << 40;

    std::unique_ptr<SpeechDownload> makeStore(std::function<bool()> isCurrent = [] { return true; }) {
        auto store = std::make_unique<SpeechDownload>(SpeechApi(), userId, std::move(isCurrent),
                                                      [this](const QString&) { return freeBytes; });
        tvlo::test::runSync(store->init());
        return store;
    }
    QString root() const { return SpeechStorageLayout::root(userId); }
    QString part(const SpeechPackageEntity& p) const { return root() + "/" + p.sha256 + ".zip.part"; }

    // The download's failure text ("" when it ended without one).
    static QString failureOf(QCoro::Task<void>&& task) {
        try {
            tvlo::test::runSync(std::move(task));
        } catch (...) {
            return SpeechDownload::safeError(std::current_exception());
        }
        return {};
    }
};

} // namespace speechtest
