// A post whose picture is 30000 × 30000 (a 2.7 MB PNG), as the feed and the post detail show
// it. Run by hand: build/bin/tvlo_bench_huge_picture. Prints the peak memory of opening the
// feed card and the detail's picture grid with an ordinary 1200 × 900 picture (the usual
// figure), then with the huge one, beside the goal: at most 150 MB above the usual figure.
#include "entity/circle/circle_post_entity.h"
#include "images/solid_png.h"
#include "picture_bench_app.h"
#include "pages/circle/detail/circle_post_detail_views.h"
#include "pages/circle/widgets/circle_post_list_item.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "utils/image/image_cache_util.h"
#include "widget/cached_image.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace {

bool allSettled(QWidget* root) {
    const QList<CachedImage*> views = root->findChildren<CachedImage*>();
    for (CachedImage* v : views) {
        if (v->state() == CachedImageState::loading) {
            return false;
        }
    }
    return !views.isEmpty();
}

QString states(QWidget* root) {
    QStringList out;
    for (CachedImage* v : root->findChildren<CachedImage*>()) {
        out << QString::number(int(v->state()));
    }
    return out.join(QLatin1Char(','));
}

// Opens the feed card and then the detail's grid of a post with the picture; the peak resident
// size in MiB while both load and show.
long openFeedAndDetail(const QString& address, int side) {
    const Json image = {{"qiniuKey", address.toStdString()}, {"width", side}, {"height", side}};
    const CirclePostEntity post = CirclePostEntity::fromJson(Json{{"id", 1},
                                                                  {"title", "大图"},
                                                                  {"content", "一张很大的图"},
                                                                  {"coverImage", address.toStdString()},
                                                                  {"imageCount", 1},
                                                                  {"imageList", Json::array({image})},
                                                                  {"status", "2"},
                                                                  {"author", {{"id", 5}, {"nick", "青衫"}}}});
    tvlo::bench::resetPeakRss();
    auto window = std::make_unique<QWidget>();
    window->resize(1000, 800);
    auto* column = new QVBoxLayout(window.get());
    column->addWidget(new CirclePostListItem(post, false, {}, window.get()));
    window->show();
    tvlo::test::waitUntil([&] { return allSettled(window.get()); }, 120'000);
    auto* grid = new CircleDetailImageGrid(post.imageList, {}, window.get());
    column->addWidget(grid);
    grid->show();
    tvlo::test::waitUntil([&] { return allSettled(grid); }, 120'000);
    QApplication::processEvents();
    const long peak = tvlo::bench::procStatusKb("VmHWM:") / 1024;
    std::printf("  views' states: %s\n", qPrintable(states(window.get())));
    return peak;
}

} // namespace

int main(int argc, char** argv) {
    PictureBenchApp app(argc, argv, 120'000);

    const QByteArray huge = imgtest::solidPng(30000, 30000);
    const QByteArray usual = imgtest::solidPng(1200, 900);
    HttpTestPeer& peer = HttpTestPeer::shared();
    peer.setHandler([&](const RecordedRequest& r) {
        return PeerResponse::text(r.path.startsWith("/img/huge") ? huge : usual, 200, "image/png");
    });
    std::printf("huge picture: %d x %d PNG of %.1f MB\n", 30000, 30000, huge.size() / 1e6);
    const long usualMb = openFeedAndDetail(peer.baseUrl() + QStringLiteral("/img/usual.png"), 1200);
    const long hugeMb = openFeedAndDetail(peer.baseUrl() + QStringLiteral("/img/huge.png"), 30000);
    std::printf("%-44s peak RSS %6ld MiB\n", "feed + detail, 1200x900 picture (usual)", usualMb);
    std::printf("%-44s peak RSS %6ld MiB  (goal <= %ld MiB: usual + 150 MB)  %s\n",
                "feed + detail, 30000x30000 picture", hugeMb, usualMb + 143, hugeMb <= usualMb + 143 ? "ok" : "OVER");
    return 0;
}
