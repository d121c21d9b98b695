// The network image cache against a picture server on 127.0.0.1: resolving addresses, the
// disk store with its index, single downloads, eviction and the JPEG repair on hand-out.
#include "images/image_fixtures.h"
#include "support/coro.h"
#include "support/file_size_limit.h"
#include "support/http_test_peer.h"
#include "support/temp_app_support.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/jpeg_integrity_util.h"
#include "utils/image/shown_image_decoder.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>

using tvlo::test::runSync;

namespace {

// The picture is made at the first call and kept, so the server and the checks use the very same
// bytes.
const QByteArray& wholeJpeg() {
    static const QByteArray bytes = imgtest::jpeg(160, 120);
    return bytes;
}

// This picture stops inside its image data and lacks the end marker, but its headers are whole, so
// adding the marker is enough to repair it.
const QByteArray& cutJpeg() {
    static const QByteArray bytes = imgtest::cutInScan(imgtest::jpeg(160, 120), '\x12', '\x34');
    return bytes;
}

// Several times the reply buffer, so that it arrives and is written in many pieces.
const QByteArray& largeBody() {
    // The extra 17 bytes give 3,145,745 in all, so the body does not divide into even blocks and
    // the last piece is a short one.
    static const QByteArray bytes = [] {
        QByteArray b(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        quint32 seed = 7;
        for (char& c : b) {
            // A fixed seed gives the same bytes in each run, and the 32-bit overflow is part of
            // the generator. The top byte is taken because the low bits of such a generator repeat
            // after a few steps.
            seed = seed * 1664525u + 1013904223u;
            c = char(seed >> 24);
        }
        return b;
    }();
    return bytes;
}

// Without its quantization tables the picture cannot be decoded even once an end marker is added,
// so the repair has to fail.
const QByteArray& undecodableJpeg() {
    static const QByteArray bytes =
        imgtest::cutInScan(imgtest::withoutQuantTables(imgtest::jpeg(60, 40)), '\x12', '\x34');
    return bytes;
}

} // namespace

class ImageCacheTest : public AppSupportTest {
protected:
    void SetUp() override {
        peer().reset();
        // Paths are matched by their beginning, so a test can add a query to get a new cache entry
        // with the same picture. The empty branch leaves the body empty and still answers 200.
        peer().setHandler([this](const RecordedRequest& r) {
            PeerResponse image = PeerResponse::text(QByteArray(), 200, "image/jpeg");
            if (r.path.startsWith("/img/whole")) {
                image.body = wholeJpeg();
            } else if (r.path.startsWith("/img/cut")) {
                image.body = cutJpeg();
            } else if (r.path.startsWith("/img/broken")) {
                image.body = undecodableJpeg();
            } else if (r.path.startsWith("/img/large")) {
                image.body = largeBody();
            } else if (r.path.startsWith("/img/empty")) {
            } else if (r.path.startsWith("/img/denied")) {
                return PeerResponse::text("<Error><Code>AccessDenied</Code></Error>", 403, "application/xml");
            } else if (r.path.startsWith("/img/slow")) {
                image.body = wholeJpeg();
                // No test releases this hold, so the request can end only through the client's
                // time-out.
                image.heldBy(neverAnswered); // past the download time-out
            } else if (r.path.startsWith("/img/held")) {
                image.body = wholeJpeg();
                image.heldBy(held);
            } else {
                return PeerResponse::text("nope", 404);
            }
            return image;
        });
        settings = ImageCacheUtil::defaultSettings();
        // This is real time: the slow picture costs its test 1.5 seconds.
        settings.downloadTimeoutMs = 1500;
        ImageCacheUtil::setCacheSettingsForTesting(settings);
    }
    void TearDown() override {
        ImageCacheUtil::setCacheSettingsForTesting(ImageCacheUtil::defaultSettings());
        // The peer is shared by all tests and its handler refers to this fixture, so it is reset
        // before the fixture goes away.
        peer().reset();
    }
    static HttpTestPeer& peer() { return HttpTestPeer::shared(); }
    static QString url(const char* path) { return peer().baseUrl() + QString::fromLatin1(path); }
    static int requestsTo(const char* path) {
        int n = 0;
        for (const RecordedRequest& r : peer().requests()) {
            // The recorded path has no query, so addresses that differ only after the question
            // mark are counted together.
            n += r.path == path ? 1 : 0;
        }
        return n;
    }
    static std::string errorOf(QCoro::Task<QString>&& task) {
        try {
            runSync(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    // Files are removed in the background, so a test has to wait for it and not look just once.
    bool waitUntilGone(const QString& name) {
        return tvlo::test::waitUntil(
            [&] { return !QFileInfo::exists(QDir(settings.folder).filePath(name)); });
    }
    ImageCacheSettings settings;
    ReplyHold held;
    ReplyHold neverAnswered;
};

TEST_F(ImageCacheTest, AddressesResolveAgainstTheDeploymentBases) {
    const QString api = peer().baseUrl();
    imgtest::DeploymentOverride site(QStringLiteral("https://web.example/site"));
    struct Row {
        const char* name;
        QString address;
        QString expected;
    };
    // A leading slash picks the API base, other relative addresses the web base. The latter are
    // appended: x gives /site/x, where ordinary URL resolution would replace site and give /x.
    const std::vector<Row> rows = {
        {"absolute, trimmed", QStringLiteral(" https://h/a.png \n"), QStringLiteral("https://h/a.png")},
        {"http stays", QStringLiteral("http://h/b.jpg?x=1"), QStringLiteral("http://h/b.jpg?x=1")},
        {"leading slash: the API base", QStringLiteral("/x"), api + QStringLiteral("/x")},
        {"relative: appended to the web base's path", QStringLiteral("x"),
         QStringLiteral("https://web.example/site/x")},
        {"blank", QStringLiteral("  \t"), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ImageCacheUtil::resolveImageUrl(row.address), row.expected);
    }
    EXPECT_EQ(errorOf(ImageCacheUtil::getFile(QStringLiteral("  "))), "图片地址不能为空");
    // This one throws at the call itself, while getFile reports its error only when its task is
    // awaited.
    EXPECT_THROW(ImageCacheUtil::imageProvider(QString()), std::invalid_argument);
    runSync(ImageCacheUtil::evict(QStringLiteral(" ")));
    // Evicting a blank address ends without error and does not reach the manager.
    EXPECT_EQ(ImageCacheUtil::cacheManager().removeCount(), 0);
}

TEST_F(ImageCacheTest, ACutJpegIsRepairedAtItsFirstHandOutOnly) {
    const QString path = runSync(ImageCacheUtil::getFile(url("/img/cut.jpg")));
    EXPECT_TRUE(path.startsWith(appSupport.appSupportPath() + QStringLiteral("/tvlo_image_cache/")));
    EXPECT_EQ(QFileInfo(path).fileName(), ImageCacheManager::fileNameFor(url("/img/cut.jpg")));
    // FF D9 is the JPEG end marker. The stored file itself gets it, so the path handed out leads
    // to a complete picture.
    EXPECT_EQ(imgtest::readFile(path), cutJpeg() + QByteArray("\xFF\xD9", 2));
    const QDateTime modified = QFileInfo(path).lastModified();

    const QImage shown = runSync(ImageCacheUtil::imageProvider(url("/img/cut.jpg")).load());
    EXPECT_EQ(shown.size(), QSize(160, 120));
    EXPECT_EQ(runSync(ImageCacheUtil::getBytes(url("/img/cut.jpg"))), cutJpeg() + QByteArray("\xFF\xD9", 2));
    // The same modification time shows that the two later loads, as an image and as bytes, did not
    // write the repaired file again.
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    EXPECT_EQ(requestsTo("/img/cut.jpg"), 1);
}

TEST_F(ImageCacheTest, EmptyFilesAndFailuresReachTheCaller) {
    try {
        runSync(ImageCacheUtil::getBytes(url("/img/empty.jpg")));
        // The type and the text both matter here, so the error is caught by hand. FAIL covers the
        // case where nothing is thrown.
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "图片缓存文件为空");
    }
    // For the same empty file this helper gives an empty result instead of throwing, and it does
    // so for the refused download below too.
    EXPECT_FALSE(runSync(LoadNetworkImageUtil::getBytes(url("/img/empty.jpg"))));

    const std::string denied = errorOf(ImageCacheUtil::getFile(url("/img/denied.jpg")));
    EXPECT_EQ(denied, "图片下载失败：HTTP 403 Forbidden");
    const std::string slow = errorOf(ImageCacheUtil::getFile(url("/img/slow.jpg")));
    EXPECT_EQ(slow, "图片下载失败：连接超时");
    EXPECT_FALSE(runSync(LoadNetworkImageUtil::getBytes(url("/img/denied.jpg"))));
    // A failed download leaves nothing behind.
    const QStringList files = QDir(settings.folder).entryList(QDir::Files);
    for (const QString& f : files) {
        EXPECT_NE(f, ImageCacheManager::fileNameFor(url("/img/denied.jpg")));
        EXPECT_FALSE(f.endsWith(QStringLiteral(".part")));
    }
}

TEST_F(ImageCacheTest, ALargePictureLandsWholeAndOneThatCannotBeWrittenLeavesNothing) {
    // Its pieces are written away from the window thread, in the order they came.
    EXPECT_TRUE(runSync(ImageCacheUtil::getBytes(url("/img/large.bin"))) == largeBody());
    // The second read must come from disk, which the single request below confirms.
    EXPECT_TRUE(runSync(ImageCacheUtil::getBytes(url("/img/large.bin"))) == largeBody());
    EXPECT_EQ(requestsTo("/img/large.bin"), 1);

    // The query makes this a separate cache entry with the same body, so the copy already stored
    // cannot answer for it.
    const QString refused = url("/img/large.bin?full");
    {
        // A disk that fills up half way through.
        const tvlo::test::FileSizeLimit limit(1024 * 1024);
        // If the limit were not in force the write would succeed and the test would check nothing.
        // It ends with this block, so that the later download can be written in full.
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(errorOf(ImageCacheUtil::getFile(refused)), "图片下载失败：无法写入缓存");
    }
    EXPECT_TRUE(tvlo::test::waitUntil([] { return ImageCacheUtil::cacheManager().diskIdle(); }));
    const QStringList files = QDir(settings.folder).entryList(QDir::Files);
    EXPECT_FALSE(files.contains(ImageCacheManager::fileNameFor(refused)));
    for (const QString& f : files) {
        EXPECT_FALSE(f.endsWith(QStringLiteral(".part"))) << f.toStdString();
    }
    // Nothing of it was kept: the next load fetches it again.
    EXPECT_TRUE(runSync(ImageCacheUtil::getBytes(refused)) == largeBody());
    // One request was for the plain address and two were for the one with a query: the failed
    // download and its repeat.
    EXPECT_EQ(requestsTo("/img/large.bin"), 3);
}

TEST_F(ImageCacheTest, OneDownloadPerUrlAndEvictionFetchesAgain) {
    const QString address = url("/img/held.jpg");
    auto first = ImageCacheUtil::getFile(address);
    // The leading spaces are trimmed before the lookup, so this load shares the download started
    // by the first.
    auto second = ImageCacheUtil::getBytes(QStringLiteral("  ") + address);
    // Both loads are under way before the one download answers.
    ASSERT_TRUE(held.releaseWhenWaiting());
    EXPECT_EQ(runSync(std::move(first)), runSync(ImageCacheUtil::getFile(address)));
    EXPECT_EQ(runSync(std::move(second)), wholeJpeg());
    EXPECT_EQ(requestsTo("/img/held.jpg"), 1);

    const QImage cached = runSync(ImageCacheUtil::imageProvider(address).load());
    // A decoded picture has to exist before the eviction, so that both the memory entry and the
    // file have something to lose.
    ASSERT_FALSE(cached.isNull());
    runSync(ImageCacheUtil::evict(address));
    EXPECT_FALSE(ImageCacheUtil::memoryCached(
        NetworkImageProvider::memoryKey(address, {}, {}, ImageResizePolicy::exact)));
    EXPECT_FALSE(QFileInfo::exists(QDir(settings.folder).filePath(ImageCacheManager::fileNameFor(address))));
    runSync(ImageCacheUtil::getFile(address));
    // The hold was released earlier, so this second download is answered without waiting.
    EXPECT_EQ(requestsTo("/img/held.jpg"), 2);
}

TEST_F(ImageCacheTest, PicturesDecodeOnTheirOwnPoolFewerAtOnceThanTheCores) {
    // One thread on two cores: a paint, and the helpers of Qt's raster engine on the shared
    // pool, keep a core however many pictures arrive.
    EXPECT_EQ(ShownImageDecoder::poolThreads(1), 1);
    EXPECT_EQ(ShownImageDecoder::poolThreads(2), 1);
    EXPECT_EQ(ShownImageDecoder::poolThreads(16), 3);
    const int threads = ShownImageDecoder::poolThreads(QThread::idealThreadCount());
    QSemaphore gate;
    std::atomic<int> started{0};
    std::atomic<int> offPool{0};
    ShownImageDecoder::resetPeakConcurrentDecodes();
    // Each decode is counted and then stops at the closed gate. The pool fills up that way, and
    // the number started shows how many it lets run at once.
    ShownImageDecoder::setDecodeHookForTesting([&] {
        if (!ShownImageDecoder::pool()->contains(QThread::currentThread())) {
            ++offPool;
        }
        ++started;
        gate.acquire();
    });
    // If an assertion fails early, decodes would stay blocked at the gate; 100 permits are more
    // than the eight loads need. The hook is then removed because it refers to local variables of
    // this test.
    const auto unhook = qScopeGuard([&] {
        gate.release(100);
        ShownImageDecoder::setDecodeHookForTesting({});
    });
    // The providers outlive their loads.
    std::vector<NetworkImageProvider> providers;
    for (int i = 0; i < 6; ++i) {
        // Each address is different, otherwise the six loads would share one download and could
        // share one decoded picture.
        providers.push_back(ImageCacheUtil::imageProvider(url("/img/whole.jpg?n=") + QString::number(i)));
    }
    std::vector<QCoro::Task<QImage>> loads;
    for (const NetworkImageProvider& provider : providers) {
        loads.push_back(provider.load());
    }
    for (int i = 0; i < 2; ++i) {
        // Decoding from bytes takes another way in, and these two loads must use the same pool as
        // the six from the network.
        loads.push_back(ImageUtil::bytesToImage(wholeJpeg()));
    }
    // With the gate closed the count can reach the pool size but should not pass it, although
    // eight loads are waiting.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return started.load() == threads; }));
    gate.release(int(loads.size()));
    for (QCoro::Task<QImage>& load : loads) {
        EXPECT_FALSE(runSync(std::move(load)).isNull());
    }
    EXPECT_EQ(started.load(), int(loads.size()));
    EXPECT_EQ(offPool.load(), 0);
    EXPECT_LE(ShownImageDecoder::peakConcurrentDecodes(), threads);
}

TEST_F(ImageCacheTest, AFileWhoseRepairFailsIsDroppedSoTheNextLoadDownloadsAgain) {
    EXPECT_EQ(errorOf(ImageCacheUtil::getFile(url("/img/broken.jpg"))), "图片文件不完整或已损坏，请重新选择");
    EXPECT_FALSE(QFileInfo::exists(
        QDir(settings.folder).filePath(ImageCacheManager::fileNameFor(url("/img/broken.jpg")))));
    // The second call fails in the same way but after a new download. A broken file kept on disk
    // would leave the count at 1.
    EXPECT_EQ(errorOf(ImageCacheUtil::getFile(url("/img/broken.jpg"))), "图片文件不完整或已损坏，请重新选择");
    EXPECT_EQ(requestsTo("/img/broken.jpg"), 2);
}

TEST_F(ImageCacheTest, TheIndexSurvivesRestartsAndAgeAndCountAreBounded) {
    const QString a = url("/img/whole.jpg?a");
    const QString b = url("/img/whole.jpg?b");
    const QString c = url("/img/whole.jpg?c");
    runSync(ImageCacheUtil::getFile(a));
    // A new process reads the index: no second request.
    ImageCacheUtil::setCacheSettingsForTesting(settings);
    runSync(ImageCacheUtil::getFile(a));
    EXPECT_EQ(peer().requestCount(), 1);

    // A damaged index means nothing is cached, and the files it no longer counts are removed.
    ImageCacheUtil::setCacheSettingsForTesting(ImageCacheUtil::defaultSettings());
    // The text breaks off in the middle of a value, as after an interrupted write, so it cannot be
    // parsed.
    imgtest::writeFile(QDir(settings.folder).filePath(QStringLiteral("index.json")), "{\"entries\": [tru");
    ImageCacheUtil::setCacheSettingsForTesting(settings);
    runSync(ImageCacheUtil::getFile(b));
    // The load of b was enough to clear away the file of a, which the damaged index no longer
    // listed.
    EXPECT_FALSE(QFileInfo::exists(QDir(settings.folder).filePath(ImageCacheManager::fileNameFor(a))));
    runSync(ImageCacheUtil::getFile(a));
    // The three requests are a at the start, then b, then a again after its entry was lost.
    EXPECT_EQ(peer().requestCount(), 3);

    // Past the object limit the least recently used entry goes.
    ImageCacheSettings small = settings;
    small.maxObjects = 2;
    ImageCacheUtil::setCacheSettingsForTesting(small);
    // The cache holds b and a, with a used last. This read makes b the newer one, so when c brings
    // the count to three it is a that goes.
    runSync(ImageCacheUtil::getFile(b));
    runSync(ImageCacheUtil::getFile(c));
    EXPECT_TRUE(waitUntilGone(ImageCacheManager::fileNameFor(a)));
    // The index is written through a temporary file: counted once its write has ended.
    EXPECT_TRUE(tvlo::test::waitUntil([] { return ImageCacheUtil::cacheManager().diskIdle(); }));
    EXPECT_EQ(QDir(settings.folder).entryList({QStringLiteral("*")}, QDir::Files).size(), 3); // b, c, index

    // Past the stale period an entry is fetched again.
    ImageCacheSettings stale = settings;
    // With a period of 0 each stored entry is already too old, so c is fetched again although its
    // file is still there.
    stale.stalePeriodMs = 0;
    ImageCacheUtil::setCacheSettingsForTesting(stale);
    const int before = peer().requestCount();
    runSync(ImageCacheUtil::getFile(c));
    EXPECT_EQ(peer().requestCount(), before + 1);
}

TEST_F(ImageCacheTest, OnlyHttpAndHttpsAddressesAreFetchedAndLocalPicturesKeepTheirOwnRoad) {
    // A picture the program holds on disk, which a server address must never reach.
    const QString local = QDir(appSupport.dataHome()).filePath(QStringLiteral("own.jpg"));
    imgtest::writeFile(local, wholeJpeg());
    const std::vector<QString> addresses = {
        QUrl::fromLocalFile(local).toString(),
        QStringLiteral(" FILE://") + local,
        QStringLiteral("file:") + local,
        QStringLiteral("qrc:/assets/images/logo.png"),
        QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(wholeJpeg().toBase64()),
        QStringLiteral("ftp://127.0.0.1/x.jpg"),
    };
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.left(60).toStdString());
        // An unsupported address resolves to an empty text just as a blank one does, but getFile
        // gives it a message of its own.
        EXPECT_EQ(ImageCacheUtil::resolveImageUrl(address), QString());
        EXPECT_EQ(errorOf(ImageCacheUtil::getFile(address)), ImageCacheManager::unsupportedAddressText().toStdString());
        EXPECT_THROW(ImageCacheUtil::imageProvider(address), ImageCacheDownloadError);
        // The manager itself refuses such an address, whoever resolved it.
        EXPECT_THROW(runSync(ImageCacheUtil::cacheManager().downloadFile(address.trimmed(), address)),
                     ImageCacheDownloadError);
    }
    // The refusals come before a download is counted, even for the calls made straight to the
    // manager.
    EXPECT_EQ(ImageCacheUtil::cacheManager().downloadCount(), 0);
    const QStringList stored = QDir(settings.folder).entryList(QDir::Files);
    for (const QString& name : stored) {
        EXPECT_EQ(name, QStringLiteral("index.json"));
    }

    // The program's own pictures are read from their path, at the size shown.
    const ShownImageDecoder::Result own =
        ShownImageDecoder::decodeFile(local, ShownImageSize{80, std::nullopt, ImageResizePolicy::shrink});
    EXPECT_EQ(own.status, ShownImageDecoder::Status::ok);
    // Only a width is given, so the height follows from the picture's shape: 160 by 120 shrunk to
    // a width of 80 gives 60.
    EXPECT_EQ(own.image.size(), QSize(80, 60));
    // Server addresses still load.
    EXPECT_FALSE(runSync(ImageCacheUtil::imageProvider(url("/img/whole.jpg")).load()).isNull());
}
