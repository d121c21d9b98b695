// The comments of a post detail as the server sends them: five comments, each with one picture
// of 4096 × 4096 (PNG), 4032 × 3024, 6000 × 4000, 1000 × 30000 (PNG) and 8000 × 6000 (a 48 MP
// phone photo). Run by hand: build/bin/tvlo_bench_comment_pictures. Prints the peak memory of
// the detail's comment list showing that page without the pictures, each picture alone and all
// five, beside the goal (at most 150 MB above the list without them), and the size each
// picture decoded at.
#include "data/account/account.h"
#include "data/http/network_state_util.h"
#include "entity/circle/circle_comment_entity.h"
#include "images/image_fixtures.h"
#include "images/solid_png.h"
#include "picture_bench_app.h"
#include "pages/circle/comments/circle_comment_images.h"
#include "pages/circle/comments/circle_comment_list.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/image/image_cache_util.h"
#include "widget/cached_image.h"

#include <QApplication>
#include <QBuffer>
#include <QScrollArea>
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

QList<CachedImage*> cpbPictures(QWidget* root) {
    QList<CachedImage*> out;
    for (CircleCommentImageThumb* thumb : root->findChildren<CircleCommentImageThumb*>()) out << thumb->image();
    return out;
}

bool cpbSettled(QWidget* root) {
    for (CachedImage* v : cpbPictures(root)) {
        if (v->state() == CachedImageState::loading) return false;
    }
    return true;
}

// The page of comments the peer serves next: one comment per picture, then plain ones.
Json g_page;

Json cpbPage(const QList<CircleCommentImageEntity>& pictures, int comments) {
    Json list = Json::array();
    for (int i = 0; i < comments; ++i) {
        Json c{{"id", i + 1},
               {"postId", 3},
               {"floorNo", i + 1},
               {"content", "配图如下"},
               {"author", {{"id", 100 + i}, {"nick", "读者"}}}};
        if (i < pictures.size()) c["images"] = Json::array({pictures[i].toJson()});
        list.push_back(std::move(c));
    }
    return Json{{"status", 200},
                {"data", {{"currentPage", 1}, {"totalPage", 1}, {"pageSize", 20}, {"totalCount", comments}, {"list", list}}}};
}

// The detail's comment list in its scrolling column on that page, shown until every card is
// built and every picture settled; the peak resident size in MiB.
long cpbShow(const QList<CircleCommentImageEntity>& pictures, int comments) {
    g_page = cpbPage(pictures, comments);
    QThreadPool::globalInstance()->waitForDone();
    tvlo::bench::resetPeakRss();
    auto window = std::make_unique<QScrollArea>();
    window->setWidgetResizable(true);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    auto* list = new CircleCommentList(3, false, {});
    list->setPost(std::make_shared<CirclePostEntity>(CirclePostEntity::fromJson(
        Json{{"id", 3}, {"status", "2"}, {"commentCount", comments}, {"author", {{"id", 101}}}})));
    layout->addWidget(list);
    layout->addStretch();
    window->setWidget(column);
    window->resize(820, 3000);
    window->show();
    ErrorZone::spawn(list->_loadComments(true));
    tvlo::test::waitUntil(
        [&] {
            return list->comments().size() == comments && !list->isBuildingCards() &&
                   cpbPictures(list).size() == pictures.size() && cpbSettled(list);
        },
        300'000);
    QApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    const long peak = tvlo::bench::procStatusKb("VmHWM:") / 1024;
    for (CachedImage* v : cpbPictures(list)) {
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
    NetworkStateUtil::instance().detachSystemBackend();
    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
    tvlo::test::runSync(HiveUtil::init());
    // A settled signed-out session: lists send nothing before one.
    tvlo::test::runSync(Account::instance().clear());
    HttpTestPeer& peer = HttpTestPeer::shared();
    peer.setHandler([&](const RecordedRequest& r) {
        if (!r.path.startsWith("/img/")) return PeerResponse::json(g_page);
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
