// The cached network image with pictures far larger than any view: decoded at the size shown,
// a header over the budget shown as a picture that failed to load, and the peak memory of the
// process bounded; server addresses that are not http or https load nothing; SVG pictures that
// reach outside themselves or declare entities fail like any picture that does not decode.
#include "images/image_fixtures.h"
#include "images/solid_png.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/temp_app_support.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/image_validation_util.h"
#include "utils/image/shown_image_decoder.h"
#include "view_kit/view_fixture.h"
#include "widget/cached_image.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>
#include <zlib.h>

using tvlo::test::waitUntil;

namespace {

// Built on first use and kept for the whole process. Decoded in full it would have 900 million
// pixels, about 3.4 GiB at four bytes each.
const QByteArray& hugePng() {
    static const QByteArray bytes = imgtest::solidPng(30000, 30000);
    return bytes;
}

const QByteArray& largePng() {
    static const QByteArray bytes = imgtest::solidPng(4000, 3000);
    return bytes;
}

// Packs the text in one call: the output buffer is sized for the worst case, so Z_FINISH can
// complete without a loop.
QByteArray gzipped(const QByteArray& text) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's settings, so it is asked for after the stream is set up.
    QByteArray out(int(deflateBound(&z, uLong(text.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was sized for the worst case; without this cut the data would end in leftover
    // zero bytes.
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray colourPng(QRgb colour) {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    return imgtest::encode(image, "png");
}

// The prolog goes before the root element, the place where a document type must stand. The 40 by
// 40 size matches the shapes and puts pixel (20, 20) in the middle.
QByteArray svgOf(const QByteArray& body, const QByteArray& prolog = {}) {
    return prolog + R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                    R"(width="40" height="40">)" +
           body + "</svg>";
}

} // namespace

// Shows real widgets that load from a local test server. The cache settings are process-wide, so
// each test sets its own and TearDown puts the defaults back.
class CachedImageBudgetTest : public ViewKitTest {
protected:
    void SetUp() override {
        ViewKitTest::SetUp();
        // Both pictures are made before the test body runs, so the cost of building them does not
        // fall into the stretch whose peak memory is measured.
        hugePng();
        largePng();
        peer().reset();
        peer().setHandler([](const RecordedRequest& r) {
            // Matching by prefix lets addresses with different queries get the same picture.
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
    // The window is the parent and owns the view, so tests never delete what they get here.
    CachedImage* image(CachedImageOptions options) {
        auto* view = new CachedImage(std::move(options), window.get());
        view->show();
        return view;
    }
    // Waits longer than the download timeout set above, so a stalled download can end as failed
    // before the wait gives up.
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
    // Growth is counted from the memory resident now to the highest point reached later, so what
    // the process already holds is left out.
    const long startKb = tvlo::bench::procStatusKb("VmRSS:");

    CachedImageOptions feed; // the feed's cover
    feed.url = url("/img/huge.png");
    feed.width = 200;
    feed.height = 150;
    feed.fit = ImageFit::cover;
    feed.decodeWidth = 384;
    feed.resizePolicy = ImageResizePolicy::fit;
    CachedImageOptions detail; // the detail's grid tile
    // The query makes this a different address from the feed's, while the server still answers
    // with the same picture.
    detail.url = url("/img/huge.png?detail");
    detail.fit = ImageFit::cover;
    detail.decodeWidth = 1440;
    CachedImageOptions unsized; // a view that fills its place
    unsized.url = url("/img/huge.png?unsized");
    // The three views cover a decode width with a resize policy, a decode width alone, and no size
    // at all. The last has nothing to scale down to, and must still fail without decoding the
    // picture in full.
    for (CachedImageOptions* options : {&feed, &detail, &unsized}) {
        SCOPED_TRACE(options->url.toStdString());
        CachedImage* view = image(*options);
        ASSERT_TRUE(settles(view));
        EXPECT_EQ(view->state(), CachedImageState::failed);
        ASSERT_TRUE(view->statePlaceholder());
        EXPECT_EQ(view->statePlaceholder()->text(), "图片无法访问");
        EXPECT_TRUE(view->picture().isNull());
    }
    // Even at one byte a pixel the decoded picture would take about 858 MB, so staying under 150
    // shows it was never held whole.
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
    // The 4000 by 3000 picture is scaled until it covers the box, even when it is to be contained:
    // for 120 by 120 the scale is 120 / 3000 = 0.04, which gives 160 by 120. With one side given,
    // 90 / 3000 = 0.03 gives 120 by 90.
    const std::vector<Row> rows = {
        {"covering a box", 200, 150, ImageFit::cover, {200, 150}},
        {"contained in a box", 120, 120, ImageFit::contain, {160, 120}},
        {"one side given", std::nullopt, 90, ImageFit::scaleDown, {120, 90}},
        {"no box: its own size", std::nullopt, std::nullopt, ImageFit::scaleDown, {4000, 3000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CachedImageOptions o;
        // The rows share one address, so a size left over from an earlier row would show up as a
        // wrong result.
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
    // The file exists and holds a valid picture, so the failure below comes from the kind of
    // address and not from a missing file.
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
    // This is a total and not a difference, so it relies on the count starting at zero for each
    // test.
    EXPECT_EQ(ImageCacheUtil::cacheManager().downloadCount(), 0);
    const QString folder = ImageCacheUtil::cacheManager().settings().folder;
    // The cache's own index may be there or not; any other file would mean that the picture was
    // copied in.
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        EXPECT_EQ(name, QStringLiteral("index.json"));
    }
}

TEST_F(CachedImageBudgetTest, AnSvgThatReachesOutsideItselfOrDeclaresEntitiesFailsWherePicturesShow) {
    const QString secret = QDir(support.dataHome()).filePath(QStringLiteral("secret.png"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Blue, where each row that shows is red, so pixels from this file cannot pass for the
        // expected drawing.
        f.write(colourPng(qRgb(0, 0, 255)));
    }
    const QByteArray red = R"(<rect id="r" width="40" height="40" fill="#ff0000"/>)";
    QByteArray laughs = "<!DOCTYPE svg [<!ENTITY l0 \"lol\">";
    // Each level names the one below ten times, so a little over 500 characters of declarations
    // expand to a thousand million copies of lol, three thousand million characters.
    for (int i = 1; i <= 9; ++i) {
        laughs += QByteArray("<!ENTITY l") + QByteArray::number(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += QByteArray("&l") + QByteArray::number(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    const QByteArray fromFile = svgOf(R"(<image width="40" height="40" xlink:href=")" +
                                      QUrl::fromLocalFile(secret).toEncoded() + R"("/>)");
    struct Row {
        const char* name;
        QByteArray bytes;
        bool shows;
    };
    // The rows that show guard against refusing too much: references inside the document, embedded
    // data and a document type without entities must still work. The compressed pair shows that
    // the same rules hold for the content after unpacking.
    const std::vector<Row> rows = {
        {"a drawing", svgOf(red), true},
        {"a shape used by its id", svgOf("<defs>" + red + R"(</defs><use xlink:href="#r"/>)"), true},
        {"an embedded picture",
         svgOf(R"(<image width="40" height="40" xlink:href="data:image/png;base64,)" +
               colourPng(qRgb(255, 0, 0)).toBase64() + R"("/>)"),
         true},
        {"the doctype of SVG 1.1",
         svgOf(red, R"(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" )"
                    R"("http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)"),
         true},
        {"a picture from a file", fromFile, false},
        {"a picture from an address",
         svgOf(R"(<image width="40" height="40" xlink:href=")" + url("/img/large.png").toUtf8() + R"("/>)"), false},
        {"a plain href to a file beside it", svgOf(R"(<image width="40" height="40" href="secret.png"/>)"), false},
        {"a shape of another file", svgOf(R"(<use xlink:href="other.svg#r"/>)"), false},
        {"an entity bomb", svgOf(red + "<text>&l9;</text>", laughs), false},
        {"one declared entity", svgOf(red + "<text>&a;</text>", R"(<!DOCTYPE svg [<!ENTITY a "x">]>)"), false},
        {"compressed, from a file", gzipped(fromFile), false},
        {"compressed drawing", gzipped(svgOf(red)), true},
    };
    QMap<QByteArray, QByteArray> served;
    for (size_t i = 0; i < rows.size(); ++i) served.insert("/svg/" + QByteArray::number(qulonglong(i)), rows[i].bytes);
    // The map is captured by value because the handler stays set until TearDown, after the locals
    // of this test are gone.
    peer().setHandler([served](const RecordedRequest& r) {
        return served.contains(r.path) ? PeerResponse::text(served[r.path], 200, "image/svg+xml")
                                       : PeerResponse::text("missing", 404);
    });
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const QString address = url("/svg/") + QString::number(i);
        // The decoder is tried on the bytes alone first, so a wrong verdict here is told apart
        // from a fault in loading or showing.
        EXPECT_EQ(ShownImageDecoder::decodeBytes(row.bytes, {}).status == ShownImageDecoder::Status::ok, row.shows);
        // The feed's, the post's and the comment's pictures.
        CachedImageOptions o;
        o.url = address;
        o.width = 40;
        o.height = 40;
        CachedImage* view = image(o);
        ASSERT_TRUE(settles(view));
        if (row.shows) {
            ASSERT_EQ(view->state(), CachedImageState::loaded);
            // The middle pixel proves that the shape was really drawn; a blank picture would also
            // count as loaded.
            EXPECT_EQ(view->picture().pixel(20, 20), qRgb(255, 0, 0));
        } else {
            EXPECT_EQ(view->state(), CachedImageState::failed);
            ASSERT_TRUE(view->statePlaceholder());
            EXPECT_EQ(view->statePlaceholder()->text(), "图片无法访问");
            EXPECT_TRUE(view->picture().isNull());
        }
        // The article's pictures load through the provider itself.
        bool failed = false;
        // The provider may report a failure by throwing or by giving a null picture, and both
        // count as failed.
        try {
            const NetworkImageProvider provider(address);
            const QImage loaded = tvlo::test::runSync(provider.load(80, std::nullopt, ImageResizePolicy::shrink));
            failed = loaded.isNull();
        } catch (const std::exception&) {
            failed = true;
        }
        EXPECT_EQ(failed, !row.shows);
    }
}
