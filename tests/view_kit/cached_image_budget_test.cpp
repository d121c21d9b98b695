// The cached network image with pictures far larger than any view: decoded at the size shown,
// a header over the budget shown as a picture that failed to load, and the peak memory of the
// process bounded; server addresses that are not http or https load nothing.
#include "images/solid_png.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/temp_app_support.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/image_validation_util.h"
#include "view_kit/view_fixture.h"
#include "widget/cached_image.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

using tvlo::test::waitUntil;

namespace {

const QByteArray& hugePng() {
    static const QByteArray bytes = imgtest::solidPng(30000, 30000);
    return bytes;
}

const QByteArray& largePng() {
    static const QByteArray bytes = imgtest::solidPng(4000, 3000);
    return bytes;
}

} // namespace

class CachedImageBudgetTest : public ViewKitTest {
protected:
    void SetUp() override {
        ViewKitTest::SetUp();
        hugePng();
        largePng();
        peer().reset();
        peer().setHandler([](const RecordedRequest& r) {
            if (r.path.startsWith("/img/huge")) {
                return PeerResponse::text(hugePng(), 200, "image/png");
            }
            if (r.path.startsWith("/img/large")) {
                return PeerResponse::text(largePng(), 200, "image/png");
            }
            return PeerResponse::text("missing", 404);
        });
        ImageCacheSettings settings = ImageCacheUtil::defaultSettings();
        settings.downloadTimeoutMs = 20'000;
        ImageCacheUtil::setCacheSettingsForTesting(settings);
    }
    void TearDown() override {
        ImageCacheUtil::setCacheSettingsForTesting(ImageCacheUtil::defaultSettings());
        peer().reset();
        ViewKitTest::TearDown();
    }
    static HttpTestPeer& peer() { return HttpTestPeer::shared(); }
    static QString url(const char* path) { return peer().baseUrl() + QString::fromLatin1(path); }
    CachedImage* image(CachedImageOptions options) {
        auto* view = new CachedImage(std::move(options), window.get());
        view->show();
        return view;
    }
    static bool settles(CachedImage* view) {
        return waitUntil([view] { return view->state() != CachedImageState::loading; }, 30'000);
    }
    TempAppSupport support;
};

TEST_F(CachedImageBudgetTest, AHugePictureFailsInTheFeedAndTheDetailWithinTheMemoryBudget) {
    // The decoders' limit as the program raises it for the writer's own pictures.
    ImageValidationUtil::ensureDecoderAllocationLimit();
    // The peak restarts here: earlier tests of the binary cannot hide this one's.
    ASSERT_TRUE(tvlo::bench::resetPeakRss());
    const long startKb = tvlo::bench::procStatusKb("VmRSS:");

    CachedImageOptions feed; // the feed's cover
    feed.url = url("/img/huge.png");
    feed.width = 200;
    feed.height = 150;
    feed.fit = ImageFit::cover;
    feed.decodeWidth = 384;
    feed.resizePolicy = ImageResizePolicy::fit;
    CachedImageOptions detail; // the detail's grid tile
    detail.url = url("/img/huge.png?detail");
    detail.fit = ImageFit::cover;
    detail.decodeWidth = 1440;
    CachedImageOptions unsized; // a view that fills its place
    unsized.url = url("/img/huge.png?unsized");
    for (CachedImageOptions* options : {&feed, &detail, &unsized}) {
        SCOPED_TRACE(options->url.toStdString());
        CachedImage* view = image(*options);
        ASSERT_TRUE(settles(view));
        EXPECT_EQ(view->state(), CachedImageState::failed);
        ASSERT_TRUE(view->statePlaceholder());
        EXPECT_EQ(view->statePlaceholder()->text(), "图片无法访问");
        EXPECT_TRUE(view->picture().isNull());
    }
    const long growthMb = (tvlo::bench::procStatusKb("VmHWM:") - startKb) / 1024;
    EXPECT_LT(growthMb, 150);
    // The file stays in the cache: the next view does not download it again.
    const int downloads = ImageCacheUtil::cacheManager().downloadCount();
    CachedImage* again = image(feed);
    ASSERT_TRUE(settles(again));
    EXPECT_EQ(again->state(), CachedImageState::failed);
    EXPECT_EQ(ImageCacheUtil::cacheManager().downloadCount(), downloads);
}

TEST_F(CachedImageBudgetTest, APictureWithoutDecodeSizesIsDecodedAtItsBox) {
    struct Row {
        const char* name;
        std::optional<double> width;
        std::optional<double> height;
        ImageFit fit;
        QSize expected;
    };
    const std::vector<Row> rows = {
        {"covering a box", 200, 150, ImageFit::cover, {200, 150}},
        {"contained in a box", 120, 120, ImageFit::contain, {160, 120}},
        {"one side given", std::nullopt, 90, ImageFit::scaleDown, {120, 90}},
        {"no box: its own size", std::nullopt, std::nullopt, ImageFit::scaleDown, {4000, 3000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CachedImageOptions o;
        o.url = url("/img/large.png");
        o.width = row.width;
        o.height = row.height;
        o.fit = row.fit;
        CachedImage* view = image(o);
        ASSERT_TRUE(settles(view));
        ASSERT_EQ(view->state(), CachedImageState::loaded);
        EXPECT_EQ(view->picture().size(), row.expected);
    }
}

TEST_F(CachedImageBudgetTest, ALocalFileAddressFromTheServerFailsLikeAMissingPicture) {
    const QString local = QDir(support.dataHome()).filePath(QStringLiteral("secret.png"));
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(largePng());
    }
    for (const QString& address : {QUrl::fromLocalFile(local).toString(), QStringLiteral("qrc:/assets/images/logo.png")}) {
        SCOPED_TRACE(address.toStdString());
        CachedImageOptions o;
        o.url = address;
        o.width = 100;
        o.height = 80;
        CachedImage* view = image(o);
        ASSERT_TRUE(settles(view));
        EXPECT_EQ(view->state(), CachedImageState::failed);
        ASSERT_TRUE(view->statePlaceholder());
        EXPECT_EQ(view->statePlaceholder()->text(), "图片无法访问");
        EXPECT_TRUE(view->picture().isNull());
    }
    EXPECT_EQ(ImageCacheUtil::cacheManager().downloadCount(), 0);
    const QString folder = ImageCacheUtil::cacheManager().settings().folder;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        EXPECT_EQ(name, QStringLiteral("index.json"));
    }
}
