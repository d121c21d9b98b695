// Node images of the view: one load per URL from a real HTTP peer, failures that stay failed,
// abandoned loads, data URIs, names that must stay inside the shipped resources, and the
// export cache the controller draws from.
#include "controller_kit.h"
#include "mind_map_test_kit.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "support/coro.h"
#include "support/http_test_peer.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

using tvlo::test::waitUntil;

// Drives the image loader of a shown MindMapWidget by changing the image URLs of nodes in the
// controller, and reads the outcome from the loader's pending, loaded and failed URLs. A local
// HTTP peer answers by the end of the path, and its request count shows whether something was
// fetched again. Setting images only starts the loads, so a test waits until a URL has settled
// before it looks at the result. Several tests also export a PNG, which has to finish whatever
// state the images are in.
QByteArray pngBytes(QSize size = {4, 3}, QColor colour = Qt::red) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The CRC-32 that closes a PNG chunk, computed bit by bit. The subtraction yields a mask of all
// ones when the lowest bit is set and zero otherwise, so the polynomial is applied without a
// branch.
quint32 pngCrc(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid PNG header claiming a picture far beyond any allocation limit.
QByteArray hugePngHeader() {
    // The chunk's type stands in front because its checksum covers type and data, but not the
    // length.
    QByteArray ihdr("IHDR");
    char dims[8];
    // 50000 by 50000 is 2.5 billion pixels, about 10 GB at four bytes each, although the response
    // itself is tiny.
    qToBigEndian<quint32>(50000, dims);
    qToBigEndian<quint32>(50000, dims + 4);
    // The lengths are passed explicitly because both pieces contain zero bytes, at which a plain C
    // string would end.
    ihdr.append(dims, 8).append("\x08\x06\x00\x00\x00", 5);
    char length[4], crc[4];
    // Eight bytes of dimensions and five of format; type and checksum do not count.
    qToBigEndian<quint32>(13, length);
    qToBigEndian<quint32>(pngCrc(ihdr), crc);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(length, 4) + ihdr + QByteArray(crc, 4);
}

// The id doubles as the topic, and each URL becomes one image without a size of its own.
NodePtr withImages(const QString& id, const QStringList& urls, NodeList children = {}) {
    NodeData::Fields fields;
    fields.id = id;
    fields.topic = id;
    fields.children = std::move(children);
    for (const QString& url : urls)
        fields.images.push_back(ImageData{url});
    return NodeData::make(std::move(fields));
}

class MindMapWidgetImagesTest : public ::testing::Test {
protected:
    MindMapWidgetImagesTest() : controller(document(node("root", {node("a"), node("b")}))) {
        // Paths other than the special ones below get a valid picture of 4 by 3 pixels.
        peer.setHandler([this](const auto& request) {
            const QString path = QString::fromLatin1(request.path);
            if (path.endsWith("/missing.png"))
                return PeerResponse::text("no", 404);
            // Status and content type claim a picture, so the failure can only come from decoding
            // the body.
            if (path.endsWith("/garbage.png"))
                return PeerResponse::text("this is not a picture", 200, "image/png");
            if (path.endsWith("/huge.png"))
                return PeerResponse::text(hugePngHeader(), 200, "image/png");
            PeerResponse response = PeerResponse::text(pngBytes(), 200, "image/png");
            if (path.endsWith("/slow.png"))
                response.heldBy(slowHeld); // loads until the test ends
            return response;
        });
        // The view is given the fixture's controller, so changes made through that controller
        // reach the view.
        widget = std::make_unique<MindMapWidget>(controller.data(), MindMapConfig{}, nullptr, &controller);
        widget->resize(400, 300);
        widget->show();
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(waitUntil([&] { return widget->initialViewReady(); }));
    }
    QString url(const QString& name) const { return peer.baseUrl() + "/" + name; }
    // Replaces the node by one that has only an id, a topic and these images; the new node carries
    // no children, so use it on leaves. The events are processed so that the view can take up the
    // change before the caller looks.
    void setImages(const QString& id, const QStringList& urls) {
        controller.updateNode(id, withImages(id, urls));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    const MindMapWidgetImageLoader& images() const { return widget->imageLoader(); }
    // Done means no longer pending and recorded as loaded or failed; a URL nobody asked for is not
    // settled.
    bool settled(const QString& u) const {
        return !images().isPending(u) && (images().images().contains(u) || images().failedUrls().contains(u));
    }

    // The order of the members matters, as they are destroyed from the last to the first: the view
    // goes before the controller it points to, and the peer before the hold its handler uses.
    SteppedEngineClock clock;
    ReplyHold slowHeld;
    HttpTestPeer peer;
    MindMapController controller;
    std::unique_ptr<MindMapWidget> widget;
};

TEST_F(MindMapWidgetImagesTest, TwoNodesWithOneUrlLoadItOnce) {
    const QString shared = url("shared.png");
    setImages("a", {shared});
    setImages("b", {shared});
    ASSERT_TRUE(waitUntil([&] { return images().images().contains(shared); }));
    EXPECT_EQ(images().images().value(shared).size(), QSize(4, 3));
    // Taking the URL from one node must not drop the picture while another node still shows it.
    setImages("a", {});
    EXPECT_TRUE(images().images().contains(shared)); // b still wants it
    EXPECT_EQ(peer.requestCount(), 1);
    const QByteArray png = tvlo::test::runSync(controller.exportToPng());
    EXPECT_TRUE(png.startsWith("\x89PNG"));
}

TEST_F(MindMapWidgetImagesTest, BrokenServersEndAsFailedUrlsUntilRemovedAndAddedBack) {
    // Four ways to fail: an error status, a body that is no picture, a picture too large to decode
    // and a port that refuses the connection.
    const QStringList broken{url("missing.png"), url("garbage.png"), url("huge.png"),
                             QStringLiteral("http://127.0.0.1:%1/refused.png").arg(HttpTestPeer::refusedPort())};
    setImages("a", broken);
    ASSERT_TRUE(waitUntil([&] { return std::all_of(broken.begin(), broken.end(), [&](const QString& u) { return settled(u); }); }));
    for (const QString& u : broken)
        EXPECT_TRUE(images().failedUrls().contains(u)) << u.toStdString();
    // Taken as a base after everything has settled; the refused URL never reaches this peer and is
    // not in the count.
    const int requests = peer.requestCount();
    // Other changes do not retry them; the export draws placeholders instead of waiting.
    setImages("b", {});
    controller.addChildNode("b", QStringLiteral("x"));
    QCoreApplication::processEvents();
    EXPECT_EQ(peer.requestCount(), requests);
    EXPECT_TRUE(tvlo::test::runSync(controller.exportToPng()).startsWith("\x89PNG"));

    // Once no node wants the URLs their failures are forgotten, which is what lets the same URL be
    // asked for again below.
    setImages("a", {});
    EXPECT_TRUE(images().failedUrls().isEmpty());
    setImages("a", {url("missing.png")});
    EXPECT_TRUE(waitUntil([&] { return peer.requestCount() == requests + 1; }));
}

TEST_F(MindMapWidgetImagesTest, RemovingAnImageWhileItLoadsAbandonsIt) {
    const QString slow = url("slow.png");
    setImages("a", {slow});
    // The peer holds this response back, so the load is certain to be under way when the image is
    // removed.
    ASSERT_TRUE(images().isPending(slow));
    setImages("a", {});
    EXPECT_FALSE(images().isPending(slow));
    // Wanted again, it loads afresh.
    setImages("a", {slow});
    EXPECT_TRUE(images().isPending(slow));
    // Destroys the view in the middle of a load; an export that still waited for that picture
    // would never end.
    widget.reset();
    // The controller no longer waits for the view's images once it is gone.
    EXPECT_TRUE(tvlo::test::runSync(controller.exportToPng()).startsWith("\x89PNG"));
}

TEST_F(MindMapWidgetImagesTest, DataUrisAndBlankUrls) {
    // Scheme, type and encoding are in capitals to show that they are matched without regard to
    // case.
    const QString good = "DATA:IMAGE/PNG;BASE64," + QString::fromLatin1(pngBytes().toBase64());
    // In turn: no data at all, a type that is not a picture, and characters outside the base64
    // alphabet.
    const QStringList bad{"data:image/png;base64,", "data:text/plain,abc", "data:image/png;base64,@@@@"};
    setImages("a", QStringList{good, "   "} + bad);
    ASSERT_TRUE(waitUntil([&] { return settled(good) && settled(bad[0]) && settled(bad[1]) && settled(bad[2]); }));
    EXPECT_TRUE(images().images().contains(good));
    for (const QString& u : bad)
        EXPECT_TRUE(images().failedUrls().contains(u)) << u.toStdString();
    // A blank URL is skipped altogether: it is neither loaded nor counted as a failure.
    EXPECT_FALSE(images().isPending("   "));
    EXPECT_FALSE(images().failedUrls().contains("   "));
    EXPECT_EQ(peer.requestCount(), 0);
}

TEST_F(MindMapWidgetImagesTest, NamesNeverReachFilesOutsideTheShippedResources) {
    QTemporaryDir dir;
    const QString file = dir.filePath("secret.png");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The file holds a real picture, so a loader that did reach it would succeed and show up in
    // the last check.
    out.write(pngBytes());
    out.close();
    // Wherever the temporary folder lies, a name that climbs out is refused, and a plain
    // relative one (the file's path from the working folder) names a resource, never the file.
    const QString relative = QDir::current().relativeFilePath(file);
    // An absolute path, a file URL, a climb from the start, a climb out of a subfolder, and a
    // resource that exists but lies outside the shipped root.
    const QStringList refused{file, "file://" + file, "../" + relative, "images/../" + relative,
                              ":/qt-project.org/qmime/freedesktop.org.xml"};
    for (const QString& name : refused)
        EXPECT_FALSE(MindMapWidgetImageLoader::resolveResourcePath(name)) << name.toStdString();
    // Both outcomes are allowed: the relative path may itself climb out, depending on where the
    // temporary folder lies. If it resolves, the result has to stay below the root.
    if (const auto path = MindMapWidgetImageLoader::resolveResourcePath(relative)) {
        EXPECT_TRUE(path->startsWith(MindMapWidgetImageLoader::resourceRoot)) << path->toStdString();
        EXPECT_FALSE(path->split(u'/').contains(QStringLiteral(".."))) << path->toStdString();
    }
    const QStringList names = refused + QStringList{relative};
    EXPECT_EQ(MindMapWidgetImageLoader::resolveResourcePath("icons/star.png"),
              MindMapWidgetImageLoader::resourceRoot + "icons/star.png");

    // The same names once more through the whole view, so that the loader is shown to obey the
    // check as well.
    setImages("a", names);
    ASSERT_TRUE(waitUntil([&] { return std::all_of(names.begin(), names.end(), [&](const QString& u) { return settled(u); }); }));
    EXPECT_TRUE(images().images().isEmpty());
}

} // namespace
} // namespace mindmap::test
