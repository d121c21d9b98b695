// Fifty camera pictures of 6000 × 4000 (JPEG) in one learning article, and the same fifty in a
// post detail's picture grid, served by the scripted peer under fifty addresses (each one is
// downloaded and decoded on its own). Run by hand, pinned to two cores as a small laptop:
//   taskset -c 0,1 build/bin/tvlo_bench_article_pictures
// Prints, per view, the longest window-thread turn from the opening until every picture is
// loaded (and the most CPU the window thread spent in one turn), the same while the view is
// scrolled through a page at a time, so that every picture is drawn, the resident size before
// and at its peak, the most decodes that ran at once, and the size the pictures decoded at.
#include "entity/circle/circle_post_entity.h"
#include "pages/circle/detail/circle_post_detail_views.h"
#include "pages/learning/widgets/learning_article_rich_text.h"
#include "picture_bench_app.h"
#include "platform/rich_text/rich_text_editor.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/shown_image_decoder.h"
#include "widget/cached_image.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

constexpr int kPictures = 50;

// A photograph's worth of detail: gradients under a fine grain, about as large as a camera's
// JPEG of that size.
QByteArray apbPhoto(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 27) - 16;
            line[x] = qRgb(std::clamp(x * 255 / w + grain, 0, 255), std::clamp(y * 255 / h + grain, 0, 255),
                           std::clamp(((x + y) / 24) % 256 + grain, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

// The window thread's turns over 50 ms: how many, and with TVLO_BENCH_TURNS=ms the end of each
// one over that many ms on CLOCK_MONOTONIC (to find it in a profile taken with
// `perf record -k CLOCK_MONOTONIC`).
class ApbLongTurns {
public:
    ApbLongTurns() {
        _timer.setInterval(2);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 gap = _clock.restart();
            _count += gap > 50 ? 1 : 0;
            if (_listFrom > 0 && gap > _listFrom) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("    turn of %lld ms ending at %ld.%06ld\n", static_cast<long long>(gap), long(now.tv_sec),
                            now.tv_nsec / 1000);
            }
        });
        _clock.start();
        _timer.start();
    }
    int count() const { return _count; }

private:
    const int _listFrom = qEnvironmentVariableIntValue("TVLO_BENCH_TURNS");
    QTimer _timer;
    QElapsedTimer _clock;
    int _count = 0;
};

struct ApbFigures {
    qint64 openStallMs = 0;
    double openStallCpuMs = 0;
    double openWallMs = 0;
    int openLongTurns = 0;
    qint64 scrollStallMs = 0;
    double scrollStallCpuMs = 0;
    long rssBeforeMb = 0;
    long peakMb = 0;
    long rssShownMb = 0;
    int decodesAtOnce = 0;
    int loaded = 0;
    QSize decoded;
};

void apbPrint(const char* view, const ApbFigures& f) {
    std::printf("%s: %d of %d pictures shown, decoded at %d x %d, at most %d decodes at once\n", view, f.loaded,
                kPictures, f.decoded.width(), f.decoded.height(), f.decodesAtOnce);
    std::printf("  opening until every picture is in: %8.0f ms wall, longest turn %5lld ms (its CPU %.1f ms), %d turns over 50 ms\n",
                f.openWallMs, static_cast<long long>(f.openStallMs), f.openStallCpuMs, f.openLongTurns);
    std::printf("  scrolled through a page at a time:             longest turn %5lld ms (its CPU %.1f ms)\n",
                static_cast<long long>(f.scrollStallMs), f.scrollStallCpuMs);
    std::printf("  resident %ld MiB before, peak %ld MiB, %ld MiB once shown\n", f.rssBeforeMb, f.peakMb,
                f.rssShownMb);
}

// Opens the view `make` builds, waits until `settled` holds, then scrolls `scroller` from top
// to bottom a page a turn, each page painted before the next.
ApbFigures apbMeasure(const std::function<std::unique_ptr<QWidget>()>& make,
                      const std::function<bool(QWidget*)>& settled,
                      const std::function<QAbstractScrollArea*(QWidget*)>& scroller) {
    QThreadPool::globalInstance()->waitForDone();
    ShownImageDecoder::pool()->waitForDone();
    ApbFigures f;
    tvlo::bench::resetPeakRss();
    f.rssBeforeMb = tvlo::bench::procStatusKb("VmRSS:") / 1024;
    ShownImageDecoder::resetPeakConcurrentDecodes();
    std::unique_ptr<QWidget> view;
    {
        tvlo::bench::StallMeter stall;
        ApbLongTurns turns;
        QElapsedTimer wall;
        wall.start();
        view = make();
        view->show();
        tvlo::test::waitUntil([&] { return settled(view.get()); }, 600'000);
        QApplication::processEvents();
        f.openWallMs = double(wall.nsecsElapsed()) / 1e6;
        f.openStallMs = stall.longestMs();
        f.openStallCpuMs = stall.longestCpuMs();
        f.openLongTurns = turns.count();
    }
    f.decodesAtOnce = ShownImageDecoder::peakConcurrentDecodes();
    {
        QAbstractScrollArea* area = scroller(view.get());
        QScrollBar* bar = area->verticalScrollBar();
        tvlo::bench::StallMeter stall;
        bar->setValue(0);
        QApplication::processEvents();
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + area->viewport()->height());
            area->viewport()->repaint();
            QApplication::processEvents();
        }
        f.scrollStallMs = stall.longestMs();
        f.scrollStallCpuMs = stall.longestCpuMs();
    }
    f.peakMb = tvlo::bench::procStatusKb("VmHWM:") / 1024;
    f.rssShownMb = tvlo::bench::procStatusKb("VmRSS:") / 1024;
    return f;
}

