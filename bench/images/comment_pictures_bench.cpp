// The pictures of a post detail's comments as the server sends them: five comments, each with
// one picture of 4096 × 4096 (PNG), 4032 × 3024, 6000 × 4000, 1000 × 30000 (PNG) and
// 8000 × 6000 (a 48 MP phone photo). Run by hand: build/bin/tvlo_bench_comment_pictures.
// Prints the peak memory of the comments' column without pictures and with them, beside the
// goal (at most 150 MB above the column without them), and the size each picture decoded at.
#include "entity/circle/circle_comment_entity.h"
#include "images/image_fixtures.h"
#include "images/solid_png.h"
#include "picture_bench_app.h"
#include "pages/circle/comments/circle_comment_images.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "utils/image/image_cache_util.h"
#include "widget/cached_image.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QThreadPool>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace {

QByteArray cpbJpeg(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = qRgb((x / 16) & 0xFF, (y / 16) & 0xFF, ((x + y) / 32) & 0xFF);
    }
    return imgtest::encode(image, "jpg", 85);
}

struct CpbPicture {
    const char* path;
    int width;
    int height;
    QByteArray bytes;
};

bool cpbSettled(QWidget* root) {
    for (CachedImage* v : root->findChildren<CachedImage*>()) {
        if (v->state() == CachedImageState::loading) return false;
    }
    return true;
}

// The comments' column (each comment a line of text and its picture) shown until every picture
// settled; the peak resident size in MiB.
long cpbShow(const QList<CircleCommentImageEntity>& pictures, int comments) {
    QThreadPool::globalInstance()->waitForDone();
    tvlo::bench::resetPeakRss();
    auto window = std::make_unique<QWidget>();
    window->resize(820, 900);
    auto* column = new QVBoxLayout(window.get());
    for (int i = 0; i < comments; ++i) {
        column->addWidget(new QLabel(QStringLiteral("第%1楼：配图如下").arg(i + 1), window.get()));
        if (i < pictures.size()) column->addWidget(new CircleCommentImages({pictures[i]}, window.get()));
    }
    column->addStretch();
    window->show();
    tvlo::test::waitUntil([&] { return cpbSettled(window.get()); }, 300'000);
    QApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    const long peak = tvlo::bench::procStatusKb("VmHWM:") / 1024;
    for (CachedImage* v : window->findChildren<CachedImage*>()) {
        std::printf("  %-28s state %d, decoded %d x %d\n", qPrintable(v->options().url.section(QLatin1Char('/'), -1)),
                    int(v->state()), v->picture().width(), v->picture().height());
    }
    return peak;
}

} // namespace

int main(int argc, char** argv) {
    PictureBenchApp app(argc, argv, 300'000);

    std::vector<CpbPicture> pictures = {
        {"/img/square.png", 4096, 4096, imgtest::solidPng(4096, 4096)},
        {"/img/phone.jpg", 4032, 3024, cpbJpeg(4032, 3024)},
        {"/img/camera.jpg", 6000, 4000, cpbJpeg(6000, 4000)},
        {"/img/long.png", 1000, 30000, imgtest::solidPng(1000, 30000)},
        {"/img/48mp.jpg", 8000, 6000, cpbJpeg(8000, 6000)},
    };
    HttpTestPeer& peer = HttpTestPeer::shared();
    peer.setHandler([&](const RecordedRequest& r) {
        for (const CpbPicture& p : pictures) {
            if (r.path == p.path)
                return PeerResponse::text(p.bytes, 200, r.path.endsWith(".png") ? "image/png" : "image/jpeg");
        }
        return PeerResponse::text("missing", 404);
    });
    QList<CircleCommentImageEntity> entities;
    for (const CpbPicture& p : pictures) {
        CircleCommentImageEntity e;
        e.qiniuKey = peer.baseUrl() + QString::fromLatin1(p.path);
        e.width = p.width;
        e.height = p.height;
        entities << e;
        std::printf("%-16s %5d x %-5d %6.1f MB\n", p.path, p.width, p.height, p.bytes.size() / 1e6);
    }
    const long withoutMb = cpbShow({}, int(entities.size()));
    for (int i = 0; i < entities.size(); ++i) {
        CircleCommentImageEntity alone = entities[i];
        alone.qiniuKey = *alone.qiniuKey + QStringLiteral("?alone");
        std::printf("%-40s peak RSS %6ld MiB\n", pictures[size_t(i)].path, cpbShow({alone}, 1));
    }
    const long withMb = cpbShow(entities, int(entities.size()));
    std::printf("%-40s peak RSS %6ld MiB\n", "comments without pictures", withoutMb);
    std::printf("%-40s peak RSS %6ld MiB  (goal <= %ld MiB: without + 150 MB)  %s\n", "comments with the five pictures",
                withMb, withoutMb + 143, withMb <= withoutMb + 143 ? "ok" : "OVER");
    return 0;
}