QString apbAddress(const HttpTestPeer& peer, int n) {
    // One file, fifty addresses: each is fetched and decoded on its own.
    return peer.baseUrl() + QStringLiteral("/img/camera.jpg?n=%1").arg(n);
}

ApbFigures apbArticle(const HttpTestPeer& peer, const QString& round) {
    QStringList addresses;
    QString html = QStringLiteral("<h1>五十张照片</h1>");
    for (int n = 0; n < kPictures; ++n) {
        addresses << apbAddress(peer, n) + round;
        html += QStringLiteral("<p>第%1张照片：院子里的槐树，傍晚的光从西边斜照过来。</p>"
                               "<p><img src=\"%2\" style=\"width:100%\" alt=\"照片%1\"></p>")
                    .arg(n + 1)
                    .arg(addresses.last());
    }
    auto picture = [](QWidget* w, const QString& address) -> const LearningArticleRichText::Picture& {
        return static_cast<LearningArticleRichText*>(w)->picture(address);
    };
    QSize decoded;
    int loaded = 0;
    ApbFigures f = apbMeasure(
        [&] {
            auto view = std::make_unique<LearningArticleRichText>(html, false, nullptr);
            view->resize(960, 800);
            return view;
        },
        [&](QWidget* w) {
            if (static_cast<LearningArticleRichText*>(w)->isLoading()) return false;
            loaded = 0;
            for (const QString& a : addresses) {
                const LearningArticleRichText::Picture& p = picture(w, a);
                if (p.state == LearningArticleRichText::PictureState::loading) return false;
                if (p.state == LearningArticleRichText::PictureState::loaded) {
                    ++loaded;
                    decoded = p.image.size();
                }
            }
            return true;
        },
        [](QWidget* w) -> QAbstractScrollArea* { return static_cast<LearningArticleRichText*>(w)->editor(); });
    f.loaded = loaded;
    f.decoded = decoded;
    return f;
}

ApbFigures apbPost(const HttpTestPeer& peer, const QString& round) {
    QList<CirclePostImageEntity> images;
    for (int n = 0; n < kPictures; ++n) {
        CirclePostImageEntity image;
        image.qiniuKey = apbAddress(peer, n) + round;
        image.width = 6000;
        image.height = 4000;
        images << image;
    }
    QSize decoded;
    int loaded = 0;
    ApbFigures f = apbMeasure(
        [&] {
            auto window = std::make_unique<QScrollArea>();
            window->setWidgetResizable(true);
            window->setWidget(new CircleDetailImageGrid(images, {}));
            window->resize(820, 800);
            return window;
        },
        [&](QWidget* w) {
            const QList<CachedImage*> views = w->findChildren<CachedImage*>();
            loaded = 0;
            for (CachedImage* v : views) {
                if (v->state() == CachedImageState::loading) return false;
                if (v->state() == CachedImageState::loaded) {
                    ++loaded;
                    decoded = v->picture().size();
                }
            }
            return views.size() == kPictures;
        },
        [](QWidget* w) -> QAbstractScrollArea* { return static_cast<QScrollArea*>(w); });
    f.loaded = loaded;
    f.decoded = decoded;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    PictureBenchApp app(argc, argv, 600'000);
    QElapsedTimer made;
    made.start();
    const QByteArray photo = apbPhoto(6000, 4000);
    std::printf("%d cores, %d decoding threads; one 6000 x 4000 JPEG of %.1f MB made in %lld ms\n",
                QThread::idealThreadCount(), ShownImageDecoder::pool()->maxThreadCount(), photo.size() / 1e6,
                static_cast<long long>(made.elapsed()));
    HttpTestPeer& peer = HttpTestPeer::shared();
    peer.setHandler([&](const RecordedRequest& r) {
        if (r.path == "/img/camera.jpg") return PeerResponse::text(photo, 200, "image/jpeg");
        return PeerResponse::text("missing", 404);
    });
    // Each round under fresh addresses: nothing comes from the disk or memory cache.
    apbPrint("learning article", apbArticle(peer, QStringLiteral("&r=article")));
    apbPrint("post detail grid", apbPost(peer, QStringLiteral("&r=post")));
    return 0;
}
